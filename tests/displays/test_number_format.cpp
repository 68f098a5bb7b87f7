// SPDX-License-Identifier: GPL-3.0-or-later
#include "number_format.h"

#include <gtest/gtest.h>
#include <limits>

using namespace corvix;

// The de separators take the decimal mark first and the thousands mark second, as its rows show:
// 1234.56789 becomes "1234,5680" and 1234567 becomes "1.234.567".
TEST(NumberFormat, LabelFormats)
{
    const NumberSeparators en;
    const NumberSeparators de{",", "."};
    struct Case
    {
        // p caps the digits of the fixed form: 12345678 has more integer digits than 6, so it
        // falls back to exponent text.
        char kind; // f fixed, e exponent, n number
        double v;
        int p, d;
        const NumberSeparators *sep;
        const char *text;
    } cases[] = {
        {'f', 1234.56789, 7, 4, &en, "1234.5680"},
        {'f', 1234.56789, 7, 4, &de, "1234,5680"},
        {'f', 0.0, 6, 1, &en, "0.0"},
        {'f', -2.34567, 6, 3, &en, "-2.346"},
        {'f', 12345678.0, 6, 1, &en, "1.23457E+07"}, // more integer digits than p
        {'f', 1.0 / 3, 9, 5, &en, "0.33333"},
        {'e', 123456.7, 6, 1, &en, "1.23457E+5"},
        {'e', 0.000012345, 6, 1, &en, "1.23450E-5"},
        {'e', -5e12, 6, 1, &de, "-5,00000E+12"},
        {'e', 0.0, 6, 1, &en, "0.00000E+0"},
        {'e', std::numeric_limits<double>::infinity(), 6, 1, &en, "INF"},
        {'n', 1234567.0, 7, 0, &en, "1,234,567"},
        {'n', 1234567.0, 7, 0, &de, "1.234.567"},
        {'n', 999.6, 7, 0, &en, "1,000"},
        {'n', -1234.5, 7, 1, &en, "-1,234.5"},
    };
    for (const auto &c : cases) {
        // Any kind other than 'f' or 'e' goes to numberP.
        const std::string got = c.kind == 'f'   ? fixedP(c.v, c.p, c.d, *c.sep)
                                : c.kind == 'e' ? exponentP(c.v, c.p, c.d, *c.sep)
                                                : numberP(c.v, c.p, c.d, *c.sep);
        EXPECT_EQ(got, c.text) << c.kind << " " << c.v;
    }
}

TEST(NumberFormat, AxisPatterns)
{
    // Axis text keeps at most three decimals, so -0.0001 rounds to a bare "0" with no sign.
    EXPECT_EQ(axisNumberText(1234.5), "1,234.5");
    EXPECT_EQ(axisNumberText(0.12345), "0.123");
    EXPECT_EQ(axisNumberText(-0.0001), "0");
    EXPECT_EQ(axisNumberText(2000000), "2,000,000");
    EXPECT_EQ(axisExponentText(1000), "1.00E+03");
    EXPECT_EQ(axisExponentText(0.0123), "1.23E-02");
}
