// SPDX-License-Identifier: GPL-3.0-or-later
// "Calibrate whole range" over 1000 writes of a generated file whose peaks drift, against a peer
// that reads the same spectra and refines and fits the same points with the tool library alone
// (no per-write storing, no rules around it). Both run alternately on the same file after one
// warm-up each; the figure is the ratio of the medians (ours / peer), of wall and of thread CPU time.
//   bench_masscal [WORK_FOLDER]
#include "datafile.h"
#include "mass_calibration_rules.h"
#include "toollib.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <time.h>
#include <vector>

using namespace corvix;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kWrites = 1000;
const double kMasses[] = {28.006148, 31.989829, 39.962383, 43.98983};

double seconds(Clock::time_point a)
{
    return std::chrono::duration<double>(Clock::now() - a).count();
}

// The CPU time of this thread: on a shared machine it does not count the time others had the CPU.
double cpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

double g_cpu = 0; // the CPU time of the last run

// The peer: per write, read, fit every peak in its window, fit the calibration.
double peerRun(const std::string &path, const TH5Descriptor &d, const MassCalibration &start, double &lastP2)
{
    const auto t0 = Clock::now();
    const double c0 = cpuSeconds();
    std::vector<float> s(static_cast<size_t>(d.NbrSamples));
    std::vector<double> x, y;
    double params[16];
    std::copy(start.Params.begin(), start.Params.end(), params);
    const int n = static_cast<int>(std::size(kMasses));
    double tof[std::size(kMasses)], weight[std::size(kMasses)];
    for (int w = 0; w < kWrites; ++w) {
        if (VmGetTofSpectrumFromH5(path.c_str(), s.data(), 0, d.NbrSegments - 1, 0, d.NbrBufs - 1, w, w, true,
                                   false) != VM_SUCCESS)
            continue;
        for (int i = 0; i < n; ++i) {
            const int lo = static_cast<int>(VmMass2Tof(kMasses[i] * 0.995, start.Mode, params));
            const int hi = static_cast<int>(VmMass2Tof(kMasses[i] * 1.005, start.Mode, params));
            x.resize(static_cast<size_t>(hi - lo + 1));
            y.resize(x.size());
            for (int k = lo; k <= hi; ++k) {
                x[static_cast<size_t>(k - lo)] = k;
                y[static_cast<size_t>(k - lo)] = s[static_cast<size_t>(k)];
            }
            double off = 0, slope = 0, amp = 0, wl = 0, wr = 0, pos = 0, mu = 0;
            VmFitSinglePeak(hi - lo + 1, y.data(), x.data(), 0, &off, &slope, &amp, &wl, &wr, &pos, &mu);
            tof[i] = pos;
            weight[i] = 1.0644670194312262 * (wl + wr) / 2 / std::sqrt(pos);
        }
        int count = 16;
        VmMassCalibrate(start.Mode, n, kMasses, tof, weight, &count, params, nullptr, nullptr);
    }
    lastP2 = params[1];
    g_cpu = cpuSeconds() - c0;
    return seconds(t0);
}

// The file access of the dialog, noting how long the storing takes.
class TimedAccess : public DataFileWholeRange
{
  public:
    using DataFileWholeRange::DataFileWholeRange;
    int storeWrites(int32_t first, int32_t count, const double *rows, int nbrStats,
                    const double *stats) override
    {
        const auto t0 = Clock::now();
        const int rc = DataFileWholeRange::storeWrites(first, count, rows, nbrStats, stats);
        storing += seconds(t0);
        return rc;
    }
    double storing = 0;
};

double g_storing = 0;

double oursRun(const std::string &path, const TH5Descriptor &d, const MassCalibration &start, bool statistics,
               double &lastP2)
{
    std::vector<TMassCalibPoint> points;
    for (double m : kMasses) {
        TMassCalibPoint p;
        p.Mass = m;
        p.Tof = VmMass2Tof(m, start.Mode, start.Params.data());
        p.Weight = 1;
        points.push_back(p);
    }
    WholeRangeSettings s;
    s.Range = {0, d.NbrSegments - 1, 0, d.NbrBufs - 1, 0, kWrites - 1};
    s.NbrSamples = d.NbrSamples;
    s.NbrWrites = d.NbrWrites;
    s.MovingAverage = 1;
    s.Window = 0.005;
    s.PeakCode = 0;
    s.Statistics = statistics;
    TimedAccess access(path, true);
    const auto t0 = Clock::now();
    const double c0 = cpuSeconds();
    const WholeRangeOutcome out = calibrateWholeRange(points, start, 0, s, access);
    const double t = seconds(t0);
    g_cpu = cpuSeconds() - c0;
    g_storing = access.storing;
    if (!out.Stored || out.StoreFailures > 0)
        std::fprintf(stderr, "bench_masscal: the run stored nothing: %s\n", out.Refusal.c_str());
    lastP2 = out.Last.Params[1];
    return t;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    namespace fs = std::filesystem;
    const fs::path work = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path() / "bench_masscal";
    fs::create_directories(work);
    const std::string path = (work / "writes1000.h5").string();
    const std::string cmd = std::string(CORVIX_MKDATA_PATH) + " --out " + path +
                            " --samples 20000 --resolution 1000 --segments 1 --bufs 1 --writes " +
                            std::to_string(kWrites) + " --calib-drift 0.002 --no-peaks --log 0 --no-userdata";
    if (!fs::exists(path) && std::system(cmd.c_str()) != 0) {
        std::fprintf(stderr, "bench_masscal: cannot generate %s\n", path.c_str());
        return 1;
    }
    TH5Descriptor d{};
    if (VmGetH5Descriptor(path.c_str(), &d) != VM_SUCCESS || d.NbrWrites < kWrites) {
        std::fprintf(stderr, "bench_masscal: %s is not a file of %d writes\n", path.c_str(), kWrites);
        return 1;
    }
    MassCalibration start;
    start.Mode = d.MassCalibMode;
    start.Count = d.NbrCalibParams;
    std::copy_n(d.CalibParams, 16, start.Params.begin());

    double p2Ours = 0, p2Peer = 0;
    // Warm-up: page cache, library state, the calibration table and its statistics.
    oursRun(path, d, start, true, p2Ours);
    peerRun(path, d, start, p2Peer);
    std::vector<double> withStats, withoutStats, peer, storing, cpuWith, cpuWithout, cpuPeer;
    for (int r = 0; r < 11; ++r) {
        withStats.push_back(oursRun(path, d, start, true, p2Ours));
        cpuWith.push_back(g_cpu);
        storing.push_back(g_storing);
        peer.push_back(peerRun(path, d, start, p2Peer));
        cpuPeer.push_back(g_cpu);
        withoutStats.push_back(oursRun(path, d, start, false, p2Ours));
        cpuWithout.push_back(g_cpu);
    }
    const double w = median(withStats), wo = median(withoutStats), p = median(peer);
    std::printf("whole-range calibration, %d writes x %d samples, 4 points (medians of 11)\n", kWrites,
                d.NbrSamples);
    std::printf("  ours, with statistics:    %8.1f ms   ratio to peer %.2f   (storing %.1f ms)\n", w * 1e3,
                w / p, median(storing) * 1e3);
    std::printf("  ours, without statistics: %8.1f ms   ratio to peer %.2f\n", wo * 1e3, wo / p);
    std::printf("  peer (refine and fit only): %6.1f ms\n", p * 1e3);
    const double cw = median(cpuWith), cwo = median(cpuWithout), cp = median(cpuPeer);
    std::printf(
        "  CPU time: with statistics %.1f ms (ratio %.2f), without %.1f ms (ratio %.2f), peer %.1f ms\n",
        cw * 1e3, cw / cp, cwo * 1e3, cwo / cp, cp * 1e3);
    std::printf("  offset after the last write: ours %.3f, peer %.3f samples\n", p2Ours, p2Peer);
    VmCloseAll();
    return 0;
}
