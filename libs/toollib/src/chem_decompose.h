// SPDX-License-Identifier: GPL-3.0-or-later
// Mass decomposition: every count vector over a set of building blocks whose mass lies within a
// window around a target.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace toollib::chem {

struct DecomposeFilter
{
    int block1 = 0;
    int block2 = -1; // -1: count filter on block1; otherwise ratio block1 / block2
    double minimum = 0.0;
    double maximum = 0.0;
};

struct DecomposeRequest
{
    double target = 0.0;
    double tolerance = 0.0;
    std::vector<double> masses; // per block, > 0
    std::vector<DecomposeFilter> filters;
    std::size_t maxResults = 10'000;      // the closest are kept
    std::int64_t workLimit = 100'000'000; // loop steps before the search gives up
};

struct Composition
{
    double mass = 0.0;  // sum of counts[i] * masses[i], summed in block order
    double error = 0.0; // mass - target
};

struct DecomposeResult
{
    std::vector<Composition> compositions; // by |error|, then by counts
    std::vector<int> allCounts;            // per composition, one count per block, back to back
    std::size_t blocks = 0;                // counts per composition
    bool cut = false;                      // results dropped or the work limit reached

    std::span<const int> counts(std::size_t i) const { return {allCounts.data() + i * blocks, blocks}; }
};

// Mass of a count vector exactly as the search computes it (block order).
double compositionMass(const std::vector<int> &counts, const std::vector<double> &masses);

// True when the count vector passes every filter.
bool passesFilters(const std::vector<int> &counts, const std::vector<DecomposeFilter> &filters);

// The request must be valid (see the C entry point for the checks).
DecomposeResult decompose(const DecomposeRequest &request);

// Hill-order text of a composition: carbon, hydrogen, then alphabetical by element (everything
// alphabetical without carbon); isotope blocks ("[13C]") after their element; counts of 1 omitted.
std::string compositionText(std::span<const int> counts, const std::vector<std::string> &labels);

} // namespace toollib::chem
