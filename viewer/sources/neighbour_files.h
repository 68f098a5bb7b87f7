// SPDX-License-Identifier: GPL-3.0-or-later
// Previous and next data file in the folder of the open one: the folder's *.h5 files (any letter
// case of the extension) in byte order of their names.
#pragma once

#include <string>
#include <vector>

namespace corvix {

// Names (without folder) of the data files in a folder, sorted byte-wise.
std::vector<std::string> dataFilesInFolder(const std::string &folder);

struct NeighbourStep
{
    bool Found = false; // the step lands inside the list
    std::string Path;   // folder + "/" + name of the file stepped to
    bool EnablePrevious = false;
    bool EnableNext = false;
};

// One step (direction -1 or +1) from the open file. When the open file's name is not in the
// folder's list there is no step.
NeighbourStep neighbourFile(const std::string &currentPath, int direction);

} // namespace corvix
