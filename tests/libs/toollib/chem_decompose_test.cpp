// SPDX-License-Identifier: GPL-3.0-or-later
#include "toollib.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

// One building block of a composition: the label that appears in result texts, and its mass.
struct Block
{
    std::string label;
    double mass;
};

// Block masses used by the tests; the isotope blocks use bracketed labels, which come back
// unchanged in the composition texts.
const Block C{"C", 12.0};
const Block C13{"[13C]", 13.0033548378};
const Block H{"H", 1.00782503207};
const Block N{"N", 14.0030740048};
const Block O{"O", 15.9949146196};
const Block O18{"[18O]", 17.999161};
const Block P{"P", 30.97376151};
const Block S{"S", 31.972071};
const Block Cl{"Cl", 34.96885268};

// A filter on block counts. With e2 negative, count e1 must lie in [min, max]; otherwise the ratio
// count e1 / count e2 must lie there.
struct Filter
{
    int e1;
    int e2;
    double min;
    double max;
};

// Joins the labels, each ended by a NUL, as VmDecomposeMass takes them: {C, H} give "C\0H\0", and
// the string's own terminator adds one more NUL.
std::string packed(const std::vector<Block> &blocks)
{
    std::string s;
    for (const Block &b : blocks) {
        s += b.label;
        s += '\0';
    }
    return s;
}

// Sums count times mass; counts may be shorter than blocks but never longer.
double massOf(const std::vector<int> &counts, const std::vector<Block> &blocks)
{
    double m = 0.0;
    for (std::size_t i = 0; i < counts.size(); ++i)
        m += counts[i] * blocks[i].mass;
    return m;
}

// The filter rule the tests expect of the library. When the denominator count is 0, a ratio filter
// passes only if the numerator count is 0 too and min is not above 0.
bool passes(const std::vector<int> &c, const std::vector<Filter> &filters)
{
    for (const Filter &f : filters) {
        const double c1 = c[static_cast<std::size_t>(f.e1)];
        if (f.e2 < 0) {
            if (c1 < f.min || c1 > f.max)
                return false;
        } else {
            const double c2 = c[static_cast<std::size_t>(f.e2)];
            if (c2 == 0) {
                if (c1 != 0 || f.min > 0)
                    return false;
            } else if (c1 / c2 < f.min || c1 / c2 > f.max) {
                return false;
            }
        }
    }
    return true;
}

// Every count vector with each count up to (target + tol) / mass, tested one by one.
std::vector<std::vector<int>> bruteForce(double target, double tol, const std::vector<Block> &blocks,
                                         const std::vector<Filter> &filters)
{
    std::vector<std::vector<int>> out;
    std::vector<int> c(blocks.size(), 0);
    // Recurses over the blocks, letting each count run from 0 to top, where top = floor((target +
    // tol) / mass); for C at 36 ± 0.1 that gives 0..3. c[i] is reset to 0 after each loop, so the
    // caller sees the vector as it left it. The work is the product of all ranges, so only small
    // searches can use this.
    auto rec = [&](auto &&self, std::size_t i) -> void {
        if (i == blocks.size()) {
            if (std::abs(massOf(c, blocks) - target) <= tol && passes(c, filters))
                out.push_back(c);
            return;
        }
        const int top = static_cast<int>((target + tol) / blocks[i].mass);
        for (int k = 0; k <= top; ++k) {
            c[i] = k;
            self(self, i + 1);
        }
        c[i] = 0;
    };
    rec(rec, 0);
    return out;
}

// Result of one decompose call: the return code, the count vectors parsed back from the texts, the
// texts themselves and each composition's signed error.
struct Outcome
{
    int rc;
    std::vector<std::vector<int>> found; // recovered from the texts
    std::vector<std::string> texts;
    std::vector<double> errors;
};

// Counts back from the composition text, by matching labels in the text.
std::vector<int> countsFromText(const std::string &text, const std::vector<Block> &blocks)
{
    std::vector<int> c(blocks.size(), 0);
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t best = blocks.size();
        for (std::size_t b = 0; b < blocks.size(); ++b) {
            const std::string &l = blocks[b].label;
            // Takes the longest label matching at pos, and the first of equal length wins. For
            // "[13C]H4Cl" with blocks {Cl, H, [13C], C}, this gives [13C] 1, H 4 and Cl 1, because
            // C is passed over before the lowercase l.
            if (text.compare(pos, l.size(), l) == 0 &&
                (best == blocks.size() || l.size() > blocks[best].label.size())) {
                // A one-letter label must not be the start of a two-letter symbol here.
                const std::size_t after = pos + l.size();
                if (after < text.size() && text[after] >= 'a' && text[after] <= 'z')
                    continue;
                best = b;
            }
        }
        // No label fits at this point; the empty vector then differs from every expected count
        // vector.
        if (best == blocks.size())
            return {};
        pos += blocks[best].label.size();
        int n = 0;
        while (pos < text.size() && std::isdigit(static_cast<unsigned char>(text[pos])))
            n = n * 10 + (text[pos++] - '0');
        // A label with no number after it counts once.
        c[best] += n == 0 ? 1 : n;
    }
    return c;
}

Outcome decompose(double target, double tol, const std::vector<Block> &blocks,
                  const std::vector<Filter> &filters)
{
    // Flattens blocks and filters into the parallel arrays of the C interface; with no filters
    // these arrays stay empty.
    std::vector<double> masses;
    for (const Block &b : blocks)
        masses.push_back(b.mass);
    std::vector<int> e1, e2;
    std::vector<double> mins, maxs;
    for (const Filter &f : filters) {
        e1.push_back(f.e1);
        e2.push_back(f.e2);
        mins.push_back(f.min);
        maxs.push_back(f.max);
    }
    const std::string labels = packed(blocks);
    Outcome run;
    // Starts at -1, so a call that leaves the count unset gives no loop passes.
    int n = -1;
    run.rc =
        VmDecomposeMass(target, tol, static_cast<int>(blocks.size()), masses.data(), labels.data(),
                        static_cast<int>(filters.size()), e1.data(), e2.data(), mins.data(), maxs.data(), &n);
    for (int i = 0; i < n; ++i) {
        // Tries a 16-byte buffer first. VM_SIZE means it was too short and len then holds the
        // needed size, so the text is fetched again into a buffer of exactly that size.
        char text[16];
        int len = sizeof text;
        double mass = 0.0;
        double err = 0.0;
        int rc = VmGetComposition(i, text, &len, &mass, &err);
        std::string s;
        if (rc == VM_SIZE) {
            std::vector<char> big(static_cast<std::size_t>(len));
            EXPECT_EQ(VmGetComposition(i, big.data(), &len, &mass, &err), VM_SUCCESS);
            s = big.data();
        } else {
            EXPECT_EQ(rc, VM_SUCCESS);
            s = text;
        }
        run.texts.push_back(s);
        run.found.push_back(countsFromText(s, blocks));
        run.errors.push_back(err);
        // The reported mass must equal the mass of the counts parsed from the text, and the error
        // is the signed mass - target, not its absolute value.
        EXPECT_NEAR(mass, massOf(run.found.back(), blocks), 1e-9) << s;
        EXPECT_NEAR(err, mass - target, 1e-12) << s;
    }
    return run;
}

struct BruteCase
{
    const char *name;
    double target;
    double tol;
    std::vector<Block> blocks;
    std::vector<Filter> filters;
};

TEST(DecomposeMass, AgreesWithBruteForce)
{
    // Cases with empty or tight results must still return VM_SUCCESS. "filter outside range" has
    // min 3 above max 2, so nothing passes. "nothing fits" lies below the lightest block. The O/H
    // case rejects CO2 (O 2, H 0), because H = 0 passes only with O = 0.
    const BruteCase cases[] = {
        {"CHNOPS narrow", 180.06339, 0.001, {C, H, N, O, P, S}, {}},
        {"CHNOPS 0.5", 150.05, 0.5, {C, H, N, O, P, S}, {}},
        {"CHNO 5 ppm at 300", 300.1, 300.1 * 5e-6, {C, H, N, O}, {}},
        {"isotope blocks", 46.0413, 0.5, {H, C, C13, O, O18}, {}},
        {"count filters", 120.0, 0.5, {H, C, N, O, Cl}, {{2, -1, 1, 2}, {4, -1, 0, 0}}},
        {"ratio filter H/C", 200.0, 0.5, {C, H, N, O}, {{1, 0, 1.0, 2.5}}},
        {"ratio O/H allows no H only with no O", 44.0, 0.5, {C, H, O, N}, {{2, 1, 0.0, 0.5}}},
        {"zero tolerance", 2 * 1.00782503207 + 15.9949146196, 0.0, {H, O}, {}},
        {"filter outside range", 100.0, 0.5, {C, H}, {{0, -1, 3, 2}}},
        {"nothing fits", 0.5, 0.1, {C, H}, {}},
        {"single block", 36.0, 0.1, {C}, {}},
        {"three blocks, count filter on the lightest", 60.0, 0.5, {C, O, H}, {{2, -1, 2, 6}}},
    };
    for (const BruteCase &c : cases) {
        const Outcome run = decompose(c.target, c.tol, c.blocks, c.filters);
        ASSERT_EQ(run.rc, VM_SUCCESS) << c.name;
        std::vector<std::vector<int>> want = bruteForce(c.target, c.tol, c.blocks, c.filters);
        std::vector<std::vector<int>> got = run.found;
        // Both lists are sorted, so this compares only the set of compositions; the library's own
        // order is checked right after.
        std::sort(want.begin(), want.end());
        std::sort(got.begin(), got.end());
        EXPECT_EQ(got, want) << c.name << ": " << got.size() << " found, " << want.size() << " exist";
        // The returned list must run from the smallest absolute error to the largest.
        for (std::size_t i = 1; i < run.errors.size(); ++i)
            EXPECT_LE(std::abs(run.errors[i - 1]), std::abs(run.errors[i])) << c.name;
    }
}

TEST(DecomposeMass, AgreesWithBruteForceOnRandomBlocks)
{
    // Arbitrary block masses exercise the skipping of the innermost loops with every kind of
    // step ratio, including near-integer ones, and windows from narrow to almost one block wide.
    std::mt19937 rng(11);
    // The seed is fixed, so every run checks the same 60 cases; the block count cycles through 2,
    // 3 and 4, and every seventh trial makes block 1 three times block 0 plus 1e-9.
    std::uniform_real_distribution<double> massDist(0.9, 40.0);
    std::uniform_real_distribution<double> targetDist(20.0, 160.0);
    std::uniform_real_distribution<double> tolExp(-6.0, -0.3);
    for (int trial = 0; trial < 60; ++trial) {
        std::vector<Block> blocks;
        const int n = 2 + trial % 3;
        for (int i = 0; i < n; ++i)
            blocks.push_back({"B" + std::to_string(i), massDist(rng)});
        if (trial % 7 == 0)
            blocks[1].mass = blocks[0].mass * 3.0 + 1e-9; // step ratio almost an integer
        const double target = targetDist(rng);
        // The tolerance is 10^x with x in -6..-0.3, from about 1e-6 to about 0.5.
        const double tol = std::pow(10.0, tolExp(rng));
        const Outcome run = decompose(target, tol, blocks, {});
        ASSERT_EQ(run.rc, VM_SUCCESS);
        std::vector<std::vector<int>> want = bruteForce(target, tol, blocks, {});
        std::vector<std::vector<int>> got = run.found;
        std::sort(want.begin(), want.end());
        std::sort(got.begin(), got.end());
        EXPECT_EQ(got, want) << "trial " << trial << ": " << got.size() << " found, " << want.size()
                             << " exist";
    }
}

// Every count vector within the window: nested loops over all blocks but the last, each cut off
// once the mass passes the window, the last count taken from the window (one below and one above
// included, the exact test decides).
std::vector<std::vector<int>> enumerate(double target, double tol, const std::vector<Block> &blocks,
                                        const std::vector<Filter> &filters)
{
    std::vector<std::vector<int>> out;
    std::vector<int> c(blocks.size(), 0);
    const double high = target + tol;
    auto rec = [&](auto &&self, std::size_t i, double mass) -> void {
        if (i + 1 == blocks.size()) {
            const double m = blocks[i].mass;
            // The last block's range comes straight from the remaining window. For C alone at 36 ±
            // 0.1, first = floor(35.9 / 12) - 1 = 1 and last = floor(36.1 / 12) + 1 = 4. The exact
            // test then keeps only 3, and the extra step at each end covers rounding in the
            // division.
            const int first = std::max(0, static_cast<int>(std::floor((target - tol - mass) / m)) - 1);
            const int last = static_cast<int>(std::floor((high - mass) / m)) + 1;
            for (int k = first; k <= last; ++k) {
                c[i] = k;
                if (std::abs(massOf(c, blocks) - target) <= tol && passes(c, filters))
                    out.push_back(c);
            }
            c[i] = 0;
            return;
        }
        // The 1e-9 slack keeps a partial mass that lands on high only by rounding inside the loop.
        for (int k = 0; mass + k * blocks[i].mass <= high + 1e-9; ++k) {
            c[i] = k;
            self(self, i + 1, mass + k * blocks[i].mass);
        }
        c[i] = 0;
    };
    rec(rec, 0, 0.0);
    return out;
}

TEST(DecomposeMass, AgreesWithEnumerationOnLargeSearches)
{
    // Searches large enough for the residue tables of the lightest blocks (one or two blocks in
    // the table), with count filters on the table's blocks, ratio filters, isotope blocks and an
    // exact mass: not one composition missing or extra.
    const double exact = 30 * 12.0 + 50 * 1.00782503207 + 10 * 14.0030740048 + 10 * 15.9949146196;
    // exact is C30H50N10O10, so the zero-tolerance case has a composition at error 0.
    const BruteCase cases[] = {
        {"CHNOPS 5 ppm at 300", 300.0371, 300.0371 * 5e-6, {C, H, N, O, P, S}, {}},
        {"CHNOPS 5 ppm at 450", 450.0371, 450.0371 * 5e-6, {C, H, N, O, P, S}, {}},
        {"CHNO 5 ppm at 700", 700.0371, 700.0371 * 5e-6, {C, H, N, O}, {}},
        {"CHNO 1 ppm at 1100", 1100.2, 1100.2 * 1e-6, {C, H, N, O}, {}},
        {"CHNO filtered",
         600.3,
         600.3 * 5e-6,
         {C, H, N, O},
         {{1, -1, 20, 60}, {2, -1, 0, 4}, {1, 0, 1.0, 2.0}}},
        {"CHNOPS, count filters on every table block",
         500.0371,
         500.0371 * 5e-6,
         {C, H, N, O, P, S},
         {{0, -1, 10, 30}, {1, -1, 12, 40}, {2, -1, 2, 8}}},
        {"isotope blocks", 400.1, 400.1 * 10e-6, {H, C, C13, N, O}, {}},
        {"exact mass, zero tolerance", exact, 0.0, {C, H, N, O}, {}},
        {"blocks in any order", 500.0371, 500.0371 * 5e-6, {S, H, O, C, P, N}, {}},
    };
    for (const BruteCase &c : cases) {
        const Outcome run = decompose(c.target, c.tol, c.blocks, c.filters);
        ASSERT_EQ(run.rc, VM_SUCCESS) << c.name;
        std::vector<std::vector<int>> want = enumerate(c.target, c.tol, c.blocks, c.filters);
        std::vector<std::vector<int>> got = run.found;
        std::sort(want.begin(), want.end());
        std::sort(got.begin(), got.end());
        // Each case must have compositions, so a wrong empty result cannot pass by matching an
        // empty enumeration.
        EXPECT_FALSE(want.empty()) << c.name;
        EXPECT_EQ(got, want) << c.name << ": " << got.size() << " found, " << want.size() << " exist";
    }
    // Arbitrary light blocks (any residue pattern, near-integer mass ratios) over narrow windows.
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> massDist(0.9, 20.0);
    std::uniform_real_distribution<double> targetDist(150.0, 400.0);
    std::uniform_real_distribution<double> tolExp(-5.0, -2.0);
    // 24 trials with 3 or 4 blocks; every fifth trial sets block 1 to seven times block 0 plus
    // 1e-9.
    for (int trial = 0; trial < 24; ++trial) {
        std::vector<Block> blocks;
        for (int i = 0; i < 3 + trial % 2; ++i)
            blocks.push_back({"B" + std::to_string(i), massDist(rng)});
        if (trial % 5 == 0)
            blocks[1].mass = blocks[0].mass * 7.0 + 1e-9;
        const double target = targetDist(rng);
        const double tol = std::pow(10.0, tolExp(rng));
        const Outcome run = decompose(target, tol, blocks, {});
        ASSERT_EQ(run.rc, VM_SUCCESS) << "trial " << trial;
        std::vector<std::vector<int>> want = enumerate(target, tol, blocks, {});
        std::vector<std::vector<int>> got = run.found;
        std::sort(want.begin(), want.end());
        std::sort(got.begin(), got.end());
        EXPECT_EQ(got, want) << "trial " << trial << ": " << got.size() << " found, " << want.size()
                             << " exist";
    }
}

TEST(DecomposeMass, HillOrderTexts)
{
    // C2H5O (ethoxy cation's neutral part) and water, as the identification window lists them.
    Outcome run = decompose(2 * 12.0 + 5 * 1.00782503207 + 15.9949146196, 1e-6, {O, N, H, C}, {});
    ASSERT_EQ(run.rc, VM_SUCCESS);
    ASSERT_EQ(run.texts.size(), 1u);
    EXPECT_EQ(run.texts[0], "C2H5O");
    run = decompose(2 * 1.00782503207 + 15.9949146196, 1e-6, {O, H}, {});
    ASSERT_EQ(run.texts.size(), 1u);
    EXPECT_EQ(run.texts[0], "H2O");
    run = decompose(13.0033548378 + 4 * 1.00782503207 + 34.96885268, 1e-6, {Cl, H, C13, C}, {});
    ASSERT_EQ(run.texts.size(), 1u);
    EXPECT_EQ(run.texts[0], "[13C]H4Cl");
    run = decompose(12.0 + 13.0033548378 + 17.999161 + 15.9949146196, 1e-6, {O18, O, C13, C}, {});
    ASSERT_EQ(run.texts.size(), 1u);
    EXPECT_EQ(run.texts[0], "C[13C]O[18O]");
    // Texts go back into the formula parser with their masses.
    double m = 0.0;
    // The bracketed isotope labels parse back in VmGetMoleculeMass to the same mass.
    ASSERT_EQ(VmGetMoleculeMass("C[13C]O[18O]", &m), VM_SUCCESS);
    EXPECT_NEAR(m, 12.0 + 13.0033548378 + 17.999161 + 15.9949146196, 1e-9);
}

TEST(DecomposeMass, ListIsCutToTheClosest)
{
    const std::vector<Block> blocks{C, H, N, O};
    const double target = 400.0;
    const double tol = 2.0;
    // 400 ± 2 over CHNO has more than 10000 compositions, so the library keeps 10000 and reports
    // VM_LIST_CUT.
    const Outcome run = decompose(target, tol, blocks, {});
    ASSERT_EQ(run.rc, VM_LIST_CUT);
    ASSERT_EQ(run.found.size(), 10000u);
    const std::vector<std::vector<int>> all = bruteForce(target, tol, blocks, {});
    ASSERT_GT(all.size(), 10000u);
    std::vector<double> errors;
    for (const auto &c : all)
        errors.push_back(std::abs(massOf(c, blocks) - target));
    std::sort(errors.begin(), errors.end());
    // The worst kept error is no larger than the 10000th smallest error of all, so the kept
    // compositions are the closest.
    EXPECT_LE(std::abs(run.errors.back()), errors[9999]);
}

TEST(DecomposeMass, CutListKeepsTheExactOrder)
{
    // Blocks of equal and of binary-exact masses: every composition's error is exact and many
    // share one, so the list is cut inside a run of equal errors and the counts break the ties.
    // Zero tolerance puts every hit at the same distance.
    const Block A{"A", 1.0};
    // A and B weigh the same, so swapping their counts keeps the mass; 1.0 and 1.25 are exact in
    // binary, so errors compare exactly.
    const Block B{"B", 1.0};
    const Block D{"D", 1.25};
    const BruteCase cases[] = {
        {"ties at three distances", 300.0, 0.6, {A, B, D}, {}},
        {"all at distance zero", 340.0, 0.0, {A, B, D}, {}},
    };
    for (const BruteCase &c : cases) {
        const Outcome run = decompose(c.target, c.tol, c.blocks, c.filters);
        std::vector<std::vector<int>> want = bruteForce(c.target, c.tol, c.blocks, {});
        ASSERT_GT(want.size(), 10000u) << c.name;
        auto distance = [&](const std::vector<int> &v) { return std::abs(massOf(v, c.blocks) - c.target); };
        // The expected order is by distance, with ties broken by count vector ascending. The first
        // 10000 must match the library list element by element, order included.
        std::sort(want.begin(), want.end(), [&](const std::vector<int> &x, const std::vector<int> &y) {
            return distance(x) != distance(y) ? distance(x) < distance(y) : x < y;
        });
        want.resize(10000);
        EXPECT_EQ(run.rc, VM_LIST_CUT) << c.name;
        EXPECT_TRUE(run.found == want) << c.name;
    }
}

TEST(DecomposeMass, WorkLimitEndsHugeSearches)
{
    // Forty light blocks over a wide window: far too many compositions; the search stops.
    std::vector<double> masses;
    std::string labels;
    // Masses run from 1.0 to 15.43 in 0.37 steps, with labels H0..H39, each followed by its NUL.
    for (int i = 0; i < 40; ++i) {
        masses.push_back(1.0 + i * 0.37);
        labels += "H" + std::to_string(i) + '\0';
    }
    int n = 0;
    // Zero filters with null filter arrays is accepted; the search must stop with VM_LIST_CUT and
    // at most 10000 results.
    EXPECT_EQ(VmDecomposeMass(3000.0, 100.0, 40, masses.data(), labels.data(), 0, nullptr, nullptr, nullptr,
                              nullptr, &n),
              VM_LIST_CUT);
    EXPECT_LE(n, 10000);
}

// Blocks and a target near the largest double: partial sums overflow to infinity inside the
// search, which must still end with the one exact composition.
TEST(DecomposeMass, MassesNearTheLargestDouble)
{
    const double top = std::numeric_limits<double>::max();
    // The one exact composition is a single H of mass top, which equals the target.
    const double masses[] = {5.5704112978644738e307, top, 1.79769227765543e308};
    const char labels[] = "C\0H\0O";
    int n = 0;
    ASSERT_EQ(VmDecomposeMass(top, 2.4850550729069995e291, 3, masses, labels, 0, nullptr, nullptr, nullptr,
                              nullptr, &n),
              VM_SUCCESS);
    ASSERT_EQ(n, 1);
    char text[16];
    int length = sizeof text;
    // error starts at 1, so the check sees it overwritten with 0.
    double mass = 0, error = 1;
    ASSERT_EQ(VmGetComposition(0, text, &length, &mass, &error), VM_SUCCESS);
    EXPECT_STREQ(text, "H");
    EXPECT_EQ(error, 0.0);
}

TEST(DecomposeMass, BadArguments)
{
    const double masses[] = {12.0, 1.00782503207};
    const char labels[] = "C\0H";
    const int e1[] = {0};
    const int e2bad[] = {2};
    const int e2[] = {-1};
    const double lo[] = {0.0};
    const double hi[] = {5.0};
    const double nan = std::nan("");
    const double tinyMass[] = {12.0, 1e-9};
    const double zeroMass[] = {12.0, 0.0};
    // The second label is a long run of H inside a 100-byte array; it must be refused with
    // VM_INVALID_VALUE.
    const char unterminated[100] =
        "C\0HHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHH";
    // Starts nonzero, so each failing call must set n to 0 itself.
    int n = 7;
    struct Case
    {
        const char *name;
        int rc;
        int call;
    };
    // Each case changes one argument of the good call. Null pointers and a zero block count give
    // VM_INVALID_PARAM. Bad numbers give VM_INVALID_VALUE: a tolerance of 150 above a target of
    // 100, masses 0 and 1e-9, filter block 2 of two blocks, or a NaN bound.
    auto call = [&](int which) {
        switch (which) {
        case 0:
            return VmDecomposeMass(nan, 0.5, 2, masses, labels, 0, nullptr, nullptr, nullptr, nullptr, &n);
        case 1:
            return VmDecomposeMass(100.0, -0.1, 2, masses, labels, 0, nullptr, nullptr, nullptr, nullptr, &n);
        case 2:
            return VmDecomposeMass(100.0, 150.0, 2, masses, labels, 0, nullptr, nullptr, nullptr, nullptr,
                                   &n);
        case 3:
            return VmDecomposeMass(100.0, 0.5, 0, masses, labels, 0, nullptr, nullptr, nullptr, nullptr, &n);
        case 4:
            return VmDecomposeMass(100.0, 0.5, 2, zeroMass, labels, 0, nullptr, nullptr, nullptr, nullptr,
                                   &n);
        case 5:
            return VmDecomposeMass(100.0, 0.5, 2, tinyMass, labels, 0, nullptr, nullptr, nullptr, nullptr,
                                   &n);
        case 6:
            return VmDecomposeMass(100.0, 0.5, 2, masses, nullptr, 0, nullptr, nullptr, nullptr, nullptr, &n);
        case 7:
            return VmDecomposeMass(100.0, 0.5, 2, masses, labels, 1, e1, e2bad, lo, hi, &n);
        case 8:
            return VmDecomposeMass(100.0, 0.5, 2, masses, labels, 1, e1, e2, &nan, hi, &n);
        case 9:
            return VmDecomposeMass(100.0, 0.5, 2, masses, labels, 1, nullptr, e2, lo, hi, &n);
        case 10:
            return VmDecomposeMass(100.0, std::numeric_limits<double>::infinity(), 2, masses, labels, 0,
                                   nullptr, nullptr, nullptr, nullptr, &n);
        case 11:
            return VmDecomposeMass(100.0, 0.5, 2, masses, unterminated, 0, nullptr, nullptr, nullptr, nullptr,
                                   &n);
        default:
            return VmDecomposeMass(100.0, 0.5, 2, masses, labels, 0, nullptr, nullptr, nullptr, nullptr,
                                   nullptr);
        }
    };
    const Case cases[] = {
        {"NaN target", VM_INVALID_VALUE, 0},
        {"negative tolerance", VM_INVALID_VALUE, 1},
        {"tolerance over target", VM_INVALID_VALUE, 2},
        {"no blocks", VM_INVALID_PARAM, 3},
        {"zero block mass", VM_INVALID_VALUE, 4},
        {"tiny block mass", VM_INVALID_VALUE, 5},
        {"no labels", VM_INVALID_PARAM, 6},
        {"filter block out of range", VM_INVALID_VALUE, 7},
        {"NaN filter bound", VM_INVALID_VALUE, 8},
        {"null filter array", VM_INVALID_PARAM, 9},
        {"infinite tolerance", VM_INVALID_VALUE, 10},
        {"overlong label", VM_INVALID_VALUE, 11},
        {"no result count", VM_INVALID_PARAM, 12},
    };
    for (const Case &c : cases) {
        // A good call first, so that a failing one must also drop the old results.
        ASSERT_EQ(VmDecomposeMass(100.0, 0.5, 2, masses, labels, 0, nullptr, nullptr, nullptr, nullptr, &n),
                  VM_SUCCESS);
        ASSERT_GT(n, 0);
        EXPECT_EQ(call(c.call), c.rc) << c.name;
        // Case 12 passes no count pointer, so n keeps the good call's value.
        if (c.call != 12) {
            EXPECT_EQ(n, 0) << c.name;
        }
        int len = 16;
        char text[16];
        // Index 0 being out of bounds shows the old results are gone after every failure,
        // including when n could not be written.
        EXPECT_EQ(VmGetComposition(0, text, &len, nullptr, nullptr), VM_OUT_OF_BOUNDS) << c.name;
    }
    int len = 16;
    // A null len pointer is refused with VM_INVALID_PARAM rather than VM_OUT_OF_BOUNDS, even
    // though no results are held here.
    EXPECT_EQ(VmGetComposition(0, nullptr, nullptr, nullptr, nullptr), VM_INVALID_PARAM);
    ASSERT_EQ(VmDecomposeMass(100.0, 0.5, 2, masses, labels, 0, nullptr, nullptr, nullptr, nullptr, &n),
              VM_SUCCESS);
    // With a null text, an index of -1 or n still gives VM_OUT_OF_BOUNDS.
    EXPECT_EQ(VmGetComposition(-1, nullptr, &len, nullptr, nullptr), VM_OUT_OF_BOUNDS);
    EXPECT_EQ(VmGetComposition(n, nullptr, &len, nullptr, nullptr), VM_OUT_OF_BOUNDS);
    char two[2] = {'x', 'x'};
    len = 2;
    // A 2-byte buffer is too short: the call returns VM_SIZE, raises len to the needed size and
    // leaves the buffer untouched.
    EXPECT_EQ(VmGetComposition(0, two, &len, nullptr, nullptr), VM_SIZE);
    EXPECT_GT(len, 2);
    EXPECT_EQ(two[0], 'x');
}

} // namespace
