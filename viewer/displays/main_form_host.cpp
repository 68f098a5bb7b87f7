// SPDX-License-Identifier: GPL-3.0-or-later
#include "main_form_host.h"

#include "acquisition.h"
#include "main_form.h"
#include "spectrum_display.h"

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

void registerDisplays(TMainForm &form)
{
    form.setChildFactory(ChildKind::Spectrum, [](TMainForm &f) -> QWidget * {
        return new TSpectrumDisplay(std::make_unique<TMainFormHost>(f));
    });
}

} // namespace corvix
