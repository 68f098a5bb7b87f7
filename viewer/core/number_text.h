// SPDX-License-Identifier: GPL-3.0-or-later
// Numbers as text, independent of the process locale: files always use "." as decimal separator.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace corvix {

// General notation as printf's "%.<digits>g" in the C locale ("%g" by default).
std::string formatG(double value, int significantDigits = 6);

// Fixed notation as printf's "%.<decimals>f" in the C locale.
std::string formatFixed(double value, int decimals);

// Parses a whole text as a floating-point number after replacing every "," by "."; leading and
// trailing blanks are ignored. Empty or non-numeric text gives nothing.
std::optional<double> parseDouble(std::string_view text);

// Parses a whole text as a decimal integer (blanks around it ignored); out of range or not a
// number gives nothing.
std::optional<long long> parseInt(std::string_view text);

} // namespace corvix
