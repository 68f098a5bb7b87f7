// SPDX-License-Identifier: GPL-3.0-or-later
// What a display window needs from the window that owns the data: the cache and the data
// source, the refresh path, the fit-result fields, and the notice that a display closed. The main
// window implements it; tests and benchmarks implement it over a plain cache.
#pragma once

#include "data_cache.h"
#include "viewer_globals.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace corvix {

enum class DisplayKind {
    Spectrum,
    Segment,
    Buf,
    Write,
    Image,
};

// An entry of the acquisition log: its time stamp (100-ns units since 1601-01-01 UTC) and text.
struct LogMark
{
    uint64_t Stamp = 0;
    std::string Text;
};

class TDisplayHost
{
  public:
    virtual ~TDisplayHost() = default;

    virtual TDataCache &cache() = 0;
    // Path of the open data file; empty when none is open.
    virtual std::string dataFileName() const = 0;
    // Text of the main window's data-source label.
    virtual std::string dataSourceText() const = 0;
    // PeakFitResult: 10 doubles (area, resolution, FWHM, mass, background, height, mu, slope,
    // FWHM in ns, TOF in ns).
    virtual double *peakFitResult() = 0;
    // maxInt and maxPos of the last evaluation: the largest value in the fit window and its
    // sample index.
    virtual double *peakMaximum() = 0;
    // TofSpectrumSum of the last fill.
    virtual double tofSpectrumSum() const = 0;

    // The refresh path: refill the cache for the current selection, then UpdateDisplays.
    virtual void refreshAfterSelectionChange() = 0;
    // The same with ForceRefill set (after the background changed).
    virtual void forceRefillAndUpdate() = 0;
    // The same after forgetting the indices of the last spectrum read, so the spectrum is read
    // again ("use avg. settings" changed).
    virtual void rereadSpectrumAndUpdate() = 0;
    // The display of this kind closed: clear the reference, enable its "new" action.
    virtual void displayClosed(DisplayKind kind) = 0;

    // The live-acquisition loop is running.
    virtual bool acquisitionLoopRunning() const { return false; }
    // Publishes the ten peak-fit values as the registered data source "/CorvixViewer/PeakFit".
    // Hosts without a recorder connection publish nothing.
    virtual void publishPeakFit(const double *tenValues) { (void)tenValues; }
    // The voltage-optimizer hook: a merit parser exists, and one step after a peak fit.
    virtual bool hasMeritParser() const { return false; }
    virtual void voltageOptimizerStep() {}
    // Live acquisition: remember the running sum spectrum so the live average restarts now.
    virtual void resetLiveAverage() {}
    // The "Edit" of the math traces in the profile displays: the dialog, then the refresh.
    virtual void editMathTraces() {}
    // Number of math traces the fills evaluate (the series a profile display builds).
    virtual int mathTraceCount() const { return 0; }

    // The segment display. SegmentFitResult: segA, segR, segPos, segMu, segAsym.
    virtual double *segmentFitResult() { return m_segmentFit; }
    // Selects segment k as the main window's segment up-down does (refill and redraw included).
    virtual void selectSegment(int32_t k)
    {
        V.CurrentSegment = k;
        refreshAfterSelectionChange();
    }
    // The segment "Avg." box and the up-down's position.
    virtual bool segmentAvgActive() const { return V.SegmentAvgEnd != V.CurrentSegment; }
    virtual void setSegmentAvgActive(bool) {}
    virtual int32_t segmentUpDownPosition() const { return V.CurrentSegment; }
    // The cache holds file data (not live data).
    virtual bool fileDataValid() const { return !dataFileName().empty(); }
    // Bufs in the live segment average since its last reset; "Reset" starts it again.
    virtual int64_t liveSegmentAverageCount() const { return 0; }
    virtual void resetSegmentAverage() {}
    // Expression of math trace k (empty: not defined); the segment traces must be recomputed.
    virtual std::string mathTraceExpression(int) const { return {}; }
    // Colour of math trace k as 0xRRGGBB.
    virtual uint32_t mathTraceColour(int) const { return 0x000000; }
    virtual void markMathTracesChanged() {}
    // Sizes the cache again for V, type-4 images by the image display's fold; false when the
    // arrays cannot be had.
    virtual bool reallocateImage(int32_t foldWidth, int32_t foldHeight)
    {
        return AllocateDynamicArrays(cache(), V, foldWidth, foldHeight);
    }

    // The buf and buf/write displays. Bufs processed by the running acquisition (all runs).
    virtual int64_t totalBufsProcessed() const { return 0; }
    // The buf and write "Avg." boxes of the main window.
    virtual bool bufAvgActive() const { return V.BufAvgEnd != V.CurrentBuf; }
    virtual bool writeAvgActive() const { return V.WriteAvgEnd != V.CurrentWrite; }
    virtual void setBufAvgActive(bool) {}
    virtual void setWriteAvgActive(bool) {}
    // Selects buf and write as the main window's up-downs do, refreshing once; unset ones stay.
    virtual void selectBufWrite(std::optional<int32_t> buf, std::optional<int32_t> write)
    {
        if (write)
            V.CurrentWrite = *write;
        if (buf)
            V.CurrentBuf = *buf;
        refreshAfterSelectionChange();
    }
    // Sets the averaging ends, the write end first (the buf end's limits depend on it), and
    // refreshes once; unset ones stay.
    virtual void setAvgEnds(std::optional<int32_t> bufEnd, std::optional<int32_t> writeEnd)
    {
        if (writeEnd)
            V.WriteAvgEnd = *writeEnd;
        if (bufEnd)
            V.BufAvgEnd = *bufEnd;
        refreshAfterSelectionChange();
    }
    // Peak p as the open data file stores it; false when it cannot be read.
    virtual bool peakParametersFromFile(int32_t, TPeakPar &) const { return false; }
    // The acquisition log of the data shown.
    virtual std::vector<LogMark> acquisitionLog() const { return {}; }

    // The cursor readout of a chart (UTF-8; empty when the cursor left it), for the status bar.
    virtual void showCursorReadout(const std::string &text) { (void)text; }

  private:
    double m_segmentFit[5] = {};
};

} // namespace corvix
