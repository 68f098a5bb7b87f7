// SPDX-License-Identifier: GPL-3.0-or-later
#include "tools_registration.h"

#include "main_form.h"

#if CORVIX_WITH_PEAK_TABLE_EDITOR
#include "peak_table_editor.h"
#endif

namespace corvix {

void registerTools(TMainForm &form)
{
    (void)form;

    // Peak table editor
#if CORVIX_WITH_PEAK_TABLE_EDITOR
    registerPeakTableEditor(form);
#endif

    // Mass calibration

    // Mass identification

    // Multi-peak fit window
}

} // namespace corvix
