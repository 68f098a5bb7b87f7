// SPDX-License-Identifier: GPL-3.0-or-later
#include "kvs_rules.h"

#include "number_text.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <unordered_map>

namespace corvix::kvs {

namespace {

// Lowers ASCII A–Z only; every other byte is copied unchanged, so UTF-8 text passes through
// untouched.
std::string lower(std::string_view s)
{
    std::string r(s);
    for (char &c : r)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return r;
}

// Leading spaces and tabs are stripped, and trailing spaces, tabs and '\r' too, so lines of a CRLF
// file end clean.
std::string_view trim(std::string_view t)
{
    while (!t.empty() && (t.front() == ' ' || t.front() == '\t'))
        t.remove_prefix(1);
    while (!t.empty() && (t.back() == ' ' || t.back() == '\t' || t.back() == '\r'))
        t.remove_suffix(1);
    return t;
}

using Section = std::unordered_map<std::string, std::string>;

// Section and key names in lower case; the first occurrence of a key counts, as a profile read does.
std::unordered_map<std::string, Section> parseIni(std::string_view text)
{
    std::unordered_map<std::string, Section> out;
    Section *current = nullptr;
    size_t pos = 0;
    // The loop runs while pos <= size, so a last line with no final newline is still read; a text
    // ending in '\n' gives one more empty line, which is skipped.
    while (pos <= text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string_view::npos)
            end = text.size();
        const std::string_view line = trim(text.substr(pos, end - pos));
        pos = end + 1;
        if (line.empty() || line.front() == ';' || line.front() == '#')
            continue;
        // A header with no ']' sets current to null, so its keys are dropped until the next valid
        // header. A repeated section name reaches the same map entry, so the two sections merge.
        if (line.front() == '[') {
            const size_t close = line.find(']');
            current =
                close == std::string_view::npos ? nullptr : &out[lower(trim(line.substr(1, close - 1)))];
            continue;
        }
        const size_t eq = line.find('=');
        if (!current || eq == std::string_view::npos)
            continue;
        // emplace leaves an existing key alone, which is how the first occurrence wins.
        current->emplace(lower(trim(line.substr(0, eq))), std::string(trim(line.substr(eq + 1))));
    }
    return out;
}

const std::string *find(const Section &s, const char *key)
{
    auto it = s.find(key);
    return it == s.end() ? nullptr : &it->second;
}

// A missing key or a value parseInt refuses both give def.
long long readInt(const Section &s, const char *key, long long def)
{
    const std::string *v = find(s, key);
    if (!v)
        return def;
    return parseInt(*v).value_or(def);
}

} // namespace

const TKvsModDesc &KvsModuleDescriptions::operator[](int code) const
{
    // Codes without a section share one static default, so the returned reference stays valid for
    // the program's life.
    static const TKvsModDesc defaults;
    auto it = Configured.find(code);
    return it == Configured.end() ? defaults : it->second;
}

KvsModuleDescriptions parseKvsModules(std::string_view iniText)
{
    const auto ini = parseIni(iniText);
    KvsModuleDescriptions d;
    if (auto g = ini.find("general"); g != ini.end()) {
        const long long max = readInt(g->second, "maxmodulecode", 0);
        // For example, MaxModuleCode=100000 becomes 0xDFFF and -5 becomes 0; with no [General]
        // section it stays 0.
        d.MaxModuleCode = int(std::clamp<long long>(max, 0, kHighestModuleCode));
    }
    // Walk the sections present rather than every code: a hostile MaxModuleCode costs nothing.
    for (const auto &[name, section] : ini) {
        // Names are already lower case, and rfind at position 0 is a prefix test, so "KvsModule12"
        // is found as "kvsmodule12".
        if (name.rfind("kvsmodule", 0) != 0)
            continue;
        // The 9 skipped characters are "kvsmodule". The to_string comparison turns away
        // "kvsmodule012" and "kvsmodule+5", although both parse as numbers.
        const auto code = parseInt(std::string_view(name).substr(9));
        // "KvsModule" followed by anything but the plain decimal code is another section.
        if (!code || *code < 0 || *code > d.MaxModuleCode || std::to_string(*code) != name.substr(9))
            continue;
        TKvsModDesc m;
        if (const std::string *n = find(section, "modulename"))
            m.Name = *n;
        m.Settable = readInt(section, "settable", 0) != 0;
        const long long unit = readInt(section, "moduleunit", -1);
        // A unit outside int32 falls back to -1, which unitText shows as an empty string.
        m.UnitCode = unit < std::numeric_limits<int32_t>::min() || unit > std::numeric_limits<int32_t>::max()
                         ? -1
                         : int32_t(unit);
        m.Visible = readInt(section, "visible", 0) != 0;
        d.Configured[int(*code)] = std::move(m);
    }
    return d;
}

KvsModuleDescriptions loadKvsModules(const std::string &path)
{
    // A modules file is a few kilobytes; a larger one is not read.
    constexpr std::streamsize kMaxSize = 4 << 20;
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return {};
    // Reading one byte past the limit tells a file of exactly 4 MiB apart from a larger one. A
    // file of 4194305 bytes or more gives the defaults.
    std::string text(size_t(kMaxSize) + 1, '\0');
    in.read(text.data(), kMaxSize + 1);
    const std::streamsize got = in.gcount();
    if (got > kMaxSize)
        return {};
    text.resize(size_t(got));
    return parseKvsModules(text);
}

std::string kvsModulesPath(const std::string &settingsPath)
{
    // For "/x/settings.ini" this gives "/x/KvsModules.ini". A bare file name has an empty parent,
    // so the result is "KvsModules.ini" relative to the working directory.
    return (std::filesystem::path(settingsPath).parent_path() / "KvsModules.ini").string();
}

std::string unitText(int32_t unitCode)
{
    switch (unitCode) {
    case 0:
        return "V";
    case 1:
        return "mA";
    case 2:
        return "a.u.";
    case 3:
        // The literal is split because a hex escape runs on through every hex digit that follows,
        // so "\xB0C" would be read as one escape.
        return "\xC2\xB0"
               "C";
    case 4:
        return "kHz";
    case 5:
        return "mbar";
    default:
        return {};
    }
}

std::string versionCaption(uint32_t v)
{
    char buf[64];
    // Bits 12–15 give one hex digit and bits 4–11 give two. For example, 0x80001234 gives "KVS
    // Controller v. 1.23 beta4": the top bit adds "beta" and the low nibble.
    std::snprintf(buf, sizeof buf, "KVS Controller v. %X.%02X", unsigned((v >> 12) & 0xF),
                  unsigned((v >> 4) & 0xFF));
    std::string s = buf;
    if (v & 0x80000000u) {
        std::snprintf(buf, sizeof buf, " beta%X", unsigned(v & 0xF));
        s += buf;
    }
    return s;
}

std::string ionModeText(int32_t mode)
{
    static const char *const names[] = {"undetermined", "positive", "negative", "inconsistent"};
    // Modes 1 to 4 index the names. For example, 2 gives "Ion mode: positive", and 0 or 5 give
    // "unknown".
    return std::string("Ion mode: ") + (mode >= 1 && mode <= 4 ? names[mode - 1] : "unknown");
}

std::string changeText(bool possible, bool allowed)
{
    return std::string("change: ") + (possible ? "possible" : "not possible") + " / " +
           (allowed ? "allowed" : "not allowed");
}

std::string notConnectedCaption()
{
    return "KVS remote control (not connected)";
}

std::string connectedCaption(int32_t handle)
{
    char buf[80];
    // The handle is shown by its unsigned bits, so -1 prints as 0xFFFFFFFF.
    std::snprintf(buf, sizeof buf, "KVS remote control (connected to KVS Control [0x%08X])",
                  uint32_t(handle));
    return buf;
}

std::string postFailedLine(uint32_t wParam, int32_t lParam)
{
    char buf[160];
    std::snprintf(buf, sizeof buf,
                  "RCPostMessage failed to post message to KVS Control. (wParam: 0x%08X  lParam: 0x%08X)",
                  wParam, uint32_t(lParam));
    return buf;
}

std::string unhandledLine(uint16_t command, uint16_t action, int32_t parameter)
{
    return "Unhandled KVS message - Command: " + std::to_string(command) +
           "  Action: " + std::to_string(action) + "  Parameter: " + std::to_string(parameter);
}

std::string valueText(int32_t thousandths, const NumberSeparators &sep)
{
    return fixedP(thousandths * 0.001, 6, 2, sep);
}

SetValue parseSetValue(std::string_view text)
{
    SetValue r;
    const std::optional<double> x = parseDouble(text);
    // Text that is not a number, NaN and infinity are all refused, and the message quotes the
    // trimmed text.
    if (!x || !std::isfinite(*x)) {
        r.Error = "'" + std::string(trim(text)) + "' is not a valid floating point value";
        return r;
    }
    // Rounded to millionths first, so a decimal like 1.001 (1000.9999... thousandths in binary)
    // keeps its last digit; then cut toward zero to thousandths.
    const double t = std::trunc(std::round(*x * 1e6) / 1000.0);
    // This also catches inputs such as 1e305, whose product with 1e6 overflows to infinity before
    // the range test.
    if (!(t >= double(std::numeric_limits<int32_t>::min()) &&
          t <= double(std::numeric_limits<int32_t>::max()))) {
        r.Error = "'" + std::string(trim(text)) +
                  "' is out of range: set values lie between -2147483.648 and 2147483.647";
        return r;
    }
    r.Thousandths = int32_t(t);
    return r;
}

std::optional<int> filamentIndex(int32_t parameter)
{
    // Only 0 and 1 name a filament; any other value gives no selection.
    if (parameter == 0 || parameter == 1)
        return int(parameter);
    return std::nullopt;
}

Route routeMessage(const Link &link, const std::string &sender, bool posted, uint32_t wParam)
{
    // An empty sender, and this window's own broadcasts echoed back, are never acted on.
    if (sender.empty() || sender == link.Own)
        return Route::Drop;
    if (commandOf(wParam) == kConnect) {
        // Only a connect posted to this window counts; a broadcast one comes from another viewer
        // or from a control program announcing itself to everybody.
        if (posted && (link.Peer.empty() || link.Peer == sender))
            return Route::Connect;
        return Route::Drop;
    }
    // While no peer is set, everything except a posted connect is dropped; once one is set, only
    // its messages are handled.
    if (link.Peer.empty() || sender != link.Peer)
        return Route::Drop;
    return Route::Handle;
}

} // namespace corvix::kvs
