// SPDX-License-Identifier: GPL-3.0-or-later
#include "cursor_snap.h"

#include <algorithm>
#include <cmath>

namespace corvix {

int64_t snappedPointIndex(const double *xs, size_t n, double x)
{
    if (n == 0 || std::isnan(x))
        return -1;
    // The first point whose x is not below the target; the nearest point is this one or the point
    // before it.
    const double *hi = std::lower_bound(xs, xs + n, x);
    if (hi == xs)
        return 0;
    if (hi == xs + n)
        return int64_t(n - 1);
    const double *lo = hi - 1;
    // Ties go to the earlier point: with xs 1 and 3 and a cursor at 2, both distances are 1, so
    // index 0 is returned.
    return (x - *lo <= *hi - x) ? lo - xs : hi - xs;
}

} // namespace corvix
