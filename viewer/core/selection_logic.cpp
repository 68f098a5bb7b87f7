// SPDX-License-Identifier: GPL-3.0-or-later
#include "selection_logic.h"

#include "number_text.h"

#include <algorithm>
#include <limits>

namespace corvix {

namespace {

// References into the passed globals for the axis' current index and range end, plus a copy of its
// count; writing through current or end changes the globals directly, so a value of this type must
// not outlive them.
struct AxisFields
{
    int32_t &current;
    int32_t &end;
    int32_t count;
};

// Write is also the fallback after the switch, so any enum value other than Segment or Buf maps to
// the write fields.
AxisFields axisFields(TViewerGlobals &v, SelectionAxis axis)
{
    switch (axis) {
    case SelectionAxis::Segment:
        return {v.CurrentSegment, v.SegmentAvgEnd, v.NbrSegments};
    case SelectionAxis::Buf:
        return {v.CurrentBuf, v.BufAvgEnd, v.NbrBufs};
    case SelectionAxis::Write:
        break;
    }
    return {v.CurrentWrite, v.WriteAvgEnd, v.NbrWrites};
}

// Highest valid index of an axis, 0 for an empty or negative count: count 5 gives 4, count 0 gives
// 0, so every clamp lands on index 0 for an empty axis.
int32_t lastIndex(int32_t count)
{
    return count > 0 ? count - 1 : 0;
}

// The maximum is never below the minimum, so the range always holds one position; e.g. minimum 3
// with count 2 gives 3..3 and position 3.
UpDownLimits avgLimits(int32_t minimum, int32_t count, int32_t end)
{
    const int32_t maximum = std::max(minimum, lastIndex(count));
    return {minimum, maximum, std::clamp(end, minimum, maximum)};
}

} // namespace

std::optional<int32_t> parseSelectionText(std::string_view text)
{
    // A number outside the 32-bit range gives nothing rather than a truncated index.
    auto v = parseInt(text);
    if (!v || *v < std::numeric_limits<int32_t>::min() || *v > std::numeric_limits<int32_t>::max())
        return std::nullopt;
    return int32_t(*v);
}

int32_t clampToCount(int64_t index, int32_t count)
{
    // Clamped in 64 bits, then narrowed: index 7 with count 5 gives 4, index -2 gives 0.
    return int32_t(std::clamp<int64_t>(index, 0, lastIndex(count)));
}

std::optional<int32_t> applyPeakEdit(TViewerGlobals &v, std::string_view text)
{
    auto value = parseSelectionText(text);
    // The unclamped value is compared, so with 5 peaks and CurrentPeak 4, typing 9 still stores
    // and returns 4.
    if (!value || *value == v.CurrentPeak)
        return std::nullopt;
    v.CurrentPeak = clampToCount(*value, v.NbrPeaks);
    return v.CurrentPeak;
}

std::optional<int32_t> applyIndexEdit(TViewerGlobals &v, SelectionAxis axis, std::string_view text,
                                      bool avgOn)
{
    AxisFields f = axisFields(v, axis);
    auto value = parseSelectionText(text);
    if (!value || *value == f.current)
        return std::nullopt;
    f.current = clampToCount(*value, f.count);
    // With averaging off the range collapses to the single index just chosen.
    if (!avgOn)
        f.end = f.current;
    return f.current;
}

std::optional<int32_t> applyAvgEdit(TViewerGlobals &v, SelectionAxis axis, std::string_view text)
{
    AxisFields f = axisFields(v, axis);
    auto value = parseSelectionText(text);
    if (!value)
        return std::nullopt;
    // The live fill indexes the shared memory with this end directly, so it must stay inside
    // the axis here; the file fill would clamp it the same way.
    f.end = clampToCount(*value, f.count);
    return f.end;
}

int32_t avgSwitchedOn(TViewerGlobals &v, SelectionAxis axis)
{
    AxisFields f = axisFields(v, axis);
    // A segment range runs from the current segment to the last one.
    if (axis == SelectionAxis::Segment)
        f.end = lastIndex(f.count);
    else
        // One more buf or write, but never past the last one: a display would otherwise index
        // one element beyond its axis.
        f.end = std::max(f.current, std::min(f.current + 1, lastIndex(f.count)));
    return f.end;
}

int32_t avgSwitchedOff(TViewerGlobals &v, SelectionAxis axis)
{
    AxisFields f = axisFields(v, axis);
    f.end = f.current;
    return f.end;
}

bool bufStepCarriesIntoWrite(const TViewerGlobals &v, bool bufWrapped)
{
    // The carry needs a wrapped step, linked axes and DaqState other than this value.
    constexpr int32_t kLastWriteShown = 3;
    return bufWrapped && v.LinkBufWrite && v.DaqState != kLastWriteShown;
}

SelectionView selectionView(TViewerGlobals &v, bool segmentAvgOn, bool bufAvgOn, bool writeAvgOn)
{
    SelectionView s;
    // Labels show counts while the maxima are last indices: 5 bufs give "Buf (5)" and BufMax 4.
    s.PeakLabel = "Peak (" + std::to_string(v.NbrPeaks) + ")";
    s.SegmentLabel = "Seg. (" + std::to_string(v.NbrSegments) + ")";
    s.BufLabel = "Buf (" + std::to_string(v.NbrBufs) + ")";
    s.WriteLabel = "Write (" + std::to_string(v.NbrWrites) + ")";
    s.PeakMax = lastIndex(v.NbrPeaks);
    s.SegmentMax = lastIndex(v.NbrSegments);
    s.BufMax = lastIndex(v.NbrBufs);
    s.WriteMax = lastIndex(v.NbrWrites);

    // Ends of switched-off axes are reset before the limits are taken, so their position equals
    // the current index.
    if (!segmentAvgOn)
        v.SegmentAvgEnd = v.CurrentSegment;
    s.SegmentAvg = avgLimits(v.CurrentSegment, v.NbrSegments, v.SegmentAvgEnd);

    if (!bufAvgOn)
        v.BufAvgEnd = v.CurrentBuf;
    // Linked axes with a write range: the buf range runs across write borders, so it may start
    // below the current buf.
    const int32_t bufMin = (v.LinkBufWrite && v.WriteAvgEnd != v.CurrentWrite) ? 0 : v.CurrentBuf;
    // E.g. linked, WriteAvgEnd 2, CurrentWrite 0, CurrentBuf 3, NbrBufs 5: limits 0..4.
    s.BufAvg = avgLimits(bufMin, v.NbrBufs, v.BufAvgEnd);

    if (!writeAvgOn)
        v.WriteAvgEnd = v.CurrentWrite;
    s.WriteAvg = avgLimits(v.CurrentWrite, v.NbrWrites, v.WriteAvgEnd);
    return s;
}

} // namespace corvix
