// SPDX-License-Identifier: GPL-3.0-or-later
// Brings the data cache up to date with the recorder's shared memory: spectra, sticks and raw
// waveforms of the selected buf, segment profiles with their running average over the
// acquisition, buf and write points and image rows of the bufs completed since the last fill, and
// the registered data. While the acquisition loop runs the selection follows every new buf.
#pragma once

#include "acquisition.h"
#include "data_cache.h"
#include "viewer_globals.h"

#include <cstdint>
#include <vector>

namespace corvix {

class MathTraceHook;

// What the windows tell the fill.
struct LiveFillWindows
{
    bool SpectrumDisplayOpen = false;
    // The segment display shows the profiles over the whole acquisition.
    bool SegmentAllData = false;
    bool ImageDisplayOpen = false;
    // The acquisition loop is running: the selection follows the acquisition.
    bool LoopRunning = false;
};

struct LiveFillTarget
{
    TDataCache &Cache;
    double &TofSpectrumSum;
};

enum class LiveFillResult {
    Filled,
    // Nothing new to show, or no data to read.
    NothingRead,
    // The shared memory holds data of other dimensions than the cache (a new acquisition or a
    // restarted recorder): nothing was read. descriptor() describes those data; the caller takes
    // their dimensions, allocates the cache again and fills once more.
    DimensionsChanged,
};

class LiveFill
{
  public:
    // A new acquisition loop starts: points and the running average begin again.
    void loopStarted();
    // The cache was allocated again for other dimensions: points and the running average begin
    // again (the pointers of the current data stay).
    void dimensionsRetaken();

    // The descriptor and shared-memory pointers of the data last read: as the loop received them,
    // or as a fill outside the loop found them.
    TAcqDescriptor &descriptor() { return m_desc; }
    const TAcqDescriptor &descriptor() const { return m_desc; }
    TAcqShMemPointers &pointers() { return m_ptrs; }

    int64_t lastProcessedBufs() const { return m_lastProcessedBufs; }
    int64_t segmentAverageCount() const { return m_segmentAverageCount; }
    // "Reset" of the segment display: the running average starts again with the next buf.
    void resetSegmentAverage() { m_segmentAverageCount = 0; }

    void setMathTraceHook(MathTraceHook *hook) { m_mathTraces = hook; }

    LiveFillResult fill(TViewerGlobals &v, LiveFillTarget &target, const LiveFillWindows &windows);

  private:
    struct Context;

    // The data to read: those the loop received, or else the shared memory's current data with a
    // fresh descriptor (held until the fill ends). false when there are none.
    bool takeData(const LiveFillWindows &w, Context &ctx);
    // Moves the selection to new data while the loop follows; false when nothing is new.
    bool followAcquisition(TViewerGlobals &v, Context &ctx);
    // false after an exception: the rest of the fill is skipped.
    bool fillSpectra(TViewerGlobals &v, LiveFillTarget &t, const LiveFillWindows &w, const Context &ctx);
    void fillRawWaveforms(const TViewerGlobals &v, TDataCache &c, const Context &ctx) const;
    void buildBars(const TViewerGlobals &v, const float *sticks, double scale, bool second,
                   TDataCache &c) const;
    void fillSegmentData(TViewerGlobals &v, TDataCache &c, const LiveFillWindows &w, const Context &ctx);
    void fillPoints(TViewerGlobals &v, TDataCache &c, const Context &ctx);
    void fillImage(const TViewerGlobals &v, TDataCache &c, const LiveFillWindows &w, const Context &ctx);
    void readRegisteredData(TViewerGlobals &v) const;
    // Decodes encoded ion-mobility rows in place; the threshold is divided by divisor (at least 1).
    void decodeIms(const TViewerGlobals &v, Array2 &rows, int64_t divisor) const;
    void evaluateTraces(const TViewerGlobals &v, const Array2 &rows,
                        std::array<Array1, kMathTraceCount> &traces, size_t point) const;
    // Peak values of one buf (segment-major, peaks fastest) from the shared memory; null when
    // the read failed.
    const float *peakBlock(const TViewerGlobals &v, int32_t buf);

    TAcqDescriptor m_desc{};
    TAcqShMemPointers m_ptrs{};
    MathTraceHook *m_mathTraces = nullptr;
    int64_t m_lastProcessedBufs = 0;
    int64_t m_segmentAverageCount = 0;
    std::vector<float> m_block;
    int32_t m_blockBuf = -1;
};

} // namespace corvix
