// SPDX-License-Identifier: GPL-3.0-or-later
// Texts of the five profile selectors: one item per peak, "none" first in selectors 2 to 5.
#pragma once

#include "corvix_types.h"

#include <string>
#include <vector>

namespace corvix {

// Fixed notation after rounding to `precision` significant digits, with `decimals` digits after
// the point; values with more integer digits than `precision` are written in scientific notation
// ("1.234568E+007").
std::string formatFixedPrecision(double value, int precision, int decimals);

// "<mass with three decimals> Th   <label>"
std::string profileItemText(const TPeakPar &peak);

// The items of Profile1ComboBox (withNone false) or of Profile2..5ComboBox (withNone true).
std::vector<std::string> profileItems(const std::vector<TPeakPar> &peaks, bool withNone);

} // namespace corvix
