// SPDX-License-Identifier: GPL-3.0-or-later
#include "daq_status.h"
#include "main_form_geometry.h"
#include "profile_items.h"

#include <cstring>
#include <gtest/gtest.h>
#include <limits>

using namespace corvix;

// Checks the pure rules behind the main form. daqStatusView turns a recorder state number and a
// flag into panel texts and control states. The geometry helpers place profile combos, tile child
// windows and pull stored window rectangles onto a screen. profileItemText and profileItems build
// the peak list captions. Each test feeds table rows to one function and compares whole structs,
// and no state is shared between tests.
TEST(DaqStatus, TableOfStates)
{
    // One expected row per state. The row for 17 repeats state 0, so a state number outside 0 to 4
    // is expected to display as state 0.
    struct Row
    {
        int state;
        const char *panel1, *panel2;
        bool start, stop, openAndBuf, write, config;
    };
    const Row rows[] = {
        {0, "   CorvixRec not running", "   No active acquisition", false, false, true, true, false},
        {1, "   CorvixRec running", "   No active acquisition", true, false, true, true, true},
        {2, "   CorvixRec running", "   Acquisition active", false, true, false, false, false},
        {3, "   CorvixRec running", "   No active acquisition", true, false, true, false, true},
        {4, "   Viewer only", "   Viewer only", false, false, true, true, false},
        {17, "   CorvixRec not running", "   No active acquisition", false, false, true, true, false},
    };
    for (const Row &r : rows) {
        const DaqStatusView s = daqStatusView(r.state, false);
        EXPECT_EQ(s.Panel1, r.panel1) << r.state;
        EXPECT_EQ(s.Panel2, r.panel2) << r.state;
        EXPECT_EQ(s.Start, r.start) << r.state;
        EXPECT_EQ(s.Stop, r.stop) << r.state;
        EXPECT_EQ(s.OpenFileAndBufSelectors, r.openAndBuf) << r.state;
        EXPECT_EQ(s.WriteSelectors, r.write) << r.state;
        EXPECT_EQ(s.RecorderConfiguration, r.config) << r.state;
        // The averaging box is expected to be hidden only in state 2.
        EXPECT_EQ(s.UseAvgBoxVisible, r.state != 2) << r.state;
    }
}

// Several buttons are optional, and std::nullopt is a separate expected outcome from false. The
// flag changes LogEntryButton: in state 2 true gives true and false gives nullopt, while in state
// 3 true gives false.
TEST(DaqStatus, ButtonsOfAcquisitionStates)
{
    EXPECT_EQ(daqStatusView(0, false).UserBlockButton, false);
    EXPECT_EQ(daqStatusView(0, false).LogEntryButton, false);
    EXPECT_EQ(daqStatusView(1, false).LogEntryButton, std::nullopt);
    EXPECT_EQ(daqStatusView(2, true).LogEntryButton, true);
    EXPECT_EQ(daqStatusView(2, false).LogEntryButton, std::nullopt);
    EXPECT_EQ(daqStatusView(2, false).PreviousNextFile, false);
    EXPECT_EQ(daqStatusView(2, false).ShowProperties, true);
    EXPECT_EQ(daqStatusView(2, false).ChannelBoxes, true);
    EXPECT_EQ(daqStatusView(3, false).PreviousNextFile, false);
    EXPECT_EQ(daqStatusView(3, true).LogEntryButton, false);
    EXPECT_EQ(daqStatusView(4, false).UserBlockButton, std::nullopt);
}

TEST(MainFormGeometry, ProfileCombos)
{
    // (865 - 26) / 5 = 167
    EXPECT_EQ(profileComboPlace(865, 1), (ComboPlace{8, 159}));
    // Indices count from 1. Combo 5 starts four steps of 167 right of the first combo at 8, and
    // the width 159 is the step less 8.
    EXPECT_EQ(profileComboPlace(865, 5), (ComboPlace{8 + 4 * 167, 159}));
    // A form too narrow for the margins gives width 0, never a negative width.
    EXPECT_EQ(profileComboPlace(20, 2).Width, 0);
}

TEST(MainFormGeometry, TileHorizVert)
{
    // From 804 by 404 the usable area is 800 by 400. The spectrum takes the top half at full
    // width, and the bottom half splits into two 400-wide windows. With true the right one is
    // BufWrite; with false a buf window is placed at the bottom left.
    TileHorizVert t = tileHorizVert(804, 404, true);
    EXPECT_EQ(t.Spectrum, (WindowRect{0, 0, 800, 200}));
    EXPECT_EQ(t.Segment, (WindowRect{0, 200, 400, 200}));
    EXPECT_EQ(t.BufWrite, (WindowRect{400, 200, 400, 200}));
    EXPECT_FALSE(t.PlaceBuf);
    t = tileHorizVert(804, 404, false);
    EXPECT_TRUE(t.PlaceBuf);
    EXPECT_EQ(t.Buf, (WindowRect{0, 200, 400, 200}));
    t = tileHorizVert(2, 2, true);
    EXPECT_EQ(t.Spectrum, (WindowRect{0, 0, 0, 0}));
}

TEST(MainFormGeometry, TilesCoverTheArea)
{
    // Three rows in 100 pixels get 33 each by integer division, and the last row takes the
    // leftover pixel so the rows end at exactly 100. Likewise, 301 split in two gives a 151-wide
    // second column.
    auto h = tileWindows(3, 300, 100, true);
    ASSERT_EQ(h.size(), 3u);
    EXPECT_EQ(h[0], (WindowRect{0, 0, 300, 33}));
    EXPECT_EQ(h[2].Top + h[2].Height, 100);
    auto v = tileWindows(2, 301, 50, false);
    EXPECT_EQ(v[1], (WindowRect{150, 0, 151, 50}));
    EXPECT_TRUE(tileWindows(0, 10, 10, true).empty());
    // At width 250 only two 100-wide icons fit a row, so the third starts a row above at left 0:
    // 400 - 30 - 30 = 340.
    auto icons = arrangeIcons(3, 250, 400, 100, 30);
    EXPECT_EQ(icons[2], (WindowRect{0, 340, 100, 30}));
}

TEST(MainFormGeometry, StoredWindowsFitTheirBounds)
{
    constexpr int kMax = std::numeric_limits<int>::max();
    constexpr int kMin = std::numeric_limits<int>::min();
    const WindowRect screen{100, 50, 1920, 1080};
    struct Case
    {
        const char *name;
        WindowRect wanted;
        WindowRect fitted;
    };
    // A size larger than the screen shrinks to it and moves to the screen edge. A position off
    // screen is moved until the window just fits; for example, left kMax with width 900 becomes
    // 2020 - 900 = 1120. Sizes under 694 by 485 grow without moving, and int limits must not
    // overflow.
    const Case cases[] = {
        {"fits as stored", {200, 60, 900, 810}, {200, 60, 900, 810}},
        {"width the style cannot draw", {200, 60, 16777215, 810}, {100, 60, 1920, 810}},
        {"a million pixels each way", {0, 0, 1000000, 4000000}, {100, 50, 1920, 1080}},
        {"int limits", {kMin, kMax, kMax, kMax}, {100, 50, 1920, 1080}},
        {"far left and above", {kMin, -5000, 900, 810}, {100, 50, 900, 810}},
        {"far right and below", {kMax, kMax, 900, 810}, {100 + 1920 - 900, 50 + 1080 - 810, 900, 810}},
        {"hanging over the right edge", {1500, 60, 900, 810}, {100 + 1920 - 900, 60, 900, 810}},
        {"below the minimum", {200, 60, -40, 0}, {200, 60, 694, 485}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(fitWindowRect(c.wanted, screen, 694, 485), c.fitted) << c.name;
    // A minimum larger than the bounds wins; the window then starts at their top left.
    EXPECT_EQ(fitWindowRect({300, 300, 10, 10}, {0, 0, 400, 200}, 510, 325), (WindowRect{0, 0, 510, 325}));
    EXPECT_EQ(fitWindowRect({5, 5, 10, 10}, {0, 0, 0, 0}, 0, 0), (WindowRect{0, 0, 0, 0}));
}

TEST(MainFormGeometry, DesktopLayoutsFitAScaledSmallScreen)
{
    // A 1600x1000 screen at scale 1.5 offers about 1066x666 logical pixels; layouts
    // saved on a 1920x1080 desktop come back whole and on screen.
    const WindowRect small{0, 0, 1066, 666};
    struct Case
    {
        const char *name;
        WindowRect wanted;
        WindowRect fitted;
    };
    // The large window's height 700 shrinks to 666 with top 0, and its left moves to 1066 - 1000 =
    // 66. The second-screen window moves to 1066 - 900 = 166 and 666 - 600 = 66.
    const Case cases[] = {
        {"default size fits as it is", {40, 30, 865, 572}, {40, 30, 865, 572}},
        {"large window at the right", {900, 200, 1000, 700}, {66, 0, 1000, 666}},
        {"maximised desktop size", {0, 0, 1920, 1050}, {0, 0, 1066, 666}},
        {"on the right of a second screen", {2000, 100, 900, 600}, {166, 66, 900, 600}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(fitWindowRect(c.wanted, small, 694, 485), c.fitted) << c.name;
}

TEST(MainFormGeometry, StoredWindowsGoToTheScreenTheyOverlapMost)
{
    const std::vector<WindowRect> screens = {
        {0, 0, 1920, 1080}, {1920, 0, 1280, 1024}, {-1024, 0, 1024, 768}};
    EXPECT_EQ(screenForWindow({100, 100, 900, 800}, screens), 0u);
    // The window spans 1800 to 2700: 120 pixels on the first screen and 780 on the second, so the
    // larger overlap wins.
    EXPECT_EQ(screenForWindow({1800, 100, 900, 800}, screens), 1u) << "most of it on the second";
    EXPECT_EQ(screenForWindow({-900, 500, 800, 600}, screens), 2u);
    // A window overlapping no screen, a window with negative sizes and an empty screen list all
    // give index 0.
    EXPECT_EQ(screenForWindow({50000, 50000, 900, 800}, screens), 0u) << "nowhere: the primary";
    EXPECT_EQ(
        screenForWindow({0, 0, std::numeric_limits<int>::max(), std::numeric_limits<int>::max()}, screens),
        0u);
    EXPECT_EQ(screenForWindow({0, 0, -5, -5}, screens), 0u);
    EXPECT_EQ(screenForWindow({0, 0, 10, 10}, {}), 0u);
}

TEST(ProfileItems, Texts)
{
    struct Case
    {
        double mass;
        const char *label;
        const char *text;
    };
    // The mass prints with three decimals, then " Th   ", then the label. Very large masses switch
    // to exponent form with a three-digit exponent.
    const Case cases[] = {
        {18.0105646, "H2O+", "18.011 Th   H2O+"},      {1234.56789, "big", "1234.568 Th   big"},
        {12345.6789, "", "12345.680 Th   "},           {0.0, "zero", "0.000 Th   zero"},
        {12345678.0, "far", "1.234568E+007 Th   far"},
    };
    for (const Case &c : cases) {
        TPeakPar p{};
        std::strncpy(p.Label, c.label, sizeof p.Label - 1);
        // Mass is stored as a float, so the printed digits carry float rounding, as when
        // 12345.6789 prints as 12345.680.
        p.Mass = float(c.mass);
        EXPECT_EQ(profileItemText(p), c.text);
    }
    TPeakPar full{};
    // A label that fills its array with no terminator is expected to add exactly 64 characters.
    std::memset(full.Label, 'x', sizeof full.Label); // no terminator
    EXPECT_EQ(profileItemText(full).size(), std::string("0.000 Th   ").size() + 64);

    std::vector<TPeakPar> peaks(2, TPeakPar{});
    EXPECT_EQ(profileItems(peaks, false).size(), 2u);
    // With true, a "none" entry comes first, ahead of one entry per peak.
    auto withNone = profileItems(peaks, true);
    ASSERT_EQ(withNone.size(), 3u);
    EXPECT_EQ(withNone[0], "none");
    EXPECT_TRUE(profileItems({}, false).empty());
}
