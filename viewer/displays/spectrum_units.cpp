// SPDX-License-Identifier: GPL-3.0-or-later
#include "spectrum_units.h"

#include "toollib_fit.h"

#include <cmath>
#include <limits>

namespace corvix {

int32_t truncIndex(double x)
{
    // The comparisons run before the conversion because converting a double outside the int32
    // range to int32 is undefined. Values at or beyond a limit take that limit.
    if (std::isnan(x))
        return 0;
    constexpr double lo = std::numeric_limits<int32_t>::min();
    constexpr double hi = std::numeric_limits<int32_t>::max();
    if (x <= lo)
        return std::numeric_limits<int32_t>::min();
    if (x >= hi)
        return std::numeric_limits<int32_t>::max();
    return int32_t(std::trunc(x));
}

int32_t roundIndex(double x)
{
    // Rounds by adding 0.5 before truncating: 2.5 gives 3 and 2.4 gives 2.
    return truncIndex(x + 0.5);
}

double frequencyPerSample(const TViewerGlobals &v)
{
    // With NbrSamples 1001 the span is 1000 · 2 · SampleInterval. The !(span > 0) test also turns
    // a NaN span into 0.
    const double span = (double(v.NbrSamples) - 1.0) * 2.0 * double(v.SampleInterval);
    if (!(span > 0))
        return 0.0;
    return 0.001 / span;
}

double ConvertSpectrumX(const TViewerGlobals &v, double value, int32_t fromUnit, int32_t toUnit, int32_t tof)
{
    if (fromUnit == toUnit)
        return value;
    // Only tof == 1 selects the second calibration; every other value uses the first.
    const int mode = tof == 1 ? v.MassCalibMode2 : v.MassCalibMode;
    const double *params = tof == 1 ? v.MassCalibParams2 : v.MassCalibParams;
    const double n = v.NbrSamples;
    const double dt = v.SampleInterval;
    const double freqPerSample = frequencyPerSample(v);

    double s = value;
    switch (fromUnit) {
    case XUnitMass:
        s = VmMass2Tof(value, mode, params);
        // Masses that convert past the last sample are held at NbrSamples.
        if (s > n)
            s = n;
        break;
    case XUnitTof:
        // Time is counted from the sample of mass 0. With dt · 1e6 = 0.5, a value of 2 lies 4
        // samples after that sample.
        s = VmMass2Tof(0, mode, params) + value / (dt * 1e6);
        break;
    case XUnitFrequency:
        // Without a frequency scale every frequency value is 0, the value of sample 0.
        s = freqPerSample > 0 ? value / freqPerSample : 0.0;
        break;
    default:
        break;
    }
    // The source value is now a sample index s; an unknown fromUnit leaves the value as it is.
    // Sample index and unknown target units return s itself.
    switch (toUnit) {
    case XUnitMass:
        return VmTof2Mass(s, mode, params);
    case XUnitTof:
        return (s - VmMass2Tof(0, mode, params)) * dt * 1e6;
    case XUnitFrequency:
        return s * freqPerSample;
    default:
        return s;
    }
}

} // namespace corvix
