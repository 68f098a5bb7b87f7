// SPDX-License-Identifier: GPL-3.0-or-later
#include "tools_registration.h"

#include "main_form.h"

namespace corvix {

void registerTools(TMainForm &form)
{
    (void)form;

    // Peak table editor

    // Mass calibration

    // Mass identification

    // Multi-peak fit window
}

} // namespace corvix
