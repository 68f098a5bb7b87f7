// SPDX-License-Identifier: GPL-3.0-or-later
#include "tools_registration.h"

#if CORVIX_WITH_MASS_IDENTIFICATION
#include "mass_identification.h"
#include "spectrum_display.h"
#endif
#include "main_form.h"

#if CORVIX_WITH_PEAK_TABLE_EDITOR
#include "peak_table_editor.h"
#endif
#if CORVIX_WITH_MASSCAL
#include "mass_calibration_wiring.h"
#endif

#if CORVIX_WITH_PEAK_FIT_WINDOW
#include "peak_fit_window.h"
#include "spectrum_display.h"
#endif

namespace corvix {

// Each tool is built in only when its macro is set; the cast keeps form from being reported unused
// when none is. Mass identification and the peak fit window do not use form: they install
// factories with which the spectrum display creates their windows when needed.
void registerTools(TMainForm &form)
{
    (void)form;

    // Peak table editor
#if CORVIX_WITH_PEAK_TABLE_EDITOR
    registerPeakTableEditor(form);
#endif

    // Mass calibration
#if CORVIX_WITH_MASSCAL
    registerMassCalibration(form);
#endif

    // Mass identification
#if CORVIX_WITH_MASS_IDENTIFICATION
    TSpectrumDisplay::setIdentifyWindowFactory(
        [](TSpectrumDisplay &display) -> QWidget * { return new TIdentifyMassForm(display); });
#endif

    // Multi-peak fit window
#if CORVIX_WITH_PEAK_FIT_WINDOW
    TSpectrumDisplay::setPeakFitWindowFactory(
        [](TSpectrumDisplay &display, SpectrumTrace trace) -> QWidget * {
            // Each call creates a new window for the display and trace passed in.
            return new TPeakFitForm(display, trace);
        });
#endif
}

} // namespace corvix
