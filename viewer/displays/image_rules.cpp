// SPDX-License-Identifier: GPL-3.0-or-later
#include "image_rules.h"

#include "number_text.h"

#include <algorithm>
#include <cmath>
#include <emmintrin.h>

namespace corvix {

// Built once, on the first call, and returned by reference. Each entry holds three texts: the
// type's name and the labels of its two dimensions.
const std::array<ImageTypeInfo, kImageTypeCount> &imageTypes()
{
    static const std::array<ImageTypeInfo, kImageTypeCount> types = {{
        {"masses vs. segments", "Peak", "Segment"},
        {"masses vs. bufs", "Peak", "Buf"},
        {"masses vs. writes", "Peak", "Write"},
        {"masses vs. bufs/writes", "Peak", "Buf/Write"},
        {"segments vs. segments", "Segment", "Segment"},
        {"segments vs. bufs", "Segment", "Buf"},
        {"segments vs. writes", "Segment", "Write"},
        {"segments vs. bufs/writes", "Segment", "Buf/Write"},
        {"bufs vs. writes", "Buf", "Write"},
        {"masses vs. summed segments", "Peak", "Summed Seg."},
    }};
    return types;
}

// Example for 12: i = 1, 2, 3 give small [1, 2, 3] and large [12, 6, 4], and i = 4 stops the loop,
// so the result is [1, 2, 3, 4, 6, 12]. Zero or a negative count gives an empty list. i is 64-bit
// so that i * i cannot overflow near the int32 limit.
std::vector<int32_t> segmentDivisors(int32_t nbrSegments)
{
    std::vector<int32_t> small, large;
    // Pairs (i, n / i) up to the square root: fast also for a recorder's largest segment counts.
    for (int64_t i = 1; i * i <= nbrSegments; ++i)
        if (nbrSegments % i == 0) {
            small.push_back(int32_t(i));
            // For a square such as 16, the root 4 pairs with itself and is stored only once.
            if (i * i != nbrSegments)
                large.push_back(int32_t(nbrSegments / i));
        }
    // large was filled in descending order, so appending it reversed keeps the whole list
    // ascending.
    small.insert(small.end(), large.rbegin(), large.rend());
    return small;
}

FoldSize foldSizeFor(int32_t width, int32_t nbrSegments)
{
    if (width < 1 || nbrSegments < 0)
        return {};
    // The height truncates: width 5 with 12 segments gives {5, 2}, and the last 2 segments are
    // left out. A width from segmentDivisors always divides exactly.
    return {width, nbrSegments / width};
}

ImageRange imageDataRange(const double *z, size_t count)
{
    // These sentinels survive only if no value beats them. A count of 0 leaves them unchanged,
    // which yields {0, 1}. NaN values fail both comparisons and are skipped.
    double lo = 1e100, hi = -1e-100;
    for (size_t i = 0; i < count; ++i) {
        const double v = z[i];
        if (v > hi)
            hi = v;
        if (v < lo)
            lo = v;
    }
    if (lo == 1e100 || hi == -1e-100)
        return {0, 1};
    return {lo, hi};
}

ImageRange copyImageData(const double *z, size_t count, double *out)
{
    double lo = 1e100, hi = -1e-100;
    // The first loop stores single values until out + i is 16-byte aligned, as _mm_stream_pd
    // requires.
    size_t i = 0;
    // The copy is not read again soon: streaming stores keep it from displacing the cache's
    // lines and spare reading the target first.
    for (; i < count && (reinterpret_cast<uintptr_t>(out + i) & 15) != 0; ++i) {
        const double v = z[i];
        out[i] = v;
        hi = v > hi ? v : hi;
        lo = v < lo ? v : lo;
    }
    // The main loop takes pairs: one aligned streaming store per two doubles, and each value is
    // still compared for the range.
    for (; i + 2 <= count; i += 2) {
        const double a = z[i], b = z[i + 1];
        // _mm_set_pd takes the high lane first, so memory receives a and then b in source order.
        _mm_stream_pd(out + i, _mm_set_pd(b, a));
        hi = a > hi ? a : hi;
        lo = a < lo ? a : lo;
        hi = b > hi ? b : hi;
        lo = b < lo ? b : lo;
    }
    // The fence orders the streaming stores before any later store. Without it, a reader of out
    // could see stale data.
    _mm_sfence();
    // Handles an odd value left over, or the whole input when it never reached alignment.
    for (; i < count; ++i) {
        const double v = z[i];
        out[i] = v;
        hi = v > hi ? v : hi;
        lo = v < lo ? v : lo;
    }
    if (lo == 1e100 || hi == -1e-100)
        return {0, 1};
    return {lo, hi};
}

std::optional<double> parseImageLimit(const std::string &text, const NumberSeparators &separators)
{
    // Only the locale's decimal separator is a decimal point; no grouping inside a number.
    const std::string &dec = separators.Decimal;
    std::string t;
    t.reserve(text.size());
    // Example with a "," separator: "1,5" becomes "1.5". "1.5" is rejected because its '.' is not
    // the user's decimal point. With an empty separator, any '.' or ',' rejects the text.
    for (size_t i = 0; i < text.size();) {
        if (!dec.empty() && text.compare(i, dec.size(), dec) == 0) {
            t.push_back('.');
            i += dec.size();
        } else if (text[i] == '.' || text[i] == ',') {
            return std::nullopt; // a separator that is not the user's decimal point
        } else {
            t.push_back(text[i++]);
        }
    }
    const std::optional<double> v = parseDouble(t);
    // Texts that parse to infinity or NaN count as invalid, so the palette range is always finite.
    if (!v || !std::isfinite(*v))
        return std::nullopt;
    return v;
}

ImageScaling scaleImage(const double *z, size_t count, const std::string &yMinText,
                        const std::string &yMaxText, const NumberSeparators &separators)
{
    // An empty limit means "from the data", and then the range is computed from z. Otherwise the
    // data range is never used, so an empty ImageRange is passed on.
    if (yMinText.empty() || yMaxText.empty())
        return {imageDataRange(z, count), {}};
    return scaleImage(ImageRange{}, yMinText, yMaxText, separators);
}

ImageScaling scaleImage(const ImageRange &dataRange, const std::string &yMinText, const std::string &yMaxText,
                        const NumberSeparators &separators)
{
    if (yMinText.empty() || yMaxText.empty())
        return {dataRange, {}};
    // The minimum is checked first: when both texts are bad, only the minimum's text is returned
    // as the error. A minimum above the maximum is kept as typed.
    const std::optional<double> lo = parseImageLimit(yMinText, separators);
    if (!lo)
        return {std::nullopt, yMinText};
    const std::optional<double> hi = parseImageLimit(yMaxText, separators);
    if (!hi)
        return {std::nullopt, yMaxText};
    return {ImageRange{*lo, *hi}, {}};
}

std::string badLimitMessage(const std::string &text)
{
    return "'" + text + "' is not a valid floating point value";
}

bool LimitErrorLatch::shouldReport(const std::string &yMinText, const std::string &yMaxText)
{
    // Only the last pair is remembered. ("a", "5") reports, a repeat of it does not, ("a", "6")
    // reports, and then ("a", "5") reports again.
    const std::pair<std::string, std::string> texts{yMinText, yMaxText};
    if (m_reported && *m_reported == texts)
        return false;
    m_reported = texts;
    return true;
}

int paletteStep(double value, const ImageRange &range)
{
    // One step is 1/32 of the range. For the range 0..64 and the value 10, step = 2 and k = 5.
    const double step = (range.Max - range.Min) * 0.03125;
    double k;
    if (step == 0)
        k = value > range.Min ? kPaletteSteps - 1 : 0;
    else
        k = std::floor((value - range.Min) / step);
    // Values below Min, and NaN, map to step 0. Values at or past kPaletteSteps are clamped to the
    // last step.
    if (!(k >= 0)) // also NaN
        return 0;
    return k >= kPaletteSteps ? kPaletteSteps - 1 : int(k);
}

namespace {

uint32_t pack(double r, double g, double b)
{
    // Each channel is clamped to 0..1 and rounded to 0..255; for example, 0.5 becomes
    // lround(127.5) = 128.
    auto c = [](double v) { return uint32_t(std::lround(std::clamp(v, 0.0, 1.0) * 255)); };
    return c(r) << 16 | c(g) << 8 | c(b);
}

// Linear blend through the given colours (0xRRGGBB) at equal distances.
Palette through(std::initializer_list<uint32_t> colours)
{
    const std::vector<uint32_t> stops(colours);
    Palette p{};
    for (int i = 0; i < kPaletteSteps; ++i) {
        // pos spreads the steps evenly over [0, stops - 1]. Its integer part picks the segment,
        // and its fraction t is the blend weight.
        const double pos = double(i) / (kPaletteSteps - 1) * double(stops.size() - 1);
        // The clamp keeps the last step on the final segment with t = 1, so a + 1 stays in range.
        // At least two stops are needed.
        const size_t a = std::min(size_t(pos), stops.size() - 2);
        const double t = pos - double(a);
        auto ch = [&](uint32_t c, int shift) { return double((c >> shift) & 0xFF) / 255; };
        auto mix = [&](int shift) { return ch(stops[a], shift) * (1 - t) + ch(stops[a + 1], shift) * t; };
        p[size_t(i)] = pack(mix(16), mix(8), mix(0));
    }
    return p;
}

Palette rainbow()
{
    // Hue from violet (270 degrees) down to red (0), full saturation and value.
    Palette p{};
    for (int i = 0; i < kPaletteSteps; ++i) {
        // h runs from 4.5 down to 0 in sixths of the hue circle, and x is the rising or falling
        // channel inside the current sixth. The first step (h = 4.5, x = 0.5) gives r = 0.5, b =
        // 1. The last step (h = 0, x = 0) gives pure red.
        const double h = (270.0 - 270.0 * i / (kPaletteSteps - 1)) / 60.0;
        const double x = 1 - std::fabs(std::fmod(h, 2.0) - 1);
        double r = 0, g = 0, b = 0;
        switch (std::min(int(h), 5)) {
        case 0:
            r = 1, g = x;
            break;
        case 1:
            r = x, g = 1;
            break;
        case 2:
            g = 1, b = x;
            break;
        case 3:
            g = x, b = 1;
            break;
        case 4:
            r = x, b = 1;
            break;
        default:
            r = 1, b = x;
            break;
        }
        p[size_t(i)] = pack(r, g, b);
    }
    return p;
}

} // namespace

Palette paletteColours(int style)
{
    // kStartPalette cannot equal 0, 2, 3 or 4, or the switch would not compile. Style 1 and any
    // unlisted style take the six-stop default. Style 3 is style 2 reversed.
    switch (style) {
    case kStartPalette:
        return through({0x000000, 0x808080, 0xFFFFFF});
    case 0:
        return through({0xC8DCFF, 0xC8FFDC, 0xFFFFC8, 0xFFD2B4, 0xFFB4B4});
    case 2:
        return through({0x000000, 0xFFFFFF});
    case 3:
        return through({0xFFFFFF, 0x000000});
    case 4:
        return rainbow();
    default:
        return through({0x0000C0, 0x00C0FF, 0x00E000, 0xFFFF00, 0xFF8000, 0xFF0000});
    }
}

DrawableRange drawableRange(const ImageRange &range)
{
    // The bounds are put in order, and the flag records that they were swapped: {5, 2} gives Lo 2,
    // Hi 5, true. A zero-width range is widened by 1, so {3, 3} becomes {3, 4}.
    DrawableRange d{std::min(range.Min, range.Max), std::max(range.Min, range.Max), range.Min > range.Max};
    if (d.Hi == d.Lo)
        d.Hi = d.Lo + 1;
    return d;
}

SurfaceGrid surfaceGrid(const double *z, int64_t width, int64_t height, int64_t maxColumns, int64_t maxRows)
{
    SurfaceGrid g;
    // z must hold width * height values, row after row. Any size below 1 returns the default,
    // empty grid.
    if (width < 1 || height < 1 || maxColumns < 1 || maxRows < 1)
        return g;
    // The block size is the ceiling of size / maximum: width 600 with a maximum of 256 gives bx =
    // 3 and 200 columns, and width 257 gives bx = 2 and 129 columns.
    const int64_t bx = (width + maxColumns - 1) / maxColumns, by = (height + maxRows - 1) / maxRows;
    const int64_t cols = (width + bx - 1) / bx, rows = (height + by - 1) / by;
    std::vector<double> sum(size_t(cols * rows), 0.0);
    for (int64_t r = 0; r < height; ++r) {
        const double *line = z + r * width;
        double *out = sum.data() + (r / by) * cols;
        for (int64_t c = 0; c < width; ++c)
            out[c / bx] += line[c];
    }
    // Block i covers [i * b, min((i + 1) * b, n)); its mean 1-based coordinate is the midpoint + 1.
    auto centres = [](int64_t n, int64_t b, int64_t count) {
        std::vector<double> v(static_cast<size_t>(count));
        for (int64_t i = 0; i < count; ++i)
            v[size_t(i)] = (double(i * b) + double(std::min((i + 1) * b, n) - 1)) / 2 + 1;
        return v;
    };
    std::vector<double> xs = centres(width, bx, cols), ys = centres(height, by, rows);
    for (int64_t r = 0; r < rows; ++r)
        for (int64_t c = 0; c < cols; ++c) {
            // Edge blocks can be smaller, so each sum is divided by its own cell count, not by bx
            // * by.
            const int64_t n =
                (std::min((c + 1) * bx, width) - c * bx) * (std::min((r + 1) * by, height) - r * by);
            sum[size_t(r * cols + c)] /= double(n);
        }

    // A lone row or column is drawn as a strip of unit width.
    int64_t outCols = cols, outRows = rows;
    if (cols == 1) {
        xs = {xs[0] - 0.5, xs[0] + 0.5};
        outCols = 2;
    }
    if (rows == 1) {
        ys = {ys[0] - 0.5, ys[0] + 0.5};
        outRows = 2;
    }
    g.Columns = outCols;
    g.Rows = outRows;
    g.X = std::move(xs);
    g.Depth = std::move(ys);
    g.Z.resize(size_t(outCols * outRows));
    for (int64_t r = 0; r < outRows; ++r)
        for (int64_t c = 0; c < outCols; ++c)
            g.Z[size_t(r * outCols + c)] = sum[size_t(std::min(r, rows - 1) * cols + std::min(c, cols - 1))];
    return g;
}

} // namespace corvix
