// SPDX-License-Identifier: GPL-3.0-or-later
#include "neighbour_files.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace corvix {

namespace fs = std::filesystem;

namespace {

// Accepts only a name ending in ".h5" or ".H5"; "run.H5" passes, "run.h50" does not. Names shorter
// than three characters are rejected first because substr(size - 3) would then get an out-of-range
// position and throw.
bool hasDataFileExtension(const std::string &name)
{
    if (name.size() < 3)
        return false;
    const std::string ext = name.substr(name.size() - 3);
    return ext[0] == '.' && (ext[1] == 'h' || ext[1] == 'H') && ext[2] == '5';
}

} // namespace

std::vector<std::string> dataFilesInFolder(const std::string &folder)
{
    std::vector<std::string> names;
    std::error_code ec;
    // An empty folder, as for a bare file name, is read as the current directory. A folder that
    // cannot be opened gives an empty list; an error while iterating ends the listing with the
    // names found so far.
    fs::directory_iterator it(folder.empty() ? fs::path(".") : fs::path(folder), ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        std::error_code typeError;
        // An entry whose type cannot be read counts as not a regular file and is skipped.
        if (!it->is_regular_file(typeError))
            continue;
        std::string name = it->path().filename().string();
        if (hasDataFileExtension(name))
            names.push_back(std::move(name));
    }
    std::sort(names.begin(), names.end()); // std::string compares byte-wise
    return names;
}

NeighbourStep neighbourFile(const std::string &currentPath, int direction)
{
    NeighbourStep step;
    if (currentPath.empty())
        return step;
    const fs::path current(currentPath);
    const std::string folder = current.parent_path().string();
    const std::string name = current.filename().string();
    const std::vector<std::string> names = dataFilesInFolder(folder);
    const auto it = std::find(names.begin(), names.end(), name);
    if (it == names.end())
        return step;
    // Only the sign of direction counts: any negative value steps back one, zero or any positive
    // value steps forward one.
    const std::ptrdiff_t index = (it - names.begin()) + (direction < 0 ? -1 : 1);
    if (index < 0 || index >= std::ptrdiff_t(names.size()))
        return step;
    step.Found = true;
    // The flags say whether a further step exists from the file stepped to: with three names and
    // index 2, EnableNext is false and EnablePrevious true.
    step.EnablePrevious = index != 0;
    step.EnableNext = index != std::ptrdiff_t(names.size()) - 1;
    // With an empty folder the bare name is returned, so the path stays relative to the current
    // directory, as it was given.
    step.Path =
        (folder.empty() ? fs::path(names[size_t(index)]) : fs::path(folder) / names[size_t(index)]).string();
    return step;
}

} // namespace corvix
