// SPDX-License-Identifier: GPL-3.0-or-later
#include "toollib_fit.h"

#include <cmath>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// One calibration mode: its number, the exact formula text VmGetMassCalibInfo must return, and
// parameters whose count equals the count that mode reports.
struct ModeCase
{
    int mode;
    const char *text;
    std::vector<double> params; // a realistic calibration of that form
};

// Entry k must describe mode k, because the range test indexes this table by mode number. Mode 4
// is the only one written as mass from timebin rather than timebin from mass.
const std::vector<ModeCase> kModeCases = {
    {0, "i = p1*sqrt(m) + p2", {2000.0, -150.0}},
    {1, "i = p1*sqrt(m) + p2 + p3*m", {2000.0, -150.0, 0.8}},
    {2, "i = p1*m^p3 + p2", {2100.0, -120.0, 0.495}},
    {3, "i = p1*sqrt(m) + p2 + p3*m + p4*m^1.5", {2000.0, -150.0, 0.8, -0.01}},
    {4, "m = (p1*i + p2 + p3*i^2)^2", {5e-4, 0.07, 1e-11}},
    {5, "i = p1*sqrt(m) + p2 + p3*m + p4*m^1.5 + p5*m^2", {2000.0, -150.0, 0.8, -0.01, 1e-4}},
};

TEST(MassCalibration, InfoGivesTextAndCountForEveryMode)
{
    for (const ModeCase &c : kModeCases) {
        // The text buffer starts as "junk" and count as -1, so the test proves both are
        // overwritten.
        char text[256] = "junk";
        int count = -1;
        ASSERT_EQ(VmGetMassCalibInfo(c.mode, text, &count), VM_SUCCESS);
        EXPECT_EQ(std::string(text), c.text);
        EXPECT_EQ(count, static_cast<int>(c.params.size()));
    }
    int count = 0;
    // Only modes 0 through 5 are valid; -1 and 6 are rejected.
    EXPECT_EQ(VmGetMassCalibInfo(-1, nullptr, &count), VM_INVALID_PARAM);
    EXPECT_EQ(VmGetMassCalibInfo(6, nullptr, &count), VM_INVALID_PARAM);
}

// Round trips in both directions must agree to 1e-11 relative for mass and 1e-9 for timebin. In
// mode 0, for example, m = 100 gives i = 2000*10 - 150 = 19850, and (19850 + 150)/2000 = 10 gives
// back m = 100.
TEST(MassCalibration, ConversionsAreInverseInEveryMode)
{
    for (const ModeCase &c : kModeCases) {
        for (double m : {0.5, 1.0, 18.010565, 100.0, 499.9, 2000.0}) {
            const double i = VmMass2Tof(m, c.mode, c.params.data());
            EXPECT_NEAR(VmTof2Mass(i, c.mode, c.params.data()), m, 1e-11 * m) << "mode " << c.mode;
        }
        for (double i : {3000.0, 12345.678, 60000.0}) {
            const double m = VmTof2Mass(i, c.mode, c.params.data());
            // These timebins lie above every mode's offset, so each gives a positive mass.
            ASSERT_GT(m, 0.0) << "mode " << c.mode;
            EXPECT_NEAR(VmMass2Tof(m, c.mode, c.params.data()), i, 1e-9 * i) << "mode " << c.mode;
        }
    }
}

// In mode 0 with p = {2000, -150}, i = -150 is exactly mass 0. For i = -1000, (i + 150)/2000 =
// -0.425, and squaring that would give 0.180625; the test requires 0 instead.
TEST(MassCalibration, OutsideTheMassRangeAndBadInputGiveZeroNotNan)
{
    const double p[] = {2000.0, -150.0};
    EXPECT_DOUBLE_EQ(VmTof2Mass(-150.0, 0, p), 0.0);
    EXPECT_DOUBLE_EQ(VmTof2Mass(-1000.0, 0, p), 0.0); // before mass 0: no fold-back to positive masses
    EXPECT_DOUBLE_EQ(VmMass2Tof(-4.0, 0, p), -150.0); // negative mass counts as 0
    // All-zero parameters, a NaN first parameter, null parameters and a NaN timebin all give
    // exactly 0 in every mode, never NaN.
    const double zero[] = {0.0, 0.0, 0.0, 0.0, 0.0};
    const double nan[] = {NAN, 1.0, 1.0, 1.0, 1.0};
    for (int mode = 0; mode < 6; ++mode) {
        EXPECT_EQ(VmTof2Mass(1000.0, mode, zero), 0.0);
        EXPECT_TRUE(std::isfinite(VmMass2Tof(0.0, mode, zero)));
        EXPECT_EQ(VmTof2Mass(1000.0, mode, nan), 0.0);
        EXPECT_EQ(VmMass2Tof(10.0, mode, nan), 0.0);
        EXPECT_EQ(VmTof2Mass(1000.0, mode, nullptr), 0.0);
        EXPECT_EQ(VmTof2Mass(NAN, mode, kModeCases[mode].params.data()), 0.0);
    }
    EXPECT_EQ(VmTof2Mass(1000.0, 7, p), 0.0);
    EXPECT_EQ(VmMass2Tof(10.0, -1, p), 0.0);
}

// The timebins come from the true parameters without noise, and the weights grow with mass (1 +
// m/100, so 500 gives 6). The fit is judged by how well it reproduces the masses, not by the raw
// parameters.
TEST(MassCalibration, FitRecoversTheParametersOfEveryMode)
{
    const std::vector<double> masses = {1.007276,  18.010565, 28.006148,  39.962383, 55.934942,
                                        78.918336, 130.0,     207.976652, 320.0,     500.0};
    for (const ModeCase &c : kModeCases) {
        std::vector<double> tof, weights;
        for (double m : masses) {
            tof.push_back(VmMass2Tof(m, c.mode, c.params.data()));
            weights.push_back(1.0 + m / 100.0);
        }
        double params[16] = {};
        // count works both ways: the buffer capacity goes in, and the number of parameters the
        // mode uses comes out.
        int count = 16;
        ASSERT_EQ(VmMassCalibrate(c.mode, static_cast<int>(masses.size()), masses.data(), tof.data(),
                                  weights.data(), &count, params, nullptr, nullptr),
                  VM_SUCCESS)
            << "mode " << c.mode;
        ASSERT_EQ(count, static_cast<int>(c.params.size()));
        for (std::size_t k = 0; k < masses.size(); ++k)
            EXPECT_NEAR(VmTof2Mass(tof[k], c.mode, params), masses[k], 1e-7 * masses[k]) << "mode " << c.mode;
    }
}

// The noise is at most 0.05 timebins. With null weights the fit must still find the exponent to
// within 1e-3 and every mass to within 50 ppm.
TEST(MassCalibration, FreeExponentFromNoisyPeakPositions)
{
    const double truth[] = {2100.0, -120.0, 0.49};
    std::vector<double> masses = {1.007276, 15.994915, 28.006148,  39.962383,
                                  69.937,   130.0,     207.976652, 320.0};
    std::vector<double> tof;
    for (std::size_t k = 0; k < masses.size(); ++k)
        tof.push_back(VmMass2Tof(masses[k], 2, truth) + 0.05 * std::sin(3.7 * static_cast<double>(k)));
    double params[3];
    int count = 3;
    ASSERT_EQ(VmMassCalibrate(2, static_cast<int>(masses.size()), masses.data(), tof.data(), nullptr, &count,
                              params, nullptr, nullptr),
              VM_SUCCESS);
    EXPECT_NEAR(params[2], 0.49, 1e-3);
    for (std::size_t k = 0; k < masses.size(); ++k)
        EXPECT_NEAR(VmTof2Mass(tof[k], 2, params) / masses[k] - 1.0, 0.0, 50e-6) << masses[k];
}

TEST(MassCalibration, WeightsSteerTheFitAndZeroWeightDropsAPoint)
{
    const double truth[] = {2000.0, -150.0};
    std::vector<double> masses = {18.0, 28.0, 40.0, 100.0};
    std::vector<double> tof;
    for (double m : masses)
        tof.push_back(VmMass2Tof(m, 0, truth));
    // Point 2 is off by 50 timebins but has weight 0. The fit then rests on three exact points and
    // must match the true parameters almost exactly.
    tof[2] += 50.0; // a wrong point
    std::vector<double> weights = {1.0, 1.0, 0.0, 1.0};
    double params[2];
    int count = 2;
    ASSERT_EQ(
        VmMassCalibrate(0, 4, masses.data(), tof.data(), weights.data(), &count, params, nullptr, nullptr),
        VM_SUCCESS);
    EXPECT_NEAR(params[0], truth[0], 1e-8 * truth[0]);
    EXPECT_NEAR(params[1], truth[1], 1e-6);
    // Two points with zero weight leave too few for the mode.
    weights = {0.0, 1.0, 0.0, 0.0};
    EXPECT_EQ(
        VmMassCalibrate(0, 4, masses.data(), tof.data(), weights.data(), &count, params, nullptr, nullptr),
        VM_INVALID_VALUE);
}

TEST(MassCalibration, BadPointsFailCleanly)
{
    // Three equal masses have the same sqrt(m), so the slope cannot be found.
    const double m2[] = {100.0, 100.0, 100.0};
    const double t2[] = {20000.0, 20001.0, 19999.0};
    const double mGood[] = {18.0, 28.0, 40.0};
    // These fit mode 0 with {2000, -150}; 2000*sqrt(18) - 150 is about 8335.
    const double tGood[] = {8335.0, 10433.0, 12500.0};
    const double mNan[] = {18.0, NAN, 40.0};
    const double mNeg[] = {18.0, -28.0, 40.0};
    const double wNeg[] = {1.0, -1.0, 1.0};
    const double wInf[] = {1.0, INFINITY, 1.0};
    const double tZero[] = {8335.0, 0.0, 12500.0};
    // Problems in the data give VM_INVALID_VALUE, while an unknown mode or a negative count gives
    // VM_INVALID_PARAM. params[0] starts at 7.0, so any write before the failure is caught.
    struct Case
    {
        const char *name;
        int mode, n;
        const double *m, *t, *w;
        int expected;
    } cases[] = {
        {"one point", 0, 1, mGood, tGood, nullptr, VM_INVALID_VALUE},
        {"equal masses", 0, 3, m2, t2, nullptr, VM_INVALID_VALUE},
        {"too few for mode 3", 3, 3, mGood, tGood, nullptr, VM_INVALID_VALUE},
        {"nan mass", 0, 3, mNan, tGood, nullptr, VM_INVALID_VALUE},
        {"negative mass", 0, 3, mNeg, tGood, nullptr, VM_INVALID_VALUE},
        {"negative weight", 0, 3, mGood, tGood, wNeg, VM_INVALID_VALUE},
        {"infinite weight", 0, 3, mGood, tGood, wInf, VM_INVALID_VALUE},
        {"timebin 0", 0, 3, mGood, tZero, nullptr, VM_INVALID_VALUE},
        {"equal masses power law", 2, 3, m2, t2, nullptr, VM_INVALID_VALUE},
        {"unknown mode", 6, 3, mGood, tGood, nullptr, VM_INVALID_PARAM},
        {"negative count", 0, -2, mGood, tGood, nullptr, VM_INVALID_PARAM},
    };
    for (const Case &c : cases) {
        double params[16] = {7.0, 7.0, 7.0, 7.0, 7.0};
        int count = 16;
        EXPECT_EQ(VmMassCalibrate(c.mode, c.n, c.m, c.t, c.w, &count, params, nullptr, nullptr), c.expected)
            << c.name;
        EXPECT_EQ(params[0], 7.0) << c.name << ": parameters written on failure";
    }
}

// Mode 5 needs five parameters but the buffer holds two. The call returns VM_SIZE, sets count to 5
// and leaves params alone. With count 0 and a null buffer, the same query gives 2 for mode 0.
TEST(MassCalibration, SmallParameterBufferIsASizeQuery)
{
    const double m[] = {18.0, 28.0, 40.0, 100.0, 200.0};
    const double t[] = {8335.0, 10433.0, 12500.0, 19850.0, 28134.0};
    double params[2] = {0.0, 0.0};
    int count = 2;
    EXPECT_EQ(VmMassCalibrate(5, 5, m, t, nullptr, &count, params, nullptr, nullptr), VM_SIZE);
    EXPECT_EQ(count, 5);
    EXPECT_EQ(params[0], 0.0);
    count = 0;
    EXPECT_EQ(VmMassCalibrate(0, 5, m, t, nullptr, &count, nullptr, nullptr, nullptr), VM_SIZE);
    EXPECT_EQ(count, 2);
}

} // namespace
