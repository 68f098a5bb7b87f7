// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <hdf5.h>

namespace corvix::datafile {

// The calibration attributes of /FullSpectra or /FullSpectra2: mode, parameter count, p1..pN and,
// for the readers that take the first two as a and b, "MassCalibration a" and "b".
bool writeCalibAttrs(hid_t group, int mode, const double *params, int nbrParams);

// Calibration points: "MassCalibration nbrPoints" and per point k (1-based) the attributes
// "MassCalibration m"k, "t"k, "w"k and the label "l"k (256-byte slots, null = empty labels).
// Slots behind the count hold zeros and empty labels.
bool writeCalibPoints(hid_t group, int nbrPoints, const double *masses, const double *timebins,
                      const double *weights, const char *labels);

} // namespace corvix::datafile
