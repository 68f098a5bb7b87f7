// SPDX-License-Identifier: GPL-3.0-or-later
// What a display window needs from the window that owns the data: the cache and the data
// source, the refresh path, the fit-result fields, and the notice that a display closed. The main
// window implements it; tests and benchmarks implement it over a plain cache.
#pragma once

#include "data_cache.h"
#include "viewer_globals.h"

#include <cstdint>
#include <string>

namespace corvix {

enum class DisplayKind {
    Spectrum,
    Segment,
    Buf,
    Write,
    Image,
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

  private:
    double m_segmentFit[5] = {};
};

} // namespace corvix
