// SPDX-License-Identifier: GPL-3.0-or-later
#include "toollib.h"

#include <cmath>
#include <gtest/gtest.h>
#include <numeric>
#include <random>
#include <vector>

namespace {

// Packs register length, multiplier and tap mask into one int. bits sits in the low five bits,
// multiplier times 32 in the next six, and taps from bit 11 up. For example, par1(5, 1, 3) = 5 +
// 32 + 6144 = 6181. The fields stay apart only while bits < 32 and multiplier < 64.
int par1(int bits, int multiplier, int taps)
{
    return bits + 32 * multiplier + 2048 * taps;
}

// First tap mask that gives a maximum-length sequence for this register length.
int firstTaps(int bits)
{
    // Tries each nonzero mask below 2^bits in ascending order and takes the first one the size
    // query accepts with VM_SIZE. The maximal-length test shows every other mask is refused with
    // VM_INVALID_VALUE. A result of 0 means no mask was accepted.
    for (int t = 1; t < (1 << bits); ++t) {
        int n = 0;
        if (VmEncImsGetSequence(par1(bits, 1, t), 1, &n, nullptr) == VM_SIZE)
            return t;
    }
    return 0;
}

// Uses the two-step protocol: a call with a null buffer learns the length, then a second call
// fills a buffer of exactly that length. The checks are EXPECT rather than ASSERT, so a failed
// size query leaves n at 0 and the function returns an empty vector.
std::vector<unsigned char> gate(int p1, int p2)
{
    int n = 0;
    EXPECT_EQ(VmEncImsGetSequence(p1, p2, &n, nullptr), VM_SIZE);
    std::vector<unsigned char> g(static_cast<std::size_t>(n));
    EXPECT_EQ(VmEncImsGetSequence(p1, p2, &n, g.data()), VM_SUCCESS);
    return g;
}

// Simulates the encoded measurement as a circular convolution, y[i] = sum over j of g[j] * x[i - j
// mod n]. Adding n before subtracting keeps the unsigned index from wrapping. For example, with n
// = 3, i = 0 and j = 1, it reads x[2]. The cost is O(n^2).
std::vector<double> encode(const std::vector<double> &x, const std::vector<unsigned char> &g)
{
    const std::size_t n = x.size();
    std::vector<double> y(n, 0.0);
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < n; ++j)
            y[i] += g[j] * x[(i + n - j) % n];
    return y;
}

// Moving average over the m segments ending at each segment (circular).
std::vector<double> movingAverage(const std::vector<double> &x, int m)
{
    const std::size_t n = x.size();
    std::vector<double> out(n, 0.0);
    for (std::size_t i = 0; i < n; ++i) {
        for (int r = 0; r < m; ++r)
            out[i] += x[(i + n - static_cast<std::size_t>(r)) % n];
        // m must be at least 1. For example, with m = 2, out[0] = (x[0] + x[n - 1]) / 2.
        out[i] /= m;
    }
    return out;
}

TEST(EncodedIms, MaximumLengthTapsAreExactlyThePrimitivePolynomials)
{
    // Number of primitive polynomials of degree L: phi(2^L - 1) / L.
    const int expected[] = {0, 0, 1, 2, 2, 6, 6, 18, 16};
    for (int bits = 2; bits <= 8; ++bits) {
        int found = 0;
        for (int t = 1; t < (1 << bits); ++t) {
            int n = 0;
            const int rc = VmEncImsGetSequence(par1(bits, 1, t), 1, &n, nullptr);
            if (rc == VM_SIZE) {
                ++found;
                // A maximal-length register of L bits repeats only after 2^L - 1 steps, so 31 for
                // 5 bits.
                EXPECT_EQ(n, (1 << bits) - 1);
            } else {
                // Every rejected mask must fail with this exact code, not with some other error.
                EXPECT_EQ(rc, VM_INVALID_VALUE);
            }
        }
        EXPECT_EQ(found, expected[bits]) << bits;
    }
}

TEST(EncodedIms, GateSequenceShape)
{
    const int taps = firstTaps(5);
    ASSERT_NE(taps, 0);
    // p2 is passed to gate() as the start register; both 7 and 19 fit in 5 bits.
    const std::vector<unsigned char> g1 = gate(par1(5, 1, taps), 7);
    ASSERT_EQ(g1.size(), 31u);
    EXPECT_EQ(std::accumulate(g1.begin(), g1.end(), 0), 16); // (N + 1) / 2 ones
    // With multiplier 3, each element of the base sequence is expected three times in a row: g3[i]
    // = g1[i / 3], so g3[4] equals g1[1].
    const std::vector<unsigned char> g3 = gate(par1(5, 3, taps), 7);
    ASSERT_EQ(g3.size(), 93u);
    for (std::size_t i = 0; i < g3.size(); ++i)
        EXPECT_EQ(g3[i], g1[i / 3]) << i;
    // Another initial register gives a shifted copy of the same sequence.
    const std::vector<unsigned char> other = gate(par1(5, 1, taps), 19);
    bool shifted = false;
    // Tries each cyclic shift d from 0 to 30 and stops at the first one that maps g1 onto other.
    for (std::size_t d = 0; d < 31 && !shifted; ++d) {
        bool same = true;
        for (std::size_t i = 0; i < 31 && same; ++i)
            same = other[i] == g1[(i + d) % 31];
        shifted = same;
    }
    EXPECT_TRUE(shifted);
}

TEST(EncodedIms, DecodingInvertsTheEncoding)
{
    // A fixed seed keeps the random profile, and so any failure, reproducible.
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> dist(0.0, 50.0);
    struct Case
    {
        int bits;
        int multiplier;
    };
    // (bits, multiplier) pairs. The sequence lengths are 7, 127, 252 and 1022 if the length scales
    // with the multiplier as GateSequenceShape checks. The 9-bit case lies beyond the lengths
    // counted in the maximal-length test.
    for (const Case c : {Case{3, 1}, Case{7, 1}, Case{6, 4}, Case{9, 2}}) {
        const int p1 = par1(c.bits, c.multiplier, firstTaps(c.bits));
        const int p2 = 3;
        const std::vector<unsigned char> g = gate(p1, p2);
        const std::size_t n = g.size();
        // Three profiles: random, one narrow peak, flat.
        std::vector<std::vector<double>> x(3, std::vector<double>(n, 0.0));
        for (double &v : x[0])
            v = dist(rng);
        x[1][n / 3] = 1000.0;
        x[2].assign(n, 2.5);
        std::vector<std::vector<double>> y;
        for (const auto &xi : x)
            y.push_back(encode(xi, g));

        // Layout 4: rows of doubles.
        std::vector<std::vector<double>> rowsData = y;
        std::vector<double *> rows;
        for (auto &r : rowsData)
            rows.push_back(r.data());
        ASSERT_EQ(VmEncImsCorrelateMultiProfiles(rows.data(), 4, 3, 0, 0.5f, 2, p1, p2), VM_SUCCESS);
        // Layout 2: one float block, segment-major.
        std::vector<float> block(n * 3);
        // Segment-major interleaving: segment s of profile p is stored at s * 3 + p, so segment 2
        // of profile 1 lands at index 7.
        for (std::size_t s = 0; s < n; ++s)
            for (std::size_t p = 0; p < 3; ++p)
                block[s * 3 + p] = static_cast<float>(y[p][s]);
        ASSERT_EQ(VmEncImsCorrelateMultiProfiles(block.data(), 2, 3, 0, 0.5f, 2, p1, p2), VM_SUCCESS);

        for (std::size_t p = 0; p < 3; ++p) {
            // Decoding is expected to return the profile averaged over multiplier segments, not
            // the profile itself; with multiplier 1 that is x exactly.
            const std::vector<double> want = movingAverage(x[p], c.multiplier);
            for (std::size_t s = 0; s < n; ++s) {
                ASSERT_NEAR(rowsData[p][s], want[s], 1e-9)
                    << c.bits << "/" << c.multiplier << " p" << p << " s" << s;
                // Float rounding grows with the value and with the n-term sums, so the tolerance
                // scales with both. For example, with n = 1022 and want = 1000, it comes to about
                // 10.2.
                ASSERT_NEAR(block[s * 3 + p], want[s], 1e-4 * (1.0 + std::abs(want[s])) * n / 10)
                    << c.bits << "/" << c.multiplier << " p" << p << " s" << s;
            }
        }
    }
}

TEST(EncodedIms, ThresholdMethodZeroesSmallValues)
{
    const int p1 = par1(5, 1, firstTaps(5));
    const std::vector<unsigned char> g = gate(p1, 1);
    // A flat baseline of 0.2 with one peak of 10 at segment 4. Method 1 with threshold 0.5 must
    // bring every baseline segment to 0 and keep the peak at 10.
    std::vector<double> x(31, 0.2);
    x[4] = 10.0;
    std::vector<double> y = encode(x, g);
    double *row = y.data();
    // &row is an array of one row pointer: layout 4 with a single profile.
    ASSERT_EQ(VmEncImsCorrelateMultiProfiles(&row, 4, 1, 1, 0.5f, 2, p1, 1), VM_SUCCESS);
    for (std::size_t s = 0; s < 31; ++s)
        EXPECT_NEAR(y[s], s == 4 ? 10.0 : 0.0, 1e-9) << s;
}

TEST(EncodedIms, BadArgumentsLeaveDataAlone)
{
    const int taps = firstTaps(4);
    const int good = par1(4, 1, taps);
    // Every value is 1.0, so any write by a rejected call shows up in the check after each case.
    std::vector<double> data(15, 1.0);
    double *row = data.data();
    double *nullRow = nullptr;
    std::vector<double> withNan(15, 1.0);
    withNan[7] = std::nan("");
    double *nanRow = withNan.data();
    // Finds the first 4-bit mask the library refuses, for the "short period" case. Of the 15
    // masks, the expected table counts only 2 as maximal, so one is found.
    int nonMaximal = 0;
    for (int t = 1; t < 16 && nonMaximal == 0; ++t) {
        int n = 0;
        if (VmEncImsGetSequence(par1(4, 1, t), 1, &n, nullptr) == VM_INVALID_VALUE)
            nonMaximal = t;
    }
    struct Case
    {
        const char *name;
        void *profiles;
        int layout;
        int method;
        float threshold;
        int mode;
        int p1;
        int p2;
        int rc;
    };
    // Each case changes one argument of an otherwise valid call. Bad pointers, layouts, modes and
    // methods expect VM_INVALID_PARAM; bad numbers expect VM_INVALID_VALUE. "taps beyond register"
    // sets bit 4 of a 4-bit mask, and register 16 needs a fifth bit.
    const Case cases[] = {
        {"null profiles", nullptr, 4, 0, 0.5f, 2, good, 1, VM_INVALID_PARAM},
        {"layout 3", &row, 3, 0, 0.5f, 2, good, 1, VM_INVALID_PARAM},
        {"operation mode 1", &row, 4, 0, 0.5f, 1, good, 1, VM_INVALID_PARAM},
        {"method 7", &row, 4, 7, 0.5f, 2, good, 1, VM_INVALID_PARAM},
        {"NaN threshold", &row, 4, 1, std::nanf(""), 2, good, 1, VM_INVALID_VALUE},
        {"register of 1 bit", &row, 4, 0, 0.5f, 2, par1(1, 1, 1), 1, VM_INVALID_VALUE},
        {"register of 21 bits", &row, 4, 0, 0.5f, 2, par1(21, 1, 1), 1, VM_INVALID_VALUE},
        {"multiplier 0", &row, 4, 0, 0.5f, 2, par1(4, 0, taps), 1, VM_INVALID_VALUE},
        {"no taps", &row, 4, 0, 0.5f, 2, par1(4, 1, 0), 1, VM_INVALID_VALUE},
        {"taps beyond register", &row, 4, 0, 0.5f, 2, par1(4, 1, taps | 16), 1, VM_INVALID_VALUE},
        {"short period", &row, 4, 0, 0.5f, 2, par1(4, 1, nonMaximal), 1, VM_INVALID_VALUE},
        {"zero register", &row, 4, 0, 0.5f, 2, good, 0, VM_INVALID_VALUE},
        {"register beyond bits", &row, 4, 0, 0.5f, 2, good, 16, VM_INVALID_VALUE},
        {"negative parameter", &row, 4, 0, 0.5f, 2, -5, 1, VM_INVALID_VALUE},
        {"null row", &nullRow, 4, 0, 0.5f, 2, good, 1, VM_INVALID_PARAM},
        {"NaN value", &nanRow, 4, 0, 0.5f, 2, good, 1, VM_INVALID_VALUE},
    };
    ASSERT_NE(nonMaximal, 0);
    for (const Case &c : cases) {
        EXPECT_EQ(VmEncImsCorrelateMultiProfiles(c.profiles, c.layout, 1, c.method, c.threshold, c.mode, c.p1,
                                                 c.p2),
                  c.rc)
            << c.name;
        // No rejected call may touch either buffer: data stays all 1.0, and the NaN row keeps both
        // its NaN and its 1.0 values.
        for (double v : data)
            ASSERT_EQ(v, 1.0) << c.name;
        EXPECT_TRUE(std::isnan(withNan[7]));
        EXPECT_EQ(withNan[0], 1.0);
    }
    // A profile count of 0 is refused before anything is read.
    EXPECT_EQ(VmEncImsCorrelateMultiProfiles(&row, 4, 0, 0, 0.5f, 2, good, 1), VM_INVALID_PARAM);
    int n = 0;
    EXPECT_EQ(VmEncImsGetSequence(good, 1, nullptr, nullptr), VM_INVALID_PARAM);
    std::vector<unsigned char> small(3);
    n = 3;
    // When the buffer is too small, the call returns VM_SIZE and reports the needed length, 15 for
    // a 4-bit register.
    EXPECT_EQ(VmEncImsGetSequence(good, 1, &n, small.data()), VM_SIZE);
    EXPECT_EQ(n, 15);
    // Cleanup drops the cached tables; the next call builds them again.
    VmEncImsCleanup();
    EXPECT_EQ(VmEncImsCorrelateMultiProfiles(&row, 4, 1, 0, 0.5f, 2, good, 1), VM_SUCCESS);
    // Called again so that later tests in the process also start with the tables dropped.
    VmEncImsCleanup();
}

} // namespace
