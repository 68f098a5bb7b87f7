// SPDX-License-Identifier: GPL-3.0-or-later
#include "aa_polyline.h"

#include <cmath>
#include <cstdint>
#include <gtest/gtest.h>
#include <limits>
#include <random>
#include <vector>

using namespace corvix;

namespace {

constexpr int kWidth = 64, kHeight = 48;
constexpr uint32_t kWhite = 0xffffffffu, kRed = 0xffff0000u;

struct Image
{
    std::vector<uint32_t> Pixels = std::vector<uint32_t>(size_t(kWidth) * kHeight, kWhite);
    uint32_t at(int x, int y) const { return Pixels[size_t(y) * kWidth + size_t(x)]; }
    AaPixels target(int left = 0, int top = 0, int right = kWidth - 1, int bottom = kHeight - 1)
    {
        return {Pixels.data(), kWidth, left, top, right, bottom};
    }
    // Red drawn into each pixel: 255 minus its green (on white).
    int ink(int x, int y) const { return 255 - int((at(x, y) >> 8) & 0xff); }
};

Image draw(const std::vector<AaPoint> &points, uint32_t colour = kRed)
{
    Image image;
    drawAaPolyline(image.target(), points.data(), points.size(), colour);
    return image;
}

} // namespace

// Lines through pixel centres fill those pixels; a line halfway between two rows shares them.
TEST(AaPolyline, LinesThroughPixelCentres)
{
    const struct
    {
        const char *what;
        std::vector<AaPoint> points;
        std::vector<std::pair<int, int>> full; // pixels at full colour, nothing else drawn
    } cases[] = {
        {"horizontal", {{10.5, 5.5}, {14.5, 5.5}}, {{10, 5}, {11, 5}, {12, 5}, {13, 5}, {14, 5}}},
        {"upright, drawn upwards", {{3.5, 9.5}, {3.5, 6.5}}, {{3, 9}, {3, 8}, {3, 7}, {3, 6}}},
        {"diagonal", {{20.5, 20.5}, {23.5, 23.5}}, {{20, 20}, {21, 21}, {22, 22}, {23, 23}}},
        {"a bend",
         {{30.5, 10.5}, {32.5, 10.5}, {32.5, 12.5}},
         {{30, 10}, {31, 10}, {32, 10}, {32, 11}, {32, 12}}},
    };
    for (const auto &c : cases) {
        const Image image = draw(c.points);
        int drawn = 0;
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x)
                drawn += image.at(x, y) != kWhite;
        EXPECT_EQ(drawn, int(c.full.size())) << c.what;
        for (const auto &[x, y] : c.full)
            EXPECT_EQ(image.at(x, y), kRed) << c.what << " at " << x << "," << y;
    }
    // Halfway between rows 5 and 6: both at half the colour, in every column.
    const Image half = draw({{10.5, 6.0}, {14.5, 6.0}});
    for (int x = 10; x <= 14; ++x) {
        EXPECT_NEAR(half.ink(x, 5), 128, 1) << x;
        EXPECT_NEAR(half.ink(x, 6), 128, 1) << x;
    }
}

// A point joining two segments is drawn once: a translucent line shows no darker pixel there.
TEST(AaPolyline, JoinsAreDrawnOnce)
{
    const uint32_t halfRed = 0x80800000u; // premultiplied
    const Image image = draw({{10.5, 5.5}, {15.5, 5.5}, {20.5, 5.5}}, halfRed);
    for (int x = 10; x <= 20; ++x)
        EXPECT_EQ(image.at(x, 5), image.at(10, 5)) << x;
    EXPECT_NE(image.at(10, 5), kWhite);
}

// Drawing within clips that do not overlap gives the pixels of one drawing within all of them
// (the charts repaint parts of a line), whatever the line and the colours; nothing is written
// outside a clip (the clips stay two pixels inside the image, so that such a write shows).
TEST(AaPolyline, ClipsDoNotChangePixels)
{
    std::mt19937 random(7);
    std::uniform_real_distribution<double> x(-10, kWidth + 10), y(-10, kHeight + 10);
    std::uniform_int_distribution<uint32_t> grey(0, 255);
    for (int trial = 0; trial < 200; ++trial) {
        std::vector<AaPoint> points;
        for (int i = 0; i < 6; ++i)
            points.push_back({x(random), y(random)});
        // Over a background of any colour: pixel pairs are mixed together, except at a clip's edge.
        const uint32_t background = 0xff000000u | grey(random) << 16 | grey(random) << 8 | grey(random);
        const uint32_t colour = trial % 3 == 0 ? 0x80600000u : kRed; // premultiplied
        Image whole, parts;
        whole.Pixels.assign(whole.Pixels.size(), background);
        parts.Pixels = whole.Pixels;
        constexpr int left = 2, top = 2, right = kWidth - 3, bottom = kHeight - 3;
        drawAaPolyline(whole.target(left, top, right, bottom), points.data(), points.size(), colour);
        const int cutX = 5 + trial % 50, cutY = 3 + trial % 40;
        const int clips[3][4] = {
            {left, top, cutX - 1, bottom}, {cutX, top, right, cutY - 1}, {cutX, cutY, right, bottom}};
        for (const auto &c : clips) {
            Image part;
            part.Pixels.assign(part.Pixels.size(), background);
            drawAaPolyline(part.target(c[0], c[1], c[2], c[3]), points.data(), points.size(), colour);
            for (int py = 0; py < kHeight; ++py)
                for (int px = 0; px < kWidth; ++px) {
                    const bool inside = px >= c[0] && px <= c[2] && py >= c[1] && py <= c[3];
                    if (inside)
                        parts.Pixels[size_t(py) * kWidth + size_t(px)] = part.at(px, py);
                    else
                        ASSERT_EQ(part.at(px, py), background) << trial << " at " << px << "," << py;
                }
        }
        for (int py = 0; py < kHeight; ++py)
            for (int px = 0; px < kWidth; ++px)
                ASSERT_EQ(whole.at(px, py), parts.at(px, py)) << trial << " at " << px << "," << py;
    }
}

// Points that are not numbers break the line; points far away draw only within the clip, at once.
TEST(AaPolyline, BreaksAndFarPoints)
{
    const double nan = std::numeric_limits<double>::quiet_NaN(),
                 inf = std::numeric_limits<double>::infinity();
    const Image broken = draw({{5.5, 5.5}, {10.5, 5.5}, {nan, 5.5}, {20.5, 5.5}, {25.5, 5.5}});
    EXPECT_EQ(broken.at(10, 5), kRed);
    EXPECT_EQ(broken.at(20, 5), kRed);
    for (int x = 11; x < 20; ++x)
        EXPECT_EQ(broken.at(x, 5), kWhite) << x;
    const struct
    {
        const char *what;
        std::vector<AaPoint> points;
        bool drawsInside;
    } cases[] = {
        {"nothing", {}, false},
        {"one point", {{5.5, 5.5}}, false},
        {"infinite end", {{5.5, 5.5}, {inf, 5.5}}, false},
        {"across from far away", {{-1e300, 20.5}, {1e300, 20.5}}, true},
        {"steep from far away", {{30.5, -1e18}, {31.5, 1e18}}, true},
        {"far above", {{0, -1e9}, {60, -1e9 + 3}}, false},
    };
    for (const auto &c : cases) {
        const Image image = draw(c.points);
        bool any = false;
        for (const uint32_t p : image.Pixels)
            any = any || p != kWhite;
        EXPECT_EQ(any, c.drawsInside) << c.what;
    }
}
