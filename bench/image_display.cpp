// SPDX-License-Identifier: GPL-3.0-or-later
// Redraw time of the image display at 10^6 and 10^7 pixels, as a colour map and as a 3-D surface,
// against drawing the same data with a plain QImage fill: each pixel's palette step looked up
// into a QImage of the image's size, drawn scaled into a picture the size of the chart's plot
// area. Both run in the same process on the same data, alternating, after the same warm-up.
#include "image_display.h"

#include "bench_display_host.h"

#include <QApplication>
#include <QCheckBox>
#include <QPainter>
#include <QtDataVisualization/Q3DSurface>
#include <QtDataVisualization/QSurface3DSeries>
#include <QtDataVisualization/QSurfaceDataProxy>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <limits>
#include <qcustomplot.h>

using namespace corvix;

namespace {

// A smooth landscape with a few peaks, like a segments x bufs image.
void makeImage(TDataCache &c, int32_t w, int32_t h)
{
    c.ImageWidth = w;
    c.ImageHeight = h;
    c.ImageZ.resize(size_t(w) * size_t(h));
    for (int32_t r = 0; r < h; ++r)
        for (int32_t col = 0; col < w; ++col)
            c.ImageZ[size_t(r) * size_t(w) + size_t(col)] =
                100 + 50 * std::sin(col * 0.01) * std::cos(r * 0.013) +
                400 * std::exp(-((col - w / 3.0) * (col - w / 3.0) + (r - h / 2.0) * (r - h / 2.0)) /
                               (w * 2.0));
}

// The peer: palette steps straight into a QImage, drawn scaled into the plot area's size.
void plainFill(const TDataCache &c, QImage &image, QImage &target, const Palette &palette)
{
    const ImageRange range = imageDataRange(c.ImageZ.data(), c.ImageZ.size());
    const int32_t w = c.ImageWidth, h = c.ImageHeight;
    if (image.width() != w || image.height() != h)
        image = QImage(w, h, QImage::Format_ARGB32_Premultiplied);
    // The step of each value as the palette defines it, in the plainest arithmetic.
    const double perStep = range.Max > range.Min ? kPaletteSteps / (range.Max - range.Min) : 0.0;
    QRgb lut[kPaletteSteps];
    for (int i = 0; i < kPaletteSteps; ++i)
        lut[i] = 0xFF000000u | palette[size_t(i)];
    for (int32_t r = 0; r < h; ++r) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(h - 1 - r));
        const double *z = c.ImageZ.data() + size_t(r) * size_t(w);
        for (int32_t col = 0; col < w; ++col) {
            const int k = int((z[col] - range.Min) * perStep);
            line[col] = lut[k < 0 ? 0 : k >= kPaletteSteps ? kPaletteSteps - 1 : k];
        }
    }
    QPainter p(&target);
    p.drawImage(target.rect(), image);
}

// CPU time of the process, every thread (Qt hands large image copies to worker threads): the
// machine is shared, wall time would measure the neighbours.
double cpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec * 1e-6;
}

// Best per-call time of a and b over alternating batches.
template <class A, class B> std::pair<double, double> compare(A &&a, B &&b, int rounds)
{
    double best[2] = {std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity()};
    for (int batch = 0; batch < 5; ++batch)
        for (int which = 0; which < 2; ++which) {
            which == 0 ? a() : b(); // warm-up
            const double t0 = cpuMs();
            for (int k = 0; k < rounds; ++k)
                which == 0 ? a() : b();
            best[which] = std::min(best[which], (cpuMs() - t0) / rounds);
        }
    return {best[0], best[1]};
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    V = TViewerGlobals{};
    BenchHost host;
    TImageDisplay d(&host);
    d.resize(1100, 700);
    d.show();
    QApplication::processEvents();
    QCustomPlot *chart = d.chart();
    const bool gl = TImageDisplay::openGlAvailable();

    std::printf("image display redraw against a plain QImage fill of the same data\n");
    std::printf("  (CPU time of the process, best of 5 alternating batches; plot area %d x %d px)\n",
                chart->axisRect()->width(), chart->axisRect()->height());
    QImage image, target(chart->axisRect()->size(), QImage::Format_ARGB32_Premultiplied);
    const Palette palette = paletteColours(kStartPalette);
    const struct
    {
        int32_t w, h;
        int rounds;
    } sizes[] = {{1000, 1000, 5}, {4000, 2500, 2}};
    for (const auto &s : sizes) {
        makeImage(host.m_cache, s.w, s.h);
        const auto [map, plain] = compare([&] { d.RedrawDisplay(); },
                                          [&] { plainFill(host.m_cache, image, target, palette); }, s.rounds);
        std::printf("  %d x %d = %.0e pixels, colour map: %8.1f ms  QImage fill: %8.1f ms  ratio %.2f\n", s.w,
                    s.h, double(s.w) * s.h, map, plain, map / plain);
    }
    if (!gl) {
        std::printf("  3-D surface: no OpenGL context here (run under Xvfb with Mesa)\n");
        return 0;
    }
    d.findChild<QCheckBox *>(QStringLiteral("ThreeDCheckBox"))->click();
    const QSize picture = chart->axisRect()->size();
    for (const auto &s : sizes) {
        makeImage(host.m_cache, s.w, s.h);
        const auto [surface, plain] = compare(
            [&] {
                d.RedrawDisplay();
                d.surface()->renderToImage(0, picture);
            },
            [&] { plainFill(host.m_cache, image, target, palette); }, s.rounds);
        std::printf("  %d x %d = %.0e pixels, 3-D surface (%lld x %lld cells) drawn: %8.1f ms  QImage fill: "
                    "%8.1f ms  ratio %.2f\n",
                    s.w, s.h, double(s.w) * s.h, (long long)d.surfaceSeries()->dataProxy()->columnCount(),
                    (long long)d.surfaceSeries()->dataProxy()->rowCount(), surface, plain, surface / plain);
    }
    return 0;
}
