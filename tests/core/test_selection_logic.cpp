// SPDX-License-Identifier: GPL-3.0-or-later
#include "selection_logic.h"

#include <gtest/gtest.h>

using namespace corvix;

namespace {

// Checks the viewer's selection rules, which read and change a TViewerGlobals holding item counts,
// current indices and averaging range ends. Edit handlers parse text, clamp it to 0 through count
// - 1 and return the new value, or nothing when the text is unusable or changes nothing.
// UpDownState is a bounded counter that reports when a step wraps, so a buf step can carry into
// the write counter. This helper sets only the four counts and leaves the other fields at their
// defaults.
TViewerGlobals dims(int peaks, int segments, int bufs, int writes)
{
    TViewerGlobals v;
    v.NbrPeaks = peaks;
    v.NbrSegments = segments;
    v.NbrBufs = bufs;
    v.NbrWrites = writes;
    return v;
}

} // namespace

TEST(SelectionLogic, PeakEditParsesClampsAndIgnores)
{
    struct Case
    {
        const char *text;
        int before;
        std::optional<int32_t> result;
    };
    // With 10 peaks, -5 clamps to 0 and 99 to 9. Entering the current peak returns nothing, as do
    // a fraction, a lone sign and a number past the int range.
    const Case cases[] = {
        {"3", 0, 3},    {"-5", 2, 0}, {"99", 0, 9},   {" 4 ", 0, 4}, {"2", 2, {}},
        {"abc", 2, {}}, {"", 2, {}},  {"1.5", 2, {}}, {"-", 2, {}},  {"9999999999", 2, {}},
    };
    for (const Case &c : cases) {
        TViewerGlobals v = dims(10, 1, 1, 1);
        v.CurrentPeak = c.before;
        EXPECT_EQ(applyPeakEdit(v, c.text), c.result) << c.text;
        // When nothing is returned, CurrentPeak must keep its old value.
        EXPECT_EQ(v.CurrentPeak, c.result ? *c.result : c.before) << c.text;
    }
}

TEST(SelectionLogic, NoPeaksKeepsPeakAtZero)
{
    TViewerGlobals v = dims(0, 1, 1, 1);
    v.CurrentPeak = 3;
    // With no peaks, any entry yields 0.
    EXPECT_EQ(applyPeakEdit(v, "5"), 0);
    EXPECT_EQ(v.CurrentPeak, 0);
    EXPECT_EQ(selectionView(v, false, false, false).PeakMax, 0);
}

TEST(SelectionLogic, IndexEditMovesRangeEndOnlyWithAvgOff)
{
    for (SelectionAxis axis : {SelectionAxis::Segment, SelectionAxis::Buf, SelectionAxis::Write}) {
        TViewerGlobals v = dims(1, 8, 8, 8);
        EXPECT_EQ(applyIndexEdit(v, axis, "5", false), 5);
        // With averaging on, 12 clamps to 7 for eight items, and the range end stays at the 5 set
        // by the first edit.
        EXPECT_EQ(applyIndexEdit(v, axis, "12", true), 7);
        const int32_t end = axis == SelectionAxis::Segment ? v.SegmentAvgEnd
                            : axis == SelectionAxis::Buf   ? v.BufAvgEnd
                                                           : v.WriteAvgEnd;
        EXPECT_EQ(end, 5) << int(axis);
    }
}

TEST(SelectionLogic, AvgOnLimitsRangeEndToAxis)
{
    struct Case
    {
        SelectionAxis axis;
        int count, current;
        int32_t end;
    };
    // Switching averaging on sets a segment end to the last segment, but sets a buf or write end
    // to one past the current index, capped at the last: current 3 gives 4, current 9 gives 9, and
    // no items give 0. Switching off returns the current index.
    const Case cases[] = {
        {SelectionAxis::Segment, 10, 3, 9}, {SelectionAxis::Segment, 0, 0, 0},
        {SelectionAxis::Buf, 10, 3, 4},     {SelectionAxis::Buf, 10, 9, 9},
        {SelectionAxis::Write, 10, 3, 4},   {SelectionAxis::Write, 10, 9, 9},
        {SelectionAxis::Write, 1, 0, 0},    {SelectionAxis::Write, 0, 0, 0},
    };
    for (const Case &c : cases) {
        TViewerGlobals v = dims(1, c.count, c.count, c.count);
        v.CurrentSegment = v.CurrentBuf = v.CurrentWrite = c.current;
        EXPECT_EQ(avgSwitchedOn(v, c.axis), c.end) << int(c.axis) << " " << c.count << " " << c.current;
        EXPECT_EQ(avgSwitchedOff(v, c.axis), c.current);
    }
}

TEST(SelectionLogic, AvgEditStaysInsideAxis)
{
    TViewerGlobals v = dims(1, 4, 4, 4);
    // 7 clamps to the last of 4 writes, 3, which is also stored in WriteAvgEnd.
    EXPECT_EQ(applyAvgEdit(v, SelectionAxis::Write, "7"), 3);
    EXPECT_EQ(v.WriteAvgEnd, 3);
    EXPECT_EQ(applyAvgEdit(v, SelectionAxis::Buf, "-1"), 0);
    EXPECT_EQ(applyAvgEdit(v, SelectionAxis::Segment, "x"), std::nullopt);
}

TEST(SelectionLogic, BufWrapCarriesIntoWrite)
{
    struct Case
    {
        int bufPos, dir, writePos;
        int expectedBuf, expectedWrite;
    };
    // 4 bufs, 3 writes, both wrapping.
    const Case cases[] = {
        {3, +1, 0, 0, 1}, {3, +1, 2, 0, 0}, {0, -1, 1, 3, 0},
        {0, -1, 0, 3, 2}, {1, +1, 1, 2, 1}, {2, -1, 1, 1, 1},
    };
    for (const Case &c : cases) {
        UpDownState buf, write;
        buf.setWrap(true);
        write.setWrap(true);
        buf.setRange(0, 3);
        write.setRange(0, 2);
        buf.setPosition(c.bufPos);
        write.setPosition(c.writePos);
        // step returns true only on a wrap, so the write counter moves only then. Buf 3 stepping
        // up wraps to 0 and write 0 becomes 1, while write 2 wraps to 0.
        if (buf.step(c.dir))
            write.step(c.dir);
        EXPECT_EQ(buf.position(), c.expectedBuf);
        EXPECT_EQ(write.position(), c.expectedWrite) << c.bufPos << " " << c.dir << " " << c.writePos;
    }
}

TEST(SelectionLogic, CarryOnlyForLinkedAxesAndWrappedSteps)
{
    UpDownState singleBuf;
    singleBuf.setWrap(true);
    const bool wrapped = singleBuf.step(+1); // one buf per write still walks the writes
    struct Case
    {
        bool linked;
        int state;
        bool wrapped, carries;
    };
    // A carry is expected only with linked axes, state 1 and a wrapped step. The first row takes
    // its wrap flag from the single-position counter, which must report a wrap.
    const Case cases[] = {
        {true, 1, wrapped, true}, {true, 3, true, false}, {false, 1, true, false}, {true, 2, false, false}};
    for (const Case &c : cases) {
        TViewerGlobals v;
        v.LinkBufWrite = c.linked;
        v.DaqState = c.state;
        EXPECT_EQ(bufStepCarriesIntoWrite(v, c.wrapped), c.carries) << c.linked << c.state << c.wrapped;
    }
}

TEST(SelectionLogic, WriteAvgUpDownDoesNotWrap)
{
    UpDownState s;
    s.setRange(2, 5);
    s.setPosition(5);
    // Without wrap, a step past the maximum returns false and keeps the position. setPosition
    // clamps to the minimum, and a maximum below the minimum is raised to it.
    EXPECT_FALSE(s.step(+1));
    EXPECT_EQ(s.position(), 5);
    s.setPosition(0);
    EXPECT_EQ(s.position(), 2);
    s.setRange(3, 1);
    EXPECT_EQ(s.maximum(), 3);
}

TEST(SelectionLogic, ViewLabelsLimitsAndLinkedBufMinimum)
{
    TViewerGlobals v = dims(3, 5, 6, 7);
    v.CurrentSegment = 2;
    v.SegmentAvgEnd = 4;
    v.CurrentBuf = 3;
    v.BufAvgEnd = 5;
    v.CurrentWrite = 1;
    v.WriteAvgEnd = 2;
    v.LinkBufWrite = true;
    SelectionView s = selectionView(v, true, true, true);
    EXPECT_EQ(s.PeakLabel, "Peak (3)");
    EXPECT_EQ(s.SegmentLabel, "Seg. (5)");
    EXPECT_EQ(s.BufLabel, "Buf (6)");
    EXPECT_EQ(s.WriteLabel, "Write (7)");
    // WriteMax is the last write index, 7 - 1.
    EXPECT_EQ(s.WriteMax, 6);
    EXPECT_EQ(s.SegmentAvg.Minimum, 2);
    EXPECT_EQ(s.SegmentAvg.Position, 4);
    EXPECT_EQ(s.BufAvg.Minimum, 0); // the write range spans writes
    EXPECT_EQ(s.BufAvg.Position, 5);

    v.LinkBufWrite = false;
    s = selectionView(v, false, true, false);
    // selectionView also writes into v: with these flags, the segment and write range ends are
    // reset to their current indices, 2 and 1.
    EXPECT_EQ(v.SegmentAvgEnd, 2);
    EXPECT_EQ(v.WriteAvgEnd, 1);
    // Unlinked, the buf range starts at the current buf, 3.
    EXPECT_EQ(s.BufAvg.Minimum, 3);
}
