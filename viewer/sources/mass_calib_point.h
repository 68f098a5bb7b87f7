// SPDX-License-Identifier: GPL-3.0-or-later
// One calibration point of the current data: a mass, its time of flight in samples, its weight
// in the calibration fit and a label.
#pragma once

#include <string>

namespace corvix {

struct TMassCalibPoint
{
    double Mass = 0;
    double Tof = 0;
    double Weight = 0;
    std::string Label;
};

} // namespace corvix
