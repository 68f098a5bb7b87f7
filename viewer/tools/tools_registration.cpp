// SPDX-License-Identifier: GPL-3.0-or-later
#include "tools_registration.h"

#include "main_form.h"
#include "mass_identification.h"
#include "spectrum_display.h"

namespace corvix {

void registerTools(TMainForm &form)
{
    (void)form;

    // Peak table editor

    // Mass calibration

    // Mass identification
    TSpectrumDisplay::setIdentifyWindowFactory(
        [](TSpectrumDisplay &display) -> QWidget * { return new TIdentifyMassForm(display); });

    // Multi-peak fit window
}

} // namespace corvix
