// SPDX-License-Identifier: GPL-3.0-or-later
// Kills writers after every single write to the file and checks what is left: the file opens, its
// TOF data are unchanged and its peak data are either the old or the new ones.
#include "datafile.h"
#include "fixture_file.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// Writes left before the process dies; negative: no limit. Set only in forked children.
std::atomic<long> g_writesLeft{-1};

void countWrite()
{
    if (g_writesLeft.load() >= 0 && g_writesLeft.fetch_sub(1) == 0)
        _exit(99);
}

} // namespace

// HDF5 writes through pwrite; these definitions take its calls before the C library's.
extern "C" ssize_t pwrite(int fd, const void *buf, size_t count, off_t offset)
{
    countWrite();
    return syscall(SYS_pwrite64, fd, buf, count, offset);
}

extern "C" ssize_t pwrite64(int fd, const void *buf, size_t count, off_t offset)
{
    countWrite();
    return syscall(SYS_pwrite64, fd, buf, count, offset);
}

using namespace corvix::test;

namespace {

std::vector<float> allTof(const std::string &path)
{
    std::vector<float> data(64 * 3 * 4 * 3);
    if (VmGetTofData(path.c_str(), 0, 64, 0, 3, 0, 4, 0, 3, data.data()) != VM_SUCCESS)
        data.clear();
    return data;
}

struct Outcome
{
    int killed = 0;
    int finished = 0;
};

// Runs the writer in a child killed after k writes, for k = 0, 1, ... until it finishes.
Outcome killAtEveryWrite(const std::string &pristine, const std::string &work,
                         const std::function<int(const char *)> &writer,
                         const std::function<void(const TH5Descriptor &)> &check)
{
    const std::vector<float> tof = allTof(pristine);
    VmCloseAll();
    Outcome outcome;
    const auto failures = [] {
        return ::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count();
    };
    const int before = failures();
    for (long k = 0; k < 5000 && outcome.finished == 0; ++k) {
        std::filesystem::copy_file(pristine, work, std::filesystem::copy_options::overwrite_existing);
        const pid_t pid = fork();
        if (pid == 0) {
            g_writesLeft = k;
            const int rc = writer(work.c_str());
            _exit(rc == VM_SUCCESS ? 0 : 1);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
            ++outcome.finished;
        else if (WIFEXITED(status) && WEXITSTATUS(status) == 99)
            ++outcome.killed;
        else
            ADD_FAILURE() << "writer failed on its own after " << k << " writes";
        SCOPED_TRACE(testing::Message() << "killed after " << k << " writes");
        TH5Descriptor d{};
        EXPECT_EQ(VmGetH5Descriptor(work.c_str(), &d), VM_SUCCESS);
        EXPECT_EQ(allTof(work), tof);
        check(d);
        VmCloseAll();
        if (failures() != before)
            break; // one kill point is enough to show a fault
    }
    return outcome;
}

class DataFileFaults : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        spec.logEntries = 1;
        ASSERT_TRUE(makeFixture(pristine, spec));
    }
    TempDir dir;
    std::string pristine = dir.file("pristine.h5");
    std::string work = dir.file("work.h5");
    FixtureSpec spec;
};

TEST_F(DataFileFaults, PeakTableChangeLeavesOldOrNewPeakData)
{
    TPeakPar peaks[2] = {};
    std::strcpy(peaks[0].Label, "new");
    peaks[0].Mass = 1.1f;
    peaks[0].LowBorder = 1.0f;
    peaks[0].HighBorder = 1.2f;
    peaks[1] = peaks[0];
    const Outcome o = killAtEveryWrite(
        pristine, work,
        [&](const char *path) {
            return VmChangePeakTable2(path, peaks, 2, 4 + 512 + 1024, nullptr, nullptr);
        },
        [&](const TH5Descriptor &d) {
            if (!d.HasPeakData)
                return; // absent peak data are rebuilt on the next load
            EXPECT_TRUE(d.NbrPeaks == 4 || d.NbrPeaks == 2) << d.NbrPeaks;
            std::vector<float> block(static_cast<std::size_t>(d.NbrPeaks) * 3 * 4 * 3);
            EXPECT_EQ(VmGetPeakData(work.c_str(), 0, d.NbrPeaks, 0, 3, 0, 4, 0, 3, block.data()), VM_SUCCESS);
            TPeakPar p{};
            EXPECT_EQ(VmGetPeakParametersFromH5(work.c_str(), &p, 0), VM_SUCCESS);
            EXPECT_STREQ(p.Label, d.NbrPeaks == 2 ? "new" : "A");
        });
    EXPECT_GT(o.killed, 5);
    EXPECT_EQ(o.finished, 1);
}

TEST_F(DataFileFaults, SmallWritersLeaveAReadableFile)
{
    const double params[] = {11.0, 1.0}, masses[] = {4, 9}, bins[] = {23, 34}, weights[] = {1, 1};
    struct Case
    {
        const char *name;
        std::function<int(const char *)> writer;
    };
    const Case cases[] = {
        {"log entry", [](const char *p) { return VmH5AddLogEntry(p, "interrupted entry", 7); }},
        {"calibration",
         [&](const char *p) {
             return VmH5SetMassCalibEx(p, 0, 2, params, 2, masses, bins, weights, nullptr);
         }},
        {"write calibration",
         [&](const char *p) { return VmH5SetMassCalibDynamic(p, -1, -1, 1, 2, params, 2, params); }},
        {"resolution model", [](const char *p) { return VmH5SetResolutionParams(p, 2500.0f, 20.0f, 5.0f); }},
        {"calibrations of several writes",
         [&](const char *p) {
             double rows[2 * 17] = {2, 11.0, 1.0};
             rows[17] = 2, rows[18] = 12.0;
             const double stats[2 * 2] = {1, 2, 3, 4}; // two statistics for each of the two writes
             return VmH5SetMassCalibDynamicBlock(p, 0, 2, rows, 2, stats);
         }},
        {"peak data from own table",
         [](const char *p) { return VmChangePeakTableFromFile2(p, p, 1, nullptr, nullptr); }},
        {"fitted peak data",
         [](const char *p) { return VmMultiPeakFitIntegration(p, 128, nullptr, nullptr); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome o = killAtEveryWrite(pristine, work, c.writer, [](const TH5Descriptor &d) {
            EXPECT_TRUE(d.NbrLogEntries == 1 || d.NbrLogEntries == 2);
        });
        EXPECT_GT(o.killed, 0);
        EXPECT_EQ(o.finished, 1);
    }
}

// Reads what a reader of a recording needs; counts what could not be read.
struct Readable
{
    bool descriptor = false, tof = false, sum = false, userData = false, log = false;
};

Readable readRecording(const std::string &path, int samples, int segments, int bufs,
                       std::vector<float> *tofOut = nullptr)
{
    Readable r;
    TH5Descriptor d{};
    if (VmGetH5Descriptor(path.c_str(), &d) != VM_SUCCESS)
        return r;
    r.descriptor = d.NbrSamples == samples && d.NbrSegments == segments && d.NbrBufs == bufs;
    std::vector<float> data(static_cast<std::size_t>(d.NbrWrites) * bufs * segments * samples);
    r.tof = d.NbrWrites == 0 || VmGetTofData(path.c_str(), 0, samples, 0, segments, 0, bufs, 0, d.NbrWrites,
                                             data.data()) == VM_SUCCESS;
    if (tofOut)
        *tofOut = r.tof ? data : std::vector<float>{};
    std::vector<double> sum(static_cast<std::size_t>(samples));
    r.sum = VmGetSumSpectrumFromH5(path.c_str(), sum.data(), false) == VM_SUCCESS;
    int count = 0;
    r.userData =
        VmGetRegUserDataSourcesFromH5(path.c_str(), &count, nullptr, nullptr, nullptr, nullptr) == VM_SIZE &&
        count == 1;
    for (int w = 0; r.userData && w < d.NbrWrites; ++w) {
        double v[2] = {};
        int n = 2;
        r.userData =
            VmGetRegUserDataFromH5(path.c_str(), "/Test/Pressure", 0, w, &n, v, nullptr) == VM_SUCCESS &&
            v[0] == w;
    }
    r.log = d.NbrLogEntries >= 1;
    for (int i = 0; r.log && i < d.NbrLogEntries; ++i) {
        int64_t stamp = 0;
        char text[256];
        r.log = VmGetAcquisitionLogFromH5(path.c_str(), i, &stamp, text) == VM_SUCCESS && stamp == i;
    }
    VmCloseAll();
    return r;
}

int faultRounds(int fallback)
{
    const char *value = std::getenv("CORVIX_FAULT_POINTS");
    return value && std::atoi(value) > 0 ? std::atoi(value) : fallback;
}

TEST(DataFileRecorderFaults, AKilledRecordingKeepsItsCompleteWrites)
{
    // Enough chunks that the chunk indexes split their nodes while writes complete.
    const int S = 3, B = 8, N = 64, W = 20;
    struct Case
    {
        const char *name;
        int plannedWrites;
        int compression;
    };
    // Always: the file opens, its sum spectrum and user data stay readable. Writes planned and
    // uncompressed: every complete write survives every kill. A kill inside a commit that allocated
    // new chunks can cost the TOF data of growing or compressed recordings, or a log that outgrows
    // its first chunk; those points are counted and printed, not asserted.
    const Case cases[] = {{"planned", W, 0}, {"growing", 0, 0}, {"compressed", 0, 3}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string path = dir.file("recording.h5");
        const bool exact = c.plannedWrites > 0 && c.compression == 0;
        // Every write point for the planned recording; a bounded, evenly spread share of the others.
        const long stride = exact ? 1 : std::max(1, 400 / faultRounds(40));
        int finished = 0, killed = 0, tofReadable = 0, logReadable = 0;
        for (long k = 0; k < 20000 && finished == 0; k += stride) {
            const pid_t pid = fork();
            if (pid == 0) {
                corvix::datafile::DataFileSettings s;
                s.nbrSamples = N;
                s.nbrSegments = S;
                s.nbrBufs = B;
                s.plannedWrites = c.plannedWrites;
                s.tofCompression = c.compression;
                s.peakOptions = c.compression; // uncompressed peak data are allocated at once too
                auto writer = corvix::datafile::DataFileWriter::create(path, s);
                if (!writer || !writer->setPeakTable(fixturePeaks()) ||
                    writer->addUserDataSource("/Test/Pressure", 2, false, {}) != 0 ||
                    !writer->addLogEntry(0, "start") || !writer->publish())
                    _exit(1);
                g_writesLeft = k; // the file has its name from here on
                std::vector<float> spectra(static_cast<std::size_t>(S * N));
                for (int w = 0; w < W; ++w) {
                    for (int b = 0; b < B; ++b) {
                        for (int i = 0; i < S * N; ++i)
                            spectra[static_cast<std::size_t>(i)] = fixtureValue(w, b, i / N, i % N);
                        const double values[2] = {double(w), double(b)};
                        if (!writer->writeBuf(w, b, spectra.data()) ||
                            !writer->writeUserData(0, w, b, values))
                            _exit(1);
                    }
                    if (!writer->completeWrite(w))
                        _exit(1);
                    // The log starts after the file got its name and outgrows its first chunk.
                    for (int e = 1; e <= 4; ++e)
                        if (!writer->addLogEntry(4 * w + e, "entry"))
                            _exit(1);
                }
                _exit(writer->close() ? 0 : 1);
            }
            int status = 0;
            waitpid(pid, &status, 0);
            ASSERT_TRUE(WIFEXITED(status));
            if (WEXITSTATUS(status) == 0)
                ++finished;
            else if (WEXITSTATUS(status) == 99)
                ++killed;
            else
                FAIL() << "recording failed on its own after " << k << " writes";
            SCOPED_TRACE(testing::Message() << "killed after " << k << " writes");
            std::vector<float> data;
            const Readable r = readRecording(path, N, S, B, &data);
            ASSERT_TRUE(r.descriptor);
            EXPECT_TRUE(r.sum);
            EXPECT_TRUE(r.userData);
            tofReadable += r.tof ? 1 : 0;
            logReadable += r.log ? 1 : 0;
            if (exact) {
                ASSERT_TRUE(r.tof);
                for (std::size_t j = 0; j < data.size(); ++j) {
                    const int i = static_cast<int>(j % N), s = static_cast<int>(j / N % S);
                    const int b = static_cast<int>(j / N / S % B), w = static_cast<int>(j / N / S / B);
                    ASSERT_EQ(data[j], fixtureValue(w, b, s, i)) << j;
                }
            }
        }
        std::printf("%s recording: %d stop points, all files open, TOF data readable at %d, log at %d\n",
                    c.name, killed + finished, tofReadable, logReadable);
        EXPECT_GT(killed, 5);
        EXPECT_EQ(finished, 1);
    }
}

} // namespace
