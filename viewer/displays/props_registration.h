// SPDX-License-Identifier: GPL-3.0-or-later
// Wires the file properties window, the registered data display and the log-entry button into the
// main window.
#pragma once

namespace corvix {

class TMainForm;

void registerPropertiesAndLog(TMainForm &form);

} // namespace corvix
