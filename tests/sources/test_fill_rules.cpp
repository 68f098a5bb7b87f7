// SPDX-License-Identifier: GPL-3.0-or-later
#include "debug_output.h"
#include "fill_rules.h"

#include <gtest/gtest.h>

using namespace corvix;

namespace {

constexpr const char *kPrefix = "TMainForm::FillDynamicArraysFromFile(): ";

struct ClampCase
{
    const char *name;
    bool linked;
    int seg, segEnd, buf, bufEnd, write, writeEnd;
    int wantSeg, wantSegEnd, wantBuf, wantBufEnd, wantWrite, wantWriteEnd;
    std::vector<std::string> lines;
};

TEST(FillRules, ClampSelectionTable)
{
    // 6 segments, 10 bufs, 5 writes.
    const std::string p = kPrefix;
    const ClampCase cases[] = {
        {"inside", false, 1, 2, 3, 4, 1, 2, 1, 2, 3, 4, 1, 2, {}},
        {"write beyond",
         false,
         0,
         0,
         0,
         0,
         7,
         7,
         0,
         0,
         0,
         0,
         4,
         4,
         {p + "V.CurrentWrite out of range: 4", p + "V.WriteAvgEnd out of range: 4"}},
        {"segments report the value before",
         false,
         -3,
         9,
         0,
         0,
         0,
         0,
         0,
         5,
         0,
         0,
         0,
         0,
         {p + "V.CurrentSegment out of range: -3", p + "V.SegmentAvgEnd out of range: 9"}},
        {"segment end below start raised",
         false,
         4,
         1,
         0,
         0,
         0,
         0,
         4,
         4,
         0,
         0,
         0,
         0,
         {p + "V.SegmentAvgEnd < V.CurrentSegment, adjusted"}},
        {"buf end below start raised",
         false,
         0,
         0,
         5,
         2,
         1,
         3,
         0,
         0,
         5,
         5,
         1,
         3,
         {p + "V.BufAvgEnd < V.CurrentBuf, adjusted"}},
        {"write end below start raised silently", false, 0, 0, 0, 0, 3, 1, 0, 0, 0, 0, 3, 3, {}},
        {"linked range into the next write kept", true, 0, 0, 5, 2, 0, 1, 0, 0, 5, 2, 0, 1, {}},
        {"linked range backwards raised",
         true,
         0,
         0,
         5,
         2,
         1,
         1,
         0,
         0,
         5,
         5,
         1,
         1,
         {p + "V.BufAvgEnd < V.CurrentBuf, adjusted"}},
    };
    for (const ClampCase &c : cases) {
        SCOPED_TRACE(c.name);
        TViewerGlobals v;
        v.NbrSegments = 6;
        v.NbrBufs = 10;
        v.NbrWrites = 5;
        v.LinkBufWrite = c.linked;
        v.CurrentSegment = c.seg;
        v.SegmentAvgEnd = c.segEnd;
        v.CurrentBuf = c.buf;
        v.BufAvgEnd = c.bufEnd;
        v.CurrentWrite = c.write;
        v.WriteAvgEnd = c.writeEnd;
        DebugCapture capture;
        clampSelection(v, kPrefix);
        EXPECT_EQ(v.CurrentSegment, c.wantSeg);
        EXPECT_EQ(v.SegmentAvgEnd, c.wantSegEnd);
        EXPECT_EQ(v.CurrentBuf, c.wantBuf);
        EXPECT_EQ(v.BufAvgEnd, c.wantBufEnd);
        EXPECT_EQ(v.CurrentWrite, c.wantWrite);
        EXPECT_EQ(v.WriteAvgEnd, c.wantWriteEnd);
        EXPECT_EQ(capture.lines(), c.lines);
    }
}

TEST(FillRules, BufsInSelectionCountsLinkedRanges)
{
    TViewerGlobals v;
    v.NbrBufs = 10;
    v.CurrentBuf = 5;
    v.BufAvgEnd = 2;
    v.CurrentWrite = 0;
    v.WriteAvgEnd = 1;
    v.LinkBufWrite = true;
    EXPECT_EQ(bufsInSelection(v), 8);
    v.LinkBufWrite = false;
    v.BufAvgEnd = 6;
    EXPECT_EQ(bufsInSelection(v), 4);
}

TEST(FillRules, SegmentAxisIn64BitsWithInterleaveAtLeastOne)
{
    TViewerGlobals v;
    v.NbrWaveforms = 100000;
    v.TofPeriod = 100000; // ns; s * waveforms * period overflows 32 bits from segment 1 on
    v.BlockDelay = 2000000;
    v.BlockPeriod = 10000000000;
    v.SegmentInterleave = 0;
    v.SegmentAxisMode = 1;
    EXPECT_DOUBLE_EQ(segmentAxisValue(3, v), 3e10 * 1e-6 + 2.0);
    v.SegmentInterleave = 4;
    EXPECT_EQ(segmentStartNs(3, v), 7500000000);
    v.SegmentAxisMode = 2;
    EXPECT_DOUBLE_EQ(segmentAxisValue(3, v), 7500.0 + (10000000000 - 2000000) * 1e-6);
    v.SegmentAxisMode = 0;
    EXPECT_DOUBLE_EQ(segmentAxisValue(3, v), 3.0);
}

TEST(FillRules, FrequencyUnitGuardsOneSampleAndNoInterval)
{
    TViewerGlobals v;
    v.NbrSamples = 1001;
    v.SampleInterval = 1e-9f;
    EXPECT_NEAR(frequencyPerSample(v), 0.001 / (1000 * 2 * double(1e-9f)), 1e-3);
    v.NbrSamples = 1;
    EXPECT_EQ(frequencyPerSample(v), 0.0);
    v.NbrSamples = 1001;
    v.SampleInterval = 0;
    EXPECT_EQ(frequencyPerSample(v), 0.0);
}

TEST(FillRules, DateTimeZeroIsDaysSince1899)
{
    // 1970-01-01 00:00 UTC is day 25569.
    const uint64_t unixEpoch = 116444736000000000ull;
    EXPECT_NEAR(dateTimeZero(unixEpoch), 25569.0, 1e-9);
}

} // namespace
