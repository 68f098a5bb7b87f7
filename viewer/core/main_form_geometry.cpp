// SPDX-License-Identifier: GPL-3.0-or-later
#include "main_form_geometry.h"

#include <algorithm>
#include <cstdint>

namespace corvix {

// Splits the window width less 26 into five equal shares w; selector k starts at 8 + (k-1)*w and
// is w-8 wide, never below 0. Example: a width of 526 gives w = 100, so k = 3 is placed at Left
// 208 with Width 92.
ComboPlace profileComboPlace(int windowWidth, int k)
{
    const int w = (windowWidth - 26) / 5;
    return {8 + (k - 1) * w, std::max(0, w - 8)};
}

// The height less 4 is halved for the two rows. Example: an area of 804 x 604 gives h = 300 and
// half = 400. Spectrum is then 0,0,800,300, Segment is 0,300,400,300 and BufWrite is
// 400,300,400,300.
TileHorizVert tileHorizVert(int areaWidth, int areaHeight, bool segmentOpen)
{
    TileHorizVert t;
    const int h = std::max(0, (areaHeight - 4) / 2);
    const int fullWidth = std::max(0, areaWidth - 4);
    const int half = fullWidth / 2;
    t.Spectrum = {0, 0, fullWidth, h};
    t.Segment = {0, h, half, h};
    t.BufWrite = {half, h, half, h};
    // Buf is filled in every case with the segment display's slot; callers read PlaceBuf to decide
    // whether to apply it.
    t.PlaceBuf = !segmentOpen;
    t.Buf = {0, h, half, h};
    return t;
}

std::vector<WindowRect> tileWindows(int count, int areaWidth, int areaHeight, bool horizontally)
{
    std::vector<WindowRect> r;
    // A zero or negative count gives an empty list.
    if (count <= 0)
        return r;
    r.reserve(size_t(count));
    const int width = std::max(0, areaWidth);
    const int height = std::max(0, areaHeight);
    for (int i = 0; i < count; ++i) {
        if (horizontally) {
            // Each edge is computed as height*i/count in 64 bits, so the product cannot overflow
            // int. Neighbours share an edge, so the sizes add up exactly to the area. Example: a
            // height of 10 and count 3 give tops 0, 3, 6 and heights 3, 3, 4.
            const int top = int(int64_t(height) * i / count);
            const int bottom = int(int64_t(height) * (i + 1) / count);
            r.push_back({0, top, width, bottom - top});
        } else {
            const int left = int(int64_t(width) * i / count);
            const int right = int(int64_t(width) * (i + 1) / count);
            r.push_back({left, 0, right - left, height});
        }
    }
    return r;
}

std::vector<WindowRect> arrangeIcons(int count, int areaWidth, int areaHeight, int iconWidth, int iconHeight)
{
    std::vector<WindowRect> r;
    if (count <= 0 || iconWidth <= 0 || iconHeight <= 0)
        return r;
    // At least one icon per row, so an area narrower than one icon still gets a layout. Example: a
    // 250-wide, 200-high area with 100x20 icons holds two per row, so icon 2 sits at row 1, col 0
    // and top 200-40 = 160.
    const int perRow = std::max(1, areaWidth / iconWidth);
    for (int i = 0; i < count; ++i) {
        const int row = i / perRow;
        const int col = i % perRow;
        r.push_back({col * iconWidth, areaHeight - (row + 1) * iconHeight, iconWidth, iconHeight});
    }
    return r;
}

namespace {

// One axis of fitWindowRect: the length bounded, then the start moved so that it fits.
void fitSpan(int64_t start, int64_t length, int64_t boundStart, int64_t boundLength, int64_t least,
             int &outStart, int &outLength)
{
    // A negative bound length counts as zero. The arithmetic is done in 64 bits, so boundStart +
    // boundLength cannot overflow.
    boundLength = std::max<int64_t>(boundLength, 0);
    // The window's own minimum wins over small bounds: a window is never cut below it.
    length = std::max(std::min(length, boundLength), std::max<int64_t>(least, 0));
    // Too long for the bounds: it starts where they start.
    start = std::max(boundStart, std::min(start, boundStart + boundLength - length));
    outStart = int(start);
    outLength = int(length);
}

int64_t overlap(int64_t a, int64_t aLength, int64_t b, int64_t bLength)
{
    // Length of the common part of the two spans, 0 when they do not meet.
    return std::max<int64_t>(0, std::min(a + aLength, b + bLength) - std::max(a, b));
}

} // namespace

WindowRect fitWindowRect(const WindowRect &wanted, const WindowRect &bounds, int minWidth, int minHeight)
{
    WindowRect r;
    // The two axes are fitted independently of each other.
    fitSpan(wanted.Left, wanted.Width, bounds.Left, bounds.Width, minWidth, r.Left, r.Width);
    fitSpan(wanted.Top, wanted.Height, bounds.Top, bounds.Height, minHeight, r.Top, r.Height);
    return r;
}

size_t screenForWindow(const WindowRect &wanted, const std::vector<WindowRect> &screens)
{
    size_t best = 0;
    int64_t bestArea = 0;
    // Negative sizes are clamped to 0, so such a window overlaps no screen and gets index 0.
    const int64_t width = std::max(0, wanted.Width);
    const int64_t height = std::max(0, wanted.Height);
    for (size_t i = 0; i < screens.size(); ++i) {
        const WindowRect &s = screens[i];
        const int64_t area = overlap(wanted.Left, width, s.Left, std::max(0, s.Width)) *
                             overlap(wanted.Top, height, s.Top, std::max(0, s.Height));
        // Strictly greater, so on a tie the earlier screen keeps its place, and with no overlap at
        // all the result stays 0.
        if (area > bestArea) {
            best = i;
            bestArea = area;
        }
    }
    return best;
}

} // namespace corvix
