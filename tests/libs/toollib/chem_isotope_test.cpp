// SPDX-License-Identifier: GPL-3.0-or-later
#include "toollib.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <map>
#include <thread>
#include <utility>
#include <vector>

namespace {

// mass is in u, or per charge when charged; abundance is relative, with the tallest peak at 100.
struct Peak
{
    double mass;
    double abundance;
};

// Fine-structure pattern with merge distance 0, fetched through the size query and then the fill.
std::vector<Peak> pattern(const char *formula)
{
    int n = 0;
    EXPECT_EQ(VmGetIsotopePattern(formula, 0.0, &n, nullptr, nullptr), VM_SIZE) << formula;
    std::vector<double> m(static_cast<std::size_t>(n));
    std::vector<double> a(static_cast<std::size_t>(n));
    EXPECT_EQ(VmGetIsotopePattern(formula, 0.0, &n, m.data(), a.data()), VM_SUCCESS) << formula;
    std::vector<Peak> out;
    for (std::size_t i = 0; i < m.size(); ++i)
        out.push_back({m[i], a[i]});
    return out;
}

// Exact enumeration: every split of each element's atoms over its isotopes (multinomial), all
// combinations across elements, equal masses summed.
std::vector<Peak> exactPattern(const std::vector<std::pair<int, int>> &elements, int charge)
{
    // A single peak of mass 0 and abundance 1 is the identity for the convolution below.
    std::vector<Peak> total{{0.0, 1.0}};
    for (const auto &[z, n] : elements) {
        // k is the capacity on input; the call replaces it with the element's isotope count.
        int k = 10;
        double m[10];
        double a[10];
        EXPECT_EQ(VmGetElementInfo(z, nullptr, nullptr, &k, m, a, nullptr), VM_SUCCESS);
        std::vector<Peak> dist;
        std::vector<int> counts(static_cast<std::size_t>(k), 0);
        // Enumerate compositions of n into k parts.
        auto rec = [&](auto &&self, int i, int left) -> void {
            // The last isotope takes the atoms left over. The log probability is log n! - sum log
            // c_j! + sum c_j log p_j, where lgamma(x + 1) = log x!. For example, two atoms of a
            // two-isotope element split (1, 1) with probability 2 p1 p2.
            if (i == k - 1) {
                counts[static_cast<std::size_t>(i)] = left;
                double mass = 0.0;
                double logp = std::lgamma(n + 1.0);
                for (int j = 0; j < k; ++j) {
                    const int c = counts[static_cast<std::size_t>(j)];
                    mass += c * m[j];
                    logp -= std::lgamma(c + 1.0);
                    // Skips log(0) for an isotope with zero abundance and count 0.
                    if (c > 0)
                        logp += c * std::log(a[j] / 100.0);
                }
                // Leaves out compositions that put atoms on a zero-abundance last isotope.
                if (a[k - 1] > 0.0 || left == 0)
                    dist.push_back({mass, std::exp(logp)});
                return;
            }
            for (int c = 0; c <= left; ++c) {
                counts[static_cast<std::size_t>(i)] = c;
                self(self, i + 1, left - c);
            }
        };
        rec(rec, 0, n);
        std::vector<Peak> next;
        for (const Peak &x : total)
            for (const Peak &y : dist)
                next.push_back({x.mass + y.mass, x.abundance * y.abundance});
        std::sort(next.begin(), next.end(), [](const Peak &p, const Peak &q) { return p.mass < q.mass; });
        total.clear();
        for (const Peak &p : next) {
            // Compares against the last merged peak, whose mass has already been replaced by the
            // weighted mean.
            if (!total.empty() && p.mass - total.back().mass < 1e-9) {
                const double s = total.back().abundance + p.abundance;
                total.back().mass = (total.back().mass * total.back().abundance + p.mass * p.abundance) / s;
                total.back().abundance = s;
            } else {
                total.push_back(p);
            }
        }
    }
    double top = 0.0;
    for (const Peak &p : total)
        top = std::max(top, p.abundance);
    // Scales to a top peak of 100. Then each charge subtracts one electron mass, and the result is
    // divided by |charge|. For charge -2, two electron masses are added and the sum is halved, as
    // for SO4-- in the formula test.
    for (Peak &p : total) {
        p.abundance *= 100.0 / top;
        if (charge != 0)
            p.mass = (p.mass - charge * 0.00054857990943) / std::abs(charge);
    }
    return total;
}

struct ExactCase
{
    const char *formula;
    std::vector<std::pair<int, int>> elements; // atomic number, count
    int charge;
};

TEST(IsotopePattern, MatchesExactEnumerationOnSmallMolecules)
{
    // Pairs of atomic number and count, small enough for full multinomial enumeration.
    const ExactCase cases[] = {
        {"H2O", {{1, 2}, {8, 1}}, 0},
        {"C6H12O6", {{6, 6}, {1, 12}, {8, 6}}, 0},
        {"CH2Cl2", {{6, 1}, {1, 2}, {17, 2}}, 0},
        {"C2H6OS", {{6, 2}, {1, 6}, {8, 1}, {16, 1}}, 0},
        {"Br2", {{35, 2}}, 0},
        {"SnCl4", {{50, 1}, {17, 4}}, 0},
        {"C10H16N5O13P3", {{6, 10}, {1, 16}, {7, 5}, {8, 13}, {15, 3}}, 0},
        {"C2H5O+", {{6, 2}, {1, 5}, {8, 1}}, 1},
        {"SO4--", {{16, 1}, {8, 4}}, -2},
        {"Xe2", {{54, 2}}, 0},
    };
    for (const ExactCase &c : cases) {
        const std::vector<Peak> got = pattern(c.formula);
        const std::vector<Peak> want = exactPattern(c.elements, c.charge);
        ASSERT_FALSE(got.empty()) << c.formula;
        EXPECT_TRUE(std::is_sorted(got.begin(), got.end(), [](const Peak &p, const Peak &q) {
            return p.mass < q.mass;
        })) << c.formula;
        // Two peaks match when they are within 1e-6 u and 0.01 abundance. Both directions are
        // checked, and only peaks at or above 1e-4 are compared, since weaker ones may be pruned.
        auto match = [](const std::vector<Peak> &list, const Peak &p) {
            for (const Peak &q : list)
                if (std::abs(q.mass - p.mass) < 1e-6 && std::abs(q.abundance - p.abundance) < 0.01)
                    return true;
            return false;
        };
        int checked = 0;
        for (const Peak &p : want) {
            if (p.abundance >= 1e-4) {
                EXPECT_TRUE(match(got, p)) << c.formula << " exact peak " << p.mass << " " << p.abundance;
                ++checked;
            }
        }
        for (const Peak &p : got) {
            if (p.abundance >= 1e-4) {
                EXPECT_TRUE(match(want, p)) << c.formula << " computed peak " << p.mass << " " << p.abundance;
            }
        }
        EXPECT_GT(checked, 0);
        const auto top = std::max_element(
            got.begin(), got.end(), [](const Peak &p, const Peak &q) { return p.abundance < q.abundance; });
        // The strongest peak must be scaled to exactly 100.
        EXPECT_NEAR(top->abundance, 100.0, 1e-12);
    }
}

TEST(IsotopePattern, IsotopeBlocksAreSingleIsotopes)
{
    // [13C] adds exactly one 13C, no distribution of its own.
    const std::vector<Peak> plain = pattern("CH4");
    const std::vector<Peak> labelled = pattern("[13C]H4");
    const std::vector<Peak> hydrogen = pattern("H4");
    ASSERT_EQ(labelled.size(), hydrogen.size());
    for (std::size_t i = 0; i < labelled.size(); ++i) {
        EXPECT_NEAR(labelled[i].mass, hydrogen[i].mass + 13.0033548378, 1e-9);
        EXPECT_NEAR(labelled[i].abundance, hydrogen[i].abundance, 1e-9);
    }
    // Natural carbon adds 12C/13C combinations that the labelled 13C does not.
    EXPECT_GT(plain.size(), labelled.size());
}

TEST(IsotopePattern, SizeQueryProtocol)
{
    int n = 0;
    ASSERT_EQ(VmGetIsotopePattern("CH2Cl2", 0.0, &n, nullptr, nullptr), VM_SIZE);
    ASSERT_GT(n, 3);
    // Five spare slots prefilled with -1 reveal any write past the reported length.
    std::vector<double> m(static_cast<std::size_t>(n) + 5, -1.0);
    std::vector<double> a(static_cast<std::size_t>(n) + 5, -1.0);
    int small = 2;
    // A capacity below the needed count returns VM_SIZE, reports the needed count and writes
    // nothing.
    EXPECT_EQ(VmGetIsotopePattern("CH2Cl2", 0.0, &small, m.data(), a.data()), VM_SIZE);
    EXPECT_EQ(small, n);
    EXPECT_EQ(m[0], -1.0); // nothing written
    int big = n + 5;
    // A larger capacity succeeds, shrinks the count to the real length and leaves the spare slots
    // untouched.
    EXPECT_EQ(VmGetIsotopePattern("CH2Cl2", 0.0, &big, m.data(), a.data()), VM_SUCCESS);
    EXPECT_EQ(big, n);
    EXPECT_EQ(m[static_cast<std::size_t>(n)], -1.0);

    EXPECT_EQ(VmGetIsotopePattern("Q", 0.0, &n, nullptr, nullptr), VM_INVALID_VALUE);
    EXPECT_EQ(VmGetIsotopePattern(nullptr, 0.0, &n, nullptr, nullptr), VM_INVALID_PARAM);
    EXPECT_EQ(VmGetIsotopePattern("H2O", 0.0, nullptr, nullptr, nullptr), VM_INVALID_PARAM);
    // A negative or NaN merge distance is refused with VM_INVALID_VALUE.
    EXPECT_EQ(VmGetIsotopePattern("H2O", -1.0, &n, nullptr, nullptr), VM_INVALID_VALUE);
    EXPECT_EQ(VmGetIsotopePattern("H2O", std::nan(""), &n, nullptr, nullptr), VM_INVALID_VALUE);
}

TEST(IsotopePattern, MergeDistanceJoinsFineStructure)
{
    // With 0.1 u every nominal mass of C2H6OS collapses into one peak at the weighted mean.
    const std::vector<Peak> fine = pattern("C2H6OS");
    int n = 0;
    ASSERT_EQ(VmGetIsotopePattern("C2H6OS", 0.1, &n, nullptr, nullptr), VM_SIZE);
    std::vector<double> m(static_cast<std::size_t>(n));
    std::vector<double> a(static_cast<std::size_t>(n));
    ASSERT_EQ(VmGetIsotopePattern("C2H6OS", 0.1, &n, m.data(), a.data()), VM_SUCCESS);
    // An ordered map keyed by rounded mass iterates in ascending mass, so the i-th entry pairs
    // with the i-th merged peak.
    std::map<long, std::pair<double, double>> byNominal; // sum of a, sum of a*m
    for (const Peak &p : fine) {
        auto &slot = byNominal[std::lround(p.mass)];
        slot.first += p.abundance;
        slot.second += p.abundance * p.mass;
    }
    ASSERT_EQ(static_cast<std::size_t>(n), byNominal.size());
    // Scales from the lightest cluster, which assumes that cluster is the strongest and so becomes
    // 100 after merging.
    const double scale = 100.0 / byNominal.begin()->second.first;
    std::size_t i = 0;
    for (const auto &[nominal, sums] : byNominal) {
        // The far tail of the fine pattern is thinned by its own cut-off; compare the rest.
        if (a[i] >= 0.01) {
            EXPECT_NEAR(m[i], sums.second / sums.first, 1e-6) << nominal;
            EXPECT_NEAR(a[i], sums.first * scale, 1e-6) << nominal;
        }
        ++i;
    }
}

TEST(IsotopePattern, LargeMoleculesKeepTheirAverageMass)
{
    // Average mass from the element table against the pattern's centroid: catches lost or
    // mis-weighted isotopologues in the big convolutions, and in the coarser merging that bounds
    // the work for very large or isotope-rich molecules.
    struct Case
    {
        const char *formula;
        std::vector<std::pair<int, int>> composition;
        double monoisotopic;
    };
    const Case cases[] = {
        {"C254H377N65O75S6", {{6, 254}, {1, 377}, {7, 65}, {8, 75}, {16, 6}}, 5729.60087},
        {"C5000H8000N1400O1500S40", {{6, 5000}, {1, 8000}, {7, 1400}, {8, 1500}, {16, 40}}, 0.0},
        {"Xe30", {{54, 30}}, 0.0},
        {"C10000000", {{6, 10000000}}, 0.0},
        // Too many merged peaks after the last convolution: merged again more coarsely, then cut.
        {"C1500000Cl200", {{6, 1500000}, {17, 200}}, 0.0},
    };
    for (const Case &c : cases) {
        // Expected centroid: the sum over elements of count * mass * abundance / 100.
        double average = 0.0;
        for (const auto &[z, count] : c.composition) {
            int k = 10;
            double m[10];
            double a[10];
            ASSERT_EQ(VmGetElementInfo(z, nullptr, nullptr, &k, m, a, nullptr), VM_SUCCESS);
            for (int i = 0; i < k; ++i)
                average += count * m[i] * a[i] / 100.0;
        }
        const std::vector<Peak> p = pattern(c.formula);
        ASSERT_FALSE(p.empty()) << c.formula;
        double sum = 0.0;
        double weighted = 0.0;
        for (const Peak &q : p) {
            sum += q.abundance;
            weighted += q.abundance * q.mass;
        }
        // The tolerance is 1e-9 relative plus 1e-4 u, so roughly 0.12 u for ten million carbons.
        EXPECT_NEAR(weighted / sum, average, 1e-9 * average + 1e-4) << c.formula;
        EXPECT_TRUE(std::is_sorted(p.begin(), p.end(), [](const Peak &x, const Peak &y) {
            return x.mass < y.mass;
        })) << c.formula;
        // A value of 0.0 skips the monoisotopic check.
        if (c.monoisotopic > 0.0) {
            EXPECT_NEAR(p.front().mass, c.monoisotopic, 1e-4) << c.formula;
        }
    }
}

} // namespace

namespace {

// The pattern computed the plain way: every product of two distributions formed (above the same
// pruning limit), all sorted with std::sort, neighbours closer than the merge distance joined,
// then pruned. Same steps as the library (binomials for two-isotope elements, binary powers for
// the others, narrow factors first), so the results must agree to rounding.
class PlainPattern
{
  public:
    // m_merge is the largest gap across which settle() joins neighbouring peaks.
    explicit PlainPattern(double merge) : m_merge(merge) {}

    // Raises each element to its count, then stable-sorts the factors by peak count so narrow ones
    // come first while keeping input order among ties. It then convolves them all, prunes below
    // 1e-9 of the top peak, and scales the top to 100.
    std::vector<Peak> of(const std::vector<std::pair<int, int>> &elements) const
    {
        std::vector<std::vector<Peak>> factors;
        for (const auto &[z, n] : elements)
            factors.push_back(power(single(z), n));
        std::stable_sort(factors.begin(), factors.end(),
                         [](const auto &a, const auto &b) { return a.size() < b.size(); });
        std::vector<Peak> result{{0.0, 1.0}};
        for (const auto &f : factors)
            result = convolve(result, f);
        const double keep = 1e-9 * largest(result);
        std::erase_if(result, [keep](const Peak &p) { return p.abundance < keep; });
        const double top = largest(result);
        for (Peak &p : result)
            p.abundance *= 100.0 / top;
        return result;
    }

  private:
    static double largest(const std::vector<Peak> &d)
    {
        double m = 0.0;
        for (const Peak &p : d)
            m = std::max(m, p.abundance);
        return m;
    }

    // Normalises the abundances to sum to 1 and drops isotopes with zero abundance, so size()
    // counts only isotopes that occur.
    static std::vector<Peak> single(int z)
    {
        int k = 10;
        double m[10];
        double a[10];
        EXPECT_EQ(VmGetElementInfo(z, nullptr, nullptr, &k, m, a, nullptr), VM_SUCCESS);
        double sum = 0.0;
        for (int i = 0; i < k; ++i)
            sum += a[i];
        std::vector<Peak> d;
        for (int i = 0; i < k; ++i)
            if (a[i] > 0.0)
                d.push_back({m[i], a[i] / sum});
        return d;
    }

    // Sorts by mass, then joins runs in which each gap to the previous peak is below m_merge.
    // Chained gaps can make a run wider than m_merge: with 0.01, masses 1.000, 1.008 and 1.016
    // become one peak. A peak left alone keeps its exact mass, and merge 0 joins nothing.
    void settle(std::vector<Peak> &d) const
    {
        std::sort(d.begin(), d.end(), [](const Peak &p, const Peak &q) { return p.mass < q.mass; });
        std::vector<Peak> out;
        for (std::size_t i = 0; i < d.size();) {
            double weighted = d[i].mass * d[i].abundance;
            double sum = d[i].abundance;
            std::size_t j = i + 1;
            for (; j < d.size() && d[j].mass - d[j - 1].mass < m_merge; ++j) {
                weighted += d[j].mass * d[j].abundance;
                sum += d[j].abundance;
            }
            out.push_back(j == i + 1 ? d[i] : Peak{weighted / sum, sum});
            i = j;
        }
        // After merging, drops peaks below 1e-13 of the strongest.
        const double limit = 1e-13 * largest(out);
        std::erase_if(out, [limit](const Peak &p) { return p.abundance < limit; });
        d = out;
    }

    std::vector<Peak> convolve(const std::vector<Peak> &a, const std::vector<Peak> &b) const
    {
        // Skips products below 1e-13 of the product of the two largest peaks.
        const double limit = 1e-13 * largest(a) * largest(b);
        std::vector<Peak> out;
        for (const Peak &x : a)
            for (const Peak &y : b)
                if (x.abundance * y.abundance >= limit)
                    out.push_back({x.mass + y.mass, x.abundance * y.abundance});
        settle(out);
        return out;
    }

    std::vector<Peak> power(const std::vector<Peak> &base, int n) const
    {
        if (base.size() == 2) {
            // Terms down to 1e-13 of the mode, normalised.
            const double p = base[1].abundance;
            // Mode of the binomial, floor((n + 1) p), clamped to 0..n; for example, n = 7 and p =
            // 0.25 gives 2. Terms are compared with the mode in log space so that large n does not
            // underflow.
            const int mode = std::clamp(static_cast<int>(std::floor((n + 1.0) * p)), 0, n);
            auto logTerm = [&](int k) {
                return std::lgamma(n + 1.0) - std::lgamma(k + 1.0) - std::lgamma(n - k + 1.0) +
                       k * std::log(p) + (n - k) * std::log(1.0 - p);
            };
            std::vector<Peak> d;
            double sum = 0.0;
            for (int k = 0; k <= n; ++k) {
                const double rel = logTerm(k) - logTerm(mode);
                if (rel >= std::log(1e-13)) {
                    // k heavy atoms and n - k light atoms.
                    d.push_back({(n - k) * base[0].mass + k * base[1].mass, std::exp(rel)});
                    sum += std::exp(rel);
                }
            }
            for (Peak &x : d)
                x.abundance /= sum;
            settle(d);
            return d;
        }
        // Square-and-multiply: for n = 5 (binary 101), result becomes base * base^4. The n > 1
        // test skips a final squaring that would not be used.
        std::vector<Peak> result{{0.0, 1.0}};
        std::vector<Peak> square = base;
        for (; n > 0; n >>= 1) {
            if (n & 1)
                result = convolve(result, square);
            if (n > 1)
                square = convolve(square, square);
        }
        return result;
    }

    double m_merge;
};

std::vector<Peak> pattern(const char *formula, double merge)
{
    int n = 0;
    EXPECT_EQ(VmGetIsotopePattern(formula, merge, &n, nullptr, nullptr), VM_SIZE) << formula;
    std::vector<double> m(static_cast<std::size_t>(n));
    std::vector<double> a(static_cast<std::size_t>(n));
    EXPECT_EQ(VmGetIsotopePattern(formula, merge, &n, m.data(), a.data()), VM_SUCCESS) << formula;
    std::vector<Peak> out;
    for (std::size_t i = 0; i < m.size(); ++i)
        out.push_back({m[i], a[i]});
    return out;
}

} // namespace

TEST(IsotopePattern, AgreesWithThePlainComputation)
{
    // Fine structure and merged clusters of molecules from small to a small protein, with many-
    // isotope elements: the sorting and merging of the products must not change a single peak
    // beyond rounding (binomial terms are summed in a different order here: 1e-9 relative).
    struct Case
    {
        const char *formula;
        std::vector<std::pair<int, int>> elements;
        double merge;
    };
    const Case cases[] = {
        {"C254H377N65O75S6", {{6, 254}, {1, 377}, {7, 65}, {8, 75}, {16, 6}}, 1e-5},
        {"C254H377N65O75S6", {{6, 254}, {1, 377}, {7, 65}, {8, 75}, {16, 6}}, 1e-3},
        {"C254H377N65O75S6", {{6, 254}, {1, 377}, {7, 65}, {8, 75}, {16, 6}}, 0.01},
        {"C254H377N65O75S6", {{6, 254}, {1, 377}, {7, 65}, {8, 75}, {16, 6}}, 0.5},
        {"C100H150Cl20Br10S8", {{6, 100}, {1, 150}, {17, 20}, {35, 10}, {16, 8}}, 1e-3},
        {"C100H150Cl20Br10S8", {{6, 100}, {1, 150}, {17, 20}, {35, 10}, {16, 8}}, 0.01},
        {"C20H30Sn2Cl4", {{6, 20}, {1, 30}, {50, 2}, {17, 4}}, 1e-5},
        {"Xe4", {{54, 4}}, 1e-5},
        {"Xe7", {{54, 7}}, 1e-3},
        {"Hg2Br2", {{80, 2}, {35, 2}}, 1e-5},
        {"C60", {{6, 60}}, 1e-5},
        {"C6H12O6", {{6, 6}, {1, 12}, {8, 6}}, 1e-5},
    };
    for (const Case &c : cases) {
        const std::vector<Peak> got = pattern(c.formula, c.merge);
        const std::vector<Peak> want = PlainPattern(c.merge).of(c.elements);
        EXPECT_EQ(got.size(), want.size()) << c.formula << " at " << c.merge;
        // Skips the element-wise comparison when the sizes differ, since indices would not line
        // up.
        if (got.size() != want.size())
            continue;
        double worstMass = 0.0;
        double worstAbundance = 0.0;
        for (std::size_t i = 0; i < got.size(); ++i) {
            worstMass = std::max(worstMass, std::abs(got[i].mass - want[i].mass));
            // Relative error; the 1e-300 floor avoids dividing by zero.
            worstAbundance = std::max(worstAbundance, std::abs(got[i].abundance - want[i].abundance) /
                                                          std::max(want[i].abundance, 1e-300));
        }
        EXPECT_LT(worstMass, 1e-6) << c.formula << " at " << c.merge;
        EXPECT_LT(worstAbundance, 1e-9) << c.formula << " at " << c.merge;
        // The lightest peak lies about 1 u from any other, so it merges with none on the way and
        // must keep the exact sum of the lightest masses, not a weighted mean of itself.
        EXPECT_EQ(got.front().mass, want.front().mass) << c.formula << " at " << c.merge;
    }
}

TEST(IsotopePattern, OversizedPatternsEndWithTheWorkLimitCode)
{
    // Many-isotope elements at up to ten million atoms would need far more work than any display
    // could use: the call ends with code 11, the same every time (the bound counts work, not
    // time), and nothing is written. Large but ordinary formulas stay well inside the bound.
    const char *tooLarge[] = {
        "Sn10000000",
        "Sn500000Xe500000Hg500000Cd500000Te500000Mo500000Ru500000Nd500000Sm500000Gd500000Dy500000"
        "Er500000Yb500000Ba500000Os500000Pt500000Zn500000Ge500000Se500000Kr500000",
    };
    for (const char *formula : tooLarge) {
        for (const double merge : {0.0, 0.5}) {
            // Preset to -1 to show that the timeout leaves the count unwritten.
            int n = -1;
            EXPECT_EQ(VmGetIsotopePattern(formula, merge, &n, nullptr, nullptr), VM_TIMEOUT) << formula;
            EXPECT_EQ(n, -1) << formula;
        }
    }
    // The size query and then the fill, as callers do: both end with the code.
    int size = -1;
    EXPECT_EQ(VmGetIsotopePattern("Xe10000000", 0.0, &size, nullptr, nullptr), VM_TIMEOUT);
    double m = -1.0;
    double a = -1.0;
    int one = 1;
    // Even with a buffer, the fill call times out and leaves the count and the buffers unchanged.
    EXPECT_EQ(VmGetIsotopePattern("Xe10000000", 0.0, &one, &m, &a), VM_TIMEOUT);
    EXPECT_EQ(one, 1);
    EXPECT_EQ(m, -1.0);
    // Large ordinary formulas at merge 0.5 must pass the size query with a nonzero count.
    for (const char *formula :
         {"C10000000", "H10000000", "Cl1000000Br1000000", "Sn1000Cl2000", "C5000H8000N1400O1500S40"}) {
        int n = 0;
        EXPECT_EQ(VmGetIsotopePattern(formula, 0.5, &n, nullptr, nullptr), VM_SIZE) << formula;
        EXPECT_GT(n, 0) << formula;
    }
}

TEST(IsotopePattern, ResultsDoNotDependOnWhatTheThreadComputedBefore)
{
    // Each thread keeps its sort and merge buffers between patterns: a pattern computed in a
    // fresh thread and one computed after larger and different patterns must agree bit for bit.
    struct Case
    {
        const char *formula;
        double merge;
    };
    const Case cases[] = {
        {"C254H377N65O75S6", 1e-5},
        {"C254H377N65O75S6", 1e-3},
        {"C100H150Cl20Br10S8", 1e-3},
        {"C20H30Sn2Cl4", 1e-5},
        {"Xe7", 1e-3},
        {"C6H12O6", 0.0},
    };
    std::vector<std::vector<Peak>> fresh;
    for (const Case &c : cases)
        std::thread([&] { fresh.push_back(pattern(c.formula, c.merge)); }).join();
    std::vector<std::vector<Peak>> reused;
    // A single thread first runs two large size queries, then computes the same cases in that
    // thread.
    std::thread([&] {
        int n = 0;
        for (const char *before : {"C5000H8000N1400O1500S40", "Sn1000Cl2000"})
            VmGetIsotopePattern(before, 0.0, &n, nullptr, nullptr);
        for (const Case &c : cases)
            reused.push_back(pattern(c.formula, c.merge));
    }).join();
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        ASSERT_FALSE(fresh[i].empty()) << cases[i].formula;
        ASSERT_EQ(fresh[i].size(), reused[i].size()) << cases[i].formula << " at " << cases[i].merge;
        // memcmp compares the raw bytes of the peaks, so the results must agree bit for bit, not
        // merely within a tolerance.
        EXPECT_EQ(std::memcmp(fresh[i].data(), reused[i].data(), fresh[i].size() * sizeof(Peak)), 0)
            << cases[i].formula << " at " << cases[i].merge;
    }
}
