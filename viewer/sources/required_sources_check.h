// SPDX-License-Identifier: GPL-3.0-or-later
// Registered user-data sources of the running recorder, and the check that the sources other
// programs must register before an acquisition are there with the expected element counts.
#pragma once

#include "viewer_globals.h"

#include <cstdint>
#include <string>
#include <vector>

namespace corvix {

struct RegisteredSource
{
    std::string Name;
    int32_t NbrElements = 0;
    int32_t Type = 0;
};

// The sources the recorder has registered now; empty when it has none or cannot be asked.
std::vector<RegisteredSource> registeredSources();

// One line per problem, "\n\r" after each, in the order of the required list: a missing source,
// or one whose element count differs (a required count of 0 accepts any count). Names compare
// exactly. Empty when everything is there.
std::string requiredSourcesProblems(const std::vector<RequiredDataSource> &required,
                                    const std::vector<RegisteredSource> &registered);

inline constexpr const char *kRequiredSourcesCaption = "Problem with required data sources!";
inline constexpr const char *kRequiredSourcesPresent =
    "CorvixViewer::TMainForm::CheckDataSourcePlugins: required data sources are present";

} // namespace corvix
