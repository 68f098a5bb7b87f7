// SPDX-License-Identifier: GPL-3.0-or-later
// The display host over the main window: its cache, data-source text and fit results, its refresh
// path, and the recorder for publishing the peak fit. registerDisplays makes the main window's
// Window menu able to open the display windows.
#pragma once

#include "display_host.h"

#include <array>
#include <functional>
#include <memory>

namespace corvix {

class TMainForm;
struct MeritHookState;

class TMainFormHost : public TDisplayHost
{
  public:
    // The live segment average is kept by the live source, which the displays do not know.
    struct LiveSegmentAverage
    {
        std::function<int64_t()> Count;
        std::function<void()> Reset;
        // TotalBufsProcessed of the descriptor the live fill last read.
        std::function<int64_t()> TotalBufsProcessed;
    };

    explicit TMainFormHost(TMainForm &form, std::shared_ptr<MeritHookState> merit = {},
                           LiveSegmentAverage live = {})
        : m_form(form), m_live(std::move(live)), m_merit(std::move(merit))
    {
    }

    TDataCache &cache() override;
    std::string dataFileName() const override;
    std::string dataSourceText() const override;
    double *peakFitResult() override;
    double *peakMaximum() override { return m_maximum.data(); }
    double tofSpectrumSum() const override;
    void refreshAfterSelectionChange() override;
    void forceRefillAndUpdate() override;
    void rereadSpectrumAndUpdate() override;
    void displayClosed(DisplayKind) override {}
    bool acquisitionLoopRunning() const override;
    void publishPeakFit(const double *tenValues) override;
    void resetLiveAverage() override;
    bool hasMeritParser() const override;
    void voltageOptimizerStep() override;
    void editMathTraces() override;
    int mathTraceCount() const override;
    double *segmentFitResult() override;
    void selectSegment(int32_t k) override;
    bool segmentAvgActive() const override;
    void setSegmentAvgActive(bool on) override;
    int32_t segmentUpDownPosition() const override;
    bool fileDataValid() const override;
    std::string mathTraceExpression(int k) const override;
    uint32_t mathTraceColour(int k) const override;
    void markMathTracesChanged() override;
    int64_t liveSegmentAverageCount() const override { return m_live.Count ? m_live.Count() : 0; }
    void resetSegmentAverage() override
    {
        if (m_live.Reset)
            m_live.Reset();
    }

    int64_t totalBufsProcessed() const override;
    bool bufAvgActive() const override;
    bool writeAvgActive() const override;
    void setBufAvgActive(bool on) override;
    void setWriteAvgActive(bool on) override;
    void selectBufWrite(std::optional<int32_t> buf, std::optional<int32_t> write) override;
    void setAvgEnds(std::optional<int32_t> bufEnd, std::optional<int32_t> writeEnd) override;
    bool peakParametersFromFile(int32_t p, TPeakPar &out) const override;
    std::vector<LogMark> acquisitionLog() const override;
    void showCursorReadout(const std::string &text) override;

  private:
    TMainForm &m_form;
    LiveSegmentAverage m_live;
    std::array<double, 2> m_maximum{};
    std::shared_ptr<MeritHookState> m_merit;
};

void registerDisplays(TMainForm &form, TMainFormHost::LiveSegmentAverage live = {});

} // namespace corvix
