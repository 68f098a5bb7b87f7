// SPDX-License-Identifier: GPL-3.0-or-later
#include "calibration.h"

#include "file_layout.h"
#include "toollib.h"

#include <algorithm>
#include <array>

namespace corvix::datafile {

namespace {

// The tool library reads as many parameters as the mode needs: hand it a full, zero-padded set.
std::array<double, layout::maxCalibParams> padded(const std::vector<double> &params)
{
    std::array<double, layout::maxCalibParams> p{};
    std::copy_n(params.begin(), std::min<std::size_t>(params.size(), p.size()), p.begin());
    return p;
}

} // namespace

double sampleToMass(double sample, int mode, const std::vector<double> &params)
{
    const auto p = padded(params);
    return VmTof2Mass(sample, mode, p.data());
}

double massToSample(double mass, int mode, const std::vector<double> &params)
{
    const auto p = padded(params);
    return VmMass2Tof(mass, mode, p.data());
}

} // namespace corvix::datafile
