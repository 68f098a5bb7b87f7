// SPDX-License-Identifier: GPL-3.0-or-later
#include "column_decimation.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace corvix {

namespace {

void put(DecimatedTrace &out, double x, double y)
{
    out.X.push_back(x);
    out.Y.push_back(y);
}

bool finitePoint(double x, double y)
{
    return std::isfinite(x) && std::isfinite(y);
}

// The scans below run on GCC vector types of W doubles: W = 2 is the SSE2/NEON width every 64-bit
// target has, W = 4 the AVX2 width, used when the processor has it (the build itself is generic).
// The compiler turns the lane-wise comparisons and selections into vector instructions.
template <size_t W> struct VectorOf;
template <> struct VectorOf<2>
{
    typedef double Type __attribute__((vector_size(2 * sizeof(double))));
};
template <> struct VectorOf<4>
{
    typedef double Type __attribute__((vector_size(4 * sizeof(double))));
};
template <size_t W> using Lanes = typename VectorOf<W>::Type;

// Helpers take their vectors by reference: passed by value, a vector wider than the target's
// registers would change the calling convention.
template <size_t W> [[gnu::always_inline]] inline void load(Lanes<W> &v, const double *p)
{
    std::memcpy(&v, p, sizeof v);
}

template <size_t W> [[gnu::always_inline]] inline void splat(Lanes<W> &v, double value)
{
    for (size_t k = 0; k < W; ++k)
        v[k] = value;
}

// Samples per block of the vectorised scan; a column's extreme is searched for again only inside
// the block that holds it.
constexpr size_t kBlock = 64;

// Smallest and largest of y[b, e), e - b >= 2 W, NaN left out (a comparison with NaN is false).
// The last loads may overlap the earlier ones; that changes neither extreme.
template <size_t W>
[[gnu::always_inline]] inline void blockExtremes(const double *y, size_t b, size_t e, double &lo, double &hi)
{
    // Not seeded with samples: a NaN there would stick, as every comparison with it is false.
    Lanes<W> l0, h0;
    splat<W>(l0, INFINITY);
    splat<W>(h0, -INFINITY);
    Lanes<W> l1 = l0, h1 = h0;
    for (size_t j = b;; j += 2 * W) {
        if (j + 2 * W > e)
            j = e - 2 * W;
        Lanes<W> v0, v1;
        load<W>(v0, y + j);
        load<W>(v1, y + j + W);
        l0 = v0 < l0 ? v0 : l0;
        l1 = v1 < l1 ? v1 : l1;
        h0 = v0 > h0 ? v0 : h0;
        h1 = v1 > h1 ? v1 : h1;
        if (j + 2 * W >= e)
            break;
    }
    l0 = l1 < l0 ? l1 : l0;
    h0 = h1 > h0 ? h1 : h0;
    lo = l0[0];
    hi = h0[0];
    for (size_t k = 1; k < W; ++k) {
        lo = l0[k] < lo ? l0[k] : lo;
        hi = h0[k] > hi ? h0[k] : hi;
    }
}

// First index in [i, stop) of the smallest and of the largest finite y; both stay `stop` when
// there is none.
template <size_t W>
[[gnu::always_inline]] inline void columnExtremes(const double *y, size_t i, size_t stop, size_t &lo,
                                                  size_t &hi)
{
    double yLo = INFINITY, yHi = -INFINITY;
    size_t loBlock = stop, hiBlock = stop;
    lo = hi = stop;
    // Whole blocks, then the rest as one shorter block; a few samples left go one by one.
    size_t b = i;
    while (stop - b >= 2 * W) {
        const size_t e = stop - b >= kBlock ? b + kBlock : stop;
        double l, h;
        blockExtremes<W>(y, b, e, l, h);
        // Strict comparisons: of equal values the earliest block wins.
        if (l < yLo) {
            yLo = l;
            loBlock = b;
        }
        if (h > yHi) {
            yHi = h;
            hiBlock = b;
        }
        b = e;
    }
    for (size_t k = b; k < stop; ++k) {
        const double v = y[k];
        if (v < yLo) {
            yLo = v;
            lo = k;
        }
        if (v > yHi) {
            yHi = v;
            hi = k;
        }
    }
    if (!std::isfinite(yLo) || !std::isfinite(yHi)) {
        // An infinity among the samples (or nothing but NaN): the plain scan that skips them.
        yLo = INFINITY;
        yHi = -INFINITY;
        lo = hi = stop;
        for (size_t k = i; k < stop; ++k) {
            const double v = y[k];
            if (!std::isfinite(v))
                continue;
            if (v < yLo) {
                yLo = v;
                lo = k;
            }
            if (v > yHi) {
                yHi = v;
                hi = k;
            }
        }
        return;
    }
    if (lo == stop)
        for (lo = loBlock; y[lo] != yLo; ++lo) {
        }
    if (hi == stop)
        for (hi = hiBlock; y[hi] != yHi; ++hi) {
        }
}

// First index in [i, last] whose key is not below `bound`, searched for from i + guess in either
// direction with growing steps: the columns' sample counts change slowly along a trace, so the
// previous column's count is a close guess and only a few keys, near each other, are read.
size_t nextBoundary(const double *x, size_t i, size_t last, double bound, size_t guess)
{
    const size_t g = std::min(i + guess, last);
    size_t from, to;
    if (g < last && x[g] < bound) {
        size_t step = 1;
        while (g + step < last && x[g + step] < bound)
            step *= 2;
        from = g + step / 2 + 1;
        to = std::min(g + step, last);
    } else {
        // x[g] >= bound, or g is the end.
        size_t step = 1;
        to = g;
        while (to - i >= step && x[to - step] >= bound) {
            to -= step;
            step *= 2;
        }
        from = to - i >= step ? to - step + 1 : i;
    }
    return size_t(std::lower_bound(x + from, x + to, bound) - x);
}

template <size_t W> [[gnu::always_inline]] inline bool ascendingKeysIn(const double *x, size_t n)
{
    if (n == 0)
        return true;
    if (std::isnan(x[0]))
        return false;
    size_t i = 1;
    // Lane-wise "not x[i] >= x[i - 1]", which also holds where either is NaN.
    decltype(Lanes<W>{} >= Lanes<W>{}) bad = {};
    for (; i + 2 * W <= n; i += 2 * W) {
        Lanes<W> a0, a1, b0, b1;
        load<W>(a0, x + i - 1);
        load<W>(a1, x + i + W - 1);
        load<W>(b0, x + i);
        load<W>(b1, x + i + W);
        bad |= ~(b0 >= a0) | ~(b1 >= a1);
    }
    bool ok = true;
    for (size_t k = 0; k < W; ++k)
        ok &= bad[k] == 0;
    for (; i < n; ++i)
        ok &= x[i] >= x[i - 1];
    return ok;
}

// What one trace of a decimation keeps between its steps.
struct TraceRun
{
    const double *Y;
    DecimatedTrace *Out;
    size_t Start, Stop; // the first finite point and one past the last
};

// Traces decimated together over the same keys, at most this many per pass over the columns.
constexpr size_t kTracesPerPass = 4;

template <size_t W>
[[gnu::always_inline]] inline void decimateIn(const double *x, const double *const *ys, size_t traces,
                                              size_t n, double xLo, double xHi, int columns,
                                              DecimatedTrace *outs, ColumnStops *stops)
{
    for (size_t t = 0; t < traces; ++t) {
        outs[t].X.clear();
        outs[t].Y.clear();
        outs[t].Reduced = false;
    }
    if (n == 0)
        return;
    if (!(xHi > xLo) || !std::isfinite(xLo) || !std::isfinite(xHi) || columns < 1) {
        // No usable view: nothing can be binned, hand over every finite point.
        for (size_t t = 0; t < traces; ++t)
            for (size_t i = 0; i < n; ++i)
                if (finitePoint(x[i], ys[t][i]))
                    put(outs[t], x[i], ys[t][i]);
        return;
    }
    // Column k holds the x that round to pixel k: [xLo + (k - 0.5) w, xLo + (k + 0.5) w).
    const double width = (xHi - xLo) / columns;
    const double *const end = x + n;
    const size_t first = size_t(std::lower_bound(x, end, xLo - 0.5 * width) - x);
    const size_t last = size_t(std::lower_bound(x, end, xHi + 0.5 * width) - x);

    // Left of the view: the trace's first point (its extent stays known) and the view's neighbour.
    // A trace with nothing finite stays empty and takes no part in the columns.
    TraceRun runs[kTracesPerPass];
    size_t active = 0;
    for (size_t t = 0; t < traces; ++t) {
        const double *y = ys[t];
        DecimatedTrace &out = outs[t];
        size_t start = 0;
        while (start < n && !finitePoint(x[start], y[start]))
            ++start;
        if (start == n)
            continue;
        out.X.reserve(2 * size_t(columns) + 6);
        out.Y.reserve(2 * size_t(columns) + 6);
        if (start < first)
            put(out, x[start], y[start]);
        for (size_t i = first; i-- > start + 1;)
            if (finitePoint(x[i], y[i])) {
                put(out, x[i], y[i]);
                break;
            }
        size_t stop = n;
        while (stop > start && !finitePoint(x[stop - 1], y[stop - 1]))
            --stop;
        runs[active++] = {y, &out, start, stop};
    }
    if (active == 0)
        return;
    if (last - first <= 2 * size_t(columns) + 2) {
        for (size_t r = 0; r < active; ++r)
            for (size_t i = first; i < last; ++i)
                if (finitePoint(x[i], runs[r].Y[i]))
                    put(*runs[r].Out, x[i], runs[r].Y[i]);
    } else {
        // The columns' points are put with their sample index in place of x and given their x after
        // the loop: the keys are not read by the scan (their column ends are known), so each x read
        // inside it would be a miss waiting on memory, one after the other; read together
        // afterwards, the misses overlap.
        size_t columnsFrom[kTracesPerPass];
        for (size_t r = 0; r < active; ++r) {
            runs[r].Out->Reduced = true;
            columnsFrom[r] = runs[r].Out->X.size();
        }
        // The column ends depend on the keys alone: the same loop over the same keys meets them
        // in the same order.
        const bool reuse = stops != nullptr && stops->X == x && stops->N == n && stops->Lo == xLo &&
                           stops->Hi == xHi && stops->Columns == columns;
        if (stops != nullptr && !reuse) {
            stops->reset();
            stops->Stops.clear();
        }
        size_t i = first, guess = (last - first) / size_t(columns);
        for (int k = 0; k <= columns && i < last; ++k) {
            size_t stop;
            if (reuse) {
                stop = stops->Stops[size_t(k)];
            } else {
                const double bound = xLo + (k + 0.5) * width;
                // Keys inside the view are finite (ascending, bounded by finite limits).
                stop = k == columns ? last : nextBoundary(x, i, last, bound, guess);
                if (stops != nullptr)
                    stops->Stops.push_back(stop);
            }
            guess = stop - i;
            for (size_t r = 0; r < active; ++r) {
                const double *y = runs[r].Y;
                size_t lo, hi;
                columnExtremes<W>(y, i, stop, lo, hi);
                if (lo == stop)
                    continue; // nothing finite in this column
                const size_t a = std::min(lo, hi), b = std::max(lo, hi);
                put(*runs[r].Out, double(a), y[a]);
                if (b != a)
                    put(*runs[r].Out, double(b), y[b]);
            }
            i = stop;
        }
        for (size_t r = 0; r < active; ++r) {
            std::vector<double> &xs = runs[r].Out->X;
            for (size_t k = columnsFrom[r]; k < xs.size(); ++k)
                xs[k] = x[size_t(xs[k])];
        }
        // Valid only once the loop has run to its end.
        if (stops != nullptr && !reuse) {
            stops->X = x;
            stops->N = n;
            stops->Lo = xLo;
            stops->Hi = xHi;
            stops->Columns = columns;
        }
    }
    for (size_t r = 0; r < active; ++r) {
        const double *y = runs[r].Y;
        DecimatedTrace &out = *runs[r].Out;
        const size_t start = runs[r].Start, stop = runs[r].Stop;
        // Right of the view: the neighbour and the trace's last point.
        for (size_t i = last; i + 1 < stop; ++i)
            if (finitePoint(x[i], y[i])) {
                put(out, x[i], y[i]);
                break;
            }
        if (stop > last)
            put(out, x[stop - 1], y[stop - 1]);
        // Ends inside the view that the binning passed over.
        if (out.X.empty() || out.X.front() != x[start] || out.Y.front() != y[start]) {
            out.X.insert(out.X.begin(), x[start]);
            out.Y.insert(out.Y.begin(), y[start]);
        }
        if (out.X.back() != x[stop - 1] || out.Y.back() != y[stop - 1])
            put(out, x[stop - 1], y[stop - 1]);
    }
}

// The same scans built for AVX2, chosen at run time where the processor has it.
#if defined(__x86_64__) && defined(__GNUC__)
#define CORVIX_WIDE_SCANS 1
[[gnu::target("avx2")]] bool ascendingKeysAvx2(const double *x, size_t n)
{
    return ascendingKeysIn<4>(x, n);
}

[[gnu::target("avx2")]] void decimateAvx2(const double *x, const double *const *ys, size_t traces, size_t n,
                                          double xLo, double xHi, int columns, DecimatedTrace *outs,
                                          ColumnStops *stops)
{
    decimateIn<4>(x, ys, traces, n, xLo, xHi, columns, outs, stops);
}

bool wide(ScanLanes lanes)
{
    static const bool hasAvx2 = __builtin_cpu_supports("avx2");
    return lanes != ScanLanes::Two && hasAvx2;
}
#endif

} // namespace

bool ascendingKeys(const double *x, size_t n, ScanLanes lanes)
{
#if defined(CORVIX_WIDE_SCANS)
    if (wide(lanes))
        return ascendingKeysAvx2(x, n);
#endif
    (void)lanes;
    return ascendingKeysIn<2>(x, n);
}

void decimateAscendingToColumns(const double *x, const double *const *ys, size_t traces, size_t n, double xLo,
                                double xHi, int columns, DecimatedTrace *outs, ScanLanes lanes,
                                ColumnStops *stops)
{
    for (size_t t = 0; t < traces; t += kTracesPerPass) {
        const size_t count = std::min(traces - t, kTracesPerPass);
#if defined(CORVIX_WIDE_SCANS)
        if (wide(lanes)) {
            decimateAvx2(x, ys + t, count, n, xLo, xHi, columns, outs + t, stops);
            continue;
        }
#endif
        decimateIn<2>(x, ys + t, count, n, xLo, xHi, columns, outs + t, stops);
    }
    (void)lanes;
}

void decimateAscendingToColumns(const double *x, const double *y, size_t n, double xLo, double xHi,
                                int columns, DecimatedTrace &out, ScanLanes lanes, ColumnStops *stops)
{
    decimateAscendingToColumns(x, &y, 1, n, xLo, xHi, columns, &out, lanes, stops);
}

bool decimateToColumns(const double *x, const double *y, size_t n, double xLo, double xHi, int columns,
                       DecimatedTrace &out, ScanLanes lanes)
{
    out.X.clear();
    out.Y.clear();
    out.Reduced = false;
    if (!ascendingKeys(x, n, lanes))
        return false;
    decimateAscendingToColumns(x, y, n, xLo, xHi, columns, out, lanes);
    return true;
}

namespace {

// One line's pixels as the raster engine steps its aliased cosmetic lines, in 26.6 fixed point:
// `a` is the axis it takes one pixel per step along (rows for a steep line), `b` the other, a0 <
// a1. A capped end is drawn (half a pixel added there), and each step's pixel is where the line is
// at that step (the 16.16 position of b floored). Only steps in [lo, hi) are handed on, as runs of
// steps that stay at one b: put(b, first step, last step).
template <typename Put>
void stepLine(long long a0, long long b0, long long a1, long long b1, bool cap0, bool cap1, long long lo,
              long long hi, Put put)
{
    const long long inc = (b1 - b0) * 65536 / (a1 - a0); // truncated, as the engine divides
    long long b = b0 * 1024;
    if (cap0) {
        a0 -= 32;
        b -= inc >> 1;
    }
    if (cap1)
        a1 += 32;
    long long a = (a0 + 32) >> 6;
    const long long end = std::min((a1 + 32) >> 6, hi);
    b += ((a * 64) + (inc > 0 ? 32 : 0) - a0) * inc >> 6;
    if (a < lo) {
        b += (lo - a) * inc;
        a = lo;
    }
    while (a < end) {
        const long long at = b >> 16;
        // The steps until b leaves this pixel.
        long long steps = end - a;
        if (inc > 0)
            steps = std::min(steps, (((at + 1) << 16) - b + inc - 1) / inc);
        else if (inc < 0)
            steps = std::min(steps, (b - (at << 16)) / -inc + 1);
        put(at, a, a + steps - 1);
        a += steps;
        b += steps * inc;
    }
}

} // namespace

void polylineColumnSpans(const long long *x, const long long *y, size_t n, int left, int right, int top,
                         int bottom, bool joined, ColumnSpans &out)
{
    const int width = std::max(0, right - left);
    out.Left = left;
    out.Top = top;
    out.Bottom = bottom;
    out.First.assign(size_t(width), std::numeric_limits<int>::max());
    out.Last.assign(size_t(width), std::numeric_limits<int>::min());
    // Rows first..last of column c, already within [top, bottom).
    auto mark = [&](long long c, long long first, long long last) {
        if (c < left || c >= right)
            return;
        const size_t k = size_t(c - left);
        out.First[k] = std::min(out.First[k], int(first));
        out.Last[k] = std::max(out.Last[k], int(last));
    };
    // Columns first..last at row r, already within [left, right).
    auto markRow = [&](long long r, long long first, long long last) {
        if (r < top || r >= bottom)
            return;
        for (long long c = first; c <= last; ++c)
            mark(c, r, r);
    };
    // The direction of the last line: a line turning back from it draws the joint (a polyline
    // draws its joints once, not as both lines' ends).
    enum Dir { None, Down, Up, Right, Left } last = None;
    for (size_t i = 0; i + 1 < n || (n == 1 && i == 0); ++i) {
        const long long x1 = x[i], y1 = y[i];
        const long long x2 = n == 1 ? x1 : x[i + 1], y2 = n == 1 ? y1 : y[i + 1];
        if (x1 == x2 && y1 == y2) {
            if ((y1 >> 6) >= top && (y1 >> 6) < bottom)
                mark(x1 >> 6, y1 >> 6, y1 >> 6); // a point: the pixel it lies in
            continue;
        }
        const bool first = !joined || i == 0, final = !joined || i + 2 >= n;
        if (std::llabs(x2 - x1) < std::llabs(y2 - y1)) {
            // Steep: one pixel per row, top to bottom.
            const Dir dir = y1 <= y2 ? Down : Up;
            const bool turn = (last == Down && dir == Up) || (last == Up && dir == Down);
            if (dir == Down)
                stepLine(y1, x1, y2, x2, first || turn, final, top, bottom, mark);
            else
                stepLine(y2, x2, y1, x1, final, first || turn, top, bottom, mark);
            last = dir;
        } else {
            const Dir dir = x1 <= x2 ? Right : Left;
            const bool turn = (last == Right && dir == Left) || (last == Left && dir == Right);
            if (dir == Right)
                stepLine(x1, y1, x2, y2, first || turn, final, left, right, markRow);
            else
                stepLine(x2, y2, x1, y1, final, first || turn, left, right, markRow);
            last = dir;
        }
    }
}

} // namespace corvix
