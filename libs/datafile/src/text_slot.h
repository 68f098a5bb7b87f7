// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <string_view>

namespace corvix::datafile {

// Copies text into a fixed slot of slotSize bytes: cut at a UTF-8 character boundary, always
// NUL-terminated, the rest of the slot zero-filled.
void copyTextSlot(char *slot, std::size_t slotSize, std::string_view text);

// The text of a fixed slot up to its first NUL (or its end).
std::string_view slotText(const char *slot, std::size_t slotSize);

} // namespace corvix::datafile
