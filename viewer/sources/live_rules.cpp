// SPDX-License-Identifier: GPL-3.0-or-later
#include "live_rules.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <limits>

namespace corvix {

namespace {

// Dimensions from the recorder, never below 1 where they divide or multiply counts.
int64_t atLeast1(int64_t n)
{
    return std::max<int64_t>(n, 1);
}

// Products of descriptor counts: a hostile recorder may publish counts near 2^31, so the product
// saturates instead of overflowing.
int64_t product(std::initializer_list<int64_t> factors)
{
    int64_t p = 1;
    for (int64_t f : factors)
        if (__builtin_mul_overflow(p, f, &p))
            return std::numeric_limits<int64_t>::max();
    return p;
}

} // namespace

bool completedBuf(const TAcqDescriptor &d)
{
    return d.iMemory == 0 && d.RepetitionCounter == 0;
}

int64_t waveformsPerBuf(const TAcqDescriptor &d)
{
    return product({atLeast1(d.NbrWaveforms), atLeast1(d.NbrBlocks), atLeast1(d.NbrMemories),
                    atLeast1(d.NbrRepetitions)});
}

int64_t waveformsSummed(const TAcqDescriptor &d)
{
    const int64_t nw = atLeast1(d.NbrWaveforms), nb = atLeast1(d.NbrBlocks), nm = atLeast1(d.NbrMemories);
    if (completedBuf(d))
        return waveformsPerBuf(d);
    // In doubles: the indices and counts come from the recorder and may be anything.
    const double n = double(d.iWaveform) + 1 + double(nw) * d.iBlock +
                     double(nw) * double(nb) * (double(d.iMemory) + double(d.RepetitionCounter) * double(nm));
    return n >= 9.2e18 ? std::numeric_limits<int64_t>::max() : atLeast1(int64_t(std::max(n, 1.0)));
}

int64_t spectraTotal(const TAcqDescriptor &d)
{
    // The raw sum holds every extraction of a buf: memories and repetitions included, so that
    // the scaled sum is the mean spectrum per extraction like the file's sum spectrum.
    return product({std::max<int64_t>(d.BufsInRun, 0), atLeast1(d.NbrWaveforms), atLeast1(d.NbrSegments),
                    atLeast1(d.NbrBlocks), atLeast1(d.NbrMemories), atLeast1(d.NbrRepetitions)});
}

std::optional<double> sumScale(int64_t total, int64_t atReset)
{
    if (total <= 0)
        return 1.0;
    const int64_t n = total - atReset;
    if (n <= 0)
        return std::nullopt;
    return 1.0 / double(n);
}

RawOffsets rawOffsets(const TAcqDescriptor &d)
{
    const int64_t raw = std::max<int64_t>(d.NbrRawSamples, 0);
    RawOffsets o;
    o.A = std::max<int64_t>(int64_t(d.RawDataOffset) - int64_t(std::max(d.NbrSegments, 0)) * raw, 0);
    o.B = std::max<int64_t>(int64_t(d.RawDataOffset) - int64_t(std::max(d.NbrBlocks, 0)) *
                                                           std::max(d.NbrSegments, 0) *
                                                           std::max(d.NbrWaveforms, 0) * raw,
                            0);
    return o;
}

FollowedSelection followedSelection(const TAcqDescriptor &d)
{
    if (!completedBuf(d))
        return {d.iBuf, d.iWrite};
    if (d.TotalBufsProcessed < 1)
        return {0, 0};
    // Counted within one run, so that later runs stay inside the writes of the data.
    const int64_t bufs = atLeast1(d.NbrBufs);
    const int64_t k = (int64_t(d.TotalBufsProcessed) - 1) % (bufs * atLeast1(d.NbrWrites));
    return {int32_t(k % bufs), int32_t(k / bufs)};
}

BufRange bufsSinceLastFill(int64_t lastProcessed, int64_t totalProcessed, int32_t nbrBufs)
{
    BufRange r;
    r.Last = std::max<int64_t>(totalProcessed, 0);
    r.First = lastProcessed <= r.Last ? std::max<int64_t>(lastProcessed, 0) : 0;
    // The shared memory holds one slot per buf of a write; older bufs are gone.
    r.First = std::max(r.First, r.Last - atLeast1(nbrBufs));
    return r;
}

double progressPercent(const TAcqDescriptor &d)
{
    const double all = double(d.BufsPerRun) * double(d.NbrRuns);
    if (!(all > 0))
        return 0.0;
    return (double(d.BufsPerRun) * d.iRun + d.BufsInRun) / all * 100.0;
}

std::string remainingTimeText(double seconds)
{
    const int64_t r = std::isfinite(seconds) && seconds > 0 ? int64_t(std::min(seconds, 1e12)) : 0;
    if (seconds < 100)
        return std::to_string(r) + " s";
    if (seconds < 3600)
        return std::to_string(r / 60) + " m " + std::to_string(r % 60) + " s";
    return std::to_string(r / 3600) + " h " + std::to_string(r % 3600 / 60) + " m " + std::to_string(r % 60) +
           " s";
}

std::string ProgressClock::update(double percent, int64_t nowMs, int64_t lastDisplayUpdateMs)
{
    if (!m_started) {
        m_started = true;
        m_p0 = percent;
        m_t0 = lastDisplayUpdateMs;
        return std::string();
    }
    // No estimate before progress moves: the rate would be infinite.
    if (!(percent > m_p0))
        return std::string();
    const double msPerPercent = double(nowMs - m_t0) / (percent - m_p0);
    return remainingTimeText((100.0 - percent) * msPerPercent * 0.001);
}

AcquisitionEnd acquisitionEnd(const TAcqDescriptor &d, bool openDataFileOnEnd, bool dataFileExists)
{
    AcquisitionEnd e;
    if (openDataFileOnEnd && dataFileExists && d.BufsCompleted >= d.NbrBufs) {
        e.OfferFile = true;
        return e;
    }
    const bool early = d.iBuf < d.NbrBufs - 1 || d.iWrite < d.NbrWrites - 1;
    // Stopped in the first write: no write was finished, the one shown stays.
    if (early && d.iWrite >= 1) {
        e.Shrink = true;
        e.NbrWrites = d.iWrite;
        e.CurrentWrite = d.iWrite - 1;
    }
    return e;
}

StartOutcome startOutcome(int result)
{
    switch (result) {
    case 0:
        return StartOutcome::RecorderMissing;
    case 1:
    case VM_SUCCESS:
        return StartOutcome::RunLoop;
    case VM_ACQ_START_PENDING:
        return StartOutcome::WaitAndCheck;
    default:
        return StartOutcome::Idle;
    }
}

int64_t imsAllDataCount(const TAcqDescriptor &d, int32_t currentWrite, int32_t currentBuf)
{
    const int64_t bufs = int64_t(currentWrite) * std::max(d.NbrBufs, 0) + currentBuf;
    return product({atLeast1(d.NbrBlocks), atLeast1(d.NbrMemories), atLeast1(bufs)});
}

} // namespace corvix
