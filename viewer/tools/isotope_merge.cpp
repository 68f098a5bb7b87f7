// SPDX-License-Identifier: GPL-3.0-or-later
#include "isotope_merge.h"

#include <algorithm>
#include <cmath>

namespace corvix {

namespace {
constexpr double kMaxIsotopeMergeDistance = 0.5;
}

double isotopeMergeDistance(double mass, double resolvingPower)
{
    if (!std::isfinite(mass) || !std::isfinite(resolvingPower) || mass <= 0 || resolvingPower <= 0)
        return kMaxIsotopeMergeDistance;
    const double d = mass / resolvingPower;
    // The library rejects distances of 0 or below its own floor; keep the smallest useful one.
    return std::clamp(d, 1e-5, kMaxIsotopeMergeDistance);
}

} // namespace corvix
