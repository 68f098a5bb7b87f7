// SPDX-License-Identifier: GPL-3.0-or-later
#include "datafile.h"
#include "fixture_file.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <hdf5.h>
#include <iterator>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace corvix::test;

namespace {

// Builds a peak whose mass is the midpoint of its borders, e.g. 3.9 and 4.1 give 4.0; every other
// field stays zero.
TPeakPar makePeak(const char *label, float lo, float hi)
{
    TPeakPar p{};
    // Copying at most sizeof Label - 1 bytes leaves the last byte as the zero set by p{}, so even
    // a label that is too long ends terminated.
    std::strncpy(p.Label, label, sizeof p.Label - 1);
    p.Mass = (lo + hi) / 2;
    p.LowBorder = lo;
    p.HighBorder = hi;
    return p;
}

// Chunk dimensions and deflate use of the peak data, read with HDF5 directly.
struct Layout
{
    std::vector<hsize_t> chunk;
    bool deflate = false;
};

// Reads the chunk shape and filter use of /PeakData/PeakData through HDF5. The test does not check
// any of the handles, so a missing dataset only shows up as a wrong layout.
Layout peakLayout(const std::string &path)
{
    Layout l;
    hid_t f = H5Fopen(path.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
    hid_t ds = H5Dopen2(f, "/PeakData/PeakData", H5P_DEFAULT);
    hid_t dcpl = H5Dget_create_plist(ds);
    // Always four entries, so the result can be compared as a whole with the four-element vectors
    // in the cases.
    l.chunk.resize(4);
    H5Pget_chunk(dcpl, 4, l.chunk.data());
    // Counts as compressed whenever any filter is set on the dataset, whichever filter it is.
    l.deflate = H5Pget_nfilters(dcpl) > 0;
    H5Pclose(dcpl);
    H5Dclose(ds);
    H5Fclose(f);
    return l;
}

// The statistics stored with one write's calibration, read with HDF5 directly from the
// statistics table (a row per write: count, then the values; empty: none).
std::vector<double> writeStats(const std::string &path, int write)
{
    std::vector<double> v;
    hid_t f = H5Fopen(path.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
    // A file with no statistics table gives an empty result for every write.
    if (H5Lexists(f, "/MassCalibration/WriteStatistics", H5P_DEFAULT) > 0) {
        hid_t ds = H5Dopen2(f, "/MassCalibration/WriteStatistics", H5P_DEFAULT);
        hid_t space = H5Dget_space(ds);
        hsize_t dims[2] = {};
        // The table must be two-dimensional, and the write must be one of its rows; otherwise the
        // result stays empty.
        if (H5Sget_simple_extent_ndims(space) == 2 && H5Sget_simple_extent_dims(space, dims, nullptr) == 2 &&
            hsize_t(write) < dims[0]) {
            std::vector<double> row(dims[1]);
            const hsize_t start[2] = {hsize_t(write), 0}, count[2] = {1, dims[1]};
            H5Sselect_hyperslab(space, H5S_SELECT_SET, start, nullptr, count, nullptr);
            hid_t mem = H5Screate_simple(2, count, nullptr);
            H5Dread(ds, H5T_NATIVE_DOUBLE, mem, space, H5P_DEFAULT, row.data());
            H5Sclose(mem);
            // The count is stored as a double in column 0. A zero count, or a count that does not
            // fit the row width, gives an empty result. Example: the row {2, 1, 2, 0, 0} gives {1,
            // 2}, and columns 3 and 4 must be zero.
            const size_t n = size_t(row[0]);
            if (n >= 1 && n < row.size())
                v.assign(row.begin() + 1, row.begin() + 1 + long(n));
            // Nothing of longer statistics stored before is left past the count.
            for (size_t k = 1 + n; k < row.size(); ++k)
                EXPECT_EQ(row[k], 0.0) << "write " << write << " column " << k;
        }
        H5Sclose(space);
        H5Dclose(ds);
    }
    H5Fclose(f);
    return v;
}

// Each test gets a fresh fixture file with a second TOF in its own temporary folder. TearDown
// closes everything the library still holds open between calls.
class DataFileWrite : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        spec.secondTof = true;
        ASSERT_TRUE(makeFixture(path, spec));
    }
    void TearDown() override { VmCloseAll(); }

    TempDir dir;
    // Members are initialised in the order they are declared, so dir exists before path is taken
    // from it.
    std::string path = dir.file("fixture.h5");
    FixtureSpec spec;
};

// Progress callback that records every percentage it is given in the vector passed as user; it
// returns 0 in every case.
int recordProgress(double percent, void *user)
{
    static_cast<std::vector<double> *>(user)->push_back(percent);
    return 0;
}

TEST_F(DataFileWrite, NewPeakTableIntegratesEveryTofSpectrum)
{
    // Asking for the descriptor first makes the library hold the file open, so the rewrite below
    // must work on a file the library already has open.
    TH5Descriptor d{};
    ASSERT_EQ(VmGetH5Descriptor(path.c_str(), &d), VM_SUCCESS); // the library now holds the file open
    // TOF 1: samples 12..13 and 62; TOF 2 (i = 20 sqrt(m) + 1): samples 21..23 for the first peak.
    const TPeakPar peaks[] = {makePeak("low", 0.99f, 1.21f), makePeak("high", 35.99f, 36.01f)};
    std::vector<double> progress;
    ASSERT_EQ(VmChangePeakTable2(path.c_str(), peaks, 2, 4 + 512 + 1024, recordProgress, &progress),
              VM_SUCCESS);
    // The rewrite must report progress at least once, in order, ending at exactly 100.
    ASSERT_FALSE(progress.empty());
    EXPECT_DOUBLE_EQ(progress.back(), 100.0);
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));

    ASSERT_EQ(VmGetH5Descriptor(path.c_str(), &d), VM_SUCCESS);
    EXPECT_EQ(d.NbrPeaks, 2);
    ASSERT_TRUE(d.HasPeakData && d.HasPeakData2);
    // Holds 2 peaks × 3 segments × 4 bufs × 3 writes. The order follows the index in the lambda
    // below: writes outermost, then bufs, then segments, with peaks varying fastest.
    std::vector<float> block(2 * 3 * 4 * 3);
    ASSERT_EQ(VmGetPeakData(path.c_str(), 0, 2, 0, 3, 0, 4, 0, 3, block.data()), VM_SUCCESS);
    const auto at = [&](int w, int b, int s, int p) {
        // Example: at(2, 1, 2, 0) is ((2*4+1)*3+2)*2+0 = 58.
        return block[static_cast<std::size_t>(((w * 4 + b) * 3 + s) * 2 + p)];
    };
    // Fixture calibration i = 10 sqrt(m) + 2: borders 0.99 and 1.21 fall at 11.95 and 13, so
    // samples 12 and 13 are summed. Mass 36 lies at 62, inside the narrow second window.
    EXPECT_FLOAT_EQ(at(2, 1, 2, 0), fixtureValue(2, 1, 2, 12) + fixtureValue(2, 1, 2, 13));
    EXPECT_FLOAT_EQ(at(0, 3, 1, 1), fixtureValue(0, 3, 1, 62));
    // Reads peak 0, segment 0, buf 0, write 1 of the second TOF. The expected value adds 0.5 to
    // each fixture sample there.
    ASSERT_EQ(VmGetPeakData2(path.c_str(), 0, 1, 0, 1, 0, 1, 1, 1, block.data()), VM_SUCCESS);
    float want = 0;
    for (int i = 21; i <= 23; ++i)
        want += fixtureValue(1, 0, 0, i) + 0.5f;
    EXPECT_FLOAT_EQ(block[0], want);
    TPeakPar p{};
    // Index 1 selects the second peak of the table, in the order it was given.
    ASSERT_EQ(VmGetPeakParametersFromH5(path.c_str(), &p, 1), VM_SUCCESS);
    EXPECT_STREQ(p.Label, "high");
}

// Peak borders at sample positions lo and hi, and the samples inside (first > last: none).
struct Window
{
    // lo and hi are fractional sample positions. first and last are the inclusive samples the test
    // expects to be summed.
    double lo, hi;
    int first, last;
};

// Each peak value of a rewrite of file with the windows against the plain sum of its own samples.
void expectWindowSums(const std::string &file, const std::vector<Window> &windows)
{
    // Mass of a sample position on the fixture calibration i = 10 sqrt(m) + 2.
    const auto mass = [](double i) { return static_cast<float>(std::pow((i - 2) / 10, 2)); };
    std::vector<TPeakPar> peaks;
    for (const Window &w : windows)
        peaks.push_back(makePeak("w", mass(w.lo), mass(w.hi)));
    const int P = static_cast<int>(peaks.size());
    ASSERT_EQ(VmChangePeakTable2(file.c_str(), peaks.data(), P, 4, nullptr, nullptr), VM_SUCCESS);
    std::vector<float> block(static_cast<std::size_t>(P) * 3 * 4 * 3);
    ASSERT_EQ(VmGetPeakData(file.c_str(), 0, P, 0, 3, 0, 4, 0, 3, block.data()), VM_SUCCESS);
    // Releases the library's handles on this file before the checks, which need only the block
    // read above.
    VmCloseAll();
    for (int w = 0; w < 3; ++w)
        for (int b = 0; b < 4; ++b)
            for (int s = 0; s < 3; ++s)
                for (int p = 0; p < P; ++p) {
                    double want = 0;
                    for (int i = windows[p].first; i <= windows[p].last; ++i)
                        want += fixtureValue(w, b, s, i);
                    SCOPED_TRACE(testing::Message()
                                 << "write " << w << " buf " << b << " seg " << s << " peak " << p);
                    EXPECT_EQ(block[static_cast<std::size_t>(((w * 4 + b) * 3 + s) * P + p)],
                              static_cast<float>(want));
                }
}

// Each peak value is the plain sum of its own samples, whatever its neighbours and however the TOF
// data are stored.
TEST(DataFilePeakWindows, EachWindowIsSummedOnItsOwnSamples)
{
    // Local type that shadows the file-level Layout. It gives the fixture's compression level,
    // whether the fixture is built as planned, and the storage layout HDF5 must then report.
    struct Layout
    {
        const char *name;
        int compression;
        bool planned;
        H5D_layout_t stored;
    };
    // Chunks and one contiguous block are read straight from the file, compressed chunks through HDF5.
    for (const Layout layout :
         {Layout{"chunked", 0, false, H5D_CHUNKED}, Layout{"contiguous", 0, true, H5D_CONTIGUOUS},
          Layout{"compressed", 1, false, H5D_CHUNKED}}) {
        SCOPED_TRACE(layout.name);
        TempDir dir;
        const std::string file = dir.file("wide.h5");
        FixtureSpec wide;
        wide.samples = 1200;
        wide.tofCompression = layout.compression;
        wide.planned = layout.planned;
        ASSERT_TRUE(makeFixture(file, wide));
        // Confirms the fixture really produced the storage being tested; otherwise all three
        // passes could run on the same kind of file.
        hid_t f = H5Fopen(file.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
        hid_t ds = H5Dopen2(f, "/FullSpectra/TofData", H5P_DEFAULT);
        hid_t dcpl = H5Dget_create_plist(ds);
        EXPECT_EQ(H5Pget_layout(dcpl), layout.stored);
        EXPECT_EQ(H5Pget_nfilters(dcpl) > 0, layout.compression > 0);
        H5Pclose(dcpl);
        H5Dclose(ds);
        H5Fclose(f);
        // Narrow windows that overlap, touch, nest, lie far apart, are given high to low, or reach
        // past either end; and wide nested ones that add up to several spectra.
        expectWindowSums(file, {{4.5, 9.5, 5, 9},
                                {7.5, 12.5, 8, 12},
                                {12.5, 13.5, 13, 13},
                                {19.5, 30.5, 20, 30},
                                {21.5, 24.5, 22, 24},
                                {40.5, 39.5, 40, 40},
                                {2, 3.5, 2, 3},
                                {599.5, 610.5, 600, 610},
                                {604.5, 604.5, 1, 0},
                                {900.5, 1500, 901, 1199},
                                {1300, 1400, 1, 0},
                                {1000.5, 1001.5, 1001, 1001}});
        // Five identical windows over the whole spectrum plus one nested inside them, so one
        // sample feeds six peaks.
        expectWindowSums(file, {{2, 1500, 2, 1199},
                                {2, 1500, 2, 1199},
                                {2, 1500, 2, 1199},
                                {2, 1500, 2, 1199},
                                {2, 1500, 2, 1199},
                                {500.5, 900.5, 501, 900}});
    }
}

TEST_F(DataFileWrite, OptionWordSetsChunkingAndCompression)
{
    // A single peak at mass 4 is enough, because only the storage of the peak data is checked.
    const TPeakPar peaks[] = {makePeak("x", 3.9f, 4.1f)};
    struct Case
    {
        int options;
        std::vector<hsize_t> chunk;
        bool deflate;
    };
    // Each option word is paired with the chunk shape and compression HDF5 must then report for
    // the rewritten peak data. The cases run in order on the same file, so each rewrite replaces
    // the layout left by the one before.
    const Case cases[] = {
        {1540, {1, 4, 3, 1}, true},
        {0, {1, 4, 3, 1}, false},
        {9 + 256 + 512, {1, 1, 1, 1}, true},
        {7945, {3, 4, 3, 1}, true},
        {256 + 1024 + 2048, {1, 4, 3, 1}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.options);
        ASSERT_EQ(VmChangePeakTable2(path.c_str(), peaks, 1, c.options, nullptr, nullptr), VM_SUCCESS);
        const Layout l = peakLayout(path);
        EXPECT_EQ(l.chunk, c.chunk);
        EXPECT_EQ(l.deflate, c.deflate);
    }
    // Option word 10, a null peak list and a NaN border are each refused. The NaN gives a
    // different code from the two bad arguments.
    EXPECT_EQ(VmChangePeakTable2(path.c_str(), peaks, 1, 10, nullptr, nullptr), VM_INVALID_PARAM);
    EXPECT_EQ(VmChangePeakTable2(path.c_str(), nullptr, 1, 4, nullptr, nullptr), VM_INVALID_PARAM);
    TPeakPar bad = peaks[0];
    bad.HighBorder = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(VmChangePeakTable2(path.c_str(), &bad, 1, 4, nullptr, nullptr), VM_INVALID_VALUE);
}

TEST_F(DataFileWrite, PeakTableFromAnotherFileAndMissingPeakData)
{
    const std::string source = dir.file("source.h5");
    FixtureSpec other;
    // A second fixture serves as the source whose one-peak table is copied.
    ASSERT_TRUE(makeFixture(source, other));
    const TPeakPar peaks[] = {makePeak("only", 3.9f, 4.1f)};
    ASSERT_EQ(VmChangePeakTable2(source.c_str(), peaks, 1, 4, nullptr, nullptr), VM_SUCCESS);

    const std::string bare = dir.file("bare.h5");
    FixtureSpec noPeaks;
    // A file with TOF data but no peak data, so copying the table must create the peak data from
    // nothing.
    noPeaks.peaks = false;
    ASSERT_TRUE(makeFixture(bare, noPeaks));
    TH5Descriptor d{};
    ASSERT_EQ(VmGetH5Descriptor(bare.c_str(), &d), VM_SUCCESS);
    EXPECT_FALSE(d.HasPeakData);
    EXPECT_TRUE(d.HasTofData);
    ASSERT_EQ(VmChangePeakTableFromFile2(bare.c_str(), source.c_str(), 4, nullptr, nullptr), VM_SUCCESS);
    ASSERT_EQ(VmGetH5Descriptor(bare.c_str(), &d), VM_SUCCESS);
    EXPECT_EQ(d.NbrPeaks, 1);
    EXPECT_TRUE(d.HasPeakData);
    float v = 0;
    // Reads peak 0, segment 1, buf 2, write 0. Mass 4 maps to sample 10*2+2 = 22, and the narrow
    // window sums that sample alone.
    ASSERT_EQ(VmGetPeakData(bare.c_str(), 0, 1, 1, 1, 2, 1, 0, 1, &v), VM_SUCCESS);
    EXPECT_FLOAT_EQ(v, fixtureValue(0, 2, 1, 22));
    // Rebuilding from its own table keeps the table.
    ASSERT_EQ(VmChangePeakTableFromFile2(bare.c_str(), bare.c_str(), 1, nullptr, nullptr), VM_SUCCESS);
    ASSERT_EQ(VmGetH5Descriptor(bare.c_str(), &d), VM_SUCCESS);
    EXPECT_EQ(d.NbrPeaks, 1);
}

TEST_F(DataFileWrite, TextsAreCutAtCharacterBoundaries)
{
    TH5Descriptor d{};
    ASSERT_EQ(VmGetH5Descriptor(path.c_str(), &d), VM_SUCCESS);
    std::string text;
    // 150 two-byte characters make 300 bytes, more than the 254 kept for one log entry.
    for (int i = 0; i < 150; ++i)
        text += "\xC3\xA9"; // é, two bytes each: 300 bytes
    ASSERT_EQ(VmH5AddLogEntry(path.c_str(), text.c_str(), 42), VM_SUCCESS);
    ASSERT_EQ(VmH5AddLogEntry(path.c_str(), "second", 43), VM_SUCCESS);
    ASSERT_EQ(VmGetH5Descriptor(path.c_str(), &d), VM_SUCCESS);
    EXPECT_EQ(d.NbrLogEntries, 2);
    char got[256];
    int64_t stamp = 0;
    ASSERT_EQ(VmGetAcquisitionLogFromH5(path.c_str(), 0, &stamp, got), VM_SUCCESS);
    EXPECT_EQ(stamp, 42);
    // 254 bytes is 127 whole characters. Keeping 255 would split the 128th one.
    EXPECT_EQ(std::strlen(got), 254u); // 127 whole characters, never half of one
    EXPECT_EQ(std::string(got), text.substr(0, 254));
    // A null text is refused rather than stored as empty.
    EXPECT_EQ(VmH5AddLogEntry(path.c_str(), nullptr, 1), VM_INVALID_PARAM);

    // A peak label filling its 64-byte slot without a terminator, a two-byte character at 62..63.
    TPeakPar peak = makePeak("", 3.9f, 4.1f);
    // All 64 bytes are filled, so the label has no terminator; the last two bytes hold one
    // two-byte character.
    std::memset(peak.Label, 'x', sizeof peak.Label);
    peak.Label[62] = '\xC3';
    peak.Label[63] = '\xA9';
    ASSERT_EQ(VmChangePeakTable2(path.c_str(), &peak, 1, 4, nullptr, nullptr), VM_SUCCESS);
    TPeakPar stored{};
    ASSERT_EQ(VmGetPeakParametersFromH5(path.c_str(), &stored, 0), VM_SUCCESS);
    // Only the 62 x's are stored: the two-byte character at 62..63 is left out whole, not cut in
    // half.
    EXPECT_EQ(std::string(stored.Label), std::string(62, 'x'));
}

TEST_F(DataFileWrite, MassCalibrationOfTheFileAndPerWrite)
{
    const double params[] = {11.0, 1.0};
    const double masses[] = {4, 9, 16}, bins[] = {23, 34, 45}, weights[] = {1, 1, 0.5};
    // Three 256-byte label slots, all empty except the second. That slot is read back under the
    // attribute l2.
    char labels[3 * 256] = {};
    std::strcpy(labels + 256, "B peak");
    ASSERT_EQ(VmH5SetMassCalibEx(path.c_str(), 0, 2, params, 3, masses, bins, weights, labels), VM_SUCCESS);
    TH5Descriptor d{};
    ASSERT_EQ(VmGetH5Descriptor(path.c_str(), &d), VM_SUCCESS);
    EXPECT_DOUBLE_EQ(d.CalibParams[0], 11.0);
    int n = 0;
    char text[256];
    ASSERT_EQ(VmGetIntAttributeFromH5(path.c_str(), "/FullSpectra", "MassCalibration nbrPoints", &n),
              VM_SUCCESS);
    EXPECT_EQ(n, 3);
    ASSERT_EQ(VmGetStringAttributeFromH5(path.c_str(), "/FullSpectra", "MassCalibration l2", text),
              VM_SUCCESS);
    EXPECT_STREQ(text, "B peak");
    // A shorter list clears the points behind it.
    ASSERT_EQ(VmH5SetMassCalibEx(path.c_str(), 0, 2, params, 1, masses, bins, weights, nullptr), VM_SUCCESS);
    ASSERT_EQ(VmGetIntAttributeFromH5(path.c_str(), "/FullSpectra", "MassCalibration nbrPoints", &n),
              VM_SUCCESS);
    EXPECT_EQ(n, 1);
    ASSERT_EQ(VmGetStringAttributeFromH5(path.c_str(), "/FullSpectra", "MassCalibration l2", text),
              VM_SUCCESS);
    EXPECT_STREQ(text, "");

    const double write1[] = {12.0, 0.0};
    const double stats[] = {1.5, 23, 1, 0.1};
    // Sets two calibration parameters and four statistics for write 1 only; the file calibration
    // stays {11, 1}.
    ASSERT_EQ(VmH5SetMassCalibDynamic(path.c_str(), -1, -1, 1, 2, write1, 4, stats), VM_SUCCESS);
    ASSERT_EQ(VmGetH5Descriptor(path.c_str(), &d), VM_SUCCESS);
    EXPECT_TRUE(d.HasAutoMassCalib);
    int mode = -1, count = 16;
    double got[16];
    // Write 1 returns its own calibration, while write 2 falls back to the file's.
    ASSERT_EQ(VmH5GetMassCalibPar(path.c_str(), 0, 0, 1, &mode, &count, got), VM_SUCCESS);
    EXPECT_DOUBLE_EQ(got[0], 12.0);
    count = 16;
    ASSERT_EQ(VmH5GetMassCalibPar(path.c_str(), 0, 0, 2, &mode, &count, got), VM_SUCCESS);
    EXPECT_DOUBLE_EQ(got[0], 11.0);
    // The peak data follow the calibration of each write: mass 4 is sample 48 in write 1, 45 elsewhere.
    const TPeakPar peaks[] = {makePeak("m4", 3.999f, 4.001f)};
    ASSERT_EQ(VmChangePeakTable2(path.c_str(), peaks, 1, 4, nullptr, nullptr), VM_SUCCESS);
    float v[3];
    ASSERT_EQ(VmGetPeakData(path.c_str(), 0, 1, 0, 1, 0, 1, 0, 3, v), VM_SUCCESS);
    // The expected samples agree with 11*2+1 = 23 and 12*2+0 = 24 for mass 4 (sqrt 2).
    EXPECT_FLOAT_EQ(v[0], fixtureValue(0, 0, 0, 23));
    EXPECT_FLOAT_EQ(v[1], fixtureValue(1, 0, 0, 24));

    // Each call below breaks one rule with otherwise valid inputs. The fixture has three writes,
    // so write 3 is out of bounds; 17 parameters are more than the 16 a row holds.
    EXPECT_EQ(VmH5SetMassCalibDynamic(path.c_str(), 0, -1, 1, 2, write1, 0, nullptr), VM_INVALID_PARAM);
    EXPECT_EQ(VmH5SetMassCalibDynamic(path.c_str(), -1, -1, 3, 2, write1, 0, nullptr), VM_OUT_OF_BOUNDS);
    EXPECT_EQ(VmH5SetMassCalibDynamic(path.c_str(), -1, -1, 0, 17, write1, 0, nullptr), VM_INVALID_PARAM);
    const double nan[] = {std::numeric_limits<double>::quiet_NaN(), 0};
    EXPECT_EQ(VmH5SetMassCalibEx(path.c_str(), 0, 2, nan, 0, nullptr, nullptr, nullptr, nullptr),
              VM_INVALID_VALUE);
}

TEST_F(DataFileWrite, ResolutionModelIsStoredAndNonFiniteValuesRefused)
{
    // Reads one float attribute of /FullSpectra and reports the failing name. It returns -1 if
    // nothing could be read.
    const auto read = [&](const char *name) {
        float f = -1;
        EXPECT_EQ(VmGetFloatAttributeFromH5(path.c_str(), "/FullSpectra", name, &f), VM_SUCCESS) << name;
        return f;
    };
    ASSERT_EQ(VmH5SetResolutionParams(path.c_str(), 4200.5f, 35.25f, 12.5f), VM_SUCCESS);
    // Exact comparison is sound here because 4200.5, 35.25 and 12.5 are exact in binary floating
    // point.
    EXPECT_EQ(read("MassCalibration R0"), 4200.5f);
    EXPECT_EQ(read("MassCalibration m0"), 35.25f);
    EXPECT_EQ(read("MassCalibration dm"), 12.5f);
    // A second call overwrites in place; a value that is not finite changes nothing.
    ASSERT_EQ(VmH5SetResolutionParams(path.c_str(), 3000.0f, 20.0f, 5.0f), VM_SUCCESS);
    const float inf = std::numeric_limits<float>::infinity();
    EXPECT_EQ(VmH5SetResolutionParams(path.c_str(), inf, 1.0f, 1.0f), VM_INVALID_VALUE);
    EXPECT_EQ(VmH5SetResolutionParams(path.c_str(), 1.0f, std::nanf(""), 1.0f), VM_INVALID_VALUE);
    // The two refused calls left the second set in place.
    EXPECT_EQ(read("MassCalibration R0"), 3000.0f);
    EXPECT_EQ(read("MassCalibration m0"), 20.0f);
    EXPECT_EQ(read("MassCalibration dm"), 5.0f);
    // A file that does not exist is an I/O error, not an invalid value.
    EXPECT_EQ(VmH5SetResolutionParams(dir.file("missing.h5").c_str(), 1.0f, 1.0f, 1.0f), VM_IO_ERROR);
}

// Several writes in one call: rows of (count, p1 .. p16); a row without a count leaves its write.
TEST_F(DataFileWrite, PerWriteCalibrationsInOneCall)
{
    // Three rows of 17 doubles, one per write from write 0: a count, then up to 16 parameters.
    // Write 1's count of -1 leaves that write untouched, so its 99.0 is never stored.
    double rows[3 * 17] = {};
    rows[0] = 2, rows[1] = 12.0, rows[2] = 0.5;
    rows[17] = -1, rows[18] = 99.0;
    rows[34] = 2, rows[35] = 13.0;
    // Statistics are taken per row in call order. With 4 per write, write 0 gets 1..4, write 1's
    // share is skipped along with its row, and write 2 gets 9..12.
    const double stats[3 * 4] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    int fileMode = -1, fileCount = 16;
    double own[16];
    // Write -1 reads the file's own calibration, which write 1 must still report afterwards.
    ASSERT_EQ(VmH5GetMassCalibPar(path.c_str(), 0, 0, -1, &fileMode, &fileCount, own), VM_SUCCESS);
    ASSERT_EQ(VmH5SetMassCalibDynamicBlock(path.c_str(), 0, 3, rows, 4, stats), VM_SUCCESS);
    // Again over the same writes: the statistics are replaced where they are.
    rows[1] = 12.5;
    ASSERT_EQ(VmH5SetMassCalibDynamicBlock(path.c_str(), 0, 3, rows, 4, stats), VM_SUCCESS);
    const double expected[] = {12.5, own[0], 13.0}; // write 1 keeps the file's calibration
    for (int w = 0; w < 3; ++w) {
        int mode = -1, count = 16;
        double got[16];
        ASSERT_EQ(VmH5GetMassCalibPar(path.c_str(), 0, 0, w, &mode, &count, got), VM_SUCCESS);
        EXPECT_DOUBLE_EQ(got[0], expected[w]) << w;
    }
    EXPECT_EQ(writeStats(path, 0), (std::vector<double>{1, 2, 3, 4}));
    EXPECT_TRUE(writeStats(path, 1).empty());
    EXPECT_EQ(writeStats(path, 2), (std::vector<double>{9, 10, 11, 12}));
    // Statistics of another length replace the old ones; a call without statistics removes them.
    ASSERT_EQ(VmH5SetMassCalibDynamicBlock(path.c_str(), 0, 3, rows, 2, stats), VM_SUCCESS);
    EXPECT_EQ(writeStats(path, 0), (std::vector<double>{1, 2}));
    EXPECT_EQ(writeStats(path, 2), (std::vector<double>{5, 6}));
    // A call over write 2 alone with no statistics clears only that write's row.
    ASSERT_EQ(VmH5SetMassCalibDynamicBlock(path.c_str(), 2, 1, rows + 34, 0, nullptr), VM_SUCCESS);
    EXPECT_EQ(writeStats(path, 0), (std::vector<double>{1, 2}));
    EXPECT_TRUE(writeStats(path, 2).empty());
    // The first row of this call is write 2, so its three statistics come from the start of stats:
    // {1, 2, 3}.
    ASSERT_EQ(VmH5SetMassCalibDynamicBlock(path.c_str(), 2, 1, rows + 34, 3, stats), VM_SUCCESS);
    EXPECT_EQ(writeStats(path, 2), (std::vector<double>{1, 2, 3}));
    // Writes 1..3 reach past the last write, 2.
    EXPECT_EQ(VmH5SetMassCalibDynamicBlock(path.c_str(), 1, 3, rows, 0, nullptr), VM_OUT_OF_BOUNDS);
    EXPECT_EQ(VmH5SetMassCalibDynamicBlock(path.c_str(), 0, 1, nullptr, 0, nullptr), VM_INVALID_PARAM);
    rows[0] = 17;
    // 17 parameters exceed the 16 a row holds.
    EXPECT_EQ(VmH5SetMassCalibDynamicBlock(path.c_str(), 0, 1, rows, 0, nullptr), VM_INVALID_PARAM);
    rows[0] = 2;
    rows[1] = std::numeric_limits<double>::infinity();
    EXPECT_EQ(VmH5SetMassCalibDynamicBlock(path.c_str(), 0, 1, rows, 0, nullptr), VM_INVALID_VALUE);
    // An empty block with null arrays is accepted and changes nothing.
    EXPECT_EQ(VmH5SetMassCalibDynamicBlock(path.c_str(), 0, 0, nullptr, 0, nullptr), VM_SUCCESS);
}

// Statistics datasets of single writes (files written before the statistics table) are removed
// for the writes stored; links that only look like such names are left alone, and a name with a
// huge write number costs nothing.
TEST_F(DataFileWrite, PerWriteStatisticsBesideForeignNames)
{
    // Names that resemble per-write statistics but are zero-padded, not numeric, out of int range,
    // at INT_MAX or negative.
    const char *foreign[] = {"WriteStatistics01", "WriteStatisticsX", "WriteStatistics99999999999",
                             "WriteStatistics2147483647", "WriteStatistics-1"};
    // Per-write statistics datasets for writes 1 and 3; only write 1 lies within the two writes
    // stored below.
    const char *legacy[] = {"WriteStatistics1", "WriteStatistics3"};
    {
        hid_t f = H5Fopen(path.c_str(), H5F_ACC_RDWR, H5P_DEFAULT);
        hid_t g = H5Gopen2(f, "/MassCalibration", H5P_DEFAULT);
        const hsize_t one = 1;
        hid_t space = H5Screate_simple(1, &one, nullptr);
        for (const char *name : foreign)
            H5Dclose(H5Dcreate2(g, name, H5T_IEEE_F64LE, space, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT));
        for (const char *name : legacy)
            H5Dclose(H5Dcreate2(g, name, H5T_IEEE_F64LE, space, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT));
        H5Sclose(space);
        H5Gclose(g);
        H5Fclose(f);
    }
    double rows[2 * 17] = {};
    rows[0] = 2, rows[1] = 12.0, rows[17] = 2, rows[18] = 13.0;
    const double first[] = {1, 2, 3, 4}, again[] = {5, 6, 7, 8};
    // Stored twice, so the second call must replace the first statistics in place.
    ASSERT_EQ(VmH5SetMassCalibDynamicBlock(path.c_str(), 0, 2, rows, 2, first), VM_SUCCESS);
    ASSERT_EQ(VmH5SetMassCalibDynamicBlock(path.c_str(), 0, 2, rows, 2, again), VM_SUCCESS);
    EXPECT_EQ(writeStats(path, 0), (std::vector<double>{5, 6}));
    EXPECT_EQ(writeStats(path, 1), (std::vector<double>{7, 8}));
    ASSERT_EQ(VmH5SetMassCalibDynamicBlock(path.c_str(), 0, 2, rows, 0, nullptr), VM_SUCCESS);
    EXPECT_TRUE(writeStats(path, 0).empty());
    EXPECT_TRUE(writeStats(path, 1).empty());
    hid_t f = H5Fopen(path.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
    for (const char *name : foreign)
        EXPECT_GT(H5Lexists(f, (std::string("/MassCalibration/") + name).c_str(), H5P_DEFAULT), 0) << name;
    // Write 1 was stored: its old dataset went; write 3 was not.
    EXPECT_EQ(H5Lexists(f, "/MassCalibration/WriteStatistics1", H5P_DEFAULT), 0);
    EXPECT_GT(H5Lexists(f, "/MassCalibration/WriteStatistics3", H5P_DEFAULT), 0);
    H5Fclose(f);
}

TEST_F(DataFileWrite, FileHeldByTheRecorderIsNotTouched)
{
    // The writer creates and publishes a file of its own in the test's folder.
    const std::string live = dir.file("live.h5");
    corvix::datafile::DataFileSettings s;
    auto writer = corvix::datafile::DataFileWriter::create(live, s);
    ASSERT_TRUE(writer);
    ASSERT_TRUE(writer->publish());
    TH5Descriptor d{};
    // While the writer holds the file, both reading and writing through the library are refused as
    // busy.
    EXPECT_EQ(VmGetH5Descriptor(live.c_str(), &d), VM_BUSY);
    EXPECT_EQ(VmH5AddLogEntry(live.c_str(), "x", 1), VM_BUSY);
    ASSERT_TRUE(writer->close());
    EXPECT_EQ(VmGetH5Descriptor(live.c_str(), &d), VM_SUCCESS);
    // The closed file has no complete write.
    EXPECT_EQ(d.NbrWrites, 0);
}

TEST_F(DataFileWrite, WritersTellADamagedFileFromABusyOne)
{
    // The fixture's bytes are read once and serve as the base for each damaged copy.
    std::ifstream in(path, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Writes a copy of the first length bytes with bytes [from, to) set to 0xA5. from == to leaves
    // the content unchanged, which leaves only the truncation.
    const auto damaged = [&](const std::string &name, std::size_t length, std::size_t from, std::size_t to) {
        std::vector<char> b(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(length));
        for (std::size_t i = from; i < to; ++i)
            b[i] = static_cast<char>(0xA5);
        const std::string p = dir.file(name);
        std::ofstream(p, std::ios::binary).write(b.data(), static_cast<std::streamsize>(b.size()));
        return p;
    };
    // A file a recorder in another process holds.
    const std::string held = dir.file("held.h5");
    // Both pipes are made before fork so that parent and child share them. ready carries the
    // child's result byte, and release tells it to close.
    int ready[2], release[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(release), 0);
    const pid_t pid = fork();
    // Child: creates and publishes the file, reports success or failure, blocks until released,
    // then exits with 0 only if close also succeeds.
    if (pid == 0) {
        auto writer = corvix::datafile::DataFileWriter::create(held, corvix::datafile::DataFileSettings{});
        const char ok = writer && writer->publish() ? 1 : 0;
        char c = 0;
        if (write(ready[1], &ok, 1) != 1 || read(release[0], &c, 1) < 0)
            _exit(1);
        _exit(writer && writer->close() ? 0 : 1);
    }
    char ok = 0;
    ASSERT_EQ(read(ready[0], &ok, 1), 1);
    // The child's file is published, so the busy case below tests a file that is really held.
    ASSERT_EQ(ok, 1);
    struct Case
    {
        const char *name;
        std::string path;
        int code;
    };
    const Case cases[] = {
        {"truncated", damaged("truncated.h5", bytes.size() / 2, 0, 0), VM_FILE_CORRUPT},
        {"damaged superblock", damaged("superblock.h5", bytes.size(), 12, 40), VM_FILE_CORRUPT},
        {"missing", dir.file("missing.h5"), VM_IO_ERROR},
        {"folder", dir.file(""), VM_IO_ERROR},
        {"held by another process", held, VM_BUSY},
    };
    const double params[] = {11.0, 1.0};
    const TPeakPar peak = makePeak("p", 1.0f, 2.0f);
    // Every writing call must give the same code for each kind of bad path.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const char *p = c.path.c_str();
        EXPECT_EQ(VmH5AddLogEntry(p, "x", 1), c.code);
        EXPECT_EQ(VmH5SetMassCalibEx(p, 0, 2, params, 0, nullptr, nullptr, nullptr, nullptr), c.code);
        EXPECT_EQ(VmChangePeakTable2(p, &peak, 1, 0, nullptr, nullptr), c.code);
    }
    const char go = 1;
    ASSERT_EQ(write(release[1], &go, 1), 1);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // Only after the child has exited; the child's own copies close at _exit.
    for (int fd : {ready[0], ready[1], release[0], release[1]})
        close(fd);
}

TEST(DataFileCreation, NewFilesFollowTheUmaskAndLeaveNoTemporaryName)
{
    TempDir dir;
    const auto names = [&] {
        std::vector<std::string> all;
        for (const auto &e : std::filesystem::directory_iterator(std::filesystem::path(dir.file("")))) {
            all.push_back(e.path().filename().string());
        }
        std::sort(all.begin(), all.end());
        return all;
    };
    struct Case
    {
        mode_t mask, mode;
        const char *name;
    };
    const Case cases[] = {
        {022, 0644, "group-readable.h5"}, {077, 0600, "private.h5"}, {002, 0664, "group-writable.h5"}};
    // Sets a known mask and keeps the caller's, to restore it after the cases.
    const mode_t saved = umask(022);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        umask(c.mask);
        const std::string path = dir.file(c.name);
        ASSERT_TRUE(makeFixture(path, FixtureSpec{}));
        struct stat st
        {
        };
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        // The mode is 0666 with the mask cleared, e.g. 0666 & ~022 = 0644.
        EXPECT_EQ(st.st_mode & 0777, c.mode);
    }
    umask(saved);
    const std::vector<std::string> made = names();
    // Only the three finished files are in the folder: no temporary name is left beside them.
    EXPECT_EQ(made, (std::vector<std::string>{"group-readable.h5", "group-writable.h5", "private.h5"}));
    // A writer given up before its file got a name takes the file with it; a failed start leaves nothing.
    corvix::datafile::DataFileSettings s;
    // Created, then dropped at once without publish. Its file must be gone, since the folder
    // listing below is unchanged.
    EXPECT_TRUE(corvix::datafile::DataFileWriter::create(dir.file("abandoned.h5"), s));
    s.nbrSamples = -1;
    std::string error;
    // A negative sample count fails creation and fills the error text.
    EXPECT_FALSE(corvix::datafile::DataFileWriter::create(dir.file("bad.h5"), s, &error));
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(corvix::datafile::DataFileWriter::create(dir.file("no/folder.h5"), {}, &error));
    EXPECT_EQ(names(), made);
}

TEST(DataFileDimensions, EmptyDimensionsAreReportedTruthfully)
{
    TempDir dir;
    struct Case
    {
        int segments, bufs, complete;
    };
    // Zero segments, zero bufs, or data for both writes with none complete. Each case must report
    // its empty dimension, or the complete-write count, as it is.
    const Case cases[] = {{3, 4, 0}, {0, 4, 2}, {3, 0, 2}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.segments << " " << c.bufs << " " << c.complete);
        const std::string path =
            dir.file("empty" + std::to_string(c.segments) + std::to_string(c.bufs) + ".h5");
        FixtureSpec spec;
        spec.segments = c.segments;
        spec.bufs = c.bufs;
        spec.writes = 2;
        spec.completeWrites = c.complete;
        ASSERT_TRUE(makeFixture(path, spec));
        TH5Descriptor d{};
        ASSERT_EQ(VmGetH5Descriptor(path.c_str(), &d), VM_SUCCESS);
        EXPECT_EQ(d.NbrSegments, c.segments);
        EXPECT_EQ(d.NbrBufs, c.bufs);
        EXPECT_EQ(d.NbrWrites, c.complete);
        std::vector<float> out(64 * 4);
        // Every case lacks something at index 0 (a segment, a buf or a complete write), so reading
        // there is out of bounds.
        EXPECT_EQ(VmGetTofSpectrumFromH5(path.c_str(), out.data(), 0, 0, 0, 0, 0, 0, false, true),
                  VM_OUT_OF_BOUNDS);
        EXPECT_EQ(VmGetSegmentProfileFromH5(path.c_str(), out.data(), -1, 0, 0, 0, 0, false),
                  VM_OUT_OF_BOUNDS);
        std::vector<double> sum(64);
        // The sum spectrum is still readable and stays zero.
        EXPECT_EQ(VmGetSumSpectrumFromH5(path.c_str(), sum.data(), true), VM_SUCCESS);
        EXPECT_EQ(sum[3], 0.0);
    }
    VmCloseAll();
}

TEST(DataFileFit, OverlappingPeaksAreSeparatedByTheMultiPeakFit)
{
    // Two Gaussians of FWHM 4 samples at samples 40 and 44 (areas 425.8 and 212.9) whose
    // integration windows (+- one FWHM) overlap; calibration i = 10 sqrt(m) + 2.
    TempDir dir;
    const std::string path = dir.file("overlap.h5");
    corvix::datafile::DataFileSettings s;
    s.nbrSamples = 100;
    s.calibParams = fixtureCalibration();
    s.singleIonSignal = 1.0f;
    // Inverse of the calibration, so the borders below lie at samples 36..44 and 40..48.
    const auto mass = [](double sample) { return static_cast<float>(std::pow((sample - 2) / 10, 2)); };
    const TPeakPar peaks[] = {makePeak("p1", mass(36), mass(44)), makePeak("p2", mass(40), mass(48))};
    std::vector<TPeakPar> table(std::begin(peaks), std::end(peaks));
    // Peak masses are set to the centre samples. The midpoint of the two border masses, (11.56 +
    // 17.64) / 2 = 14.6, would map to sample 40.2, not 40.
    table[0].Mass = mass(40);
    table[1].Mass = mass(44);
    {
        auto writer = corvix::datafile::DataFileWriter::create(path, s);
        ASSERT_TRUE(writer);
        ASSERT_TRUE(writer->setPeakTable(table));
        std::vector<float> spectrum(100);
        for (int i = 0; i < 100; ++i)
            spectrum[i] =
                static_cast<float>(100 * std::exp(-4 * std::log(2.0) * std::pow((i - 40) / 4.0, 2)) +
                                   50 * std::exp(-4 * std::log(2.0) * std::pow((i - 44) / 4.0, 2)));
        ASSERT_TRUE(writer->writeBuf(0, 0, spectrum.data()));
        ASSERT_TRUE(writer->completeWrite(0));
        ASSERT_TRUE(writer->close());
    }
    float sums[2];
    // Read before the fit, these are the plain window sums.
    ASSERT_EQ(VmGetStickSpectrumFromH5(path.c_str(), sums, 0, 0, 0, 0, 0, 0, false, false), VM_SUCCESS);
    std::vector<double> progress;
    ASSERT_EQ(VmMultiPeakFitIntegration(path.c_str(), 128, recordProgress, &progress), VM_SUCCESS);
    EXPECT_DOUBLE_EQ(progress.back(), 100.0);
    float fitted[2];
    ASSERT_EQ(VmGetStickSpectrumFromH5(path.c_str(), fitted, 0, 0, 0, 0, 0, 0, false, false), VM_SUCCESS);
    // A Gaussian's area is its height times FWHM times sqrt(pi / (4 ln 2)) ≈ 1.0645: 100 × 4 ×
    // 1.0645 ≈ 425.8.
    const double area = 4 * 1.0644670194312262;
    EXPECT_NEAR(fitted[0], 100 * area, 0.01 * 100 * area);
    EXPECT_NEAR(fitted[1], 50 * area, 0.01 * 50 * area);
    // p2's window 40..48 also takes in p1's centre at sample 40, so its plain sum exceeds the
    // fitted area by more than 10%.
    EXPECT_GT(sums[1], 1.1 * fitted[1]); // the plain sum of p2 takes in a share of p1
    // 3 and 256 are both refused, while 128 is accepted above.
    EXPECT_EQ(VmMultiPeakFitIntegration(path.c_str(), 3, nullptr, nullptr), VM_INVALID_PARAM);
    EXPECT_EQ(VmMultiPeakFitIntegration(path.c_str(), 256, nullptr, nullptr), VM_INVALID_PARAM);
    VmCloseAll();
}

} // namespace
