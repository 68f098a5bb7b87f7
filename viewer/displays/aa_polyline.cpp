// SPDX-License-Identifier: GPL-3.0-or-later
#include "aa_polyline.h"

#include <algorithm>
#include <cmath>
#include <utility>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace corvix {

namespace {

// Per byte, (x * a + y * (255 - a)) / 255, rounded (two bytes at a time; the same rounding as
// the SSE2 mixing below, so that either gives the same pixel).
inline uint32_t interpolate(uint32_t x, uint32_t y, uint32_t a)
{
    const uint32_t b = 255 - a;
    uint32_t t = (x & 0xff00ffu) * a + (y & 0xff00ffu) * b + 0x800080u;
    t = ((t + ((t >> 8) & 0xff00ffu)) >> 8) & 0xff00ffu;
    uint32_t u = ((x >> 8) & 0xff00ffu) * a + ((y >> 8) & 0xff00ffu) * b + 0x800080u;
    u = (u + ((u >> 8) & 0xff00ffu)) & 0xff00ff00u;
    return u | t;
}

// Per byte, x * a / 255, rounded.
inline uint32_t byteMul(uint32_t x, uint32_t a)
{
    uint32_t t = (x & 0xff00ffu) * a + 0x800080u;
    t = ((t + ((t >> 8) & 0xff00ffu)) >> 8) & 0xff00ffu;
    x = ((x >> 8) & 0xff00ffu) * a + 0x800080u;
    x = (x + ((x >> 8) & 0xff00ffu)) & 0xff00ff00u;
    return x | t;
}

// The colour at `coverage` (0 to 255) over the pixel: an opaque colour mixes with it, any other
// is laid over it (premultiplied).
template <bool Opaque> inline void blend(uint32_t *pixel, uint32_t colour, uint32_t coverage)
{
    if constexpr (Opaque) {
        *pixel = interpolate(colour, *pixel, coverage);
    } else {
        const uint32_t s = byteMul(colour, coverage);
        *pixel = s + byteMul(*pixel, 255 - (s >> 24));
    }
}

// Nearest integer (halves to even); a single instruction where there is SSE2, a call otherwise.
inline int64_t roundToInt64(double v)
{
#if defined(__SSE2__) && defined(__x86_64__)
    return _mm_cvtsd_si64(_mm_set_sd(v));
#else
    return std::llrint(v);
#endif
}

// The steps along a segment's major axis: the pixels whose centres (i + 0.5) lie in [from, to) in
// the direction of travel ([from, to] for the last segment of a line, so that its end is drawn
// too), as the first and last index within [low, high]; false when there are none.
bool steps(double from, double to, bool withEnd, int low, int high, int &first, int &last)
{
    // Kept within the clip (plus one) before they become integers: coordinates may be far out.
    const auto clamp = [low, high](double v) { return std::clamp(v, double(low) - 1, double(high) + 1); };
    double a, b;
    if (to > from) {
        a = std::ceil(from - 0.5);
        b = withEnd ? std::floor(to - 0.5) : std::ceil(to - 0.5) - 1;
    } else {
        a = withEnd ? std::ceil(to - 0.5) : std::floor(to - 0.5) + 1;
        b = std::floor(from - 0.5);
    }
    if (!(a <= b))
        return false;
    first = std::max(int(clamp(a)), low);
    last = std::min(int(clamp(b)), high);
    return first <= last;
}

#if defined(__SSE2__)
// Per 16-bit lane, (colour * a + pixel * (255 - a)) / 255, rounded.
inline __m128i mix16(__m128i colour16, __m128i pixel16, __m128i a)
{
    __m128i t = _mm_add_epi16(_mm_mullo_epi16(colour16, a),
                              _mm_mullo_epi16(pixel16, _mm_sub_epi16(_mm_set1_epi16(255), a)));
    t = _mm_add_epi16(t, _mm_set1_epi16(128));
    return _mm_srli_epi16(_mm_add_epi16(t, _mm_srli_epi16(t, 8)), 8);
}

// An opaque colour (colour16: its bytes in 16-bit lanes, twice) mixed into two pixels, the first
// at coverage 255 - `far`, the second at `far`.
inline void mixPair(uint32_t *p0, uint32_t *p1, __m128i colour16, uint32_t far)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i pixels =
        _mm_unpacklo_epi8(_mm_unpacklo_epi32(_mm_cvtsi32_si128(int(*p0)), _mm_cvtsi32_si128(int(*p1))), zero);
    const __m128i a = _mm_unpacklo_epi64(_mm_set1_epi16(short(255 - far)), _mm_set1_epi16(short(far)));
    const __m128i packed = _mm_packus_epi16(mix16(colour16, pixels, a), zero);
    *p0 = uint32_t(_mm_cvtsi128_si32(packed));
    *p1 = uint32_t(_mm_cvtsi128_si32(_mm_srli_si128(packed, 4)));
}
#endif

// One segment: per step along the major axis, the two pixels across it nearest to the line.
// `at(major, minor)` is the pixel for a pair of coordinates. Each step's position across is
// computed from the segment alone (not from the step before), so the pixels do not depend on
// where the clip starts.
template <bool Opaque, typename At>
void drawRun(double m0, double n0, double m1, double n1, bool withEnd, int lowM, int highM, int lowN,
             int highN, uint32_t colour, At at)
{
    int first = 0, last = 0;
    if (!steps(m0, m1, withEnd, lowM, highM, first, last))
        return;
    // Across at step i: start + i * slope, less half a pixel (pixel centres).
    const double slope = (n1 - n0) / (m1 - m0);
    const double start = n0 - 0.5 - (m0 - 0.5) * slope;
    // Only the steps where the line lies across the pixels that may be written (a step more on
    // each side; the test below decides). Nothing to narrow when all of the segment does.
    const bool within =
        std::min(n0, n1) - 0.5 >= double(lowN) - 1 && std::max(n0, n1) - 0.5 <= double(highN) + 1;
    if (!within && slope == 0) {
        if (!(start >= double(lowN) - 1 && start < double(highN) + 1))
            return;
    } else if (!within) {
        double a = (double(lowN) - 1 - start) / slope, b = (double(highN) + 1 - start) / slope;
        if (a > b)
            std::swap(a, b);
        a = std::floor(a) - 1;
        b = std::ceil(b) + 1;
        if (!(a <= double(last) && b >= double(first)))
            return;
        first = std::max(first, int(std::max(a, double(first))));
        last = std::min(last, int(std::min(b, double(last))));
    }
    // Positions in 1/2^32 pixel, rounded to 1/256 (the coverage's unit), summed from the segment's
    // own start and step: integers, so each step gets the same position whichever step the clip
    // starts at. Bounded: |slope| <= 1 along the major axis, and some step here lies across the clip.
    constexpr double kUnit = 4294967296.0;
    const int64_t step = roundToInt64(slope * kUnit);
    int64_t position = roundToInt64(start * kUnit) + (int64_t(1) << 23) + int64_t(first) * step;
#if defined(__SSE2__)
    const __m128i colour16 =
        _mm_unpacklo_epi8(_mm_unpacklo_epi32(_mm_cvtsi32_si128(int(colour)), _mm_cvtsi32_si128(int(colour))),
                          _mm_setzero_si128());
#endif
    for (int i = first; i <= last; ++i, position += step) {
        const int64_t below = position >> 32;
        if (below < int64_t(lowN) - 1 || below > int64_t(highN))
            continue;
        const int r = int(below);
        const uint32_t far = uint32_t(position >> 24) & 0xffu;
#if defined(__SSE2__)
        if (Opaque && r >= lowN && r + 1 <= highN) {
            mixPair(at(i, r), at(i, r + 1), colour16, far);
            continue;
        }
#endif
        if (r >= lowN)
            blend<Opaque>(at(i, r), colour, 255 - far);
        if (r + 1 <= highN && far != 0)
            blend<Opaque>(at(i, r + 1), colour, far);
    }
}

template <bool Opaque>
void drawSegment(const AaPixels &t, const AaPoint &p, const AaPoint &q, bool withEnd, uint32_t colour)
{
    const double dx = q.X - p.X, dy = q.Y - p.Y;
    if (std::abs(dx) >= std::abs(dy)) {
        if (dx == 0)
            return;
        drawRun<Opaque>(p.X, p.Y, q.X, q.Y, withEnd, t.Left, t.Right, t.Top, t.Bottom, colour,
                        [&t](int x, int y) { return t.Bits + ptrdiff_t(y) * t.Stride + x; });
    } else {
        drawRun<Opaque>(p.Y, p.X, q.Y, q.X, withEnd, t.Top, t.Bottom, t.Left, t.Right, colour,
                        [&t](int y, int x) { return t.Bits + ptrdiff_t(y) * t.Stride + x; });
    }
}

} // namespace

void drawAaPolyline(const AaPixels &target, const AaPoint *points, size_t count, uint32_t colour)
{
    if (target.Bits == nullptr || target.Left > target.Right || target.Top > target.Bottom ||
        (colour >> 24) == 0)
        return;
    const auto finite = [points](size_t i) {
        return std::isfinite(points[i].X) && std::isfinite(points[i].Y);
    };
    // A segment writes pixels within a pixel and a half of the box of its ends: one clear of the
    // clip by two pixels is passed over before anything is worked out for it (a profile partly or
    // wholly beyond the plot rectangle has many).
    const double left = double(target.Left) - 2, right = double(target.Right) + 2;
    const double top = double(target.Top) - 2, bottom = double(target.Bottom) + 2;
    for (size_t i = 0; i + 1 < count; ++i) {
        if (!finite(i) || !finite(i + 1))
            continue;
        const AaPoint &p = points[i], &q = points[i + 1];
        if ((p.X < left && q.X < left) || (p.X > right && q.X > right) || (p.Y < top && q.Y < top) ||
            (p.Y > bottom && q.Y > bottom))
            continue;
        // The last point of a run is drawn with its segment; any other belongs to the next one.
        const bool end = i + 2 >= count || !finite(i + 2);
        if ((colour >> 24) == 255)
            drawSegment<true>(target, points[i], points[i + 1], end, colour);
        else
            drawSegment<false>(target, points[i], points[i + 1], end, colour);
    }
}

} // namespace corvix
