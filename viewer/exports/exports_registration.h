// SPDX-License-Identifier: GPL-3.0-or-later
// Plugs the export dialogs into the main window: each finds its action of the "Export Data"
// submenu by object name, connects it and marks it available.
#pragma once

namespace corvix {

class TMainForm;

void registerExports(TMainForm &form);

} // namespace corvix
