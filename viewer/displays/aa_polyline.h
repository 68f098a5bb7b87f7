// SPDX-License-Identifier: GPL-3.0-or-later
// Antialiased polylines one pixel wide, written straight into a 32-bit image. The profile charts
// draw their curves with it: a profile line needs two pixels per column (or row) mixed with the
// line's colour, which costs about half of what the painter's stroker spends on the same line, and
// the pixels do not depend on the clip (the charts repaint parts of a line and must get the
// pixels a whole drawing gives). Pixel (i, j) covers [i, i + 1) x [j, j + 1); a line passes
// through the pixels whose centres lie along it and shares each column (row, for a steep line)
// between the two pixels nearest to it, in proportion to its distance from their centres.
#pragma once

#include <cstddef>
#include <cstdint>

namespace corvix {

struct AaPixels
{
    uint32_t *Bits = nullptr; // pixel (0, 0)
    ptrdiff_t Stride = 0;     // pixels from one row to the next
    // The pixels that may be written, inclusive.
    int Left = 0, Top = 0, Right = -1, Bottom = -1;
};

struct AaPoint
{
    double X, Y;
};

// Draws the polyline through points[0, count) in premultiplied ARGB `colour` over the pixels
// (source-over). Each point joins the two segments at it without being drawn twice; points with a
// coordinate that is not a finite number break the line there. Pixels written do not depend on
// the clip: drawing the same line within two clips that do not overlap writes what one drawing
// within both writes.
void drawAaPolyline(const AaPixels &target, const AaPoint *points, size_t count, uint32_t colour);

} // namespace corvix
