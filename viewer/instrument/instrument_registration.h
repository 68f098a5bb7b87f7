// SPDX-License-Identifier: GPL-3.0-or-later
// Plugs the instrument windows (TOF tuning, power-supply remote control) into the main window.
#pragma once

namespace corvix {

class TMainForm;

void registerInstrument(TMainForm &form);

} // namespace corvix
