// SPDX-License-Identifier: GPL-3.0-or-later
// File > "Recent files": the list rules (most recent first, no duplicates, ten entries), its
// section of the settings file and the menu entries it shows.
#pragma once

#include "ini_document.h"

#include <functional>
#include <string>
#include <vector>

namespace corvix {

inline constexpr int kRecentFileCount = 10;
inline constexpr const char *kRecentFilesSection = "RecentFiles";

// The path as the list keeps it: absolute and without "." or ".." parts, so one file opened by
// two spellings is one entry. Empty for paths the settings file cannot hold (empty, or with a
// line break or NUL in them).
std::string recentFileKey(const std::string &path);

// The list after opening `path`: it moves to (or enters at) the top, the oldest entry beyond ten
// drops out.
std::vector<std::string> addRecentFile(const std::vector<std::string> &list, const std::string &path);

// [RecentFiles] File1..File10, most recent first. Empty, duplicate and unusable values are
// skipped; keys past File10 are ignored.
std::vector<std::string> readRecentFiles(const IniDocument &doc);
// Writes File1..File10; slots the list does not fill are written empty, so an entry that left
// the list does not come back.
void writeRecentFiles(IniDocument &doc, const std::vector<std::string> &list);

struct RecentFileEntry
{
    std::string Path;
    std::string Caption;  // "&1 /data/run.h5", with "&" in the path doubled
    bool Enabled = false; // false when the file no longer exists
};
std::vector<RecentFileEntry> recentFileEntries(const std::vector<std::string> &list,
                                               const std::function<bool(const std::string &)> &exists);

} // namespace corvix
