// SPDX-License-Identifier: GPL-3.0-or-later
// Geometry rules of the main window: the profile selectors on resize and the arrangements of the
// display windows inside the multiple-document area.
#pragma once

#include <vector>

namespace corvix {

struct WindowRect
{
    int Left = 0;
    int Top = 0;
    int Width = 0;
    int Height = 0;
    bool operator==(const WindowRect &) const = default;
};

// Horizontal place of profile selector k (1..5) for a main window of the given width.
struct ComboPlace
{
    int Left = 0;
    int Width = 0;
    bool operator==(const ComboPlace &) const = default;
};
ComboPlace profileComboPlace(int windowWidth, int k);

// "Tile Horiz./Vert.": the spectrum display across the top half, segment and buf/write displays
// side by side below; the buf display takes the segment display's place when that is not open.
// areaWidth/areaHeight are the size of the area the display windows live in.
struct TileHorizVert
{
    WindowRect Spectrum, Segment, BufWrite, Buf;
    bool PlaceBuf = false;
};
TileHorizVert tileHorizVert(int areaWidth, int areaHeight, bool segmentOpen);

// Standard tiling of n windows: "horizontally" stacks them one above the other, each as wide as
// the area; "vertically" places them side by side, each as high as the area.
std::vector<WindowRect> tileWindows(int count, int areaWidth, int areaHeight, bool horizontally);

// Minimised windows lined up from the bottom-left corner, wrapping into rows above.
std::vector<WindowRect> arrangeIcons(int count, int areaWidth, int areaHeight, int iconWidth, int iconHeight);

} // namespace corvix
