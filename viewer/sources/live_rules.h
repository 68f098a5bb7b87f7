// SPDX-License-Identifier: GPL-3.0-or-later
// Arithmetic of the live fill and the acquisition loop without any library call: waveform counts
// and scales, raw-buffer offsets, progress and remaining time, the bufs a fill may still read, and
// what happens when an acquisition ends. Every divisor that comes from the recorder is guarded.
#pragma once

#include "acquisition.h"

#include <cstdint>
#include <optional>
#include <string>

namespace corvix {

// A publication of a completed buf: every counter inside the buf is back at 0.
bool completedBuf(const TAcqDescriptor &d);

// Waveforms summed into one segment of a completed buf. At least 1.
int64_t waveformsPerBuf(const TAcqDescriptor &d);
// Waveforms summed into one segment of the published buf: all of them for a completed buf, else
// those acquired so far, counted from iWaveform, iBlock, iMemory and RepetitionCounter. At least 1.
int64_t waveformsSummed(const TAcqDescriptor &d);

// Spectra summed into the raw sum spectrum of the current run: the completed bufs of the run
// times the waveforms of every segment of a buf.
int64_t spectraTotal(const TAcqDescriptor &d);

// Scale of the live sum spectrum: 1 / (total - atReset). 1 when nothing was acquired yet; empty
// when no spectrum was added since the reset (the caller keeps what it shows).
std::optional<double> sumScale(int64_t total, int64_t atReset);

// Offsets into the raw-waveform buffers, each at least 0: A skips all but the segments of the last
// memory, B all but one block's waveforms.
struct RawOffsets
{
    int64_t A = 0;
    int64_t B = 0;
};
RawOffsets rawOffsets(const TAcqDescriptor &d);

// The selection that follows a new publication: buf and write of the last completed buf when the
// publication completed one, else the buf in progress.
struct FollowedSelection
{
    int32_t Buf = 0;
    int32_t Write = 0;
};
FollowedSelection followedSelection(const TAcqDescriptor &d);

// Bufs the fill forms points for: k = First..Last-1 over all writes. Bufs whose slot in the shared
// memory has been overwritten by a later write are left out, and so is everything before First
// when the acquisition restarted its count.
struct BufRange
{
    int64_t First = 0;
    int64_t Last = 0;
};
BufRange bufsSinceLastFill(int64_t lastProcessed, int64_t totalProcessed, int32_t nbrBufs);

// Acquisition progress in percent: completed bufs of all runs over the bufs of all runs.
double progressPercent(const TAcqDescriptor &d);

// Remaining time as the title shows it: "R s", "M m S s" or "H h M m S s".
std::string remainingTimeText(double seconds);

// Remembers where progress started and turns later progress into a remaining-time text.
class ProgressClock
{
  public:
    // The next update takes its reference values.
    void restart() { m_started = false; }
    // Text for progress p at time now (ms); empty until progress has moved past the reference.
    std::string update(double percent, int64_t nowMs, int64_t lastDisplayUpdateMs);

  private:
    bool m_started = false;
    double m_p0 = 0;
    int64_t m_t0 = 0;
};

// How the acquisition loop ends once the acquisition is over.
struct AcquisitionEnd
{
    // Offer the recorded file (keep-or-delete handling, then open it).
    bool OfferFile = false;
    // Otherwise the last acquired write is shown; when the acquisition stopped early the write
    // count shrinks to the writes done.
    bool Shrink = false;
    int32_t NbrWrites = 0;
    int32_t CurrentWrite = 0;
};
AcquisitionEnd acquisitionEnd(const TAcqDescriptor &d, bool openDataFileOnEnd, bool dataFileExists);

// What the start action does with the recorder's answer.
enum class StartOutcome {
    RecorderMissing, // 0: the recorder is not there
    RunLoop,         // 1 (already running) or 4 (started): follow the acquisition now
    WaitAndCheck,    // 8: started but not active yet; look again shortly
    Idle,            // anything else: the recorder stays idle
};
StartOutcome startOutcome(int result);

// Divisor of the encoded ion-mobility threshold for the all-data profiles: the spectra behind
// them, at least 1.
int64_t imsAllDataCount(const TAcqDescriptor &d, int32_t currentWrite, int32_t currentBuf);

} // namespace corvix
