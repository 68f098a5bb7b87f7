// SPDX-License-Identifier: GPL-3.0-or-later
#include "toollib_fit.h"

#include <cmath>
#include <gtest/gtest.h>
#include <vector>

namespace {

// The values fit r0 / (1 + exp(-(m - m0)/dm)). At m = m0 = 50 that is 4000/2 = 2000, and at m =
// 70, (70 - 50)/20 = 1 gives 4000/(1 + e^-1). With dm = 0 it becomes a step, and any mass above m0
// gets the full r0.
TEST(Resolution, ModelValues)
{
    EXPECT_DOUBLE_EQ(VmEvalResolution(4000.0, 50.0, 20.0, 50.0), 2000.0);
    EXPECT_NEAR(VmEvalResolution(4000.0, 50.0, 20.0, 1000.0), 4000.0, 1e-6);
    EXPECT_NEAR(VmEvalResolution(4000.0, 50.0, 20.0, 70.0), 4000.0 / (1.0 + std::exp(-1.0)), 1e-9);
    EXPECT_DOUBLE_EQ(VmEvalResolution(4000.0, 50.0, 0.0, 51.0), 4000.0);   // step at m0
    // The exponent overflows to infinity, so the result is 4000/inf = 0 rather than NaN.
    EXPECT_DOUBLE_EQ(VmEvalResolution(4000.0, 50.0, 1e-300, -1e300), 0.0); // no overflow to NaN
}

// A zero, negative or NaN r0, an infinite m0, or a NaN mass each give 0.
TEST(Resolution, BadInputGivesZero)
{
    for (double v : {VmEvalResolution(0.0, 3.0, 20.0, 100.0), VmEvalResolution(-5.0, 3.0, 20.0, 100.0),
                     VmEvalResolution(NAN, 3.0, 20.0, 100.0), VmEvalResolution(4000.0, INFINITY, 20.0, 100.0),
                     VmEvalResolution(4000.0, 3.0, 20.0, NAN)})
        EXPECT_EQ(v, 0.0);
}

// The data carry a 0.2% sine ripple. The fit starts from the mean value with m0 = 3 and dm = 20,
// and must land near 5200, 25 and 30.
TEST(Resolution, FitRecoversTheModelFromTheUsualStartValues)
{
    std::vector<double> masses, values;
    for (double m = 10.0; m <= 400.0; m += 15.0) {
        masses.push_back(m);
        values.push_back(VmEvalResolution(5200.0, 25.0, 30.0, m) * (1.0 + 0.002 * std::sin(m)));
    }
    double mean = 0.0;
    for (double v : values)
        mean += v / values.size();
    double r0 = mean, m0 = 3.0, dm = 20.0;
    ASSERT_EQ(VmFitResolution(static_cast<int>(masses.size()), masses.data(), values.data(), &r0, &m0, &dm),
              VM_SUCCESS);
    EXPECT_NEAR(r0, 5200.0, 15.0);
    EXPECT_NEAR(m0, 25.0, 1.0);
    EXPECT_NEAR(dm, 30.0, 1.0);
}

// Two points or a null array are parameter errors, while a zero resolution, equal masses or a NaN
// mass are value errors. In each case all three outputs keep their starting values 1, 2 and 3.
TEST(Resolution, FitRefusesDegenerateInput)
{
    const double m[] = {10.0, 20.0, 30.0};
    const double r[] = {1000.0, 2000.0, 2500.0};
    const double rZero[] = {1000.0, 0.0, 2500.0};
    const double mSame[] = {20.0, 20.0, 20.0};
    const double mNan[] = {10.0, NAN, 30.0};
    struct Case
    {
        int n;
        const double *m, *r;
        int expected;
    } cases[] = {{2, m, r, VM_INVALID_PARAM},
                 {3, m, rZero, VM_INVALID_VALUE},
                 {3, mSame, r, VM_INVALID_VALUE},
                 {3, mNan, r, VM_INVALID_VALUE},
                 {3, nullptr, r, VM_INVALID_PARAM}};
    for (const Case &c : cases) {
        double r0 = 1.0, m0 = 2.0, dm = 3.0;
        EXPECT_EQ(VmFitResolution(c.n, c.m, c.r, &r0, &m0, &dm), c.expected);
        EXPECT_EQ(r0, 1.0);
        EXPECT_EQ(m0, 2.0);
        EXPECT_EQ(dm, 3.0);
    }
}

} // namespace
