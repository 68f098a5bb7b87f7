// SPDX-License-Identifier: GPL-3.0-or-later
#include "data_cache.h"

#include <cstring>
#include <gtest/gtest.h>

using namespace corvix;

namespace {

// Builds the dimensions the cache is sized from. Raw samples are set equal to samples, and
// PeakList gets one entry per peak, so the peak lookups see exactly `peaks` entries; every other
// field keeps its default.
TViewerGlobals dims(int samples, int peaks, int segs, int bufs, int writes)
{
    TViewerGlobals v;
    v.NbrSamples = samples;
    v.NbrRawSamples = samples;
    v.NbrPeaks = peaks;
    v.NbrSegments = segs;
    v.NbrBufs = bufs;
    v.NbrWrites = writes;
    v.PeakList.resize(size_t(peaks));
    return v;
}

} // namespace

TEST(DataCache, SinglePointDataHasLengthOneProfiles)
{
    // Two peaks with one point per segment, buf and write give one row per peak, each one point
    // long. The stick arrays hold three values per peak, so 2 peaks give 6.
    TViewerGlobals v = dims(100, 2, 1, 1, 1);
    TDataCache c;
    ASSERT_TRUE(AllocateDynamicArrays(c, v));
    ASSERT_EQ(c.SegmentProfiles.size(), 2u);
    EXPECT_EQ(c.SegmentProfiles[0].size(), 1u);
    EXPECT_EQ(c.BufProfiles[1].size(), 1u);
    EXPECT_EQ(c.WriteProfiles[1].size(), 1u);
    EXPECT_EQ(c.StickX.size(), 6u);
}

TEST(DataCache, NoPeaksGivesEmptyPerPeakArraysAndNoSelection)
{
    // With no peaks, every per-peak array is empty while the segment axis still has its 4 points.
    // A CurrentPeak of 0 and a selection of 1 both point into the empty list, so both lookups give
    // null.
    TViewerGlobals v = dims(50, 0, 4, 3, 2);
    v.CurrentPeak = 0;
    v.SelectedPeak2 = 1;
    TDataCache c;
    ASSERT_TRUE(AllocateDynamicArrays(c, v));
    EXPECT_TRUE(c.StickX.empty());
    EXPECT_TRUE(c.BorderX.empty());
    EXPECT_TRUE(c.BackgroundSticks.empty());
    EXPECT_TRUE(c.SegmentProfiles.empty());
    EXPECT_TRUE(c.BufProfiles.empty());
    EXPECT_EQ(c.SegmentXaxis.size(), 4u);
    EXPECT_EQ(currentPeakEntry(v), nullptr);
    EXPECT_EQ(selectedPeakEntry(v, v.SelectedPeak2), nullptr);
}

TEST(DataCache, PeakLookup)
{
    TViewerGlobals v = dims(10, 3, 1, 1, 1);
    std::strcpy(v.PeakList[2].Label, "third");
    // currentPeakEntry indexes PeakList from 0: CurrentPeak 2 is the third entry, and 3 is past
    // the end of three entries, which gives null.
    v.CurrentPeak = 2;
    ASSERT_NE(currentPeakEntry(v), nullptr);
    EXPECT_STREQ(currentPeakEntry(v)->Label, "third");
    v.CurrentPeak = 3;
    EXPECT_EQ(currentPeakEntry(v), nullptr);
    // selectedPeakEntry counts from 1, so selection k maps to PeakList[k - 1]: 1 gives entry 0 and
    // 3 gives entry 2. A selection of 0, a negative one and 4 (past three peaks) all give null.
    struct Case
    {
        int selected;
        int entry;
    } cases[] = {{0, -1}, {1, 0}, {3, 2}, {4, -1}, {-1, -1}};
    for (const auto &k : cases) {
        const TPeakPar *p = selectedPeakEntry(v, k.selected);
        const TPeakPar *want = k.entry < 0 ? nullptr : &v.PeakList[size_t(k.entry)];
        EXPECT_EQ(p, want) << k.selected;
    }
}

TEST(DataCache, SameDimensionsReuseArraysWithContent)
{
    TViewerGlobals v = dims(64, 3, 5, 4, 2);
    TDataCache c;
    ASSERT_TRUE(AllocateDynamicArrays(c, v));
    c.TofSpectrum[10] = 42;
    c.SegmentProfiles[1][3] = 7;
    c.BackgroundSpectrum[63] = 3;
    // Pointers are kept so the second call can be shown to keep the same buffers, not merely equal
    // content.
    const double *tof = c.TofSpectrum.data();
    const double *row = c.SegmentProfiles[1].data();
    ASSERT_TRUE(AllocateDynamicArrays(c, v));
    EXPECT_EQ(c.TofSpectrum.data(), tof);
    EXPECT_EQ(c.SegmentProfiles[1].data(), row);
    EXPECT_EQ(c.TofSpectrum[10], 42);
    EXPECT_EQ(c.SegmentProfiles[1][3], 7);

    // More samples: spectra are new and zero, the background keeps what still exists.
    v.NbrSamples = 80;
    // Going from 64 to 80 samples rebuilds TofSpectrum, so index 10 is zero again.
    // BackgroundSpectrum is resized instead: index 63 keeps its 3 and the new tail up to 79 is 0.
    // The reset sum is resized and its spectrum count goes back to 0.
    ASSERT_TRUE(AllocateDynamicArrays(c, v));
    ASSERT_EQ(c.TofSpectrum.size(), 80u);
    EXPECT_EQ(c.TofSpectrum[10], 0);
    ASSERT_EQ(c.BackgroundSpectrum.size(), 80u);
    EXPECT_EQ(c.BackgroundSpectrum[63], 3);
    EXPECT_EQ(c.BackgroundSpectrum[79], 0);
    EXPECT_EQ(c.SumSpectrumAtReset.size(), 80u);
    EXPECT_EQ(c.SpectraAtReset, 0);

    // Same row count but another row length: every row is rebuilt.
    v.NbrSegments = 6;
    // Going from five to six segments leaves the three per-peak rows in place, but each is rebuilt
    // at length 6, so the 7 stored at [1][3] is gone.
    ASSERT_TRUE(AllocateDynamicArrays(c, v));
    for (const auto &r : c.SegmentProfiles)
        EXPECT_EQ(r.size(), 6u);
    EXPECT_EQ(c.SegmentProfiles[1][3], 0);
}

TEST(DataCache, SecondTofDoublesRowsAndFillsTwins)
{
    // A second time of flight doubles the profile rows, so 4 peaks give 8. It sizes the second
    // spectrum to the 32 samples and the second stick array to three per peak, 12. Switching it
    // off frees the second spectrum and halves the rows again.
    TViewerGlobals v = dims(32, 4, 3, 2, 2);
    v.HasSecondTof = true;
    TDataCache c;
    ASSERT_TRUE(AllocateDynamicArrays(c, v));
    EXPECT_EQ(c.SegmentProfiles.size(), 8u);
    EXPECT_EQ(c.WriteProfiles.size(), 8u);
    EXPECT_EQ(c.TofSpectrum2.size(), 32u);
    EXPECT_EQ(c.StickY2.size(), 12u);
    v.HasSecondTof = false;
    ASSERT_TRUE(AllocateDynamicArrays(c, v));
    EXPECT_TRUE(c.TofSpectrum2.empty());
    EXPECT_EQ(c.SegmentProfiles.size(), 4u);
}

TEST(DataCache, LinkedBufWriteHasNoWriteArrays)
{
    TViewerGlobals v = dims(16, 2, 3, 5, 4);
    TDataCache c;
    ASSERT_TRUE(AllocateDynamicArrays(c, v));
    EXPECT_EQ(c.WriteXaxis.size(), 4u);
    // Linking bufs and writes drops the write arrays and stretches the buf arrays over bufs times
    // writes, 5 x 4 = 20 points. The math traces follow the same split, and the segment traces
    // stay at 3.
    v.LinkBufWrite = true;
    ASSERT_TRUE(AllocateDynamicArrays(c, v));
    EXPECT_TRUE(c.WriteProfiles.empty());
    EXPECT_TRUE(c.WriteXaxis.empty());
    EXPECT_EQ(c.BufProfiles[0].size(), 20u);
    EXPECT_EQ(c.BufXaxis.size(), 20u);
    for (int i = 0; i < kMathTraceCount; ++i) {
        EXPECT_TRUE(c.MathTraceWrite[size_t(i)].empty());
        EXPECT_EQ(c.MathTraceBuf[size_t(i)].size(), 20u);
        EXPECT_EQ(c.MathTraceSegment[size_t(i)].size(), 3u);
    }
}

TEST(DataCache, ImageSizeByType)
{
    // peaks 2, segments 3, bufs 4, writes 5; the image display's own size is 7 x 6.
    struct Case
    {
        int type;
        int width;
        int height;
    } cases[] = {{0, 2, 3}, {9, 2, 3}, {1, 2, 4},  {2, 2, 5}, {3, 2, 20}, {4, 7, 6},
                 {5, 3, 4}, {6, 3, 5}, {7, 3, 20}, {8, 4, 5}, {10, 0, 0}};
    // Each ImageType takes its axes from the dimensions. Types 0 and 9 give peaks by segments (2 x
    // 3); 1 and 2 give peaks by bufs or by writes; 3 gives peaks by bufs times writes; 4 uses the
    // size passed in (7 x 6). Types 5 to 7 give segments by bufs, writes or their product, 8 gives
    // bufs by writes, and 10 an empty image.
    for (const auto &k : cases) {
        TViewerGlobals v = dims(8, 2, 3, 4, 5);
        v.ImageType = k.type;
        TDataCache c;
        ASSERT_TRUE(AllocateDynamicArrays(c, v, 7, 6)) << k.type;
        EXPECT_EQ(c.ImageWidth, k.width) << k.type;
        EXPECT_EQ(c.ImageHeight, k.height) << k.type;
        ASSERT_EQ(c.ImageZ.size(), size_t(k.width * k.height)) << k.type;
        if (k.width > 1 && k.height > 1) {
            // Row-major index, row times width plus column. For type 1 (2 x 4) that is 1 * 2 + 1 =
            // 3, where ImageX holds the 1-based column 2 and ImageY the 1-based row 2.
            const size_t px = size_t(1 * k.width + (k.width - 1)); // row 1, last column
            EXPECT_EQ(c.ImageX[px], k.width) << k.type;
            EXPECT_EQ(c.ImageY[px], 2) << k.type;
            EXPECT_EQ(c.ImageZ[px], 0) << k.type;
        }
    }
}

TEST(DataCache, FailedAllocationReturnsFalseAndRecovers)
{
    // 16384 segments x 2^32 buf/write points: a 512 TiB image, beyond any address space, while
    // every other array stays small.
    TViewerGlobals v = dims(16, 0, 16384, 65536, 65536);
    // Type 7 is segments by bufs times writes, so the image alone asks for 16384 x 65536 x 65536
    // cells; the call must report false rather than let the failure escape.
    v.ImageType = 7;
    TDataCache c;
    EXPECT_FALSE(AllocateDynamicArrays(c, v));

    // The same cache must still accept ordinary sizes after the failure: with 1 peak and 2
    // segments the image has 1 x 2 = 2 cells.
    TViewerGlobals sane = dims(16, 1, 2, 2, 2);
    EXPECT_TRUE(AllocateDynamicArrays(c, sane));
    EXPECT_EQ(c.ImageZ.size(), 2u);

    TViewerGlobals negative = dims(16, 1, 2, 2, 2);
    // A negative count is refused outright.
    negative.NbrBufs = -1;
    EXPECT_FALSE(AllocateDynamicArrays(c, negative));
}

TEST(DataCache, SpectrumSelectionFollowsAveragingSwitch)
{
    TViewerGlobals v = dims(8, 1, 10, 10, 10);
    v.CurrentSegment = 1;
    v.SegmentAvgEnd = 3;
    v.CurrentBuf = 2;
    v.BufAvgEnd = 4;
    v.CurrentWrite = 5;
    v.WriteAvgEnd = 6;
    // Without ApplyAvgToSpectrum, the spectrum covers just the current segment, buf and write, so
    // each Last equals its current index. With it, each Last is the end of the averaging range: 3,
    // 4 and 6.
    SpectrumSelection s = spectrumSelection(v);
    EXPECT_EQ(s.SegmentLast, 1);
    EXPECT_EQ(s.BufLast, 2);
    EXPECT_EQ(s.WriteLast, 5);
    v.ApplyAvgToSpectrum = true;
    s = spectrumSelection(v);
    EXPECT_EQ(s.SegmentLast, 3);
    EXPECT_EQ(s.BufLast, 4);
    EXPECT_EQ(s.WriteLast, 6);
}

// 2^24 - 1 writes with enough peaks to pass the limit: refused before any array is touched, so
// the arrays of the open data keep their content. Just below the limit the count is exact.
TEST(DataCache, SizesBeyondTheMemoryLimitAreRefusedUntouched)
{
    const int writes = (1 << 24) - 1;
    TViewerGlobals sane = dims(16, 2, 2, 2, 2);
    TDataCache c;
    ASSERT_TRUE(AllocateDynamicArrays(c, sane));
    c.TofSpectrum[3] = 7.0;
    c.WriteProfiles[1][1] = 5.0;

    // The cost of one peak is the difference between two estimates that differ only in the peak
    // count. Adding one to limit / perPeak gives a peak count whose estimate passes the limit,
    // which the assertion below confirms.
    const uint64_t perPeak =
        cacheBytesFor(dims(16, 1, 2, 2, writes)) - cacheBytesFor(dims(16, 0, 2, 2, writes));
    const int peaks = int(cacheByteLimit() / perPeak) + 1;
    TViewerGlobals huge = dims(16, peaks, 2, 2, writes);
    ASSERT_GT(cacheBytesFor(huge), cacheByteLimit());
    // The request is refused before any array changes, so the 16-sample spectrum and the stored
    // values survive.
    EXPECT_FALSE(AllocateDynamicArrays(c, huge));
    EXPECT_EQ(c.TofSpectrum.size(), 16u);
    EXPECT_EQ(c.TofSpectrum[3], 7.0);
    EXPECT_EQ(c.WriteProfiles[1][1], 5.0);

    // The estimate counts what the arrays hold.
    ASSERT_TRUE(AllocateDynamicArrays(c, dims(10, 3, 4, 5, 6)));
    uint64_t held = 0;
    for (const Array1 *a : {&c.SpecXaxis, &c.SumSpectrum, &c.TofSpectrum, &c.SumSpectrumAtReset,
                            &c.SumSpectrum2AtReset, &c.BackgroundSpectrum, &c.RawXaxis, &c.RawCh1, &c.RawCh2,
                            &c.StickX, &c.StickY, &c.BorderX, &c.BorderY, &c.BorderHalfWidth,
                            &c.BackgroundSticks, &c.SegmentXaxis, &c.BufXaxis, &c.WriteXaxis, &c.ImageZ})
        held += a->size();
    // Each row of a two-dimensional array counts three doubles beyond its length, so a 4-segment
    // row adds 7.
    for (const Array2 *a : {&c.SegmentProfiles, &c.SegmentProfilesAll, &c.BufProfiles, &c.WriteProfiles})
        for (const Array1 &row : *a)
            held += row.size() + 3;
    for (const auto *traces : {&c.MathTraceSegment, &c.MathTraceBuf, &c.MathTraceWrite})
        for (const Array1 &t : *traces)
            held += t.size();
    held += 2 * c.ImageZ.size(); // ImageX, ImageY
    // The byte estimate is that count of doubles times sizeof(double).
    EXPECT_EQ(cacheBytesFor(dims(10, 3, 4, 5, 6)), held * sizeof(double));
}

// A ceiling below the machine's limit refuses what the machine would allow, and lifts again.
TEST(DataCache, CeilingLowersTheLimitUntilRemoved)
{
    const uint64_t machine = cacheByteLimit();
    TViewerGlobals big = dims(1 << 20, 0, 1, 1, 1); // about 72 MB of spectra and raw data
    ASSERT_LT(cacheBytesFor(big), machine);
    TDataCache c;
    // The ceiling is shared state read by cacheByteLimit, so setting it back to 0 below matters
    // for every test that runs later.
    setCacheByteCeiling(uint64_t{16} << 20);
    EXPECT_EQ(cacheByteLimit(), uint64_t{16} << 20);
    EXPECT_FALSE(AllocateDynamicArrays(c, big));
    // A ceiling of 0 removes it and restores the machine limit, so the same layout of 1 << 20
    // samples now allocates.
    setCacheByteCeiling(0);
    EXPECT_EQ(cacheByteLimit(), machine);
    EXPECT_TRUE(AllocateDynamicArrays(c, big));
}
