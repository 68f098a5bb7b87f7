// SPDX-License-Identifier: GPL-3.0-or-later
// Rules of the buf and buf/write profile displays without widgets: what each shows (caption, point
// count, x values on a relative or a date-time axis), where the cursor lines stand and what a drag
// of them selects, the log-entry marks, the "Auto" x range, and the text export.
#pragma once

#include "axis_scaling.h"
#include "data_cache.h"
#include "number_format.h"
#include "viewer_globals.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace corvix {

enum class BufDisplayMode {
    Buf,      // the buf display: the bufs of the current write
    BufWrite, // the buf/write display with linked bufs and writes: every buf of every write
    Write,    // the buf/write display with separate bufs and writes: the writes
};

// The mode of the buf/write display, fixed when it is created.
BufDisplayMode bufWriteMode(bool linked);
// "Buf profile", "Buf/Write profile" or "Write profile".
std::string bufDisplayCaption(BufDisplayMode mode);
// "UTC time" or "rel. time (s)".
std::string bufAxisTitle(bool dateTimeAxis);

// Points drawn: the dimension of the mode from a file; while the live loop runs the bufs processed
// so far (for writes the completed ones). Never more than the axis array holds: live,
// TotalBufsProcessed counts every run and may exceed the data.
size_t bufPointCount(BufDisplayMode mode, const TViewerGlobals &v, bool liveLoop, int64_t totalBufsProcessed,
                     size_t axisLength);

// Day number (days since 1899-12-30) of a time stamp in 100-ns units since 1601-01-01.
double stampToDayNumber(uint64_t stamp);
// Day number of t seconds after the acquisition start t0 (a time stamp).
double secondsToDayNumber(double seconds, uint64_t t0);
// Seconds since the acquisition start t0 of a day number.
double dayNumberToSeconds(double day, uint64_t t0);
// Milliseconds since 1970-01-01 UTC of a day number (for formatting it as a date).
double dayNumberToUnixMs(double day);

// The x value of point i as the chart draws it. The linked axis holds day numbers already when
// the date-time axis is on; buf and write axes hold seconds (buf times relative to buf 0 of the
// current write, write times since the start), which a date-time axis turns into day numbers too.
std::vector<double> bufChartX(BufDisplayMode mode, const TViewerGlobals &v, const TDataCache &c,
                              size_t points);
// The same x value in seconds (the export's "time (s)" column).
double bufChartXToSeconds(const TViewerGlobals &v, double x);

// x of a log entry with time stamp `stamp` on the chart: seconds since the acquisition start, or
// its day number on a date-time axis, as the profile points.
double logMarkX(const TViewerGlobals &v, uint64_t stamp);

// "Auto" and "<<   X  >>" on the chart's x extent: the data range with 2 % margins; nothing while
// no series with points is visible (the extent is still 1e50..0), so the axis keeps its range; one
// unit either side of a single x value.
std::optional<AxisRange> bufXFullRange(const AxisRange &extent);

// Series r is shown: "all masses", or the current peak with "current" ticked, or the peak of one
// of the profile selectors 2..5.
bool bufRowShown(const TViewerGlobals &v, size_t row, bool allMasses, bool current);

// Where the two cursor lines stand: point indices of series 0; a line that is not shown has -1.
struct BufCursorView
{
    bool Show1 = false, Show2 = false;
    bool Move = true; // false: the lines stay where they are (no write selected)
    int64_t Index1 = -1, Index2 = -1;
};
// avgTicked: the main window's buf "Avg." box (buf display) or write "Avg." box (buf/write display).
BufCursorView bufCursorView(BufDisplayMode mode, const TViewerGlobals &v, bool liveLoop,
                            int64_t totalBufsProcessed, bool avgTicked);

// What a drag of a cursor line asks of the main window. Change false: nothing.
struct BufCursorMove
{
    bool Change = false;
    // New current buf and write (the up-downs' positions); unset ones stay.
    std::optional<int32_t> Buf, Write;
    // Averaging ends to set directly (current-line drag with both "Avg." boxes off).
    std::optional<int32_t> BufAvgEnd, WriteAvgEnd;
    // Averaging-line drag: the new ends (the write end is set first, then one refresh).
    bool SetAvgEnds = false;
    // Untick the buf "Avg." box (bufs) or the write "Avg." box (writes).
    bool UntickBufAvg = false, UntickWriteAvg = false;
};
// The current-index line snapped to point k.
BufCursorMove bufCursor1Drag(BufDisplayMode mode, const TViewerGlobals &v, int64_t k, bool bufAvgTicked,
                             bool writeAvgTicked);
// The averaging-end line snapped to point k.
BufCursorMove bufCursor2Drag(BufDisplayMode mode, const TViewerGlobals &v, int64_t k);

// Shift-click position text: "UTC: <date>\n" (dateText made by the window in the user's locale)
// or "time: <x, fixed(6, 2)> s\n".
std::string bufPositionText(bool dateTimeAxis, double x, const std::string &dateText,
                            const NumberSeparators &sep = {});

// One exported row: its peak and its y values.
struct BufExportRow
{
    int32_t Peak = 0;
    const std::vector<double> *Y = nullptr;
};
// Proposed-name suffix: "<label>_BufWriteProfile" or "_BufWriteProfiles", then the segment part.
std::string bufExportSuffix(const TViewerGlobals &v, const std::vector<BufExportRow> &rows);
// The file's bytes. seconds: the x of each point of series 0 in seconds (its length is the
// point count).
std::string bufExportText(const TViewerGlobals &v, const std::string &dataSource,
                          const std::vector<double> &seconds, const std::vector<BufExportRow> &rows);

} // namespace corvix
