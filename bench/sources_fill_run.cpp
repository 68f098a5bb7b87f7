// SPDX-License-Identifier: GPL-3.0-or-later
// Refresh time of the file fill after one step of the segment, buf and write selectors and after
// a peak change, against the bare library reads that the same step makes. The reads of a step are
// recorded once (calls and arguments) and replayed straight into preallocated buffers; the ratio
// is fill time / replay time.
#include "data_cache.h"
#include "datafile.h"
#include "file_fill.h"
#include "hdf_file_loader.h"
#include "recording_access.h"
#if CORVIX_BENCH_PROFILE_DISPLAYS
#include "bench_display_host.h"
#include "buf_display.h"
#include "profile_chart.h"
#include "segment_display.h"

#include <QApplication>
#include <QEvent>
#include <qcustomplot.h>
#endif

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace corvix;

namespace {

class QuietHost : public FileLoadHost
{
  public:
    void showMessage(const std::string &text) override { std::fprintf(stderr, "%s\n", text.c_str()); }
    bool askWarning(const std::string &) override { return false; }
    std::string fileBeingRecorded() override { return std::string(); }
    void setBusy(bool) override {}
    void beginProgress(const std::string &) override {}
    void updateProgress(double) override {}
    void endProgress() override {}
    void setDataSourceText(const std::string &) override {}
};

// Wall time, or with CORVIX_BENCH_CPU_TIME set the CPU time of the process (user and system, so
// reads from the page cache count): on a shared machine wall time measures the neighbours too.
// The whole process, not this thread: the raster painter hands large fills and copies to a pool
// of threads, whose work is part of a redraw.
bool useCpuTime()
{
    static const bool cpu = std::getenv("CORVIX_BENCH_CPU_TIME") != nullptr;
    return cpu;
}

double now()
{
    if (useCpuTime()) {
        timespec ts{};
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
        return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0.0 : values[values.size() / 2];
}

#if CORVIX_BENCH_PROFILE_DISPLAYS
// Counts the paint events of a chart: the timed refresh must have put every chart's pixels on
// the window, not merely queued them.
class PaintCounter : public QObject
{
  public:
    int Paints = 0;
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            ++Paints;
        return false;
    }
};
#endif

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: sources_fill_run FILE [repetitions]\n");
        return 2;
    }
    const std::string path = argv[1];
    const int reps = argc > 2 ? std::max(1, std::atoi(argv[2])) : 20;

    RecordingAccess access;
    QuietHost host;
    HdfFileLoader loader(access, host);
    FileFill fill(access);
    // The display windows read the program's globals; the fill writes what they read.
    TViewerGlobals &v = V;
    std::string name;
    bool valid = false, force = false;
    std::vector<TMassCalibPoint> points;
    FileLoadTarget lt{name, valid, force, points};
    if (!loader.load(path, v, lt, fill).Loaded)
        return 1;
    TDataCache cache;
    if (!AllocateDynamicArrays(cache, v))
        return 1;
    const size_t scratchDoubles =
        std::max({size_t(v.NbrSamples) * 2, size_t(v.NbrPeaks) * v.NbrBufs * v.NbrWrites,
                  size_t(v.NbrPeaks) * v.NbrSegments, size_t(v.NbrRawSamples) * v.NbrSegments}) +
        1024;
    access.scratch.assign(scratchDoubles, 0.0);
    double tofSum = 0;
    std::vector<FileLogEntry> log;
    FileFillTarget t{cache, tofSum, log, force};
    FileFillWindows windows;
    windows.SpectrumDisplayOpen = true;
    fill.fill(name, v, t, windows);
#if CORVIX_BENCH_PROFILE_DISPLAYS
    // The refresh of the main window: the fill, then every open profile display redrawn.
    windows.SegmentDisplayOpen = true;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    BenchHost displayHost(cache, name);
    std::vector<std::unique_ptr<TMDIChild>> displays;
    displays.push_back(std::make_unique<TSegmentDisplay>(&displayHost));
    displays.push_back(std::make_unique<TBufDisplay>(&displayHost));
    displays.push_back(std::make_unique<TWriteDisplay>(&displayHost));
    for (auto &d : displays) {
        d->resize(1000, 500);
        d->show();
    }
    QApplication::processEvents();
    std::vector<PaintCounter> counters(displays.size());
    for (size_t i = 0; i < displays.size(); ++i)
        displays[i]->findChild<QCustomPlot *>()->installEventFilter(&counters[i]);
    std::vector<double> redrawTimes; // the displays' share of each timed refresh
    // Charts a timed refresh did not paint: a chart repaints nothing when nothing it shows changed
    // (profile_chart_tests holds that its pixels are then still those of a full replot).
    int unpainted = 0, drawn = 0;
    // What the timed redraws of a step repainted, per kind (ProfileChart::lastRedrawExtent).
    std::array<int, 4> extents{};
    std::vector<const ProfileChart *> charts;
    for (auto &d : displays)
        charts.push_back(dynamic_cast<const ProfileChart *>(d->findChild<QCustomPlot *>()));
    double redrawStart = 0;
    auto refresh = [&] {
        fill.fill(name, v, t, windows);
        redrawStart = now();
        for (auto &c : counters)
            c.Paints = 0;
        for (auto &d : displays)
            d->RedrawDisplay();
        // The profile displays queue their drawing; the event loop draws and paints them.
        QApplication::processEvents();
    };
    // After the timed refresh that ended at end: the displays' share, and what they painted (the
    // bookkeeping is not part of the refresh).
    auto afterRefresh = [&](double end) {
        redrawTimes.push_back(end - redrawStart);
        for (auto &c : counters)
            unpainted += c.Paints == 0 ? 1 : 0;
        drawn += int(counters.size());
        for (const ProfileChart *chart : charts)
            if (chart != nullptr)
                ++extents[size_t(std::clamp(chart->lastRedrawExtent(), 0, 3))];
    };
    refresh();
    afterRefresh(now());
    std::printf("refresh = file fill + redraw of %zu profile displays\n", displays.size());
#else
    std::vector<double> redrawTimes;
    auto refresh = [&] { fill.fill(name, v, t, windows); };
    auto afterRefresh = [](double) {};
#endif

    std::printf("file %s: %d samples, %d segments, %d bufs, %d writes, %d peaks\n", path.c_str(),
                v.NbrSamples, v.NbrSegments, v.NbrBufs, v.NbrWrites, v.NbrPeaks);
    std::printf("%-8s %12s %12s %8s %12s\n", "step", "refresh ms", "reads ms", "ratio", "redraw ms");

    struct Step
    {
        const char *name;
        int32_t *a;
        int32_t *b;
    };
    const Step steps[] = {
        {"segment", &v.CurrentSegment, &v.SegmentAvgEnd},
        {"buf", &v.CurrentBuf, &v.BufAvgEnd},
        {"write", &v.CurrentWrite, &v.WriteAvgEnd},
        {"peak", &v.CurrentPeak, nullptr},
    };
    // CORVIX_BENCH_STEP=NAME measures that step only (for profiling one kind of step).
    const char *only = std::getenv("CORVIX_BENCH_STEP");
    for (const Step &s : steps) {
        if (only != nullptr && std::string(only) != s.name)
            continue;
        // Record the reads of the two directions of the step.
        std::vector<std::function<void()>> replay[2];
        for (int dir = 0; dir < 2; ++dir) {
            *s.a = dir == 0 ? 1 : 0;
            if (s.b)
                *s.b = *s.a;
            access.calls.clear();
            access.recording = true;
            fill.fill(name, v, t, windows);
            access.recording = false;
            replay[dir] = std::move(access.calls);
        }
        std::vector<double> fillTimes, readTimes;
        redrawTimes.clear();
#if CORVIX_BENCH_PROFILE_DISPLAYS
        extents = {};
#endif
        // Fills and replays in separate rounds, each step going from the other direction's data,
        // so neither side reads what the other has just brought into the caches.
        for (int r = 0; r < reps; ++r) {
            for (int dir = 0; dir < 2; ++dir) {
                *s.a = dir == 0 ? 1 : 0;
                if (s.b)
                    *s.b = *s.a;
                const double t0 = now();
                refresh();
                const double t1 = now();
                fillTimes.push_back(t1 - t0);
                afterRefresh(t1);
            }
            for (int dir = 0; dir < 2; ++dir) {
                const double t0 = now();
                for (auto &call : replay[dir])
                    call();
                readTimes.push_back(now() - t0);
            }
        }
        // Medians: the machine may be shared, and a stray pause should not decide the figure.
        const double fillTime = median(fillTimes), readTime = median(readTimes);
        std::printf("%-8s %12.3f %12.3f %8.2f %12.3f", s.name, fillTime * 1e3, readTime * 1e3,
                    fillTime / readTime, median(redrawTimes) * 1e3);
#if CORVIX_BENCH_PROFILE_DISPLAYS
        std::printf("   repainted: %d none, %d boxes, %d plot, %d whole", extents[0], extents[1], extents[2],
                    extents[3]);
#endif
        std::printf("\n");
    }
#if CORVIX_BENCH_PROFILE_DISPLAYS
    std::printf("charts not repainted by a timed refresh (nothing they show changed): %d of %d\n", unpainted,
                drawn);
#endif
    double load[3] = {0, 0, 0};
    getloadavg(load, 3);
    std::printf("clock: %s; load average %.2f %.2f %.2f\n",
                useCpuTime() ? "CPU time of the process" : "wall time", load[0], load[1], load[2]);
    VmCloseAll();
    return 0;
}
