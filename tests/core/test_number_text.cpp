// SPDX-License-Identifier: GPL-3.0-or-later
#include "debug_output.h"
#include "number_text.h"
#include "safe_math.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

using namespace corvix;

// Checks the locale-independent number text helpers and the guarded math functions. formatG should
// match printf %g in the C locale, while parseDouble and parseInt accept only a whole number with
// optional surrounding spaces. The safe math functions return fixed results for bad arguments, and
// some of them write a line to the debug output.
TEST(NumberText, FormatsLikeCLocalePrintf)
{
    struct Case
    {
        double v;
        int digits;
        const char *text;
    } cases[] = {{1234.5, 6, "1234.5"},
                 {0.1 + 0.2, 15, "0.3"},
                 {1e-7, 6, "1e-07"},
                 {123456789.0, 6, "1.23457e+08"},
                 {-0.5, 6, "-0.5"},
                 {0, 6, "0"},
                 {std::numeric_limits<double>::infinity(), 6, "inf"}};
    // With 15 significant digits, 0.1 + 0.2 prints as 0.3, hiding its binary error.
    for (const auto &c : cases)
        EXPECT_EQ(formatG(c.v, c.digits), c.text) << c.v;
    EXPECT_EQ(formatFixed(2.345678, 3), "2.346");
}

TEST(NumberText, ParsesWithCommaOrPoint)
{
    struct Case
    {
        const char *text;
        bool ok;
        double v;
    } cases[] = {{"1234,5", true, 1234.5}, {" 2.5 ", true, 2.5}, {"1e3", true, 1000}, {"+7", true, 7},
                 {"-0,25", true, -0.25},   {"abc", false, 0},    {"", false, 0},      {"1.5x", false, 0}};
    // Either a comma or a point is taken as the decimal mark, but any trailing character, as in
    // 1.5x, rejects the whole text.
    for (const auto &c : cases) {
        auto r = parseDouble(c.text);
        EXPECT_EQ(r.has_value(), c.ok) << c.text;
        if (c.ok && r) {
            EXPECT_DOUBLE_EQ(*r, c.v) << c.text;
        }
    }
    EXPECT_EQ(parseInt(" 42 ").value_or(-1), 42);
    EXPECT_FALSE(parseInt("4.2").has_value());
    // A value beyond the int range gives no value rather than a wrapped number.
    EXPECT_FALSE(parseInt("99999999999999999999").has_value());
}

TEST(SafeMath, ErrorsGiveTheProgramsResults)
{
    DebugCapture capture;
    // These calls quietly return 1e30, 0 or the true root and log nothing; only the calls below
    // write a line.
    EXPECT_EQ(safeExp(1000), 1e30);
    EXPECT_EQ(safeExp(-1000), 0);
    EXPECT_EQ(safePow(10, -400), 0);
    EXPECT_EQ(safeSqrt(-4), 0);
    EXPECT_EQ(safeSqrt(16), 4);
    EXPECT_TRUE(capture.lines().empty());

    EXPECT_TRUE(std::isinf(safeLog10(0)));
    EXPECT_TRUE(capture.contains("trapped singularity math error for function log10 with argument 0"));
    EXPECT_TRUE(std::isinf(safePow(10, 400)));
    EXPECT_TRUE(capture.contains("trapped overflow math error for function pow with argument 10"));
    EXPECT_TRUE(std::isnan(safeLog10(-1)));
    EXPECT_TRUE(capture.contains("trapped domain math error for function log10 with argument -1"));
}
