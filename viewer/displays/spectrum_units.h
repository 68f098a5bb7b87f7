// SPDX-License-Identifier: GPL-3.0-or-later
// Conversion of spectrum x values between the four units of the mass spectrum display. The fills
// use it too, so sticks and raw waveforms sit where the display's axis puts their samples.
#pragma once

#include "viewer_globals.h"

#include <cstdint>

namespace corvix {

enum XUnit : int32_t {
    XUnitSampleIndex = 0,
    XUnitMass = 1,
    XUnitTof = 2,       // microseconds
    XUnitFrequency = 3, // kHz
};

// Factor from a sample index to the frequency unit: 0.001 / ((NbrSamples - 1) * 2 * SampleInterval),
// 0 when that is undefined (one sample or no sample interval).
double frequencyPerSample(const TViewerGlobals &v);

// Converts value from one unit to another through the sample index; tof 0 uses the TOF-1
// calibration, 1 the TOF-2 calibration. A mass beyond the last sample converts to NbrSamples.
double ConvertSpectrumX(const TViewerGlobals &v, double value, int32_t fromUnit, int32_t toUnit, int32_t tof);

// Truncation toward zero into the int32 range; NaN gives 0. Used wherever an x value becomes a
// sample index, so that extreme or undefined values never overflow.
int32_t truncIndex(double x);
// trunc(x + 0.5), with the same protection.
int32_t roundIndex(double x);

} // namespace corvix
