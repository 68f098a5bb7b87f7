// SPDX-License-Identifier: GPL-3.0-or-later
#include "instrument_registration.h"

#include "main_form.h"

namespace corvix {

void registerInstrument(TMainForm &form)
{
    (void)form;

    // TOF tuning display


    // Power-supply remote control

}

} // namespace corvix
