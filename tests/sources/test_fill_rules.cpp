// SPDX-License-Identifier: GPL-3.0-or-later
#include "data_file_writer.h"
#include "debug_output.h"
#include "fill_rules.h"
#include "load_fixture.h"
#include "source_fixtures.h"

#include <cmath>
#include <gtest/gtest.h>

using namespace corvix;
using namespace corvix::test;

namespace {

// Passed to clampSelection as its message prefix; every expected debug line below is built as this
// prefix plus the message, so both must stay the same string.
constexpr const char *kPrefix = "TMainForm::FillDynamicArraysFromFile(): ";

// One table row: the starting selection and link flag, the selection expected after
// clampSelection, and the exact debug lines it must write, in order.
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
    // Out-of-range write indices report the clamped value (7 becomes 4, logged as 4), while
    // segment indices report the value they had before (-3 and 9 become 0 and 5, logged as -3 and
    // 9). An end below its start is raised to the start, silently for writes. When linked, buf 5
    // to 2 is kept because the write range 0 to 1 carries it into the next write; with writes 1 to
    // 1 the same bufs run backwards and are raised to 5.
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
    // Each row gets fresh globals sized 6 segments, 10 bufs and 5 writes, so every expected value
    // depends on these sizes.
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
        // Built before the call so that it collects exactly the lines clampSelection writes;
        // comparing whole vectors also checks their order and that nothing extra appears.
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

// With one or zero of each dimension every index must end at 0, never -1. With one of each,
// CurrentBuf 2 logs 0, but BufAvgEnd 0 and CurrentWrite 0 are in range and stay silent. With none,
// they are out of range too and are logged.
TEST(FillRules, ClampSelectionIntoSinglePointAndEmptyDimensions)
{
    const std::string p = kPrefix;
    struct Case
    {
        const char *name;
        int dims; // segments, bufs and writes
        std::vector<std::string> lines;
    } cases[] = {
        {"one of each",
         1,
         {p + "V.CurrentSegment out of range: 5", p + "V.SegmentAvgEnd out of range: -3",
          p + "V.CurrentBuf out of range: 0", p + "V.WriteAvgEnd out of range: 0"}},
        // No data at all still leaves valid-looking zeros rather than -1.
        {"none",
         0,
         {p + "V.CurrentSegment out of range: 5", p + "V.SegmentAvgEnd out of range: -3",
          p + "V.CurrentBuf out of range: 0", p + "V.BufAvgEnd out of range: 0",
          p + "V.CurrentWrite out of range: 0", p + "V.WriteAvgEnd out of range: 0"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TViewerGlobals v;
        // Segments, bufs and writes all get the same count.
        v.NbrSegments = v.NbrBufs = v.NbrWrites = c.dims;
        v.CurrentSegment = 5;
        v.SegmentAvgEnd = -3;
        v.CurrentBuf = 2;
        v.BufAvgEnd = 0;
        v.CurrentWrite = 0;
        v.WriteAvgEnd = 7;
        DebugCapture capture;
        clampSelection(v, kPrefix);
        for (int32_t index :
             {v.CurrentSegment, v.SegmentAvgEnd, v.CurrentBuf, v.BufAvgEnd, v.CurrentWrite, v.WriteAvgEnd})
            EXPECT_EQ(index, 0);
        EXPECT_EQ(capture.lines(), c.lines);
    }
}

// Linked: buf 5 of write 0 to buf 2 of write 1 spans bufs 5 to 9 and then 0 to 2, which is 5 + 3 =
// 8. Unlinked: bufs 5 to 6 in each of writes 0 and 1 give 2 × 2 = 4.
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

// A spectrum whose mass 0 lies at sample 90, so flight times counted from sample 0 and from the
// mass-0 sample differ by 90 samples. Peaks of masses 16, 25 and 36 stand at samples 490, 590 and
// 690 on TOF 1 (sample = 100 sqrt(m) + 90) and at 530, 640 and 750 on TOF 2 (110 sqrt(m) + 90);
// the raw waveform of channel 1 has the TOF-1 peaks.
TEST(FillRules, SticksAndRawWaveformsStandOnTheirPeaksInEveryUnit)
{
    constexpr int kSamples = 1000;
    const float masses[] = {16.0f, 25.0f, 36.0f};
    const int apex1[] = {490, 590, 690};
    const int apex2[] = {530, 640, 750};
    // Baseline 1 plus a Gaussian of variance 4 samples² at each apex, so each peak's maximum lies
    // exactly on its apex sample.
    auto peaksAt = [](const int *apex, double height) {
        std::vector<double> y(kSamples, 1.0);
        for (int k = 0; k < 3; ++k)
            for (int i = 0; i < kSamples; ++i)
                y[size_t(i)] += height * std::exp(-0.5 * (i - apex[k]) * (i - apex[k]) / 4.0);
        return y;
    };
    // The raw trace is ten times higher but still peaks near 1001, which fits the uint16_t values
    // it is written as.
    const std::vector<double> y1 = peaksAt(apex1, 100), y2 = peaksAt(apex2, 100), raw = peaksAt(apex1, 1000);

    TempDir dir;
    const std::string path = dir.file("offset.h5");
    {
        datafile::DataFileSettings s;
        s.nbrSamples = kSamples;
        s.nbrRawSamples = kSamples;
        s.secondTof = true;
        // With these coefficients mass 16 lands on sample 100 × 4 + 90 = 490 and on 110 × 4 + 90 =
        // 530 for TOF 2, matching apex1 and apex2.
        s.calibParams = {100.0, 90.0};
        s.calibParams2 = {110.0, 90.0};
        auto writer = datafile::DataFileWriter::create(path, s);
        ASSERT_TRUE(writer);
        ASSERT_TRUE(writer->setPeakTable({peak("A", masses[0]), peak("B", masses[1]), peak("C", masses[2])}));
        const std::vector<float> f1(y1.begin(), y1.end()), f2(y2.begin(), y2.end());
        ASSERT_TRUE(writer->writeBuf(0, 0, f1.data(), f2.data()));
        ASSERT_TRUE(writer->rawWidth16());
        const std::vector<uint16_t> r(raw.begin(), raw.end());
        ASSERT_TRUE(writer->writeRawData(1, 0, 0, r.data()));
        ASSERT_TRUE(writer->completeWrite(0));
        ASSERT_TRUE(writer->close());
    }

    TViewerGlobals v;
    Loaded f;
    f.windows.SpectrumDisplayOpen = true;
    ASSERT_TRUE(f.load(path, v).Loaded);
    // Where the fill put each trace's maximum near a peak, in the axis unit of that trace.
    auto apexX = [](const Array1 &x, const Array1 &y, int near) {
        int best = near - 20;
        for (int i = near - 20; i <= near + 20; ++i)
            if (y[size_t(i)] > y[size_t(best)])
                best = i;
        return x[size_t(best)];
    };
    const char *units[] = {"sample index", "mass", "TOF", "frequency"};
    for (int32_t unit = 0; unit < 4; ++unit) {
        SCOPED_TRACE(units[unit]);
        // The four x-axis types are stepped through by index, in the order of units.
        v.XAxisType = unit;
        f.refill(v);
        const TDataCache &c = f.cache;
        // Three entries per peak; the checks below require all three to share the middle x.
        ASSERT_EQ(c.StickX.size(), 9u);
        for (size_t k = 0; k < 3; ++k) {
            SCOPED_TRACE(masses[k]);
            const int a = apex1[k], b = apex2[k];
            // A quarter of one sample's width in this unit.
            const double tol1 = std::fabs(c.SpecXaxis[size_t(a + 1)] - c.SpecXaxis[size_t(a)]) / 4;
            const double tol2 = std::fabs(c.SpecXaxis2[size_t(b + 1)] - c.SpecXaxis2[size_t(b)]) / 4;
            EXPECT_NEAR(c.StickX[3 * k + 1], apexX(c.SpecXaxis, c.TofSpectrum, a), tol1);
            EXPECT_NEAR(c.StickX2[3 * k + 1], apexX(c.SpecXaxis2, c.TofSpectrum2, b), tol2);
            // The raw channel's maximum must land on the same x as the TOF-1 spectrum peak.
            EXPECT_NEAR(apexX(c.RawXaxis, c.RawCh1, a), apexX(c.SpecXaxis, c.TofSpectrum, a), tol1);
            EXPECT_EQ(c.StickX[3 * k], c.StickX[3 * k + 1]);
            EXPECT_EQ(c.StickX[3 * k + 2], c.StickX[3 * k + 1]);
        }
    }

    // On a mass axis cut at MaxMass the raw trace ends where the spectrum does.
    v.XAxisType = 0;
    f.refill(v);
    v.MaxMass = 30;
    v.XAxisType = 1; // mass
    f.refill(v);
    // With MaxMass 30 on the mass axis, the raw and spectrum axes must agree sample by sample and
    // both end at 30.
    for (size_t i = 0; i < size_t(kSamples); ++i)
        ASSERT_NEAR(f.cache.RawXaxis[i], f.cache.SpecXaxis[i], 1e-9) << i;
    EXPECT_EQ(f.cache.RawXaxis.back(), 30.0);
}

TEST(FillRules, DateTimeZeroIsDaysSince1899)
{
    // 1970-01-01 00:00 UTC is day 25569.
    const uint64_t unixEpoch = 116444736000000000ull;
    // dateTimeZero returns days as a double; the tolerance leaves room for rounding only.
    EXPECT_NEAR(dateTimeZero(unixEpoch), 25569.0, 1e-9);
}

} // namespace
