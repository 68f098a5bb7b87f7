// SPDX-License-Identifier: GPL-3.0-or-later
#include "toollib.h"

#include <cmath>
#include <gtest/gtest.h>
#include <string>

namespace {

// Masses in unified atomic mass units. 12C is exactly 12 by definition of the unit, and me is the
// electron mass used for charged formulas.
constexpr double mH = 1.00782503207;
constexpr double mC = 12.0;
constexpr double m13C = 13.0033548378;
constexpr double mN = 14.0030740048;
constexpr double mO = 15.9949146196;
constexpr double mS = 31.972071;
constexpr double mCl = 34.96885268;
constexpr double me = 0.00054857990943;

TEST(MoleculeMass, ValidFormulas)
{
    struct Case
    {
        const char *formula;
        double mass;
    };
    // These cases check that surrounding blanks are ignored and that "Co" differs from "CO".
    // Nested groups multiply out: C2(H2(OH)2)3 gives H (2 + 2) * 3 = 12 and O 2 * 3 = 6. Each +
    // removes one electron mass, and each - adds one before the mass is divided by the charge
    // count. A zero count contributes nothing.
    const Case cases[] = {
        {"H2O", 2 * mH + mO},
        {"  H2O ", 2 * mH + mO},
        {"CO", mC + mO},
        {"Co", 58.9332002},
        {"(CH3)2CO", 3 * mC + 6 * mH + mO},
        {"C2(H2(OH)2)3", 2 * mC + 12 * mH + 6 * mO},
        {"[13C]H4", m13C + 4 * mH},
        {"C5[13C]H12O6", 5 * mC + m13C + 12 * mH + 6 * mO},
        {"[13C]2", 2 * m13C},
        {"CH2Cl2", mC + 2 * mH + 2 * mCl},
        {"H2SO4", 2 * mH + mS + 4 * mO},
        {"NH4+", mN + 4 * mH - me},
        {"C2H5O+", 2 * mC + 5 * mH + mO - me},
        {"SO4--", (mS + 4 * mO + 2 * me) / 2},
        {"C6H6++", (6 * mC + 6 * mH - 2 * me) / 2},
        {"Fe", 55.9349421}, // most abundant isotope, not the lightest
        {"Xe", 131.9041535},
        {"U", 238.0507882},
        {"Tc", 97.9072124}, // Tc-98, not the Tc-97 mass plus one
        {"C0H4", 4 * mH},
    };
    for (const Case &c : cases) {
        double m = 0.0;
        // ASSERT stops at the first formula the parser rejects, so later mass checks are not
        // reported against it.
        ASSERT_EQ(VmGetMoleculeMass(c.formula, &m), VM_SUCCESS) << c.formula;
        EXPECT_NEAR(m, c.mass, 1e-9) << c.formula;
    }
}

TEST(MoleculeMass, MalformedFormulasFail)
{
    // Covers empty input, bad case, unbalanced brackets, malformed isotope blocks, stray signs and
    // blanks, leading digits, and counts too large on their own or once multiplied out. It also
    // covers deep nesting and a very long run of + signs joined from two literals.
    const char *bad[] = {"",
                         "   ",
                         "+",
                         "h2o",
                         "H2O)",
                         "(H2O",
                         "()",
                         "[13C",
                         "[14C]",
                         "[C]",
                         "[13]",
                         "Xx",
                         "C-H",
                         "H2O+-",
                         "2H",
                         "H2 O",
                         "Cn",
                         "H.5",
                         "C99999999",
                         "((((((((((((((((((((((((((((((((((H))))))))))))))))))))))))))))))))))",
                         "(C1000000)100",
                         "H"
                         "+++++++++++++++++++++++++++++++++++++++++++++++++++++++++++++++++++++"
                         "+++++++++++++++++++++++++++++++++++++++"};
    for (const char *f : bad) {
        // Preset to -1 so that any write on failure shows up.
        double m = -1.0;
        EXPECT_EQ(VmGetMoleculeMass(f, &m), VM_INVALID_VALUE) << f;
        EXPECT_EQ(m, -1.0) << f;
    }
    double m = 0.0;
    EXPECT_EQ(VmGetMoleculeMass(nullptr, &m), VM_INVALID_PARAM);
    EXPECT_EQ(VmGetMoleculeMass("H2O", nullptr), VM_INVALID_PARAM);
}

TEST(ElementInfo, TableRowsAndSizeQuery)
{
    // symbol holds two letters plus the terminator.
    char symbol[3];
    char name[16];
    int count = 0;
    int main = -1;
    // With null mass and abundance arrays, the call still fills symbol, name, count and the index
    // of the main isotope, and signals VM_SIZE. masses[6] later matches the Xe mass in
    // ValidFormulas.
    ASSERT_EQ(VmGetElementInfo(54, symbol, name, &count, nullptr, nullptr, &main), VM_SIZE);
    EXPECT_STREQ(symbol, "Xe");
    EXPECT_STREQ(name, "Xenon");
    EXPECT_EQ(count, 9);
    EXPECT_EQ(main, 6);
    double masses[9];
    double abundances[9];
    // A capacity exactly equal to the isotope count succeeds, and every scalar output may be null.
    ASSERT_EQ(VmGetElementInfo(54, nullptr, nullptr, &count, masses, abundances, nullptr), VM_SUCCESS);
    EXPECT_DOUBLE_EQ(masses[6], 131.9041535);
    EXPECT_DOUBLE_EQ(abundances[6], 26.9086);

    // Every element: symbols unique, masses ascending, abundances summing to 100.
    std::string seen;
    // Arrays of 10 assume no element in 1..100 has more isotopes than that.
    for (int z = 1; z <= 100; ++z) {
        double m[10];
        double a[10];
        int n = 10;
        ASSERT_EQ(VmGetElementInfo(z, symbol, name, &n, m, a, &main), VM_SUCCESS) << z;
        ASSERT_GE(n, 1);
        // The | delimiters stop a symbol such as C from matching inside Cl.
        EXPECT_EQ(seen.find(std::string("|") + symbol + "|"), std::string::npos) << symbol;
        seen += std::string("|") + symbol + "|";
        double sum = 0.0;
        for (int i = 0; i < n; ++i) {
            sum += a[i];
            if (i > 0) {
                EXPECT_LT(m[i - 1], m[i]) << symbol;
            }
        }
        // Abundances are percentages.
        EXPECT_NEAR(sum, 100.0, 1e-3) << symbol;
    }
    // After the loop, name holds the entry for z = 100.
    EXPECT_STREQ(name, "Fermium");
    // The return code is ignored here; only the name text is checked.
    VmGetElementInfo(16, nullptr, name, &count, nullptr, nullptr, nullptr);
    EXPECT_STREQ(name, "Sulphur");
    EXPECT_EQ(VmGetElementInfo(0, symbol, name, &count, nullptr, nullptr, nullptr), VM_OUT_OF_BOUNDS);
    EXPECT_EQ(VmGetElementInfo(101, symbol, name, &count, nullptr, nullptr, nullptr), VM_OUT_OF_BOUNDS);
}

TEST(ReturnTexts, EveryCodeHasItsOwnText)
{
    std::string seen;
    // Assumes the return codes are consecutive ints from VM_SUCCESS to VM_BUSY.
    for (int code = VM_SUCCESS; code <= VM_BUSY; ++code) {
        const std::string text = VmTranslateReturnValue(code);
        EXPECT_NE(text, "unknown return code") << code;
        EXPECT_EQ(seen.find("|" + text + "|"), std::string::npos) << code;
        seen += "|" + text + "|";
    }
    // Together with the loop, this can only pass if VM_SUCCESS is above 0.
    EXPECT_STREQ(VmTranslateReturnValue(0), "unknown return code");
    EXPECT_STREQ(VmTranslateReturnValue(-1), "unknown return code");
}

} // namespace
