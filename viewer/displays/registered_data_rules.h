// SPDX-License-Identifier: GPL-3.0-or-later
// Texts of the registered data display, without widgets: per source a column of element
// descriptions and a column of current values, the page caption, and the lookup of a page's
// source by its stored name.
#pragma once

#include "viewer_globals.h"

#include <string>
#include <vector>

namespace corvix {

// One line per element, each ending with "\n": its description, or "no description" on every
// line when the source has not exactly one description per value.
std::string regDataDescriptionText(const RegDataSourceElement &s);
// One line per element, each ending with "\n": the value with up to 15 significant digits, no
// trailing zeros, exponent notation only for very large or small magnitudes, and the given
// decimal separator.
std::string regDataValueText(const RegDataSourceElement &s, const std::string &decimal);
// The source name as a tab caption: "&" doubled, so it is shown instead of marking a shortcut.
std::string regDataTabCaption(const std::string &name);
// The first source of that exact name, or null.
const RegDataSourceElement *findRegDataSource(const std::vector<RegDataSourceElement> &sources,
                                              const std::string &name);
// What the pages are built from (names, element counts, descriptions): pages built for one key
// need rebuilding when the key changes.
std::string regDataPagesKey(const std::vector<RegDataSourceElement> &sources);

} // namespace corvix
