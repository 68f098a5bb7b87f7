// SPDX-License-Identifier: GPL-3.0-or-later
#include "kvs_module_file.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <unordered_map>

namespace kvssim {

namespace {

// Lowercases only the ASCII letters A to Z and leaves every other byte as it is, so section and
// key lookups ignore case.
std::string lower(std::string_view s)
{
    std::string r(s);
    std::transform(r.begin(), r.end(), r.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : c; });
    return r;
}

// Strips spaces and tabs from both ends and a carriage return at the end, so a file with CRLF line
// ends parses like one with LF.
std::string_view trim(std::string_view t)
{
    while (!t.empty() && (t.front() == ' ' || t.front() == '\t'))
        t.remove_prefix(1);
    while (!t.empty() && (t.back() == ' ' || t.back() == '\t' || t.back() == '\r'))
        t.remove_suffix(1);
    return t;
}

bool parseLong(const std::string &s, long long &out)
{
    if (s.empty())
        return false;
    char *end = nullptr;
    errno = 0;
    const long long v = std::strtoll(s.c_str(), &end, 10);
    // Fails on overflow (strtoll sets errno) or on any trailing character, so "12x" is refused;
    // out keeps its old value on every failure.
    if (errno || *end)
        return false;
    out = v;
    return true;
}

bool parseReal(std::string s, double &out)
{
    // Takes a decimal comma as well as a point, so "2,5" reads as 2.5. The classic locale keeps
    // the result independent of the process locale, and the eof test refuses trailing text.
    std::replace(s.begin(), s.end(), ',', '.');
    std::istringstream in(s);
    in.imbue(std::locale::classic());
    double v = 0;
    if (!(in >> v) || !in.eof() || !std::isfinite(v))
        return false;
    out = v;
    return true;
}

} // namespace

bool toThousandths(double units, int32_t &out)
{
    // std::round goes half away from zero: 1.2345 units gives 1234.5 and then 1235 thousandths.
    // The negated range test also refuses NaN and infinities.
    const double t = std::round(units * 1000.0);
    if (!(t >= -2147483648.0 && t <= 2147483647.0))
        return false;
    out = int32_t(t);
    return true;
}

std::map<int, Module> parseModules(std::string_view text)
{
    using Section = std::unordered_map<std::string, std::string>;
    std::unordered_map<std::string, Section> ini;
    Section *current = nullptr;
    size_t pos = 0;
    // Using <= lets a last line without a newline be read; when the text ends in a newline, the
    // final pass sees an empty line and skips it.
    while (pos <= text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string_view::npos)
            end = text.size();
        const std::string_view line = trim(text.substr(pos, end - pos));
        pos = end + 1;
        if (line.empty() || line.front() == ';' || line.front() == '#')
            continue;
        if (line.front() == '[') {
            const size_t close = line.find(']');
            // A header without ']' leaves no current section, so its keys are dropped until the
            // next good header. A repeated header returns the same map entry, and the two sections
            // merge.
            current =
                close == std::string_view::npos ? nullptr : &ini[lower(trim(line.substr(1, close - 1)))];
            continue;
        }
        const size_t eq = line.find('=');
        // Key lines before any section are dropped, and emplace keeps the first of duplicate keys.
        if (current && eq != std::string_view::npos)
            current->emplace(lower(trim(line.substr(0, eq))), std::string(trim(line.substr(eq + 1))));
    }
    auto value = [](const Section &s, const char *key) {
        auto it = s.find(key);
        return it == s.end() ? std::string() : it->second;
    };
    // Without a General section or a readable MaxModuleCode, max stays 0 and only KvsModule0 is
    // kept; larger values are cut to 0xDFFF.
    long long max = 0;
    if (auto g = ini.find("general"); g != ini.end())
        parseLong(value(g->second, "maxmodulecode"), max);
    max = std::clamp<long long>(max, 0, 0xDFFF);

    std::map<int, Module> modules;
    for (const auto &[name, s] : ini) {
        long long code = 0;
        // The rest of the name must be the exact decimal form of the code: "kvsmodule12" gives 12,
        // while "kvsmodule012" and "kvsmodule+12" fail the to_string comparison.
        if (name.rfind("kvsmodule", 0) != 0 || !parseLong(name.substr(9), code) || code < 0 || code > max ||
            std::to_string(code) != name.substr(9))
            continue;
        Module m;
        m.Name = value(s, "modulename");
        long long n = 0;
        m.Settable = parseLong(value(s, "settable"), n) && n != 0;
        if (parseLong(value(s, "moduleunit"), n) && n >= INT32_MIN && n <= INT32_MAX)
            m.UnitCode = int32_t(n);
        double x = 0;
        // An unreadable or out-of-range SetValue leaves the set value at 0.
        if (parseReal(value(s, "setvalue"), x))
            toThousandths(x, m.SetValue);
        m.Monitor = 0;
        // A missing or non-positive RampRate keeps -1, so the peer's program-wide rate applies to
        // this module.
        if (parseReal(value(s, "ramprate"), x) && x > 0)
            m.RampRate = x;
        modules[int(code)] = std::move(m);
    }
    return modules;
}

bool loadModules(const std::string &path, std::map<int, Module> &out)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    // One byte past the 4 MiB limit (4 << 20 = 4194304) is read so that a file of exactly that
    // size can be told from a larger one, which is refused like an unreadable file; out is
    // untouched then.
    constexpr std::streamsize kMax = 4 << 20;
    std::string text(size_t(kMax) + 1, '\0');
    in.read(text.data(), kMax + 1);
    if (in.gcount() > kMax)
        return false;
    text.resize(size_t(in.gcount()));
    out = parseModules(text);
    return true;
}

} // namespace kvssim
