// SPDX-License-Identifier: GPL-3.0-or-later
#include "main_form_host.h"

#include "acquisition.h"
#include "buf_display.h"
#include "datafile.h"
#include "image_display.h"
#include "main_form.h"
#include "math_trace_form.h"
#include "props_registration.h"
#include "segment_display.h"
#include "selection_logic.h"
#include "spectrum_display.h"
#include "up_down_buttons.h"
#include "viewer_globals.h"
#include "voltage_optimizer.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QSignalBlocker>
#include <QTimer>
#include <algorithm>
#include <vector>

namespace corvix {

TDataCache &TMainFormHost::cache()
{
    return m_form.Cache;
}

std::string TMainFormHost::dataFileName() const
{
    return m_form.DataFileName;
}

std::string TMainFormHost::dataSourceText() const
{
    return m_form.dataSourceText().toStdString();
}

double *TMainFormHost::peakFitResult()
{
    return m_form.PeakFitResult.data();
}

double TMainFormHost::tofSpectrumSum() const
{
    return m_form.TofSpectrumSum;
}

void TMainFormHost::refreshAfterSelectionChange()
{
    m_form.Refresh();
}

void TMainFormHost::forceRefillAndUpdate()
{
    m_form.ForceRefill = true;
    m_form.Refresh();
}

void TMainFormHost::rereadSpectrumAndUpdate()
{
    // A forced refill reads the spectrum again whatever indices the last fill remembered.
    m_form.ForceRefill = true;
    m_form.Refresh();
}

bool TMainFormHost::acquisitionLoopRunning() const
{
    return m_form.AcqLoopRunning;
}

void TMainFormHost::publishPeakFit(const double *tenValues)
{
    // The recorder keeps the values; a copy is handed over so later fits cannot change them.
    double buffer[10];
    std::copy(tenValues, tenValues + 10, buffer);
    VmUpdateUserData("/CorvixViewer/PeakFit", 10, buffer);
}

void TMainFormHost::resetLiveAverage()
{
    // Only the live "Average" is a running sum since a reset; a file's sum spectrum is not.
    if (!m_form.AcqLoopRunning || m_form.FileDataValid || V.NbrSamples < 1)
        return;
    TDataCache &c = m_form.Cache;
    const size_t n = size_t(V.NbrSamples);
    // The library writes as many values as the recorder's spectra have, which may be more than
    // the viewer took from an older descriptor.
    TAcqDescriptor d{};
    const size_t room =
        VmGetDescriptor(&d) == VM_SUCCESS ? std::max(n, size_t(std::max(d.NbrSamples, 0))) : n;
    std::vector<double> raw(room);
    if (c.SumSpectrumAtReset.size() < n || VmGetSumSpectrumFromShMem(raw.data(), 0) != VM_SUCCESS)
        return;
    std::copy_n(raw.begin(), n, c.SumSpectrumAtReset.begin());
    if (V.HasSecondTof && c.SumSpectrum2AtReset.size() >= n &&
        VmGetSumSpectrum2FromShMem(raw.data(), 0) == VM_SUCCESS)
        std::copy_n(raw.begin(), n, c.SumSpectrum2AtReset.begin());
    c.SpectraAtReset = c.SpectraTotal;
}

void TMainFormHost::editMathTraces()
{
    corvix::editMathTraces(m_form);
}

int TMainFormHost::mathTraceCount() const
{
    // The series follow the evaluators built at the last "OK", not the texts edited since.
    return m_form.MathTraceParsers ? m_form.MathTraceParsers->traceCount() : 0;
}

// The merit parser of the main window and the optimizer's armed state, which outlive any one
// spectrum display.
struct MeritHookState
{
    std::unique_ptr<VoltageOptimizer> Optimizer;
    bool Armed = false;
    bool StepQueued = false;
};

bool TMainFormHost::hasMeritParser() const
{
    return m_merit && m_merit->Optimizer;
}

void TMainFormHost::voltageOptimizerStep()
{
    // The armed state is kept with the merit parser, beside the main window.
    if (!hasMeritParser() || m_merit->StepQueued)
        return;
    // Measured once the refresh has redrawn every display, so the segment fit is the current one.
    m_merit->StepQueued = true;
    const double maxInt = m_maximum[0];
    const double maxPos = m_maximum[1];
    QTimer::singleShot(0, &m_form, [merit = m_merit, form = &m_form, maxInt, maxPos] {
        merit->StepQueued = false;
        if (merit->Optimizer)
            merit->Optimizer->step(
                merit->Armed, {form->PeakFitResult.data(), form->SegmentFitResult.data(), maxInt, maxPos});
    });
}

double *TMainFormHost::segmentFitResult()
{
    return m_form.SegmentFitResult.data();
}

void TMainFormHost::selectSegment(int32_t k)
{
    // The up-down writes its edit, whose handler selects the segment and refreshes.
    m_form.CurrSegmentUpDown->setPosition(k);
}

bool TMainFormHost::segmentAvgActive() const
{
    return m_form.SegmentAvgActive;
}

void TMainFormHost::setSegmentAvgActive(bool on)
{
    m_form.SegmentAvgCheckBox->setChecked(on);
}

int32_t TMainFormHost::segmentUpDownPosition() const
{
    return m_form.CurrSegmentUpDown->position();
}

bool TMainFormHost::fileDataValid() const
{
    return m_form.FileDataValid;
}

std::string TMainFormHost::mathTraceExpression(int k) const
{
    return k >= 0 && k < kMathTraceCount ? m_form.MathTraces[size_t(k)].Expression : std::string();
}

uint32_t TMainFormHost::mathTraceColour(int k) const
{
    if (k < 0 || k >= kMathTraceCount)
        return 0;
    const QColor c = m_form.MathTraces[size_t(k)].Color;
    return uint32_t(c.red()) << 16 | uint32_t(c.green()) << 8 | uint32_t(c.blue());
}

void TMainFormHost::markMathTracesChanged()
{
    m_form.MathTracesChanged = true;
}

int64_t TMainFormHost::totalBufsProcessed() const
{
    if (!m_form.AcqLoopRunning)
        return 0;
    if (m_live.TotalBufsProcessed)
        return m_live.TotalBufsProcessed();
    TAcqDescriptor d{};
    return VmGetDescriptor(&d) == VM_SUCCESS ? d.TotalBufsProcessed : 0;
}

bool TMainFormHost::bufAvgActive() const
{
    return m_form.BufAvgCheckBox->isChecked();
}

bool TMainFormHost::writeAvgActive() const
{
    return m_form.WriteAvgCheckBox->isChecked();
}

void TMainFormHost::setBufAvgActive(bool on)
{
    m_form.BufAvgCheckBox->setChecked(on);
}

void TMainFormHost::setWriteAvgActive(bool on)
{
    m_form.WriteAvgCheckBox->setChecked(on);
}

void TMainFormHost::selectBufWrite(std::optional<int32_t> buf, std::optional<int32_t> write)
{
    if (write && buf) {
        // The write moves silently first; the buf edit's change then refreshes once for both.
        {
            const QSignalBlocker block(m_form.CurrWriteEdit);
            m_form.CurrWriteUpDown->setPosition(*write);
        }
        applyIndexEdit(V, SelectionAxis::Write, m_form.CurrWriteEdit->text().toStdString(),
                       m_form.WriteAvgCheckBox->isChecked());
        m_form.CurrBufUpDown->setPosition(*buf);
        return;
    }
    // The up-down writes its edit, whose handler selects and refreshes.
    if (write)
        m_form.CurrWriteUpDown->setPosition(*write);
    if (buf)
        m_form.CurrBufUpDown->setPosition(*buf);
}

void TMainFormHost::setAvgEnds(std::optional<int32_t> bufEnd, std::optional<int32_t> writeEnd)
{
    // The write end first: with linked axes the buf end's lower limit depends on it. The refresh
    // shows both ends in the up-downs.
    if (writeEnd)
        V.WriteAvgEnd = std::max(clampToCount(*writeEnd, V.NbrWrites), V.CurrentWrite);
    if (bufEnd)
        V.BufAvgEnd = clampToCount(*bufEnd, V.NbrBufs);
    m_form.Refresh();
}

bool TMainFormHost::peakParametersFromFile(int32_t p, TPeakPar &out) const
{
    if (!m_form.FileDataValid || m_form.DataFileName.empty() || p < 0)
        return false;
    TPeakPar peak{};
    if (VmGetPeakParametersFromH5(m_form.DataFileName.c_str(), &peak, p) != VM_SUCCESS)
        return false;
    out = peak;
    return true;
}

void TMainFormHost::showCursorReadout(const std::string &text)
{
    m_form.showCursorReadout(QString::fromStdString(text));
}

std::vector<LogMark> TMainFormHost::acquisitionLog() const
{
    std::vector<LogMark> out;
    out.reserve(m_form.AcquisitionLog.size());
    for (const AcquisitionLogEntry &e : m_form.AcquisitionLog)
        out.push_back({e.Time, e.Text});
    return out;
}

void registerDisplays(TMainForm &form, TMainFormHost::LiveSegmentAverage live)
{
    form.setChildFactory(ChildKind::Buf, [live](TMainForm &f) -> QWidget * {
        return new TBufDisplay(std::make_unique<TMainFormHost>(f, nullptr, live));
    });
    form.setChildFactory(ChildKind::BufWrite, [live](TMainForm &f) -> QWidget * {
        return new TWriteDisplay(std::make_unique<TMainFormHost>(f, nullptr, live));
    });
    auto merit = std::make_shared<MeritHookState>();
    form.setChildFactory(ChildKind::Segment, [live](TMainForm &f) -> QWidget * {
        return new TSegmentDisplay(std::make_unique<TMainFormHost>(f, nullptr, live));
    });
    form.setChildFactory(ChildKind::Spectrum, [merit](TMainForm &f) -> QWidget * {
        return new TSpectrumDisplay(std::make_unique<TMainFormHost>(f, merit));
    });
    form.setChildFactory(ChildKind::Image, [](TMainForm &f) -> QWidget * {
        return new TImageDisplay(std::make_unique<TMainFormHost>(f));
    });
    form.setMeritParserHooks(
        [merit](TMainForm &f) {
            merit->Optimizer = std::make_unique<VoltageOptimizer>(VoltageOptimizerSettings{
                V.VoltageFlagFile, V.MeritFunction, V.MeritResultFile, V.ResultFlagFile});
            merit->Armed = false;
            if (auto message = merit->Optimizer->validate())
                QMessageBox::warning(&f, QStringLiteral("Voltage optimizer"),
                                     QString::fromStdString(*message));
        },
        [merit](TMainForm &) { merit->Optimizer.reset(); });
    // File properties, registered data display, log entries.
    registerPropertiesAndLog(form);
}

} // namespace corvix
