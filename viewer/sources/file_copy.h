// SPDX-License-Identifier: GPL-3.0-or-later
// "Save Copy As...": copies the open data file to a new place.
#pragma once

#include <string>

namespace corvix {

class DataFileAccess;

enum class FileCopyResult {
    Copied,
    SameFile, // the target is the open file itself
    Failed,
};

// Lets the library close its handle on the source, then copies it to a temporary file beside the
// target and renames that over the target, so a failed copy never leaves a damaged target.
FileCopyResult copyDataFile(DataFileAccess &access, const std::string &source, const std::string &target);

} // namespace corvix
