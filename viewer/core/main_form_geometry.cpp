// SPDX-License-Identifier: GPL-3.0-or-later
#include "main_form_geometry.h"

#include <algorithm>

namespace corvix {

ComboPlace profileComboPlace(int windowWidth, int k)
{
    const int w = (windowWidth - 26) / 5;
    return {8 + (k - 1) * w, std::max(0, w - 8)};
}

TileHorizVert tileHorizVert(int areaWidth, int areaHeight, bool segmentOpen)
{
    TileHorizVert t;
    const int h = std::max(0, (areaHeight - 4) / 2);
    const int fullWidth = std::max(0, areaWidth - 4);
    const int half = fullWidth / 2;
    t.Spectrum = {0, 0, fullWidth, h};
    t.Segment = {0, h, half, h};
    t.BufWrite = {half, h, half, h};
    t.PlaceBuf = !segmentOpen;
    t.Buf = {0, h, half, h};
    return t;
}

std::vector<WindowRect> tileWindows(int count, int areaWidth, int areaHeight, bool horizontally)
{
    std::vector<WindowRect> r;
    if (count <= 0)
        return r;
    r.reserve(size_t(count));
    const int width = std::max(0, areaWidth);
    const int height = std::max(0, areaHeight);
    for (int i = 0; i < count; ++i) {
        if (horizontally) {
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
    const int perRow = std::max(1, areaWidth / iconWidth);
    for (int i = 0; i < count; ++i) {
        const int row = i / perRow;
        const int col = i % perRow;
        r.push_back({col * iconWidth, areaHeight - (row + 1) * iconHeight, iconWidth, iconHeight});
    }
    return r;
}

} // namespace corvix
