// SPDX-License-Identifier: GPL-3.0-or-later
// The image display's rules: folding, colour scaling, limit parsing, the palette steps and the
// reduced surface grid.
#include "image_rules.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

using namespace corvix;

// Each length is tried at two output offsets, so the target starts both shifted by one double and
// unshifted. The lengths cover the empty copy, short runs and runs that reach the large values
// stored near the end.
TEST(ImageRules, CopyMatchesTheRangeAtEveryLengthAndAlignment)
{
    // The copy takes a different path for the aligned middle of the target than for its ends.
    std::vector<double> z(1003);
    // Fills the values -50 to 50 in a scattered order. For example, i = 3 gives 111 % 101 = 10,
    // and 10 - 50 = -40.
    for (size_t i = 0; i < z.size(); ++i)
        z[i] = double((i * 37) % 101) - 50.0;
    // Only copies with n of at least 501 reach this NaN. Only n = 1002 reaches the -1e6 at index
    // 1001, so the expected minimum changes between the two longest lengths.
    z[500] = std::numeric_limits<double>::quiet_NaN();
    z[7] = 1e6;
    z[1001] = -1e6;
    for (size_t offset = 0; offset < 2; ++offset)
        for (size_t n :
             {size_t(0), size_t(1), size_t(2), size_t(3), size_t(8), size_t(9), size_t(1001), size_t(1002)}) {
            // The two extra slots keep the -42 sentinel, so a write past the n copied values shows
            // up at out[offset + n].
            std::vector<double> out(n + 2, -42.0);
            const ImageRange found = copyImageData(z.data(), n, out.data() + offset);
            const ImageRange expected = imageDataRange(z.data(), n);
            // Exact equality is required: the range found while copying must be the same range the
            // reference function finds.
            EXPECT_EQ(found.Min, expected.Min) << offset << " " << n;
            EXPECT_EQ(found.Max, expected.Max) << offset << " " << n;
            for (size_t i = 0; i < n; ++i) {
                // A NaN never compares equal to itself, so a position passes when source and copy
                // are both NaN.
                if (!(std::isnan(z[i]) && std::isnan(out[offset + i]))) {
                    ASSERT_EQ(out[offset + i], z[i]) << offset << " " << n << " " << i;
                }
            }
            EXPECT_EQ(out[offset + n], -42.0);
        }
}

// segmentDivisors returns the divisors in ascending order. It returns an empty list for zero and
// negative counts.
TEST(ImageRules, DivisorsAndFoldSizes)
{
    const struct
    {
        int32_t n;
        std::vector<int32_t> divisors;
    } cases[] = {
        {0, {}}, {-3, {}}, {1, {1}}, {12, {1, 2, 3, 4, 6, 12}}, {16, {1, 2, 4, 8, 16}}, {13, {1, 13}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(segmentDivisors(c.n), c.divisors) << c.n;
    // Adding one to each prime's exponent and multiplying gives the divisor count:
    // (1+1)(2+1)(1+1)^5 = 2 * 3 * 32 = 192.
    EXPECT_EQ(segmentDivisors(2147483646).size(), 192u); // 2 * 3^2 * 7 * 11 * 31 * 151 * 331

    const struct
    {
        int32_t width, n, w, h;
    } folds[] = {{2, 12, 2, 6}, {12, 12, 12, 1}, {0, 12, 0, 0}, {5, 12, 5, 2}, {4, 0, 4, 0}};
    for (const auto &f : folds) {
        const FoldSize s = foldSizeFor(f.width, f.n);
        EXPECT_EQ(s.Width, f.w) << f.width << " " << f.n;
        EXPECT_EQ(s.Height, f.h) << f.width << " " << f.n;
    }
}

TEST(ImageRules, ScalingFromDataOrTypedLimits)
{
    // The first member acts as the decimal separator, as the "1,5" case under comma shows.
    const NumberSeparators dot{".", ","}, comma{",", "."};
    const std::vector<double> zeros(6, 0.0), negative{-5, -1e-90, -3}, mixed{3, -2, 7.5, 0};
    const struct
    {
        const std::vector<double> *z;
        const char *lo, *hi;
        NumberSeparators sep;
        double min, max;
    } cases[] = {
        {nullptr, "", "", dot, 0, 1},       // no pixels
        {&zeros, "", "", dot, 0, 0},        // zeros only
        {&negative, "", "", dot, 0, 1},     // every value below -1e-100
        {&mixed, "", "", dot, -2, 7.5},     // from the data
        {&mixed, "1", "", dot, -2, 7.5},    // one limit typed: still the data
        {&mixed, "", "x", dot, -2, 7.5},    // the other one, not even a number
        {&mixed, "1.5", "4", dot, 1.5, 4},  // typed
        {&mixed, "9", " -1 ", dot, 9, -1},  // typed reversed, used as typed
        {&mixed, "1,5", "4", comma, 1.5, 4} // the user's decimal comma
    };
    // Every case is scaled twice, once from the raw pixels and once from the range copyImageData
    // reports. The two results must match.
    for (const auto &c : cases) {
        const ImageScaling s =
            scaleImage(c.z ? c.z->data() : nullptr, c.z ? c.z->size() : 0, c.lo, c.hi, c.sep);
        // An absent Range means a limit was rejected. None of these cases may be rejected.
        ASSERT_TRUE(s.Range) << c.lo << "|" << c.hi;
        EXPECT_EQ(s.Range->Min, c.min) << c.lo << "|" << c.hi;
        EXPECT_EQ(s.Range->Max, c.max) << c.lo << "|" << c.hi;
        // The range found while copying the image for drawing scales the same.
        std::vector<double> copy(c.z ? c.z->size() : 0, -42.0);
        // For the empty case this copies nothing from a null pointer. The range it returns must
        // still scale to 0..1.
        const ImageRange found = copyImageData(c.z ? c.z->data() : nullptr, copy.size(), copy.data());
        if (c.z) {
            EXPECT_EQ(copy, *c.z);
        }
        // This overload takes the range already found, so drawing need not scan the pixels again.
        const ImageScaling k = scaleImage(found, c.lo, c.hi, c.sep);
        ASSERT_TRUE(k.Range) << c.lo << "|" << c.hi;
        EXPECT_EQ(k.Range->Min, c.min) << c.lo << "|" << c.hi;
        EXPECT_EQ(k.Range->Max, c.max) << c.lo << "|" << c.hi;
    }

    // Each case gives the single text expected to be reported. It can be either limit. Infinity,
    // NaN, an overflowing exponent and the other locale's separator are all rejected.
    const struct
    {
        const char *lo, *hi;
        NumberSeparators sep;
        const char *bad;
    } bad[] = {{"abc", "1", dot, "abc"},   {"1", "2x", dot, "2x"},   {"1,5", "4", dot, "1,5"},
               {"1.5", "4", comma, "1.5"}, {"inf", "4", dot, "inf"}, {"0", "1e999", dot, "1e999"},
               {"nan", "1", dot, "nan"}};
    for (const auto &b : bad) {
        const ImageScaling s = scaleImage(mixed.data(), mixed.size(), b.lo, b.hi, b.sep);
        EXPECT_FALSE(s.Range) << b.lo << "|" << b.hi;
        // BadText holds the rejected limit exactly as typed.
        EXPECT_EQ(s.BadText, b.bad);
        EXPECT_EQ(scaleImage(ImageRange{-2, 7.5}, b.lo, b.hi, b.sep).BadText, b.bad);
    }
    // The message quotes the rejected text inside single quotes.
    EXPECT_EQ(badLimitMessage("abc"), "'abc' is not a valid floating point value");
}

TEST(ImageRules, BadLimitIsReportedOncePerEdit)
{
    // The latch reports a bad pair only when it differs from the last reported pair. Redraws with
    // unchanged text therefore raise one message.
    LimitErrorLatch latch;
    EXPECT_TRUE(latch.shouldReport("x", "1"));
    EXPECT_FALSE(latch.shouldReport("x", "1")); // the next redraws
    EXPECT_FALSE(latch.shouldReport("x", "1"));
    EXPECT_TRUE(latch.shouldReport("xy", "1")); // edited, still bad
    // clear() forgets the last pair, so the same bad text is reported again after a good pair.
    latch.clear();                              // a good pair was seen
    EXPECT_TRUE(latch.shouldReport("xy", "1"));
}

TEST(ImageRules, PaletteStepsAndColours)
{
    // 32 steps across 0..32 give each step a width of 1. Values clamp to the first and last step,
    // and 15.5 truncates to 15. NaN falls into step 0.
    const ImageRange r{0, 32}; // step 1
    const struct
    {
        double v;
        int step;
    } cases[] = {{-5, 0},  {0, 0},      {0.99, 0},
                 {1, 1},   {15.5, 15},  {31, 31},
                 {32, 31}, {1e300, 31}, {std::numeric_limits<double>::quiet_NaN(), 0}};
    for (const auto &c : cases)
        EXPECT_EQ(paletteStep(c.v, r), c.step) << c.v;
    // Reversed limits: the steps run downwards from the minimum.
    EXPECT_EQ(paletteStep(32, {32, 0}), 0);
    // With the range reversed, 0.5 lies just above the far end, so it lands in the last step.
    EXPECT_EQ(paletteStep(0.5, {32, 0}), 31);
    // Both ends equal.
    EXPECT_EQ(paletteStep(0, {0, 0}), 0);
    // An empty range maps its own value to step 0 and anything above it to the last step.
    EXPECT_EQ(paletteStep(1, {0, 0}), kPaletteSteps - 1);

    // Style 2 runs from black to white and style 3 from white to black.
    EXPECT_EQ(paletteColours(2).front(), 0x000000u);
    EXPECT_EQ(paletteColours(2).back(), 0xFFFFFFu);
    EXPECT_EQ(paletteColours(3).front(), 0xFFFFFFu);
    EXPECT_EQ(paletteColours(3).back(), 0x000000u);
    EXPECT_EQ(paletteColours(kStartPalette)[0], 0x000000u);
    EXPECT_EQ(paletteColours(4).back(), 0xFF0000u);
    EXPECT_EQ(paletteColours(7), paletteColours(1)); // any other index is "Strong"
    // Styles -1 and 4 are covered as well as 0 to 3. Index -1 is expected to fall back to the
    // Strong palette like 7 does.
    for (int style = -1; style < 5; ++style) {
        const Palette p = paletteColours(style);
        for (size_t i = 1; i < p.size(); ++i)
            EXPECT_NE(p[i], p[i - 1]) << style << " " << i; // 32 distinct steps
    }

    // Equal limits are widened so the drawn range is never empty. A reversed pair is given low
    // first with Reversed set.
    const DrawableRange d = drawableRange({5, 5});
    EXPECT_LT(d.Lo, d.Hi);
    EXPECT_TRUE(drawableRange({9, -1}).Reversed);
    EXPECT_EQ(drawableRange({9, -1}).Lo, -1);
}

TEST(ImageRules, SurfaceGridKeepsSmallImagesAndAveragesLargeOnes)
{
    // 3 x 2 unchanged.
    const std::vector<double> small{1, 2, 3, 4, 5, 6};
    // Arguments are the pixels, columns, rows and the largest column and row counts. X and Depth
    // hold one-based centres, so columns 1..3 and rows 1..2 stay as they are.
    SurfaceGrid g = surfaceGrid(small.data(), 3, 2, 256, 256);
    EXPECT_EQ(g.X, (std::vector<double>{1, 2, 3}));
    EXPECT_EQ(g.Depth, (std::vector<double>{1, 2}));
    EXPECT_EQ(g.Z, small);

    // 5 x 4 into at most 2 x 2: blocks of 3 x 2 columns/rows (the last column block narrower).
    std::vector<double> z(20);
    for (size_t i = 0; i < z.size(); ++i)
        z[i] = double(i);
    g = surfaceGrid(z.data(), 5, 4, 2, 2);
    ASSERT_EQ(g.Columns, 2);
    ASSERT_EQ(g.Rows, 2);
    // Columns 1..3 average to 2 and columns 4..5 to 4.5. Rows 1..2 average to 1.5 and rows 3..4 to
    // 3.5.
    EXPECT_EQ(g.X, (std::vector<double>{2, 4.5}));
    EXPECT_EQ(g.Depth, (std::vector<double>{1.5, 3.5}));
    // Rows are 5 values wide, so the first block takes indices 0..2 and 5..7.
    EXPECT_DOUBLE_EQ(g.Z[0], (0 + 1 + 2 + 5 + 6 + 7) / 6.0);
    EXPECT_DOUBLE_EQ(g.Z[1], (3 + 4 + 8 + 9) / 4.0);
    // Z[3] is the lower right block: rows 2..3, columns 3..4.
    EXPECT_DOUBLE_EQ(g.Z[3], (13 + 14 + 18 + 19) / 4.0);

    // A single row becomes a strip of two.
    g = surfaceGrid(small.data(), 6, 1, 256, 256);
    // The single row is repeated as a second row. Z[6] is the first value of that copy, small[0].
    EXPECT_EQ(g.Rows, 2);
    EXPECT_EQ(g.Depth, (std::vector<double>{0.5, 1.5}));
    EXPECT_EQ(g.Z[6], 1);

    // 10^7 pixels stay within the limit.
    std::vector<double> big(size_t(4000) * 2500, 1.0);
    // Every pixel is 1.0, so any block average must also be 1.0.
    g = surfaceGrid(big.data(), 4000, 2500, 256, 256);
    EXPECT_LE(g.Columns, 256);
    EXPECT_LE(g.Rows, 256);
    EXPECT_DOUBLE_EQ(g.Z.back(), 1.0);

    // Null data with no columns or rows gives an empty grid.
    EXPECT_EQ(surfaceGrid(nullptr, 0, 0, 256, 256).Columns, 0);
}
