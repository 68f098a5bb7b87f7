// SPDX-License-Identifier: GPL-3.0-or-later
#include "column_decimation.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// Two doubles per vector (the SSE2/NEON width every 64-bit target has); the compiler turns the
// lane-wise comparisons and selections below into vector instructions.
constexpr size_t kLanes = 2;
using Lanes = double __attribute__((vector_size(kLanes * sizeof(double))));

Lanes load(const double *p)
{
    Lanes v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Samples per block of the vectorised scan; a column's extreme is searched for again only inside
// the block that holds it.
constexpr size_t kBlock = 32;

// Smallest and largest of y[b, b + kBlock), NaN left out (a comparison with NaN is false).
void blockExtremes(const double *y, double &lo, double &hi)
{
    // Not seeded with samples: a NaN there would stick, as every comparison with it is false.
    Lanes l0, h0;
    for (size_t k = 0; k < kLanes; ++k) {
        l0[k] = INFINITY;
        h0[k] = -INFINITY;
    }
    Lanes l1 = l0, h1 = h0;
    for (size_t j = 0; j < kBlock; j += 2 * kLanes) {
        const Lanes v0 = load(y + j), v1 = load(y + j + kLanes);
        l0 = v0 < l0 ? v0 : l0;
        l1 = v1 < l1 ? v1 : l1;
        h0 = v0 > h0 ? v0 : h0;
        h1 = v1 > h1 ? v1 : h1;
    }
    lo = INFINITY;
    hi = -INFINITY;
    for (size_t k = 0; k < kLanes; ++k) {
        lo = l0[k] < lo ? l0[k] : lo;
        lo = l1[k] < lo ? l1[k] : lo;
        hi = h0[k] > hi ? h0[k] : hi;
        hi = h1[k] > hi ? h1[k] : hi;
    }
}

// First index in [i, stop) of the smallest and of the largest finite y; both stay `stop` when
// there is none.
void columnExtremes(const double *y, size_t i, size_t stop, size_t &lo, size_t &hi)
{
    double yLo = INFINITY, yHi = -INFINITY;
    size_t loBlock = stop, hiBlock = stop;
    lo = hi = stop;
    size_t b = i;
    for (; b + kBlock <= stop; b += kBlock) {
        double l, h;
        blockExtremes(y + b, l, h);
        // Strict comparisons: of equal values the earliest block wins.
        if (l < yLo) {
            yLo = l;
            loBlock = b;
        }
        if (h > yHi) {
            yHi = h;
            hiBlock = b;
        }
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

// First index in [i, last) whose key is not below `bound`: a galloping search from i, as the
// next column boundary is usually close.
size_t nextBoundary(const double *x, size_t i, size_t last, double bound)
{
    size_t step = 1;
    while (i + step < last && x[i + step] < bound)
        step *= 2;
    const size_t from = i + step / 2, to = std::min(i + step, last);
    return size_t(std::lower_bound(x + from, x + to, bound) - x);
}

} // namespace

bool ascendingKeys(const double *x, size_t n)
{
    if (n == 0)
        return true;
    if (std::isnan(x[0]))
        return false;
    size_t i = 1;
    bool ok = true;
#if defined(__SSE2__)
    // Lane-wise "not x[i] >= x[i - 1]", which also holds where either is NaN.
    __m128d bad = _mm_setzero_pd();
    for (; i + 4 <= n; i += 4) {
        const __m128d a0 = _mm_loadu_pd(x + i - 1), a1 = _mm_loadu_pd(x + i + 1);
        const __m128d b0 = _mm_loadu_pd(x + i), b1 = _mm_loadu_pd(x + i + 2);
        bad = _mm_or_pd(bad, _mm_or_pd(_mm_cmpnge_pd(b0, a0), _mm_cmpnge_pd(b1, a1)));
    }
    ok = _mm_movemask_pd(bad) == 0;
#endif
    for (; i < n; ++i)
        ok &= x[i] >= x[i - 1];
    return ok;
}

bool decimateToColumns(const double *x, const double *y, size_t n, double xLo, double xHi, int columns,
                       DecimatedTrace &out)
{
    out.X.clear();
    out.Y.clear();
    if (!ascendingKeys(x, n))
        return false;
    decimateAscendingToColumns(x, y, n, xLo, xHi, columns, out);
    return true;
}

void decimateAscendingToColumns(const double *x, const double *y, size_t n, double xLo, double xHi,
                                int columns, DecimatedTrace &out)
{
    out.X.clear();
    out.Y.clear();
    if (n == 0)
        return;
    if (!(xHi > xLo) || !std::isfinite(xLo) || !std::isfinite(xHi) || columns < 1) {
        // No usable view: nothing can be binned, hand over every finite point.
        for (size_t i = 0; i < n; ++i)
            if (finitePoint(x[i], y[i]))
                put(out, x[i], y[i]);
        return;
    }
    // Column k holds the x that round to pixel k: [xLo + (k - 0.5) w, xLo + (k + 0.5) w).
    const double width = (xHi - xLo) / columns;
    const double *const end = x + n;
    const size_t first = size_t(std::lower_bound(x, end, xLo - 0.5 * width) - x);
    const size_t last = size_t(std::lower_bound(x, end, xHi + 0.5 * width) - x);
    out.X.reserve(2 * size_t(columns) + 6);
    out.Y.reserve(2 * size_t(columns) + 6);

    // Left of the view: the trace's first point (its extent stays known) and the view's neighbour.
    size_t start = 0;
    while (start < n && !finitePoint(x[start], y[start]))
        ++start;
    if (start == n)
        return;
    if (start < first)
        put(out, x[start], y[start]);
    for (size_t i = first; i-- > start + 1;)
        if (finitePoint(x[i], y[i])) {
            put(out, x[i], y[i]);
            break;
        }
    if (last - first <= 2 * size_t(columns) + 2) {
        for (size_t i = first; i < last; ++i)
            if (finitePoint(x[i], y[i]))
                put(out, x[i], y[i]);
    } else {
        size_t i = first;
        for (int k = 0; k <= columns && i < last; ++k) {
            const double bound = xLo + (k + 0.5) * width;
            // Keys inside the view are finite (ascending, bounded by finite limits).
            const size_t stop = k == columns ? last : nextBoundary(x, i, last, bound);
            size_t lo, hi;
            columnExtremes(y, i, stop, lo, hi);
            i = stop;
            if (lo == stop)
                continue; // nothing finite in this column
            const size_t a = std::min(lo, hi), b = std::max(lo, hi);
            put(out, x[a], y[a]);
            if (b != a)
                put(out, x[b], y[b]);
        }
    }
    // Right of the view: the neighbour and the trace's last point.
    size_t stop = n;
    while (stop > start && !finitePoint(x[stop - 1], y[stop - 1]))
        --stop;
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

} // namespace corvix
