// SPDX-License-Identifier: GPL-3.0-or-later
// Rules of the detached peak fit window against the real tool library.
#include "peak_fit_rules.h"
#include "spectrum_units.h"
#include "toollib.h"

#include <cmath>
#include <gtest/gtest.h>

using namespace corvix;

namespace {

// sample = 1000 sqrt(m), 1 ns samples, 100 us period, single-ion signal 20.
TViewerGlobals globals(int32_t xUnit)
{
    // Calibration mode 0 with parameters 1000 and 0 gives sample = 1000 sqrt(m), so sample 5000 is
    // 25 Th.
    TViewerGlobals v;
    v.NbrSamples = 20000;
    v.SampleInterval = 1e-9f;
    v.MassCalibMode = 0;
    v.MassCalibParams[0] = 1000;
    v.MassCalibParams[1] = 0;
    v.SingleIonSignal = 20;
    v.TofPeriod = 100000;
    v.XAxisType = xUnit;
    return v;
}

// Gaussian peaks (FWHM w samples) on a flat baseline over sample indices 0..n-1.
struct Spectrum
{
    std::vector<double> X, Y;
    // The length is the shorter vector, so a mismatched pair is never read past its end.
    FitArrays arrays() const { return {X.data(), Y.data(), std::min(X.size(), Y.size())}; }
};

Spectrum gaussians(size_t n, const std::vector<std::array<double, 2>> &peaks, double w, double base = 0)
{
    Spectrum s;
    for (size_t i = 0; i < n; ++i) {
        const double x = double(i);
        double y = base;
        for (const auto &p : peaks)
            y += p[1] * std::exp(-4 * std::log(2.0) * (x - p[0]) * (x - p[0]) / (w * w));
        s.X.push_back(x);
        s.Y.push_back(y);
    }
    return s;
}

} // namespace

TEST(PeakFitRules, OptionWordAndMenuActions)
{
    struct Case
    {
        int32_t Type, Options;
    };
    // Each case pairs a peak type with the option word it must map to.
    for (const Case c : {Case{0, 16}, Case{3, 24}, Case{4, 25}, Case{8, 22}, Case{11, 30}, Case{9, 28}})
        EXPECT_EQ(optionWordFromPeakType(c.Type), c.Options) << c.Type;

    // The bounds come in as 120 then 100 and end up as DataStart 100 and FitEnd 120.
    PeakFitModel m = detachedModel(120, 100, 4, FitDataSource::Average);
    EXPECT_EQ(m.DataStart, 100);
    EXPECT_EQ(m.FitEnd, 120);
    m.Single = {1, 2, 3, 4, 5, 6, 0.5};
    // From Single = {1..6, 0.5}: position from Single[5], amplitude reset to 0, and Common from
    // Single[0], [1], [3], [4], [6] plus a trailing 0.
    switchToMultiPeak(m);
    EXPECT_TRUE(m.MultiPeak);
    EXPECT_EQ(m.Positions, std::vector<double>{6});
    EXPECT_EQ(m.Amplitudes, std::vector<double>{0});
    EXPECT_EQ(m.Common, (std::array<double, 6>{1, 2, 4, 5, 0.5, 0}));
    EXPECT_EQ(m.Options, 25);
    m.Positions[0] = 7;
    switchToMultiPeak(m); // already multi-peak: nothing changes
    EXPECT_EQ(m.Positions[0], 7);

    // Gaussian: "optimize common shape" is off and disabled at the next right click.
    m.Options |= MpfFitShape;
    // With a Gaussian shape the menu clears MpfFitShape and returns false; after setMultiShape(m,
    // 2) the bit stays and it returns true.
    EXPECT_FALSE(prepareMultiMenu(m));
    EXPECT_EQ(m.Options & MpfFitShape, 0);
    setMultiShape(m, 2);
    m.Options |= MpfFitShape;
    EXPECT_TRUE(prepareMultiMenu(m));
    EXPECT_NE(m.Options & MpfFitShape, 0);

    // Turning the baseline fit off zeroes offset and slope; the shift toggles between 1e-5 and 0.
    toggleOption(m, MpfFitBaseline); // off: baseline zeroed
    EXPECT_EQ(m.Common[CommonOffset], 0);
    EXPECT_EQ(m.Common[CommonSlope], 0);
    toggleOption(m, MpfFitShift);
    EXPECT_EQ(m.Common[CommonShift], 1e-5);
    toggleOption(m, MpfFitShift);
    EXPECT_EQ(m.Common[CommonShift], 0);

    // Delete keeps the other peaks' labels; the last peak cannot go.
    m.Labels[0] = "A";
    // Adds peaks B at 8 and C at 9 by simulated clicks; index 2 is C, captioned with four
    // decimals.
    for (auto [x, y, label] : {std::tuple{8.0, 2.0, "B"}, std::tuple{9.0, 3.0, "C"}}) {
        m.ClickedX = x;
        m.ClickedY = y;
        addPeakAtClick(m);
        m.Labels.back() = label;
    }
    EXPECT_EQ(peakMenuCaption(m, 2), "9.0000 C");
    // Deleting index 1 removes B with its label and position; an index past the end fails, and the
    // one remaining peak cannot be deleted.
    EXPECT_TRUE(deletePeak(m, 1));
    EXPECT_EQ(m.Labels, (std::vector<std::string>{"A", "C"}));
    EXPECT_EQ(m.Positions, (std::vector<double>{7, 9}));
    EXPECT_FALSE(deletePeak(m, 5));
    EXPECT_TRUE(deletePeak(m, 0));
    EXPECT_FALSE(deletePeak(m, 0));
    resetAmplitudes(m);
    EXPECT_EQ(m.Amplitudes, std::vector<double>{0});

    // Back to single-peak mode, the peak list and labels are emptied.
    switchToSinglePeak(m);
    EXPECT_FALSE(m.MultiPeak);
    EXPECT_EQ(m.peakCount(), 0u);
    EXPECT_EQ(m.Labels.size(), 0u);
    setSingleType(m, 1, false, true);
    EXPECT_EQ(m.SingleType, 7);
}

TEST(PeakFitRules, BorderButtons)
{
    struct Case
    {
        BorderButton Button;
        bool Data;
        int32_t Step;
        std::array<int32_t, 4> Before, After; // data start, data end, fit start, fit end
        bool Moved;
    };
    using B = BorderButton;
    const size_t n = 1000;
    // Plus widens and Minus narrows that side; Data true moves the data range and the fit range
    // follows it inward, false moves the fit range clamped to the data range, e.g. fit start 20 −
    // 10 becomes 15.
    const Case cases[] = {
        {B::LowPlus, true, 10, {5, 50, 5, 50}, {5, 50, 5, 50}, false}, // start below the step
        {B::LowPlus, true, 10, {15, 50, 20, 50}, {5, 50, 20, 50}, true},
        {B::LowMinus, true, 1, {15, 50, 15, 50}, {16, 50, 16, 50}, true}, // fit start follows
        {B::LowMinus, true, 10, {15, 20, 15, 20}, {15, 20, 15, 20}, false},
        {B::HighPlus, true, 10, {15, 990, 15, 50}, {15, 990, 15, 50}, false}, // not below N - step
        {B::HighPlus, true, 10, {15, 980, 15, 50}, {15, 990, 15, 50}, true},
        {B::HighMinus, true, 1, {15, 50, 15, 50}, {15, 49, 15, 49}, true},
        {B::LowPlus, false, 10, {15, 50, 20, 50}, {15, 50, 15, 50}, true},
        {B::HighPlus, false, 10, {15, 50, 20, 45}, {15, 50, 20, 50}, true},
        {B::HighMinus, false, 10, {15, 50, 20, 45}, {15, 50, 20, 35}, true},
        // Moves that would leave fewer than three samples to fit are refused.
        {B::LowMinus, false, 10, {15, 50, 40, 45}, {15, 50, 40, 45}, false},
        {B::HighMinus, false, 1, {15, 50, 20, 22}, {15, 50, 20, 22}, false},
        {B::LowMinus, true, 10, {15, 50, 20, 26}, {15, 50, 20, 26}, false},
        {B::HighMinus, true, 10, {15, 50, 40, 45}, {15, 50, 40, 45}, false},
    };
    for (const Case &c : cases) {
        PeakFitModel m;
        m.DataStart = c.Before[0];
        m.DataEnd = c.Before[1];
        m.FitStart = c.Before[2];
        m.FitEnd = c.Before[3];
        // The return value says whether anything moved; the four bounds are then compared in
        // order.
        EXPECT_EQ(moveBorder(m, c.Button, c.Data, c.Step, n), c.Moved) << int(c.Button) << c.Data;
        EXPECT_EQ((std::array<int32_t, 4>{m.DataStart, m.DataEnd, m.FitStart, m.FitEnd}), c.After)
            << int(c.Button) << " data " << c.Data << " step " << c.Step;
    }
}

TEST(PeakFitRules, CountRatesAndResolution)
{
    // A peak of amplitude 10 and 2 samples FWHM at sample 5000 (25 Th): the same rate on a
    // sample axis and on a mass axis.
    const double expected = 10 * 2 * 1.0644670194312262 * 1e-9 * 1e9 / 20 / (100000 * 1e-9);
    TViewerGlobals v = globals(XUnitSampleIndex);
    EXPECT_NEAR(countRate(v, 10, 2, 2, 5000, 0), expected, 1e-7 * expected);
    // Shape 1 uses the Lorentzian area factor π/2 in place of 1.0645.
    EXPECT_NEAR(countRate(v, 10, 2, 2, 5000, 1), expected / 1.0644670194312262 * 1.5707963267948966,
                1e-7 * expected);
    v = globals(XUnitMass);
    // On the mass axis, 2 samples at sample 5000 are 25 − 4.998² ≈ 0.019996 Th wide, so the same
    // peak gives the same rate within 1e-3.
    const double w = 25.0 - std::pow(4998.0 / 1000, 2);
    EXPECT_NEAR(countRate(v, 10, w, w, 25, 0), expected, 1e-3 * expected);
    // A zero single-ion signal or a negative period gives a rate of 0.
    for (auto change :
         {+[](TViewerGlobals &g) { g.SingleIonSignal = 0; }, +[](TViewerGlobals &g) { g.TofPeriod = -1; }}) {
        TViewerGlobals bad = v;
        change(bad);
        EXPECT_EQ(countRate(bad, 10, w, w, 25, 0), 0);
    }
    // Resolving power in mass terms on every axis: the same peak (FWHM 0.02 Th at 25 Th).
    EXPECT_EQ(resolutionOf(v, 100, 0.05, 0.15), 1000);
    EXPECT_NEAR(resolutionOf(v, 25, w, w), 1250, 0.5);
    EXPECT_NEAR(resolutionOf(globals(XUnitSampleIndex), 5000, 2, 2), 1250, 1e-6);
    for (const double zero : {0.0, -1.0})
        EXPECT_EQ(resolutionOf(v, 100, zero, 0), 0);
}

TEST(PeakFitRules, SinglePeakFitAndText)
{
    const TViewerGlobals v = globals(XUnitSampleIndex);
    // One peak of height 50 and FWHM 6 at 200.3 over a baseline of 1.
    const Spectrum s = gaussians(400, {{200.3, 50}}, 6, 1);
    PeakFitModel m = detachedModel(170, 230, 3, FitDataSource::Combined);
    // Asks for 300 curve points, which start at the fit start 170 and end below 230.
    FitResult r = runPeakFit(v, m, s.arrays(), 300);
    EXPECT_NEAR(m.Single[5], 200.3, 1e-3);
    EXPECT_NEAR(m.Single[2], 50, 0.05);
    ASSERT_FALSE(r.CurveX.empty());
    EXPECT_EQ(r.CurveX.front(), 170);
    EXPECT_LT(r.CurveX.back(), 230);
    EXPECT_EQ(r.CurveX.size(), 300u);
    const double rate = countRate(v, m.Single[2], m.Single[3], m.Single[4], m.Single[5], m.Single[6]);
    // Position with four decimals, then resolution and rate in width 17 with one decimal, lines
    // joined by CRLF.
    EXPECT_EQ(r.Text, "position: 200.3000\r\nresolution: " + fixedP(resolutionOf(v, 200.3, 6, 6), 17, 1) +
                          "\r\ncps: " + fixedP(rate, 17, 1));

    // Too few samples: the fit fails, with no curve.
    m.FitEnd = m.FitStart + 1;
    r = runPeakFit(v, m, s.arrays(), 300);
    EXPECT_EQ(r.Text, "peak fit failed");
    EXPECT_TRUE(r.CurveX.empty());

    // A data range beyond the arrays (a shorter spectrum after a load) closes the window.
    m = detachedModel(390, 400, 0, FitDataSource::Combined);
    EXPECT_TRUE(runPeakFit(v, m, s.arrays(), 300).Close);
    EXPECT_TRUE(runPeakFit(v, m, FitArrays{}, 300).Close);
}

TEST(PeakFitRules, MultiPeakFitOfOverlappingPeaksAndText)
{
    const TViewerGlobals v = globals(XUnitSampleIndex);
    // Five peaks 6 samples apart with FWHM 5, so neighbours overlap.
    const std::vector<std::array<double, 2>> peaks = {{100, 40}, {106, 20}, {112, 30}, {118, 10}, {124, 25}};
    const Spectrum s = gaussians(300, peaks, 5);
    PeakFitModel m = detachedModel(80, 145, 0, FitDataSource::Combined);
    m.MultiPeak = true;
    for (const auto &p : peaks) {
        m.Positions.push_back(p[0]);
        m.Amplitudes.push_back(0);
        m.Labels.emplace_back();
    }
    m.Labels[1] = "N2+";
    // Starting widths of 4 with only MpfFitWidth set, so the fit has to move the width to 5 while
    // finding the amplitudes.
    m.Common = {0, 0, 4, 4, 0, 0};
    m.Options = MpfFitWidth;
    const FitResult r = runPeakFit(v, m, s.arrays(), 100);
    ASSERT_FALSE(r.KeepPrevious);
    for (size_t k = 0; k < peaks.size(); ++k)
        EXPECT_NEAR(m.Amplitudes[k], peaks[k][1], 1e-3) << k;
    EXPECT_NEAR(m.Common[CommonWidthLeft], 5, 1e-4);
    EXPECT_LT(r.Rms, 1e-3);

    // The text: labels or positions with five decimals, the common block, the RMS over n.
    const auto rate = [&](size_t k) {
        return fixedP(countRate(v, m.Amplitudes[k], 5, 5, m.Positions[k], 0), 17, 2);
    };
    // Peaks without a label show their position with five decimals; peak 1 shows its label N2+
    // instead.
    EXPECT_EQ(r.Text.substr(0, r.Text.find("\r\n\r\n")),
              "100.00000 cps: " + rate(0) + "\r\nN2+ cps: " + rate(1) + "\r\n112.00000 cps: " + rate(2) +
                  "\r\n118.00000 cps: " + rate(3) + "\r\n124.00000 cps: " + rate(4));
    EXPECT_NE(r.Text.find("\r\n\r\ncommon parameters:\r\nbaseline offset: 0.000E+00\r\n"), std::string::npos);
    double avg = 0;
    for (const auto &p : peaks)
        avg += resolutionOf(v, p[0], 5, 5) / 5;
    EXPECT_NE(r.Text.find("avg. resolution: " + fixedP(avg, 17, 1) + "\r\n"), std::string::npos);
    // No shape line appears in this text; the preview below, with shape 0.25 and option bit 2, has
    // one.
    EXPECT_EQ(r.Text.find("shape:"), std::string::npos);
    EXPECT_EQ(r.Text.substr(r.Text.size() - 2), "\r\n");

    // Preview with other values: RMS = sqrt(sum of squares / n), baseline and shape lines.
    std::array<double, 6> common = m.Common;
    common[CommonOffset] = 2;
    common[CommonShape] = 0.25;
    const FitResult p = multiPeakResult(v, s.arrays(), 80, 145, m.Positions, m.Amplitudes, m.Labels, common,
                                        2 | MpfFitWidth, 100);
    double sum = 0;
    // Residuals over samples 80..145 inclusive, 66 points, the divisor used below.
    for (int i = 80; i <= 145; ++i) {
        const double f =
            VmEvalMultiPeak(s.X[size_t(i)], 5, m.Positions.data(), m.Amplitudes.data(), common.data());
        sum += (s.Y[size_t(i)] - f) * (s.Y[size_t(i)] - f);
    }
    EXPECT_NEAR(p.Rms, std::sqrt(sum / 66), 1e-12);
    EXPECT_NE(p.Text.find("shape: 75% G, 25% L\r\n"), std::string::npos);
    // Offset 2 over 66 samples, times the sample scale, divided by single-ion signal 20 and the
    // 1e-4 s period.
    EXPECT_NE(p.Text.find("baseline cps: " + fixedP(2.0 * 66 * 1e-9 * 1e9 / 20 / 1e-4, 17, 2)),
              std::string::npos);
    EXPECT_NE(p.Text.find("RMS error: " + exponentP(p.Rms, 4, 2) + "\r\n"), std::string::npos);

    // A failed fit leaves the model as it was.
    PeakFitModel before = m;
    // An empty fit range makes the fit fail; KeepPrevious is set and the amplitudes stay as they
    // were.
    m.FitEnd = m.FitStart;
    EXPECT_TRUE(runPeakFit(v, m, s.arrays(), 100).KeepPrevious);
    EXPECT_EQ(m.Amplitudes, before.Amplitudes);
}

TEST(PeakFitRules, LogAxisRange)
{
    // Ten points all at -1 have no positive value, so there is no range.
    Spectrum s = gaussians(10, {}, 1, -1);
    EXPECT_FALSE(logAxisRange(s.arrays(), 0, 9));
    s.Y[3] = 0.5;
    s.Y[6] = 8;
    // Limits are half the smallest positive value and twice the largest, 0.25 and 16; an end index
    // past the data is accepted.
    const auto r = logAxisRange(s.arrays(), 0, 20);
    ASSERT_TRUE(r);
    EXPECT_EQ((*r)[0], 0.25);
    EXPECT_EQ((*r)[1], 16);
}

TEST(PeakFitRules, WheelStepping)
{
    struct Case
    {
        const char *Text;
        int Caret, Notches;
        const char *Result; // nullptr: no step
    };
    // The caret picks the digit to its left: caret 5 in "123.456789" follows the 4 and steps 0.1,
    // caret 4 right after the point steps units; results have six decimals, and no digit left of
    // the caret, letters or an exponent give no step.
    const Case cases[] = {
        {"123.456789", 5, 1, "123.556789"},
        {"123.456789", 2, 1, "133.456789"},
        {"123.456789", 3, -1, "122.456789"},
        {"123.456789", 4, 1, "124.456789"}, // right after the point
        {"123.456789", 10, 1, "123.456790"},
        {"123,5", 1, -1, "23.500000"},
        {"99", 2, 1, "100.000000"},
        {"-1.5", 2, 1, "-0.500000"},
        {"123.456789", 0, 1, nullptr},
        {"C6H6", 2, 1, nullptr},
        {"1e5", 1, 1, nullptr},
        {"", 0, 1, nullptr},
    };
    for (const Case &c : cases) {
        const std::optional<WheelResult> r = wheelStepText(c.Text, c.Caret, c.Notches);
        if (c.Result == nullptr) {
            EXPECT_FALSE(r) << c.Text << " caret " << c.Caret;
        } else {
            ASSERT_TRUE(r) << c.Text << " caret " << c.Caret;
            EXPECT_EQ(r->Text, c.Result) << c.Text << " caret " << c.Caret;
        }
    }
}

TEST(PeakFitRules, TrackBars)
{
    const std::array<double, 6> initial = {1.5, 2e-3, 0.04, 0.06, 0.3, 0.01};
    struct Case
    {
        int K, P;
        bool Asymmetric;
        std::array<double, 6> Edited;
    };
    // K 1 and 2 scale the initial value by 10^((P − 50)/50), so 100 gives ×10 and 0 gives ÷10; K 4
    // sets P/100; without asymmetry, K 2 sets both widths.
    const Case cases[] = {
        {1, 100, true, {1.5, 2e-2, 0.04, 0.06, 0.3, 0.01}}, {1, 0, true, {1.5, 2e-4, 0.04, 0.06, 0.3, 0.01}},
        {2, 100, false, {1.5, 2e-3, 0.4, 0.4, 0.3, 0.01}}, // symmetric: right follows left
        {2, 100, true, {1.5, 2e-3, 0.4, 0.06, 0.3, 0.01}},  {4, 80, true, {1.5, 2e-3, 0.04, 0.06, 0.8, 0.01}},
        {5, 40, true, {1.5, 2e-3, 0.04, 0.06, 0.3, -0.02}},
    };
    for (const Case &c : cases) {
        std::array<double, 6> edited = initial;
        applyTrackBar(edited, initial, c.K, c.P, c.Asymmetric);
        for (size_t i = 0; i < 6; ++i)
            EXPECT_NEAR(edited[i], c.Edited[i], 1e-12 * std::abs(c.Edited[i]))
                << c.K << " " << c.P << " " << i;
    }
    EXPECT_EQ(initialTrackPosition(0, 123), 50);
    // Position for index 4 is value × 100 truncated and capped at 100, so 0.257 gives 25 and 3
    // gives 100.
    EXPECT_EQ(initialTrackPosition(4, 0.257), 25);
    EXPECT_EQ(initialTrackPosition(4, 3), 100);
    EXPECT_EQ(initialTrackPosition(5, 0.01), 55);
    EXPECT_EQ(initialTrackPosition(5, -1), 0);
    // Current and initial values are both written as eight-digit exponents.
    EXPECT_EQ(trackLabelText(0.02, 2e-3), "value: 2.0000000E-02  (initial: 2.0000000E-03)");
}
