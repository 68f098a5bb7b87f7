// SPDX-License-Identifier: GPL-3.0-or-later
#include "nist_handoff.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <system_error>

namespace toollib::nist {

namespace {

// Directories are scanned for a case-insensitive match; this bounds the scan.
constexpr int kMaxDirectoryEntries = 100'000;

// Only ASCII A–Z are folded, whatever the locale. Other bytes, including UTF-8 sequences, are
// compared exactly.
char lower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equalNoCase(std::string_view a, std::string_view b)
{
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == lower(y); });
}

// Trimming runs in order: leading blanks and tabs, then trailing blanks, tabs and the CR of CR LF
// files, then one pair of enclosing double quotes. Blanks inside the quotes stay, so ` "C:\A "\r`
// becomes `C:\A `.
std::string_view trim(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    if (s.size() >= 2 && s.front() == '"' && s.back() == '"')
        s = s.substr(1, s.size() - 2);
    return s;
}

// to_chars always writes "." as the decimal point whatever the locale. 64 bytes is ample for the
// precisions of 10 and 6 used below.
void appendNumber(std::string &out, double value, int precision)
{
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::general, precision);
    out.append(buf, r.ptr);
}

} // namespace

// A header without a closing ']' leaves the section state false. A repeated section is searched
// again, and the first matching key wins. An empty value yields an empty string, not nullopt.
std::optional<std::string> iniValue(std::string_view text, std::string_view section, std::string_view key)
{
    bool inSection = false;
    while (!text.empty()) {
        const std::size_t eol = text.find('\n');
        std::string_view line = trim(text.substr(0, eol));
        // A last line without a newline is still processed, because eol is then npos and substr
        // takes the rest.
        text = eol == std::string_view::npos ? std::string_view{} : text.substr(eol + 1);
        if (line.empty() || line.front() == ';')
            continue;
        if (line.front() == '[') {
            const std::size_t close = line.find(']');
            inSection =
                close != std::string_view::npos && equalNoCase(trim(line.substr(1, close - 1)), section);
            continue;
        }
        if (!inSection)
            continue;
        const std::size_t eq = line.find('=');
        if (eq != std::string_view::npos && equalNoCase(trim(line.substr(0, eq)), key))
            return std::string(trim(line.substr(eq + 1)));
    }
    return std::nullopt;
}

std::optional<std::filesystem::path> winePrefix()
{
    if (const char *p = std::getenv("WINEPREFIX"); p != nullptr && *p != '\0')
        return std::filesystem::path(p);
    if (const char *home = std::getenv("HOME"); home != nullptr && *home != '\0')
        return std::filesystem::path(home) / ".wine";
    return std::nullopt;
}

// The input must begin with a drive letter and ':'. Empty components (from doubled separators or a
// trailing backslash) and "." are skipped. Every other component, ".." included, must name an
// existing entry. Example: "C:\NIST\\MSSEARCH\" with no dosdevices/c: gives prefix/drive_c/<match
// of NIST>/<match of MSSEARCH>.
std::optional<std::filesystem::path> unixPath(const std::filesystem::path &prefix,
                                              std::string_view windowsPath)
{
    windowsPath = trim(windowsPath);
    if (windowsPath.size() < 2 || windowsPath[1] != ':')
        return std::nullopt;
    const char drive = lower(windowsPath[0]);
    if (drive < 'a' || drive > 'z')
        return std::nullopt;
    std::error_code ec;
    std::filesystem::path path = prefix / "dosdevices" / (std::string(1, drive) + ":");
    if (!std::filesystem::is_directory(path, ec)) {
        if (drive != 'c')
            return std::nullopt;
        path = prefix / "drive_c";
    }
    std::string_view rest = windowsPath.substr(2);
    while (!rest.empty()) {
        const std::size_t sep = rest.find_first_of("\\/");
        const std::string_view part = rest.substr(0, sep);
        rest = sep == std::string_view::npos ? std::string_view{} : rest.substr(sep + 1);
        if (part.empty() || part == ".")
            continue;
        const std::filesystem::path next = entryInFolder(path, part);
        if (!std::filesystem::exists(next, ec))
            return std::nullopt;
        path = next;
    }
    return path;
}

// The exact name is tried first, so it wins over case variants and usually avoids a scan.
// Otherwise the first match in directory order is taken. A directory error, or 100,000 entries
// seen, ends the scan with the fallback.
std::filesystem::path entryInFolder(const std::filesystem::path &folder, std::string_view name)
{
    std::error_code ec;
    const std::filesystem::path exact = folder / std::string(name);
    if (std::filesystem::exists(exact, ec))
        return exact;
    int seen = 0;
    for (auto it = std::filesystem::directory_iterator(folder, ec);
         !ec && it != std::filesystem::directory_iterator() && seen < kMaxDirectoryEntries;
         it.increment(ec), ++seen)
        if (equalNoCase(it->path().filename().string(), name))
            return it->path();
    return exact;
}

// Heights are scaled as max(1, round(999 h / top)). With top 200: 200 gives 999, 50 gives
// round(249.75) = 250, and 0.1 gives round(0.4995) = 0, raised to 1, so no kept stick vanishes.
// Masses keep 10 significant digits.
std::string spectrumRecord(const std::vector<Stick> &sticks)
{
    double top = 0.0;
    for (const Stick &s : sticks)
        top = std::max(top, s.height);
    std::string text = "NAME: Corvix Viewer stick spectrum\r\nNum Peaks: ";
    text += std::to_string(sticks.size());
    text += "\r\n";
    for (const Stick &s : sticks) {
        appendNumber(text, s.mass, 10);
        text += ' ';
        const double scaled = top > 0.0 ? std::max(1.0, std::round(999.0 * s.height / top)) : 1.0;
        appendNumber(text, scaled, 6);
        text += "\r\n";
    }
    text += "\r\n";
    return text;
}

// The temporary file sits next to the target, so the rename stays within one folder and replaces
// an existing target. Checking the stream after close() also catches a failed final flush. On any
// failure the temporary file is removed.
bool writeFileAtomically(const std::filesystem::path &path, const std::string &text)
{
    std::filesystem::path tmp = path;
    tmp += ".tmp";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        if (!out)
            return false;
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
        out.close();
        if (!out) {
            std::error_code ec;
            std::filesystem::remove(tmp, ec);
            return false;
        }
    }
    std::error_code ec;
    std::filesystem::rename(tmp, path, ec);
    if (ec) {
        std::filesystem::remove(tmp, ec);
        return false;
    }
    return true;
}

} // namespace toollib::nist
