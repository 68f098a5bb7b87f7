// SPDX-License-Identifier: GPL-3.0-or-later
#include "recent_files.h"

#include <algorithm>
#include <filesystem>

namespace corvix {

namespace {

std::string slotKey(int n)
{
    return "File" + std::to_string(n);
}

} // namespace

std::string recentFileKey(const std::string &path)
{
    // The three-character constructor keeps the NUL; a plain literal would end before it.
    if (path.empty() || path.find_first_of(std::string("\r\n\0", 3)) != std::string::npos)
        return {};
    std::error_code ec;
    // The error-code overload does not throw. lexically_normal works on the text alone, so
    // "/data/./a/../run.h5" becomes "/data/run.h5" and links are not resolved.
    std::filesystem::path p = std::filesystem::absolute(path, ec);
    if (ec)
        return {};
    return p.lexically_normal().string();
}

std::vector<std::string> addRecentFile(const std::vector<std::string> &list, const std::string &path)
{
    const std::string key = recentFileKey(path);
    if (key.empty())
        return list;
    // The key goes first and its old copies are skipped. Adding stops at ten, so in a full list
    // without the key the last entry drops out.
    std::vector<std::string> out{key};
    for (const std::string &p : list)
        if (p != key && int(out.size()) < kRecentFileCount)
            out.push_back(p);
    return out;
}

std::vector<std::string> readRecentFiles(const IniDocument &doc)
{
    std::vector<std::string> out;
    for (int n = 1; n <= kRecentFileCount; ++n) {
        // A missing key reads as empty and is skipped. A relative stored path is made absolute
        // against the current directory.
        const std::string key = recentFileKey(doc.value(kRecentFilesSection, slotKey(n)).value_or(""));
        if (!key.empty() && std::find(out.begin(), out.end(), key) == out.end())
            out.push_back(key);
    }
    return out;
}

void writeRecentFiles(IniDocument &doc, const std::vector<std::string> &list)
{
    for (int n = 1; n <= kRecentFileCount; ++n)
        doc.setValue(kRecentFilesSection, slotKey(n), size_t(n) <= list.size() ? list[size_t(n) - 1] : "");
}

std::vector<RecentFileEntry> recentFileEntries(const std::vector<std::string> &list,
                                               const std::function<bool(const std::string &)> &exists)
{
    std::vector<RecentFileEntry> out;
    int n = 0;
    for (const std::string &path : list) {
        // Only the first ten entries of a longer list are shown.
        if (++n > kRecentFileCount)
            break;
        std::string shown;
        for (char c : path) {
            shown += c;
            // "&" is doubled so the menu shows it as a character, not as a shortcut marker.
            if (c == '&')
                shown += '&';
        }
        // Entry 10 gets "1&0", so the keys 1..9 and 0 reach all ten.
        const std::string number = n < 10 ? "&" + std::to_string(n) : "1&0";
        // exists is called once for each shown entry.
        out.push_back({path, number + " " + shown, exists(path)});
    }
    return out;
}

} // namespace corvix
