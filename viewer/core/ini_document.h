// SPDX-License-Identifier: GPL-3.0-or-later
// An INI text kept line by line, so that rewriting some keys leaves every other line - unknown
// keys, sections, comments - exactly as it was. Section and key names match without regard to
// ASCII case, as on the platform the file format comes from.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvix {

class IniDocument
{
  public:
    // Parses text with LF or CR LF line ends.
    static IniDocument parse(std::string_view text);
    // Reads a file; a missing or unreadable file gives nothing.
    static std::optional<IniDocument> load(const std::string &path);

    std::optional<std::string> value(std::string_view section, std::string_view key) const;
    // Replaces the value in place, or appends the key to its section (a new section at the end).
    // Line breaks inside the value are replaced by blanks so a value can never add keys.
    void setValue(std::string_view section, std::string_view key, std::string_view value);

    // The text with CR LF line ends.
    std::string text() const;
    // Writes through a temporary file and a rename, so a crash never leaves half a file.
    bool save(const std::string &path) const;

  private:
    struct Line
    {
        std::string raw;     // the line as read, for lines we never rewrite
        std::string section; // for section headers
        std::string key;     // for key lines
        std::string value;
        enum class Kind { Other, Section, Key } kind = Kind::Other;
    };
    std::vector<Line> m_lines;

    // Index of the header line of a section, or -1.
    long findSection(std::string_view section) const;
    // One past the last line belonging to the section that starts at header.
    size_t sectionEnd(size_t header) const;
};

} // namespace corvix
