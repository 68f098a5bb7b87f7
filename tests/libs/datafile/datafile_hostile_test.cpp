// SPDX-License-Identifier: GPL-3.0-or-later
// Files that lie about their dimensions, truncated files and files with damaged bytes.
#include "datafile.h"
#include "fixture_file.h"

#include <fstream>
#include <gtest/gtest.h>
#include <hdf5.h>
#include <iterator>
#include <random>
#include <string>
#include <vector>

using namespace corvix::test;

namespace {

// Overwrites an integer attribute of the root group.
void setRootInt(const std::string &path, const char *name, int value)
{
    hid_t f = H5Fopen(path.c_str(), H5F_ACC_RDWR, H5P_DEFAULT);
    hid_t a = H5Aopen_by_name(f, "/", name, H5P_DEFAULT, H5P_DEFAULT);
    H5Awrite(a, H5T_NATIVE_INT, &value);
    H5Aclose(a);
    H5Fclose(f);
}

TEST(DataFileHostile, DimensionsThatDisagreeWithTheDataAreRefused)
{
    TempDir dir;
    struct Case
    {
        const char *attribute;
        int value;
    };
    const Case cases[] = {
        {"NbrSegments", 5}, {"NbrBufs", 3}, {"NbrWrites", 4}, {"NbrSamples", 1 << 30}, {"NbrWrites", -1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.attribute);
        const std::string path = dir.file(std::string(c.attribute) + std::to_string(c.value) + ".h5");
        ASSERT_TRUE(makeFixture(path, FixtureSpec{}));
        setRootInt(path, c.attribute, c.value);
        TH5Descriptor d{};
        EXPECT_EQ(VmGetH5Descriptor(path.c_str(), &d), VM_FILE_CORRUPT);
    }
    VmCloseAll();
}

// Every reader on a damaged copy: any code is fine, a crash or a hang is not.
void readEverything(const std::string &path)
{
    TH5Descriptor d{};
    std::vector<float> f(64 * 4 * 4 * 3 * 4);
    std::vector<double> x(64 * 4);
    char text[256];
    int n = 16, mode = 0;
    int64_t stamp = 0;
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
        n = 0;
        VmGetRegUserDataSourcesFromH5(path.c_str(), &n, nullptr, nullptr, nullptr, nullptr);
    }
    VmGetStringAttributeFromH5(path.c_str(), "/", "IonMode", text);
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
    const auto writeBad = [&](const std::vector<char> &b, std::size_t length) {
        std::ofstream out(bad, std::ios::binary | std::ios::trunc);
        out.write(b.data(), static_cast<std::streamsize>(length));
    };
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
