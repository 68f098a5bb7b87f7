// SPDX-License-Identifier: GPL-3.0-or-later
// Rules of the image display without widgets: the ten slice types with their axis titles, the
// segment folding of type 4, the colour scaling from the data or from typed limits, the 32-step
// palettes, and the reduced grid the 3-D surface draws.
#pragma once

#include "number_format.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace corvix {

inline constexpr int kImageTypeCount = 10;

struct ImageTypeInfo
{
    const char *Item;        // entry of the type list
    const char *BottomTitle; // title of the column axis
    const char *DepthTitle;  // title of the row axis
};

// The slice types by ImageType 0..9.
const std::array<ImageTypeInfo, kImageTypeCount> &imageTypes();

// Every divisor of nbrSegments in ascending order; empty for nbrSegments < 1.
std::vector<int32_t> segmentDivisors(int32_t nbrSegments);

// Fold size of type 4: width segments per row and nbrSegments div width rows; 0 x 0 for a width
// below 1.
struct FoldSize
{
    int32_t Width = 0;
    int32_t Height = 0;
};
FoldSize foldSizeFor(int32_t width, int32_t nbrSegments);

// The colour range of the image. Empty limit texts take the range from the data; typed limits
// are used as they are (also min > max).
struct ImageRange
{
    double Min = 0;
    double Max = 1;
};
ImageRange imageDataRange(const double *z, size_t count);
// Copies the image and finds its data range (as imageDataRange) in the same pass.
ImageRange copyImageData(const double *z, size_t count, double *out);

// A typed limit in the user's notation; nothing when it is not a finite number.
std::optional<double> parseImageLimit(const std::string &text, const NumberSeparators &separators);

struct ImageScaling
{
    // Nothing when a limit is not a number: the previous range stays.
    std::optional<ImageRange> Range;
    // The text that is not a number (set exactly when Range is empty).
    std::string BadText;
};
ImageScaling scaleImage(const double *z, size_t count, const std::string &yMinText,
                        const std::string &yMaxText, const NumberSeparators &separators);
// The same with the data range already known.
ImageScaling scaleImage(const ImageRange &dataRange, const std::string &yMinText, const std::string &yMaxText,
                        const NumberSeparators &separators);

// Message for a limit that is not a number.
std::string badLimitMessage(const std::string &text);

// Reports a bad limit once for each pair of texts: redraws with the same texts stay quiet until
// the texts change or a good pair was seen.
class LimitErrorLatch
{
  public:
    // True when an error about these texts should be shown now.
    bool shouldReport(const std::string &yMinText, const std::string &yMaxText);
    void clear() { m_reported.reset(); }

  private:
    std::optional<std::pair<std::string, std::string>> m_reported;
};

// The palette: 32 steps of (max - min) / 32 from min; values below min take the first step and
// values from the last step on the last one. With min > max the steps run downwards.
inline constexpr int kPaletteSteps = 32;
int paletteStep(double value, const ImageRange &range);

// Palette styles by the item index of the palette list: 0 "Pale", 1 "Strong", 2 "Gray scale",
// 3 "Inverted Gray", 4 "Rainbow"; any other index is "Strong". kStartPalette is the palette before
// one was chosen: black through grey to white.
inline constexpr int kStartPalette = -1;
using Palette = std::array<uint32_t, kPaletteSteps>; // 0xRRGGBB
Palette paletteColours(int style);
inline constexpr std::array<const char *, 5> kPaletteItems = {"Pale", "Strong", "Gray scale", "Inverted Gray",
                                                              "Rainbow"};

// A range a chart can draw: lo < hi; Reversed when the palette runs from hi down to lo.
struct DrawableRange
{
    double Lo = 0;
    double Hi = 1;
    bool Reversed = false;
};
DrawableRange drawableRange(const ImageRange &range);

// The image reduced to at most maxColumns x maxRows cells for the 3-D surface: each cell is the
// mean of its block, placed at the block's mean coordinates (1-based like the image). An image
// of one row or column gets a second one beside it, as a surface needs two of each.
struct SurfaceGrid
{
    int64_t Columns = 0;
    int64_t Rows = 0;
    std::vector<double> X;     // per column
    std::vector<double> Depth; // per row
    std::vector<double> Z;     // Rows x Columns, row-major
};
SurfaceGrid surfaceGrid(const double *z, int64_t width, int64_t height, int64_t maxColumns, int64_t maxRows);

} // namespace corvix
