// SPDX-License-Identifier: GPL-3.0-or-later
// Molecular formulas: element symbols with counts, parentheses, isotope blocks such as [13C]
// and a trailing run of "+" or "-" giving the charge.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

namespace toollib::chem {

// Limits that keep every later computation bounded.
inline constexpr long long kMaxAtoms = 10'000'000;
inline constexpr int kMaxNesting = 32;
inline constexpr int kMaxCharge = 100;

struct FormulaPart
{
    int atomicNumber = 0;
    int isotopeIndex = -1; // -1: natural isotope mix; otherwise index into the element's isotopes
    long long count = 0;
};

struct Formula
{
    std::vector<FormulaPart> parts; // one entry per (element, isotope), by atomic number
    int charge = 0;                 // + for cations, - for anions

    long long atomCount() const;
    // Monoisotopic mass of the neutral molecule (most abundant isotope for natural entries).
    double neutralMass() const;
    // Mass over charge of the ion (the neutral mass when uncharged).
    double ionMass() const { return toIonMass(neutralMass()); }
    double toIonMass(double neutral) const;
};

// Parses a formula; nullopt for anything malformed, unknown or over the limits. Surrounding
// blanks are ignored. An empty formula (or one holding only charge signs) is malformed.
std::optional<Formula> parseFormula(std::string_view text);

} // namespace toollib::chem
