// SPDX-License-Identifier: GPL-3.0-or-later
// Redraw time of the mass spectrum display with Combined, Average, Sticks and Borders shown, in a
// 1000-pixel-wide chart, swept over 10 k, 100 k, 200 k and 1 M samples: the display as built (its
// own per-pixel-column min/max, 2 points per column to the chart) against the same display
// handing every sample to the chart (with the chart's adaptive sampling, and drawing every
// point), and against the floor: one vectorised min/max pass over the shown samples. Also checks
// that the drawn maxima equal the data maxima in every pixel column. Times are CPU time of the whole
// process: Qt hands the copy of the finished image to the window's store to worker threads, and a
// redraw costs that too. Each redraw (and each floor pass) follows new spectra written in place
// over the unchanged mass axis, as after a fill of the next spectrum; the writing is not timed.
#include "bench_display_host.h"
#include "spectrum_display.h"

#include <QApplication>
#include <QCheckBox>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>
#include <qcustomplot.h>
#include <random>
#include <vector>

using namespace corvix;

namespace {

constexpr int kPeaks = 300;
constexpr int kBatches = 9;

void makeData(BenchHost &host, int samples)
{
    V = TViewerGlobals{};
    V.NbrSamples = samples;
    V.SampleInterval = 1e-9f;
    V.MassCalibMode = 0;
    const double scale = samples / 20.0;
    V.MassCalibParams[0] = scale; // mass = (i / scale)^2, 0..400 Th
    V.XAxisType = 1;
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> noise(0, 2), height(5, 1000), mass(1, 399);
    TDataCache &c = host.m_cache;
    c.SpecXaxis.resize(samples);
    c.TofSpectrum.resize(samples);
    for (int i = 0; i < samples; ++i) {
        c.SpecXaxis[size_t(i)] = (i / scale) * (i / scale);
        c.TofSpectrum[size_t(i)] = noise(rng);
    }
    for (int p = 0; p < kPeaks; ++p) {
        TPeakPar peak{};
        std::snprintf(peak.Label, sizeof peak.Label, "P%d", p);
        peak.Mass = float(mass(rng));
        peak.LowBorder = peak.Mass - 0.01f;
        peak.HighBorder = peak.Mass + 0.01f;
        V.PeakList.push_back(peak);
        const double w = std::max(1.0, scale / 10000); // peak width in samples / 3
        const double centre = scale * std::sqrt(double(peak.Mass));
        const double h = height(rng);
        for (long i = long(centre - 8 * w); i <= long(centre + 8 * w); ++i)
            if (i >= 0 && i < samples)
                c.TofSpectrum[size_t(i)] +=
                    h * std::exp(-4 * std::log(2.0) * (i - centre) * (i - centre) / (9 * w * w));
        for (double y : {0.0, h, 0.0}) {
            c.StickX.push_back(double(peak.Mass));
            c.StickY.push_back(y);
        }
    }
    V.NbrPeaks = kPeaks;
    c.SumSpectrum = c.TofSpectrum;
    for (double &y : c.SumSpectrum)
        y *= 0.8;
    c.BackgroundSpectrum.assign(samples, 0);
}

// Spectra written in turn before each redraw: the ones made above and a second pair of the same
// peaks at other heights on other noise.
struct SpectrumSets
{
    std::vector<double> Tof[2], Sum[2];
    int Next = 0;

    explicit SpectrumSets(const TDataCache &c)
    {
        Tof[0] = c.TofSpectrum;
        Sum[0] = c.SumSpectrum;
        std::mt19937 rng(4);
        std::uniform_real_distribution<double> noise(0, 2);
        Tof[1] = Tof[0];
        for (double &y : Tof[1])
            y = 0.9 * y + noise(rng);
        Sum[1] = Tof[1];
        for (double &y : Sum[1])
            y *= 0.8;
    }
    // What a fill does: the new values written into the cache's arrays.
    void write(TDataCache &c)
    {
        std::copy(Tof[Next].begin(), Tof[Next].end(), c.TofSpectrum.begin());
        std::copy(Sum[Next].begin(), Sum[Next].end(), c.SumSpectrum.begin());
        Next ^= 1;
    }
};

// CPU time of the process (all its threads): the machine is shared, wall time would measure the
// neighbours.
double cpuMs()
{
    timespec ts{};
    // CORVIX_BENCH_THREAD_CPU=1: the GUI thread alone, to see what other threads add.
    static const clockid_t clock =
        std::getenv("CORVIX_BENCH_THREAD_CPU") ? CLOCK_THREAD_CPUTIME_ID : CLOCK_PROCESS_CPUTIME_ID;
    clock_gettime(clock, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec * 1e-6;
}

// Topmost pixel of the Combined trace's colour in each column of the plot area.
std::vector<int> drawnTops(QCustomPlot *chart)
{
    const QImage img = chart->toPixmap().toImage();
    const QRect r = chart->axisRect()->rect();
    std::vector<int> drawn(size_t(img.width()), std::numeric_limits<int>::max());
    for (int px = r.left(); px <= r.right(); ++px)
        for (int py = r.top(); py <= r.bottom(); ++py)
            if ((img.pixel(px, py) & 0xFFFFFF) == 0xFF0000) {
                drawn[size_t(px)] = py;
                break;
            }
    return drawn;
}

// Columns whose largest data value is not drawn within 1.5 pixels (the column or a neighbour).
int lostColumns(QCustomPlot *chart, const std::vector<double> &x, const std::vector<double> &y, int &columns)
{
    const std::vector<int> drawn = drawnTops(chart);
    const QRect r = chart->axisRect()->rect();
    std::vector<double> top(drawn.size(), std::numeric_limits<double>::infinity());
    for (size_t i = 0; i < x.size(); ++i) {
        const long px = std::lround(chart->xAxis->coordToPixel(x[i]));
        if (px >= r.left() && px <= r.right())
            top[size_t(px)] =
                std::min(top[size_t(px)], std::max(double(r.top()), chart->yAxis->coordToPixel(y[i])));
    }
    int lost = 0;
    columns = 0;
    for (int px = r.left() + 1; px < r.right(); ++px) {
        if (!std::isfinite(top[size_t(px)]))
            continue;
        ++columns;
        if (std::min({drawn[size_t(px - 1)], drawn[size_t(px)], drawn[size_t(px + 1)]}) >
            top[size_t(px)] + 1.5)
            ++lost;
    }
    return lost;
}

// Smallest and largest of y[0, n), written as fast as the pass goes: two independent vector
// accumulators of W lanes each (the comparisons keep the accumulator on NaN, as the min/max
// instructions do); AVX2 where the processor has it.
#if defined(__x86_64__)
template <size_t W> struct Lanes;
template <> struct Lanes<2>
{
    typedef double Type __attribute__((vector_size(2 * sizeof(double))));
};
template <> struct Lanes<4>
{
    typedef double Type __attribute__((vector_size(4 * sizeof(double))));
};

template <size_t W>
[[gnu::always_inline]] inline void extremesIn(const double *y, size_t n, double &lo, double &hi)
{
    using V = typename Lanes<W>::Type;
    V l0, h0;
    for (size_t k = 0; k < W; ++k) {
        l0[k] = lo;
        h0[k] = hi;
    }
    V l1 = l0, h1 = h0;
    size_t i = 0;
    for (; i + 2 * W <= n; i += 2 * W) {
        V a, b;
        std::memcpy(&a, y + i, sizeof a);
        std::memcpy(&b, y + i + W, sizeof b);
        l0 = a < l0 ? a : l0;
        l1 = b < l1 ? b : l1;
        h0 = a > h0 ? a : h0;
        h1 = b > h1 ? b : h1;
    }
    for (size_t k = 0; k < W; ++k) {
        lo = std::min({lo, l0[k], l1[k]});
        hi = std::max({hi, h0[k], h1[k]});
    }
    for (; i < n; ++i) {
        lo = std::min(lo, y[i]);
        hi = std::max(hi, y[i]);
    }
}

[[gnu::target("avx2")]] void extremesAvx2(const double *y, size_t n, double &lo, double &hi)
{
    extremesIn<4>(y, n, lo, hi);
}

void extremesSse2(const double *y, size_t n, double &lo, double &hi)
{
    extremesIn<2>(y, n, lo, hi);
}
#endif

// One min/max pass over the samples of the shown traces: what no redraw can undercut.
double floorPass(const BenchHost &host)
{
    double lo = INFINITY, hi = -INFINITY;
    for (const std::vector<double> *t : {&host.m_cache.TofSpectrum, &host.m_cache.SumSpectrum}) {
#if defined(__x86_64__)
        static const bool avx2 = __builtin_cpu_supports("avx2");
        (avx2 ? extremesAvx2 : extremesSse2)(t->data(), t->size(), lo, hi);
#else
        for (double v : *t) {
            lo = v < lo ? v : lo;
            hi = v > hi ? v : hi;
        }
#endif
    }
    return hi - lo;
}

double loadAverage()
{
    double l[1] = {0};
    return getloadavg(l, 1) == 1 ? l[0] : -1;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // "--profile N [ROUNDS]": only our redraw at N samples, repeated (2000 times), for a profiler.
    const bool profiling = (argc == 3 || argc == 4) && std::strcmp(argv[1], "--profile") == 0;
    const int profileSamples = profiling ? std::atoi(argv[2]) : 0;
    const int profileRounds = profiling && argc == 4 ? std::max(1, std::atoi(argv[3])) : 2000;
    std::printf("spectrum display redraw, Combined+Average+Sticks+Borders (%d peaks), chart 1000 px wide\n",
                kPeaks);
    std::printf("  (new spectra written in place before every redraw and floor pass, mass axis unchanged, "
                "writing not timed)\n");
    std::printf("  (CPU time of the %s per redraw: median of %d alternating batches, [fastest-slowest "
                "batch]; load average %.2f)\n",
                std::getenv("CORVIX_BENCH_THREAD_CPU") ? "GUI thread" : "process, all threads", kBatches,
                loadAverage());
    std::printf("  %9s | %31s | %31s | %31s | %19s | %14s | %s\n", "samples", "ours: own min/max",
                "peer: chart sampling", "peer: every point", "floor pass", "ours/peers", "lost columns");
    std::printf("  %9s | %31s | %31s | %31s | %19s | %14s | %s\n", "", "ms [spread] (ns/sample)",
                "ms [spread] (ns/sample)", "ms [spread] (ns/sample)", "ms [spread]", "sampl. every", "");
    int failures = 0;
    for (int samples : {10000, 100000, 200000, 1000000}) {
        if (profileSamples > 0 && samples != profileSamples)
            continue;
        BenchHost host;
        makeData(host, samples);
        TSpectrumDisplay d(&host);
        for (const char *box : {"SumCheckBox", "SticksCheckBox", "BordersCheckBox"})
            d.findChild<QCheckBox *>(QString::fromLatin1(box))->setChecked(true);
        d.resize(1400, 600);
        d.show();
        QApplication::processEvents();
        // Make the chart itself 1000 pixels wide.
        d.resize(d.width() + 1000 - d.chart()->width(), 600);
        QApplication::processEvents();
        QCustomPlot *chart = d.chart();
        chart->xAxis->setRange(0, 400);
        chart->yAxis->setRange(0, 1100);

        // The three ways: 0 ours, 1 every sample to the chart with its sampling, 2 every point drawn.
        auto setWay = [&](int way) {
            d.setColumnDecimation(way == 0);
            for (int i = 0; i < chart->graphCount(); ++i)
                chart->graph(i)->setAdaptiveSampling(way != 2);
        };
        SpectrumSets sets(host.m_cache);
        if (profileSamples > 0) {
            double spent = 0;
            for (int k = 0; k < profileRounds; ++k) {
                sets.write(host.m_cache);
                const double t0 = cpuMs();
                d.RedrawDisplay();
                spent += cpuMs() - t0;
            }
            std::printf("  %d samples: %.3f ms per redraw\n", samples, spent / profileRounds);
            return 0;
        }
        const int rounds = samples >= 1000000 ? 5 : 10;
        std::vector<double> times[4];
        volatile double sink = 0;
        // Batches alternate between the ways, so all see the same load of the machine.
        for (int batch = 0; batch < kBatches; ++batch) {
            for (int way = 0; way < 4; ++way) {
                if (way < 3) {
                    setWay(way);
                    d.RedrawDisplay();
                }
                double spent = 0;
                for (int k = 0; k < rounds; ++k) {
                    sets.write(host.m_cache);
                    const double t0 = cpuMs();
                    if (way < 3)
                        d.RedrawDisplay();
                    else
                        sink = sink + floorPass(host);
                    spent += cpuMs() - t0;
                }
                times[way].push_back(spent / rounds);
            }
        }
        setWay(0);
        d.RedrawDisplay();

        // Heights on the Combined trace alone (sticks, marks and the average overdraw it), without
        // antialiasing so its colour is exact.
        for (int i = 0; i < chart->plottableCount(); ++i)
            if (chart->plottable(i)->objectName() != QLatin1String("Series3"))
                chart->plottable(i)->setVisible(false);
        for (int i = 0; i < chart->itemCount(); ++i)
            chart->item(i)->setVisible(false);
        chart->setNotAntialiasedElements(QCP::aeAll);
        int columns = 0;
        const int lost = lostColumns(chart, host.m_cache.SpecXaxis, host.m_cache.TofSpectrum, columns);
        failures += lost > 0;

        double med[4], lo[4], hi[4];
        for (int way = 0; way < 4; ++way) {
            std::vector<double> &t = times[way];
            std::sort(t.begin(), t.end());
            const size_t m = t.size();
            med[way] = m % 2 == 1 ? t[m / 2] : (t[m / 2 - 1] + t[m / 2]) / 2;
            lo[way] = t.front();
            hi[way] = t.back();
        }
        const double perSample = 1e6 / samples; // ms -> ns per sample
        std::printf("  %9d |", samples);
        for (int way = 0; way < 3; ++way)
            std::printf(" %6.2f [%5.2f-%6.2f] (%7.2f) |", med[way], lo[way], hi[way], med[way] * perSample);
        std::printf(" %5.3f [%5.3f-%5.3f] | %6.3f %6.3f | %d of %d\n", med[3], lo[3], hi[3], med[0] / med[1],
                    med[0] / med[2], lost, columns);
        if (chart->width() != 1000)
            std::printf("    (chart %d px wide)\n", chart->width());
    }
    std::printf("  goal: <= 3 ms at 1 M samples, nearly flat from 100 k to 1 M; no column's maximum lost\n");
    std::printf("  load average at the end: %.2f\n", loadAverage());
    return failures == 0 ? 0 : 1;
}
