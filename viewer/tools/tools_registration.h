// SPDX-License-Identifier: GPL-3.0-or-later
// Plugs the tool windows into the main window: each finds its menu action or button there by
// object name, connects it and marks it available.
#pragma once

namespace corvix {

class TMainForm;

void registerTools(TMainForm &form);

} // namespace corvix
