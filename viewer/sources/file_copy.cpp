// SPDX-License-Identifier: GPL-3.0-or-later
#include "file_copy.h"

#include "data_file_access.h"

#include <filesystem>
#include <system_error>

namespace corvix {

namespace fs = std::filesystem;

FileCopyResult copyDataFile(DataFileAccess &access, const std::string &source, const std::string &target)
{
    // An empty path on either side fails before any file-system call.
    if (source.empty() || target.empty())
        return FileCopyResult::Failed;
    std::error_code ec;
    // equivalent needs both paths to exist, so it is only asked when the target exists; the error
    // code keeps both calls from throwing.
    if (fs::exists(target, ec) && fs::equivalent(source, target, ec))
        return FileCopyResult::SameFile;
    // Catches a target that does not exist yet but resolves to the source's path, such as one
    // spelled with dot or dot-dot parts.
    if (fs::weakly_canonical(source, ec) == fs::weakly_canonical(target, ec) && !ec)
        return FileCopyResult::SameFile;

    // The library keeps the file open between calls; its buffers must reach the disk first.
    access.closeFile(source.c_str());

    const fs::path to(target);
    fs::path temp = to;
    temp += ".part";
    // Tries .part, then .part1 up to .part999; if all are taken, copy_file overwrites the last one
    // tried.
    for (int k = 1; fs::exists(temp, ec) && k < 1000; ++k) {
        temp = to;
        temp += ".part" + std::to_string(k);
    }
    if (!fs::copy_file(source, temp, fs::copy_options::overwrite_existing, ec) || ec) {
        fs::remove(temp, ec);
        return FileCopyResult::Failed;
    }
    // rename replaces an existing target, and until it runs the target is untouched.
    fs::rename(temp, to, ec);
    if (ec) {
        std::error_code ignored;
        fs::remove(temp, ignored);
        return FileCopyResult::Failed;
    }
    return FileCopyResult::Copied;
}

} // namespace corvix
