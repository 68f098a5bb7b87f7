// SPDX-License-Identifier: GPL-3.0-or-later
// What the main window's data-selection controls do to the selection in V: the peak, segment, buf
// and write edits, the three "Avg." boxes with their range edits, the buf-to-write carry of linked
// axes, and the labels and up-down limits the window shows after every refresh.
#pragma once

#include "up_down_state.h"
#include "viewer_globals.h"

#include <optional>
#include <string>
#include <string_view>

namespace corvix {

enum class SelectionAxis { Segment, Buf, Write };

// A whole decimal integer in the 32-bit range, blanks around it allowed; anything else gives
// nothing.
std::optional<int32_t> parseSelectionText(std::string_view text);

// Clamps an index to 0..count-1 (to 0 when the count is 0).
int32_t clampToCount(int64_t index, int32_t count);

// Peak edit changed: the new CurrentPeak, or nothing when the text is no integer or equals the
// current peak (then V is untouched).
std::optional<int32_t> applyPeakEdit(TViewerGlobals &v, std::string_view text);

// Segment, buf or write edit changed: the new current index (clamped), or nothing when the text is
// ignored. With the axis' "Avg." box off the range end follows the index.
std::optional<int32_t> applyIndexEdit(TViewerGlobals &v, SelectionAxis axis, std::string_view text,
                                      bool avgOn);

// A range-end edit changed while its "Avg." box is on: the new end, kept inside the axis, or
// nothing when the text is no integer.
std::optional<int32_t> applyAvgEdit(TViewerGlobals &v, SelectionAxis axis, std::string_view text);

// "Avg." switched on: sets the range end (all segments; one more buf or write, never past the
// last one) and returns the position for the range up-down.
int32_t avgSwitchedOn(TViewerGlobals &v, SelectionAxis axis);
// "Avg." switched off: the range shrinks to the current index, which is returned.
int32_t avgSwitchedOff(TViewerGlobals &v, SelectionAxis axis);

// Linked bufs and writes form one axis: a buf step that wrapped around carries into the write
// selector (one step the same way), except while the last acquired write is shown.
bool bufStepCarriesIntoWrite(const TViewerGlobals &v, bool bufWrapped);

struct UpDownLimits
{
    int32_t Minimum = 0;
    int32_t Maximum = 0;
    int32_t Position = 0;
};

// Labels and limits of the selection controls after a refresh.
struct SelectionView
{
    std::string PeakLabel, SegmentLabel, BufLabel, WriteLabel;
    int32_t PeakMax = 0, SegmentMax = 0, BufMax = 0, WriteMax = 0;
    UpDownLimits SegmentAvg, BufAvg, WriteAvg;
};

// Computes the view and, for axes whose "Avg." box is off, sets the range end to the current
// index.
SelectionView selectionView(TViewerGlobals &v, bool segmentAvgOn, bool bufAvgOn, bool writeAvgOn);

} // namespace corvix
