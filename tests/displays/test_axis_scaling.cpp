// SPDX-License-Identifier: GPL-3.0-or-later
#include "axis_scaling.h"
#include "profile_rules.h"

#include <cmath>
#include <gtest/gtest.h>

using namespace corvix;

// The first fit pads the data by 5% of its span: the span is 100, so the range is 5 to 115.
// Fitting an axis that is already fitted switches to a zero base with Max = 115 × 1.05, and the
// next fit goes back to the first result.
TEST(AxisScaling, ProfileYTwiceSwitchesToZeroBasedThenFitsAgain)
{
    const YExtent data{10, 110, 10};
    AxisRange axis{-1000, 1000};
    auto first = yFit(YRuleKind::Profile, false, data, axis);
    ASSERT_TRUE(first);
    EXPECT_DOUBLE_EQ(first->Min, 5);
    EXPECT_DOUBLE_EQ(first->Max, 115);
    auto second = yFit(YRuleKind::Profile, false, data, *first);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->Min, 0);
    EXPECT_DOUBLE_EQ(second->Max, 115 * 1.05);
    auto third = yFit(YRuleKind::Profile, false, data, *second);
    EXPECT_EQ(*third, *first);
    // The spectrum rule never switches to a zero base.
    EXPECT_EQ(*yFit(YRuleKind::Spectrum, false, data, *first), *first);
}

// For linear axes, doubling and then halving gives back the original range for both rule kinds.
TEST(AxisScaling, DoubleThenHalfRestoresTheRange)
{
    struct Case
    {
        AxisRange axis;
        double yMin;
    } cases[] = {{{-20, 100}, 3}, {{-5, 10}, 0}, {{0.25, 0.5}, 0.375}};
    for (const auto &c : cases)
        for (auto kind : {YRuleKind::Profile, YRuleKind::Spectrum}) {
            const AxisRange back = yHalf(kind, false, c.yMin, yDouble(kind, false, c.yMin, c.axis));
            EXPECT_DOUBLE_EQ(back.Min, c.axis.Min);
            EXPECT_DOUBLE_EQ(back.Max, c.axis.Max);
        }
    // Gap below the data doubles with the span.
    EXPECT_EQ(yDouble(YRuleKind::Profile, false, 0, {-10, 90}), (AxisRange{-20, 180}));
    EXPECT_EQ(yDouble(YRuleKind::Profile, false, 0, {0, 100}), (AxisRange{-50, 150}));
    EXPECT_EQ(yHalf(YRuleKind::Profile, false, 0, {0, 100}), (AxisRange{25, 75}));
}

TEST(AxisScaling, LogAxisRules)
{
    // Maximum below 11 x the smallest positive value: log10(11) on both ends.
    const auto r = yFit(YRuleKind::Profile, true, {1, 5, 1}, {1, 10});
    ASSERT_TRUE(r);
    EXPECT_NEAR(r->Min, 1 / std::log10(11.0), 1e-12);
    EXPECT_NEAR(r->Max, 5 * std::log10(11.0), 1e-12);
    // Profiles count a zero maximum and a missing positive value as 1.
    EXPECT_TRUE(yFit(YRuleKind::Profile, true, {0, 0, 0}, {1, 10}));
    // Without positive data the spectrum's log box falls back to [0.001, 1], "Y" leaves the axis.
    EXPECT_EQ(*yLogSwitchOn(YRuleKind::Spectrum, {-5, -1, 1e50}, {0, 1}), (AxisRange{0.001, 1}));
    EXPECT_FALSE(yFit(YRuleKind::Spectrum, true, {-5, -1, 0}, {0, 1}));

    // On log axes the profile rule moves Min tenfold, and the spectrum rule twofold. Halving {1,
    // 5} raises Max instead: to 50 for profiles and to 10 for spectra.
    struct Case
    {
        YRuleKind kind;
        AxisRange axis;
        AxisRange doubled, halved;
    } cases[] = {{YRuleKind::Profile, {1, 1000}, {0.1, 1000}, {10, 1000}},
                 {YRuleKind::Profile, {1, 5}, {0.1, 5}, {1, 50}},
                 {YRuleKind::Spectrum, {1, 1000}, {0.5, 1000}, {2, 1000}},
                 {YRuleKind::Spectrum, {1, 5}, {0.5, 5}, {1, 10}}};
    for (const auto &c : cases) {
        EXPECT_EQ(yDouble(c.kind, true, 0, c.axis), c.doubled);
        EXPECT_EQ(yHalf(c.kind, true, 0, c.axis), c.halved);
    }
}

// The x buttons keep the centre: halving 0 to 100 gives 25 to 75, and doubling gives -25 to 125.
// An empty or inverted range gives nothing. xFullRange pads by 2% of the span, so 10 to 110
// becomes 8 to 112.
TEST(AxisScaling, XButtonsAndExtents)
{
    EXPECT_EQ(*xHalf({0, 100}), (AxisRange{25, 75}));
    EXPECT_EQ(*xDouble({0, 100}), (AxisRange{-25, 125}));
    EXPECT_FALSE(xHalf({5, 5}));
    EXPECT_FALSE(xDouble({6, 5}));
    const AxisRange full = xFullRange({10, 110});
    EXPECT_DOUBLE_EQ(full.Min, 8);
    EXPECT_DOUBLE_EQ(full.Max, 112);
    // A single x (one segment, one buf) is centred in a range the chart can show.
    EXPECT_EQ(xFullRange({0, 0}), (AxisRange{-0.5, 0.5}));
    EXPECT_EQ(xFullRange({5, 5}), (AxisRange{4.9, 5.1}));
    EXPECT_EQ(xFullRange({1e9, 1e9}), (AxisRange{1e9 - 0.5, 1e9 + 0.5}));

    // Hidden series and series without points are left out, so x runs from 5 to 60 and y from -2
    // to 7, with the smallest positive value 0.5.
    std::vector<SeriesExtent> series = {
        {true, true, 5, 50, -2, 7, 0.5},
        {false, true, -100, 1000, -100, 100, 0.01}, // hidden: ignored
        {true, true, 20, 60, 1, 3, 1},
        {true, false, 0, 0, 0, 0, std::nullopt}, // no points: ignored
    };
    EXPECT_EQ(chartXExtent(series), (AxisRange{5, 60}));
    const YExtent y = chartYExtent(series);
    EXPECT_EQ(y.YMin, -2);
    EXPECT_EQ(y.YMax, 7);
    EXPECT_EQ(y.YMinPositive, 0.5);
    // Only negative values: yMax stays 0, no positive minimum.
    const YExtent neg = chartYExtent({{true, true, 0, 1, -5, -1, std::nullopt}});
    EXPECT_EQ(neg.YMax, 0);
    EXPECT_EQ(neg.YMinPositive, 0);
    // With no series the extent keeps its starting values, Min 1e50 and Max 0.
    EXPECT_EQ(chartXExtent({}), (AxisRange{1e50, 0}));
}

// When two profiles pick the same peak, the later profile's colour wins: peak 2 takes profile 4's
// 0x008080, and its row for the second TOF takes 0x00E6E6. A selection beyond NbrPeaks colours no
// row.
TEST(ProfileRules, ColoursFollowTheHighestProfile)
{
    TViewerGlobals v;
    v.NbrPeaks = 6;
    v.HasSecondTof = true;
    v.CurrentPeak = 0;
    v.SelectedPeak2 = 3; // peak 2
    v.SelectedPeak4 = 3; // peak 2 again: profile 4 wins
    v.SelectedPeak5 = 7; // beyond the list: none
    const auto c = profileRowColours(v);
    ASSERT_EQ(c.size(), 12u);
    EXPECT_EQ(c[0], 0xFF0000u);
    EXPECT_EQ(c[6], 0xFF8080u);
    EXPECT_EQ(c[2], 0x008080u);
    EXPECT_EQ(c[8], 0x00E6E6u);
    EXPECT_EQ(c[1], 0x008000u);
    EXPECT_EQ(c[7], 0x80FF80u);
    EXPECT_EQ(c[5], 0x008000u);
}

TEST(ProfileRules, ShiftClickTakesTheNearerExistingPoint)
{
    const std::vector<double> x = {0, 10, 20};
    struct Case
    {
        size_t i;
        double clickX;
        size_t expect;
    } cases[] = {{0, 4, 0}, {0, 6, 1}, {1, 16, 2}, {2, 29, 2} /* last point: no i + 1 */};
    for (const auto &c : cases)
        EXPECT_EQ(clickedPointIndex(x, c.i, c.clickX), c.expect) << c.i << " " << c.clickX;
    EXPECT_EQ(shiftClickMessage("C6H6", "\nSegment index: 3\n", 12.3456789),
              "C6H6\n\nSegment index: 3\n12.346 ions/ex.");
    EXPECT_EQ(mathTraceTitle(2, "a+b"), "Math trace 2 : a+b");
    EXPECT_EQ(mathTraceTitle(0, std::string(31, 'x')), "Math trace 0 : long function");
}

// A live Buf display offers no items. Otherwise Open is always offered, and "this profile" only
// when the click is on a series.
TEST(ProfileRules, ExportPopupItems)
{
    struct Case
    {
        ProfileDisplayKind kind;
        bool live, onSeries, tof1Visible;
        int series;
        ProfileExportMenu expect;
    } cases[] = {
        {ProfileDisplayKind::Segment, false, true, false, 1, {true, true, true, true}},
        {ProfileDisplayKind::Segment, false, false, true, 2, {true, false, true, false}},
        {ProfileDisplayKind::Segment, false, false, false, 3, {true, false, false, true}},
        {ProfileDisplayKind::BufWrite, false, false, false, 2, {true, false, false, true}},
        {ProfileDisplayKind::Buf, false, false, true, 1, {true, false, true, false}},
        {ProfileDisplayKind::Buf, true, true, true, 9, {false, false, false, false}},
    };
    for (const auto &c : cases) {
        const auto m = profileExportMenu(c.kind, c.live, c.onSeries, c.tof1Visible, c.series);
        EXPECT_EQ(m.Open, c.expect.Open);
        EXPECT_EQ(m.ThisProfile, c.expect.ThisProfile);
        EXPECT_EQ(m.AllVisible, c.expect.AllVisible);
        EXPECT_EQ(m.AllMasses, c.expect.AllMasses);
    }
}

// A single value (one point, a flat profile) is fitted into a span around it instead of leaving
// the axis where it was; no data at all still leaves it.
TEST(AxisScaling, YFitOfASingleValue)
{
    // A single value is padded around itself: profile 25 gives ±2.5, spectrum {-4, 0} pads a span
    // of 4 by 0.2, all zeros give ±1, and {-3, -3} gives ±0.3. An empty extent gives nothing.
    const struct
    {
        YRuleKind kind;
        YExtent data;
        AxisRange expected;
    } cases[] = {
        {YRuleKind::Profile, {25, 25, 25}, {22.5, 27.5}},
        {YRuleKind::Spectrum, {-4, 0, 0}, {-4.2, 0.2}},
        {YRuleKind::Spectrum, {0, 0, 0}, {-1, 1}},
        {YRuleKind::Spectrum, {-3, -3, 0}, {-3.3, -2.7}},
    };
    for (const auto &c : cases) {
        const auto r = yFit(c.kind, false, c.data, {0, 5});
        ASSERT_TRUE(r) << c.data.YMax;
        EXPECT_NEAR(r->Min, c.expected.Min, 1e-12) << c.data.YMax;
        EXPECT_NEAR(r->Max, c.expected.Max, 1e-12) << c.data.YMax;
    }
    EXPECT_FALSE(yFit(YRuleKind::Spectrum, false, YExtent{}, {0, 5}));
}
