// SPDX-License-Identifier: GPL-3.0-or-later
// Rules of the mass identification window against the real tool library.
#include "mass_identification_rules.h"
#include "toollib.h"

#include <cmath>
#include <gtest/gtest.h>
#include <set>

using namespace corvix;

namespace {

// Every element not named stays unpressed, because the selection starts value-initialized.
ElementSelection pressed(std::initializer_list<const char *> symbols)
{
    ElementSelection s{};
    for (const char *sym : symbols)
        s[size_t(elementIndex(sym))] = true;
    return s;
}

std::vector<std::string> labels(const std::vector<Block> &blocks)
{
    std::vector<std::string> out;
    for (const Block &b : blocks)
        out.push_back(b.Label);
    return out;
}

// Every filter made here has limits 1..5; the second element defaults to H.
TidFilter filter(bool active, int type, const char *e1, const char *e2 = "H")
{
    TidFilter f;
    f.Active = active;
    f.Type = type;
    f.MinVal = 1;
    f.MaxVal = 5;
    f.Element1 = elementIndex(e1);
    f.Element2 = elementIndex(e2);
    return f;
}

} // namespace

TEST(MassIdRules, MolecularMassAndResultRowsForEveryChargeSign)
{
    const double mq = 46.0413;
    struct Case
    {
        int charge;
        double molecular;
        const char *signs;
    } cases[] = {
        {1, 46.041849, "+"},
        {-2, 92.081503, "--"},
        {0, 46.0413, ""},
        {3, 3 * mq + 3 * kElectronMass, "+++"},
    };
    // Expected molecular masses follow |z|·m/Q + z·electron mass. For z = 1 that is 46.0413 +
    // 0.000549 = 46.041849, and for z = −2 it is 92.0826 − 0.001097 = 92.081503. Charge 0 leaves
    // the mass unchanged.
    for (const Case &c : cases) {
        const double m = molecularMass(mq, c.charge);
        EXPECT_NEAR(m, c.molecular, 1e-6) << c.charge;
        // The row of the composition with exactly that mass shows m/Q again, difference 0.
        const ResultRow r = resultRow("C2H6O", m, c.charge, mq);
        EXPECT_EQ(r.Formula, std::string("C2H6O") + c.signs);
        EXPECT_EQ(r.Mass, "46.041300") << c.charge;
        EXPECT_EQ(r.Difference, "0.000000") << c.charge;
    }
    // Charge 0 lists the composition's own mass.
    EXPECT_EQ(resultRow("CO2", 43.989829, 0, 44.0).Mass, "43.989829");
    // The difference is the composition minus the target: 43.989829 − 44.0 = −0.010171.
    EXPECT_EQ(resultRow("CO2", 43.989829, 0, 44.0).Difference, "-0.010171");
}

TEST(MassIdRules, SelectionStringAndPresets)
{
    const ElementSelection hcno = pressed({"H", "C", "N", "O"});
    const std::string s = selectionString(hcno);
    // One character per element in index order, X for pressed and O for not; H, C, N and O put X
    // at positions 0, 5, 6 and 7.
    ASSERT_EQ(s.size(), 100u);
    EXPECT_EQ(s.substr(0, 10), "XOOOOXXXOO");
    EXPECT_EQ(selectionFromString(s), hcno);
    // A string of the wrong length gives an empty selection rather than a partial one.
    EXPECT_EQ(selectionFromString(s.substr(1)), ElementSelection{}); // not 100 characters
    EXPECT_EQ(selectionFromString(""), ElementSelection{});

    // Presets release H..U only; the elements beyond keep their state.
    ElementSelection sel = pressed({"Fe", "U", "Np", "Fm"});
    // Preset 1 presses H, C, N and O and releases Fe and U. Preset 2 presses the first ten
    // elements, and preset 0 releases everything up to U. Np and Fm keep their state throughout.
    applyPreset(sel, 1);
    EXPECT_EQ(sel, pressed({"H", "C", "N", "O", "Np", "Fm"}));
    applyPreset(sel, 2);
    EXPECT_EQ(selectionString(sel).substr(0, 12), "XXXXXXXXXXOO");
    EXPECT_TRUE(sel[size_t(elementIndex("Np"))]);
    applyPreset(sel, 0);
    EXPECT_EQ(sel, pressed({"Np", "Fm"}));
    // An unknown preset index leaves the selection as it was.
    applyPreset(sel, 7); // no such item
    EXPECT_EQ(sel, pressed({"Np", "Fm"}));
}

TEST(MassIdRules, PeriodicTableGivesEveryElementItsOwnCell)
{
    std::set<std::pair<int, int>> cells;
    // Every element must land inside the 9 × 18 grid, and set insertion fails if two elements
    // share a cell.
    for (int e = 0; e < kElementCount; ++e) {
        const TableCell c = periodicTableCell(e);
        EXPECT_TRUE(c.Row >= 0 && c.Row < 9 && c.Column >= 0 && c.Column < 18) << e;
        EXPECT_TRUE(cells.insert({c.Row, c.Column}).second) << elementSymbol(e);
    }
    struct Case
    {
        const char *symbol;
        int row, column;
    } cases[] = {{"H", 0, 0},  {"He", 0, 17}, {"B", 1, 12}, {"Ar", 2, 17}, {"Kr", 3, 17}, {"Cs", 5, 0},
                 {"Hf", 5, 3}, {"Rn", 5, 17}, {"Ra", 6, 1}, {"La", 7, 2},  {"Lu", 7, 16}, {"Fm", 8, 13}};
    for (const Case &c : cases) {
        const TableCell t = periodicTableCell(elementIndex(c.symbol));
        EXPECT_EQ(std::make_pair(t.Row, t.Column), std::make_pair(c.row, c.column)) << c.symbol;
    }
}

TEST(MassIdRules, BuildingBlocksAtTwoThresholds)
{
    const ElementSelection sel = pressed({"C", "O", "Cl"});
    // Without isotopes only the main ones appear. With isotopes, minor ones above the threshold
    // follow their element, so lowering the threshold from 1 to 0.2 adds [18O], and a threshold of
    // 100 leaves only the main isotopes.
    struct Case
    {
        bool include;
        double threshold;
        std::vector<std::string> labels;
    } cases[] = {
        {false, 1, {"C", "O", "Cl"}},
        {true, 1, {"C", "[13C]", "O", "Cl", "[37Cl]"}},
        {true, 0.2, {"C", "[13C]", "O", "[18O]", "Cl", "[37Cl]"}},
        {true, 100, {"C", "O", "Cl"}}, // the main isotope always
    };
    for (const Case &c : cases)
        EXPECT_EQ(labels(buildBlocks(sel, c.include, c.threshold)), c.labels) << c.threshold;
    const std::vector<Block> b = buildBlocks(sel, true, 1);
    EXPECT_DOUBLE_EQ(b[1].Mass, 13.0033548378);
    EXPECT_FALSE(b[1].Main);
    // Labels are joined with a NUL after each one, including the last: 1 + 1 + 5 + 1 + 1 + 1 + 2 +
    // 1 + 6 + 1 = 20 bytes.
    EXPECT_EQ(packedLabels(b), std::string("C\0[13C]\0O\0Cl\0[37Cl]\0", 20));
    // Technetium: the library's only isotope, mass number 98.
    const std::vector<Block> tc = buildBlocks(pressed({"Tc"}), true, 0);
    ASSERT_EQ(tc.size(), 1u);
    EXPECT_DOUBLE_EQ(tc[0].Mass, 97.9072124);
}

TEST(MassIdRules, FilterEntriesOrderAndValidity)
{
    const ElementSelection sel = pressed({"H", "N", "O"});
    const std::vector<Block> blocks = buildBlocks(sel, true, 0.2);
    ASSERT_EQ(labels(blocks), (std::vector<std::string>{"H", "N", "[15N]", "O", "[18O]"}));
    // Two damaged entries with element indices out of range, one inactive filter and one ratio
    // naming unpressed C are all expected to be dropped.
    TidFilter broken = filter(true, 0, "N");
    broken.Element1 = 150; // from a damaged settings file
    TidFilter negative = filter(true, 1, "O");
    negative.Element2 = -3;
    const std::vector<TidFilter> list = {
        filter(true, 1, "O", "H"), filter(false, 0, "H"),      filter(true, 0, "N"),
        filter(true, 1, "O", "C"), /* C not pressed */ broken, negative,
        filter(true, 0, "O"),
    };
    // The kept filters are count N, ratio O/H and count O, given as block indices (H = 0, N = 1, O
    // = 3) with −1 when there is no second element. Here they come out ordered by first block
    // index.
    const FilterArrays f = decompositionFilters(list, sel, blocks);
    EXPECT_EQ(f.Element1, (std::vector<int>{1, 3, 3}));
    EXPECT_EQ(f.Element2, (std::vector<int>{-1, 0, -1}));
    EXPECT_EQ(f.Min, (std::vector<double>{1, 1, 1}));

    // Grid texts, also for the damaged entry.
    EXPECT_EQ(filterElementText(list[0]), "O / H");
    EXPECT_EQ(filterTypeText(list[0]), "ratio");
    // A damaged entry still gets a text, "?", so the grid can show it.
    EXPECT_EQ(filterElementText(broken), "?");
    EXPECT_EQ(filterLimitText(100), "100.000");

    // Editors and "Add"/"Delete".
    EXPECT_EQ(elementChoices(true, sel), (std::vector<std::string>{"H", "N", "O"}));
    EXPECT_EQ(elementChoices(false, pressed({"H", "O"})), (std::vector<std::string>{"H / O", "O / H"}));
    // A new filter is active, uses the first pressed element and allows up to 100.
    TidFilter t = newFilter(sel);
    EXPECT_TRUE(t.Active);
    EXPECT_EQ(t.Element1, 0);
    EXPECT_EQ(t.MaxVal, 100);
    EXPECT_EQ(newFilter(pressed({"S", "Cl"})).Element1, elementIndex("S"));
    EXPECT_TRUE(applyElementChoice(t, "O / N"));
    EXPECT_EQ(t.Element1, elementIndex("O"));
    EXPECT_EQ(t.Element2, elementIndex("N"));
    EXPECT_TRUE(applyElementChoice(t, "Cl"));
    EXPECT_EQ(t.Element1, elementIndex("Cl"));
    // An unknown symbol or an incomplete ratio is refused and leaves the filter unchanged, so
    // Element1 stays Cl.
    EXPECT_FALSE(applyElementChoice(t, "Qq"));
    EXPECT_FALSE(applyElementChoice(t, "O / "));
    EXPECT_EQ(t.Element1, elementIndex("Cl"));

    std::vector<TidFilter> edit = list;
    // Both −1 and one past the end are refused without changing the list.
    for (int bad : {-1, int(list.size())})
        EXPECT_FALSE(deleteFilter(edit, bad)) << bad;
    EXPECT_TRUE(deleteFilter(edit, 0));
    EXPECT_EQ(edit.size(), list.size() - 1);
}

TEST(MassIdRules, ToleranceText)
{
    struct Case
    {
        const char *text;
        std::optional<double> value;
    } cases[] = {{"0.5", 0.5}, {"0,25", 0.25}, {"0", 0.0},  {"-0.1", {}},
                 {"abc", {}},  {"", {}},       {"nan", {}}, {"inf", {}}};
    for (const Case &c : cases)
        EXPECT_EQ(parseTolerance(c.text), c.value) << c.text;
}

TEST(MassIdRules, DecompositionFindsTheIonAndSaysWhenItFails)
{
    // C2H5O+ at its m/Q, with C, H, N, O and a count filter of at most one N.
    const double mq = (2 * 12.0 + 5 * 1.00782503207 + 15.9949146196) - kElectronMass;
    const ElementSelection sel = pressed({"H", "C", "N", "O"});
    // With isotopes off, only the main isotopes of H, C, N and O become blocks.
    const std::vector<Block> blocks = buildBlocks(sel, false, 10);
    TidFilter n = filter(true, 0, "N");
    // Limits 0..0 on the N count forbid any N, which the loop below checks.
    n.MinVal = 0;
    n.MaxVal = 0;
    const FilterArrays f = decompositionFilters({n}, sel, blocks);
    Decomposition d = decompose(molecularMass(mq, 1), 0.01, blocks, f, 1, mq);
    EXPECT_FALSE(d.Failed);
    ASSERT_GE(d.Count, 1);
    EXPECT_EQ(d.CountText, std::to_string(d.Count) + " compomers");
    EXPECT_EQ(d.Rows.front().Formula, "C2H5O+");
    EXPECT_EQ(d.Rows.front().Difference, "0.000000");
    for (const ResultRow &r : d.Rows)
        EXPECT_EQ(r.Formula.find('N'), std::string::npos) << r.Formula;

    // Long formulas come through the enlarged buffer.
    const std::vector<Block> iso = buildBlocks(pressed({"C", "H", "O"}), true, 0.2);
    double m = 0;
    ASSERT_EQ(VmGetMoleculeMass("C10[13C]2H20O4[18O]", &m), VM_SUCCESS);
    // A tolerance of 1e-6 at charge 0 should find the exact formula with its isotope labels
    // written out.
    d = decompose(m, 1e-6, iso, {}, 0, m);
    ASSERT_FALSE(d.Rows.empty());
    EXPECT_EQ(d.Rows.front().Formula, "C10[13C]2H20O4[18O]");
    EXPECT_EQ(d.Rows.front().Mass, resultRow("x", m, 0, m).Mass);

    // A failed call counts nothing and says so.
    d = decompose(-5, 0.5, blocks, {}, 1, -5);
    EXPECT_TRUE(d.Failed);
    EXPECT_EQ(d.Count, 0);
    EXPECT_TRUE(d.Rows.empty());
    EXPECT_EQ(d.CountText, "decomposition failed");
    EXPECT_FALSE(d.FailureText.empty());
}

TEST(MassIdRules, ReferenceIsotopeIsTheStrongestUnderTheFittedPeak)
{
    // A weak fine-structure line closest to m/Q beside the strong one the fit really saw.
    const IsotopePeaks p{{99.9990, 100.0000, 100.0005, 101.0}, {100, 0.1, 60, 30}};
    struct Case
    {
        double mq, fwhm;
        size_t ref;
    } cases[] = {
        {100.0, 0.01, 0}, // strongest within +-fwhm/2
        {100.0, 0.0, 1},  // nothing inside: the closest
        {100.0004, 0.001, 2},
        {100.9, 0.01, 3}, // outside every window: the closest
    };
    for (const Case &c : cases)
        EXPECT_EQ(referenceIsotope(p, c.mq, c.fwhm), c.ref) << c.mq << " " << c.fwhm;
}

TEST(MassIdRules, OverlayScaledToTheFittedPeakAtTheInstrumentResolution)
{
    // mass = (s / 1000)^2 on 20000 samples; a Gaussian of 6 samples FWHM at Br-79 of C6H5Br+.
    MassAxis axis;
    axis.MassToSample = [](double m) { return 1000 * std::sqrt(std::max(m, 0.0)); };
    axis.SampleToMass = [](double s) { return (s / 1000) * (s / 1000); };
    axis.NbrSamples = 20000;
    double mono = 0;
    ASSERT_EQ(VmGetMoleculeMass("C6H5Br+", &mono), VM_SUCCESS);
    FittedPeak peak{mono, 250, 6, 6, 0};
    const double fwhm = fittedFwhm(peak, axis);
    // The width in mass is 6 samples times dm/ds = 2·sqrt(m)/1000.
    EXPECT_NEAR(fwhm, 6 * 2 * std::sqrt(mono) / 1000, 1e-6);
    const double R = mono / fwhm;
    const auto fine = isotopePattern("C6H5Br+", 0);
    // Using molecular mass / R as the line width merges the fine structure, so it has fewer lines
    // than the width-0 pattern.
    const auto merged = isotopePattern("C6H5Br+", molecularMass(mono, 1) / R);
    ASSERT_TRUE(fine && merged);
    EXPECT_GT(fine->Masses.size(), merged->Masses.size());

    const PatternOverlay o = patternOverlay(*merged, mono, peak, axis);
    ASSERT_FALSE(o.Samples.empty());
    // The overlay starts at the sample of the first pattern mass minus 0.5 Th, truncated to whole
    // Th, then truncated to a whole sample.
    EXPECT_EQ(o.Samples.front(), std::trunc(axis.MassToSample(std::trunc(merged->Masses.front() - 0.5))));
    // The overlay at the fitted position is the fitted amplitude.
    const double s0 = axis.MassToSample(mono);
    // Y is indexed by offset from the first sample; the apex is searched within ±3 samples of the
    // fitted position.
    const size_t j = size_t(std::lround(s0 - o.Samples.front()));
    double apex = 0;
    for (size_t k = j - 3; k <= j + 3; ++k)
        apex = std::max(apex, o.Y[k]);
    EXPECT_NEAR(apex, 250, 250 * 0.05);
    // Br-81 about as high as Br-79.
    const double s81 = axis.MassToSample(mono + 1.998);
    const size_t j81 = size_t(std::lround(s81 - o.Samples.front()));
    EXPECT_NEAR(o.Y[j81], 250 * 0.97, 250 * 0.1);

    // A pattern beyond the spectrum draws nothing.
    axis.NbrSamples = 1000;
    EXPECT_TRUE(patternOverlay(*merged, mono, peak, axis).Samples.empty());
}

TEST(MassIdRules, WebLookupAddress)
{
    struct Case
    {
        const char *formula, *url;
    } cases[] = {
        {"C2H5O+", "https://webbook.nist.gov/cgi/cbook.cgi?Formula=C2H5O&Units=SI"},
        {"SO4--", "https://webbook.nist.gov/cgi/cbook.cgi?Formula=SO4&Units=SI"},
        {"[13C]H4+", "https://webbook.nist.gov/cgi/cbook.cgi?Formula=%5B13C%5DH4&Units=SI"},
        {"A&B=C#D E", "https://webbook.nist.gov/cgi/cbook.cgi?Formula=A%26B%3DC%23D%20E&Units=SI"},
    };
    // The expected addresses drop the charge signs and percent-encode brackets, &, =, # and spaces
    // in the formula.
    for (const Case &c : cases)
        EXPECT_EQ(webLookupUrl(c.formula), c.url) << c.formula;
}
