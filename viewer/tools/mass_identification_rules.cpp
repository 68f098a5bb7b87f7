// SPDX-License-Identifier: GPL-3.0-or-later
#include "mass_identification_rules.h"

#include "debug_output.h"
#include "number_text.h"
#include "toollib.h"

#include <QUrl>
#include <QUrlQuery>
#include <algorithm>
#include <cmath>

namespace corvix {

namespace {

// Range check for element indices. Filters read from settings can hold any int, so this runs
// before a filter's element is used to index a selection.
bool validElement(int e)
{
    return e >= 0 && e < kElementCount;
}

// Asks the library twice per element: once with null buffers for the isotope count, then with
// buffers of that size. An element whose either call fails stays with an empty symbol and no
// masses; buildBlocks and elementIndex then skip it.
std::vector<ElementIsotopes> readElementTable()
{
    std::vector<ElementIsotopes> table(kElementCount);
    for (int z = 1; z <= kElementCount; ++z) {
        ElementIsotopes &e = table[size_t(z - 1)];
        char symbol[3] = {};
        int count = 0;
        // The size query must answer VM_SIZE with a positive count. Anything else leaves the entry
        // empty.
        if (VmGetElementInfo(z, symbol, nullptr, &count, nullptr, nullptr, nullptr) != VM_SIZE || count <= 0)
            continue;
        e.Masses.resize(size_t(count));
        e.Abundances.resize(size_t(count));
        int main = 0;
        // If the filling call fails, the vectors are cleared again so the entry reads as empty
        // (Masses.empty()) rather than as zero-mass isotopes.
        if (VmGetElementInfo(z, symbol, nullptr, &count, e.Masses.data(), e.Abundances.data(), &main) !=
            VM_SUCCESS) {
            e.Masses.clear();
            e.Abundances.clear();
            continue;
        }
        e.Symbol = symbol;
        // Clamping keeps Main a valid index into Masses even when the library reports one outside
        // 0..count-1.
        e.Main = size_t(std::clamp(main, 0, count - 1));
    }
    return table;
}

} // namespace

const std::vector<ElementIsotopes> &elementTable()
{
    // This function-local static is built on the first call only; every later call returns the
    // same table.
    static const std::vector<ElementIsotopes> table = readElementTable();
    return table;
}

int elementIndex(std::string_view symbol)
{
    const auto &t = elementTable();
    // Linear search returning the first match. Entries the library did not fill are skipped.
    for (size_t i = 0; i < t.size(); ++i)
        if (!t[i].Symbol.empty() && t[i].Symbol == symbol)
            return int(i);
    return -1;
}

std::string elementSymbol(int index)
{
    return validElement(index) ? elementTable()[size_t(index)].Symbol : std::string("?");
}

// Worked cells: He (z=2) gives (0,17); B (z=5, k=2) gives (1,12); Rb (z=37) gives (37-19)%18 = 0,
// so (4,0); La (z=57) gives (7,2). Hf (z=72) falls to the last branch with k=17, giving column
// 72-69 = 3. Row 6 only ever holds z=87 and 88, because z>=89 is caught earlier.
TableCell periodicTableCell(int element)
{
    const int z = element + 1;
    if (z <= 2)
        return {0, z == 1 ? 0 : 17};
    if (z <= 18) {
        const int row = z <= 10 ? 1 : 2;
        const int k = z - (row == 1 ? 3 : 11); // 0..7 within the period
        return {row, k < 2 ? k : k + 10};
    }
    if (z <= 54)
        return {z <= 36 ? 3 : 4, (z - 19) % 18};
    if (z >= 57 && z <= 71)
        return {7, z - 57 + 2};
    if (z >= 89)
        return {8, z - 89 + 2};
    const int row = z <= 86 ? 5 : 6;
    const int k = z - (row == 5 ? 55 : 87);
    return {row, k < 2 ? k : z - (row == 5 ? 69 : 101)};
}

// Example: m/Q 100 at z=2 gives 200 + 2 me; at z=-1 it gives 100 - me.
double molecularMass(double mOverQ, int charge)
{
    if (charge == 0)
        return mOverQ;
    return std::abs(charge) * mOverQ + charge * kElectronMass;
}

std::string selectionString(const ElementSelection &selected)
{
    // Unselected elements are written as 'O'. The string always has kElementCount characters.
    std::string s(kElementCount, 'O');
    for (size_t i = 0; i < selected.size(); ++i)
        if (selected[i])
            s[i] = 'X';
    return s;
}

ElementSelection selectionFromString(std::string_view text)
{
    ElementSelection s{};
    // Only the character 'X' selects an element; any other character, or a wrong length, leaves
    // that element unselected.
    if (text.size() == size_t(kElementCount))
        for (size_t i = 0; i < s.size(); ++i)
            s[i] = text[i] == 'X';
    return s;
}

void applyPreset(ElementSelection &selected, int preset)
{
    // Unknown presets return before anything is cleared.
    if (preset < 0 || preset > 2)
        return;
    // Only the first 92 flags are released; entries from index 92 on keep their state.
    std::fill(selected.begin(), selected.begin() + 92, false);
    if (preset == 1)
        for (int z : {1, 6, 7, 8})
            selected[size_t(z - 1)] = true;
    if (preset == 2)
        std::fill(selected.begin(), selected.begin() + 10, true);
}

std::vector<Block> buildBlocks(const ElementSelection &selected, bool includeIsotopes,
                               double thresholdPercent)
{
    std::vector<Block> blocks;
    const auto &table = elementTable();
    // Walking the selection in index order orders blocks by atomic number, and within an element
    // by the library's isotope order.
    for (size_t e = 0; e < selected.size(); ++e) {
        if (!selected[e] || table[e].Masses.empty())
            continue;
        const ElementIsotopes &el = table[e];
        for (size_t k = 0; k < el.Masses.size(); ++k) {
            const bool main = k == el.Main;
            // The main isotope is always kept. The negated >= also drops an isotope whose
            // abundance or threshold is NaN.
            if (!main && (!includeIsotopes || !(el.Abundances[k] >= thresholdPercent)))
                continue;
            Block b;
            b.Mass = el.Masses[k];
            b.Element = int(e);
            b.Main = main;
            // Non-main labels round the mass to the nearest integer, e.g. 13.00335 becomes
            // "[13C]".
            b.Label =
                main ? el.Symbol
                     : "[" + std::to_string(static_cast<long long>(el.Masses[k] + 0.5)) + el.Symbol + "]";
            blocks.push_back(std::move(b));
        }
    }
    return blocks;
}

std::string packedLabels(const std::vector<Block> &blocks)
{
    std::string packed;
    for (const Block &b : blocks) {
        packed += b.Label;
        // The zero byte ends each label, e.g. C and [13C] pack to "C\0[13C]\0". decompose passes
        // the whole string via c_str in block order.
        packed.push_back('\0');
    }
    return packed;
}

// ---- Filters ----------------------------------------------------------------------------------

std::string filterTypeText(const TidFilter &f)
{
    // A type other than 0 or 1 gives an empty cell.
    return f.Type == 1 ? "ratio" : f.Type == 0 ? "count" : "";
}

std::string filterLimitText(double value)
{
    return formatFixed(value, 3);
}

std::string filterElementText(const TidFilter &f)
{
    // Ratio filters use the same " / " separator that elementChoices writes and applyElementChoice
    // splits on.
    if (f.Type == 1)
        return elementSymbol(f.Element1) + " / " + elementSymbol(f.Element2);
    return elementSymbol(f.Element1);
}

std::vector<std::string> elementChoices(bool countFilter, const ElementSelection &selected)
{
    std::vector<std::string> choices;
    for (size_t a = 0; a < selected.size(); ++a) {
        if (!selected[a])
            continue;
        if (countFilter) {
            choices.push_back(elementSymbol(int(a)));
            continue;
        }
        // Pairs are ordered. With H and C pressed the list is "H / C" then "C / H", because H has
        // the lower index.
        for (size_t b = 0; b < selected.size(); ++b)
            if (selected[b] && b != a)
                choices.push_back(elementSymbol(int(a)) + " / " + elementSymbol(int(b)));
    }
    return choices;
}

bool applyElementChoice(TidFilter &f, std::string_view text)
{
    // A ratio choice sets both elements only after both symbols resolve, so a failed choice
    // changes nothing. Type is never touched here, and a count choice leaves Element2 as it was.
    const size_t slash = text.find(" / ");
    if (slash != std::string_view::npos) {
        const int a = elementIndex(text.substr(0, slash));
        const int b = elementIndex(text.substr(slash + 3));
        if (a < 0 || b < 0)
            return false;
        f.Element1 = a;
        f.Element2 = b;
        return true;
    }
    // A slash without the surrounding spaces is rejected rather than looked up as a symbol.
    if (text.find('/') != std::string_view::npos)
        return false;
    const int a = elementIndex(text);
    if (a < 0)
        return false;
    f.Element1 = a;
    return true;
}

TidFilter newFilter(const ElementSelection &selected)
{
    TidFilter f;
    f.Active = true;
    f.Type = 0;
    f.MinVal = 0;
    f.MaxVal = 100;
    // The first pressed flag is the lightest element; with none pressed, index 0 is used.
    const auto first = std::find(selected.begin(), selected.end(), true);
    f.Element1 = first == selected.end() ? 0 : int(first - selected.begin());
    f.Element2 = 0;
    return f;
}

bool deleteFilter(std::vector<TidFilter> &filters, int index)
{
    if (index < 0 || size_t(index) >= filters.size())
        return false;
    filters.erase(filters.begin() + index);
    return true;
}

FilterArrays decompositionFilters(const std::vector<TidFilter> &filters, const ElementSelection &selected,
                                  const std::vector<Block> &blocks)
{
    // Filters refer to block indices, not element indices, so they must be built from the same
    // blocks later handed to decompose. The result is -1 when the element has no main block.
    auto mainBlock = [&](int element) {
        for (size_t i = 0; i < blocks.size(); ++i)
            if (blocks[i].Element == element && blocks[i].Main)
                return int(i);
        return -1;
    };
    struct Entry
    {
        int Atomic;
        int E1, E2;
        double Min, Max;
    };
    std::vector<Entry> entries;
    for (const TidFilter &f : filters) {
        // The short-circuit checks validElement before Element1 indexes the selection.
        if (!f.Active || (f.Type != 0 && f.Type != 1) || !validElement(f.Element1) ||
            !selected[size_t(f.Element1)])
            continue;
        const int e1 = mainBlock(f.Element1);
        int e2 = -1;
        if (f.Type == 1) {
            if (!validElement(f.Element2) || !selected[size_t(f.Element2)])
                continue;
            e2 = mainBlock(f.Element2);
            if (e2 < 0)
                continue;
        }
        // A count filter whose element has no block (the library did not give it) is dropped here.
        if (e1 < 0)
            continue;
        entries.push_back({f.Element1, e1, e2, f.MinVal, f.MaxVal});
    }
    // Stable sort, so filters on the same first element keep their list order.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const Entry &a, const Entry &b) { return a.Atomic < b.Atomic; });
    FilterArrays out;
    // The four vectors are filled together, so index i refers to the same filter in each.
    for (const Entry &e : entries) {
        out.Element1.push_back(e.E1);
        out.Element2.push_back(e.E2);
        out.Min.push_back(e.Min);
        out.Max.push_back(e.Max);
    }
    return out;
}

// ---- Decomposition ------------------------------------------------------------------------------

std::optional<double> parseTolerance(std::string_view text)
{
    // NaN, infinities and negatives are rejected; zero is accepted.
    const std::optional<double> t = parseDouble(text);
    if (!t || !std::isfinite(*t) || *t < 0)
        return std::nullopt;
    return t;
}

ResultRow resultRow(const std::string &composition, double compositionMass, int charge, double mOverQ)
{
    ResultRow r;
    // One sign per unit of charge: "CH4" at z=2 becomes "CH4++", at z=-1 "CH4-", at z=0 unchanged.
    r.Formula = composition + std::string(size_t(std::abs(charge)), charge > 0 ? '+' : '-');
    // This inverts molecularMass. Example: composition mass 32 at z=1 gives 32 - 0.00054858 =
    // 31.99945142.
    const double mass =
        charge == 0 ? compositionMass : (compositionMass - charge * kElectronMass) / std::abs(charge);
    r.Mass = formatFixed(mass, 6);
    // The difference is positive when the candidate is heavier than the peak's m/Q.
    r.Difference = formatFixed(mass - mOverQ, 6);
    return r;
}

std::optional<Composition> fetchComposition(int index)
{
    std::vector<char> text(16);
    double mass = 0, error = 0;
    int length = int(text.size());
    int rc = VmGetComposition(index, text.data(), &length, &mass, &error);
    // The retry happens only when the library answers VM_SIZE with a larger length of at most 1 <<
    // 20 bytes; any other answer falls through to the failure check.
    if (rc == VM_SIZE && length > int(text.size()) && length <= (1 << 20)) {
        // One more try with the size asked for; a library that keeps asking gets no more.
        text.resize(size_t(length));
        length = int(text.size());
        rc = VmGetComposition(index, text.data(), &length, &mass, &error);
    }
    if (rc != VM_SUCCESS)
        return std::nullopt;
    // Forcing the last byte to zero bounds the string construction even if the library wrote no
    // terminator.
    text.back() = '\0';
    return Composition{std::string(text.data()), mass};
}

Decomposition decompose(double molecularMass, double tolerance, const std::vector<Block> &blocks,
                        const FilterArrays &filters, int charge, double mOverQ, int maxRows)
{
    Decomposition d;
    std::vector<double> masses;
    masses.reserve(blocks.size());
    for (const Block &b : blocks)
        masses.push_back(b.Mass);
    const std::string labels = packedLabels(blocks);
    int count = 0;
    // Counts are passed as int next to the data pointers of the parallel filter arrays.
    d.Code = VmDecomposeMass(molecularMass, tolerance, int(blocks.size()), masses.data(), labels.c_str(),
                             int(filters.size()), filters.Element1.data(), filters.Element2.data(),
                             filters.Min.data(), filters.Max.data(), &count);
    // VM_LIST_CUT is treated like success: a count and rows are still read.
    if (d.Code != VM_SUCCESS && d.Code != VM_LIST_CUT) {
        debugOut("VmDecomposeMass failed");
        d.Failed = true;
        d.Count = 0;
        d.FailureText = VmTranslateReturnValue(d.Code);
        d.CountText = "decomposition failed";
        return d;
    }
    // A negative count from the library becomes 0.
    d.Count = std::max(count, 0);
    d.CountText = std::to_string(d.Count) + " compomers";
    // Example: Count 5000 with maxRows 200 fetches rows 0..199. The rest can only be fetched with
    // fetchRows before the next decomposition.
    d.Rows = fetchRows(0, maxRows < 0 ? d.Count : std::min(maxRows, d.Count), charge, mOverQ);
    return d;
}

std::vector<ResultRow> fetchRows(int first, int count, int charge, double mOverQ)
{
    std::vector<ResultRow> rows;
    // A negative count reserves nothing and the loop runs zero times.
    rows.reserve(size_t(std::max(count, 0)));
    for (int r = first; r < first + count; ++r) {
        if (const std::optional<Composition> c = fetchComposition(r)) {
            rows.push_back(resultRow(c->Text, c->Mass, charge, mOverQ));
        } else {
            debugOut("TIdentifyMassForm::DecomposeButtonClick(): VmGetComposition failed for result " +
                     std::to_string(r));
            // An empty row keeps row positions aligned with the library's result indices.
            rows.emplace_back();
        }
    }
    return rows;
}

// ---- Isotope pattern over the spectrum ---------------------------------------------------------

double fittedFwhm(const FittedPeak &peak, const MassAxis &axis)
{
    // Without both converters the width is 0. referenceIsotope then accepts only an exact mass
    // match before falling back to the closest peak.
    if (!axis.MassToSample || !axis.SampleToMass)
        return 0;
    const double position = axis.MassToSample(peak.Mass);
    // The widths are in samples, so the peak position is taken into sample space, stepped
    // WidthHi/2 right and WidthLo/2 left, and converted back. Example: position 1000, WidthLo 4,
    // WidthHi 6 measures between samples 998 and 1003.
    const double fwhm = std::abs(axis.SampleToMass(position + peak.WidthHi / 2) -
                                 axis.SampleToMass(position - peak.WidthLo / 2));
    return std::isfinite(fwhm) ? fwhm : 0;
}

std::optional<IsotopePeaks> isotopePattern(const std::string &formula, double mergeDistance)
{
    int count = 0;
    // The first call only asks for the size, and must answer VM_SIZE with a positive count.
    if (VmGetIsotopePattern(formula.c_str(), mergeDistance, &count, nullptr, nullptr) != VM_SIZE ||
        count <= 0)
        return std::nullopt;
    IsotopePeaks p;
    p.Masses.resize(size_t(count));
    p.Abundances.resize(size_t(count));
    // The filling call may report fewer peaks than the size query, and the vectors are shrunk to
    // that; more peaks than allocated are rejected.
    if (VmGetIsotopePattern(formula.c_str(), mergeDistance, &count, p.Masses.data(), p.Abundances.data()) !=
            VM_SUCCESS ||
        count <= 0 || size_t(count) > p.Masses.size())
        return std::nullopt;
    p.Masses.resize(size_t(count));
    p.Abundances.resize(size_t(count));
    return p;
}

size_t referenceIsotope(const IsotopePeaks &pattern, double mOverQ, double fwhm)
{
    // Ties keep the earlier index, for both the best and the closest peak. Example: peaks 100.0
    // (100) and 101.0 (30), m/Q 101.02, fwhm 0.1: only 101.0 lies within 0.05, so index 1 is
    // chosen.
    std::optional<size_t> best;
    size_t closest = 0;
    for (size_t k = 0; k < pattern.Masses.size(); ++k) {
        const double d = std::abs(pattern.Masses[k] - mOverQ);
        if (d < std::abs(pattern.Masses[closest] - mOverQ))
            closest = k;
        if (d <= fwhm / 2 && (!best || pattern.Abundances[k] > pattern.Abundances[*best]))
            best = k;
    }
    return best.value_or(closest);
}

PatternOverlay patternOverlay(const IsotopePeaks &pattern, double mOverQ, const FittedPeak &peak,
                              const MassAxis &axis)
{
    PatternOverlay out;
    // An empty pattern, a missing converter or a spectrum without samples gives an empty overlay.
    if (pattern.Masses.empty() || !axis.MassToSample || axis.NbrSamples <= 0)
        return out;
    const size_t ref = referenceIsotope(pattern, mOverQ, fittedFwhm(peak, axis));
    const double refAbundance = pattern.Abundances[ref];
    // A zero, negative or NaN reference abundance would make the scale meaningless, so nothing is
    // drawn.
    if (!(refAbundance > 0))
        return out;
    // Example: amplitude 5000 over a reference abundance of 50 gives 100 per percent, so a 100%
    // peak is drawn at 10000.
    const double scale = peak.Amplitude / refAbundance;

    struct Kept
    {
        double Position, Amplitude;
    };
    std::vector<Kept> kept;
    // Peaks below a millionth of the reference are left out of the sum, but the drawn range still
    // spans the whole pattern.
    for (size_t k = 0; k < pattern.Masses.size(); ++k)
        if (pattern.Abundances[k] > 1e-6 * refAbundance)
            kept.push_back({axis.MassToSample(pattern.Masses[k]), scale * pattern.Abundances[k]});

    auto sampleOf = [&](double mass) {
        const double s = std::trunc(axis.MassToSample(mass));
        return std::isfinite(s) ? s : 0.0;
    };
    // The range runs from trunc(first mass - 0.5) to trunc(last mass + 1.5), e.g. 99 to 103 for
    // peaks at 100.0..102.0. Both ends are converted to samples and truncated; a non-finite result
    // becomes sample 0.
    double a = sampleOf(std::trunc(pattern.Masses.front() - 0.5));
    double b = sampleOf(std::trunc(pattern.Masses.back() + 1.5));
    // The swap keeps a <= b when the axis yields the two ends in reverse order.
    if (b < a)
        std::swap(a, b);
    // Only samples of the spectrum are drawn.
    a = std::max(a, 0.0);
    // A range lying wholly outside the spectrum gives b < a below and an empty overlay.
    b = std::min(b, double(axis.NbrSamples - 1));
    if (b < a)
        return out;
    const size_t n = size_t(b - a) + 1;
    out.Samples.resize(n);
    out.Y.assign(n, 0.0);
    // Only slots 2 (amplitude) and 5 (position) change per peak, so every peak has the fitted
    // widths and Mu. Slots 0 and 1 stay 0.
    double par[7] = {0, 0, 0, peak.WidthLo, peak.WidthHi, 0, peak.Mu};
    for (size_t j = 0; j < n; ++j)
        out.Samples[j] = a + double(j);
    for (const Kept &k : kept) {
        par[2] = k.Amplitude;
        par[5] = k.Position;
        // Each kept peak is evaluated at every sample of the range and summed into Y.
        for (size_t j = 0; j < n; ++j)
            out.Y[j] += VmEvalSinglePeak(out.Samples[j], par);
    }
    return out;
}

std::string webLookupUrl(std::string_view formula)
{
    std::string plain;
    // Every '+' and '-' is removed, not only trailing charge signs.
    for (char c : formula)
        if (c != '+' && c != '-')
            plain.push_back(c);
    QUrl url(QStringLiteral("https://webbook.nist.gov/cgi/cbook.cgi"));
    QUrlQuery query;
    // Every character that has a meaning in a query is written as an escape, so a formula can
    // only ever be the value of Formula.
    query.addQueryItem(QStringLiteral("Formula"),
                       QString::fromUtf8(QUrl::toPercentEncoding(QString::fromStdString(plain))));
    query.addQueryItem(QStringLiteral("Units"), QStringLiteral("SI"));
    url.setQuery(query);
    // FullyEncoded keeps the percent escapes written into the query.
    return url.toString(QUrl::FullyEncoded).toStdString();
}

} // namespace corvix
