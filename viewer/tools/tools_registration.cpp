// SPDX-License-Identifier: GPL-3.0-or-later
#include "tools_registration.h"

#include "main_form.h"

#if CORVIX_WITH_MASSCAL
#include "mass_calibration_wiring.h"
#endif

namespace corvix {

void registerTools(TMainForm &form)
{
    (void)form;

    // Peak table editor

    // Mass calibration
#if CORVIX_WITH_MASSCAL
    registerMassCalibration(form);
#endif

    // Mass identification

    // Multi-peak fit window
}

} // namespace corvix
