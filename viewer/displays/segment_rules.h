// SPDX-License-Identifier: GPL-3.0-or-later
// Rules of the segment profile display without widgets: the axis unit, the view-to-index mapping,
// the extraction count, the single-peak fit of the current peak's profile with its caption, the
// cursor-line drags, and the text exports.
#pragma once

#include "number_format.h"
#include "viewer_globals.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace corvix {

// 0 segment index, 1 ms from the block start, 2 ms to the block end.
int32_t segmentAxisMode(bool timeScale, bool wrap);
// "segment index" or "time (ms)".
std::string segmentAxisTitle(int32_t mode);
// Shift-click position text: "\nSegment index: <k>\n".
std::string segmentPositionText(int64_t pointIndex);

// Segment index shown at axis value x in the given mode, clamped into 0..NbrSegments - 1. False
// when the axis has no time step (zero waveforms, period or segments).
bool segmentIndexAt(const TViewerGlobals &v, int32_t mode, double x, int32_t &index);

// Extractions behind one profile point. Averaged: NbrMemories x (NbrBufs x NbrWrites from a file,
// the live average count live). Selection: from a file bufs x NbrMemories; live the last buf is
// the one being filled, so (bufs - 1) x NbrMemories + AcqMemoryCounter + 1.
int64_t segmentExtractionCount(const TViewerGlobals &v, bool average, bool fileData,
                               int64_t liveAverageCount);

struct SegmentFitInput
{
    double XMin = 0, XMax = 0;    // bottom-axis range in view
    std::vector<double> Y;        // the current peak's profile (summed or selection)
    bool Average = false;         // "average" ticked
    bool FileData = false;        // FileDataValid
    int64_t LiveAverageCount = 0; // live segment average count
};

struct SegmentFitOutcome
{
    bool Evaluated = false; // false: fewer than three segments in view, no peak or no time step
    bool FitConverged = false;
    std::array<double, 5> Result{}; // segA, segR, segPos (ms), segMu, segAsym
    std::string Caption;
    std::vector<double> CurveX, CurveY; // empty when no curve can be drawn
};

// Fits a single peak to the part of the profile in view and builds the caption and fit curve.
SegmentFitOutcome evaluateSegmentPeak(const TViewerGlobals &v, const SegmentFitInput &in,
                                      const NumberSeparators &sep = {});

// Cursor-line drags. Change false: nothing to do.
struct SegmentCursorMove
{
    bool Change = false;
    int32_t Segment = 0; // new current segment (the segment up-down's position)
    int32_t AvgEnd = 0;  // new segment average end
    bool AvgActive = false;
};
// Current-segment line dragged to point k; upDownPosition is the up-down's position before.
SegmentCursorMove segmentCursor1Drag(int64_t k, int32_t current, int32_t avgEnd, bool avgActive,
                                     int32_t upDownPosition, int32_t segments);
// Average-end line dragged to point k.
SegmentCursorMove segmentCursor2Drag(int64_t k, int32_t current, int32_t avgEnd, bool avgActive,
                                     int32_t segments);

// One exported row: its peak, label, mass and y values.
struct SegmentExportRow
{
    int32_t Peak = 0;
    const std::vector<double> *Y = nullptr;
};

// Proposed-name suffix by set and row count.
std::string segmentExportSuffix(const TViewerGlobals &v, bool summed,
                                const std::vector<SegmentExportRow> &rows);
// The file's bytes.
std::string segmentExportText(const TViewerGlobals &v, const std::string &dataSource, bool summed,
                              bool fileData, int64_t liveAverageCount,
                              const std::vector<SegmentExportRow> &rows);

} // namespace corvix
