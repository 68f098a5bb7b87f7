// SPDX-License-Identifier: GPL-3.0-or-later
#include "cursor_snap.h"
#include "segment_rules.h"

#include <cmath>
#include <cstring>
#include <gtest/gtest.h>

using namespace corvix;

namespace {

TPeakPar peak(const char *label, float mass)
{
    TPeakPar p{};
    std::strncpy(p.Label, label, sizeof p.Label - 1);
    p.Mass = mass;
    return p;
}

// Segments of 10 waveforms x 100 us, interleaved by 2: 0.5 ms per segment; delay 0.2 ms, block
// period 10 ms.
TViewerGlobals segmentGlobals(int32_t segments)
{
    TViewerGlobals v;
    v.NbrWaveforms = 10;
    v.TofPeriod = 100000;
    v.SegmentInterleave = 2;
    v.BlockDelay = 200000;
    v.BlockPeriod = 10000000;
    v.NbrSegments = segments;
    v.NbrBlocks = 1;
    v.NbrMemories = 1;
    v.NbrBufs = 10;
    v.NbrWrites = 4;
    v.PeakList = {peak("H2O+", 18.0106f), peak("O2+", 31.9898f)};
    v.NbrPeaks = 2;
    return v;
}

// Gaussian of amplitude 100 and FWHM 4 at segment 10 on a zero baseline.
std::vector<double> gaussianProfile(int32_t n)
{
    std::vector<double> y(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i)
        y[size_t(i)] = 100 * std::exp(-4 * std::log(2.0) * (i - 10.0) * (i - 10.0) / 16.0);
    return y;
}

} // namespace

TEST(SegmentRules, AxisModeTitleAndPositionText)
{
    EXPECT_EQ(segmentAxisMode(false, true), 0);
    EXPECT_EQ(segmentAxisMode(true, false), 1);
    EXPECT_EQ(segmentAxisMode(true, true), 2);
    EXPECT_EQ(segmentAxisTitle(0), "segment index");
    EXPECT_EQ(segmentAxisTitle(2), "time (ms)");
    EXPECT_EQ(segmentPositionText(7), "\nSegment index: 7\n");
}

TEST(SegmentRules, ViewMapsBackToSegmentsWithTheInterleave)
{
    TViewerGlobals v = segmentGlobals(20);
    struct Case
    {
        int32_t mode;
        double x;
        int32_t index;
    } cases[] = {
        {0, 2.4, 2},
        {0, 2.6, 3},
        {0, -5, 0},
        {0, 99, 19},
        {1, 0.2, 0},
        {1, 0.2 + 3 * 0.5, 3},
        {1, 0.2 + 3.9 * 0.5, 3},
        {2, 9.8, 0},
        {2, 9.8 + 4 * 0.5, 4},
        {2, 0, 0},
    };
    for (const Case &c : cases) {
        int32_t index = -1;
        ASSERT_TRUE(segmentIndexAt(v, c.mode, c.x, index)) << c.mode << " " << c.x;
        EXPECT_EQ(index, c.index) << c.mode << " " << c.x;
    }
    v.TofPeriod = 0; // no time step: the time axis cannot be mapped back
    int32_t index = 0;
    EXPECT_FALSE(segmentIndexAt(v, 1, 1.0, index));
    EXPECT_TRUE(segmentIndexAt(v, 0, 1.0, index));
}

TEST(SegmentRules, ExtractionCountIsTheSameLinkedOrNot)
{
    TViewerGlobals v = segmentGlobals(4);
    v.NbrMemories = 3;
    v.AcqMemoryCounter = 1;
    // One buf, 2 of 3 memories done live.
    EXPECT_EQ(segmentExtractionCount(v, false, true, 0), 3);
    EXPECT_EQ(segmentExtractionCount(v, false, false, 0), 2);
    v.LinkBufWrite = true;
    EXPECT_EQ(segmentExtractionCount(v, false, true, 0), 3);
    EXPECT_EQ(segmentExtractionCount(v, false, false, 0), 2);
    // Linked from buf 8 of write 2 to buf 1 of write 3 (10 bufs a write): 4 bufs.
    v.CurrentBuf = 8;
    v.CurrentWrite = 2;
    v.BufAvgEnd = 1;
    v.WriteAvgEnd = 3;
    EXPECT_EQ(segmentExtractionCount(v, false, true, 0), 12);
    EXPECT_EQ(segmentExtractionCount(v, false, false, 0), 11);
    // Averaged: every buf and write of a file, the live average count live.
    EXPECT_EQ(segmentExtractionCount(v, true, true, 5), 3 * 40);
    EXPECT_EQ(segmentExtractionCount(v, true, false, 5), 15);
}

TEST(SegmentRules, FitCaptionResultAndCurve)
{
    TViewerGlobals v = segmentGlobals(20);
    SegmentFitInput in;
    in.Y = gaussianProfile(20);
    in.XMin = 0;
    in.XMax = 19;
    in.FileData = true;
    SegmentFitOutcome out = evaluateSegmentPeak(v, in);
    ASSERT_TRUE(out.Evaluated);
    EXPECT_TRUE(out.FitConverged);
    // R = 10 / 4; position 10 x 0.5 ms, width 4 x 0.5 ms; counts 10 extractions x area. The curve
    // runs over 320 samples of 0.2 segments centred on the position.
    EXPECT_EQ(out.Caption, "R = 2.50 (5.000 ms/2.000 ms)   counts: 4.25787E+3");
    EXPECT_NEAR(out.Result[0], 425.7868, 1e-3);
    EXPECT_NEAR(out.Result[1], 2.5, 1e-5);
    EXPECT_NEAR(out.Result[2], 5.0, 1e-6);
    EXPECT_NEAR(out.Result[4], 0.0, 1e-6);
    ASSERT_FALSE(out.CurveX.empty());
    EXPECT_EQ(out.CurveX.size(), out.CurveY.size());
    EXPECT_DOUBLE_EQ(out.CurveX.front(), 10 - 0.2 * 161);

    // The time axis: curve x in ms from the block start.
    v.SegmentAxisMode = 1;
    in.XMin = 0.2;
    in.XMax = 0.2 + 19 * 0.5;
    out = evaluateSegmentPeak(v, in);
    ASSERT_TRUE(out.Evaluated);
    EXPECT_EQ(out.Caption, "R = 2.50 (5.000 ms/2.000 ms)   counts: 4.25787E+3");
    EXPECT_NEAR(out.CurveX.front(), (10 - 0.2 * 161) * 0.5 + 0.2, 1e-9);

    // Wrapped: the position counts from the block end, in whole segments (F = 9.8 ms / 0.5 ms = 19).
    v.SegmentAxisMode = 2;
    in.XMin = 9.8;
    in.XMax = 9.8 + 19 * 0.5;
    out = evaluateSegmentPeak(v, in);
    ASSERT_TRUE(out.Evaluated);
    EXPECT_NEAR(out.Result[2], 29 * 0.5, 1e-6);
}

TEST(SegmentRules, FitNeedsThreeSegmentsAPeakAndATimeStep)
{
    TViewerGlobals v = segmentGlobals(20);
    SegmentFitInput in;
    in.Y = gaussianProfile(20);
    in.XMin = 8;
    in.XMax = 10; // c - b = 2
    EXPECT_FALSE(evaluateSegmentPeak(v, in).Evaluated);
    in.XMax = 11; // c - b = 3
    EXPECT_TRUE(evaluateSegmentPeak(v, in).Evaluated);

    TViewerGlobals one = segmentGlobals(1);
    in.Y = {5.0};
    in.XMin = -10;
    in.XMax = 10;
    EXPECT_FALSE(evaluateSegmentPeak(one, in).Evaluated);

    in.Y = gaussianProfile(20);
    in.XMin = 0;
    in.XMax = 19;
    TViewerGlobals noPeaks = segmentGlobals(20);
    noPeaks.NbrPeaks = 0;
    noPeaks.PeakList.clear();
    EXPECT_FALSE(evaluateSegmentPeak(noPeaks, in).Evaluated);

    // Fewer waveforms x period than the interleave: no segment length, no time-axis fit.
    TViewerGlobals noStep = segmentGlobals(20);
    noStep.NbrWaveforms = 1;
    noStep.TofPeriod = 1;
    noStep.SegmentInterleave = 2;
    noStep.SegmentAxisMode = 2;
    EXPECT_FALSE(evaluateSegmentPeak(noStep, in).Evaluated);

    // A profile without a peak: whatever the fit returns, no crash and a finite curve length.
    in.Y.assign(20, 0.0);
    const SegmentFitOutcome flat = evaluateSegmentPeak(v, in);
    EXPECT_TRUE(flat.Evaluated);
    EXPECT_LE(flat.CurveX.size(), 200002u);
}

TEST(SegmentRules, CursorDrags)
{
    struct Case1
    {
        int64_t k;
        int32_t cur, end;
        bool active;
        int32_t segs;
        SegmentCursorMove want;
    } c1[] = {
        {3, 3, 5, true, 10, {false, 3, 5, true}},                                           // same segment
        {10, 3, 5, true, 10, {false, 3, 5, true}},                                          // outside
        {-1, 3, 5, true, 10, {false, 3, 5, true}}, {4, 3, 5, true, 10, {true, 4, 6, true}}, // end moves along
        {4, 3, 5, false, 10, {true, 4, 5, false}}, // no average: end untouched
        {7, 3, 5, true, 10, {true, 7, 9, true}},   // end clamped to the last segment
        {9, 3, 5, true, 10, {true, 9, 9, false}},  // last segment: average off
    };
    for (const Case1 &c : c1) {
        const SegmentCursorMove m = segmentCursor1Drag(c.k, c.cur, c.end, c.active, c.cur, c.segs);
        EXPECT_EQ(m.Change, c.want.Change) << c.k;
        EXPECT_EQ(m.Segment, c.want.Segment) << c.k;
        EXPECT_EQ(m.AvgEnd, c.want.AvgEnd) << c.k;
        EXPECT_EQ(m.AvgActive, c.want.AvgActive) << c.k;
    }
    struct Case2
    {
        int64_t k;
        SegmentCursorMove want;
    } c2[] = {
        {5, {false, 3, 5, true}}, {2, {false, 3, 5, true}}, {10, {false, 3, 5, true}},
        {7, {true, 3, 7, true}},  {3, {true, 3, 3, false}},
    };
    for (const Case2 &c : c2) {
        const SegmentCursorMove m = segmentCursor2Drag(c.k, 3, 5, true, 10);
        EXPECT_EQ(m.Change, c.want.Change) << c.k;
        EXPECT_EQ(m.AvgEnd, c.want.AvgEnd) << c.k;
        EXPECT_EQ(m.AvgActive, c.want.AvgActive) << c.k;
    }
}

TEST(SegmentRules, ExportFilesByteForByte)
{
    TViewerGlobals v = segmentGlobals(3);
    v.CurrentBuf = 8;
    v.CurrentWrite = 2;
    v.BufAvgEnd = 1;
    v.WriteAvgEnd = 3;
    v.LinkBufWrite = true;
    const std::vector<double> y0 = {1.5, 0.25, 1234567.0}, y1 = {0, -1, 2};
    const std::vector<SegmentExportRow> both = {{0, &y0}, {1, &y1}}, one = {{1, &y1}};

    EXPECT_EQ(segmentExportSuffix(v, false, one), "O2+_SegmentProfile_Buf8_Write2");
    EXPECT_EQ(segmentExportSuffix(v, false, both), "_SegmentProfiles_Buf8_Write2");
    EXPECT_EQ(segmentExportSuffix(v, true, one), "O2+_SegmentProfile_Average");
    EXPECT_EQ(segmentExportSuffix(v, true, both), "_SegmentProfiles_Average");

    EXPECT_EQ(segmentExportText(v, "run.h5", false, true, 0, both),
              "Segment profile\r\n===============\r\nData source: run.h5\r\n"
              "Buf: start index: 8\r\nBuf: end index: 1\r\nWrite: start index: 2\r\nWrite: end index: 3\r\n"
              "Buf/Write indices linked: yes\r\nTotal bufs in average: 4\r\n"
              "Number of profiles (masses): 2\r\nSegment length: 3 points (1.5 ms)\r\n\r\n"
              "index\ttime (ms)\tH2O+ mass 18.0106\tO2+ mass 31.9898\r\n"
              "0\t0.2\t1.5\t0\r\n1\t0.7\t0.25\t-1\r\n2\t1.2\t1.23457e+06\t2\r\n");
    // Summed: every buf and write of a file, the live average count live.
    const std::string head = "Segment profile\r\n===============\r\nData source: live\r\n";
    EXPECT_EQ(segmentExportText(v, "live", true, true, 7, one).substr(head.size(), 44),
              "Average over all bufs/writes (40 profiles)\r\n");
    EXPECT_EQ(segmentExportText(v, "live", true, false, 7, one).substr(head.size(), 43),
              "Average over all bufs/writes (7 profiles)\r\n");
}

TEST(CursorSnap, NearestPointByX)
{
    const double xs[] = {0, 1, 2, 4, 8};
    struct Case
    {
        double x;
        int64_t index;
    } cases[] = {{-3, 0}, {0.4, 0}, {0.5, 0}, {0.6, 1}, {3, 2}, {3.1, 3}, {6.1, 4}, {100, 4}, {NAN, -1}};
    for (const Case &c : cases)
        EXPECT_EQ(snappedPointIndex(xs, 5, c.x), c.index) << c.x;
    EXPECT_EQ(snappedPointIndex(xs, 0, 1.0), -1);
    EXPECT_EQ(snappedPointIndex(xs, 1, 7.0), 0);
}
