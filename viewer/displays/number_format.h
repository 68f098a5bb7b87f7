// SPDX-License-Identifier: GPL-3.0-or-later
// The number formats of display labels and messages. Each rounds the value to p significant
// digits first. Separators are passed in (the window takes them from the user's locale); files
// never use these formats.
#pragma once

#include <string>

namespace corvix {

struct NumberSeparators
{
    std::string Decimal = ".";
    std::string Thousands = ",";
};

// d decimals, zero padded; exponent notation when the integer part has more than p digits.
// fixedP(7, 4) of 1234.56789 is "1234.5680".
std::string fixedP(double value, int p, int d, const NumberSeparators &sep = {});

// One digit, the separator, p - 1 digits, "E", the exponent's sign and at least d exponent digits.
// exponentP(6, 1) of 123456.7 is "1.23457E+5".
std::string exponentP(double value, int p, int d, const NumberSeparators &sep = {});

// As fixedP with thousands separators: numberP(7, 0) of 1234567 is "1,234,567".
std::string numberP(double value, int p, int d, const NumberSeparators &sep = {});

} // namespace corvix

namespace corvix {

// Axis label patterns: "#,##0.###" (grouped, up to three decimals) and "0.00E+00".
std::string axisNumberText(double value, const NumberSeparators &sep = {});
std::string axisExponentText(double value, const NumberSeparators &sep = {});

} // namespace corvix
