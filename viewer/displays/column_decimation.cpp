// SPDX-License-Identifier: GPL-3.0-or-later
#include "column_decimation.h"

#include <algorithm>
#include <cmath>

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

} // namespace

bool ascendingKeys(const double *x, size_t n)
{
    bool ok = n == 0 || !std::isnan(x[0]);
    for (size_t i = 1; i < n; ++i)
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
            const size_t stop = k == columns ? last : size_t(std::lower_bound(x + i, x + last, bound) - x);
            size_t lo = stop, hi = stop;
            double yLo = INFINITY, yHi = -INFINITY;
            for (; i < stop; ++i) {
                // Keys inside the view are finite (ascending, bounded by finite limits).
                const double v = y[i];
                if (!std::isfinite(v))
                    continue;
                if (v < yLo) {
                    yLo = v;
                    lo = i;
                }
                if (v > yHi) {
                    yHi = v;
                    hi = i;
                }
            }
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
