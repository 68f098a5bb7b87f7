// SPDX-License-Identifier: GPL-3.0-or-later
// Checks of what a client reads from shared memory before it trusts it: a descriptor with
// dimensions it can divide by and counters inside them, and arrays that lie inside the mapping
// with the sizes those dimensions give.
#pragma once

#include "acq_protocol.h"

#include <cstdint>
#include <optional>

namespace corvix::acq {

bool validateDescriptor(const TAcqDescriptor &d);

// Expected element count of an array under descriptor d (the array may also be absent: 0).
// nullopt when the product overflows 64 bits. Raw arrays have no fixed count.
std::optional<uint64_t> expectedCount(ArrayId id, const TAcqDescriptor &d);

// Offsets and sizes of every present array inside a data segment of mappedSize bytes.
bool validateArrays(const ArrayRef (&arrays)[kArrayCount], const TAcqDescriptor &d, uint64_t mappedSize);

} // namespace corvix::acq
