// SPDX-License-Identifier: GPL-3.0-or-later
// Hand-off of a stick spectrum to the mass-spectral search program, which runs under Wine.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace toollib::nist {

struct Stick
{
    double mass;
    double height;
};

// Value of [section] key in INI text (names compared without case, blanks and quotes trimmed).
std::optional<std::string> iniValue(std::string_view text, std::string_view section, std::string_view key);

// Wine prefix: $WINEPREFIX, else ~/.wine.
std::optional<std::filesystem::path> winePrefix();

// Linux path of a Windows path ("C:\NIST\MSSEARCH\") inside the prefix: the drive through
// dosdevices (drive_c for C: when that link is missing), each component matched without case
// as Windows does. nullopt when the drive is unknown or a component does not exist.
std::optional<std::filesystem::path> unixPath(const std::filesystem::path &prefix,
                                              std::string_view windowsPath);

// The entry of folder named like name without regard to case, or folder / name when none is.
std::filesystem::path entryInFolder(const std::filesystem::path &folder, std::string_view name);

// The spectrum record the search program imports; CR LF line ends, "." decimals; heights scaled
// so that the largest is 999.
std::string spectrumRecord(const std::vector<Stick> &sticks);

// Writes text to path through a temporary file and a rename, so the reader never sees half a file.
bool writeFileAtomically(const std::filesystem::path &path, const std::string &text);

} // namespace toollib::nist
