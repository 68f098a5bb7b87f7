// SPDX-License-Identifier: GPL-3.0-or-later
#include "spectrum_view.h"

#include "safe_math.h"
#include "spectrum_units.h"
#include "toollib_fit.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace corvix {

std::string spectrumCaption(const TViewerGlobals &v)
{
    // k is a 1-based running number with the write outermost, then the buffer, then the segment.
    // With 2 buffers and 3 segments, write 1, buffer 0 and segment 2 give (1·2+0)·3+2+1 = 9, and 4
    // writes give a total of 24.
    const int64_t k =
        (int64_t(v.CurrentWrite) * v.NbrBufs + v.CurrentBuf) * v.NbrSegments + v.CurrentSegment + 1;
    const int64_t total = int64_t(v.NbrWrites) * v.NbrBufs * v.NbrSegments;
    return "Spectrum # " + std::to_string(k) + " / " + std::to_string(total);
}

std::optional<TicTexts> ticTexts(const TViewerGlobals &v, double sum, const NumberSeparators &sep)
{
    // The negated tests also reject NaN, so neither division below can use a zero or undefined
    // divisor.
    if (!(v.SingleIonSignal > 0) || !(v.TofPeriod > 0))
        return std::nullopt;
    const double dt = v.SampleInterval;
    const double perEx = sum * dt * 1e9 / v.SingleIonSignal;
    // Same sum as perEx, divided by the TOF period taken in nanoseconds and scaled by
    // SegmentInterleave.
    const double cps =
        sum * dt * 1e9 / (v.TofPeriod * double(v.SingleIonSignal) * 1e-9) * v.SegmentInterleave;
    return TicTexts{numberP(perEx, 7, 0, sep) + " ions/ex.", numberP(cps, 7, 0, sep) + " cps"};
}

std::vector<std::string> computeBorders(const TViewerGlobals &v, TDataCache &cache, const AxisRange &axis,
                                        bool logScale, const NumberSeparators &sep)
{
    // The marks sit halfway up the left axis, measured geometrically on a log scale. Min 1 and Max
    // 100 give 10 on a log axis and 50.5 on a linear one.
    const double height =
        logScale ? safePow(10.0, (safeLog10(axis.Max) + safeLog10(axis.Min)) / 2) : (axis.Max + axis.Min) / 2;
    const size_t n = v.PeakList.size();
    cache.BorderX.assign(n, 0);
    cache.BorderY.assign(n, 0);
    cache.BorderHalfWidth.assign(n, 0);
    std::vector<std::string> marks(n);
    for (size_t p = 0; p < n; ++p) {
        const TPeakPar &peak = v.PeakList[p];
        // Both borders convert from mass with the TOF-1 calibration. Taking fabs keeps the half
        // width positive when the axis unit reverses their order.
        const double a = ConvertSpectrumX(v, peak.LowBorder, XUnitMass, v.XAxisType, 0);
        const double b = ConvertSpectrumX(v, peak.HighBorder, XUnitMass, v.XAxisType, 0);
        cache.BorderX[p] = (a + b) / 2;
        cache.BorderHalfWidth[p] = std::fabs(b - a) / 2;
        // Even peaks sit at 1.2 and odd peaks at 0.8 times the height, so the labels of
        // neighbouring peaks are staggered.
        cache.BorderY[p] = (p % 2 == 1 ? 0.8 : 1.2) * height;
        if (v.XAxisType == XUnitMass)
            marks[p] = std::string(peak.Label, strnlen(peak.Label, sizeof peak.Label));
        else
            marks[p] = "m/q " + fixedP(peak.Mass, 6, 3, sep);
    }
    return marks;
}

YExtent visibleYRange(const TViewerGlobals &v, const AxisRange &bottomAxis,
                      const std::vector<VisibleTrace> &traces)
{
    const int32_t n = std::max(v.NbrSamples, 0);
    // Both axis ends become sample indices clamped to [0, n]. The swap handles units whose
    // conversion reverses their order.
    int32_t s0 =
        std::clamp(truncIndex(ConvertSpectrumX(v, bottomAxis.Min, v.XAxisType, XUnitSampleIndex, 0)), 0, n);
    int32_t s1 =
        std::clamp(truncIndex(ConvertSpectrumX(v, bottomAxis.Max, v.XAxisType, XUnitSampleIndex, 0)), 0, n);
    if (s1 < s0)
        std::swap(s0, s1);
    YExtent e;
    // These start values stay when no sample is taken, so an empty view shows as YMin > YMax.
    e.YMin = 1e50;
    e.YMax = -1e50;
    e.YMinPositive = 1e50;
    auto take = [&](double y) {
        if (std::isnan(y))
            return;
        e.YMin = std::min(e.YMin, y);
        e.YMax = std::max(e.YMax, y);
        if (y > 0)
            e.YMinPositive = std::min(e.YMinPositive, y);
    };
    for (const auto &t : traces) {
        if (t.Y == nullptr)
            continue;
        if (!t.Sticks) {
            // Spectra are indexed by sample, and s1 itself is excluded here. Sticks below are kept
            // when their sample lies in [s0, s1], s1 included.
            const size_t end = std::min<size_t>(size_t(s1), t.Y->size());
            for (size_t i = size_t(s0); i < end; ++i)
                take((*t.Y)[i]);
        } else if (t.X != nullptr) {
            const size_t m = std::min(t.X->size(), t.Y->size());
            for (size_t i = 0; i < m; ++i) {
                // Each stick's x value goes back to a sample index before it is tested against the
                // range in view.
                const int32_t s =
                    truncIndex(ConvertSpectrumX(v, (*t.X)[i], v.XAxisType, XUnitSampleIndex, 0));
                if (s >= s0 && s <= s1)
                    take((*t.Y)[i]);
            }
        }
    }
    return e;
}

ScrollBarState scrollBarFor(const TViewerGlobals &v, const AxisRange &bottomAxis)
{
    ScrollBarState st;
    const int32_t n = std::max(v.NbrSamples, 0);
    const int32_t last = std::max(n - 1, 0);
    double s0 = ConvertSpectrumX(v, bottomAxis.Min, v.XAxisType, XUnitSampleIndex, 0);
    double s1 = ConvertSpectrumX(v, bottomAxis.Max, v.XAxisType, XUnitSampleIndex, 0);
    if (s0 < 0)
        s0 = 0;
    // The view ends are limited to [0, n-1] before the scroll values are derived.
    if (s1 >= n)
        s1 = n - 1;
    st.Position = std::clamp(truncIndex(s0), 0, last);
    st.PageSize = std::clamp(truncIndex(std::fabs(s0 - s1)), 0, last);
    st.LargeStep = st.PageSize;
    // The small step is 2 % of the page plus one: a page of 500 gives trunc(11) = 11.
    st.SmallStep = truncIndex(st.PageSize * 0.02 + 1);
    // Maximum is at least 1, even for zero or one sample.
    st.Maximum = std::max(last, 1);
    return st;
}

ScrollMove scrollTo(const TViewerGlobals &v, const AxisRange &bottomAxis, int32_t p)
{
    // last is at least 1, so the clamp below always has a valid range.
    const int32_t last = std::max(v.NbrSamples - 1, 1);
    ScrollMove m;
    m.Axis.Min = ConvertSpectrumX(v, p, XUnitSampleIndex, v.XAxisType, 0);
    // The span is kept in the axis unit. On a mass axis the same span can therefore cover a
    // different number of samples at each position.
    m.Axis.Max = m.Axis.Min + (bottomAxis.Max - bottomAxis.Min);
    const int64_t page =
        int64_t(truncIndex(ConvertSpectrumX(v, m.Axis.Max, v.XAxisType, XUnitSampleIndex, 0))) - p;
    m.PageSize = int32_t(std::clamp<int64_t>(page, 1, last));
    return m;
}

void useAsBackground(const TViewerGlobals &v, TDataCache &cache, const std::vector<double> &trace)
{
    auto &bg = cache.BackgroundSpectrum;
    // Only the overlap of the trace and the background is added to.
    const size_t n = std::min(trace.size(), bg.size());
    for (size_t i = 0; i < n; ++i)
        bg[i] += trace[i];
    // Same scaling as the ions-per-extraction text. Without a single-ion signal every background
    // stick is 0.
    const double factor = v.SingleIonSignal > 0 ? double(v.SampleInterval) * 1e9 / v.SingleIonSignal : 0.0;
    const int64_t last = int64_t(bg.size()) - 1;
    cache.BackgroundSticks.assign(v.PeakList.size(), 0);
    for (size_t p = 0; p < v.PeakList.size(); ++p) {
        const auto &peak = v.PeakList[p];
        // The peak borders become sample indices with the TOF-1 calibration, clamped to [0, last].
        // If i0 > i1 the sum stays 0; an empty background makes last -1 and skips every loop.
        const int64_t i0 =
            std::max<int64_t>(truncIndex(VmMass2Tof(peak.LowBorder, v.MassCalibMode, v.MassCalibParams)), 0);
        const int64_t i1 = std::min<int64_t>(
            truncIndex(VmMass2Tof(peak.HighBorder, v.MassCalibMode, v.MassCalibParams)), last);
        double sum = 0;
        for (int64_t i = i0; i <= i1; ++i)
            sum += bg[size_t(i)];
        cache.BackgroundSticks[p] = factor * sum;
    }
}

void resetBackground(TDataCache &cache)
{
    // Both background arrays are zeroed but keep their sizes.
    std::fill(cache.BackgroundSpectrum.begin(), cache.BackgroundSpectrum.end(), 0.0);
    std::fill(cache.BackgroundSticks.begin(), cache.BackgroundSticks.end(), 0.0);
}

int32_t peakTypeCode(int shape, bool fitBaseline, bool asymmetric)
{
    // shape is clamped to 0..2. Shape 1 with baseline and asymmetric gives 1 + 3 + 6 = 10.
    return int32_t(std::clamp(shape, 0, 2) + (fitBaseline ? 3 : 0) + (asymmetric ? 6 : 0));
}

PeakTypeTicks peakTypeTicks(int32_t code)
{
    PeakTypeTicks t;
    // The shape is the remainder made non-negative. Code 10 gives shape 1 and third 3, so baseline
    // and asymmetric; code 7 gives shape 1 and third 2, so asymmetric without baseline.
    t.Shape = ((code % 3) + 3) % 3;
    const int32_t third = code / 3;
    t.FitBaseline = third == 1 || third == 3;
    t.Asymmetric = code > 5;
    return t;
}

} // namespace corvix
