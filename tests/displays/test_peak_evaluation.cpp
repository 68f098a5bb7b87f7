// SPDX-License-Identifier: GPL-3.0-or-later
#include "number_text.h"
#include "peak_evaluation.h"
#include "spectrum_units.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

using namespace corvix;

namespace {

// kN is both the trace length and NbrSamples, so the default axis range 0..kN-1 covers every
// sample.
constexpr int kN = 2000;
// Placed just outside a trace, NaN turns any read past either end into a non-finite width or curve
// value.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// 1 ns samples, mass = (i / 1000)^2 on TOF 1 and (i / 2000)^2 on TOF 2, sample-index axis.
TViewerGlobals makeGlobals()
{
    TViewerGlobals v;
    v.NbrSamples = kN;
    v.SampleInterval = 1e-9f;
    v.MassCalibMode = 0;
    // Mode 0 with parameter 1000 gives mass (i/1000)^2, so a peak at sample 1000.3 is expected at
    // mass 1.0003 squared.
    v.MassCalibParams[0] = 1000;
    v.MassCalibMode2 = 0;
    v.MassCalibParams2[0] = 2000;
    v.XAxisType = XUnitSampleIndex;
    v.SingleIonSignal = 1;
    // The two single-ion signals differ, 1 and 2, so the second-TOF test can tell which one scales
    // the counts.
    v.SingleIonSignal2 = 2;
    v.TofPeriod = 100000;
    v.SegmentInterleave = 1;
    v.NbrWaveforms = 10;
    v.NbrBlocks = 2;
    v.NbrMemories = 1;
    v.NbrSegments = 1;
    v.NbrBufs = 1;
    v.NbrWrites = 1;
    // The fit window starts 10 samples to each side of the maximum.
    v.FitRangeLo = 10;
    v.FitRangeHi = 10;
    return v;
}

// A Gaussian of the given height and FWHM (samples) on a flat baseline of 1.
std::vector<double> gaussianTrace(double centre, double fwhm = 6, double height = 100, int n = kN)
{
    // The exponent reaches -ln 2 at half the FWHM from the centre: with fwhm 6, i - centre = 3
    // gives 1 + 100 * 0.5 = 51.
    std::vector<double> y(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        y[size_t(i)] =
            1 + height * std::exp(-4 * std::log(2.0) * (i - centre) * (i - centre) / (fwhm * fwhm));
    return y;
}

// Y points into y's buffer, so y must outlive every evaluatePeak call given this input.
PeakEvaluationInput inputFor(const std::vector<double> &y, double axisMin = 0, double axisMax = kN - 1,
                             SpectrumTrace trace = SpectrumTrace::Combined)
{
    PeakEvaluationInput in;
    in.Trace = trace;
    in.Y = y.data();
    in.Count = y.size();
    in.AxisMin = axisMin;
    in.AxisMax = axisMax;
    return in;
}

} // namespace

TEST(PeakEvaluation, FitsTheStrongestPeakInView)
{
    TViewerGlobals v = makeGlobals();
    // Source mode 1 with the only memory current is the setting under which publishing and an
    // optimizer step are expected.
    v.PeakFitDataSourceMode = 1;
    v.NbrMemories = 1;
    v.AcqMemoryCounter = 0;
    SpectrumFitState st;
    const auto y = gaussianTrace(1000.3);
    const auto r = evaluatePeak(v, inputFor(y), st);
    ASSERT_TRUE(r.Fitted);
    EXPECT_EQ(r.MaxPos, 1000);
    EXPECT_NEAR(st.FitTof, 1000.3, 0.05); // ns with 1 ns samples
    EXPECT_NEAR(st.FitMass, 1.0003 * 1.0003, 1e-4);
    EXPECT_NEAR(st.FitFwhm, 6, 0.1);
    // R = m / FWHM(Th); dm/di = 2 i / 1e6 near i = 1000.
    EXPECT_NEAR(r.PeakFitResult[1], 1.0006 / (6 * 2 * 1000.3 / 1e6), 2);
    EXPECT_EQ(r.PeakFitResult[3], st.FitMass);
    // Ten curve points per sample of the window, both ends included: a window of 990..1010 would
    // give 210 points.
    EXPECT_EQ(st.FitCurveX.size(), size_t(10 * (st.FitRangeEnd - st.FitRangeStart + 1)));
    EXPECT_EQ(r.PPLabel1, "Tof:");
    EXPECT_EQ(r.UnitLabel, "ns");
    // The label is parsed back to a number, so only its value is checked, to within 0.05.
    EXPECT_NEAR(parseDouble(r.TofLabel).value_or(0), 1000.3, 0.05);
    EXPECT_TRUE(r.ResultUsable);
    EXPECT_TRUE(r.Publish);
    EXPECT_TRUE(r.OptimizerStepDue);
}

TEST(PeakEvaluation, FitRangeIsWidenedToEightSamples)
{
    struct Case
    {
        // When lo + hi is under 8, the smaller side, hi on a tie, grows until they sum to 8: 2,3
        // becomes 5,3 and 0,0 becomes 0,8; sums of 8 or more stay as they are.
        int lo, hi, expectLo, expectHi;
    } cases[] = {{2, 3, 5, 3}, {2, 2, 2, 6}, {3, 2, 3, 5}, {0, 0, 0, 8}, {4, 4, 4, 4}, {10, 1, 10, 1}};
    for (const auto &c : cases) {
        TViewerGlobals v = makeGlobals();
        v.FitRangeLo = c.lo;
        v.FitRangeHi = c.hi;
        SpectrumFitState st;
        const auto y = gaussianTrace(1000);
        evaluatePeak(v, inputFor(y), st);
        // evaluatePeak writes the widened widths back into the globals it is given.
        EXPECT_EQ(v.FitRangeLo, c.expectLo) << c.lo << "," << c.hi;
        EXPECT_EQ(v.FitRangeHi, c.expectHi) << c.lo << "," << c.hi;
        EXPECT_EQ(st.FitRangeStart, 1000 - v.FitRangeLo);
        EXPECT_EQ(st.FitRangeEnd, 1000 + v.FitRangeHi);
    }
}

TEST(PeakEvaluation, DraggedRangeStaysThenFollowsThePeak)
{
    TViewerGlobals v = makeGlobals();
    SpectrumFitState st;
    // A fixed range keeps the samples 990..1012 whatever the axis shows.
    st.FitRangeFixed = true;
    st.FitRangeStart = 990;
    st.FitRangeEnd = 1012;
    const auto y = gaussianTrace(1000.3);
    // Scrolling (another axis range) keeps the dragged samples.
    for (double axisMin : {0.0, 500.0, 1500.0}) {
        const auto r = evaluatePeak(v, inputFor(y, axisMin, axisMin + 600), st);
        ASSERT_TRUE(r.Fitted);
        EXPECT_EQ(st.FitRangeStart, 990);
        EXPECT_EQ(st.FitRangeEnd, 1012);
        EXPECT_EQ(st.FitCurveX.front(), 990);
    }
    EXPECT_EQ(v.FitRangeLo, 10); // trunc(1000.3 - 990 + 0.5)
    EXPECT_EQ(v.FitRangeHi, 12); // trunc(1012 - 1000.3 + 0.5)
    // Range released: it follows the peak with the widths the drag left.
    st.FitRangeFixed = false;
    // Once released, the widths 10 and 12 around the maximum at 1000 give back 990 and 1012.
    evaluatePeak(v, inputFor(y, 900, 1100), st);
    EXPECT_EQ(st.FitRangeStart, 990);
    EXPECT_EQ(st.FitRangeEnd, 1012);
}

TEST(PeakEvaluation, SecondTofUsesItsCalibrationAndSingleIonSignalForCounts)
{
    TViewerGlobals v = makeGlobals();
    SpectrumFitState st1, st2;
    const auto y = gaussianTrace(1000.3);
    const auto r1 = evaluatePeak(v, inputFor(y, 0, kN - 1, SpectrumTrace::Combined), st1);
    // The trace decides FitOnSecondTof: Combined clears it and Combined2 sets it.
    EXPECT_EQ(v.FitOnSecondTof, 0);
    const auto r2 = evaluatePeak(v, inputFor(y, 0, kN - 1, SpectrumTrace::Combined2), st2);
    EXPECT_EQ(v.FitOnSecondTof, 1);
    ASSERT_TRUE(r1.Fitted && r2.Fitted);
    // The second TOF's parameter 2000 gives mass (1000.3 / 2000)^2, about 0.25.
    EXPECT_NEAR(st2.FitMass, (1000.3 / 2000) * (1000.3 / 2000), 1e-4);
    // Counts and A use SingleIonSignal2 (2), the rates SingleIonSignal (1).
    EXPECT_NEAR(r2.PeakFitResult[0], r1.PeakFitResult[0] / 2, 1e-9 * r1.PeakFitResult[0]);
    EXPECT_EQ(r2.AreaLabel, r1.AreaLabel);
    EXPECT_NE(r2.CountLabel, r1.CountLabel);
    EXPECT_EQ(r2.RawCountLabel, r1.RawCountLabel);
}

TEST(PeakEvaluation, FrequencyDataLabels)
{
    TViewerGlobals v = makeGlobals();
    // DaqHardware 7 labels the peak position as a frequency in kHz.
    v.DaqHardware = 7;
    SpectrumFitState st;
    const auto y = gaussianTrace(1000);
    const auto r = evaluatePeak(v, inputFor(y), st);
    ASSERT_TRUE(r.Fitted);
    EXPECT_EQ(r.PPLabel1, "Freq.:");
    EXPECT_EQ(r.UnitLabel, "kHz");
    // The float interval is widened the same way the globals hold it, so the expected label rounds
    // alike.
    const double dt = double(1e-9f);
    const double position = st.FitTof / (dt * 1e9);
    // With 1 ns samples, position 1000 gives 1000 * 0.001 / (1999 * 2e-9), about 250125 kHz.
    const double kHz = position * 0.001 / ((kN - 1) * 2 * dt);
    EXPECT_EQ(r.TofLabel, fixedP(kHz, 8, 4));
}

TEST(PeakEvaluation, ExtractionCounts)
{
    TViewerGlobals v = makeGlobals();
    v.NbrWaveforms = 3;
    v.NbrBlocks = 2;
    v.NbrMemories = 1;
    v.NbrSegments = 4;
    v.NbrBufs = 10;
    v.NbrWrites = 2;
    v.CurrentSegment = 1;
    v.SegmentAvgEnd = 2;
    v.LinkBufWrite = true;
    v.CurrentBuf = 5;
    v.CurrentWrite = 0;
    v.BufAvgEnd = 2;
    v.WriteAvgEnd = 1;
    // Buf 5 of write 0 to buf 2 of write 1: 8 bufs, 2 segments.
    EXPECT_EQ(extractionsBehind(v, SpectrumTrace::Combined, true), 6 * 2 * 8);
    // With false, only the 6 waveform-block extractions are counted for Combined2.
    EXPECT_EQ(extractionsBehind(v, SpectrumTrace::Combined2, false), 6);
    // Average counts every segment, buf and write: 6 * 4 * 10 * 2 = 480.
    EXPECT_EQ(extractionsBehind(v, SpectrumTrace::Average, true), 6 * 4 * 10 * 2);
    EXPECT_EQ(extractionsBehind(v, SpectrumTrace::Ch1, true), 0);
    v.LinkBufWrite = false;
    v.BufAvgEnd = 7;
    // Unlinked, bufs 5..7 times writes 0..1 give 3 * 2, so 6 * 2 * 6 = 72.
    EXPECT_EQ(extractionsBehind(v, SpectrumTrace::Combined, true), 6 * 2 * (3 * 2));
}

TEST(PeakEvaluation, MaximumAtTheTraceEndsStaysInsideTheTrace)
{
    // A NaN sentinel on either side of the trace: a read outside would turn the widths into NaN.
    struct Case
    {
        double centre;
        double axisMin, axisMax;
    } cases[] = {{kN - 1 + 3, kN - 1, kN - 1}, {kN + 5.0, kN - 30, kN - 1}, {-3, 0, 0}, {-5, 0, 25}};
    for (const auto &c : cases) {
        TViewerGlobals v = makeGlobals();
        const auto g = gaussianTrace(c.centre);
        std::vector<double> padded;
        padded.push_back(kNaN);
        padded.insert(padded.end(), g.begin(), g.end());
        padded.push_back(kNaN);
        PeakEvaluationInput in = inputFor(g, c.axisMin, c.axisMax);
        // Y starts one past the leading NaN, so Y[-1] and Y[Count] are both NaN.
        in.Y = padded.data() + 1;
        SpectrumFitState st;
        const auto r = evaluatePeak(v, in, st);
        ASSERT_TRUE(r.Fitted) << c.centre;
        EXPECT_TRUE(std::isfinite(st.FitFwhmLo) && std::isfinite(st.FitFwhmHi)) << c.centre;
        for (double y : st.FitCurveY)
            ASSERT_TRUE(std::isfinite(y)) << c.centre;
    }
}

TEST(PeakEvaluation, OnlyUsableResultsArePublished)
{
    const auto y = gaussianTrace(1000.3);
    struct Case
    {
        const char *what;
        float sis;
        int tofPeriod;
        bool fixedOneSample;
        bool usable;
    } cases[] = {{"normal", 1, 100000, false, true},
                 {"single-ion signal 0", 0, 100000, false, false},
                 {"one-sample window", 1, 100000, true, false}};
    for (const auto &c : cases) {
        TViewerGlobals v = makeGlobals();
        v.PeakFitDataSourceMode = 1;
        v.SingleIonSignal = c.sis;
        v.TofPeriod = c.tofPeriod;
        SpectrumFitState st;
        // Only a fixed range keeps the one-sample window 1000..1000; a free range follows the
        // peak.
        st.FitRangeFixed = c.fixedOneSample;
        st.FitRangeStart = st.FitRangeEnd = 1000;
        const auto r = evaluatePeak(v, inputFor(y), st);
        ASSERT_TRUE(r.Fitted) << c.what;
        EXPECT_EQ(r.ResultUsable, c.usable) << c.what;
        EXPECT_EQ(r.Publish, c.usable) << c.what;
        EXPECT_EQ(r.OptimizerStepDue, c.usable) << c.what; // the buf's last memory was seen
    }
}

TEST(PeakEvaluation, NothingToEvaluate)
{
    TViewerGlobals v = makeGlobals();
    SpectrumFitState st;
    st.FitCurveX = {1, 2};
    st.FitCurveY = {1, 2};
    // Every sample is -1, below the Gaussians' baseline; a maximum is found, but nothing is fitted
    // and the stale curve is cleared.
    std::vector<double> y(kN, -1.0);
    const auto r = evaluatePeak(v, inputFor(y), st);
    EXPECT_TRUE(r.MaxFound);
    EXPECT_FALSE(r.Fitted);
    EXPECT_EQ(r.MaxPos, -1);
    EXPECT_TRUE(st.FitCurveX.empty());
    // SpectrumTrace::None skips the search for a maximum altogether.
    const auto none = evaluatePeak(v, inputFor(y, 0, 1, SpectrumTrace::None), st);
    EXPECT_FALSE(none.MaxFound);
}

TEST(SpectrumUnits, ConversionsBetweenUnits)
{
    TViewerGlobals v = makeGlobals();
    EXPECT_DOUBLE_EQ(ConvertSpectrumX(v, 4.0, XUnitMass, XUnitSampleIndex, 0), 2000); // = N, not beyond
    // Mass 100 would be sample 10000, so the result is clamped to kN.
    EXPECT_DOUBLE_EQ(ConvertSpectrumX(v, 100.0, XUnitMass, XUnitSampleIndex, 0), kN);
    // On TOF 2, sample 500 gives (500 / 2000)^2 = 0.0625.
    EXPECT_NEAR(ConvertSpectrumX(v, 500, XUnitSampleIndex, XUnitMass, 1), 0.0625, 1e-12);
    EXPECT_NEAR(ConvertSpectrumX(v, 500, XUnitSampleIndex, XUnitTof, 0), 0.5,
                1e-7); // single-precision sample interval
    const double f = ConvertSpectrumX(v, 500, XUnitSampleIndex, XUnitFrequency, 0);
    EXPECT_NEAR(f, 500 * 0.001 / ((kN - 1) * 2 * double(1e-9f)), 1e-9);
    for (int unit : {XUnitMass, XUnitTof, XUnitFrequency})
        EXPECT_NEAR(ConvertSpectrumX(v, ConvertSpectrumX(v, 777, 0, unit, 0), unit, 0, 0), 777, 1e-6) << unit;
    // NaN truncates to 0, overflow clamps to INT32_MAX, and negative values round up to 0.
    EXPECT_EQ(truncIndex(kNaN), 0);
    EXPECT_EQ(truncIndex(1e300), std::numeric_limits<int32_t>::max());
    EXPECT_EQ(roundIndex(-0.7), 0);
}

TEST(SpectrumUnits, FrequencyUnitGuardsOneSampleAndNoInterval)
{
    TViewerGlobals v;
    v.NbrSamples = 1001;
    v.SampleInterval = 1e-9f;
    // 1001 samples give 0.001 / (1000 * 2e-9) = 500 per sample.
    EXPECT_NEAR(frequencyPerSample(v), 0.001 / (1000 * 2 * double(1e-9f)), 1e-3);
    v.NbrSamples = 1;
    // A single sample or a zero interval would make the divisor zero, so the scale becomes 0
    // instead.
    EXPECT_EQ(frequencyPerSample(v), 0.0);
    v.NbrSamples = 1001;
    v.SampleInterval = 0;
    EXPECT_EQ(frequencyPerSample(v), 0.0);
    // Without a frequency scale the conversion stays finite both ways.
    EXPECT_EQ(ConvertSpectrumX(v, 500, XUnitSampleIndex, XUnitFrequency, 0), 0.0);
    EXPECT_EQ(ConvertSpectrumX(v, 3.5, XUnitFrequency, XUnitSampleIndex, 0), 0.0);
}
