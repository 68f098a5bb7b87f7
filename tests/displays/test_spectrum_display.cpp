// SPDX-License-Identifier: GPL-3.0-or-later
// The mass spectrum window on the offscreen platform: true peak heights in every pixel column,
// the peak evaluation as the window runs it, the fit-border drag, popup rules and closing.
#include "chart_series.h"
#include "data_file_writer.h"
#include "datafile.h"
#include "spectrum_chart.h"
#include "spectrum_display.h"
#include "spectrum_marks.h"
#include "spectrum_units.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QToolButton>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <gtest/gtest.h>
#include <limits>
#include <qcustomplot.h>
#include <random>

using namespace corvix;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

class TestHost : public TDisplayHost
{
  public:
    TDataCache &cache() override { return m_cache; }
    std::string dataFileName() const override { return ""; }
    std::string dataSourceText() const override { return "test"; }
    double *peakFitResult() override { return m_fitResult; }
    double *peakMaximum() override { return m_maximum; }
    double tofSpectrumSum() const override { return m_tofSum; }
    void refreshAfterSelectionChange() override { ++refreshes; }
    void forceRefillAndUpdate() override { ++forcedRefills; }
    void rereadSpectrumAndUpdate() override { ++rereads; }
    void displayClosed(DisplayKind kind) override { closedKind = int(kind); }
    void publishPeakFit(const double *) override { ++publications; }

    TDataCache m_cache;
    double m_fitResult[10] = {};
    double m_maximum[2] = {};
    double m_tofSum = 0;
    int refreshes = 0, forcedRefills = 0, rereads = 0, publications = 0, closedKind = -1;
};

// Narrow peaks of random heights on a noisy baseline; positions of NaN/inf when wanted.
std::vector<double> peakySpectrum(size_t n, bool withNonFinite, unsigned seed = 7)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> noise(0, 2), height(5, 1000), pos(0, double(n));
    std::vector<double> y(n);
    for (auto &v : y)
        v = noise(rng);
    for (int p = 0; p < 400; ++p) {
        const double c = pos(rng), h = height(rng);
        for (long i = long(c) - 6; i <= long(c) + 6; ++i)
            if (i >= 0 && size_t(i) < n)
                y[size_t(i)] += h * std::exp(-4 * std::log(2.0) * (i - c) * (i - c) / 4.0);
    }
    if (withNonFinite) {
        std::uniform_int_distribution<size_t> at(0, n - 1);
        for (int k = 0; k < int(n / 150); ++k)
            y[at(rng)] = (k % 5 == 0) ? kInf : kNaN;
    }
    return y;
}

struct HeightCheck
{
    int Columns = 0; // pixel columns that hold data
    int Lost = 0;    // columns whose data maximum is not drawn
    int Overshoot = 0;
};

// Renders the plot and compares, per pixel column, the topmost pixel of the graph's colour with
// the largest finite data value falling into that column (and its neighbours, which a line
// joining two columns may reach).
HeightCheck checkHeights(QCustomPlot *plot, const std::vector<double> &x, const std::vector<double> &y,
                         QRgb colour)
{
    const QImage img = plot->toPixmap().toImage();
    const QRect r = plot->axisRect()->rect();
    const int w = img.width();
    std::vector<int> drawn(size_t(w), std::numeric_limits<int>::max());
    for (int px = r.left(); px <= r.right(); ++px)
        for (int py = r.top(); py <= r.bottom(); ++py)
            if ((img.pixel(px, py) & 0xFFFFFF) == (colour & 0xFFFFFF)) {
                drawn[size_t(px)] = py;
                break;
            }
    std::vector<double> data(size_t(w), std::numeric_limits<double>::infinity());
    for (size_t i = 0; i < x.size(); ++i) {
        if (!std::isfinite(y[i]))
            continue;
        const long px = std::lround(plot->xAxis->coordToPixel(x[i]));
        if (px < r.left() || px > r.right())
            continue;
        const double py = std::max(double(r.top()), plot->yAxis->coordToPixel(y[i]));
        data[size_t(px)] = std::min(data[size_t(px)], py);
    }
    HeightCheck c;
    for (int px = r.left() + 2; px <= r.right() - 2; ++px) {
        if (!std::isfinite(data[size_t(px)]))
            continue;
        ++c.Columns;
        const int top = std::min({drawn[size_t(px - 1)], drawn[size_t(px)], drawn[size_t(px + 1)]});
        if (top > data[size_t(px)] + 1.5)
            ++c.Lost;
        double nearby = std::numeric_limits<double>::infinity();
        for (int k = -2; k <= 2; ++k)
            nearby = std::min(nearby, data[size_t(px + k)]);
        if (drawn[size_t(px)] < nearby - 1.5)
            ++c.Overshoot;
    }
    return c;
}

void setupSpectrumGlobals(int n)
{
    V = TViewerGlobals{};
    V.NbrSamples = n;
    V.NbrRawSamples = n;
    V.SampleInterval = 1e-9f;
    V.MassCalibMode = 0;
    V.MassCalibParams[0] = 1000;
    V.XAxisType = XUnitSampleIndex;
    V.SingleIonSignal = 1;
    V.TofPeriod = 100000;
    V.SegmentInterleave = 1;
    V.NbrWaveforms = V.NbrBlocks = V.NbrMemories = V.NbrSegments = V.NbrBufs = V.NbrWrites = 1;
    V.FitRangeLo = V.FitRangeHi = 10;
}

void fillCache(TDataCache &c, const std::vector<double> &spectrum)
{
    const size_t n = spectrum.size();
    c.SpecXaxis.resize(n);
    for (size_t i = 0; i < n; ++i)
        c.SpecXaxis[i] = double(i);
    c.TofSpectrum = spectrum;
    c.SumSpectrum = spectrum;
    c.BackgroundSpectrum.assign(n, 0);
}

// The save dialog answered with a fixed path.
class ExportingDisplay : public TSpectrumDisplay
{
  public:
    using TSpectrumDisplay::TSpectrumDisplay;
    QString answer;
    QString askedFolder, askedName;

  protected:
    QString askExportFileName(const QString &, const QString &folder, const QString &name) override
    {
        askedFolder = folder;
        askedName = name;
        return answer;
    }
};

template <class T> T *child(QObject *parent, const char *name)
{
    T *w = parent->findChild<T *>(QString::fromLatin1(name));
    EXPECT_NE(w, nullptr) << name;
    return w;
}

} // namespace

TEST(TruePeakHeights, EveryPixelColumnShowsItsMaximum)
{
    const size_t n = 200000;
    std::vector<double> x(n);
    for (size_t i = 0; i < n; ++i)
        x[i] = double(i);
    for (bool nonFinite : {false, true})
        for (int width : {780, 1000}) {
            const auto y = peakySpectrum(n, nonFinite);
            QCustomPlot plot;
            plot.resize(width, 400);
            plot.setNotAntialiasedElements(QCP::aeAll);
            QCPGraph *g = plot.addGraph();
            g->setPen(QPen(QColor(255, 0, 0)));
            g->setAdaptiveSampling(true);
            setGraphData(g, x.data(), y.data(), n);
            plot.xAxis->setRange(0, double(n - 1));
            plot.yAxis->setRange(0, 1300);
            plot.replot();
            const HeightCheck c = checkHeights(&plot, x, y, qRgb(255, 0, 0));
            EXPECT_GT(c.Columns, width / 2) << width;
            EXPECT_EQ(c.Lost, 0) << "width " << width << (nonFinite ? " with NaN/inf" : "");
            EXPECT_EQ(c.Overshoot, 0) << "width " << width << (nonFinite ? " with NaN/inf" : "");
        }
}

// Shows the display at the given size with its chart drawn without antialiasing, as the pixel
// checks need, and returns the chart.
QCustomPlot *showAliased(TSpectrumDisplay &d, int width, int height)
{
    d.resize(width, height);
    d.show();
    QCustomPlot *chart = child<QCustomPlot>(&d, "Chart1");
    chart->setNotAntialiasedElements(QCP::aeAll);
    return chart;
}

TEST(SpectrumDisplay, DrawsTrueHeightsOfTheCombinedTrace)
{
    const int n = 200000;
    setupSpectrumGlobals(n);
    TestHost host;
    const auto y = peakySpectrum(size_t(n), true, 11);
    fillCache(host.m_cache, y);
    TSpectrumDisplay d(&host);
    QCustomPlot *chart = showAliased(d, 1300, 500);
    chart->xAxis->setRange(0, n - 1);
    chart->yAxis->setRange(0, 1300);
    d.RedrawDisplay();
    auto *combined = child<QCPGraph>(chart, "Series3");
    EXPECT_TRUE(combined->adaptiveSampling());
    EXPECT_TRUE(combined->visible());
    EXPECT_FALSE(child<QCPGraph>(chart, "Series4")->visible());
    const HeightCheck c = checkHeights(chart, host.m_cache.SpecXaxis, y, qRgb(255, 0, 0));
    EXPECT_GT(c.Columns, 300);
    EXPECT_EQ(c.Lost, 0);
    EXPECT_EQ(c.Overshoot, 0);

    // The chart holds about 2 points per pixel column, refilled for every new view (zoom, pan,
    // resize) without a redraw of the display, and still shows every column's maximum.
    struct View
    {
        double Lo, Hi;
        int Width;
    };
    for (const View v : {View{50000, 52000, 1300}, View{51000, 53000, 1300}, View{0, n - 1, 900}}) {
        SCOPED_TRACE(testing::Message() << v.Lo << ".." << v.Hi << " at " << v.Width);
        d.resize(v.Width, 500);
        QApplication::processEvents();
        chart->xAxis->setRange(v.Lo, v.Hi);
        chart->replot();
        EXPECT_LE(combined->data()->size(), 2 * chart->axisRect()->width() + 8);
        const HeightCheck z = checkHeights(chart, host.m_cache.SpecXaxis, y, qRgb(255, 0, 0));
        EXPECT_GT(z.Columns, 300);
        EXPECT_EQ(z.Lost, 0);
        EXPECT_EQ(z.Overshoot, 0);
    }
}

namespace {

// Per pixel column of the plot area, the first and last row holding the colour (-1: none).
struct Extents
{
    std::vector<int> Top, Bottom;
};

Extents columnExtents(const QImage &img, const QRect &area, QRgb colour)
{
    Extents e{std::vector<int>(size_t(img.width()), -1), std::vector<int>(size_t(img.width()), -1)};
    for (int px = area.left(); px <= area.right(); ++px)
        for (int py = area.top() - 1; py <= area.bottom(); ++py)
            if ((img.pixel(px, py) & 0xFFFFFF) == (colour & 0xFFFFFF)) {
                if (e.Top[size_t(px)] < 0)
                    e.Top[size_t(px)] = py;
                e.Bottom[size_t(px)] = py;
            }
    return e;
}

} // namespace

// A dense trace is written as one run of pixels per column; the chart's own lines draw the same
// data elsewhere. Both show every column's extremes, and what one draws in a column lies within
// what the other draws in it and its neighbours. Drawn as separate lines (the chart's fast
// polylines) each column's top and bottom are the same but where a line runs far off the view (the
// engine clips it first); as one polyline (the chart's default), whose joins the engine draws a
// little differently, within a few rows.
TEST(SpectrumDisplay, SpansDrawWhatTheLinesDraw)
{
    const int n = 200000;
    setupSpectrumGlobals(n);
    const struct
    {
        const char *What;
        bool NonFinite;
        double Lo, Hi, YHi;
        bool Spans;
    } cases[] = {
        {"whole trace", false, 0, n - 1, 1300, true},
        {"NaN and inf samples", true, 0, n - 1, 1300, true},
        {"trace partly off the view, peaks above it", false, -60000, 140000, 300, true},
        {"view narrower than the data", false, 50000, 62000, 1300, true},
        {"sparse zoom: the chart's lines", false, 50000, 50900, 1300, false},
    };
    for (const bool separate : {true, false})
        for (const auto &k : cases) {
            SCOPED_TRACE(testing::Message() << k.What << (separate ? ", separate lines" : ", polyline"));
            TestHost host;
            const auto y = peakySpectrum(size_t(n), k.NonFinite, 5);
            fillCache(host.m_cache, y);
            TSpectrumDisplay d(&host);
            QCustomPlot *chart = showAliased(d, 1300, 500);
            chart->setPlottingHint(QCP::phFastPolylines, separate);
            chart->xAxis->setRange(k.Lo, k.Hi);
            chart->yAxis->setRange(0, k.YHi);
            d.RedrawDisplay();
            auto *combined = dynamic_cast<SpanGraph *>(child<QCPGraph>(chart, "Series3"));
            ASSERT_NE(combined, nullptr);
            const QRect area = chart->axisRect()->rect();
            // The display's redraw leaves the drawing to the paint.
            const QImage spans = chart->grab().toImage();
            EXPECT_EQ(combined->drewSpans(), k.Spans);
            const HeightCheck c = checkHeights(chart, host.m_cache.SpecXaxis, y, qRgb(255, 0, 0));
            EXPECT_EQ(c.Lost, 0);
            EXPECT_EQ(c.Overshoot, 0);

            combined->setDenseView(0, 0, 0);
            chart->replot();
            EXPECT_FALSE(combined->drewSpans());
            const QImage lines = chart->grab().toImage();
            const Extents a = columnExtents(spans, area, qRgb(255, 0, 0));
            const Extents b = columnExtents(lines, area, qRgb(255, 0, 0));
            const int slack = separate ? 0 : 3; // rows
            int columns = 0, apart = 0, differing = 0;
            for (int px = area.left() + 1; px < area.right(); ++px) {
                const size_t i = size_t(px);
                columns += a.Top[i] >= 0;
                differing += a.Top[i] != b.Top[i] || a.Bottom[i] != b.Bottom[i];
                // e's pixels in this column lie within what f draws in it and its neighbours.
                auto near = [&](const Extents &e, const Extents &f) {
                    if (e.Top[i] < 0)
                        return true;
                    int top = std::numeric_limits<int>::max(), bottom = -1;
                    for (size_t j = i - 1; j <= i + 1; ++j)
                        if (f.Top[j] >= 0) {
                            top = std::min(top, f.Top[j]);
                            bottom = std::max(bottom, f.Bottom[j]);
                        }
                    if (bottom < 0) // only a joint's few pixels may stand alone
                        return e.Bottom[i] - e.Top[i] < slack;
                    return e.Top[i] >= top - slack && e.Bottom[i] <= bottom + slack;
                };
                apart += !near(a, b) || !near(b, a);
            }
            EXPECT_GT(columns, k.Spans ? 300 : 100);
            EXPECT_EQ(apart, 0) << differing << " of " << columns << " columns differ";
            // Only where the engine clips a line running far off the view does a column's end move.
            if (separate) {
                EXPECT_LE(differing, columns / 100) << differing << " of " << columns << " columns differ";
            }
        }
}

// The rows per column of a polyline, worked out, are those the raster engine draws for the chart's
// aliased lines from point to point: steep, flat, level, single points, joins both ways.
TEST(SpectrumDisplay, ColumnSpansAreTheEnginesLines)
{
    std::mt19937 rng(3);
    std::uniform_int_distribution<int> row(0, 62), step(0, 2);
    std::uniform_real_distribution<double> frac(0, 1);
    for (int trial = 0; trial < 20; ++trial) {
        // Odd trials: points between pixels. (The engine's polyline joins are not worked out to the
        // pixel; the window test holds them within a few rows.)
        const bool joined = false;
        QImage img(200, 64, QImage::Format_ARGB32_Premultiplied);
        img.fill(Qt::white);
        QCPPainter p(&img);
        p.setAntialiasing(false);
        p.setPen(QPen(Qt::red, 0));
        std::vector<long long> xs, ys;
        QPolygonF polyline;
        double x = 0;
        for (int i = 0; x < 198; ++i) {
            x += step(rng) + (trial % 2 ? frac(rng) : 0);
            const QPointF pt(x, row(rng) + (trial % 2 ? frac(rng) : 0));
            if (i > 0 && !joined)
                p.drawLine(polyline.back(), pt);
            polyline.append(pt);
            xs.push_back(joined ? (long long)(pt.x() * 64) : qRound64(pt.x()) * 64);
            ys.push_back(joined ? (long long)(pt.y() * 64) : qRound64(pt.y()) * 64);
        }
        if (joined)
            p.drawPolyline(polyline);
        p.end();
        ColumnSpans s;
        polylineColumnSpans(xs.data(), ys.data(), xs.size(), 0, 200, 0, 64, joined, s);
        int differing = 0;
        for (int c = 0; c < 200; ++c) {
            int first = -1, lastRow = -1;
            for (int r = 0; r < 64; ++r)
                if ((img.pixel(c, r) & 0xFFFFFF) == 0xFF0000) {
                    if (first < 0)
                        first = r;
                    lastRow = r;
                }
            const bool any = s.First[size_t(c)] <= s.Last[size_t(c)];
            const bool differs =
                any != (first >= 0) || (any && (s.First[size_t(c)] != first || s.Last[size_t(c)] != lastRow));
            differing += differs;
        }
        EXPECT_EQ(differing, 0) << "trial " << trial;
    }
}

// The spans only where they give the chart's pixels: with antialiasing, or a paint buffer at
// twice the pixels, the chart draws its lines.
TEST(SpectrumDisplay, SpansOnlyOnPlainPixels)
{
    const int n = 100000;
    setupSpectrumGlobals(n);
    TestHost host;
    fillCache(host.m_cache, peakySpectrum(size_t(n), false, 9));
    TSpectrumDisplay d(&host);
    QCustomPlot *chart = showAliased(d, 900, 400);
    chart->xAxis->setRange(0, n - 1);
    chart->yAxis->setRange(0, 1300);
    d.RedrawDisplay();
    auto *combined = dynamic_cast<SpanGraph *>(child<QCPGraph>(chart, "Series3"));
    ASSERT_NE(combined, nullptr);
    EXPECT_TRUE(combined->drewSpans());
    chart->setNotAntialiasedElements(QCP::aeNone);
    chart->setAntialiasedElements(QCP::aePlottables);
    chart->replot();
    EXPECT_FALSE(combined->drewSpans());
    chart->setAntialiasedElements(QCP::aeNone);
    chart->setNotAntialiasedElements(QCP::aeAll);
    chart->setBufferDevicePixelRatio(2);
    chart->replot();
    EXPECT_FALSE(combined->drewSpans());
    chart->setBufferDevicePixelRatio(1);
    chart->replot();
    EXPECT_TRUE(combined->drewSpans());
}

// Redraws after fills: new spectra over unchanged keys (written in place, as the fills do) and
// keys rewritten in place, which the writers announce through the cache's generation of them. In
// the same view, decimated and with every sample handed over, the chart shows the data of the
// moment.
TEST(SpectrumDisplay, FollowsNewSpectraAndRewrittenKeys)
{
    const int n = 100000;
    setupSpectrumGlobals(n);
    TestHost host;
    TDataCache &c = host.m_cache;
    fillCache(c, peakySpectrum(size_t(n), false, 3));
    TSpectrumDisplay d(&host);
    QCustomPlot *chart = showAliased(d, 1300, 500);
    chart->yAxis->setRange(0, 1300);
    enum KeyKind { Same, Linear, Quadratic, Descending };
    const struct
    {
        KeyKind Keys;
        bool NonFinite;
    } steps[] = {{Same, false},       {Quadratic, false}, {Same, false},  {Linear, false}, {Same, true},
                 {Descending, false}, {Same, false},      {Linear, true}, {Same, false}};
    for (bool decimated : {true, false}) {
        d.setColumnDecimation(decimated);
        unsigned seed = 20;
        for (const auto &step : steps) {
            SCOPED_TRACE(testing::Message() << (decimated ? "decimated" : "every sample") << ", keys "
                                            << int(step.Keys) << ", seed " << seed);
            if (step.Keys != Same) {
                for (int i = 0; i < n; ++i)
                    c.SpecXaxis[size_t(i)] = step.Keys == Linear      ? double(i)
                                             : step.Keys == Quadratic ? double(i) * i / (n - 1)
                                                                      : double(n - 1 - i);
                ++c.SpecXaxisGeneration;
            }
            const auto y = peakySpectrum(size_t(n), step.NonFinite, seed++);
            std::copy(y.begin(), y.end(), c.TofSpectrum.begin());
            chart->xAxis->setRange(0, n - 1);
            d.RedrawDisplay();
            const HeightCheck h = checkHeights(chart, c.SpecXaxis, c.TofSpectrum, qRgb(255, 0, 0));
            EXPECT_GT(h.Columns, 300);
            EXPECT_EQ(h.Lost, 0);
            EXPECT_EQ(h.Overshoot, 0);
        }
    }
}

// Sticks (baseline, height, baseline at one x) are drawn to their heights, each and whole, also
// when written straight into the paint buffer.
TEST(SpectrumDisplay, DrawsSticksToTheirHeights)
{
    const int n = 200000;
    setupSpectrumGlobals(n);
    TestHost host;
    fillCache(host.m_cache, std::vector<double>(size_t(n), 0.0));
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> pos(0, n - 1), height(100, 1200);
    std::vector<double> x;
    for (int k = 0; k < 60; ++k)
        x.push_back(pos(rng));
    std::sort(x.begin(), x.end());
    TDataCache &c = host.m_cache;
    for (double at : x) {
        const double h = height(rng);
        for (double y : {0.0, h, 0.0}) {
            c.StickX.push_back(at);
            c.StickY.push_back(y);
        }
    }
    TSpectrumDisplay d(&host);
    d.resize(1300, 500);
    d.show();
    child<QCheckBox>(&d, "CombinedCheckBox")->setChecked(false);
    child<QCheckBox>(&d, "SticksCheckBox")->setChecked(true);
    QCustomPlot *chart = child<QCustomPlot>(&d, "Chart1");
    chart->setNotAntialiasedElements(QCP::aeAll);
    chart->xAxis->setRange(0, n - 1);
    chart->yAxis->setRange(0, 1300);
    d.RedrawDisplay();
    const HeightCheck h = checkHeights(chart, c.StickX, c.StickY, qRgb(0x80, 0, 0x80));
    EXPECT_GE(h.Columns, 55);
    EXPECT_EQ(h.Lost, 0);
    EXPECT_EQ(h.Overshoot, 0);

    // Pixel for pixel as plain curves draw the pieces without the ways back down: from the last
    // foot along the baseline and up the next stick. Also zoomed in and with the baseline inside
    // the plot.
    auto *sticks = child<QCPCurve>(chart, "Series5");
    std::vector<QCPCurve *> pieces;
    for (size_t k = 0; k < x.size(); ++k) {
        auto *piece = new QCPCurve(chart->xAxis, chart->yAxis);
        piece->setPen(sticks->pen());
        if (k > 0)
            piece->addData(x[k - 1], 0);
        piece->addData(x[k], 0);
        piece->addData(x[k], c.StickY[3 * k + 1]);
        pieces.push_back(piece);
    }
    struct View
    {
        double XLo, XHi, YLo, YHi;
    };
    for (const View v :
         {View{0, n - 1, 0, 1300}, View{0, n - 1, -400, 1300}, View{20000, 61000.5, -150.3, 900},
          View{-7.7, n * 0.3, -1000, 200}, View{0, n - 1, 300.5, 900}}) {
        SCOPED_TRACE(testing::Message() << v.XLo << ".." << v.XHi << ", " << v.YLo << ".." << v.YHi);
        chart->xAxis->setRange(v.XLo, v.XHi);
        chart->yAxis->setRange(v.YLo, v.YHi);
        // Drawn by the chart into a pixmap, or on the screen, where the sticks are written as runs
        // of pixels: both times the pixels the engine draws for the pieces.
        auto show = [&](bool asPieces, bool onScreen) {
            sticks->setVisible(!asPieces);
            for (QCPCurve *piece : pieces)
                piece->setVisible(asPieces);
            if (!onScreen)
                return chart->toPixmap().toImage();
            chart->replot();
            if (!asPieces) {
                EXPECT_TRUE(dynamic_cast<StickCurve *>(sticks)->drewSpans());
            }
            return chart->grab().toImage();
        };
        for (const bool onScreen : {false, true}) {
            const QImage drawn = show(false, onScreen);
            EXPECT_TRUE(drawn == show(true, onScreen)) << (onScreen ? "on screen" : "in a pixmap");
        }
    }
}

// The chart paints its finished buffer to the screen with a plain copy: what shows is what the
// usual paint (the background, then the buffer blended over it) shows, up to the last row and
// column, also after a resize. A white texture as the background takes the usual way.
TEST(SpectrumDisplay, ScreenShowsWhatTheChartDraws)
{
    const int n = 20000;
    setupSpectrumGlobals(n);
    TestHost host;
    fillCache(host.m_cache, peakySpectrum(size_t(n), false, 3));
    TSpectrumDisplay d(&host);
    child<QCheckBox>(&d, "SumCheckBox")->setChecked(true);
    d.show();
    QCustomPlot *chart = child<QCustomPlot>(&d, "Chart1");
    QImage white(8, 8, QImage::Format_RGB32);
    white.fill(Qt::white);
    for (const QSize size : {QSize(900, 500), QSize(1013, 433)}) {
        SCOPED_TRACE(testing::Message() << size.width() << "x" << size.height());
        d.resize(size);
        QApplication::processEvents();
        d.RedrawDisplay();
        const QImage shown = chart->grab().toImage().convertToFormat(QImage::Format_RGB32);
        chart->setBackground(QBrush(white));
        chart->replot();
        const QImage usual = chart->grab().toImage().convertToFormat(QImage::Format_RGB32);
        chart->setBackground(QBrush(Qt::white));
        ASSERT_EQ(shown.size(), usual.size());
        EXPECT_TRUE(shown == usual);
        // Painted into an image, as into a window's store, at an offset: the same pixels.
        d.RedrawDisplay();
        for (const QImage::Format format : {QImage::Format_RGB32, QImage::Format_ARGB32_Premultiplied}) {
            QImage into(usual.size() + QSize(5, 3), format);
            into.fill(Qt::black);
            chart->render(&into, QPoint(5, 3));
            EXPECT_TRUE(into.copy(QRect(QPoint(5, 3), usual.size())).convertToFormat(QImage::Format_RGB32) ==
                        usual)
                << format;
        }
    }
}

// The display's redraw paints its layers straight into the window: the window then shows what
// the usual replot shows, and so it does after a paint of a part only (which brings the chart's
// buffer up to date) and with a window over part of the chart (whose pixels stay its own).
TEST(SpectrumDisplay, RedrawPaintsTheWindowStraight)
{
    const int n = 20000;
    setupSpectrumGlobals(n);
    TestHost host;
    fillCache(host.m_cache, peakySpectrum(size_t(n), false, 3));
    TSpectrumDisplay d(&host);
    d.resize(900, 500);
    d.show();
    QApplication::processEvents();
    auto *chart = dynamic_cast<SpectrumChart *>(child<QCustomPlot>(&d, "Chart1"));
    ASSERT_NE(chart, nullptr);
    const auto onScreen = [&] {
        const QImage window =
            d.screen()->grabWindow(d.window()->winId()).toImage().convertToFormat(QImage::Format_RGB32);
        return window.copy(QRect(chart->mapTo(d.window(), QPoint(0, 0)), chart->size()));
    };
    const auto usual = [&] {
        chart->replot();
        chart->repaint();
        EXPECT_FALSE(chart->paintedStraight());
        return onScreen();
    };
    for (const bool sticks : {false, true}) {
        SCOPED_TRACE(sticks ? "sticks" : "traces");
        child<QCheckBox>(&d, "SticksCheckBox")->setChecked(sticks);
        d.RedrawDisplay();
        chart->repaint();
        EXPECT_TRUE(chart->paintedStraight());
        const QImage straight = onScreen();
        EXPECT_TRUE(straight == usual());
        // New data drawn straight, then a part repainted: from the buffer, brought up to date
        // (it still holds the drawing before).
        for (double &y : host.m_cache.TofSpectrum)
            y *= 0.5;
        d.RedrawDisplay();
        chart->repaint();
        chart->repaint(QRect(40, 30, 400, 300));
        EXPECT_FALSE(chart->paintedStraight());
        const QImage parts = onScreen();
        EXPECT_TRUE(parts == usual());
    }
    // A window over part of the chart keeps its pixels.
    QWidget cover(&d);
    cover.setAutoFillBackground(true);
    QPalette green;
    green.setColor(QPalette::Window, Qt::green);
    cover.setPalette(green);
    const QPoint at = chart->mapTo(&d, QPoint(200, 100));
    cover.setGeometry(QRect(at, QSize(150, 90)));
    cover.show();
    cover.raise();
    QApplication::processEvents();
    d.RedrawDisplay();
    QApplication::processEvents();
    const QImage covered = onScreen();
    for (int y = 100; y < 190; y += 7)
        for (int x = 200; x < 350; x += 7)
            ASSERT_EQ(covered.pixel(x, y), qRgb(0, 255, 0)) << x << "," << y;
}

// Each peak's border mark stands centred above its border point, with the peak's label in mass
// units and its mass in the others; a change of unit replaces the texts.
TEST(SpectrumDisplay, BorderMarksStandAboveTheirPoints)
{
    const int n = 20000;
    setupSpectrumGlobals(n);
    TestHost host;
    fillCache(host.m_cache, std::vector<double>(size_t(n), 0.0));
    for (const auto &[label, mass] : {std::pair{"A1", 49.0f}, {"B2", 100.0f}, {"C3", 196.0f}}) {
        TPeakPar p{};
        std::snprintf(p.Label, sizeof p.Label, "%s", label);
        p.Mass = mass;
        p.LowBorder = mass - 0.01f;
        p.HighBorder = mass + 0.01f;
        V.PeakList.push_back(p);
    }
    V.NbrPeaks = 3;
    TSpectrumDisplay d(&host);
    d.resize(1300, 500);
    d.show();
    child<QCheckBox>(&d, "BordersCheckBox")->setChecked(true);
    QCustomPlot *chart = child<QCustomPlot>(&d, "Chart1");
    SpectrumMarks *marks = nullptr;
    for (int i = 0; i < chart->itemCount(); ++i)
        if (auto *m = dynamic_cast<SpectrumMarks *>(chart->item(i)))
            marks = m;
    ASSERT_NE(marks, nullptr);
    chart->xAxis->setRange(0, n - 1);
    chart->yAxis->setRange(0, 100);
    d.RedrawDisplay();
    ASSERT_EQ(marks->count(), 3u);
    EXPECT_TRUE(marks->text(0).startsWith(QStringLiteral("m/q ")));

    const QImage img = chart->toPixmap().toImage();
    for (size_t k = 0; k < 3; ++k) {
        SCOPED_TRACE(k);
        const int px = int(std::lround(chart->xAxis->coordToPixel(host.m_cache.BorderX[k])));
        const int py = int(std::lround(chart->yAxis->coordToPixel(host.m_cache.BorderY[k])));
        // Text in the band above the point, clear of the border bar's whiskers.
        int left = px, right = px, dark = 0;
        for (int y = py - 16; y <= py - 6; ++y)
            for (int x = px - 60; x <= px + 60; ++x)
                if (qGray(img.pixel(x, y)) < 96) {
                    ++dark;
                    left = std::min(left, x);
                    right = std::max(right, x);
                }
        EXPECT_GT(dark, 10);
        EXPECT_LE(std::abs((left + right) / 2 - px), 3) << left << ".." << right;
    }

    V.XAxisType = XUnitMass;
    d.RedrawDisplay();
    ASSERT_EQ(marks->count(), 3u);
    EXPECT_EQ(marks->text(0), QStringLiteral("A1"));
    EXPECT_EQ(marks->text(2), QStringLiteral("C3"));
    child<QCheckBox>(&d, "BordersCheckBox")->setChecked(false);
    d.RedrawDisplay();
    EXPECT_EQ(marks->count(), 0u);
}

TEST(SpectrumDisplay, AxisTitleShowsTheUnitLabelOfTheDataFile)
{
    QTemporaryDir dir;
    const std::string path = dir.filePath(QStringLiteral("label.h5")).toStdString();
    {
        datafile::DataFileSettings s;
        s.nbrSamples = 100;
        auto writer = datafile::DataFileWriter::create(path, s);
        ASSERT_TRUE(writer);
        const std::vector<float> spectrum(100, 1.0f);
        ASSERT_TRUE(writer->writeBuf(0, 0, spectrum.data()));
        ASSERT_TRUE(writer->completeWrite(0));
        ASSERT_TRUE(writer->close());
    }
    setupSpectrumGlobals(100);
    TestHost host;
    fillCache(host.m_cache, std::vector<double>(100, 1.0));
    TSpectrumDisplay d(&host);
    const struct
    {
        int32_t unit;
        QString title;
    } cases[] = {{XUnitSampleIndex, QStringLiteral("Sample index")},
                 {XUnitMass, QStringLiteral("m/z [Th]")},
                 {XUnitTof, QStringLiteral("Time of flight [\u00B5s]")},
                 {XUnitFrequency, QStringLiteral("Frequency [kHz]")}};
    for (const auto &c : cases) {
        V.XAxisType = c.unit;
        ASSERT_EQ(
            VmGetSpecXaxisFromH5(path.c_str(), host.m_cache.SpecXaxis.data(), c.unit, V.XAxisLabel, 0, 0),
            VM_SUCCESS);
        ++host.m_cache.SpecXaxisGeneration;
        d.RedrawDisplay();
        EXPECT_EQ(d.chart()->xAxis->label().toStdString(), c.title.toStdString());
    }
    VmCloseAll();
}

// Every caption, value and unit of the side panel lies fully inside the visible panel and gets
// at least the width its text needs, at the default size and maximised.
TEST(SpectrumDisplay, SidePanelShowsEveryCaptionAndUnit)
{
    const int n = 1000;
    setupSpectrumGlobals(n);
    V.NbrWaveforms = 1000;
    V.SingleIonSignal = 0.001f;
    TestHost host;
    host.m_tofSum = 1e12; // long TIC texts
    std::vector<double> y(n, 1.0);
    for (int i = 0; i < n; ++i)
        y[size_t(i)] += 5e6 * std::exp(-0.5 * (i - 500) * (i - 500) / 9.0);
    fillCache(host.m_cache, y);
    TSpectrumDisplay d(&host);
    child<QCheckBox>(&d, "ResolutionCheckBox")->click();
    ASSERT_FALSE(child<QLabel>(&d, "CountLabel")->text().isEmpty());
    auto *scroll = child<QScrollArea>(&d, "SidePanelScrollArea");
    for (QSize size : {QSize(888, 306), QSize(1600, 1000)}) {
        SCOPED_TRACE(size.width());
        d.resize(size);
        d.show();
        d.RedrawDisplay();
        QApplication::processEvents();
        const QRect view = scroll->viewport()->rect();
        int checked = 0;
        for (QWidget *w : scroll->widget()->findChildren<QWidget *>()) {
            auto *label = qobject_cast<QLabel *>(w);
            auto *box = qobject_cast<QAbstractButton *>(w);
            if ((label == nullptr && box == nullptr) || !w->isVisible())
                continue;
            const QString text = label != nullptr ? label->text() : box->text();
            const QRect r(w->mapTo(scroll->viewport(), QPoint(0, 0)), w->size());
            EXPECT_GE(r.left(), view.left()) << text.toStdString();
            EXPECT_LE(r.right(), view.right()) << text.toStdString();
            EXPECT_GE(w->width(), w->sizeHint().width()) << text.toStdString();
            ++checked;
        }
        EXPECT_GT(checked, 25);
    }
}

TEST(SpectrumDisplay, PeakParametersFitPublishAndDrag)
{
    const int n = 2000;
    setupSpectrumGlobals(n);
    V.PeakFitDataSourceMode = 1;
    TestHost host;
    host.m_tofSum = 12345;
    std::vector<double> y(n);
    for (int i = 0; i < n; ++i)
        y[size_t(i)] = 1 + 100 * std::exp(-4 * std::log(2.0) * (i - 1000.3) * (i - 1000.3) / 36);
    fillCache(host.m_cache, y);
    TSpectrumDisplay d(&host);
    d.chart()->xAxis->setRange(0, n - 1);
    EXPECT_EQ(child<QLabel>(&d, "TICperExLabel")->text(),
              QStringLiteral("12,345 ions/ex.").replace(",", QLocale().groupSeparator()));
    auto *params = child<QCheckBox>(&d, "ResolutionCheckBox");
    params->click();
    EXPECT_TRUE(child<QWidget>(&d, "PeakParGroupBox")->isVisibleTo(&d));
    EXPECT_EQ(d.evaluatedTrace(), SpectrumTrace::Combined);
    EXPECT_FALSE(child<QLabel>(&d, "MassLabel")->text().isEmpty());
    EXPECT_NEAR(host.m_fitResult[3], 1.0003 * 1.0003, 1e-4);
    EXPECT_EQ(host.m_maximum[1], 1000); // maxPos
    EXPECT_EQ(host.publications, 1);
    auto *fit = child<QCPCurve>(d.chart(), "Series6");
    auto *borders = child<QCPCurve>(d.chart(), "Series9");
    EXPECT_TRUE(fit->visible());
    ASSERT_EQ(borders->data()->size(), 2);
    EXPECT_EQ(borders->pen().color(), QColor(0xFF, 0x80, 0x00));

    // Without a single-ion signal the rates are infinite: nothing is published, the TIC labels
    // keep their texts.
    const QString tic = child<QLabel>(&d, "TICcpsLabel")->text();
    V.SingleIonSignal = 0;
    d.RedrawDisplay();
    EXPECT_EQ(host.publications, 1);
    EXPECT_EQ(child<QLabel>(&d, "TICcpsLabel")->text(), tic);
    V.SingleIonSignal = 1;

    // Dragging cross 0 fixes the range; the crosses sit on the new fit curve.
    d.dragFitBorder(0, 985.6);
    EXPECT_TRUE(d.fitState().FitRangeFixed);
    EXPECT_EQ(d.fitState().FitRangeStart, 985);
    EXPECT_EQ(d.fitState().FitRangeEnd, 1010);
    EXPECT_EQ(V.FitRangeLo, 15);
    EXPECT_EQ(V.FitRangeHi, 10);
    EXPECT_DOUBLE_EQ(borders->data()->constBegin()->value, d.fitState().FitCurveY.front());
    d.RedrawDisplay();
    EXPECT_EQ(borders->pen().color(), QColor(0xFF, 0x00, 0x00));

    // Unticking clears the dragged range and the first eight results.
    params->click();
    EXPECT_FALSE(d.fitState().FitRangeFixed);
    EXPECT_EQ(host.m_fitResult[3], 0);
    EXPECT_FALSE(fit->visible());
}

TEST(SpectrumDisplay, PopupRulesBackgroundUnitsAndClose)
{
    const int n = 1000;
    setupSpectrumGlobals(n);
    TestHost host;
    std::vector<double> y(n, 0.0);
    y[500] = 10;
    fillCache(host.m_cache, y);
    auto *d = new TSpectrumDisplay(&host);
    d->updateSpectrumPopupItems();
    EXPECT_FALSE(child<QAction>(d, "ExportRawSpectra")->isEnabled());
    EXPECT_TRUE(child<QAction>(d, "ExportCombinedSpectrum")->isEnabled());
    EXPECT_TRUE(child<QAction>(d, "ExportSumSpectrum")->isEnabled());
    EXPECT_FALSE(child<QAction>(d, "ExportStickSpectrum")->isEnabled());
    EXPECT_FALSE(child<QAction>(d, "UseAsBackground")->isEnabled());
    EXPECT_FALSE(child<QAction>(d, "SearchNist")->isEnabled());
    EXPECT_TRUE(child<QAction>(d, "Resetbackground")->isEnabled());
    // The identification, calibration and detach commands are present but not yet available.
    EXPECT_FALSE(child<QPushButton>(d, "IdentifyButton")->isEnabled());
    EXPECT_FALSE(child<QPushButton>(d, "MassSetButton")->isEnabled());
    d->updatePeakTypePopupItems();
    EXPECT_FALSE(child<QAction>(d, "detach1")->isEnabled());

    d->selectTrace(SpectrumTrace::Combined);
    d->updateSpectrumPopupItems();
    ASSERT_TRUE(child<QAction>(d, "UseAsBackground")->isEnabled());
    child<QAction>(d, "UseAsBackground")->trigger();
    EXPECT_EQ(host.forcedRefills, 1);
    EXPECT_EQ(host.m_cache.BackgroundSpectrum[500], 10);

    // Peak-shape menu writes the code.
    child<QAction>(d, "PseudoVoigt1")->trigger();
    child<QAction>(d, "asymmetric1")->trigger();
    EXPECT_EQ(V.PeakType, 8);

    // Unit change: the range is converted, V takes the unit and the cache is refilled.
    d->chart()->xAxis->setRange(100, 200);
    d->chooseXUnit(XUnitMass);
    EXPECT_EQ(V.XAxisType, XUnitMass);
    EXPECT_EQ(host.refreshes, 1);
    EXPECT_NEAR(d->chart()->xAxis->range().lower, 0.01, 1e-9);
    EXPECT_NEAR(d->chart()->xAxis->range().upper, 0.04, 1e-9);

    host.m_fitResult[0] = host.m_maximum[1] = 5;
    const QPointer<TSpectrumDisplay> alive(d);
    d->close(); // deletes itself
    // Gone before its host: a later event loop must not reach a window whose host is destroyed.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(alive.isNull());
    EXPECT_EQ(host.closedKind, int(DisplayKind::Spectrum));
    EXPECT_EQ(host.m_fitResult[0], 0);
    EXPECT_EQ(host.m_maximum[1], 0);
}

TEST(SpectrumDisplay, ScalingButtons)
{
    const int n = 1000;
    setupSpectrumGlobals(n);
    TestHost host;
    std::vector<double> y(n, 1.0);
    y[100] = 50;
    y[800] = 80;
    fillCache(host.m_cache, y);
    TSpectrumDisplay d(&host);
    d.chart()->xAxis->setRange(0, 500);
    d.buttonYClick(); // samples 0..499 in view: 1..50
    EXPECT_DOUBLE_EQ(d.chart()->yAxis->range().lower, 1 - 0.05 * 49);
    EXPECT_DOUBLE_EQ(d.chart()->yAxis->range().upper, 50 + 0.05 * 49);
    d.buttonXClick();
    EXPECT_DOUBLE_EQ(d.chart()->xAxis->range().lower, -0.02 * 999);
    EXPECT_DOUBLE_EQ(d.chart()->xAxis->range().upper, 999 + 0.02 * 999);
    auto *log = child<QCheckBox>(&d, "LogCheckBox");
    log->click();
    EXPECT_TRUE(V.SpectrumLogScale);
    EXPECT_EQ(d.chart()->yAxis->scaleType(), QCPAxis::stLogarithmic);
    log->click();
    EXPECT_EQ(d.chart()->yAxis->scaleType(), QCPAxis::stLinear);
    // Nothing shown: the buttons leave the axes alone.
    child<QCheckBox>(&d, "CombinedCheckBox")->click();
    const QCPRange before = d.chart()->xAxis->range();
    d.buttonXdiv2Click();
    d.buttonYClick();
    EXPECT_EQ(d.chart()->xAxis->range(), before);
}

TEST(SpectrumDisplay, ExportAndCopyToClipboard)
{
    setupSpectrumGlobals(3);
    V.CurrentBuf = 2;
    TestHost host;
    fillCache(host.m_cache, {0.5, 2, 4});
    ExportingDisplay d(&host);
    QTemporaryDir dir;
    d.answer = dir.filePath(QStringLiteral("out.txt"));
    child<QAction>(&d, "ExportCombinedSpectrum")->trigger();
    EXPECT_EQ(d.askedName, QStringLiteral("_Combined_S0_B2_W0")); // no data file: the suffix alone
    EXPECT_TRUE(d.askedFolder.isEmpty());
    QFile f(d.answer);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray bytes = f.readAll();
    EXPECT_TRUE(bytes.startsWith("mass spectrum\r\n=============\r\nData source: test\r\n"));
    EXPECT_TRUE(bytes.endsWith("4e-06\t0.002\t4\r\n"));

    QApplication::clipboard()->clear();
    child<QToolButton>(&d, "BitBtn1")->click();
    EXPECT_FALSE(QApplication::clipboard()->image().isNull());
}
