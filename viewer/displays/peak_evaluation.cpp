// SPDX-License-Identifier: GPL-3.0-or-later
#include "peak_evaluation.h"

#include "spectrum_units.h"
#include "toollib_fit.h"

#include <algorithm>
#include <cmath>

namespace corvix {

const char *traceTitle(SpectrumTrace t)
{
    switch (t) {
    case SpectrumTrace::Ch1:
        return "Ch1";
    case SpectrumTrace::Ch2:
        return "Ch2";
    case SpectrumTrace::Combined:
        return "Combined";
    case SpectrumTrace::Average:
        return "Average";
    case SpectrumTrace::Combined2:
        return "Combined2";
    case SpectrumTrace::Average2:
        return "Average2";
    default:
        return "";
    }
}

int64_t extractionsBehind(const TViewerGlobals &v, SpectrumTrace trace, bool useAvgSettings)
{
    const int64_t perBuf = int64_t(v.NbrWaveforms) * v.NbrBlocks * v.NbrMemories;
    switch (trace) {
    case SpectrumTrace::Average:
    case SpectrumTrace::Average2:
        return perBuf * v.NbrSegments * v.NbrBufs * v.NbrWrites;
    case SpectrumTrace::Combined:
    case SpectrumTrace::Combined2: {
        if (!useAvgSettings)
            return perBuf;
        const int64_t segments = int64_t(v.SegmentAvgEnd) - v.CurrentSegment + 1;
        const int64_t writes = int64_t(v.WriteAvgEnd) - v.CurrentWrite;
        const int64_t bufs = int64_t(v.BufAvgEnd) - v.CurrentBuf;
        const int64_t bufCount = v.LinkBufWrite ? writes * v.NbrBufs + bufs + 1 : (bufs + 1) * (writes + 1);
        return perBuf * segments * bufCount;
    }
    default:
        return 0;
    }
}

namespace {

double areaFactor(int shape, double mu)
{
    switch (shape) {
    case 1:
        return 1.5707963267948966;
    case 2:
        return mu * 0.5063293073636704 + 1.0644670194312262;
    default:
        return 1.0644670194312262;
    }
}

} // namespace

PeakEvaluationResult evaluatePeak(TViewerGlobals &v, const PeakEvaluationInput &in, SpectrumFitState &state)
{
    PeakEvaluationResult r;
    state.FitCurveX.clear();
    state.FitCurveY.clear();

    // Without a shown trace there is nothing to evaluate.
    if (in.Trace == SpectrumTrace::None || in.Y == nullptr)
        return r;
    const bool second = in.Trace == SpectrumTrace::Combined2 || in.Trace == SpectrumTrace::Average2;
    v.FitOnSecondTof = second ? 1 : 0;
    const int32_t tof = v.FitOnSecondTof;
    // Indices stay inside the samples the trace really has.
    const int64_t n64 = std::min<int64_t>(v.NbrSamples, int64_t(in.Count));
    if (n64 <= 0)
        return r;
    const int32_t N = int32_t(n64);
    const double *y = in.Y;
    const double dt = v.SampleInterval;
    auto toIndex = [&](double x) { return ConvertSpectrumX(v, x, v.XAxisType, XUnitSampleIndex, tof); };
    auto toMass = [&](double s) { return ConvertSpectrumX(v, s, XUnitSampleIndex, XUnitMass, tof); };

    // Search range: the dragged fit range, else the visible part of the axis, in samples.
    int32_t lo, hi;
    if (state.FitRangeFixed) {
        lo = state.FitRangeStart;
        hi = state.FitRangeEnd;
    } else {
        lo = roundIndex(toIndex(in.AxisMin));
        hi = roundIndex(toIndex(in.AxisMax));
    }
    if (hi < lo)
        std::swap(lo, hi);
    lo = std::clamp(lo, 0, N - 1);
    hi = std::clamp(hi, 0, N - 1);

    // Maximum (leftmost wins) and minimum of the search range; the maximum feeds the merit
    // variables even when no fit follows.
    double yMax = 0, yMin = 1e200;
    int32_t d = -1;
    for (int32_t i = lo; i <= hi; ++i) {
        if (y[i] > yMax) {
            yMax = y[i];
            d = i;
        }
        if (y[i] < yMin)
            yMin = y[i];
    }
    r.MaxFound = true;
    r.MaxInt = yMax;
    r.MaxPos = d;

    // Apex estimate from the three points around the maximum; the raw maximum when that fit fails.
    double c0 = d, a0 = yMax;
    const int32_t W = 100;
    if (1 < d && d < N - 1) {
        double xs[3] = {double(d - 1), double(d), double(d + 1)};
        double ys[3] = {y[d - 1], y[d], y[d + 1]};
        double off = 0, slope = 0, amp = yMax, wl = 0, wr = 0, pos = d, mu = 0;
        if (VmFitSinglePeak(3, ys, xs, -1, &off, &slope, &amp, &wl, &wr, &pos, &mu) == VM_SUCCESS) {
            c0 = pos;
            a0 = amp;
        } else {
            c0 = d;
            a0 = y[d];
        }
    }
    // Nothing above zero in view: no peak to fit.
    if (!(yMax > 0))
        return r;

    // Half-height crossings left and right of the maximum, interpolated between neighbours inside
    // the trace.
    const double h = yMin + (yMax - yMin) / 2;
    int32_t c = d;
    while (y[c] > h && c >= 1 && c > d - W && c > lo)
        --c;
    const double xl = c + 1 < N ? c + (h - y[c]) / (y[c + 1] - y[c]) : double(c);
    int32_t i = d;
    while (y[i] > h && i < N - 1 && i < d + W && i < hi)
        ++i;
    const double xr = i >= 1 ? i - (h - y[i]) / (y[i - 1] - y[i]) : double(i);

    // Full-width estimates of the two halves; a missing side takes the other's.
    double wl = 2 * (d - xl);
    double wr = 2 * (xr - d);
    if (wl < 0 && wr > 0)
        wl = wr;
    if (wl > 0 && wr < 0)
        wr = wl;

    // Fit range: the dragged range, else the configured samples around the apex (at least 8).
    int32_t a, b;
    if (state.FitRangeFixed) {
        a = lo;
        b = hi;
    } else {
        if (int64_t(v.FitRangeLo) + v.FitRangeHi < 8) {
            if (v.FitRangeLo < v.FitRangeHi)
                v.FitRangeLo = 8 - v.FitRangeHi;
            else
                v.FitRangeHi = 8 - v.FitRangeLo;
        }
        a = truncIndex(c0 - v.FitRangeLo + 0.5);
        b = truncIndex(c0 + v.FitRangeHi + 0.5);
    }
    a = std::clamp(a, 0, N - 1);
    b = std::clamp(b, 0, N - 1);
    if (b < a)
        std::swap(a, b);
    const int32_t n = b - a + 1;

    // Start values: a baseline through the range ends, the apex estimate and the half widths. A
    // one-sample window has no slope.
    double slope = b > a ? (y[b] - y[a]) / (b - a) : 0.0;
    double offset = y[a] - a * slope;
    double amplitude = a0;
    double position = c0;
    const int shape = ((v.PeakType % 3) + 3) % 3;
    double mu = shape == 0 ? 0 : shape == 1 ? 1 : 0.5;

    // The samples handed to the fit; their plain sum is the raw area.
    std::vector<double> xk(static_cast<size_t>(n)), yk(static_cast<size_t>(n));
    double S = 0;
    for (int32_t k = 0; k < n; ++k) {
        xk[size_t(k)] = a + k;
        yk[size_t(k)] = y[a + k];
        S += yk[size_t(k)];
    }

    const int rc = VmFitSinglePeak(n, yk.data(), xk.data(), v.PeakType, &offset, &slope, &amplitude, &wl, &wr,
                                   &position, &mu);
    // The fit may return both widths negated; they describe the same shape.
    if (wl < 0 && wr < 0) {
        wl = -wl;
        wr = -wr;
    }
    // A dragged range follows the peak from now on: its distances from the fitted centre become the
    // configured range.
    if (state.FitRangeFixed) {
        v.FitRangeLo = truncIndex(position - a + 0.5);
        v.FitRangeHi = truncIndex(b - position + 0.5);
    } else {
        state.FitRangeStart = a;
        state.FitRangeEnd = b;
    }

    // Fit curve at a tenth of a sample, drawn in the chart's x unit.
    const double par[7] = {offset, slope, amplitude, wl, wr, position, mu};
    const size_t m = size_t(n) * 10;
    state.FitCurveX.resize(m);
    state.FitCurveY.resize(m);
    for (size_t j = 0; j < m; ++j) {
        const double x = a + 0.1 * double(j);
        state.FitCurveY[j] = VmEvalSinglePeak(x, par);
        state.FitCurveX[j] = ConvertSpectrumX(v, x, XUnitSampleIndex, v.XAxisType, tof);
    }

    // Resolution from the mass width at half height.
    const double fwhm = std::fabs(toMass(position + wr / 2) - toMass(position - wl / 2));
    state.FitMass = toMass(position);
    const double R = fwhm > 0 ? state.FitMass / fwhm : 0;
    state.FitAmplitude = amplitude;
    state.FitFwhmLo = wl;
    state.FitFwhmHi = wr;
    state.FitMu = mu;
    state.FitFwhm = (wl + wr) / 2;
    state.FitTof = position * dt * 1e9;

    // Area of the fitted shape: height times mean width times the shape's integral factor.
    state.FitArea = amplitude * (wl + wr) / 2 * areaFactor(shape, mu);

    // Rates always use the TOF-1 single-ion signal.
    const double sis1 = v.SingleIonSignal;
    const double perSecond = 1.0 / (v.TofPeriod * 1e-9) * v.SegmentInterleave;
    const double areaCps = state.FitArea * dt * 1e9 / sis1 * perSecond;
    const double rawAreaCps = S * dt * 1e9 / sis1 * perSecond;

    // Labels; frequency data (hardware 7) show the centre in kHz instead of a flight time.
    const auto &sep = in.Separators;
    if (v.DaqHardware == 7) {
        r.PPLabel1 = "Freq.:";
        r.UnitLabel = "kHz";
        r.TofLabel = fixedP(position * 0.001 / ((double(v.NbrSamples) - 1) * 2 * dt), 8, 4, sep);
    } else {
        r.PPLabel1 = "Tof:";
        r.UnitLabel = "ns";
        r.TofLabel = fixedP(1000 * ConvertSpectrumX(v, position, XUnitSampleIndex, XUnitTof, tof), 8, 4, sep);
    }
    r.MassLabel = fixedP(state.FitMass, 9, 5, sep);
    r.AreaLabel = exponentP(areaCps, 6, 1, sep);
    r.RawAreaLabel = exponentP(rawAreaCps, 6, 1, sep);
    r.ResolutionLabel = fixedP(R, 6, 1, sep);

    // Counts over all extractions behind the trace; the fitted area uses the single-ion signal of
    // the fitted TOF.
    const double E = double(extractionsBehind(v, in.Trace, in.UseAvgSettings));
    const double sis = v.FitOnSecondTof == 1 ? double(v.SingleIonSignal2) : sis1;
    r.CountLabel = exponentP(state.FitArea * dt * 1e9 / sis * E, 6, 1, sep);
    r.RawCountLabel = exponentP(S * dt * 1e9 / sis1 * E, 6, 1, sep);

    // "Set" and "ID" are of no use while an acquisition runs.
    r.ShowSetAndId = !in.AcquisitionLoopRunning;

    // The ten values published and handed to the voltage optimizer.
    const double bg = offset + slope * position;
    r.PeakFitResult = {
        state.FitArea * dt * 1e9 / sis, R,           fwhm, state.FitMass, bg, amplitude - bg, mu, slope,
        state.FitFwhm * dt * 1e9,       state.FitTof};
    r.Fitted = true;

    // Publication and the optimizer step only for a real result.
    r.ResultUsable = rc == VM_SUCCESS && n >= 3 &&
                     std::all_of(r.PeakFitResult.begin(), r.PeakFitResult.end(),
                                 [](double x) { return std::isfinite(x); });
    r.Publish = r.ResultUsable && v.PeakFitDataSourceMode > 0;
    r.OptimizerStepDue = r.ResultUsable && int64_t(v.NbrMemories) == int64_t(v.AcqMemoryCounter) + 1;
    return r;
}

} // namespace corvix
