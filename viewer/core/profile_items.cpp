// SPDX-License-Identifier: GPL-3.0-or-later
#include "profile_items.h"

#include "number_text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace corvix {

std::string formatFixedPrecision(double value, int precision, int decimals)
{
    // Non-finite values use upper-case spellings, unlike formatG.
    if (!std::isfinite(value))
        return std::isnan(value) ? "NAN" : (value < 0 ? "-INF" : "INF");
    precision = std::clamp(precision, 1, 17);
    // Round to the wanted significant digits first; the scientific text also tells the exponent.
    char sci[64];
    // precision-1 digits after the point give exactly precision significant digits. Example:
    // 12345678.9 at precision 7 gives "1.234568e+07"; its exponent 7 reaches 7, so it becomes
    // "1.234568E+007" with the exponent padded to three digits.
    auto r = std::to_chars(sci, sci + sizeof sci, value, std::chars_format::scientific, precision - 1);
    const std::string text(sci, r.ptr);
    const auto e = text.find('e');
    const int exponent = std::atoi(text.c_str() + e + 1);
    if (exponent >= precision) {
        const int absExp = std::abs(exponent);
        std::string digits = std::to_string(absExp);
        while (digits.size() < 3)
            digits.insert(digits.begin(), '0');
        return text.substr(0, e) + "E" + (exponent < 0 ? "-" : "+") + digits;
    }
    // Otherwise the rounded value is read back from the scientific text. Example: 1234.56789
    // becomes 1234.568 and prints as "1234.568" with 3 decimals.
    double rounded = 0;
    std::from_chars(sci, r.ptr, rounded);
    std::string fixed = formatFixed(rounded, decimals);
    // A negative value that rounds to all zeros loses its sign. Example: -0.0001 gives "-0.000",
    // which becomes "0.000".
    if (fixed == "-" + formatFixed(0.0, decimals))
        fixed.erase(0, 1);
    return fixed;
}

std::string profileItemText(const TPeakPar &peak)
{
    // Label is a fixed array that may fill up without a NUL, so strnlen stops at its size.
    const std::string label(peak.Label, strnlen(peak.Label, sizeof peak.Label));
    return formatFixedPrecision(peak.Mass, 7, 3) + " Th   " + label;
}

std::vector<std::string> profileItems(const std::vector<TPeakPar> &peaks, bool withNone)
{
    std::vector<std::string> items;
    items.reserve(peaks.size() + 1);
    // With "none" first, item i+1 stands for peak i.
    if (withNone)
        items.emplace_back("none");
    for (const TPeakPar &p : peaks)
        items.push_back(profileItemText(p));
    return items;
}

} // namespace corvix
