// SPDX-License-Identifier: GPL-3.0-or-later
#include "number_format.h"

#include "safe_math.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>

namespace corvix {

namespace {

// Not-a-number gives "NAN" and the infinities give a signed "INF", before any rounding or
// separators.
std::string nonFiniteText(double v)
{
    if (std::isnan(v))
        return "NAN";
    return v < 0 ? "-INF" : "INF";
}

int clampPrecision(int p)
{
    return std::clamp(p, 1, 17);
}

// The value rounded to p significant digits, as mantissa digits and a decimal exponent
// (value = 0.d1d2d3... x 10^exp10 would be the classic form; here: d1.d2d3... x 10^exp10).
struct Rounded
{
    bool Negative = false;
    std::string Digits; // exactly p digits, first one non-zero unless the value is 0
    int Exp10 = 0;
};

// Scientific text with p - 1 decimals keeps exactly p digits. For p = 6 and 123456.7 the text is
// "1.23457e+05", so Digits is "123457" and Exp10 is 5.
Rounded roundSignificant(double value, int p)
{
    Rounded r;
    // Negative zero counts as not negative, so it prints without a minus.
    r.Negative = std::signbit(value) && value != 0;
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, std::fabs(value), std::chars_format::scientific, p - 1);
    std::string s(buf, res.ptr);
    const auto e = s.find('e');
    for (size_t i = 0; i < e; ++i)
        if (s[i] != '.')
            r.Digits.push_back(s[i]);
    r.Exp10 = std::atoi(s.c_str() + e + 1);
    return r;
}

// Rounds to p significant digits by writing the value out and reading it back. For p = 7,
// 1234.56789 becomes 1234.568.
double roundedValue(double value, int p)
{
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific, p - 1);
    double out = 0;
    std::from_chars(buf, res.ptr, out);
    return out;
}

// Puts the separator before each full group of three digits counted from the right, so "1234567"
// becomes "1,234,567".
std::string groupThousands(const std::string &intPart, const std::string &sep)
{
    std::string out;
    const size_t n = intPart.size();
    for (size_t i = 0; i < n; ++i) {
        out.push_back(intPart[i]);
        const size_t left = n - i - 1;
        if (left > 0 && left % 3 == 0)
            out += sep;
    }
    return out;
}

std::string fixedImpl(double value, int p, int d, const NumberSeparators &sep, bool grouping)
{
    if (!std::isfinite(value))
        return nonFiniteText(value);
    p = clampPrecision(p);
    d = std::clamp(d, 0, 18);
    const double r = roundedValue(value, p);
    // When the rounded integer part has more digits than p, the value switches to exponent form.
    // For p = 3 and 12345, floor(log10) + 1 = 5 > 3.
    if (r != 0 && std::floor(safeLog10(std::fabs(r))) + 1 > p)
        return exponentP(value, p, 2, sep);
    char buf[128];
    // Formats the already rounded value with d decimals, padding with zeros. For p = 7 and d = 4,
    // 1234.568 becomes "1234.5680".
    auto res = std::to_chars(buf, buf + sizeof buf, std::fabs(r), std::chars_format::fixed, d);
    std::string s(buf, res.ptr);
    std::string intPart = s, frac;
    if (const auto dot = s.find('.'); dot != std::string::npos) {
        intPart = s.substr(0, dot);
        frac = s.substr(dot + 1);
    }
    std::string out = (std::signbit(r) && r != 0) ? "-" : "";
    out += grouping ? groupThousands(intPart, sep.Thousands) : intPart;
    // With d = 0 the decimal separator is left out.
    if (d > 0)
        out += sep.Decimal + frac;
    return out;
}

} // namespace

std::string fixedP(double value, int p, int d, const NumberSeparators &sep)
{
    return fixedImpl(value, p, d, sep, false);
}

std::string numberP(double value, int p, int d, const NumberSeparators &sep)
{
    return fixedImpl(value, p, d, sep, true);
}

std::string exponentP(double value, int p, int d, const NumberSeparators &sep)
{
    if (!std::isfinite(value))
        return nonFiniteText(value);
    p = clampPrecision(p);
    d = std::clamp(d, 1, 4);
    const Rounded r = roundSignificant(value, p);
    std::string out = r.Negative ? "-" : "";
    out += r.Digits.substr(0, 1);
    // For p = 1 there is no separator: "1E+5".
    if (p > 1)
        out += sep.Decimal + r.Digits.substr(1);
    std::string e = std::to_string(std::abs(r.Exp10));
    // Pads the exponent to d digits with zeros, so exponent 5 with d = 2 gives "05".
    if (int(e.size()) < d)
        e.insert(0, size_t(d) - e.size(), '0');
    out += "E";
    out += r.Exp10 < 0 ? "-" : "+";
    out += e;
    return out;
}

} // namespace corvix

namespace corvix {

std::string axisNumberText(double value, const NumberSeparators &sep)
{
    if (!std::isfinite(value))
        return nonFiniteText(value);
    // The buffer is large enough for the full fixed form of the largest double with three
    // decimals.
    char buf[400];
    auto res = std::to_chars(buf, buf + sizeof buf, std::fabs(value), std::chars_format::fixed, 3);
    std::string s(buf, res.ptr);
    const auto dot = s.find('.');
    std::string intPart = s.substr(0, dot);
    std::string frac = s.substr(dot + 1);
    // Trailing zeros are stripped, so 1234.500 shows as "1234.5" and 2.000 as "2".
    while (!frac.empty() && frac.back() == '0')
        frac.pop_back();
    // A value that shows as 0 after rounding, such as -0.0004, gets no minus.
    const bool zero = intPart == "0" && frac.empty();
    std::string out = (value < 0 && !zero) ? "-" : "";
    out += groupThousands(intPart, sep.Thousands);
    if (!frac.empty())
        out += sep.Decimal + frac;
    return out;
}

std::string axisExponentText(double value, const NumberSeparators &sep)
{
    // Uses three significant digits and two exponent digits: 0.00123 gives "1.23E-03".
    return exponentP(value, 3, 2, sep);
}

} // namespace corvix
