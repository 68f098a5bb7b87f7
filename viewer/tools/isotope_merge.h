// SPDX-License-Identifier: GPL-3.0-or-later
// How close two isotopologues must be to count as one peak of a pattern drawn or tabulated for
// this instrument: what its resolving power cannot separate. Without it the tool library's
// default resolves the isotopic fine structure (thousands of peaks 1e-5 u apart for a protein),
// which no time-of-flight spectrum shows.
#pragma once

namespace corvix {

// m/R at that mass, at most 0.5 u; 0.5 u when the resolving power or the mass is not a positive
// finite number (nominal clusters then). The library merges by single linkage, and neighbouring
// isotopologues of adjacent nominal masses lie less than 1 u apart (13C steps of 1.00335 u beside
// 37Cl or 34S steps of 0.998 u, shrinking mass defects in large molecules): a distance of 1 u would
// chain whole patterns into one or two peaks. Half a nominal step keeps the clusters apart.
double isotopeMergeDistance(double mass, double resolvingPower);

} // namespace corvix
