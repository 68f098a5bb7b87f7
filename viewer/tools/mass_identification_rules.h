// SPDX-License-Identifier: GPL-3.0-or-later
// What the mass identification window decides, without widgets: the molecular mass behind an m/Q
// and a charge, the element selection and its text form, the building blocks and filters handed
// to the decomposition, the result rows, the predicted isotope pattern drawn over the spectrum and
// the web address of the formula lookup.
#pragma once

#include "viewer_globals.h"

#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvix {

constexpr double kElectronMass = 0.00054857990943; // u

// One flag per element, index = atomic number - 1.
using ElementSelection = std::array<bool, kElementCount>;

// An element as the tool library knows it.
struct ElementIsotopes
{
    std::string Symbol;
    std::vector<double> Masses;     // u, ascending
    std::vector<double> Abundances; // percent
    size_t Main = 0;                // index of the most abundant isotope
};

// The library's element table, read once.
const std::vector<ElementIsotopes> &elementTable();
// Element index (atomic number - 1) of a symbol; -1 for none.
int elementIndex(std::string_view symbol);
// Symbol of an element index; "?" outside 0..99 (a filter read from a damaged settings file).
std::string elementSymbol(int index);

// Cell of an element's button in the periodic table: 18 columns, periods in rows 0..6, the
// lanthanides La..Lu in row 7 and the actinides Ac..Fm in row 8, both from column 2 on.
struct TableCell
{
    int Row = 0, Column = 0;
};
TableCell periodicTableCell(int element);

// The mass of the neutral molecule whose ion of charge z shows at m/Q: m/Q itself for z = 0,
// otherwise |z| m/Q + z me (electrons lost by cations, gained by anions).
double molecularMass(double mOverQ, int charge);

// "X"/"O" per element; a text that is not exactly 100 characters selects nothing.
std::string selectionString(const ElementSelection &selected);
ElementSelection selectionFromString(std::string_view text);

// The presets: 0 "none", 1 "Organics (C, H, N, O)", 2 "Period 1 + 2 elements". Each first
// releases H to U (the elements beyond keep their state); other indices change nothing.
void applyPreset(ElementSelection &selected, int preset);

// A building block of the decomposition: an element's main isotope (plain symbol) or another of
// its isotopes ("[13C]").
struct Block
{
    std::string Label;
    double Mass = 0;
    int Element = 0;
    bool Main = false;
};

// The blocks of the pressed elements in order of atomic number: the main isotope only, or with
// includeIsotopes every isotope at or above thresholdPercent as well.
std::vector<Block> buildBlocks(const ElementSelection &selected, bool includeIsotopes,
                               double thresholdPercent);
// The labels packed one after the other, each followed by a zero byte.
std::string packedLabels(const std::vector<Block> &blocks);

// ---- Filters ----------------------------------------------------------------------------------

// Cell texts of a filter row: "count"/"ratio", minimum and maximum with 3 decimals, "N" or "O / H".
std::string filterTypeText(const TidFilter &f);
std::string filterLimitText(double value);
std::string filterElementText(const TidFilter &f);
// The drop-down of the element column: the pressed symbols for a count filter, every ordered pair
// of two different pressed elements for a ratio filter.
std::vector<std::string> elementChoices(bool countFilter, const ElementSelection &selected);
// Applies a choice of that drop-down; false (nothing changed) for a text naming no element.
bool applyElementChoice(TidFilter &f, std::string_view text);
// "Add filter": an active count filter 0..100 on the lightest pressed element (hydrogen when none).
TidFilter newFilter(const ElementSelection &selected);
// "Delete filter" of grid row index (0-based filter index); false when no filter is at that index.
bool deleteFilter(std::vector<TidFilter> &filters, int index);

// The filters as the decomposition takes them: four parallel arrays of block indices and limits.
struct FilterArrays
{
    std::vector<int> Element1, Element2; // block indices; Element2 -1 for a count filter
    std::vector<double> Min, Max;
    size_t size() const { return Element1.size(); }
};
// Active filters whose elements are pressed (and valid), ordered by the atomic number of their
// first element and, for the same element, by their order in the list.
FilterArrays decompositionFilters(const std::vector<TidFilter> &filters, const ElementSelection &selected,
                                  const std::vector<Block> &blocks);

// ---- Decomposition ------------------------------------------------------------------------------

// The mass tolerance text: a finite number >= 0, else nothing ("invalid mass tolerance").
std::optional<double> parseTolerance(std::string_view text);

struct ResultRow
{
    std::string Formula;    // the composition with |z| charge signs
    std::string Mass;       // m/Q of the ion, 6 decimals
    std::string Difference; // that minus the peak's m/Q, 6 decimals
};

// The row of a composition of mass compositionMass (u) for charge z and the peak's m/Q.
ResultRow resultRow(const std::string &composition, double compositionMass, int charge, double mOverQ);

struct Composition
{
    std::string Text;
    double Mass = 0;
};
// Composition r of the last decomposition: a 16-byte buffer first, enlarged once to the size the
// library asks for. Nothing when the library fails or asks again.
std::optional<Composition> fetchComposition(int index);

struct Decomposition
{
    int Code = 0;                // the library's result
    bool Failed = false;         // anything but 4 (complete) and 12 (list cut)
    int Count = 0;               // results found; 0 for a failed call
    std::vector<ResultRow> Rows; // the first rows asked for
    std::string CountText;       // "N compomers", or that the decomposition failed
    std::string FailureText;
};

// Runs the decomposition and fetches its first maxRows rows (all by default); the others stay
// with the library until its next decomposition (fetchRows).
Decomposition decompose(double molecularMass, double tolerance, const std::vector<Block> &blocks,
                        const FilterArrays &filters, int charge, double mOverQ, int maxRows = -1);
// Rows first .. first + count - 1 of the last decomposition; a composition the library does not
// give becomes an empty row.
std::vector<ResultRow> fetchRows(int first, int count, int charge, double mOverQ);

// ---- Isotope pattern over the spectrum ---------------------------------------------------------

// The single-peak fit of the spectrum display the pattern is drawn with.
struct FittedPeak
{
    double Mass = 0;                 // Th
    double Amplitude = 0;            // signal units
    double WidthLo = 0, WidthHi = 0; // full widths of the two halves, samples
    double Mu = 0;                   // Lorentzian fraction
};

// The display's conversion between its sample index and mass (Th).
struct MassAxis
{
    std::function<double(double)> MassToSample, SampleToMass;
    int32_t NbrSamples = 0;
};

// Full width at half maximum of the fitted peak in Th; 0 when it cannot be told.
double fittedFwhm(const FittedPeak &peak, const MassAxis &axis);

struct IsotopePeaks
{
    std::vector<double> Masses;     // Th
    std::vector<double> Abundances; // percent of the largest
};
// The library's pattern of a formula (charge signs included) at that merge distance (u).
std::optional<IsotopePeaks> isotopePattern(const std::string &formula, double mergeDistance);

// The peak the fit saw: the most abundant one within +-fwhm/2 of m/Q, else the closest.
size_t referenceIsotope(const IsotopePeaks &pattern, double mOverQ, double fwhm);

// The pattern drawn over the spectrum: y at whole sample positions, before any unit conversion.
struct PatternOverlay
{
    std::vector<double> Samples, Y;
};
// Scaled so the reference isotope has the fitted amplitude, every peak with the fitted shape.
PatternOverlay patternOverlay(const IsotopePeaks &pattern, double mOverQ, const FittedPeak &peak,
                              const MassAxis &axis);

// The web lookup of a result's formula (charge signs removed), with its query encoded.
std::string webLookupUrl(std::string_view formula);

} // namespace corvix
