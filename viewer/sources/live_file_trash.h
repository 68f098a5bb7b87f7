// SPDX-License-Identifier: GPL-3.0-or-later
// Moving a recorded data file to the user's trash (the freedesktop.org trash), and telling where
// it went. Without widgets.
#pragma once

#include <string>

namespace corvix {

struct TrashMove
{
    bool Moved = false;
    // Where the file is now: inside a trash folder when it was moved, else where it stays.
    std::string Location;
    // Why it was not moved.
    std::string Error;
};

// Moves the file at path into the trash. The home trash lives in the user's data folder
// ($XDG_DATA_HOME, else ~/.local/share), which is created when missing; a file that would land
// anywhere but in a trash folder is put back.
TrashMove moveFileToTrash(const std::string &path);

} // namespace corvix
