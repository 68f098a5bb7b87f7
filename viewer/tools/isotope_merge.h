// SPDX-License-Identifier: GPL-3.0-or-later
// How close two isotopologues must be to count as one peak of a pattern drawn or tabulated for
// this instrument: what its resolving power cannot separate. Without it the tool library's
// default resolves the isotopic fine structure (thousands of peaks 1e-5 u apart for a protein),
// which no time-of-flight spectrum shows.
#pragma once

namespace corvix {

// m/R at that mass, at most 1 u; 1 u when the resolving power or the mass is not a positive
// finite number (nominal clusters then).
double isotopeMergeDistance(double mass, double resolvingPower);

} // namespace corvix
