// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <vector>

namespace corvix::datafile {

// Sample index <-> mass by calibration mode and parameters (the tool library's formulas).
double sampleToMass(double sample, int mode, const std::vector<double> &params);
double massToSample(double mass, int mode, const std::vector<double> &params);

} // namespace corvix::datafile
