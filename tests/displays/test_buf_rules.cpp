// SPDX-License-Identifier: GPL-3.0-or-later
#include "buf_rules.h"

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

// 10 bufs per write, 3 writes, two peaks; current buf 4 of write 1.
TViewerGlobals bufGlobals()
{
    TViewerGlobals v;
    v.NbrSegments = 8;
    v.NbrBufs = 10;
    v.NbrWrites = 3;
    v.NbrPeaks = 2;
    v.PeakList = {peak("H2O+", 18.0106f), peak("O2+", 31.9898f)};
    v.CurrentBuf = v.BufAvgEnd = 4;
    v.CurrentWrite = v.WriteAvgEnd = 1;
    return v;
}

// 2026-12-13 00:00:00 UTC as a time stamp (100 ns since 1601-01-01).
constexpr uint64_t kT0 = 134415936000000000ull;

} // namespace

TEST(BufRules, CaptionsAndTitles)
{
    EXPECT_EQ(bufDisplayCaption(BufDisplayMode::Buf), "Buf profile");
    EXPECT_EQ(bufDisplayCaption(bufWriteMode(true)), "Buf/Write profile");
    EXPECT_EQ(bufDisplayCaption(bufWriteMode(false)), "Write profile");
    EXPECT_EQ(bufAxisTitle(true), "UTC time");
    EXPECT_EQ(bufAxisTitle(false), "rel. time (s)");
    EXPECT_EQ(bufPositionText(false, 12.345, ""), "time: 12.35 s\n");
    EXPECT_EQ(bufPositionText(true, 46000.5, "13.12.2026 12:00"), "UTC: 13.12.2026 12:00\n");
}

TEST(BufRules, PointCountsFromFileAndLiveBoundedByTheArray)
{
    const TViewerGlobals v = bufGlobals();
    struct Case
    {
        BufDisplayMode Mode;
        bool Live;
        int64_t Total;
        size_t Axis;
        size_t Points;
    };
    const Case cases[] = {
        {BufDisplayMode::Buf, false, 0, 10, 10},
        {BufDisplayMode::BufWrite, false, 0, 30, 30},
        {BufDisplayMode::Write, false, 0, 3, 3},
        {BufDisplayMode::Buf, true, 3, 10, 3},
        {BufDisplayMode::Buf, true, 25, 10, 10},
        {BufDisplayMode::BufWrite, true, 25, 30, 25},
        {BufDisplayMode::Write, true, 25, 3, 2},
        // Several runs: the processed bufs outgrow the data.
        {BufDisplayMode::BufWrite, true, 75, 30, 30},
        {BufDisplayMode::Write, true, 75, 3, 3},
        // A shorter array than the dimensions (not yet reallocated) and nonsense counts.
        {BufDisplayMode::BufWrite, false, 0, 12, 12},
        {BufDisplayMode::BufWrite, true, -5, 30, 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(bufPointCount(c.Mode, v, c.Live, c.Total, c.Axis), c.Points)
            << int(c.Mode) << " live " << c.Live << " total " << c.Total;
    TViewerGlobals none = v;
    none.NbrBufs = 0;
    EXPECT_EQ(bufPointCount(BufDisplayMode::Write, none, true, 25, 3), 0u);
}

TEST(BufRules, DateTimeAxisPutsPointsAndLogMarksOnTheSameScale)
{
    TViewerGlobals v = bufGlobals();
    v.AcquisitionTimeZero = kT0;
    TDataCache c;
    c.WriteXaxis = {0, 60, 120};
    c.BufXaxis = {0, 6, 12};
    const uint64_t stamp = kT0 + 90ull * 10000000ull; // 90 s after the start

    // Relative axis: seconds for points and marks alike.
    EXPECT_EQ(bufChartX(BufDisplayMode::Write, v, c, 3), (std::vector<double>{0, 60, 120}));
    EXPECT_DOUBLE_EQ(logMarkX(v, stamp), 90.0);
    EXPECT_DOUBLE_EQ(logMarkX(v, kT0 - 10000000ull), -1.0);

    v.DateTimeAxis = true;
    const double day0 = stampToDayNumber(kT0);
    EXPECT_NEAR(day0, 46369.0, 1e-9); // 2026-12-13 counted from 1899-12-30
    EXPECT_NEAR(logMarkX(v, stamp), day0 + 90.0 / 86400, 1e-9);
    // Writes in seconds become day numbers; the linked axis holds day numbers already.
    const std::vector<double> writes = bufChartX(BufDisplayMode::Write, v, c, 3);
    EXPECT_NEAR(writes[2], day0 + 120.0 / 86400, 1e-9);
    // Buf times count from buf 0 of the current write (write 1 started at 60 s).
    const std::vector<double> bufs = bufChartX(BufDisplayMode::Buf, v, c, 2);
    ASSERT_EQ(bufs.size(), 2u);
    EXPECT_NEAR(bufs[1], day0 + 66.0 / 86400, 1e-9);
    c.BufXaxis = {day0, day0 + 0.5};
    EXPECT_EQ(bufChartX(BufDisplayMode::BufWrite, v, c, 5), c.BufXaxis);
    // Back to seconds for the export.
    EXPECT_NEAR(bufChartXToSeconds(v, day0 + 0.5), 43200.0, 1e-4);
    EXPECT_NEAR(dayNumberToUnixMs(25569.5), 43200000.0, 1e-6);
}

TEST(BufRules, AutoRangeNeedsAVisibleSeries)
{
    EXPECT_FALSE(bufXFullRange(AxisRange{1e50, 0}).has_value());
    const auto r = bufXFullRange(AxisRange{10, 110});
    ASSERT_TRUE(r.has_value());
    EXPECT_DOUBLE_EQ(r->Min, 8.0);
    EXPECT_DOUBLE_EQ(r->Max, 112.0);
    EXPECT_EQ(bufXFullRange(AxisRange{46369.5, 46369.5}), (AxisRange{46368.5, 46370.5}));
}

TEST(BufRules, RowsShownBySelectors)
{
    TViewerGlobals v = bufGlobals();
    v.HasSecondTof = true;
    v.CurrentPeak = 0;
    v.SelectedPeak3 = 2; // peak 1
    EXPECT_TRUE(bufRowShown(v, 0, false, true));
    EXPECT_FALSE(bufRowShown(v, 0, false, false)); // "current" unticked
    EXPECT_TRUE(bufRowShown(v, 1, false, false));  // profile 3 stays
    EXPECT_TRUE(bufRowShown(v, 3, false, false));  // its TOF 2 twin
    v.SelectedPeak3 = 0;
    EXPECT_FALSE(bufRowShown(v, 1, false, true));
    EXPECT_TRUE(bufRowShown(v, 1, true, false));
}

TEST(BufRules, CursorLinesByModeAndLiveState)
{
    TViewerGlobals v = bufGlobals();
    v.BufAvgEnd = 6;
    v.WriteAvgEnd = 2;
    struct Case
    {
        BufDisplayMode Mode;
        bool Live;
        int64_t Total;
        bool Avg;
        bool Show1, Show2;
        int64_t Index1, Index2;
    };
    const Case cases[] = {
        {BufDisplayMode::Buf, false, 0, true, true, true, 4, 6},
        {BufDisplayMode::Buf, false, 0, false, true, false, 4, 6},
        {BufDisplayMode::Buf, true, 3, true, false, false, -1, -1},
        {BufDisplayMode::Buf, true, 25, true, true, true, 4, 6},
        {BufDisplayMode::BufWrite, false, 0, true, true, true, 14, 26},
        {BufDisplayMode::BufWrite, true, 25, true, false, false, -1, -1},
        {BufDisplayMode::Write, false, 0, true, true, true, 1, 2},
        {BufDisplayMode::Write, true, 25, true, false, false, -1, -1},
    };
    for (const Case &c : cases) {
        const BufCursorView view = bufCursorView(c.Mode, v, c.Live, c.Total, c.Avg);
        EXPECT_EQ(view.Show1, c.Show1) << int(c.Mode) << c.Live;
        EXPECT_EQ(view.Show2, c.Show2) << int(c.Mode) << c.Live;
        EXPECT_EQ(view.Index1, c.Index1) << int(c.Mode) << c.Live;
        EXPECT_EQ(view.Index2, c.Index2) << int(c.Mode) << c.Live;
    }
    v.CurrentWrite = -1;
    EXPECT_FALSE(bufCursorView(BufDisplayMode::Write, v, false, 0, true).Move);
}

TEST(BufRules, CurrentLineDrags)
{
    const TViewerGlobals v = bufGlobals(); // buf 4 of write 1: linked index 14
    // Linked: nothing on the current point or outside the data.
    for (int64_t k : {14, -1, 30})
        EXPECT_FALSE(bufCursor1Drag(BufDisplayMode::BufWrite, v, k, false, false).Change) << k;
    BufCursorMove m = bufCursor1Drag(BufDisplayMode::BufWrite, v, 27, false, false);
    ASSERT_TRUE(m.Change);
    EXPECT_EQ(m.Buf, 7);
    EXPECT_EQ(m.Write, 2);
    EXPECT_EQ(m.BufAvgEnd, 7);
    EXPECT_EQ(m.WriteAvgEnd, 2);
    // Same buf in another write, with a range: only the write moves, the ends stay.
    m = bufCursor1Drag(BufDisplayMode::BufWrite, v, 24, true, true);
    EXPECT_FALSE(m.Buf.has_value());
    EXPECT_EQ(m.Write, 2);
    EXPECT_FALSE(m.BufAvgEnd.has_value());

    EXPECT_FALSE(bufCursor1Drag(BufDisplayMode::Buf, v, 4, false, false).Change);
    EXPECT_FALSE(bufCursor1Drag(BufDisplayMode::Buf, v, 10, false, false).Change);
    EXPECT_EQ(bufCursor1Drag(BufDisplayMode::Buf, v, 9, false, false).Buf, 9);
    EXPECT_FALSE(bufCursor1Drag(BufDisplayMode::Write, v, 3, false, false).Change);
    m = bufCursor1Drag(BufDisplayMode::Write, v, 0, false, false);
    EXPECT_EQ(m.Write, 0);
    EXPECT_FALSE(m.Buf.has_value());
}

TEST(BufRules, AveragingLineDragsCompareWithTheCurrentEnds)
{
    TViewerGlobals v = bufGlobals();
    // A range from buf 4 of write 1 to buf 2 of write 2 (linked indices 14..22).
    v.BufAvgEnd = 2;
    v.WriteAvgEnd = 2;
    // Dropped on buf 4 of write 2: the buf equals the current buf but not the end, so both ends
    // move (the write end is set before the buf end).
    BufCursorMove m = bufCursor2Drag(BufDisplayMode::BufWrite, v, 24);
    ASSERT_TRUE(m.Change);
    EXPECT_TRUE(m.SetAvgEnds);
    EXPECT_EQ(m.BufAvgEnd, 4);
    EXPECT_EQ(m.WriteAvgEnd, 2);
    // Dropped on the end it already marks: nothing.
    EXPECT_FALSE(bufCursor2Drag(BufDisplayMode::BufWrite, v, 22).Change);
    // Before the current point: the "Avg." box goes off, the ends fall back to the current point.
    m = bufCursor2Drag(BufDisplayMode::BufWrite, v, 13);
    EXPECT_TRUE(m.UntickBufAvg);
    EXPECT_FALSE(m.SetAvgEnds);
    EXPECT_FALSE(bufCursor2Drag(BufDisplayMode::BufWrite, v, 30).Change);

    v.BufAvgEnd = 7;
    m = bufCursor2Drag(BufDisplayMode::Buf, v, 4); // back onto the current buf
    EXPECT_TRUE(m.SetAvgEnds);
    EXPECT_EQ(m.BufAvgEnd, 4);
    EXPECT_FALSE(m.WriteAvgEnd.has_value());
    EXPECT_TRUE(bufCursor2Drag(BufDisplayMode::Buf, v, 2).UntickBufAvg);
    EXPECT_FALSE(bufCursor2Drag(BufDisplayMode::Buf, v, 7).Change);
    v.WriteAvgEnd = 1;
    m = bufCursor2Drag(BufDisplayMode::Write, v, 2);
    EXPECT_EQ(m.WriteAvgEnd, 2);
    EXPECT_TRUE(bufCursor2Drag(BufDisplayMode::Write, v, 0).UntickWriteAvg);
    EXPECT_FALSE(bufCursor2Drag(BufDisplayMode::Write, v, 3).Change);
}

TEST(BufRules, ExportNamesAndBytes)
{
    TViewerGlobals v = bufGlobals();
    v.CurrentSegment = v.SegmentAvgEnd = 2;
    const std::vector<double> y0 = {1.5, 2.25, 1e-5}, y1 = {100, 200};
    const std::vector<BufExportRow> one = {{1, &y1}};
    const std::vector<BufExportRow> both = {{0, &y0}, {1, &y1}};
    EXPECT_EQ(bufExportSuffix(v, one), "O2+_BufWriteProfile_Segment2");
    v.SegmentAvgEnd = 5;
    EXPECT_EQ(bufExportSuffix(v, both), "_BufWriteProfiles_AvgOfSegments2to5");

    // Three points of series 0 in seconds, whatever the dimensions say.
    const std::string bytes = bufExportText(v, "run.h5", {0, 0.5, 1234567.0}, both);
    EXPECT_EQ(bytes, "Buf/Write profile\r\n"
                     "=================\r\n"
                     "Data source: run.h5\r\n"
                     "Avg. of segments: 3 to 6 (Total: 8)\r\n"
                     "Number of profiles (masses): 2\r\n"
                     "Profile length: 3 points (1.23457e+06 s)\r\n"
                     "\r\n"
                     "index\ttime (s)\tH2O+ mass 18.0106\tO2+ mass 31.9898\r\n"
                     "0\t0\t1.5\t100\r\n"
                     "1\t0.5\t2.25\t200\r\n"
                     "2\t1.23457e+06\t1e-05\t\r\n");
    v.SegmentAvgEnd = 2;
    EXPECT_EQ(bufExportText(v, "", {}, one),
              "Buf/Write profile\r\n=================\r\nData source: \r\n"
              "Segment: 3 of 8\r\nNumber of profiles (masses): 1\r\n"
              "Profile length: 0 points (0 s)\r\n\r\nindex\ttime (s)\tO2+ mass "
              "31.9898\r\n");
}
