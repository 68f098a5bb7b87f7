// SPDX-License-Identifier: GPL-3.0-or-later
// The peak table editor's rules and its mass-table file, run under C and comma-decimal locales.
#include "isotope_merge.h"
#include "peak_table_rules.h"
#include "toollib.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

using namespace corvix;

namespace {

// Test inputs for the border and decimal rules; both must be refused as a resolving power, and NaN
// also as a mass or threshold.
const double inf = std::numeric_limits<double>::infinity();
const double nan = std::numeric_limits<double>::quiet_NaN();

// Reads the whole file in binary mode, so the CR LF line ends written by the mass-table code stay
// as they are when compared byte for byte.
std::string slurp(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Makes a fresh folder under /tmp for one test and deletes it with everything in it when the test
// ends.
class TempFolder
{
  public:
    // mkdtemp replaces the six X characters in the buffer with a unique suffix and creates the
    // folder, so the buffer must be writable, not a string literal.
    TempFolder()
    {
        char templ[] = "/tmp/peaktable-XXXXXX";
        m_path = ::mkdtemp(templ);
    }
    ~TempFolder() { std::filesystem::remove_all(m_path); }
    std::string file(const char *name) const { return m_path + "/" + name; }
    const std::string &path() const { return m_path; }

  private:
    std::string m_path;
};

} // namespace

// Cells are written with five decimals and the chosen separator, and read with either separator
// around surrounding blanks. Text that is not a plain number is refused, including "inf", "nan"
// and formulas.
TEST(PeakTableRules, CellsAndBorders)
{
    EXPECT_EQ(cellText(18.0106, '.'), "18.01060");
    EXPECT_EQ(cellText(18.0106, ','), "18,01060");
    EXPECT_EQ(cellText(-0.5, ','), "-0,50000");
    EXPECT_EQ(cellNumber("18,0106"), 18.0106);
    EXPECT_EQ(cellNumber(" 28 "), 28.0);
    for (const char *bad : {"", "  ", "abc", "1.2.3", "inf", "nan", "C2H6O"})
        EXPECT_FALSE(cellNumber(bad)) << bad;

    struct Case
    {
        double mass, r;
        bool usable;
        const char *low, *high;
    };
    // A usable case puts the borders at mass·(1 ∓ 1/R): 100 at R 1000 gives 99.9 and 100.1. Every
    // other case must give no borders at all rather than infinite or NaN ones.
    const Case cases[] = {
        {100, 1000, true, "99.90000", "100.10000"},
        {100, 0, false, "", ""},      // R0 = 0: the limits would be infinite
        {100, -5, false, "", ""},     // no resolving power is negative
        {100, 1e-300, false, "", ""}, // the limits overflow single precision
        {100, inf, false, "", ""},
        {100, nan, false, "", ""},
        {nan, 1000, false, "", ""},
    };
    for (const Case &c : cases) {
        const auto b = resolutionBorders(c.mass, c.r);
        ASSERT_EQ(b.has_value(), c.usable) << c.mass << " R " << c.r;
        if (b) {
            EXPECT_EQ(cellText(b->first, '.'), c.low);
            EXPECT_EQ(cellText(b->second, '.'), c.high);
        }
    }
}

// Thresholds are fractions of the largest peak, which is 100 here. At 0.01 the cut is at 1, so 100
// and 2 pass and 0.5 does not. No threshold passes nothing, and a zero threshold passes
// everything.
TEST(PeakTableRules, ThresholdsDecimalsAndOptionWord)
{
    const std::vector<double> pattern{100, 2, 0.5};
    EXPECT_EQ(countPassing(pattern, 0.01), 2);
    EXPECT_EQ(countPassing(pattern, 0.005), 3); // exactly 100 x threshold passes
    EXPECT_EQ(countPassing(pattern, std::nullopt), 0);
    EXPECT_EQ(countPassing(pattern, 0.0), 3);

    // Decimals grow with smaller thresholds: 0.01 gives 1 and 0.0001 gives 3. The count never
    // falls below 1, even for a threshold of 10, and is capped at 8. Zero, negative and NaN
    // thresholds also give 8.
    const std::pair<double, int> decimals[] = {{0.01, 1}, {0.001, 2}, {0.0001, 3}, {1e-12, 8},
                                               {10.0, 1}, {0.0, 8},   {-1.0, 8},   {nan, 8}};
    for (const auto &[t, d] : decimals)
        EXPECT_EQ(abundanceDecimals(t), d) << t;

    struct Word
    {
        int level;
        bool custom, peaks, segments, bufs, writes;
        int word;
    };
    // The four expected option words are checked as whole numbers against each combination of
    // level and flags.
    const Word words[] = {{4, false, true, true, false, false, 1540},
                          {9, true, true, true, true, true, 7945},
                          {0, false, false, false, false, false, 0},
                          {12, false, false, false, false, false, 9}};
    for (const Word &w : words)
        EXPECT_EQ(optionsWord(w.level, w.custom, w.peaks, w.segments, w.bufs, w.writes), w.word);
}

TEST(PeakTableRules, LabelChoicesAndMessages)
{
    // The caption carries the mass cell text as given. Each choice quotes the current label or the
    // entered formula in double quotes.
    const LabelQuestion q = labelQuestion("46.04186", "ethanol", "C2H6O");
    EXPECT_EQ(q.Caption, "Adjust label for mass 46.04186 ?");
    EXPECT_EQ(q.Text, "Choose whether the peak label should be adjusted to the\nmolecular formula entered or "
                      "leave the label unchanged.");
    ASSERT_EQ(q.Choices.size(), 2u);
    EXPECT_EQ(q.Choices[0], "keep current label: \"ethanol\"");
    EXPECT_EQ(q.Choices[1], "set label to formula entered: \"C2H6O\"");
    EXPECT_EQ(invalidFormulaText("xyz"), "xyz is not a valid mass or chemical formula");
    // An empty formula still gets the message, with nothing before the leading space.
    EXPECT_EQ(invalidFormulaText(""), " is not a valid mass or chemical formula");
}

TEST(PeakTableRules, IsotopeClusterLabelsBordersAndOrder)
{
    // Listed out of order; the 0.5 % isotope stays below the threshold.
    const IsotopePattern pattern{{19.01, 18.0106, 20.0148}, {0.5, 100, 2}};
    // Borders here are mass·(1 ∓ 1/R0): 18.0106·0.999 and 20.0148·1.001. The 0.5 isotope falls
    // under the cut at 1 % of 100.
    ClusterOptions o;
    o.Threshold = 0.01;
    o.R0 = 1000;
    o.M0 = 0;
    o.Dm = 0; // a step: R = R0 above m0
    std::vector<CPeakPar> c = isotopeCluster(pattern, "H2O", o);
    ASSERT_EQ(c.size(), 2u);
    // Labels carry the rounded nominal mass and the abundance with one decimal, from
    // abundanceDecimals(0.01). The output is sorted by mass even though the pattern lists 19.01
    // first.
    EXPECT_EQ(c[0].Label, "18-H2O (100.0%)");
    EXPECT_EQ(c[1].Label, "20-H2O (2.0%)");
    EXPECT_FLOAT_EQ(c[0].Mass, 18.0106f);
    EXPECT_FLOAT_EQ(c[0].LowBorder, 18.0106f * 0.999f);
    EXPECT_FLOAT_EQ(c[1].HighBorder, 20.0148f * 1.001f);

    // Share of the sum (102.5 %), three decimals at 0.0001; no borders when not asked for.
    o.Threshold = 0.0001;
    o.RelativeAbundance = false;
    o.GenerateBorders = false;
    c = isotopeCluster(pattern, "H2O", o);
    ASSERT_EQ(c.size(), 3u);
    // With shares of the sum, 100 / 102.5 = 97.561 % and 0.5 / 102.5 = 0.488 %. Three decimals
    // follow from threshold 0.0001, which also lets the 19 u isotope pass.
    EXPECT_EQ(c[0].Label, "18-H2O (97.561%)");
    EXPECT_EQ(c[1].Label, "19-H2O (0.488%)");
    EXPECT_EQ(c[2].LowBorder, 0.0f);

    // A model without resolving power (R0 = 0) gives limits 0, never infinite ones.
    o.GenerateBorders = true;
    o.R0 = 0;
    c = isotopeCluster(pattern, "H2O", o);
    for (const CPeakPar &p : c) {
        EXPECT_EQ(p.LowBorder, 0.0f);
        EXPECT_EQ(p.HighBorder, 0.0f);
    }
}

TEST(PeakTableRules, SortKeepsEqualMassesInOrderAndRefusesBadCells)
{
    // Comma and dot decimals may be mixed between lines. After sorting, the two 28 u lines keep
    // their input order b before c, so the sort must be stable.
    ParsedLines p = parseLines(
        {{"b", "28", "27.9", "28.1"}, {"a", "18,0106", "18", "18.02"}, {"c", "28", "27.8", "28.2"}});
    ASSERT_TRUE(p.Error.empty());
    sortByMass(p.Lines);
    EXPECT_EQ(p.Lines[0].Label, "a");
    EXPECT_EQ(p.Lines[1].Label, "b");
    EXPECT_EQ(p.Lines[2].Label, "c");
    // One unreadable cell fails the whole parse. No lines are returned, and the error quotes the
    // cell, here the empty one.
    p = parseLines({{"a", "18", "17", "19"}, {"b", "28", "", "29"}});
    EXPECT_TRUE(p.Lines.empty());
    EXPECT_EQ(p.Error, "'' is not a valid floating point value");
}

TEST(PeakTableRules, TableForTheDataFile)
{
    // Calibration sample = 100 sqrt(mass) - 50 (mode 0), 1000 samples: masses 0.25 to 110.
    const double params[] = {100, -50};
    // The index comments give the expected class of each line. Lines with any empty or blank cell
    // are listed by index, not counted. Limits outside 0.25 to 110 count as out of range.
    // Reversed, equal or beyond-float limits count as unusable.
    const std::vector<PeakLine> lines{
        {"H2O", "18", "17.9", "18.1"},
        {"", "", "", ""},                      // empty: deleted
        {"low_mass", "0.1", "0.05", "0.15"},   // before the first sample
        {"too high", "120", "119.9", "120.1"}, // past the last sample
        {"reversed", "40", "40.2", "39.8"},    // lower limit not below upper
        {"flat", "40", "40", "40"},            // nor here
        {"huge", "40", "39", "1e39"},          // no float
        {"C_2", "28", "27.9", "28.1"},
        {"x", "30", "29.9", " "}, // blank cell: deleted
    };
    HdfPeakTable t = hdfPeakTable(lines, 0, params, 1000);
    ASSERT_TRUE(t.Error.empty());
    EXPECT_EQ(t.EmptyLines, (std::vector<int>{1, 8}));
    EXPECT_EQ(t.OutOfRange, 2);
    EXPECT_EQ(t.Unusable, 3);
    ASSERT_EQ(t.Peaks.size(), 2u);
    EXPECT_STREQ(t.Peaks[0].Label, "H2O");
    // An underscore in a label becomes a space in the written table, while the float limits keep
    // their values.
    EXPECT_STREQ(t.Peaks[1].Label, "C 2");
    EXPECT_FLOAT_EQ(t.Peaks[1].LowBorder, 27.9f);

    // A label past 63 bytes is cut, never inside a character.
    const std::string longLabel = std::string(62, 'a') + "\xC3\xA9" + "bc";
    t = hdfPeakTable({{longLabel, "18", "17.9", "18.1"}}, 0, params, 1000);
    ASSERT_EQ(t.Peaks.size(), 1u);
    EXPECT_EQ(std::string(t.Peaks[0].Label), std::string(62, 'a'));

    // A bad cell anywhere: nothing deleted, nothing written.
    t = hdfPeakTable({{"a", "", "", ""}, {"b", "18", "x", "19"}}, 0, params, 1000);
    EXPECT_EQ(t.Error, "'x' is not a valid floating point value");
    EXPECT_TRUE(t.EmptyLines.empty());
    EXPECT_TRUE(t.Peaks.empty());

    // Nothing left: the message counts every reason.
    t = hdfPeakTable({{"a", "", "1", "2"}, {"b", "120", "119.9", "120.1"}, {"c", "5", "6", "4"}}, 0, params,
                     1000);
    EXPECT_TRUE(t.Peaks.empty());
    const std::string why = nothingToWriteText(t);
    EXPECT_NE(why.find("1 line with an empty mass or limit"), std::string::npos) << why;
    EXPECT_NE(why.find("1 line with limits outside the spectrum"), std::string::npos) << why;
    EXPECT_NE(why.find("1 line whose lower limit is not below the upper limit"), std::string::npos) << why;
}

TEST(MassTableFile, WrittenByteForByte)
{
    // The file starts with the line count, then label, mass, lower and upper limit separated by
    // tabs, with CR LF after every line. Values pass through float and are written with 15
    // significant digits, so 18,0106 becomes 18.0105991363525. Spaces, tabs, CR and LF in labels
    // become underscores, and an empty label is written as noLabel.
    const MassTableText t = formatMassTable({{"H2O", "18,0106", "17,99", "18,03"},
                                             {"Li 7", "7", "6.9", "7.1"},
                                             {"", "28", "27.9", "28.1"},
                                             {"tab\there\r\nand", "1", "0.5", "1.5"}});
    ASSERT_TRUE(t.Error.empty());
    EXPECT_EQ(t.Text, "4\r\n"
                      "H2O\t18.0105991363525\t17.9899997711182\t18.0300006866455\r\n"
                      "Li_7\t7\t6.90000009536743\t7.09999990463257\r\n"
                      "noLabel\t28\t27.8999996185303\t28.1000003814697\r\n"
                      "tab_here__and\t1\t0.5\t1.5\r\n");
    // A bad cell in any line leaves the text empty instead of writing a partial table.
    const MassTableText bad = formatMassTable({{"a", "1", "0.5", "1.5"}, {"b", "C2H6O", "1", "2"}});
    EXPECT_TRUE(bad.Text.empty());
    EXPECT_EQ(bad.Error, "'C2H6O' is not a valid floating point value");
    EXPECT_EQ(formatMassTable({}).Text, "0\r\n");
}

TEST(MassTableFile, ReadBack)
{
    // The same file is read under both separators: commas and dots in the file are accepted either
    // way, and the returned cells use the requested separator. Underscores read back as spaces,
    // noLabel as an empty label, and a comma in a label as a dot.
    for (char sep : {'.', ','}) {
        const auto cell = [sep](const char *text) {
            std::string s = text;
            std::replace(s.begin(), s.end(), '.', sep);
            return s;
        };
        // CR LF, LF and a last line without its end.
        const MassTableRead r = parseMassTable("4\r\nH2O\t18,0106\t17,99\t18,03\r\nLi_7\t7\t6.9\t7.1\n"
                                               "noLabel\t28\t27.9\t28.1\r\nx,y\t1\t0.5\t1.5",
                                               sep);
        ASSERT_TRUE(r.Error.empty()) << r.Error;
        ASSERT_FALSE(r.Ignored);
        const std::vector<PeakLine> want{{"H2O", cell("18.01060"), cell("17.99000"), cell("18.03000")},
                                         {"Li 7", cell("7.00000"), cell("6.90000"), cell("7.10000")},
                                         {"", cell("28.00000"), cell("27.90000"), cell("28.10000")},
                                         {"x.y", cell("1.00000"), cell("0.50000"), cell("1.50000")}};
        EXPECT_EQ(r.Lines, want);
    }
    // Round trip: what is written reads back as the same table (labels a_b become a b).
    const std::vector<PeakLine> table{{"a_b", "18.01060", "17.99000", "18.03000"},
                                      {"", "1.00000", "0.50000", "1.50000"}};
    const MassTableRead back = parseMassTable(formatMassTable(table).Text, '.');
    ASSERT_EQ(back.Lines.size(), 2u);
    EXPECT_EQ(back.Lines[0].Label, "a b");
    EXPECT_EQ(back.Lines[1], table[1]);

    struct Bad
    {
        const char *text;
        bool ignored;
        const char *error;
    };
    const Bad bad[] = {
        {"0\r\n", true, ""},
        {"abc\r\nH2O\t18\t17\t19\r\n", true, ""},
        {"", true, ""},
        {"-3\r\n", true, ""},
        {"3\r\na\t1\t0\t2\r\n", false, "The mass table announces 3 lines but holds only 1."},
        {"2\r\na\t1\t0\t2\r\nb\t1\t0\r\n", false,
         "Line 3 of the mass table: '' is not a valid floating point value"},
        {"1\r\na\tone\t0\t2\r\n", false,
         "Line 2 of the mass table: 'one' is not a valid floating point value"},
        {"1\r\na\t1\t0\t2\textra\r\n", false,
         "Line 2 of the mass table: '2\textra' is not a valid floating point value"},
    };
    for (const Bad &b : bad) {
        const MassTableRead r = parseMassTable(b.text, '.');
        EXPECT_EQ(r.Ignored, b.ignored) << b.text;
        EXPECT_EQ(r.Error, b.error) << b.text;
        EXPECT_TRUE(r.Lines.empty()) << b.text;
    }
}

TEST(MassTableFile, ReplacedOnlyWhenComplete)
{
    TempFolder dir;
    const std::string path = dir.file("table.txt");
    std::string error;
    // The old file's mode is set to 0640 so the test can check that replacing the file keeps it.
    ASSERT_TRUE(writeFileReplacing(path, "1\r\nold\t1\t0\t2\r\n", error)) << error;
    ::chmod(path.c_str(), 0640);
    ASSERT_TRUE(writeFileReplacing(path, "1\r\nnew\t1\t0\t2\r\n", error)) << error;
    EXPECT_EQ(slurp(path), "1\r\nnew\t1\t0\t2\r\n");
    struct stat st
    {
    };
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(*readMassTableFile(path), "1\r\nnew\t1\t0\t2\r\n");
    // A folder that cannot take the new file leaves the old one alone and no temporary behind.
    if (::geteuid() != 0) {
        ::chmod(dir.path().c_str(), 0500);
        EXPECT_FALSE(writeFileReplacing(path, "x", error));
        EXPECT_FALSE(error.empty());
        ::chmod(dir.path().c_str(), 0700);
        EXPECT_EQ(slurp(path), "1\r\nnew\t1\t0\t2\r\n");
    }
    // A missing parent folder must fail as well. Afterwards only table.txt may remain in the
    // folder, so no failed write may leave a temporary file.
    EXPECT_FALSE(writeFileReplacing(dir.file("missing/table.txt"), "x", error));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
    // A file that does not exist reads as an empty optional, not as empty text.
    EXPECT_FALSE(readMassTableFile(dir.file("none.txt")));
}

TEST(IsotopeMergeDistance, NominalClustersStayApart)
{
    // 13C steps (1.00335 u) beside 37Cl steps (0.998 u each), and a protein whose mass defect
    // puts adjacent clusters less than 1 u apart: every cluster stays a peak of its own.
    struct Case
    {
        const char *formula;
        double resolvingPower;
        int atLeast;
    };
    const Case cases[] = {
        {"C6H5Cl", 0, 5}, {"C6H5Cl", 100, 5}, {"C254H377N65O75S6", 4000, 20}, {"C254H377N65O75S6", 0, 20}};
    for (const Case &c : cases) {
        double mass = 0;
        // VmGetIsotopePattern is called twice: with null buffers it reports the count with
        // VM_SIZE, then it fills buffers of that size. Neighbouring merged peaks must be 1 u apart
        // within 0.02 u, so no two nominal clusters were merged.
        ASSERT_EQ(VmGetMoleculeMass(c.formula, &mass), VM_SUCCESS);
        const double d = isotopeMergeDistance(mass, c.resolvingPower);
        int n = 0;
        ASSERT_EQ(VmGetIsotopePattern(c.formula, d, &n, nullptr, nullptr), VM_SIZE);
        std::vector<double> m(static_cast<size_t>(n)), a(static_cast<size_t>(n));
        ASSERT_EQ(VmGetIsotopePattern(c.formula, d, &n, m.data(), a.data()), VM_SUCCESS);
        EXPECT_GE(n, c.atLeast) << c.formula << " R " << c.resolvingPower;
        for (int i = 1; i < n; ++i)
            EXPECT_NEAR(m[size_t(i)] - m[size_t(i - 1)], 1.0, 0.02) << c.formula << " " << i;
    }
    // A resolving power high enough keeps the fine structure's merge distance at m/R.
    EXPECT_DOUBLE_EQ(isotopeMergeDistance(100, 1e6), 1e-4);
}
