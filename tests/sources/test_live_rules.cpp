// SPDX-License-Identifier: GPL-3.0-or-later
// The arithmetic of the live fill and the acquisition loop, and the required-sources text.
#include "live_rules.h"
#include "required_sources_check.h"

#include <gtest/gtest.h>
#include <limits>

using namespace corvix;

namespace {

TAcqDescriptor dims(int waveforms, int blocks, int memories, int repetitions, int bufs, int writes)
{
    TAcqDescriptor d{};
    d.NbrWaveforms = waveforms;
    d.NbrBlocks = blocks;
    d.NbrMemories = memories;
    d.NbrRepetitions = repetitions;
    d.NbrBufs = bufs;
    d.NbrWrites = writes;
    d.NbrSegments = 1;
    d.NbrRuns = 1;
    d.BufsPerRun = bufs * writes;
    return d;
}

} // namespace

TEST(LiveRules, WaveformsSummedSoFar)
{
    struct Case
    {
        int iWaveform, iBlock, iMemory, rep;
        int64_t expected;
    };
    // 10 waveforms, 2 blocks, 3 memories, 2 repetitions: a buf holds 120.
    const Case cases[] = {
        {0, 0, 0, 0, 120}, // completed buf
        {9, 1, 0, 1, 80},  // in repetition 1, first memory done
        {9, 1, 2, 0, 60},  // last memory of the first repetition
        {4, 0, 1, 0, 25},  // half a block into the second memory
        {9, 1, 1, 0, 40},
    };
    for (const Case &c : cases) {
        TAcqDescriptor d = dims(10, 2, 3, 2, 4, 4);
        d.iWaveform = c.iWaveform;
        d.iBlock = c.iBlock;
        d.iMemory = c.iMemory;
        d.RepetitionCounter = uint16_t(c.rep);
        EXPECT_EQ(waveformsSummed(d), c.expected) << c.iWaveform << " " << c.iBlock << " " << c.iMemory;
    }
    // Dimensions of 0 never make a divisor of 0.
    EXPECT_GE(waveformsSummed(dims(0, 0, 0, 0, 0, 0)), 1);
    EXPECT_GE(waveformsPerBuf(dims(0, 0, 0, 0, 0, 0)), 1);

    // A hostile recorder's counts near 2^31 saturate instead of overflowing.
    const int32_t huge = std::numeric_limits<int32_t>::max();
    TAcqDescriptor h = dims(huge, huge, huge, huge, huge, huge);
    h.BufsInRun = huge;
    h.iMemory = h.iBlock = h.iWaveform = huge;
    h.RepetitionCounter = 65535;
    constexpr int64_t saturated = std::numeric_limits<int64_t>::max();
    EXPECT_EQ(waveformsPerBuf(h), saturated);
    EXPECT_EQ(waveformsSummed(h), saturated);
    EXPECT_EQ(spectraTotal(h), saturated);
    EXPECT_EQ(imsAllDataCount(h, huge, huge), saturated);
}

TEST(LiveRules, SumScaleNeverDividesByZeroOrGoesNegative)
{
    EXPECT_EQ(sumScale(0, 0), 1.0);  // nothing acquired yet
    EXPECT_EQ(sumScale(0, 40), 1.0); // a new run
    EXPECT_EQ(sumScale(50, 0), 1.0 / 50);
    EXPECT_EQ(sumScale(50, 10), 1.0 / 40);
    EXPECT_FALSE(sumScale(50, 50)); // just after a reset: keep the last average
    EXPECT_FALSE(sumScale(50, 60));

    TAcqDescriptor d = dims(10, 2, 3, 2, 4, 4);
    d.NbrSegments = 5;
    d.BufsInRun = 7;
    EXPECT_EQ(spectraTotal(d), 7 * 10 * 5 * 2 * 3 * 2);
}

TEST(LiveRules, SelectionFollowsTheAcquisition)
{
    struct Case
    {
        int total, iMemory, iBuf, iWrite;
        int buf, write;
    };
    const Case cases[] = {
        {0, 0, 0, 0, 0, 0},  // no buf completed yet
        {1, 0, 0, 0, 0, 0},  // first buf done
        {13, 0, 2, 2, 2, 2}, // 13th buf of 5 per write
        {27, 0, 1, 0, 1, 1}, // second run of 5 x 4 bufs: stays inside the writes
        {13, 1, 3, 2, 3, 2}, // buf in progress
    };
    for (const Case &c : cases) {
        TAcqDescriptor d = dims(10, 1, 2, 1, 5, 4);
        d.TotalBufsProcessed = c.total;
        d.iMemory = c.iMemory;
        d.iBuf = c.iBuf;
        d.iWrite = c.iWrite;
        const FollowedSelection s = followedSelection(d);
        EXPECT_EQ(s.Buf, c.buf) << c.total;
        EXPECT_EQ(s.Write, c.write) << c.total;
    }
}

TEST(LiveRules, BufsSinceLastFill)
{
    struct Case
    {
        int64_t last, total;
        int bufs;
        int64_t first, end;
    };
    const Case cases[] = {
        {0, 3, 5, 0, 3},    {3, 3, 5, 3, 3}, // nothing new
        {2, 20, 5, 15, 20},                  // older slots were overwritten by later writes
        {10, 3, 5, 0, 3},                    // a new acquisition counts from 0 again
        {0, 4, 0, 3, 4},                     // no bufs reported: one slot
    };
    for (const Case &c : cases) {
        const BufRange r = bufsSinceLastFill(c.last, c.total, c.bufs);
        EXPECT_EQ(r.First, c.first) << c.last << ".." << c.total;
        EXPECT_EQ(r.Last, c.end) << c.last << ".." << c.total;
    }
}

TEST(LiveRules, ProgressAndRemainingTime)
{
    TAcqDescriptor d = dims(1, 1, 1, 1, 10, 10);
    d.NbrRuns = 2;
    d.iRun = 1;
    d.BufsInRun = 50;
    EXPECT_DOUBLE_EQ(progressPercent(d), 75.0);
    d.BufsPerRun = 0;
    EXPECT_EQ(progressPercent(d), 0.0);

    const std::pair<double, const char *> texts[] = {{5.7, "5 s"},          {99.9, "99 s"},
                                                     {125, "2 m 5 s"},      {3599, "59 m 59 s"},
                                                     {3725, "1 h 2 m 5 s"}, {-3, "0 s"}};
    for (const auto &[seconds, text] : texts)
        EXPECT_EQ(remainingTimeText(seconds), text) << seconds;

    ProgressClock clock;
    EXPECT_EQ(clock.update(10, 1000, 1000), "");       // reference taken
    EXPECT_EQ(clock.update(10, 5000, 5000), "");       // no progress yet: no estimate
    EXPECT_EQ(clock.update(20, 11000, 11000), "80 s"); // 10 % in 10 s, 80 % left
    clock.restart();
    EXPECT_EQ(clock.update(20, 12000, 12000), "");
}

TEST(LiveRules, AcquisitionEnd)
{
    struct Case
    {
        bool openOnEnd, fileExists;
        int bufsCompleted, iBuf, iWrite;
        bool offer, shrink;
        int nbrWrites, currentWrite;
    };
    // 5 bufs per write, 10 writes.
    const Case cases[] = {
        {true, true, 50, 4, 9, true, false, 0, 0},   // finished: offer the file
        {true, true, 4, 3, 0, false, false, 0, 0},   // not one full write: last write shown
        {true, false, 50, 4, 9, false, false, 0, 0}, // no file
        {false, true, 17, 1, 3, false, true, 3, 2},  // stopped in write 3
        {false, true, 3, 2, 0, false, false, 0, 0},  // stopped in write 0: nothing to drop
        {false, true, 50, 4, 9, false, false, 0, 0}, // complete, not opened
    };
    for (const Case &c : cases) {
        TAcqDescriptor d = dims(1, 1, 1, 1, 5, 10);
        d.BufsCompleted = c.bufsCompleted;
        d.iBuf = c.iBuf;
        d.iWrite = c.iWrite;
        const AcquisitionEnd e = acquisitionEnd(d, c.openOnEnd, c.fileExists);
        EXPECT_EQ(e.OfferFile, c.offer) << c.bufsCompleted;
        EXPECT_EQ(e.Shrink, c.shrink) << c.bufsCompleted;
        if (c.shrink) {
            EXPECT_EQ(e.NbrWrites, c.nbrWrites);
            EXPECT_EQ(e.CurrentWrite, c.currentWrite);
        }
    }
}

TEST(LiveRules, StartOutcomeAndImsCount)
{
    EXPECT_EQ(startOutcome(0), StartOutcome::RecorderMissing);
    EXPECT_EQ(startOutcome(1), StartOutcome::RunLoop);
    EXPECT_EQ(startOutcome(4), StartOutcome::RunLoop);
    EXPECT_EQ(startOutcome(8), StartOutcome::WaitAndCheck);
    EXPECT_EQ(startOutcome(5), StartOutcome::Idle);
    EXPECT_EQ(startOutcome(14), StartOutcome::Idle);

    const TAcqDescriptor d = dims(10, 3, 2, 1, 5, 4);
    EXPECT_EQ(imsAllDataCount(d, 0, 0), 6); // the first buf counts as one
    EXPECT_EQ(imsAllDataCount(d, 2, 3), 6 * 13);
}

TEST(RequiredSources, ProblemText)
{
    const std::vector<RegisteredSource> registered = {{"/A/pressure", 4, 0}, {"/B/temps", 12, 1}};
    struct Case
    {
        std::vector<RequiredDataSource> required;
        std::string text;
    };
    const Case cases[] = {
        {{{"/A/pressure", 4}, {"/B/temps", 0}}, ""}, // count 0 accepts any size
        {{{"/C/missing", 1}, {"/A/pressure", 5}},
         "Data source \"/C/missing\" not present\n\rElement count mismatch in data source "
         "\"/A/pressure\"\n\r"},
        {{{"/A/pressure", 3}, {"/C/missing", 0}},
         "Element count mismatch in data source \"/A/pressure\"\n\rData source \"/C/missing\" not "
         "present\n\r"},
        {{{"/a/pressure", 4}}, "Data source \"/a/pressure\" not present\n\r"}, // exact case
        {{}, ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(requiredSourcesProblems(c.required, registered), c.text);
}
