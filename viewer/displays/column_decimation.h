// SPDX-License-Identifier: GPL-3.0-or-later
// Reduction of a long trace to what a chart of a given width can show: per pixel column the
// smallest and the largest sample, in their order along x, so every column's maximum and minimum
// is drawn exactly while the chart gets at most 2 points per column.
#pragma once

#include <cstddef>
#include <vector>

namespace corvix {

// Points handed to the chart.
struct DecimatedTrace
{
    std::vector<double> X, Y;
    bool Reduced = false; // the view held more than 2 samples per column: only extremes were kept
};

// The vector width of the scans: the widest the processor has (AVX2 where present, else SSE2), or
// two lanes whatever it has. Both give the same result; the choice is there for tests.
enum class ScanLanes { Best, Two };

// Fills `out` from (x[i], y[i]), i < n, for a view of [xLo, xHi] that is `columns` pixels wide.
// Samples are binned by the pixel column their x rounds to. In each column the smallest and the
// largest y are kept (one point when they are the same sample), plus the last sample left of the
// view and the first right of it so the line runs to the edges, and the trace's first and last
// point so its extent stays known. Samples whose x or y is NaN or
// infinite are left out. When the view holds no more than 2 samples per column, all of them are
// kept. Returns false, leaving `out` empty, when x is not ascending or holds NaN (the caller then
// hands over every point).
bool decimateToColumns(const double *x, const double *y, size_t n, double xLo, double xHi, int columns,
                       DecimatedTrace &out, ScanLanes lanes = ScanLanes::Best);

// Whether x rises (equal neighbours allowed) and holds no NaN: what the binning needs.
bool ascendingKeys(const double *x, size_t n, ScanLanes lanes = ScanLanes::Best);

// Where the columns of one view end in one key array. They depend on the keys alone, so traces
// over the same keys (a spectrum and its average) share them: the first decimation finds them, the
// others reuse them. Only valid while the keys stay unchanged: reset() it when they may change.
struct ColumnStops
{
    const double *X = nullptr;
    size_t N = 0;
    double Lo = 0, Hi = 0;
    int Columns = 0;
    std::vector<size_t> Stops;
    void reset() { X = nullptr; }
};

// As decimateToColumns for keys already known to pass ascendingKeys. With `stops`, the column ends
// found for the same keys and view are reused, and otherwise kept there for the next trace.
void decimateAscendingToColumns(const double *x, const double *y, size_t n, double xLo, double xHi,
                                int columns, DecimatedTrace &out, ScanLanes lanes = ScanLanes::Best,
                                ColumnStops *stops = nullptr);
// The same for several traces over the same keys, ys[t] into outs[t], in one pass over the
// columns: each column's end is found (or looked up) once for all of them.
void decimateAscendingToColumns(const double *x, const double *const *ys, size_t traces, size_t n, double xLo,
                                double xHi, int columns, DecimatedTrace *outs,
                                ScanLanes lanes = ScanLanes::Best, ColumnStops *stops = nullptr);

// The pixels of a polyline drawn as 1-pixel aliased lines from point to point, gathered per pixel
// column: the lines of a dense trace are steep, so each column's pixels are one run of rows. A line
// steeper than 45 degrees takes one pixel per row, in the column its x at that row falls in, a
// flatter one one pixel per column; both ends are drawn; a point lies in pixel floor(x), floor(y).
struct ColumnSpans
{
    int Left = 0, Top = 0, Bottom = 0; // the columns [Left, Left + size) and rows [Top, Bottom) looked at
    std::vector<int> First, Last;      // per column its rows First..Last; First > Last: none
};

// Gathers into `out` the pixels of the lines through (x[i], y[i]), i < n, in pixels as 26.6 fixed
// point (x * 64), that fall into the columns [left, right) and rows [top, bottom). Points may lie
// far outside.
// `joined`: as one polyline, whose inner joints are drawn once (the engine then leaves out the
// half pixel it adds at a line's ends, except where the line turns back); else as separate lines.
void polylineColumnSpans(const long long *x, const long long *y, size_t n, int left, int right, int top,
                         int bottom, bool joined, ColumnSpans &out);

} // namespace corvix
