// SPDX-License-Identifier: GPL-3.0-or-later
// Redraw time of the mass spectrum display with Combined, Average, Sticks and Borders shown, on a
// 200 000-sample spectrum in a 1000-pixel-wide chart: the display as built (per-pixel-column
// min/max sampling) against the same chart drawing every point. Also checks that the drawn
// maxima equal the data maxima in every pixel column.
#include "bench_display_host.h"
#include "spectrum_display.h"

#include <QApplication>
#include <QCheckBox>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <limits>
#include <qcustomplot.h>
#include <random>

using namespace corvix;

namespace {

constexpr int kSamples = 200000;
constexpr int kPeaks = 300;

void makeData(BenchHost &host)
{
    V = TViewerGlobals{};
    V.NbrSamples = kSamples;
    V.SampleInterval = 1e-9f;
    V.MassCalibMode = 0;
    V.MassCalibParams[0] = 10000; // mass = (i / 10000)^2, 0..400 Th
    V.XAxisType = 1;
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> noise(0, 2), height(5, 1000), mass(1, 399);
    TDataCache &c = host.m_cache;
    c.SpecXaxis.resize(kSamples);
    c.TofSpectrum.resize(kSamples);
    for (int i = 0; i < kSamples; ++i) {
        c.SpecXaxis[size_t(i)] = (i / 10000.0) * (i / 10000.0);
        c.TofSpectrum[size_t(i)] = noise(rng);
    }
    for (int p = 0; p < kPeaks; ++p) {
        TPeakPar peak{};
        std::snprintf(peak.Label, sizeof peak.Label, "P%d", p);
        peak.Mass = float(mass(rng));
        peak.LowBorder = peak.Mass - 0.01f;
        peak.HighBorder = peak.Mass + 0.01f;
        V.PeakList.push_back(peak);
        const double centre = 10000 * std::sqrt(double(peak.Mass));
        const double h = height(rng);
        for (long i = long(centre) - 8; i <= long(centre) + 8; ++i)
            if (i >= 0 && i < kSamples)
                c.TofSpectrum[size_t(i)] +=
                    h * std::exp(-4 * std::log(2.0) * (i - centre) * (i - centre) / 9);
        for (double y : {0.0, h, 0.0}) {
            c.StickX.push_back(double(peak.Mass));
            c.StickY.push_back(y);
        }
    }
    V.NbrPeaks = kPeaks;
    c.SumSpectrum = c.TofSpectrum;
    for (double &y : c.SumSpectrum)
        y *= 0.8;
    c.BackgroundSpectrum.assign(kSamples, 0);
}

// CPU time of this thread: the machine is shared, wall time would measure the neighbours.
double cpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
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

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    BenchHost host;
    makeData(host);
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

    const int rounds = 10;
    auto setSampling = [&](bool on) {
        for (int i = 0; i < chart->graphCount(); ++i)
            chart->graph(i)->setAdaptiveSampling(on);
    };
    // Batches alternate between the two ways, so both see the same load of the machine.
    auto compare = [&](auto &&f, double &sampledMs, double &everyMs) {
        sampledMs = everyMs = std::numeric_limits<double>::infinity();
        for (int batch = 0; batch < 8; ++batch) {
            for (bool on : {true, false}) {
                setSampling(on);
                f();
                const double t0 = cpuMs();
                for (int k = 0; k < rounds; ++k)
                    f();
                const double ms = (cpuMs() - t0) / rounds;
                (on ? sampledMs : everyMs) = std::min(on ? sampledMs : everyMs, ms);
            }
        }
        setSampling(true);
    };
    double sampled, every, sampledReplot, everyReplot;
    compare([&] { d.RedrawDisplay(); }, sampled, every);
    compare([&] { chart->replot(); }, sampledReplot, everyReplot);

    // Heights on the Combined trace alone (sticks, marks and the average overdraw it), without
    // antialiasing so its colour is exact; drawing every point is the reference.
    for (int i = 0; i < chart->plottableCount(); ++i)
        if (chart->plottable(i)->objectName() != QLatin1String("Series3"))
            chart->plottable(i)->setVisible(false);
    for (int i = 0; i < chart->itemCount(); ++i)
        chart->item(i)->setVisible(false);
    chart->setNotAntialiasedElements(QCP::aeAll);
    int columns = 0, everyColumns = 0;
    const int lost = lostColumns(chart, host.m_cache.SpecXaxis, host.m_cache.TofSpectrum, columns);
    setSampling(false);
    const int everyLost = lostColumns(chart, host.m_cache.SpecXaxis, host.m_cache.TofSpectrum, everyColumns);
    setSampling(true);

    std::printf("spectrum display redraw, %d samples, Combined+Average+Sticks+Borders (%d peaks), chart "
                "%d px wide\n",
                kSamples, kPeaks, chart->width());
    std::printf("  (CPU time of the GUI thread, best of 8 alternating batches of %d)\n", rounds);
    std::printf("  whole redraw (cache to series, labels, borders, chart):\n");
    std::printf("    min/max per pixel column: %8.2f ms\n", sampled);
    std::printf("    every point drawn (peer): %8.2f ms\n", every);
    std::printf("    ratio: %.3f (goal <= 0.2)\n", sampled / every);
    std::printf("  chart drawing alone (replot):\n");
    std::printf("    min/max per pixel column: %8.2f ms\n", sampledReplot);
    std::printf("    every point drawn (peer): %8.2f ms\n", everyReplot);
    std::printf("    ratio: %.3f\n", sampledReplot / everyReplot);
    std::printf("  pixel columns whose data maximum is not drawn (within 1.5 px): %d of %d; drawing every "
                "point: %d\n",
                lost, columns, everyLost);
    std::printf("  live redraw rate while following an acquisition: not measured (needs the live "
                "acquisition loop)\n");
    return 0;
}
