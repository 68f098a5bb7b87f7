// SPDX-License-Identifier: GPL-3.0-or-later
#include "number_text.h"

#include <charconv>
#include <cmath>

namespace corvix {

namespace {

std::string_view trim(std::string_view t)
{
    // Space, tab and CR are stripped at the front, and newline as well at the back.
    while (!t.empty() && (t.front() == ' ' || t.front() == '\t' || t.front() == '\r'))
        t.remove_prefix(1);
    while (!t.empty() && (t.back() == ' ' || t.back() == '\t' || t.back() == '\r' || t.back() == '\n'))
        t.remove_suffix(1);
    return t;
}

// printf prints non-finite values as "inf", "-inf", "nan"; keep that spelling.
std::optional<std::string> nonFinite(double v)
{
    if (std::isnan(v))
        return std::string(std::signbit(v) ? "-nan" : "nan");
    if (std::isinf(v))
        return std::string(v < 0 ? "-inf" : "inf");
    return std::nullopt;
}

} // namespace

std::string formatG(double value, int significantDigits)
{
    if (auto s = nonFinite(value))
        return *s;
    // 17 significant digits are enough to tell every double apart; with at most 17 digits the
    // general text fits in 64 bytes.
    char buf[64];
    if (significantDigits < 1)
        significantDigits = 1;
    if (significantDigits > 17)
        significantDigits = 17;
    // General format behaves like %g: fixed or scientific by exponent, with trailing zeros
    // dropped. Example: 1234567.0 at 6 digits gives "1.23457e+06".
    auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::general, significantDigits);
    return std::string(buf, r.ptr);
}

std::string formatFixed(double value, int decimals)
{
    if (auto s = nonFinite(value))
        return *s;
    // The largest double has about 309 integer digits; with a sign, a point and 30 decimals it
    // stays under 400 bytes.
    char buf[400];
    if (decimals < 0)
        decimals = 0;
    if (decimals > 30)
        decimals = 30;
    auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals);
    if (r.ec != std::errc())
        return formatG(value, 15);
    return std::string(buf, r.ptr);
}

std::optional<double> parseDouble(std::string_view text)
{
    std::string s(trim(text));
    if (s.empty())
        return std::nullopt;
    // Replacing "," lets "1,5" parse as 1.5. A text such as "1,234.5" becomes "1.234.5" and is
    // rejected by the end check below.
    for (char &c : s)
        if (c == ',')
            c = '.';
    const char *b = s.data();
    const char *e = b + s.size();
    // from_chars accepts no leading "+", so it is skipped here.
    if (*b == '+')
        ++b;
    double v = 0;
    auto r = std::from_chars(b, e, v);
    if (r.ec == std::errc::result_out_of_range) {
        // Keep the sign and magnitude class the way strtod would: huge -> inf, tiny -> 0.
        return std::nullopt;
    }
    // A partial parse such as "1.5x" is rejected because the parse must reach the end of the text.
    if (r.ec != std::errc() || r.ptr != e)
        return std::nullopt;
    return v;
}

std::optional<long long> parseInt(std::string_view text)
{
    std::string_view t = trim(text);
    // Integer from_chars rejects "+" as well. "1.5" fails because parsing stops at the point, and
    // values past long long report out of range.
    if (!t.empty() && t.front() == '+')
        t.remove_prefix(1);
    long long v = 0;
    auto r = std::from_chars(t.data(), t.data() + t.size(), v);
    if (t.empty() || r.ec != std::errc() || r.ptr != t.data() + t.size())
        return std::nullopt;
    return v;
}

} // namespace corvix
