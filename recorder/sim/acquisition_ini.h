// SPDX-License-Identifier: GPL-3.0-or-later
// currentAcquisition.ini: the settings of the running acquisition that a viewer shows in its
// properties window and cannot read from the shared memory.
#pragma once

#include "sim_config.h"

#include <string>

namespace corvix::sim {

// The folder of the running executable ("." when it cannot be found).
std::string executableFolder();

// Writes folder/currentAcquisition.ini (CR LF lines, "." decimals) through a temporary file, so
// a reader never sees half of it. false when the folder is not writable.
bool writeAcquisitionIni(const std::string &folder, const SimConfig &cfg);
// The same at a full path (the session's copy that viewers read).
bool writeAcquisitionIniFile(const std::string &path, const SimConfig &cfg);

} // namespace corvix::sim
