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
    // Parses text with LF or CR LF line ends; a leading UTF-8 byte-order mark is skipped (and
    // written back by text()).
    static IniDocument parse(std::string_view text);
    // Reads a file; a missing or unreadable file gives nothing.
    static std::optional<IniDocument> load(const std::string &path);

    struct Loaded;
    // Reads a file and tells a missing file from one that exists but cannot be used: not a
    // regular file, not readable, larger than kMaxFileSize, or not text (it holds a NUL byte).
    static Loaded read(const std::string &path);
    // A settings file is a few kilobytes; anything far larger is not one.
    static constexpr long long kMaxFileSize = 4 << 20;

    std::optional<std::string> value(std::string_view section, std::string_view key) const;
    // Replaces the value in place, or appends the key to its section (a new section at the end).
    // Line breaks inside the value are replaced by blanks so a value can never add keys.
    void setValue(std::string_view section, std::string_view key, std::string_view value);

    // The text with CR LF line ends.
    std::string text() const;
    // Writes the file as planIniSave() decides; false with the reason in *error when it did not.
    bool save(const std::string &path, std::string *error = nullptr) const;

  private:
    bool m_byteOrderMark = false;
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

struct IniDocument::Loaded
{
    enum class State { Missing, Unreadable, Read } state = State::Missing;
    IniDocument doc;
    std::string problem; // why an existing file is unreadable, for the user
};

// How a save reaches the disk. Symbolic links are followed: the file they name is written.
enum class IniSaveMode {
    Replace, // a temporary file beside the target, then a rename: a crash never leaves half a file
    InPlace, // the folder cannot be written but the file can: overwrite it
    Refused, // the file is read-only or could not be read, or the folder cannot be written
};

struct IniSavePlan
{
    IniSaveMode mode = IniSaveMode::Refused;
    std::string target;  // the file that is written
    std::string problem; // why a save is refused, for the user
};

// A file or folder counts as read-only when the process may not write it, or when it has no
// write permission bit at all: a file nobody may write is one the user wants kept, even when
// the process could override that.
IniSavePlan planIniSave(const std::string &path);

} // namespace corvix
