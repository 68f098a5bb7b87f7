// SPDX-License-Identifier: GPL-3.0-or-later
#include "chem_elements.h"

#include <array>

namespace toollib::chem {

namespace {

using ElementArray = std::array<Element, kElementCount>;

// Walks the isotope rows once, giving each element the contiguous run whose atomicNumber matches.
// This relies on the rows being sorted by atomic number; an element with no rows gets an empty
// span.
ElementArray buildElements()
{
    ElementArray elements{};
    const auto isotopes = isotopeData();
    const auto names = elementNameData();
    std::size_t row = 0;
    for (int z = 1; z <= kElementCount; ++z) {
        const std::size_t first = row;
        while (row < isotopes.size() && isotopes[row].atomicNumber == z)
            ++row;
        Element &e = elements[static_cast<std::size_t>(z - 1)];
        e.atomicNumber = z;
        e.symbol = names[static_cast<std::size_t>(z - 1)].symbol;
        e.name = names[static_cast<std::size_t>(z - 1)].name;
        e.isotopes = isotopes.subspan(first, row - first);
        // The strict > keeps the lighter isotope on equal abundance. With an empty span,
        // mainIsotope stays 0.
        for (std::size_t i = 1; i < e.isotopes.size(); ++i)
            if (e.isotopes[i].abundance > e.isotopes[static_cast<std::size_t>(e.mainIsotope)].abundance)
                e.mainIsotope = static_cast<int>(i);
    }
    return elements;
}

// Built once when the library loads; read-only afterwards, so safe from any thread.
const ElementArray kElements = buildElements();

} // namespace

const Element *elementByNumber(int atomicNumber)
{
    if (atomicNumber < 1 || atomicNumber > kElementCount)
        return nullptr;
    return &kElements[static_cast<std::size_t>(atomicNumber - 1)];
}

// Linear scan over all 100 elements with an exact, case-sensitive compare, so "co" finds nothing.
const Element *elementBySymbol(std::string_view symbol)
{
    for (const Element &e : kElements)
        if (e.symbol == symbol)
            return &e;
    return nullptr;
}

} // namespace toollib::chem
