// SPDX-License-Identifier: GPL-3.0-or-later
// Element table of elements 1 to 100 with their isotopes.
#pragma once

#include <span>
#include <string_view>

namespace toollib::chem {

inline constexpr int kElementCount = 100;
inline constexpr int kIsotopeCount = 304;

// Electron mass in u; ions lose (cations) or gain (anions) one per charge.
inline constexpr double kElectronMass = 0.00054857990943;

struct Isotope
{
    int atomicNumber;
    int massNumber;
    double mass;      // u
    double abundance; // percent
};

struct ElementName
{
    const char *symbol;
    const char *name;
};

// Raw rows, ordered by atomic number and, within an element, by ascending mass.
std::span<const Isotope> isotopeData();
std::span<const ElementName> elementNameData();

struct Element
{
    int atomicNumber = 0;
    std::string_view symbol;
    std::string_view name;
    std::span<const Isotope> isotopes; // ascending mass
    int mainIsotope = 0;               // index of the most abundant isotope
};

// Element of atomic number 1..100, or nullptr.
const Element *elementByNumber(int atomicNumber);
// Element with exactly this (case-sensitive) symbol, or nullptr.
const Element *elementBySymbol(std::string_view symbol);

} // namespace toollib::chem
