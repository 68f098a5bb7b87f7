// SPDX-License-Identifier: GPL-3.0-or-later
#include "toollib.h"

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <map>
#include <utility>
#include <vector>

namespace {

struct Peak
{
    double mass;
    double abundance;
};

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
    std::vector<Peak> total{{0.0, 1.0}};
    for (const auto &[z, n] : elements) {
        int k = 10;
        double m[10];
        double a[10];
        EXPECT_EQ(VmGetElementInfo(z, nullptr, nullptr, &k, m, a, nullptr), VM_SUCCESS);
        std::vector<Peak> dist;
        std::vector<int> counts(static_cast<std::size_t>(k), 0);
        // Enumerate compositions of n into k parts.
        auto rec = [&](auto &&self, int i, int left) -> void {
            if (i == k - 1) {
                counts[static_cast<std::size_t>(i)] = left;
                double mass = 0.0;
                double logp = std::lgamma(n + 1.0);
                for (int j = 0; j < k; ++j) {
                    const int c = counts[static_cast<std::size_t>(j)];
                    mass += c * m[j];
                    logp -= std::lgamma(c + 1.0);
                    if (c > 0)
                        logp += c * std::log(a[j] / 100.0);
                }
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
    EXPECT_GT(plain.size(), labelled.size());
}

TEST(IsotopePattern, SizeQueryProtocol)
{
    int n = 0;
    ASSERT_EQ(VmGetIsotopePattern("CH2Cl2", 0.0, &n, nullptr, nullptr), VM_SIZE);
    ASSERT_GT(n, 3);
    std::vector<double> m(static_cast<std::size_t>(n) + 5, -1.0);
    std::vector<double> a(static_cast<std::size_t>(n) + 5, -1.0);
    int small = 2;
    EXPECT_EQ(VmGetIsotopePattern("CH2Cl2", 0.0, &small, m.data(), a.data()), VM_SIZE);
    EXPECT_EQ(small, n);
    EXPECT_EQ(m[0], -1.0); // nothing written
    int big = n + 5;
    EXPECT_EQ(VmGetIsotopePattern("CH2Cl2", 0.0, &big, m.data(), a.data()), VM_SUCCESS);
    EXPECT_EQ(big, n);
    EXPECT_EQ(m[static_cast<std::size_t>(n)], -1.0);

    EXPECT_EQ(VmGetIsotopePattern("Q", 0.0, &n, nullptr, nullptr), VM_INVALID_VALUE);
    EXPECT_EQ(VmGetIsotopePattern(nullptr, 0.0, &n, nullptr, nullptr), VM_INVALID_PARAM);
    EXPECT_EQ(VmGetIsotopePattern("H2O", 0.0, nullptr, nullptr, nullptr), VM_INVALID_PARAM);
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
    std::map<long, std::pair<double, double>> byNominal; // sum of a, sum of a*m
    for (const Peak &p : fine) {
        auto &slot = byNominal[std::lround(p.mass)];
        slot.first += p.abundance;
        slot.second += p.abundance * p.mass;
    }
    ASSERT_EQ(static_cast<std::size_t>(n), byNominal.size());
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
    };
    for (const Case &c : cases) {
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
        EXPECT_NEAR(weighted / sum, average, 1e-9 * average + 1e-4) << c.formula;
        EXPECT_TRUE(std::is_sorted(p.begin(), p.end(), [](const Peak &x, const Peak &y) {
            return x.mass < y.mass;
        })) << c.formula;
        if (c.monoisotopic > 0.0) {
            EXPECT_NEAR(p.front().mass, c.monoisotopic, 1e-4) << c.formula;
        }
    }
}

} // namespace
