// SPDX-License-Identifier: GPL-3.0-or-later
// The viewer following a live acquisition of corvixrec-sim: 100 000 samples, 10 spectra per
// second. Measured:
// - latency from the recorder publishing a buf to the main window having redrawn its displays
//   (the mass spectrum display among them when it is built) for that buf, at MaxUpdateFrequency
//   5 and 20: median and 99th percentile;
// - CPU time of the viewer process per second of acquisition while it follows.
// Peer, same run: a bare client of the acquisition library that waits for each buf and copies its
// spectrum (the least any viewer must do).
//   bench_live [BUFS_PER_PHASE]
#include "acq_protocol.h"
#include "acquisition.h"
#include "acquisition_recorder_link.h"
#include "bench_sim_process.h"
#include "data_cache.h"
#include "file_source_controller.h"
#include "live_source_controller.h"
#include "main_form.h"
#include "session_paths.h"
#include "viewer_globals.h"

#if CORVIX_BENCH_WITH_DISPLAYS
#include "main_form_host.h"
#endif

#include <QApplication>
#include <QTest>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/mman.h>
#include <sys/resource.h>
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

double cpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

struct Stats
{
    double median = 0, p99 = 0;
    size_t n = 0;
};

Stats stats(std::vector<double> v)
{
    Stats s;
    s.n = v.size();
    if (v.empty())
        return s;
    std::sort(v.begin(), v.end());
    s.median = v[v.size() / 2];
    s.p99 = v[std::min(v.size() - 1, v.size() * 99 / 100)];
    return s;
}

using Sim = corvix::bench::SimProcess;

// A recorder with 10 bufs of one 100 000-sample spectrum per write, one buf every 100 ms.
bool startSim(const std::string &folder, int writes, Sim &sim)
{
    return corvix::bench::launchSim(
        folder,
        "[Dimensions]\nNbrSamples=100000\nNbrSegments=1\nNbrWaveforms=100\nNbrBufs=10\n"
        "NbrWrites=" +
            std::to_string(writes) +
            "\n[Timing]\nTofPeriodNs=100000\nBlockPeriodNs=100000000\n"
            "[Calibration]\nMaxMass=300\n[Files]\nWriteDataFile=0\nIniFolder=" +
            folder + "\n",
        sim);
}

void stopSim(Sim &sim)
{
    corvix::bench::closeSim(sim);
}

int64_t published(const Sim &sim)
{
    return __atomic_load_n(&sim.header->publishTimeNs, __ATOMIC_ACQUIRE);
}

struct Phase
{
    Stats latencyMs;
    double cpuPercent = 0;
};

Phase viewerPhase(const std::string &folder, int writes, int frequency, bool openSpectrum, bool &withSpectrum)
{
    Phase out;
    Sim sim;
    if (!startSim(folder, writes, sim)) {
        stopSim(sim);
        return out;
    }
    corvix::V = corvix::TViewerGlobals{};
    corvix::TMainForm::Options o;
    o.SettingsPath = folder + "/CorvixViewer.ini";
    std::ofstream(o.SettingsPath, std::ios::binary) << "[MainForm]\r\nCloseRecorderOnExit=0\r\n";
    o.Arguments = {"corvix-viewer"};
    o.Terminate = [] {};
    corvix::TMainForm form(std::make_unique<corvix::AcquisitionRecorderLink>(), std::move(o));
    new corvix::FileSourceController(form);
    auto *live = new corvix::LiveSourceController(form);
#if CORVIX_BENCH_WITH_DISPLAYS
    corvix::registerDisplays(form);
#endif
    form.show();
    for (int i = 0; i < 300 && !form.FirstTickDone(); ++i)
        QTest::qWait(10);
    withSpectrum = openSpectrum && form.openChild(corvix::ChildKind::Spectrum) != nullptr;
    corvix::V.MaxUpdateFrequency = frequency;

    std::vector<double> latency;
    live->setDisplayUpdateObserver([&] { latency.push_back(double(nowNs() - published(sim)) * 1e-6); });
    const double cpu0 = cpuSeconds();
    const int64_t t0 = nowNs();
    live->AcquisitionStartExecute(); // follows until the acquisition ends
    const double wall = double(nowNs() - t0) * 1e-9;
    out.cpuPercent = wall > 0 ? (cpuSeconds() - cpu0) / wall * 100.0 : 0.0;
    // The first buf is shown when the acquisition loop has just set itself up.
    if (!latency.empty())
        latency.erase(latency.begin());
    out.latencyMs = stats(latency);
    stopSim(sim);
    return out;
}

Phase peerPhase(const std::string &folder, int writes)
{
    Phase out;
    Sim sim;
    if (!startSim(folder, writes, sim) || VmStartAcquisition() != VM_SUCCESS) {
        stopSim(sim);
        return out;
    }
    std::vector<float> spectrum(100000);
    std::vector<double> latency;
    const double cpu0 = cpuSeconds();
    const int64_t t0 = nowNs();
    TAcqDescriptor d{};
    while (VmDaqActive()) {
        if (VmWaitForNewData(100, &d, nullptr, 0) != VM_SUCCESS)
            continue;
        if (VmGetTofSpectrumFromShMem(spectrum.data(), 0, 0, d.iBuf, 0) == VM_SUCCESS)
            latency.push_back(double(nowNs() - published(sim)) * 1e-6);
    }
    const double wall = double(nowNs() - t0) * 1e-9;
    out.cpuPercent = wall > 0 ? (cpuSeconds() - cpu0) / wall * 100.0 : 0.0;
    if (!latency.empty())
        latency.erase(latency.begin());
    out.latencyMs = stats(latency);
    stopSim(sim);
    return out;
}

} // namespace

int main(int argc, char **argv)
{
    const int bufs = argc > 1 ? std::max(std::atoi(argv[1]), 10) : 60;
    const int writes = (bufs + 9) / 10;
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    char tmpl[] = "/tmp/corvix-live-bench-XXXXXX";
    const std::string folder = mkdtemp(tmpl);
    setenv("CORVIX_SESSION", ("live-bench-" + std::to_string(getpid())).c_str(), 1);
    setenv("XDG_RUNTIME_DIR", folder.c_str(), 1);
    int qargc = 1;
    char arg0[] = "bench_live";
    char *qargv[] = {arg0, nullptr};
    QApplication app(qargc, qargv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);

    const Phase peer = peerPhase(folder, writes);
    std::printf("100 000 samples, 10 spectra/s, %d bufs per phase\n", writes * 10);
    std::printf(
        "peer (wait + copy the spectrum): latency median %.2f ms, p99 %.2f ms (%zu bufs); CPU %.1f %%\n",
        peer.latencyMs.median, peer.latencyMs.p99, peer.latencyMs.n, peer.cpuPercent);
    struct Case
    {
        int frequency;
        bool spectrum;
    };
    // The last case leaves the windows closed: what the fill and the loop cost on their own.
    for (const Case c : {Case{5, true}, Case{20, true}, Case{20, false}}) {
        bool spectrum = false;
        const Phase v = viewerPhase(folder, writes, c.frequency, c.spectrum, spectrum);
        std::printf(
            "viewer, MaxUpdateFrequency %2d%s: publish -> displays redrawn median %.2f ms, p99 %.2f ms "
            "(%zu updates); CPU %.1f %%\n",
            c.frequency, spectrum ? " (spectrum display open)" : " (no display window open)",
            v.latencyMs.median, v.latencyMs.p99, v.latencyMs.n, v.cpuPercent);
        if (peer.latencyMs.median > 0 && peer.cpuPercent > 0)
            std::printf("  ratio viewer/peer: latency median %.1f, p99 %.1f; CPU %.1f\n",
                        v.latencyMs.median / peer.latencyMs.median, v.latencyMs.p99 / peer.latencyMs.p99,
                        v.cpuPercent / peer.cpuPercent);
    }
    std::error_code ec;
    fs::remove_all(folder, ec);
    return 0;
}
