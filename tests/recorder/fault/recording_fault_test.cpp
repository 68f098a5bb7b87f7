// SPDX-License-Identifier: GPL-3.0-or-later
// The real corvix-mkdata and corvixrec-sim, killed with SIGKILL at spread points of their file
// writes (set-up, every phase of the writes, close): a data file that has its name opens, its sum
// spectrum, user data and log are readable and its complete writes are those of an uninterrupted
// run. Temporary files never outlive a clean end and a stale one does not block the next run.
// CORVIX_FAULT_POINTS raises the number of stop points per case for a long local run.
#include "acquisition.h"
#include "datafile.h"
#include "sim_harness.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <set>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

int stopPointCount()
{
    const char *value = std::getenv("CORVIX_FAULT_POINTS");
    return value && std::atoi(value) > 0 ? std::atoi(value) : 24;
}

// Writes of an uninterrupted run: all of them, and those before the file got its name.
struct WriteCount
{
    long total = -1, beforeName = -1;
};

WriteCount countIn(const std::string &path)
{
    WriteCount c;
    std::ifstream(path) >> c.total >> c.beforeName;
    return c;
}

// Points in [0, total): the first writes, those around the moment the file gets its name, the
// last ones (close) and the rest spread evenly over the run.
std::vector<long> stopPoints(const WriteCount &count, int wanted)
{
    const long total = count.total;
    std::set<long> points;
    for (long k = 0; k < std::min(total, 3L); ++k)
        points.insert(k);
    for (long k = std::max(0L, count.beforeName - 1); k < std::min(total, count.beforeName + 6); ++k)
        points.insert(k);
    for (long k = std::max(0L, total - 4); k < total; ++k)
        points.insert(k);
    const int spread = std::max(1, wanted - 14);
    for (int i = 0; i < spread; ++i)
        points.insert(total * i / spread);
    return {points.begin(), points.end()};
}

struct Figures
{
    int points = 0, absent = 0, opened = 0, tofReadable = 0;
};

// The recording left in folder, checked as a reader sees it. userSources: registered sources the
// file must hold; reference: the TOF data of an uninterrupted run, compared write by write.
void checkRecording(const fs::path &folder, bool cleanEnd, int userSources,
                    const std::vector<float> *reference, Figures &figures)
{
    ++figures.points;
    std::vector<std::string> files, temporaries;
    for (const auto &e : fs::directory_iterator(folder)) {
        const std::string name = e.path().filename().string();
        if (name.size() > 3 && name.compare(name.size() - 3, 3, ".h5") == 0)
            files.push_back(e.path().string());
        else if (name.front() == '.' && name.size() > 4 && name.compare(name.size() - 4, 4, ".tmp") == 0)
            temporaries.push_back(name);
    }
    ASSERT_LE(files.size(), 1u);
    if (cleanEnd) {
        EXPECT_TRUE(temporaries.empty()) << temporaries.front();
    }
    if (files.empty()) {
        EXPECT_FALSE(cleanEnd);
        ++figures.absent;
        return;
    }
    const char *path = files.front().c_str();
    TH5Descriptor d{};
    ASSERT_EQ(VmGetH5Descriptor(path, &d), VM_SUCCESS);
    ++figures.opened;
    const std::size_t write = static_cast<std::size_t>(d.NbrSamples) * d.NbrSegments * d.NbrBufs;
    std::vector<float> tof(write * static_cast<std::size_t>(d.NbrWrites));
    const bool tofOk = d.NbrWrites == 0 || VmGetTofData(path, 0, d.NbrSamples, 0, d.NbrSegments, 0, d.NbrBufs,
                                                        0, d.NbrWrites, tof.data()) == VM_SUCCESS;
    figures.tofReadable += tofOk ? 1 : 0;
    if (reference) {
        ASSERT_TRUE(tofOk);
        ASSERT_LE(tof.size(), reference->size());
        EXPECT_TRUE(std::equal(tof.begin(), tof.end(), reference->begin())) << "complete writes changed";
    }
    std::vector<double> sum(static_cast<std::size_t>(d.NbrSamples));
    EXPECT_EQ(VmGetSumSpectrumFromH5(path, sum.data(), false), VM_SUCCESS);
    int count = 0;
    EXPECT_EQ(VmGetRegUserDataSourcesFromH5(path, &count, nullptr, nullptr, nullptr, nullptr), VM_SIZE);
    ASSERT_EQ(count, userSources);
    std::vector<char> names(static_cast<std::size_t>(count) * 256);
    std::vector<int> elements(static_cast<std::size_t>(count)), types(elements.size());
    bool descriptions[8] = {};
    ASSERT_EQ(VmGetRegUserDataSourcesFromH5(path, &count, names.data(), elements.data(), descriptions,
                                            types.data()),
              VM_SUCCESS);
    for (int s = 0; s < count; ++s)
        for (int w = 0; w < d.NbrWrites; ++w) {
            std::vector<double> values(static_cast<std::size_t>(elements[static_cast<std::size_t>(s)]));
            int n = static_cast<int>(values.size());
            EXPECT_EQ(VmGetRegUserDataFromH5(path, names.data() + s * 256, 0, w, &n, values.data(), nullptr),
                      VM_SUCCESS)
                << names.data() + s * 256 << " write " << w;
        }
    EXPECT_GE(d.NbrLogEntries, 1);
    for (int i = 0; i < d.NbrLogEntries; ++i) {
        int64_t stamp = 0;
        char text[256];
        EXPECT_EQ(VmGetAcquisitionLogFromH5(path, i, &stamp, text), VM_SUCCESS) << "log entry " << i;
    }
    VmCloseAll();
}

void report(const char *what, const Figures &f)
{
    std::printf("%s: %d stop points, %d files not yet named, %d opened, TOF data readable in %d\n", what,
                f.points, f.absent, f.opened, f.tofReadable);
}

// The preloaded write shim comes before the sanitizer runtime of an instrumented build.
std::string asanOptions()
{
    const char *asan = std::getenv("ASAN_OPTIONS");
    return std::string(asan ? asan : "") + ":verify_asan_link_order=0";
}

// Runs corvix-mkdata with the write shim; the exit status as waitpid reports it.
int runMkdata(const std::vector<std::string> &args, long killAfter, const std::string &countFile = {})
{
    const pid_t pid = fork();
    if (pid == 0) {
        setenv("LD_PRELOAD", CORVIX_KILL_SHIM, 1);
        setenv("ASAN_OPTIONS", asanOptions().c_str(), 1);
        if (killAfter >= 0)
            setenv("CORVIX_KILL_AFTER_WRITES", std::to_string(killAfter).c_str(), 1);
        if (!countFile.empty())
            setenv("CORVIX_COUNT_WRITES_TO", countFile.c_str(), 1);
        if (!freopen("/dev/null", "w", stderr))
            _exit(126);
        std::vector<char *> argv{const_cast<char *>(CORVIX_MKDATA_PATH)};
        for (const auto &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execv(CORVIX_MKDATA_PATH, argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return status;
}

std::vector<float> allTof(const std::string &path)
{
    TH5Descriptor d{};
    if (VmGetH5Descriptor(path.c_str(), &d) != VM_SUCCESS)
        return {};
    std::vector<float> tof(static_cast<std::size_t>(d.NbrSamples) * d.NbrSegments * d.NbrBufs * d.NbrWrites);
    if (VmGetTofData(path.c_str(), 0, d.NbrSamples, 0, d.NbrSegments, 0, d.NbrBufs, 0, d.NbrWrites,
                     tof.data()) != VM_SUCCESS)
        tof.clear();
    VmCloseAll();
    return tof;
}

class TempFolder
{
  public:
    TempFolder()
    {
        char pattern[] = "/tmp/corvix-fault-XXXXXX";
        m_path = mkdtemp(pattern);
    }
    ~TempFolder()
    {
        std::error_code ec;
        fs::remove_all(m_path, ec);
    }
    const fs::path &path() const { return m_path; }

  private:
    fs::path m_path;
};

} // namespace

TEST(RecordingFaults, KilledGeneratorLeavesAReadableFileOrNone)
{
    struct Case
    {
        const char *name;
        std::vector<std::string> options;
        bool exact; // every complete write survives (planned, uncompressed data)
    };
    const Case cases[] = {{"uncompressed", {}, true}, {"compressed", {"--compress", "4"}, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        const std::string out = (folder.path() / "generated.h5").string();
        std::vector<std::string> args{"--out",    out,  "--samples", "300", "--segments", "3", "--bufs", "4",
                                      "--writes", "24", "--log",     "6",   "--seed",     "3"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const std::string countFile = (folder.path() / "count").string();
        const int clean = runMkdata(args, -1, countFile);
        ASSERT_TRUE(WIFEXITED(clean) && WEXITSTATUS(clean) == 0);
        const WriteCount count = countIn(countFile);
        fs::remove(countFile);
        ASSERT_GT(count.total, 20);
        ASSERT_GT(count.beforeName, 0);
        Figures none;
        checkRecording(folder.path(), true, 2, nullptr, none);
        const std::vector<float> reference = allTof(out);
        ASSERT_FALSE(reference.empty());

        Figures figures;
        for (long k : stopPoints(count, stopPointCount())) {
            SCOPED_TRACE(testing::Message() << "killed after " << k << " of " << count.total << " writes");
            fs::remove(out);
            const int status = runMkdata(args, k);
            ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
            checkRecording(folder.path(), false, 2, c.exact ? &reference : nullptr, figures);
            if (HasFatalFailure())
                return;
        }
        report(c.name, figures);
        EXPECT_GT(figures.absent, 0);
        EXPECT_GT(figures.opened, figures.points / 2);

        // Leftovers of the killed runs stay as they are and do not block the next run.
        std::size_t leftovers = 0;
        for (const auto &e : fs::directory_iterator(folder.path()))
            leftovers += e.path().extension() == ".tmp" ? 1 : 0;
        EXPECT_GT(leftovers, 0u);
        fs::remove(out);
        const int again = runMkdata(args, -1);
        ASSERT_TRUE(WIFEXITED(again) && WEXITSTATUS(again) == 0);
        EXPECT_EQ(allTof(out), reference);
        std::size_t after = 0;
        for (const auto &e : fs::directory_iterator(folder.path()))
            after += e.path().extension() == ".tmp" ? 1 : 0;
        EXPECT_EQ(after, leftovers);
    }
}

namespace {

std::string simConfig()
{
    return "[Dimensions]\nNbrSamples=2000\nNbrSegments=2\nNbrWaveforms=10\nNbrBufs=3\nNbrWrites=4\n"
           "[Timing]\nTofPeriodNs=20000\nBlockPeriodNs=5000000\n"
           "[Calibration]\nMaxMass=100\nResolutionR0=1000\n"
           "[Compounds]\nCompound=N2, 50\nCompound=Ar, 5\n";
}

// One acquisition of the recorder with the write shim: user data of both kinds, a log entry
// while it runs. True when the recorder was killed.
bool runRecorder(SimHarness &sim)
{
    sim.setChildEnvironment("LD_PRELOAD", CORVIX_KILL_SHIM);
    sim.setChildEnvironment("ASAN_OPTIONS", asanOptions());
    if (!sim.start())
        return sim.waitExit(2s) == 128 + SIGKILL;
    const double values[2] = {1.5, 2.5};
    VmRegisterUserDataBuf("/Test/Pressure", 2, nullptr, 0);
    VmRegisterUserDataWrite("/Test/Temperature", 1, nullptr, 0);
    VmUpdateUserData("/Test/Pressure", 2, values);
    VmUpdateUserData("/Test/Temperature", 1, values);
    if (VmStartAcquisition() == VM_SUCCESS) {
        VmAddLogEntry("while recording", 0);
        waitFor([] { return VmDaqActive() == 0; }, 20s);
    }
    if (sim.waitExit(300ms) == 128 + SIGKILL)
        return true;
    VmCloseCorvixRec();
    sim.waitExit(5s);
    return false;
}

} // namespace

TEST(RecordingFaults, KilledRecorderLeavesAReadableFileOrNone)
{
    WriteCount count;
    {
        SimHarness sim(simConfig());
        const std::string countFile = sim.folder() + "/count";
        sim.setChildEnvironment("CORVIX_COUNT_WRITES_TO", countFile);
        ASSERT_FALSE(runRecorder(sim));
        count = countIn(countFile);
        fs::remove(countFile);
        Figures none;
        checkRecording(sim.folder() + "/data", true, 2, nullptr, none);
    }
    ASSERT_GT(count.total, 20);
    ASSERT_GT(count.beforeName, 0);
    Figures figures;
    for (long k : stopPoints(count, stopPointCount())) {
        SCOPED_TRACE(testing::Message() << "killed after " << k << " of " << count.total << " writes");
        SimHarness sim(simConfig());
        sim.setChildEnvironment("CORVIX_KILL_AFTER_WRITES", std::to_string(k));
        const bool killed = runRecorder(sim);
        checkRecording(sim.folder() + "/data", !killed, 2, nullptr, figures);
        if (HasFatalFailure())
            return;
    }
    report("recorder", figures);
    // The recorder's own start-up (control segment, lock file, acquisition ini) takes many of the
    // early stop points, so only a share of them find a named file.
    EXPECT_GT(figures.absent, 0);
    EXPECT_GE(figures.opened, figures.points / 3);
    EXPECT_EQ(figures.tofReadable, figures.opened);
}
