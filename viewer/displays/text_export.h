// SPDX-License-Identifier: GPL-3.0-or-later
// The conventions every display's text export follows: proposed file name, Windows-1252 bytes,
// CR LF line ends, tab-separated columns, "%g" numbers.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace corvix {

struct ProposedExportFile
{
    std::string Folder; // empty: no start folder
    std::string Name;
};

// With a data file: its folder and its file name + "_" + suffix; otherwise the suffix alone.
ProposedExportFile proposedExportFile(const std::string &dataFileName, const std::string &suffix);

// UTF-8 text to Windows-1252 bytes ("µ" becomes B5); characters without a code become '?'.
std::string toWindows1252(std::string_view utf8);

// Collects lines and joins them with CR LF.
class TextExportLines
{
  public:
    void add(std::string line) { m_lines.push_back(std::move(line)); }
    // Line 1 title, line 2 the rule, line 3 the data source.
    void addHeader(const std::string &title, const std::string &rule, const std::string &dataSource);
    // The file's bytes: every line in Windows-1252 followed by CR LF.
    std::string bytes() const;

  private:
    std::vector<std::string> m_lines;
};

// Writes the bytes to path. False when the file cannot be created or written completely.
bool writeExportFile(const std::string &path, const std::string &bytes);

} // namespace corvix
