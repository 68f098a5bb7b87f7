// SPDX-License-Identifier: GPL-3.0-or-later
// Redraw time of the segment display and of the linked buf/write display with 10 profiles of
// 100 000 points each in a 1000-pixel-wide chart: the display as built (the chart's per-pixel-
// column min/max sampling) against the same chart drawing every point. A redraw here is the window's
// RedrawDisplay plus the replot it queues, after new profile values were written in place (as a
// fill of the next data does; the writing is not timed): the charts redraw only what changed, so
// a redraw of unchanged profiles would measure nothing of the drawing.
#include "bench_display_host.h"
#include "buf_display.h"
#include "segment_display.h"

#include <QApplication>
#include <QCheckBox>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <functional>
#include <limits>
#include <qcustomplot.h>
#include <random>

using namespace corvix;

namespace {

constexpr int kPoints = 100000;
constexpr int kProfiles = 10;

// Profiles with noise, a slow drift and a few bursts, like peaks followed over a long run.
void makeProfiles(Array2 &rows, Array1 &x)
{
    std::mt19937 rng(5);
    std::normal_distribution<double> noise(0, 1);
    x.resize(kPoints);
    for (int i = 0; i < kPoints; ++i)
        x[size_t(i)] = i;
    rows.assign(kProfiles, std::vector<double>(kPoints));
    for (int p = 0; p < kProfiles; ++p)
        for (int i = 0; i < kPoints; ++i)
            rows[size_t(p)][size_t(i)] = 100 * (p + 1) + 20 * std::sin(i * 1e-4 * (p + 1)) + 5 * noise(rng) +
                                         (i % 9973 == p ? 400 : 0);
}

double cpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec * 1e-6;
}

// The profiles' values, two sets written in turn before each redraw: the ones made above and the
// same shapes on other noise.
struct ProfileSets
{
    Array2 *Rows;
    Array2 Sets[2];
    int Next = 0;

    explicit ProfileSets(Array2 &rows) : Rows(&rows)
    {
        Sets[0] = rows;
        Sets[1] = rows;
        std::mt19937 rng(6);
        std::normal_distribution<double> noise(0, 1);
        for (std::vector<double> &row : Sets[1])
            for (double &v : row)
                v += 5 * noise(rng);
    }
    void write()
    {
        for (size_t p = 0; p < Rows->size(); ++p)
            std::copy(Sets[Next][p].begin(), Sets[Next][p].end(), (*Rows)[p].begin());
        Next ^= 1;
    }
};

// Best of 8 batches, alternating the sampled and the every-point way so both see the same load.
void compare(const char *what, QCustomPlot *chart, ProfileSets &sets, const std::function<void()> &redraw)
{
    auto setSampling = [&](bool on) {
        for (int i = 0; i < chart->graphCount(); ++i)
            chart->graph(i)->setAdaptiveSampling(on);
    };
    const int rounds = 5;
    double sampled = std::numeric_limits<double>::infinity(), every = sampled;
    for (int batch = 0; batch < 8; ++batch)
        for (bool on : {true, false}) {
            setSampling(on);
            sets.write();
            redraw();
            double spent = 0;
            for (int k = 0; k < rounds; ++k) {
                sets.write();
                const double t0 = cpuMs();
                redraw();
                spent += cpuMs() - t0;
            }
            const double ms = spent / rounds;
            (on ? sampled : every) = std::min(on ? sampled : every, ms);
        }
    setSampling(true);
    int shown = 0;
    for (int i = 0; i < chart->graphCount(); ++i)
        shown += chart->graph(i)->visible() && chart->graph(i)->dataCount() > 0;
    std::printf("%s: %d series of %d points shown, chart %d px wide\n", what, shown, kPoints, chart->width());
    std::printf("    min/max per pixel column: %8.2f ms\n", sampled);
    std::printf("    every point drawn (peer): %8.2f ms\n", every);
    std::printf("    ratio: %.3f\n", sampled / every);
}

void checkAll(QWidget *w)
{
    w->findChild<QCheckBox *>(QStringLiteral("AllMassesCheckBox"))->setChecked(true);
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    V = TViewerGlobals{};
    V.NbrPeaks = kProfiles;
    V.NbrSegments = kPoints;
    V.NbrBufs = 1000;
    V.NbrWrites = kPoints / 1000;
    V.NbrMemories = 1;
    for (int p = 0; p < kProfiles; ++p) {
        TPeakPar peak{};
        std::snprintf(peak.Label, sizeof peak.Label, "P%d", p);
        peak.Mass = float(20 + p);
        V.PeakList.push_back(peak);
    }
    BenchHost host;
    TDataCache &c = host.m_cache;
    makeProfiles(c.SegmentProfiles, c.SegmentXaxis);
    c.SegmentProfilesAll = c.SegmentProfiles;
    // Bufs and writes linked: one profile over every buf of every write, in the buf arrays.
    V.LinkBufWrite = true;
    makeProfiles(c.BufProfiles, c.BufXaxis);
    host.m_fileName = "bench.h5";

    std::printf("profile display redraw (CPU time of the process, best of 8 alternating batches)\n");
    // Each window opened with "all masses", its chart made 1000 pixels wide.
    auto measure = [](const char *what, Array2 &rows, auto &&d) {
        checkAll(&d);
        d.resize(1200, 600);
        d.show();
        QApplication::processEvents();
        d.resize(d.width() + 1000 - d.chart()->width(), 600);
        QApplication::processEvents();
        ProfileSets sets(rows);
        compare(what, d.chart(), sets, [&] {
            d.RedrawDisplay();
            QApplication::processEvents();
        });
    };
    measure("segment display", c.SegmentProfiles, TSegmentDisplay(&host));
    measure("buf/write display (linked)", c.BufProfiles, TWriteDisplay(&host));
    return 0;
}
