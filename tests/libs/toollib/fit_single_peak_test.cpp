// SPDX-License-Identifier: GPL-3.0-or-later
#include "toollib_fit.h"

#include <array>
#include <cmath>
#include <gtest/gtest.h>
#include <vector>

namespace {

using Record = std::array<double, 7>;

constexpr double kGauss = 1.0644670194312262;
constexpr double kLorentz = 1.5707963267948966;

// Simpson's rule needs an even step count; each call here passes 400000, so over a width of 10000
// the step h is 0.025. The baseline offset + slope·x is taken off every sample, so only the peak's
// own area is summed.
double integrate(const Record &r, double from, double to, int steps)
{
    // Simpson's rule over the peak term only
    const double h = (to - from) / steps;
    double s = 0.0;
    for (int k = 0; k <= steps; ++k) {
        const double x = from + k * h;
        const double v = VmEvalSinglePeak(x, r.data()) - r[0] - r[1] * x;
        s += v * (k == 0 || k == steps ? 1.0 : (k % 2 ? 4.0 : 2.0));
    }
    return s * h / 3.0;
}

TEST(SinglePeak, WidthsAreFullWidthsAtHalfMaximumAndAreasFollowTheFactors)
{
    struct Case
    {
        // wl and wr are the left and right full widths, mu is the record's last value, factor is
        // the area per amplitude and mean width that is expected, and tolerance is looser where
        // Lorentzian tails are involved.
        double wl, wr, mu, factor, tolerance;
    } cases[] = {
        {4.0, 4.0, 0.0, kGauss, 1e-9},
        {2.0, 6.0, 0.0, kGauss, 1e-9},
        {4.0, 4.0, 1.0, kLorentz, 1e-8},
        {3.0, 5.0, 0.3, kGauss + 0.3 * (kLorentz - kGauss), 1e-8},
    };
    for (const Case &c : cases) {
        const Record r = {5.0, 0.01, 200.0, c.wl, c.wr, 100.0, c.mu};
        EXPECT_NEAR(VmEvalSinglePeak(100.0, r.data()), 5.0 + 1.0 + 200.0, 1e-9);
        // Half a left width from the centre, the peak term must be exactly half the amplitude, 100
        // of 200. This holds whatever mu is, which is what makes wl and wr full widths at half
        // maximum.
        EXPECT_NEAR(VmEvalSinglePeak(100.0 - c.wl / 2, r.data()) - 5.0 - 0.01 * (100.0 - c.wl / 2), 100.0,
                    1e-9);
        EXPECT_NEAR(VmEvalSinglePeak(100.0 + c.wr / 2, r.data()) - 5.0 - 0.01 * (100.0 + c.wr / 2), 100.0,
                    1e-9);
        const double half = 5000.0;
        const double area = integrate(r, 100.0 - half, 100.0 + half, 400000);
        // The Lorentzian tails beyond the integration range, known in closed form.
        double tail = 0.0;
        // Each side has its own half-width γ = w/2. The Lorentzian share mu·A·γ²/(t²+γ²) beyond
        // the distance t = 5000 integrates to A·mu·γ·(π/2 − atan(2·5000/w)), and the Gaussian
        // share there is negligible.
        for (double w : {c.wl, c.wr})
            tail += 200.0 * c.mu * (w / 2.0) * (M_PI / 2.0 - std::atan(2.0 * half / w));
        // The expected area is amplitude × mean width × factor. For wl 3, wr 5 and mu 0.3 that is
        // 200·4·(kGauss + 0.3·(kLorentz − kGauss)), so the factor interpolates linearly in mu.
        EXPECT_NEAR((area + tail) / (200.0 * (c.wl + c.wr) / 2.0 * c.factor), 1.0, c.tolerance);
    }
}

TEST(SinglePeak, EvalOfBadRecordsGivesZero)
{
    const Record nanRecord = {0.0, 0.0, 1.0, NAN, 1.0, 0.0, 0.0};
    const Record zeroWidth = {2.0, 0.0, 1.0, 0.0, 0.0, 0.0, 0.0};
    EXPECT_EQ(VmEvalSinglePeak(0.0, nanRecord.data()), 0.0);
    EXPECT_EQ(VmEvalSinglePeak(0.0, nullptr), 0.0);
    // A NaN position of evaluation gives 0, not the offset of 2 that a finite x gets from this
    // record.
    EXPECT_EQ(VmEvalSinglePeak(NAN, zeroWidth.data()), 0.0);
    EXPECT_EQ(VmEvalSinglePeak(0.0, zeroWidth.data()), 2.0); // a zero-width peak adds nothing
}

// Synthetic peak sampled at integer sample indices around 1000.
struct Sampled
{
    std::vector<double> x, y;
};

// The x values are first, first+1, …, first+n−1; 41 samples from 992 reach 1032, which puts
// 1012.37 near the middle.
Sampled sample(const Record &truth, int n, double first)
{
    Sampled s;
    for (int k = 0; k < n; ++k) {
        const double x = first + k;
        s.x.push_back(x);
        s.y.push_back(VmEvalSinglePeak(x, truth.data()));
    }
    return s;
}

TEST(SinglePeak, EveryShapeCodeRecoversItsPeakFromZeroStartValues)
{
    // A code packs three choices. code % 3 selects mu (0, 1 or a fitted mixture). (code / 3) % 2
    // fits the baseline, for codes 3–5 and 9–11. code > 5 fits unequal widths. For example, code
    // 10 gives mu 1, a fitted baseline and asymmetric widths.
    for (int code = 0; code < 12; ++code) {
        const int shape = code % 3;
        const bool baseline = (code / 3) % 2 == 1;
        const bool asym = code > 5;
        const double mu = shape == 0 ? 0.0 : (shape == 1 ? 1.0 : 0.35);
        const Record truth = {
            baseline ? 40.0 : 0.0, baseline ? -0.02 : 0.0, 500.0, 3.2, asym ? 4.6 : 3.2, 1012.37, mu};
        const Sampled s = sample(truth, 41, 992.0);
        // Every start value is zero, so the fit must find its own start from the data.
        Record r{};
        ASSERT_EQ(VmFitSinglePeak2(41, s.y.data(), s.x.data(), code, r.data()), VM_SUCCESS)
            << "code " << code;
        // The tolerance is relative with a floor: a zero truth such as the slope must come within
        // 1e-6·1e-3 = 1e-9.
        for (int k = 0; k < 7; ++k)
            EXPECT_NEAR(r[k], truth[k], 1e-6 * (std::abs(truth[k]) + 1e-3))
                << "code " << code << " value " << k;
    }
}

TEST(SinglePeak, TheOneByOneFormAndAFixedBaseline)
{
    // Without the baseline flag the baseline passed in stays as it is and is not fitted.
    const Record truth = {12.0, 0.0, 300.0, 5.0, 5.0, 50.4, 0.0};
    const Sampled s = sample(truth, 30, 35.0);
    double offset = 12.0, slope = 0.0, amp = 250.0, wl = 4.0, wr = 4.0, pos = 50.0, mu = 0.0;
    ASSERT_EQ(VmFitSinglePeak(30, s.y.data(), s.x.data(), 0, &offset, &slope, &amp, &wl, &wr, &pos, &mu),
              VM_SUCCESS);
    // EXPECT_EQ rather than NEAR: a baseline that is not fitted must come back bit for bit.
    EXPECT_EQ(offset, 12.0);
    EXPECT_EQ(slope, 0.0);
    EXPECT_NEAR(amp, 300.0, 1e-6);
    EXPECT_NEAR(wl, 5.0, 1e-8);
    EXPECT_NEAR(wr, 5.0, 1e-8);
    EXPECT_NEAR(pos, 50.4, 1e-8);
}

TEST(SinglePeak, LeftoverStartValuesOfAnotherPeakDoNotStickTheFit)
{
    // The record still holds a sharp peak at 1003 from an earlier window; the data peak at 1012.
    const Record truth = {0.0, 0.0, 500.0, 3.0, 3.0, 1012.2, 0.0};
    const Sampled s = sample(truth, 41, 992.0);
    // A narrow start width of 0.05 about 9 samples away from the data peak.
    Record r = {0.0, 0.0, 80.0, 0.05, 0.05, 1003.0, 0.0};
    ASSERT_EQ(VmFitSinglePeak2(41, s.y.data(), s.x.data(), 0, r.data()), VM_SUCCESS);
    EXPECT_NEAR(r[5], 1012.2, 1e-8);
    EXPECT_NEAR(r[2], 500.0, 1e-6);
}

TEST(SinglePeak, UnsortedNormalisedPointsAsInAConsensusShape)
{
    const Record truth = {0.0, 0.0, 1.0, 1.1, 0.9, 0.05, 0.2};
    std::vector<double> x, y;
    for (int k = 0; k < 60; ++k) {
        // fmod wraps k·0.37 into [0, 6), so x jumps back. For example, k = 16 gives 2.92 and k =
        // 17 gives 0.29. The points are therefore unsorted in [-3, 3).
        const double xv = -3.0 + std::fmod(k * 0.37, 6.0);
        x.push_back(xv);
        y.push_back(VmEvalSinglePeak(xv, truth.data()));
    }
    Record r = {0.0, 0.0, 1.0, 1.0, 1.0, 0.0, 0.5};
    // Code 8 fits the mixture (8 % 3 = 2) and separate widths, with no baseline ((8 / 3) % 2 = 0).
    ASSERT_EQ(VmFitSinglePeak2(60, y.data(), x.data(), 8, r.data()), VM_SUCCESS);
    EXPECT_NEAR(r[3], 1.1, 1e-6);
    EXPECT_NEAR(r[4], 0.9, 1e-6);
    EXPECT_NEAR(r[6], 0.2, 1e-6);
}

TEST(SinglePeak, ThreePointApexIsExactForAGaussian)
{
    const Record truth = {0.0, 0.0, 800.0, 2.5, 2.5, 20.3, 0.0};
    const Sampled s = sample(truth, 3, 19.0);
    Record r{};
    // Code -1 takes the apex from three points, here at 19, 20 and 21, and must give amplitude,
    // both widths and position exactly.
    ASSERT_EQ(VmFitSinglePeak2(3, s.y.data(), s.x.data(), -1, r.data()), VM_SUCCESS);
    EXPECT_NEAR(r[2], 800.0, 1e-9);
    EXPECT_NEAR(r[3], 2.5, 1e-12);
    EXPECT_NEAR(r[4], 2.5, 1e-12);
    EXPECT_NEAR(r[5], 20.3, 1e-12);
    // Over a longer window the apex is taken around the largest value.
    const Sampled w = sample(truth, 12, 14.0);
    ASSERT_EQ(VmFitSinglePeak2(12, w.y.data(), w.x.data(), -1, r.data()), VM_SUCCESS);
    EXPECT_NEAR(r[5], 20.3, 1e-12);
    // A maximum at the window's edge has no apex.
    const Sampled edge = sample(truth, 5, 21.0);
    EXPECT_EQ(VmFitSinglePeak2(5, edge.y.data(), edge.x.data(), -1, r.data()), VM_ERROR);
}

TEST(SinglePeak, DegenerateInputFailsAndLeavesNoNonFiniteValues)
{
    const double x1[] = {5.0};
    const double y1[] = {3.0};
    const double xs[] = {1.0, 2.0, 3.0, 4.0, 5.0};
    const double ys[] = {1.0, 3.0, 9.0, 3.0, 1.0};
    const double flat[] = {2.0, 2.0, 2.0, 2.0, 2.0};
    const double same[] = {4.0, 4.0, 4.0, 4.0, 4.0};
    const double yNan[] = {1.0, 3.0, NAN, 3.0, 1.0};
    struct Case
    {
        const char *name;
        int n;
        const double *y, *x;
        int code, expected;
    } cases[] = {
        {"one point", 1, y1, x1, 0, VM_INVALID_PARAM},
        {"one point apex", 1, y1, x1, -1, VM_INVALID_PARAM},
        {"zero points", 0, ys, xs, 0, VM_INVALID_PARAM},
        {"more parameters than points", 5, ys, xs, 11, VM_INVALID_PARAM},
        {"code 12", 5, ys, xs, 12, VM_INVALID_PARAM},
        {"code -2", 5, ys, xs, -2, VM_INVALID_PARAM},
        {"flat data", 5, flat, xs, 0, VM_ERROR},
        {"flat data apex", 5, flat, xs, -1, VM_ERROR},
        {"no x extent", 5, ys, same, 0, VM_INVALID_VALUE},
        {"nan value", 5, yNan, xs, 0, VM_INVALID_VALUE},
        {"null x", 5, ys, nullptr, 0, VM_INVALID_PARAM},
    };
    for (const Case &c : cases) {
        // The start record holds an infinity, a negative width and a NaN; whatever the failure,
        // all seven values must come back finite.
        Record r = {0.0, 0.0, INFINITY, -2.0, 0.0, 3.0, NAN};
        EXPECT_EQ(VmFitSinglePeak2(c.n, c.y, c.x, c.code, r.data()), c.expected) << c.name;
        for (double v : r)
            EXPECT_TRUE(std::isfinite(v)) << c.name;
    }
    // A baseline that is to be kept must be a number.
    Record r = {NAN, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0};
    EXPECT_EQ(VmFitSinglePeak2(5, ys, xs, 0, r.data()), VM_INVALID_VALUE);
    EXPECT_EQ(r[0], 0.0);
}

TEST(SinglePeak, NoisyWindowsAlwaysEndFiniteOrFail)
{
    // Pure noise or a peak far off the window must not come back as a "fit" of absurd values.
    std::vector<double> x, y;
    unsigned state = 12345;
    for (int k = 0; k < 25; ++k) {
        // A fixed linear congruential sequence gives the same 25 noise values on every run, in [0,
        // 0.99] in steps of 0.01.
        state = state * 1103515245u + 12345u;
        x.push_back(k);
        y.push_back(static_cast<double>((state >> 16) % 100) / 100.0);
    }
    for (int code = 0; code < 12; ++code) {
        Record r{};
        const int rc = VmFitSinglePeak2(25, y.data(), x.data(), code, r.data());
        for (double v : r)
            EXPECT_TRUE(std::isfinite(v)) << "code " << code;
        // A fit that claims success must at least have positive widths and a mixture in [0, 1].
        if (rc == VM_SUCCESS) {
            EXPECT_GT(r[3], 0.0);
            EXPECT_GT(r[4], 0.0);
            EXPECT_GE(r[6], 0.0);
            EXPECT_LE(r[6], 1.0);
        }
    }
}

} // namespace
