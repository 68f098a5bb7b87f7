// SPDX-License-Identifier: GPL-3.0-or-later
// Files that lie about their dimensions, truncated files and files with damaged bytes.
#include "datafile.h"
#include "fixture_file.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <hdf5.h>
#include <iterator>
#include <random>
#include <string>
#include <sys/resource.h>
#include <vector>

using namespace corvix::test;

namespace {

// Overwrites an integer attribute of the root group.
void setRootInt(const std::string &path, const char *name, int value)
{
    // Opens the file read-write and overwrites the attribute in place as a native int, so the
    // stored data stay as the fixture wrote them while the root header now disagrees with them.
    // The file is closed again before the library under test opens it.
    hid_t f = H5Fopen(path.c_str(), H5F_ACC_RDWR, H5P_DEFAULT);
    hid_t a = H5Aopen_by_name(f, "/", name, H5P_DEFAULT, H5P_DEFAULT);
    H5Awrite(a, H5T_NATIVE_INT, &value);
    H5Aclose(a);
    H5Fclose(f);
}

// Each case changes one root count after a consistent fixture is built. Segments, bufs or writes
// become one more than stored, samples become 1,073,741,824, and writes become negative. The
// descriptor must then report VM_FILE_CORRUPT rather than trust the header.
TEST(DataFileHostile, DimensionsThatDisagreeWithTheDataAreRefused)
{
    TempDir dir;
    struct Case
    {
        const char *attribute;
        int value;
    };
    // NbrWrites appears twice, once too large and once negative.
    const Case cases[] = {
        {"NbrSegments", 5}, {"NbrBufs", 3}, {"NbrWrites", 4}, {"NbrSamples", 1 << 30}, {"NbrWrites", -1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.attribute);
        // The value is part of the name, for example "NbrWrites4.h5" and "NbrWrites-1.h5", so the
        // two NbrWrites cases get separate files.
        const std::string path = dir.file(std::string(c.attribute) + std::to_string(c.value) + ".h5");
        ASSERT_TRUE(makeFixture(path, FixtureSpec{}));
        setRootInt(path, c.attribute, c.value);
        TH5Descriptor d{};
        EXPECT_EQ(VmGetH5Descriptor(path.c_str(), &d), VM_FILE_CORRUPT);
    }
    // Drops whatever the library keeps open between calls, so later tests do not see these damaged
    // files through remembered state.
    VmCloseAll();
}

// Grows the first dimension of a dataset without writing anything into the new rows.
void growDataset(const std::string &path, const char *dataset, hsize_t rows)
{
    // H5Dset_extent can only grow a dataset whose layout is chunked and whose maximum first
    // dimension allows the new size. The EXPECT on its result checks that the fixture stores it
    // that way.
    hid_t f = H5Fopen(path.c_str(), H5F_ACC_RDWR, H5P_DEFAULT);
    hid_t ds = H5Dopen2(f, dataset, H5P_DEFAULT);
    hid_t space = H5Dget_space(ds);
    // Eight slots cover any rank the fixtures use. Only the first dimension is replaced, so the
    // rest keep their stored extents when the whole array is handed to H5Dset_extent.
    hsize_t dims[8] = {};
    const int rank = H5Sget_simple_extent_dims(space, dims, nullptr);
    dims[0] = rows;
    EXPECT_GT(rank, 0);
    EXPECT_GE(H5Dset_extent(ds, dims), 0) << dataset;
    H5Sclose(space);
    H5Dclose(ds);
    H5Fclose(f);
}

// Replaces a one-dimensional dataset by a contiguous one of the same type and rows elements,
// none of them written.
void replaceByUnwritten(const std::string &path, const char *dataset, hsize_t rows)
{
    // The type is copied before the link is deleted, because it is needed to recreate the dataset.
    // Default creation properties give a fixed-size contiguous dataset, and since nothing is
    // written, none of the declared rows is backed by data.
    hid_t f = H5Fopen(path.c_str(), H5F_ACC_RDWR, H5P_DEFAULT);
    hid_t old = H5Dopen2(f, dataset, H5P_DEFAULT);
    // H5Dget_type returns its own type identifier, which stays usable after the dataset is closed
    // and unlinked; it is closed at the end.
    hid_t type = H5Dget_type(old);
    H5Dclose(old);
    H5Ldelete(f, dataset, H5P_DEFAULT);
    hid_t space = H5Screate_simple(1, &rows, nullptr);
    hid_t ds = H5Dcreate2(f, dataset, type, space, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
    EXPECT_GE(ds, 0) << dataset;
    H5Dclose(ds);
    H5Sclose(space);
    H5Tclose(type);
    H5Fclose(f);
}

// ru_maxrss is the process's peak resident size, which Linux reports in KiB. A difference of two
// readings therefore shows only how far the high-water mark rose between them.
long peakResidentKiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Kilobyte files that declare huge counts no stored data backs: the count is refused or
// dropped at open, before anything is sized by it.
TEST(DataFileHostile, CountsBeyondTheStoredDataAreNotBelieved)
{
    TempDir dir;
    FixtureSpec spec;
    spec.logEntries = 2;
    TH5Descriptor d{};

    // A log declaring 2^30 entries counts as empty.
    const std::string log = dir.file("log.h5");
    ASSERT_TRUE(makeFixture(log, spec));
    // Grows the log to 1,073,741,824 rows with two written. The library then reports no entries at
    // all, and even entry 0 is out of bounds.
    growDataset(log, "/AcquisitionLog/Log", hsize_t{1} << 30);
    ASSERT_EQ(VmGetH5Descriptor(log.c_str(), &d), VM_SUCCESS);
    EXPECT_EQ(d.NbrLogEntries, 0);
    int64_t stamp = 0;
    char text[256];
    EXPECT_EQ(VmGetAcquisitionLogFromH5(log.c_str(), 0, &stamp, text), VM_OUT_OF_BOUNDS);

    // A log whose entries live in another file, outside the data file.
    const std::string outside = dir.file("outside.bin");
    // A 65,536-byte file of 'x' that the recreated log points at.
    std::ofstream(outside, std::ios::binary) << std::string(1 << 16, 'x');
    const std::string external = dir.file("external.h5");
    ASSERT_TRUE(makeFixture(external, spec));
    {
        hid_t f = H5Fopen(external.c_str(), H5F_ACC_RDWR, H5P_DEFAULT);
        hid_t old = H5Dopen2(f, "/AcquisitionLog/Log", H5P_DEFAULT);
        hid_t type = H5Dget_type(old);
        H5Dclose(old);
        H5Ldelete(f, "/AcquisitionLog/Log", H5P_DEFAULT);
        const hsize_t rows = 200;
        hid_t space = H5Screate_simple(1, &rows, nullptr);
        hid_t dcpl = H5Pcreate(H5P_DATASET_CREATE);
        // H5Pset_external with offset 0 and unlimited size makes the 200-row log read its rows
        // from outside.bin instead of from the HDF5 file. The library treats such a log as empty.
        H5Pset_external(dcpl, outside.c_str(), 0, H5F_UNLIMITED);
        hid_t ds = H5Dcreate2(f, "/AcquisitionLog/Log", type, space, H5P_DEFAULT, dcpl, H5P_DEFAULT);
        EXPECT_GE(ds, 0);
        H5Dclose(ds);
        H5Pclose(dcpl);
        H5Sclose(space);
        H5Tclose(type);
        H5Fclose(f);
    }
    ASSERT_EQ(VmGetH5Descriptor(external.c_str(), &d), VM_SUCCESS);
    EXPECT_EQ(d.NbrLogEntries, 0);
    VmCloseAll();

    // 2^24 - 1 writes declared, three stored.
    const std::string writes = dir.file("writes.h5");
    ASSERT_TRUE(makeFixture(writes, spec));
    // 16,777,215 rows, more than fit the stored writes.
    const hsize_t many = (hsize_t{1} << 24) - 1;
    // Growing all three write datasets past three writes leaves the three complete writes in
    // place, so the count of 3 still holds.
    for (const char *ds : {"/FullSpectra/TofData", "/PeakData/PeakData", "/TimingData/BufTimes"})
        growDataset(writes, ds, many);
    // Larger extents than the complete writes are fine while the writes are stored.
    ASSERT_EQ(VmGetH5Descriptor(writes.c_str(), &d), VM_SUCCESS);
    EXPECT_EQ(d.NbrWrites, 3);
    VmCloseAll();
    // Now the header claims 16,777,215 writes that are not stored, which the library must refuse.
    setRootInt(writes, "NbrWrites", static_cast<int>(many));
    EXPECT_EQ(VmGetH5Descriptor(writes.c_str(), &d), VM_FILE_CORRUPT);

    // Raw waveforms declaring 2^28 samples per buf, none stored: no size is handed out.
    const std::string raw = dir.file("raw.h5");
    FixtureSpec rawSpec;
    rawSpec.raw = true;
    ASSERT_TRUE(makeFixture(raw, rawSpec));
    {
        hid_t f = H5Fopen(raw.c_str(), H5F_ACC_RDWR, H5P_DEFAULT);
        hid_t ds = H5Dopen2(f, "/RawData/Ch1", H5P_DEFAULT);
        // The extent is set whole here, rather than through growDataset, because it is the last
        // dimension that grows, to 268,435,456.
        const hsize_t dims[3] = {3, 4, hsize_t{1} << 28};
        EXPECT_GE(H5Dset_extent(ds, dims), 0);
        H5Dclose(ds);
        H5Fclose(f);
    }
    int bytes = 0;
    // Channel 1 was grown, so its size query fails and must leave the byte count at 0. Channel 2
    // is untouched and still answers with VM_SIZE, the code for a size query with a null buffer.
    EXPECT_EQ(VmReadRawData(raw.c_str(), 1, 0, 0, &bytes, nullptr), VM_FILE_CORRUPT);
    EXPECT_EQ(bytes, 0);
    EXPECT_EQ(VmReadRawData(raw.c_str(), 2, 0, 0, &bytes, nullptr), VM_SIZE);
    VmCloseAll();

    // A peak table of 2^20 entries with four stored: derived data, so the file opens without it.
    const std::string peaks = dir.file("peaks.h5");
    ASSERT_TRUE(makeFixture(peaks, spec));
    // 1,048,576 rows with none written. The descriptor still opens but drops the peak data:
    // NbrPeaks is 0 and HasPeakData is off.
    replaceByUnwritten(peaks, "/PeakData/PeakTable", hsize_t{1} << 20);
    ASSERT_EQ(VmGetH5Descriptor(peaks.c_str(), &d), VM_SUCCESS);
    EXPECT_EQ(d.NbrPeaks, 0);
    EXPECT_EQ(d.HasPeakData, 0);
    VmCloseAll();
}

// Per-write calibrations declaring 2^24 rows: only the row of the asked write is read.
TEST(DataFileHostile, HugeWriteCalibrationTableIsReadByTheRow)
{
    TempDir dir;
    const std::string path = dir.file("calib.h5");
    ASSERT_TRUE(makeFixture(path, FixtureSpec{}));
    const double own[3] = {1000.0, 2.0, 0.5};
    // The same (-1, -1, 1) selector is used for the set here and the get below, so the row written
    // is the row read back.
    ASSERT_EQ(VmH5SetMassCalibDynamic(path.c_str(), -1, -1, 1, 3, own, 0, nullptr), VM_SUCCESS);
    // 16,777,216 rows, grown after the calibration is stored, so only one row holds real
    // parameters.
    growDataset(path, "/MassCalibration/WriteParams", hsize_t{1} << 24);
    // The baseline is taken after the growth, so only the reads below count against the limit.
    const long before = peakResidentKiB();
    int mode = 0, count = 16;
    double params[16] = {};
    // count goes in as the capacity of params, 16, and comes back as the number of parameters
    // actually stored, 3.
    ASSERT_EQ(VmH5GetMassCalibPar(path.c_str(), -1, -1, 1, &mode, &count, params), VM_SUCCESS);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(params[0], 1000.0);
    std::vector<double> axis(64);
    EXPECT_EQ(VmGetSpecXaxisFromH5(path.c_str(), axis.data(), VM_XAXIS_MASS, nullptr, 0, 2), VM_SUCCESS);
    // The whole table would take 2.28 GB.
    EXPECT_LT(peakResidentKiB() - before, 256L << 10);
    VmCloseAll();
}

// The block reads return what the per-entry reads return.
TEST(DataFileHostile, BlockReadsMatchEntryReads)
{
    TempDir dir;
    const std::string path = dir.file("blocks.h5");
    FixtureSpec spec;
    spec.logEntries = 3;
    ASSERT_TRUE(makeFixture(path, spec));
    TH5Descriptor d{};
    ASSERT_EQ(VmGetH5Descriptor(path.c_str(), &d), VM_SUCCESS);
    ASSERT_EQ(d.NbrLogEntries, 3);
    std::vector<int64_t> stamps(3);
    // Each log text takes a 256-byte slot, so entry i starts at i * 256.
    std::vector<char> texts(3 * 256);
    ASSERT_EQ(VmGetAcquisitionLogBlockFromH5(path.c_str(), 0, 3, stamps.data(), texts.data()), VM_SUCCESS);
    for (int i = 0; i < 3; ++i) {
        int64_t stamp = 0;
        char text[256];
        ASSERT_EQ(VmGetAcquisitionLogFromH5(path.c_str(), i, &stamp, text), VM_SUCCESS);
        EXPECT_EQ(stamps[size_t(i)], stamp);
        EXPECT_STREQ(&texts[size_t(i) * 256], text);
    }
    std::vector<TPeakPar> table(size_t(d.NbrPeaks));
    // Reads entries 1 through NbrPeaks-1 into table[0..NbrPeaks-2]. With the fixture's 4 peaks,
    // table[2] holds entry 3, the one compared with the single-entry read.
    ASSERT_EQ(VmGetPeakTableFromH5(path.c_str(), 1, d.NbrPeaks - 1, table.data()), VM_SUCCESS);
    TPeakPar last{};
    ASSERT_EQ(VmGetPeakParametersFromH5(path.c_str(), &last, d.NbrPeaks - 1), VM_SUCCESS);
    EXPECT_STREQ(table[size_t(d.NbrPeaks - 2)].Label, last.Label);
    // Ranges beyond the stored entries are refused whole; offsets count from the end.
    const struct
    {
        int fromEnd, count, code;
    } ranges[] = {{-1000, 0, VM_SUCCESS},
                  {0, 0, VM_SUCCESS},
                  {1, 2, VM_OUT_OF_BOUNDS},
                  {-1, 0, VM_OUT_OF_BOUNDS},
                  {-1000, -1, VM_INVALID_PARAM}};
    // -1000 marks offset 0; otherwise the start is size minus fromEnd. With the 3-entry log: {1,2}
    // starts at 2 and needs entry 3, so it is refused. {0,0} is an empty range at the end and
    // succeeds. {-1,0} starts at 4 and is refused even though nothing is read. {-1000,-1} has a
    // negative count, which is invalid rather than out of bounds.
    const auto offset = [](int size, int fromEnd) { return fromEnd == -1000 ? 0 : size - fromEnd; };
    for (const auto &r : ranges) {
        SCOPED_TRACE(std::to_string(r.fromEnd) + "+" + std::to_string(r.count));
        EXPECT_EQ(VmGetAcquisitionLogBlockFromH5(path.c_str(), offset(3, r.fromEnd), r.count, stamps.data(),
                                                 texts.data()),
                  r.code);
        EXPECT_EQ(VmGetPeakTableFromH5(path.c_str(), offset(d.NbrPeaks, r.fromEnd), r.count, table.data()),
                  r.code);
    }
    // A negative start is reported as out of bounds, not as an invalid parameter.
    EXPECT_EQ(VmGetPeakTableFromH5(path.c_str(), -1, 1, table.data()), VM_OUT_OF_BOUNDS);
    VmCloseAll();
}

// Paths are resolved once and remembered between calls; a relative one still follows the working
// directory.
TEST(DataFileHostile, RelativePathsFollowTheWorkingDirectory)
{
    TempDir dir;
    FixtureSpec spec;
    for (const char *sub : {"one", "two"}) {
        std::filesystem::create_directories(dir.file(sub));
        ASSERT_TRUE(makeFixture(dir.file(std::string(sub) + "/run.h5"), spec));
        // Set after the first fixture is made, so "one" keeps the default of 3 segments and "two"
        // gets 5.
        spec.segments = 5;
    }
    // Saved so the working directory can be restored at the end. Only EXPECTs come in between, and
    // they do not return early, so the restore is reached.
    const std::filesystem::path home = std::filesystem::current_path();
    TH5Descriptor d{};
    std::filesystem::current_path(dir.file("one"));
    EXPECT_EQ(VmGetH5Descriptor("run.h5", &d), VM_SUCCESS);
    EXPECT_EQ(d.NbrSegments, 3);
    std::filesystem::current_path(dir.file("two"));
    // The same relative name now points at a different file. Seeing 5 segments shows the handle
    // remembered from "one" was not reused.
    EXPECT_EQ(VmGetH5Descriptor("run.h5", &d), VM_SUCCESS);
    EXPECT_EQ(d.NbrSegments, 5);
    std::filesystem::current_path(home);
    VmCloseAll();
}

// Every reader on a damaged copy: any code is fine, a crash or a hang is not.
void readEverything(const std::string &path)
{
    TH5Descriptor d{};
    // Buffers sized for the fixture's scale: 12,288 floats and 256 doubles. The descriptor guard
    // below keeps the readers within them.
    std::vector<float> f(64 * 4 * 4 * 3 * 4);
    std::vector<double> x(64 * 4);
    char text[256];
    int n = 16, mode = 0;
    int64_t stamp = 0;
    // A damaged file can still open with large counts. The readers run only when samples and peaks
    // fit the buffers, with ranges of 3 segments, 4 bufs and 3 writes, and their codes are
    // ignored.
    if (VmGetH5Descriptor(path.c_str(), &d) == VM_SUCCESS && d.NbrSamples <= 64 && d.NbrPeaks <= 8) {
        VmGetTofSpectrumFromH5(path.c_str(), f.data(), 0, 2, 0, 3, 0, 2, false, true);
        VmGetStickSpectrumFromH5(path.c_str(), f.data(), 0, 2, 0, 3, 0, 2, false, true);
        VmGetSumSpectrumFromH5(path.c_str(), x.data(), true);
        VmGetSpecXaxisFromH5(path.c_str(), x.data(), 1, text, 0, 0);
        VmGetBufWriteProfileFromH5(path.c_str(), f.data(), -1, 0, 2);
        VmGetSegmentProfileFromH5(path.c_str(), f.data(), -1, 0, 3, 0, 2, false);
        VmGetTimingData(path.c_str(), 0, 4, 0, 3, x.data());
        VmH5GetMassCalibPar(path.c_str(), 0, 0, 0, &mode, &n, x.data());
        VmGetAcquisitionLogFromH5(path.c_str(), 0, &stamp, text);
        // n is reset because the calibration read may rewrite it. With 0 and null arrays, the next
        // call is only a size query.
        n = 0;
        VmGetRegUserDataSourcesFromH5(path.c_str(), &n, nullptr, nullptr, nullptr, nullptr);
    }
    // This read is outside the guard, so even files whose descriptor fails are probed.
    VmGetStringAttributeFromH5(path.c_str(), "/", "IonMode", text);
    // Every damaged copy is written to the same path, so state remembered from the previous copy
    // has to be dropped first.
    VmCloseAll();
}

TEST(DataFileHostile, TruncatedAndCorruptedFilesGiveCodes)
{
    TempDir dir;
    const std::string good = dir.file("good.h5");
    FixtureSpec spec;
    spec.userData = true;
    spec.logEntries = 2;
    ASSERT_TRUE(makeFixture(good, spec));
    std::ifstream in(good, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string bad = dir.file("bad.h5");
    // Truncates bad.h5 and writes the first length bytes of b, so each round replaces the previous
    // copy.
    const auto writeBad = [&](const std::vector<char> &b, std::size_t length) {
        std::ofstream out(bad, std::ios::binary | std::ios::trunc);
        out.write(b.data(), static_cast<std::streamsize>(length));
    };
    // The cut points run from an empty file and one of 7 bytes up to the whole file minus its last
    // byte. Every one must fail to give a descriptor.
    for (std::size_t length : {std::size_t{0}, std::size_t{7}, std::size_t{100}, std::size_t{2048},
                               bytes.size() / 3, bytes.size() / 2, bytes.size() - 1}) {
        SCOPED_TRACE(length);
        writeBad(bytes, length);
        TH5Descriptor d{};
        EXPECT_NE(VmGetH5Descriptor(bad.c_str(), &d), VM_SUCCESS);
        readEverything(bad);
    }
    // Random byte damage in the metadata at the start of the file.
    std::mt19937 rng(7);
    for (int round = 0; round < 60; ++round) {
        std::vector<char> b = bytes;
        for (int k = 0; k < 4; ++k)
            b[rng() % std::min<std::size_t>(b.size(), 8192)] = static_cast<char>(rng());
        writeBad(b, b.size());
        readEverything(bad);
    }
}

} // namespace
