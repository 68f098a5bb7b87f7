// SPDX-License-Identifier: GPL-3.0-or-later
// Measures the acquisition library against corvixrec-sim:
// - latency from the recorder publishing new data to VmWaitForNewData returning, against the
//   floor of any cross-process wake-up: a timestamp written into a pipe by a process that goes on
//   computing (as the recorder does) and read by a blocked process. Both use CLOCK_MONOTONIC;
// - spectra per second that corvixrec-sim achieves with 100 000 samples, against the rate its
//   timing configures, with the data file written.
#include "acquisition.h"

#include "acq_protocol.h"
#include "bench_sim_process.h"
#include "session_paths.h"
#include "shm_sync.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/mman.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

int64_t nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

struct Stats
{
    double median = 0, p99 = 0;
};

Stats stats(std::vector<double> v)
{
    Stats s;
    if (v.empty())
        return s;
    std::sort(v.begin(), v.end());
    s.median = v[v.size() / 2];
    s.p99 = v[std::min(v.size() - 1, v.size() * 99 / 100)];
    return s;
}

std::vector<double> pipeLatencies(int count)
{
    int toChild[2], toParent[2];
    if (pipe(toChild) != 0 || pipe(toParent) != 0)
        return {};
    const pid_t pid = fork();
    if (pid == 0) {
        close(toChild[1]);
        close(toParent[0]);
        int64_t sent = 0;
        while (read(toChild[0], &sent, sizeof sent) == sizeof sent) {
            const double us = (nowNs() - sent) / 1000.0;
            if (write(toParent[1], &us, sizeof us) != sizeof us)
                break;
        }
        _exit(0);
    }
    close(toChild[0]);
    close(toParent[1]);
    std::vector<double> out;
    for (int i = 0; i < count; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        const int64_t t = nowNs();
        double us = 0;
        if (write(toChild[1], &t, sizeof t) != sizeof t)
            break;
        // Like the recorder, the writer goes on working after the wake-up instead of yielding.
        while (nowNs() - t < 2000000)
            ;
        if (read(toParent[0], &us, sizeof us) != sizeof us)
            break;
        out.push_back(us);
    }
    close(toChild[1]);
    close(toParent[0]);
    waitpid(pid, nullptr, 0);
    return out;
}

struct Sim : corvix::bench::SimProcess
{
    std::string folder;
};

bool startSim(Sim &sim, const std::string &config)
{
    return corvix::bench::launchSim(
               sim.folder,
               config + "\n[Files]\nDataFolder=" + sim.folder + "\nIniFolder=" + sim.folder + "\n", sim) &&
           VmStartAcquisition() == VM_SUCCESS;
}

void stopSim(Sim &sim)
{
    VmStopAcquisition();
    for (int i = 0; i < 500 && VmDaqActive(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    corvix::bench::closeSim(sim);
}

std::string config(int segments, int waveforms, int tofPeriodNs, bool writeFile = true)
{
    return "[Dimensions]\nNbrSamples=100000\nNbrSegments=" + std::to_string(segments) +
           "\nNbrWaveforms=" + std::to_string(waveforms) +
           "\nNbrBufs=10\nNbrWrites=100000\n[Timing]\nTofPeriodNs=" + std::to_string(tofPeriodNs) +
           "\n[Calibration]\nMaxMass=300\n[Files]\nWriteDataFile=" + (writeFile ? "1" : "0") + "\n";
}

// CPU seconds the process has used so far.
double cpuSeconds(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string field;
    double ticks = 0;
    for (int i = 1; i <= 15 && (in >> field); ++i)
        if (i == 14 || i == 15)
            ticks += std::atof(field.c_str());
    return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Achieved spectra per second over `seconds` after one second of warm-up, and the recorder's
// CPU seconds per spectrum (what it could reach on an idle core).
std::pair<double, double> achievedRate(pid_t pid, int segments, double seconds)
{
    TAcqDescriptor a{}, b{};
    std::this_thread::sleep_for(std::chrono::seconds(1));
    VmGetDescriptor(&a);
    const double cpu0 = cpuSeconds(pid);
    const auto t0 = Clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    VmGetDescriptor(&b);
    const double cpu = cpuSeconds(pid) - cpu0;
    const double dt = std::chrono::duration<double>(Clock::now() - t0).count();
    const double spectra = static_cast<double>(b.TotalBufsProcessed - a.TotalBufsProcessed) * segments;
    return {spectra / dt, spectra > 0 ? cpu / spectra : 0};
}

} // namespace

int main(int argc, char **argv)
{
    const double seconds = argc > 1 ? std::atof(argv[1]) : 5.0;
    char tmpl[] = "/tmp/corvix-bench-XXXXXX";
    const std::string folder = mkdtemp(tmpl);
    setenv("CORVIX_SESSION", ("bench-" + std::to_string(getpid())).c_str(), 1);
    setenv("XDG_RUNTIME_DIR", folder.c_str(), 1);

    // Latency: 100 000 samples, a buf every 25 ms (1 segment, 250 extractions of 100 us), no file,
    // so that the recorder idles between bufs. The pipe peer runs meanwhile, under the same load.
    Sim sim;
    sim.folder = folder;
    std::vector<double> lat, rawLat;
    Stats floor;
    if (startSim(sim, config(1, 250, 100000, false))) {
        floor = stats(pipeLatencies(500));
        // Alternating publications: one awaited through the library, the next by a bare futex wait
        // on the publication counter (the same wake-up without the library), so both see the
        // same load.
        TAcqDescriptor d{};
        const uint32_t *event = &sim.header->dataEvent;
        while (lat.size() < 300) {
            VmWaitForNewData(0, nullptr, nullptr, 0); // consume the one the bare wait saw
            if (VmWaitForNewData(1000, &d, nullptr, 0) != VM_SUCCESS)
                break;
            lat.push_back((nowNs() - __atomic_load_n(&sim.header->publishTimeNs, __ATOMIC_ACQUIRE)) / 1000.0);
            const uint32_t seen = corvix::acq::loadAcquire(event);
            for (int slice = 0; slice < 20 && corvix::acq::loadAcquire(event) == seen; ++slice)
                corvix::acq::futexWait(event, seen, 100);
            rawLat.push_back((nowNs() - __atomic_load_n(&sim.header->publishTimeNs, __ATOMIC_ACQUIRE)) /
                             1000.0);
        }
    }
    stopSim(sim);
    const Stats wake = stats(lat);
    const Stats rawWake = stats(rawLat);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::printf("publish -> VmWaitForNewData return, %zu bufs: median %.1f us, p99 %.1f us\n", lat.size(),
                wake.median, wake.p99);
    std::printf("peer: pipe wake-up by a busy writer: median %.1f us, p99 %.1f us\n", floor.median,
                floor.p99);
    std::printf("ratio (library / pipe): median %.2f, p99 %.2f\n", wake.median / floor.median,
                wake.p99 / floor.p99);
    std::printf("peer: bare futex wait on the same publications: median %.1f us, p99 %.1f us\n",
                rawWake.median, rawWake.p99);
    std::printf("ratio (library / bare futex): median %.2f, p99 %.2f\n", wake.median / rawWake.median,
                wake.p99 / rawWake.p99);

    // Rate: 100 000 samples with the data file written.
    struct RateCase
    {
        int segments, waveforms, tofPeriodNs;
    };
    for (const RateCase c : {RateCase{1, 100, 100000}, RateCase{10, 10, 100000}, RateCase{10, 10, 20000}}) {
        const double configured =
            1e9 / (static_cast<double>(c.segments) * c.waveforms * c.tofPeriodNs) * c.segments;
        Sim s;
        s.folder = folder + "/rate" + std::to_string(c.segments) + "-" + std::to_string(c.tofPeriodNs);
        fs::create_directories(s.folder);
        std::pair<double, double> r{0, 0};
        if (startSim(s, config(c.segments, c.waveforms, c.tofPeriodNs)))
            r = achievedRate(s.pid, c.segments, seconds);
        stopSim(s);
        std::printf(
            "100000 samples, %d segment(s): configured %.0f spectra/s, achieved %.1f spectra/s, ratio %.3f; "
            "recorder CPU %.2f ms per spectrum (%.0f spectra per CPU second)\n",
            c.segments, configured, r.first, r.first / configured, r.second * 1e3,
            r.second > 0 ? 1.0 / r.second : 0.0);
    }
    std::error_code ec;
    fs::remove_all(folder, ec);
    return 0;
}
