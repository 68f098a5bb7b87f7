// SPDX-License-Identifier: GPL-3.0-or-later
// The snapping rule of the profile displays' cursor lines: a line dropped at x lands on the
// point of its series whose x is nearest.
#pragma once

#include <cstddef>
#include <cstdint>

namespace corvix {

// Index of the point nearest to x among n points with ascending x (the earlier one on a tie);
// -1 when there are no points or x is not a number.
int64_t snappedPointIndex(const double *xs, size_t n, double x);

} // namespace corvix
