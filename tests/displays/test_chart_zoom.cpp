// SPDX-License-Identifier: GPL-3.0-or-later
// The chart interaction's arithmetic: wheel zoom around a point, the view history, the readout
// texts and the proposed names of chart pictures.
#include "chart_zoom.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

using namespace corvix;

TEST(ChartZoom, WheelZoomKeepsTheAnchorAndRejectsUnusableRanges)
{
    // One notch of 120 shrinks the range to 0.8 of its size; the opposite notch widens it by 1.25,
    // which is 1/0.8, so one notch in and one out cancel.
    EXPECT_DOUBLE_EQ(wheelZoomFactor(120), 0.8);
    EXPECT_DOUBLE_EQ(wheelZoomFactor(-120), 1.25);
    EXPECT_DOUBLE_EQ(wheelZoomFactor(0), 1.0);
    // A hostile delta counts as ten notches.
    EXPECT_DOUBLE_EQ(wheelZoomFactor(std::numeric_limits<int>::max()), std::pow(0.8, 10));
    // The most negative delta is also held to ten notches, 0.8^-10 = 1.25^10, about 9.31.
    EXPECT_DOUBLE_EQ(wheelZoomFactor(std::numeric_limits<int>::min()), std::pow(0.8, -10));

    // Each row gives the expected range, or nullopt where zoomAround refuses. Trace for {-10,10},
    // anchor 5, factor 0.8: the ends go to 5-15*0.8 = -7 and 5+5*0.8 = 9. In the log row the work
    // is in decades: the ends 0 and 4, anchor 2, halved, give decades 1 and 3, so 10 and 1000.
    struct Case
    {
        AxisRange axis;
        double anchor, factor;
        bool log;
        std::optional<AxisRange> expected;
    } cases[] = {
        {{0, 100}, 50, 0.5, false, AxisRange{25, 75}},
        {{0, 100}, 0, 0.5, false, AxisRange{0, 50}},
        {{0, 100}, 80, 2, false, AxisRange{-80, 120}},
        {{-10, 10}, 5, 0.8, false, AxisRange{-7, 9}},
        {{1, 10000}, 100, 0.5, true, AxisRange{10, 1000}},
        {{0, 100}, std::nan(""), 0.5, false, std::nullopt},
        {{0, 100}, 50, 0, false, std::nullopt},
        {{5, 5}, 5, 0.5, false, std::nullopt},
        {{1e6, 1e6 + 1e-6}, 1e6, 0.5, false, std::nullopt}, // below what doubles resolve
        {{-1e300, 1e300}, 0, 2, false, std::nullopt},
        {{0, 100}, 50, 0.5, true, std::nullopt}, // a log axis needs positive ends
        {{1e-200, 1e200}, 1, 4, true, std::nullopt},
    };
    for (const Case &c : cases) {
        const auto r = zoomAround(c.axis, c.anchor, c.factor, c.log);
        // Checked first so the dereferences below run only when both results hold a range; the
        // message names the failing row.
        ASSERT_EQ(r.has_value(), c.expected.has_value())
            << c.axis.Min << " " << c.axis.Max << " " << c.factor;
        if (!r)
            continue;
        // The tolerance scales with the expected upper end, so rows near 1e6 get a matching slack.
        EXPECT_NEAR(r->Min, c.expected->Min, 1e-9 * std::abs(c.expected->Max));
        EXPECT_NEAR(r->Max, c.expected->Max, 1e-9 * std::abs(c.expected->Max));
    }
    // In then out by the same notches comes back.
    const AxisRange in = *zoomAround({3, 17}, 11, wheelZoomFactor(360), false);
    // Three notches in and three out multiply to 1 about the same anchor 11, so 3..17 returns.
    const AxisRange out = *zoomAround(in, 11, wheelZoomFactor(-360), false);
    EXPECT_NEAR(out.Min, 3, 1e-12);
    EXPECT_NEAR(out.Max, 17, 1e-12);
}

TEST(ChartZoom, HistoryGoesBackNewestFirstAndIsBounded)
{
    ZoomHistory h;
    // An empty history yields nothing rather than a view.
    EXPECT_FALSE(h.back());
    const ChartView a{{0, 1}, {0, 1}}, b{{0, 2}, {0, 1}}, c{{0, 2}, {0, 3}};
    h.push(a);
    h.push(b);
    // A push equal to the newest entry is dropped, so the size below is 3, not 4.
    h.push(b); // the same view twice is one step
    h.push(c);
    EXPECT_EQ(h.size(), 3u);
    // back() hands out and removes the newest view first, like a stack.
    EXPECT_EQ(*h.back(), c);
    EXPECT_EQ(*h.back(), b);
    EXPECT_EQ(*h.back(), a);
    EXPECT_FALSE(h.back());
    // The history is empty here. These pushes give X.Max values 1 through kMaxViews+10. The size
    // is capped, and the newest view survives the cap.
    for (int i = 0; i < int(ZoomHistory::kMaxViews) + 10; ++i)
        h.push({{0, double(i + 1)}, {0, 1}});
    EXPECT_EQ(h.size(), ZoomHistory::kMaxViews);
    EXPECT_EQ(h.back()->X.Max, double(ZoomHistory::kMaxViews + 10));
}

TEST(ChartZoom, ReadoutTexts)
{
    // The cases follow span per pixel: 2 gives 0 decimals, 0.02 gives 2, and 1e-6 gives 6. The
    // result is held to 10, and a zero span or zero pixels gives 0.
    EXPECT_EQ(readoutDecimals(1000, 500), 0);
    EXPECT_EQ(readoutDecimals(10, 500), 2);
    EXPECT_EQ(readoutDecimals(0.001, 1000), 6);
    EXPECT_EQ(readoutDecimals(1e-30, 1000), 10);
    EXPECT_EQ(readoutDecimals(0, 1000), 0);
    EXPECT_EQ(readoutDecimals(10, 0), 0);

    const NumberSeparators comma{",", "."};
    // -3.5 at 0 decimals rounds to "-4". 2.5e10 switches to exponent form, and NaN shows as "-".
    struct Case
    {
        double value;
        int decimals;
        const char *dot, *german;
    } cases[] = {
        {28.0061, 3, "28.006", "28,006"}, {-3.5, 0, "-4", "-4"},
        {1234.5, 1, "1234.5", "1234,5"},  {2.5e10, 2, "2.50000E+10", "2,50000E+10"},
        {std::nan(""), 2, "-", "-"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(readoutNumber(c.value, c.decimals, {}), c.dot);
        EXPECT_EQ(readoutNumber(c.value, c.decimals, comma), c.german);
    }

    // Without a decimals count the value shows six significant digits, as in 0.1234567 becoming
    // 0.123457.
    EXPECT_EQ(readoutValue(12, {}), "12");
    EXPECT_EQ(readoutValue(0.1234567, comma), "0,123457");
    EXPECT_EQ(readoutValue(-2.5e-12, {}), "-2.5e-12");

    EXPECT_EQ(cursorReadoutText("m/q (Th)", "28.006", "Combined", "12.5", "mV"),
              "m/q (Th): 28.006   Combined: 12.5 mV");
    // An empty y label falls back to "y". With no y text, only the x text remains.
    EXPECT_EQ(cursorReadoutText("segment index", "12", "", "3", ""), "segment index: 12   y: 3");
    EXPECT_EQ(cursorReadoutText("", "7", "", "", "mV"), "7");
}

TEST(ChartZoom, ChartPicturesAreNamedAsTheTextExports)
{
    TViewerGlobals v;
    v.CurrentSegment = v.SegmentAvgEnd = 2;
    v.CurrentBuf = 4;
    v.CurrentWrite = 1;
    struct Case
    {
        DisplayKind kind;
        const char *name;
    } cases[] = {
        {DisplayKind::Spectrum, "run.h5__Spectrum_S2_B4_W1"},
        {DisplayKind::Segment, "run.h5__SegmentProfiles_Buf4_Write1"},
        {DisplayKind::Buf, "run.h5__BufProfiles_Segment2"},
        {DisplayKind::Write, "run.h5__BufWriteProfiles_Segment2"},
        {DisplayKind::Image, "run.h5__Image_S2_B4_W1"},
    };
    for (const Case &c : cases) {
        // The folder is the data file's directory. The name is the file name, one underscore, then
        // the kind's suffix, which starts with its own underscore.
        const ProposedExportFile f = proposedChartFile(c.kind, v, "/data/run.h5");
        EXPECT_EQ(f.Folder, "/data");
        EXPECT_EQ(f.Name, c.name);
    }
    // Without a data file: the suffix alone.
    EXPECT_EQ(proposedChartFile(DisplayKind::Image, v, "").Name, "_Image_S2_B4_W1");
}
