// SPDX-License-Identifier: GPL-3.0-or-later
// The rules of the peak table editor without widgets: cell numbers, integration borders from the
// resolving-power model, isotope clusters and their threshold, the option word of the peak-data
// writer, the mass-table text file, and the table that goes into the data file.
#pragma once

#include "corvix_types.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvix {

// One table line as the grid holds it: label, mass, lower and upper limit as text.
struct PeakLine
{
    std::string Label, Mass, LowBorder, HighBorder;
    bool operator==(const PeakLine &) const = default;
};

// The working record of sorting and of isotope clusters; records compare by mass alone.
struct CPeakPar
{
    std::string Label;
    float Mass = 0, LowBorder = 0, HighBorder = 0;
};

// --- Cells -----------------------------------------------------------------------------------

// A number as the editor writes it into a cell: fixed, 5 decimals, with the given separator.
std::string cellText(double value, char decimalPoint);
// A cell as a number; "." and "," both serve as decimal separator, blanks around are ignored.
std::optional<double> cellNumber(std::string_view text);
// The message of a cell that is not a number.
std::string conversionErrorText(std::string_view text);

// Parses the three number cells of every line (in order); the first bad cell gives the message
// and no records.
struct ParsedLines
{
    std::vector<CPeakPar> Lines;
    std::string Error;
};
ParsedLines parseLines(const std::vector<PeakLine> &lines);

// Sorts by mass, ascending; equal masses keep their order.
void sortByMass(std::vector<CPeakPar> &records);

// --- Resolution borders ----------------------------------------------------------------------

// m (1 - 1/R) and m (1 + 1/R) in single precision; nothing when R is not a positive finite number
// or a limit would not be finite.
std::optional<std::pair<float, float>> resolutionBorders(double mass, double resolvingPower);

// --- Isotope clusters ------------------------------------------------------------------------

// The abundance (in percent) passes the threshold (a fraction); inclusive.
bool passesThreshold(double abundancePercent, double threshold);
// How many abundances pass; 0 without a threshold.
int countPassing(const std::vector<double> &abundances, std::optional<double> threshold);
// Decimals of the abundance in a cluster label: trunc(-log10(t) - 0.5), kept within 1 .. 8.
int abundanceDecimals(double threshold);
// "<nominal mass>-<formula> (<abundance>%)".
std::string clusterLabel(double mass, std::string_view formula, double abundance, int decimals);

struct IsotopePattern
{
    std::vector<double> Masses;
    std::vector<double> Abundances; // percent, as the tool library returns them
};

struct ClusterOptions
{
    double Threshold = 0.01;
    bool RelativeAbundance = true; // label the returned abundance, else the share of the sum
    bool GenerateBorders = true;
    float R0 = 0, M0 = 0, Dm = 0; // resolving-power model for the borders
};

// The lines of one isotope cluster, sorted by mass; borders 0 when not generated or when the
// model gives no usable resolving power at that mass.
std::vector<CPeakPar> isotopeCluster(const IsotopePattern &pattern, std::string_view formula,
                                     const ClusterOptions &options);

// --- Formula in the mass column --------------------------------------------------------------

struct LabelQuestion
{
    std::string Caption, Text;
    std::vector<std::string> Choices; // keep the label, set the label to the formula
};
LabelQuestion labelQuestion(std::string_view massCell, std::string_view currentLabel,
                            std::string_view formula);
std::string invalidFormulaText(std::string_view cell);

// --- "Save to HDF5" --------------------------------------------------------------------------

// The option word of the peak-data writer: compression level, custom chunking and the dimensions
// a chunk spans.
int optionsWord(int compressionLevel, bool customChunk, bool peaks, bool segments, bool bufs, bool writes);

// The table that goes into the data file, from the grid's lines.
struct HdfPeakTable
{
    std::vector<TPeakPar> Peaks;
    std::vector<int> EmptyLines; // lines with an empty number cell, deleted from the grid (0-based)
    int OutOfRange = 0;          // borders outside the spectrum
    int Unusable = 0;            // numbers not finite as float, or lower limit not below upper
    std::string Error;           // a cell that is not a number: nothing is written
};
HdfPeakTable hdfPeakTable(const std::vector<PeakLine> &lines, int calibMode, const double *calibParams,
                          int nbrSamples);
// Why nothing was written when every line was left out.
std::string nothingToWriteText(const HdfPeakTable &table);

// --- Mass table files ------------------------------------------------------------------------

// The label as written into a mass table: blanks, TABs and line breaks become "_", an empty
// label is "noLabel".
std::string massTableLabel(std::string_view label);

// The whole file, CR LF line ends; checks every number cell first.
struct MassTableText
{
    std::string Text;
    std::string Error;
};
MassTableText formatMassTable(const std::vector<PeakLine> &lines);

// A mass table read back: Ignored when the first line is not a positive count (the grid stays as
// it was, without a word); Error for a line that is not complete or not a number. Numbers come
// back as cell texts with the given separator.
struct MassTableRead
{
    std::vector<PeakLine> Lines;
    bool Ignored = false;
    std::string Error;
};
MassTableRead parseMassTable(std::string_view content, char decimalPoint);

// Writes through a temporary file beside the target, so the old file stays whole until the new
// one is complete. False with a reason on failure.
bool writeFileReplacing(const std::string &path, std::string_view content, std::string &error);
// Reads a mass table file (at most 64 MB); nothing when it cannot be read.
std::optional<std::string> readMassTableFile(const std::string &path);

} // namespace corvix
