// SPDX-License-Identifier: GPL-3.0-or-later
// Geometry rules of the main window: the profile selectors on resize and the arrangements of the
// display windows inside the multiple-document area.
#pragma once

#include <cstddef>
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

// A window rectangle from the settings file made safe to apply: no larger than the bounds (a
// huge size would cost gigabytes of backing store, or crash), yet never below the window's own
// minimum, and moved so that it lies inside the bounds (a window far off the screen cannot be
// reached); one too large for the bounds starts at their top left.
WindowRect fitWindowRect(const WindowRect &wanted, const WindowRect &bounds, int minWidth, int minHeight);

// The screen a stored window belongs to: the one it overlaps most, else the first one (callers
// pass the primary screen first). Empty screens give 0.
std::size_t screenForWindow(const WindowRect &wanted, const std::vector<WindowRect> &screens);

} // namespace corvix
