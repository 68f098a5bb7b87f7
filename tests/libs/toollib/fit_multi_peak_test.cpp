// SPDX-License-Identifier: GPL-3.0-or-later
#include "toollib_fit.h"

#include <array>
#include <cmath>
#include <gtest/gtest.h>
#include <vector>

namespace {

using Common = std::array<double, 6>;

// Three peaks around 28 Th (N2+, CO+, C2H4+) on a mass axis.
const std::vector<double> kPositions = {27.994915, 28.006148, 28.031300};

// Sample positions and model values of one synthetic spectrum.
struct Data
{
    std::vector<double> x, y;
};

// Takes 121 samples from 27.95 to 28.07 in steps of 0.001, which covers all three peaks. The
// values come from the model itself, so a perfect fit can reproduce them exactly.
Data synthesize(const std::vector<double> &amps, const Common &truth)
{
    Data d;
    for (int k = 0; k < 121; ++k) {
        const double x = 27.95 + k * 0.001;
        d.x.push_back(x);
        d.y.push_back(VmEvalMultiPeak(x, 3, kPositions.data(), amps.data(), truth.data()));
    }
    return d;
}

TEST(MultiPeak, OptionCombinationsRecoverTheModel)
{
    struct Case
    {
        const char *name;
        int options;
        // The six shared values, in the order that VmMultiPeakFit and VmEvalMultiPeak use.
        Common truth; // offset, slope, wl, wr, mu, shift
        Common start;
    } cases[] = {
        {"amplitudes only", 0, {0, 0, 0.008, 0.008, 0, 0}, {0, 0, 0.008, 0.008, 0, 0}},
        {"widths", 16, {0, 0, 0.008, 0.008, 0, 0}, {0, 0, 0.006, 0.006, 0, 0}},
        {"baseline widths shift",
         8 | 16 | 64,
         {3, 0.5, 0.008, 0.008, 0, 0.0012},
         {0, 0, 0.01, 0.01, 0, 1e-5}},
        {"lorentzian asymmetric", 1 | 4 | 16, {0, 0, 0.006, 0.010, 1, 0}, {0, 0, 0.008, 0.008, 0.3, 0}},
        {"pseudo-voigt shape", 2 | 16 | 32, {0, 0, 0.008, 0.008, 0.4, 0}, {0, 0, 0.007, 0.007, 0.5, 0}},
        {"everything",
         2 | 4 | 8 | 16 | 32 | 64,
         {1, -0.02, 0.007, 0.009, 0.25, -0.0008},
         {0, 0, 0.008, 0.008, 0.5, 1e-5}},
    };
    const std::vector<double> amps = {1200.0, 300.0, 650.0};
    for (const Case &c : cases) {
        const Data d = synthesize(amps, c.truth);
        std::vector<double> pos = kPositions, fitted = {0.0, 0.0, 0.0};
        Common common = c.start;
        ASSERT_EQ(VmMultiPeakFit(static_cast<int>(d.x.size()), d.x.data(), d.y.data(), 3, pos.data(),
                                 fitted.data(), common.data(), c.options),
                  VM_SUCCESS)
            << c.name;
        // Individual positions are never moved; only the shared shift moves the peaks.
        EXPECT_EQ(pos, kPositions) << c.name;
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(fitted[k], amps[k], 1e-4 * amps[k]) << c.name << " peak " << k;
        // The tolerance is 1e-5 * (|truth| + 1e-3), so a width of 0.008 must be within about 9e-8
        // and a true zero within 1e-8.
        for (int j = 0; j < 6; ++j)
            EXPECT_NEAR(common[j], c.truth[j], 1e-5 * (std::abs(c.truth[j]) + 1e-3))
                << c.name << " common " << j;
        // The evaluation reproduces the fitted data without knowing the options.
        for (std::size_t i = 0; i < d.x.size(); i += 10)
            EXPECT_NEAR(VmEvalMultiPeak(d.x[i], 3, pos.data(), fitted.data(), common.data()), d.y[i], 1e-3)
                << c.name;
    }
}

// With options 0, the stale right width and shape are overwritten: the right width is set equal to
// the left one and the shape to 0. With option 1 the shape is written as 1.0. This lets the
// option-free evaluation reproduce the chosen shape.
TEST(MultiPeak, SharedValuesAreWrittenSoThatTheEvaluationMatchesTheShape)
{
    const Common truth = {0, 0, 0.008, 0.008, 0, 0};
    const Data d = synthesize({100.0, 50.0, 20.0}, truth);
    std::vector<double> pos = kPositions, amps(3, 0.0);
    Common common = {0, 0, 0.008, 0.5, 0.7, 0}; // stale right width and shape from an earlier fit
    ASSERT_EQ(VmMultiPeakFit(121, d.x.data(), d.y.data(), 3, pos.data(), amps.data(), common.data(), 0),
              VM_SUCCESS);
    EXPECT_EQ(common[3], common[2]);
    EXPECT_EQ(common[4], 0.0);
    common = {0, 0, 0.008, 0.008, 0.0, 0};
    ASSERT_EQ(VmMultiPeakFit(121, d.x.data(), d.y.data(), 3, pos.data(), amps.data(), common.data(), 1),
              VM_SUCCESS);
    EXPECT_EQ(common[4], 1.0);
}

TEST(MultiPeak, ConstrainedTotalMatchesTheDataSum)
{
    // Data with an unmodelled offset: the constrained fit keeps the total, the free one does not.
    const Common truth = {20, 0, 0.008, 0.008, 0, 0};
    const Data d = synthesize({1000.0, 400.0, 300.0}, truth);
    double dataSum = 0.0;
    for (double v : d.y)
        dataSum += v;
    for (int options : {0, 128}) {
        std::vector<double> pos = kPositions, amps(3, 0.0);
        Common common = {0, 0, 0.008, 0.008, 0, 0};
        ASSERT_EQ(
            VmMultiPeakFit(121, d.x.data(), d.y.data(), 3, pos.data(), amps.data(), common.data(), options),
            VM_SUCCESS);
        double modelSum = 0.0;
        for (double x : d.x)
            modelSum += VmEvalMultiPeak(x, 3, pos.data(), amps.data(), common.data());
        if (options & 128)
            EXPECT_NEAR(modelSum, dataSum, 1e-9 * dataSum);
        else
            EXPECT_GT(std::abs(modelSum - dataSum), 1e-3 * dataSum);
    }
}

// The noise is at most 0.5. The extra peak at 28.085 sits 0.015 past the range's end at 28.07,
// about two widths of 0.008. Its starting amplitude of 7 must come out as exactly 0.
TEST(MultiPeak, PeakOutsideTheRangeGetsZeroAmplitude)
{
    // Noisy data; an extra peak about two widths beyond the range's end only touches the edge
    // with its far tail and must not pick up a huge amplitude from the noise there.
    const Common truth = {0, 0, 0.008, 0.008, 0, 0};
    Data d = synthesize({100.0, 50.0, 20.0}, truth);
    for (std::size_t i = 0; i < d.y.size(); ++i)
        d.y[i] += 0.5 * std::sin(12.9898 * static_cast<double>(i));
    for (double extra : {28.085, 40.0}) {
        std::vector<double> pos = {kPositions[0], kPositions[1], kPositions[2], extra}, amps = {0, 0, 0, 7.0};
        Common common = truth;
        ASSERT_EQ(VmMultiPeakFit(121, d.x.data(), d.y.data(), 4, pos.data(), amps.data(), common.data(), 16),
                  VM_SUCCESS);
        EXPECT_NEAR(amps[0], 100.0, 1.0);
        EXPECT_EQ(amps[3], 0.0) << extra;
    }
}

// Each failure must leave the amplitudes at {1, 2, 3}. The option value 3 is rejected as a shape,
// and bit 256 is not a known option.
TEST(MultiPeak, BadInputFailsAndWritesNothing)
{
    const Data d = synthesize({100.0, 50.0, 20.0}, {0, 0, 0.008, 0.008, 0, 0});
    const std::vector<double> yNan(121, NAN);
    struct Case
    {
        const char *name;
        int n, peaks;
        const double *y;
        Common common;
        int options, expected;
    } cases[] = {
        {"one point", 1, 3, d.y.data(), {0, 0, 0.008, 0.008, 0, 0}, 16, VM_INVALID_PARAM},
        {"no peaks", 121, 0, d.y.data(), {0, 0, 0.008, 0.008, 0, 0}, 16, VM_INVALID_PARAM},
        {"shape 3", 121, 3, d.y.data(), {0, 0, 0.008, 0.008, 0, 0}, 3, VM_INVALID_PARAM},
        {"unknown bit", 121, 3, d.y.data(), {0, 0, 0.008, 0.008, 0, 0}, 256, VM_INVALID_PARAM},
        {"zero width", 121, 3, d.y.data(), {0, 0, 0.0, 0.008, 0, 0}, 16, VM_INVALID_VALUE},
        {"negative right width", 121, 3, d.y.data(), {0, 0, 0.008, -0.008, 0, 0}, 4 | 16, VM_INVALID_VALUE},
        {"shape outside 0..1", 121, 3, d.y.data(), {0, 0, 0.008, 0.008, 1.5, 0}, 2, VM_INVALID_VALUE},
        {"nan data", 121, 3, yNan.data(), {0, 0, 0.008, 0.008, 0, 0}, 16, VM_INVALID_VALUE},
        {"nan common", 121, 3, d.y.data(), {NAN, 0, 0.008, 0.008, 0, 0}, 16, VM_INVALID_VALUE},
        {"more unknowns than points", 4, 3, d.y.data(), {0, 0, 0.008, 0.008, 0, 0}, 8 | 16, VM_INVALID_VALUE},
    };
    for (const Case &c : cases) {
        std::vector<double> pos = kPositions, amps = {1.0, 2.0, 3.0};
        Common common = c.common;
        EXPECT_EQ(
            VmMultiPeakFit(c.n, d.x.data(), c.y, c.peaks, pos.data(), amps.data(), common.data(), c.options),
            c.expected)
            << c.name;
        EXPECT_EQ(amps, (std::vector<double>{1.0, 2.0, 3.0})) << c.name;
    }
    // A NaN width, or null positions and amplitudes, makes the evaluation return 0.
    const Common bad = {0, 0, NAN, 0.008, 0, 0};
    EXPECT_EQ(VmEvalMultiPeak(28.0, 3, kPositions.data(), kPositions.data(), bad.data()), 0.0);
    EXPECT_EQ(VmEvalMultiPeak(28.0, 3, nullptr, nullptr, bad.data()), 0.0);
}

} // namespace
