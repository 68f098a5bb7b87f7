// SPDX-License-Identifier: GPL-3.0-or-later
#include "buf_rules.h"

#include "number_format.h"
#include "number_text.h"
#include "text_export.h"

#include <algorithm>
#include <cstring>

namespace corvix {

namespace {

// Every conversion between seconds and day numbers below divides or multiplies by this constant.
constexpr double kSecondsPerDay = 86400.0;
// Days from 1601-01-01 to 1899-12-30, and from 1899-12-30 to 1970-01-01.
constexpr double kDays1601To1899 = 109205.0;
constexpr double kDays1899To1970 = 25569.0;

// Gives the number of points a mode has in a file. Negative counts are clamped to 0, and the
// product is formed in 64 bits. Example: 10 bufs and 4 writes give Buf 10, Write 4 and BufWrite
// 40.
int64_t dimension(BufDisplayMode mode, const TViewerGlobals &v)
{
    const int64_t bufs = std::max(v.NbrBufs, 0), writes = std::max(v.NbrWrites, 0);
    switch (mode) {
    case BufDisplayMode::Buf:
        return bufs;
    case BufDisplayMode::BufWrite:
        return bufs * writes;
    case BufDisplayMode::Write:
        break;
    }
    return writes;
}

// Returns an empty string for an index outside PeakList. strnlen bounds the copy to the fixed
// label array, so a label that fills the array without a terminator still yields at most sizeof
// Label characters.
std::string peakLabel(const TViewerGlobals &v, int32_t p)
{
    if (p < 0 || size_t(p) >= v.PeakList.size())
        return {};
    const TPeakPar &peak = v.PeakList[size_t(p)];
    return std::string(peak.Label, strnlen(peak.Label, sizeof peak.Label));
}

// Returns 0.0 for an index outside PeakList, matching the empty label of peakLabel.
double peakMass(const TViewerGlobals &v, int32_t p)
{
    return p >= 0 && size_t(p) < v.PeakList.size() ? double(v.PeakList[size_t(p)].Mass) : 0.0;
}

} // namespace

BufDisplayMode bufWriteMode(bool linked)
{
    return linked ? BufDisplayMode::BufWrite : BufDisplayMode::Write;
}

std::string bufDisplayCaption(BufDisplayMode mode)
{
    switch (mode) {
    case BufDisplayMode::Buf:
        return "Buf profile";
    case BufDisplayMode::BufWrite:
        return "Buf/Write profile";
    case BufDisplayMode::Write:
        break;
    }
    return "Write profile";
}

std::string bufAxisTitle(bool dateTimeAxis)
{
    return dateTimeAxis ? "UTC time" : "rel. time (s)";
}

// From a file this is the mode's whole dimension. In the live loop it is derived from the
// processed count instead. Example: NbrBufs 10 and 37 bufs processed give Buf min(37,10)=10,
// BufWrite 37 and Write 37/10=3 completed writes.
size_t bufPointCount(BufDisplayMode mode, const TViewerGlobals &v, bool liveLoop, int64_t totalBufsProcessed,
                     size_t axisLength)
{
    const int64_t dim = dimension(mode, v);
    int64_t p = dim;
    if (liveLoop) {
        const int64_t total = std::max<int64_t>(totalBufsProcessed, 0);
        switch (mode) {
        case BufDisplayMode::Buf:
            p = std::min<int64_t>(total, v.NbrBufs);
            break;
        case BufDisplayMode::BufWrite:
            p = total;
            break;
        case BufDisplayMode::Write:
            p = v.NbrBufs > 0 ? total / v.NbrBufs : 0;
            break;
        }
    }
    // The clamp keeps the live count inside the file dimension, so an empty dimension always gives
    // 0 points; the axis length then caps the result again.
    p = std::clamp<int64_t>(p, 0, dim);
    return std::min(size_t(p), axisLength);
}

// Multiplying by 1e-7 turns 100-ns units into seconds, and dividing by kSecondsPerDay turns them
// into days since 1601. Subtracting the offset moves day 0 to 1899-12-30, so a stamp of 0 gives
// -109205.
double stampToDayNumber(uint64_t stamp)
{
    return double(stamp) * 1e-7 / kSecondsPerDay - kDays1601To1899;
}

// Inverse of dayNumberToSeconds for the same t0: the seconds become a fraction of a day added to
// t0's day number.
double secondsToDayNumber(double seconds, uint64_t t0)
{
    return seconds / kSecondsPerDay + stampToDayNumber(t0);
}

double dayNumberToSeconds(double day, uint64_t t0)
{
    return (day - stampToDayNumber(t0)) * kSecondsPerDay;
}

// Shifts day 0 to 1970-01-01. Day 25569 gives 0 ms and day 25570 gives 86,400,000 ms.
double dayNumberToUnixMs(double day)
{
    return (day - kDays1899To1970) * kSecondsPerDay * 1000.0;
}

// Copies at most min(points, axis size) values, so a point count larger than the cached axis
// cannot read past it.
std::vector<double> bufChartX(BufDisplayMode mode, const TViewerGlobals &v, const TDataCache &c,
                              size_t points)
{
    const Array1 &axis = mode == BufDisplayMode::Write ? c.WriteXaxis : c.BufXaxis;
    std::vector<double> x(axis.begin(), axis.begin() + std::ptrdiff_t(std::min(points, axis.size())));
    // The linked axis is filled in day numbers already; the others are seconds.
    if (!v.DateTimeAxis || mode == BufDisplayMode::BufWrite)
        return x;
    // Buf times count from buf 0 of the current write. Adding that write's start, taken from the
    // write axis in seconds, makes them seconds since the acquisition start before the day
    // conversion. An out-of-range write leaves the base at 0.
    double base = 0;
    if (mode == BufDisplayMode::Buf && v.CurrentWrite >= 0 && size_t(v.CurrentWrite) < c.WriteXaxis.size())
        base = c.WriteXaxis[size_t(v.CurrentWrite)];
    for (double &value : x)
        value = secondsToDayNumber(value + base, v.AcquisitionTimeZero);
    return x;
}

// Exact inverse of the day conversion in bufChartX for the Write mode; in Buf mode the write base
// added there is not removed.
double bufChartXToSeconds(const TViewerGlobals &v, double x)
{
    return v.DateTimeAxis ? dayNumberToSeconds(x, v.AcquisitionTimeZero) : x;
}

// On a relative axis the result is seconds from t0. The subtraction is split by sign because the
// operands are unsigned: a stamp 5,000,000 units before t0 gives -0.5 s instead of wrapping
// around.
double logMarkX(const TViewerGlobals &v, uint64_t stamp)
{
    if (v.DateTimeAxis)
        return stampToDayNumber(stamp);
    const uint64_t t0 = v.AcquisitionTimeZero;
    return stamp >= t0 ? double(stamp - t0) * 1e-7 : -double(t0 - stamp) * 1e-7;
}

// The negated comparison rejects Min > Max, which is the untouched 1e50..0 extent, and also any
// NaN bound. Equal bounds such as 3..3 become 2..4; every other extent goes through xFullRange.
std::optional<AxisRange> bufXFullRange(const AxisRange &extent)
{
    if (!(extent.Min <= extent.Max))
        return std::nullopt;
    // One x value (the first live point) would give the axis no width: one unit either side.
    if (extent.Min == extent.Max)
        return AxisRange{extent.Min - 1, extent.Max + 1};
    return xFullRange(extent);
}

// Maps a row to its peak by taking the remainder, so the rows of both TOFs share one peak list.
// Example: NbrPeaks 5 and row 7 give peak 2, which is shown when SelectedPeak2 is 3.
bool bufRowShown(const TViewerGlobals &v, size_t row, bool allMasses, bool current)
{
    if (allMasses)
        return true;
    if (v.NbrPeaks < 1)
        return false;
    // Rows of the second TOF follow those of the first (no division for the usual rows).
    const size_t peaks = size_t(v.NbrPeaks);
    const int32_t p = int32_t(row < peaks ? row : row % peaks);
    if (current && p == v.CurrentPeak)
        return true;
    // The selectors 2..5 are 1-based, 0 = none.
    for (int32_t sel : {v.SelectedPeak2, v.SelectedPeak3, v.SelectedPeak4, v.SelectedPeak5})
        if (sel > 0 && sel - 1 == p)
            return true;
    return false;
}

// During the live loop the lines are hidden in both buf/write modes, and in Buf mode until NbrBufs
// bufs have been processed. In BufWrite mode the indices are flattened as write*NbrBufs+buf, so
// write 2, buf 3 and NbrBufs 10 give 23.
BufCursorView bufCursorView(BufDisplayMode mode, const TViewerGlobals &v, bool liveLoop,
                            int64_t totalBufsProcessed, bool avgTicked)
{
    BufCursorView c;
    if (liveLoop && (mode != BufDisplayMode::Buf || totalBufsProcessed < v.NbrBufs))
        return c;
    c.Show1 = true;
    c.Show2 = avgTicked;
    switch (mode) {
    case BufDisplayMode::Buf:
        c.Index1 = v.CurrentBuf;
        c.Index2 = v.BufAvgEnd;
        break;
    case BufDisplayMode::BufWrite:
        c.Move = v.CurrentWrite >= 0 && v.WriteAvgEnd >= 0;
        c.Index1 = int64_t(v.CurrentWrite) * v.NbrBufs + v.CurrentBuf;
        c.Index2 = int64_t(v.WriteAvgEnd) * v.NbrBufs + v.BufAvgEnd;
        break;
    case BufDisplayMode::Write:
        c.Move = v.CurrentWrite >= 0 && v.WriteAvgEnd >= 0;
        c.Index1 = v.CurrentWrite;
        c.Index2 = v.WriteAvgEnd;
        break;
    }
    return c;
}

// An index outside [0, dimension) or equal to the current one asks for nothing. In BufWrite mode
// the dimension check ensures NbrBufs > 0 before the division, and k 23 with NbrBufs 10 splits
// into buf 3 and write 2. Only coordinates that differ are set.
BufCursorMove bufCursor1Drag(BufDisplayMode mode, const TViewerGlobals &v, int64_t k, bool bufAvgTicked,
                             bool writeAvgTicked)
{
    BufCursorMove m;
    if (k < 0 || k >= dimension(mode, v))
        return m;
    switch (mode) {
    case BufDisplayMode::BufWrite: {
        if (k == int64_t(v.CurrentWrite) * v.NbrBufs + v.CurrentBuf)
            return m;
        const int32_t b = int32_t(k % v.NbrBufs), w = int32_t(k / v.NbrBufs);
        m.Change = true;
        // With both Avg. boxes off, the averaging ends follow the new current point, so the
        // averaged range stays that single point.
        if (!bufAvgTicked && !writeAvgTicked) {
            m.BufAvgEnd = b;
            m.WriteAvgEnd = w;
        }
        if (b != v.CurrentBuf)
            m.Buf = b;
        if (w != v.CurrentWrite)
            m.Write = w;
        return m;
    }
    case BufDisplayMode::Buf:
        if (k == v.CurrentBuf)
            return m;
        m.Change = true;
        m.Buf = int32_t(k);
        return m;
    case BufDisplayMode::Write:
        if (k == v.CurrentWrite)
            return m;
        m.Change = true;
        m.Write = int32_t(k);
        return m;
    }
    return m;
}

// A drop before the current index cannot be an averaging end, so it unticks the box and the range
// collapses to the current point. The linked mode unticks the buf box, and Write mode unticks the
// write box.
BufCursorMove bufCursor2Drag(BufDisplayMode mode, const TViewerGlobals &v, int64_t k)
{
    BufCursorMove m;
    if (k < 0 || k >= dimension(mode, v))
        return m;
    // Compared with the averaging ends shown now: a drop on the current index still moves an end
    // that lies elsewhere.
    switch (mode) {
    case BufDisplayMode::BufWrite: {
        if (k < int64_t(v.CurrentWrite) * v.NbrBufs + v.CurrentBuf) {
            // Unticking the box brings both ends back to the current buf and write.
            m.Change = m.UntickBufAvg = true;
            return m;
        }
        const int32_t b = int32_t(k % v.NbrBufs), w = int32_t(k / v.NbrBufs);
        if (b == v.BufAvgEnd && w == v.WriteAvgEnd)
            return m;
        m.Change = m.SetAvgEnds = true;
        m.BufAvgEnd = b;
        m.WriteAvgEnd = w;
        return m;
    }
    case BufDisplayMode::Buf:
        if (k < v.CurrentBuf) {
            m.Change = m.UntickBufAvg = true;
            return m;
        }
        if (k == v.BufAvgEnd)
            return m;
        m.Change = m.SetAvgEnds = true;
        m.BufAvgEnd = int32_t(k);
        return m;
    case BufDisplayMode::Write:
        if (k < v.CurrentWrite) {
            m.Change = m.UntickWriteAvg = true;
            return m;
        }
        if (k == v.WriteAvgEnd)
            return m;
        m.Change = m.SetAvgEnds = true;
        m.WriteAvgEnd = int32_t(k);
        return m;
    }
    return m;
}

// On a date-time axis x is not used, because the caller formats dateText; otherwise x is printed
// with fixedP in seconds.
std::string bufPositionText(bool dateTimeAxis, double x, const std::string &dateText,
                            const NumberSeparators &sep)
{
    if (dateTimeAxis)
        return "UTC: " + dateText + "\n";
    return "time: " + fixedP(x, 6, 2, sep) + " s\n";
}

// A single row adds its peak label. The segment part uses the raw indices: CurrentSegment 2 and
// SegmentAvgEnd 4 give "_AvgOfSegments2to4".
std::string bufExportSuffix(const TViewerGlobals &v, const std::vector<BufExportRow> &rows)
{
    std::string s = rows.size() == 1 ? peakLabel(v, rows[0].Peak) + "_BufWriteProfile" : "_BufWriteProfiles";
    if (v.CurrentSegment == v.SegmentAvgEnd)
        return s + "_Segment" + std::to_string(v.CurrentSegment);
    return s + "_AvgOfSegments" + std::to_string(v.CurrentSegment) + "to" + std::to_string(v.SegmentAvgEnd);
}

// The segment line counts from 1, so CurrentSegment 0 equal to SegmentAvgEnd prints "Segment: 1 of
// N".
std::string bufExportText(const TViewerGlobals &v, const std::string &dataSource,
                          const std::vector<double> &seconds, const std::vector<BufExportRow> &rows)
{
    TextExportLines out;
    out.addHeader("Buf/Write profile", "=================", dataSource);
    if (v.CurrentSegment == v.SegmentAvgEnd)
        out.add("Segment: " + std::to_string(int64_t(v.CurrentSegment) + 1) + " of " +
                std::to_string(v.NbrSegments));
    else
        out.add("Avg. of segments: " + std::to_string(int64_t(v.CurrentSegment) + 1) + " to " +
                std::to_string(int64_t(v.SegmentAvgEnd) + 1) + " (Total: " + std::to_string(v.NbrSegments) +
                ")");
    out.add("Number of profiles (masses): " + std::to_string(rows.size()));
    // The stated length in seconds is the largest x, not the last one, and it is 0 when there are
    // no points.
    const double last = seconds.empty() ? 0.0 : *std::max_element(seconds.begin(), seconds.end());
    out.add("Profile length: " + std::to_string(seconds.size()) + " points (" + formatG(last) + " s)");
    out.add("");
    std::string titles = "index\ttime (s)";
    for (const BufExportRow &r : rows)
        titles += "\t" + peakLabel(v, r.Peak) + " mass " + formatG(peakMass(v, r.Peak));
    out.add(titles);
    // Each point gets its index and time, then one tab per row. A row whose Y is null or shorter
    // than seconds leaves an empty cell, so the columns stay aligned.
    for (size_t i = 0; i < seconds.size(); ++i) {
        std::string line = std::to_string(i) + "\t" + formatG(seconds[i]);
        for (const BufExportRow &r : rows) {
            line += "\t";
            if (r.Y && i < r.Y->size())
                line += formatG((*r.Y)[i]);
        }
        out.add(line);
    }
    return out.bytes();
}

} // namespace corvix
