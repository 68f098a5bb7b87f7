// SPDX-License-Identifier: GPL-3.0-or-later
#include "instrument_registration.h"

#include "main_form.h"
#include "tof_tuning_display.h"

namespace corvix {

void registerInstrument(TMainForm &form)
{
    (void)form;

    // TOF tuning display
    form.setChildFactory(ChildKind::TofTuning, [](TMainForm &f) -> QWidget * {
        return new TTuningDisplay(f.Cache, [&f] { return f.DataFileName; });
    });

    // Power-supply remote control
}

} // namespace corvix
