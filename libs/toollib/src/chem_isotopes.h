// SPDX-License-Identifier: GPL-3.0-or-later
// Isotope patterns: the distribution of isotopologue masses of a formula.
#pragma once

#include "chem_formula.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace toollib::chem {

struct IsotopePeak
{
    double mass;        // u (neutral) or Th, see computeIsotopePattern
    double probability; // fraction of all molecules, or percent of the largest peak
};

struct IsotopePatternOptions
{
    // Isotopologues closer in mass than this (u) become one peak at their weighted mean mass.
    double mergeDistance = 1e-5;
    // Intermediate products below this fraction of the product of the largest factors are dropped.
    double pruneRelative = 1e-13;
    // The result keeps peaks of at least this fraction of the largest peak.
    double keepRelative = 1e-9;
    // Work bounds for very large or isotope-rich molecules. When a convolution would form more
    // pairs than pairBudget, or a distribution holds more than maxPeaks peaks, the merge distance
    // is doubled (up to coarsestMerge) and the distributions merged again; only beyond that are
    // the weakest products dropped.
    std::size_t pairBudget = 500'000;
    std::size_t maxPeaks = 100'000;
    double coarsestMerge = 0.02;
    // Bound on the whole computation, counted in terms formed and peaks visited (never in time,
    // so a result does not depend on the machine or its load). Beyond it PatternTooLarge is thrown.
    std::int64_t workBudget = 12'000'000;
};

// Thrown when a pattern needs more work than IsotopePatternOptions::workBudget.
struct PatternTooLarge
{
};

// Pattern of the neutral molecule, sorted by mass, probabilities as fractions. Throws
// PatternTooLarge when the work bound is reached.
std::vector<IsotopePeak> neutralIsotopePattern(const Formula &formula, const IsotopePatternOptions &options);

// Pattern of the ion: masses over charge, abundances in percent of the largest peak.
std::vector<IsotopePeak> ionIsotopePattern(const Formula &formula, const IsotopePatternOptions &options);

} // namespace toollib::chem
