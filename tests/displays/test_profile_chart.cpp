// SPDX-License-Identifier: GPL-3.0-or-later
#include "chart_series.h"
#include "profile_chart.h"
#include "profile_cursor.h"
#include "profile_graph.h"
#include "spectrum_chart.h"

#include <QApplication>
#include <QPainter>
#include <QScreen>
#include <QWindow>
#include <array>
#include <functional>
#include <gtest/gtest.h>
#include <random>
#include <set>
#include <string>
#include <vector>
#if defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
#endif

using namespace corvix;

namespace {

// The pixels the window shows now (what the last paints left there; both drawings paint at once).
QImage onScreen(QWidget *w)
{
    QApplication::processEvents();
    return w->screen()->grabWindow(w->window()->winId()).toImage().convertToFormat(QImage::Format_RGB32);
}

// Channels differing by more than one step (rounding of antialiased edges may differ by one).
int differingPixels(const QImage &a, const QImage &b)
{
    if (a.size() != b.size())
        return -1;
    int n = 0;
    for (int y = 0; y < a.height(); ++y) {
        const auto *p = reinterpret_cast<const QRgb *>(a.constScanLine(y));
        const auto *q = reinterpret_cast<const QRgb *>(b.constScanLine(y));
        for (int x = 0; x < a.width(); ++x)
            if (std::abs(qRed(p[x]) - qRed(q[x])) > 1 || std::abs(qGreen(p[x]) - qGreen(q[x])) > 1 ||
                std::abs(qBlue(p[x]) - qBlue(q[x])) > 1)
                ++n;
    }
    return n;
}

// The parts of the vector registers in use (the processor's XINUSE bits), or -1 where it cannot
// tell.
#if defined(__x86_64__)
[[gnu::target("xsave")]] long long vectorStateInUse()
{
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__builtin_cpu_supports("avx") || !__get_cpuid_count(0xd, 1, &a, &b, &c, &d) || (a & 4) == 0)
        return -1;
    return static_cast<long long>(_xgetbv(1));
}
#else
long long vectorStateInUse()
{
    return -1;
}
#endif
constexpr long long kUpperVectorHalves = 0x4 | 0x40; // the upper halves of ymm0-15 and zmm0-15

} // namespace

// Qt's AVX2 fills leave the upper vector halves in use, and every SSE instruction after them
// waits on those (a refresh's file reads ran at half speed after a chart's paint): the charts'
// paints, footprints and cursor band included, must leave them clear.
TEST(ProfileChart, PaintsLeaveTheUpperVectorHalvesClear)
{
    const auto fill = [] {
        QImage image(256, 64, QImage::Format_RGB32);
        QPainter painter(&image);
        painter.fillRect(image.rect(), Qt::red);
    };
    fill();
    const long long afterFill = vectorStateInUse();
    if (afterFill < 0 || (afterFill & kUpperVectorHalves) == 0)
        GTEST_SKIP() << "the painter's fills leave nothing in use on this processor";

    QWidget top;
    top.resize(660, 440);
    std::array<QCPGraph *, 5> traces{};
    ProfileChart *chart = makeProfileChart(&top, "Chart", &top, traces);
    chart->setGeometry(11, 7, 640, 420);
    QCPGraph *g = addProfileGraph(chart);
    std::vector<double> x(40), y(40);
    for (size_t i = 0; i < x.size(); ++i) {
        x[i] = double(i);
        y[i] = 10 + double(i % 7);
    }
    setGraphData(g, x.data(), y.data(), x.size());
    chart->xAxis->setRange(0, 39);
    chart->yAxis->setRange(0, 100);
    ProfileCursor cursor(chart, Qt::blue, 2);
    cursor.attach(g);
    cursor.setPointIndex(5);
    SpectrumChart spectrum(&top);
    spectrum.setGeometry(0, 0, 300, 200);
    spectrum.addGraph()->setData({1, 2, 3}, {1, 5, 2});
    top.show();
    QApplication::processEvents();

    const struct
    {
        const char *what;
        std::function<void()> paint;
    } cases[] = {
        {"whole profile chart", [&] { chart->redrawNow(); }},
        {"profile footprints",
         [&] {
             y[3] += 40;
             setGraphData(g, x.data(), y.data(), x.size());
             cursor.setPointIndex(9);
             chart->redrawNow();
         }},
        {"spectrum chart",
         [&] {
             spectrum.redraw();
             spectrum.repaint();
         }},
    };
    for (const auto &c : cases) {
        fill();
        c.paint();
        EXPECT_EQ(vectorStateInUse() & kUpperVectorHalves, 0) << c.what;
    }
}

// A redraw repaints only what changed; the window must then show exactly what a full replot of
// the same state shows, whatever changed.
TEST(ProfileChart, RedrawInPartsShowsWhatAFullReplotShows)
{
    QWidget top;
    top.resize(660, 440);
    std::array<QCPGraph *, 5> traces{};
    ProfileChart *chart = makeProfileChart(&top, "Chart", &top, traces);
    chart->setGeometry(11, 7, 640, 420); // not at the window's corner, as in a display window
    QCPGraph *a = addProfileGraph(chart), *b = addProfileGraph(chart);
    a->setPen(QPen(Qt::red));
    b->setPen(QPen(Qt::darkGreen));
    std::vector<double> x(40), ya(40), yb(40), denseX(5000), dense(5000);
    for (size_t i = 0; i < x.size(); ++i) {
        x[i] = double(i);
        ya[i] = 10 + double(i % 7);
        yb[i] = 50 + double(i % 3);
    }
    setGraphData(a, x.data(), ya.data(), x.size());
    setGraphData(b, x.data(), yb.data(), x.size());
    chart->xAxis->setRange(0, 39);
    chart->yAxis->setRange(0, 100);
    ProfileCursor cursor(chart, Qt::blue, 2);
    cursor.attach(a);
    cursor.setPointIndex(5);
    top.show();
    chart->redrawNow();
    EXPECT_EQ(chart->lastRedrawExtent(), 3); // first drawing: everything

    const struct
    {
        const char *what;
        std::function<void()> change;
        int extent; // 0 nothing, 1 boxes, 2 plot rectangle, 3 whole chart
        bool dense = false;
    } cases[] = {
        {"nothing changed", [] {}, 0},
        {"cursor moved", [&] { cursor.setPointIndex(30); }, 1},
        {"one profile's values",
         [&] {
             for (double &v : ya)
                 v += 3;
             setGraphData(a, x.data(), ya.data(), x.size());
         },
         1},
        {"profile jumps far",
         [&] {
             for (double &v : yb)
                 v -= 45;
             setGraphData(b, x.data(), yb.data(), x.size());
         },
         1},
        {"profile hidden", [&] { b->setVisible(false); }, 1},
        {"profile shown with another colour",
         [&] {
             b->setVisible(true);
             b->setPen(QPen(Qt::magenta));
         },
         1},
        {"cursor hidden", [&] { cursor.setVisible(false); }, 1},
        {"cursor shown", [&] { cursor.setVisible(true); }, 1},
        // Steep lines back and forth across the other profile and the cursor, which are drawn
        // again where they are crossed.
        {"profile zigzags across another",
         [&] {
             for (size_t i = 0; i < yb.size(); ++i)
                 yb[i] = i % 2 ? 4 : 95;
             setGraphData(b, x.data(), yb.data(), x.size());
         },
         1},
        // Few points far apart: long steep lines, repainted in pieces along them.
        {"few points zigzag",
         [&] {
             const double fx[] = {0, 9, 18, 30, 39}, fy[] = {90, 3, 97, 12, 60};
             setGraphData(b, fx, fy, 5);
         },
         1},
        {"few points move",
         [&] {
             const double fx[] = {0, 9, 18, 30, 39}, fy[] = {20, 80, 1, 75, 40};
             setGraphData(b, fx, fy, 5);
         },
         1},
        // A change of one point alone, an odd one and the last of an odd count (the points are
        // hashed in lanes, even and odd apart).
        {"last of five points",
         [&] {
             const double fx[] = {0, 9, 18, 30, 39}, fy[] = {20, 80, 1, 75, 90};
             setGraphData(b, fx, fy, 5);
         },
         1},
        {"profile back off the other", [&] { setGraphData(b, x.data(), ya.data(), 20); }, 1},
        {"one odd point",
         [&] {
             ya[7] += 20;
             setGraphData(a, x.data(), ya.data(), x.size());
         },
         1},
        // More points than pixel columns: the chart draws each column's span of values.
        {"dense noisy profile",
         [&] {
             for (size_t i = 0; i < dense.size(); ++i) {
                 denseX[i] = 39.0 * double(i) / double(dense.size() - 1);
                 dense[i] = 30 + double((i * 7919) % 41) - double((i * 104729) % 23);
             }
             setGraphData(a, denseX.data(), dense.data(), dense.size());
         },
         1, true},
        {"dense profile's values",
         [&] {
             for (double &v : dense)
                 v = 100 - v;
             setGraphData(a, denseX.data(), dense.data(), dense.size());
         },
         1, true},
        {"dense profile back to few points", [&] { setGraphData(a, x.data(), ya.data(), x.size()); }, 1},
        {"one point with its dot",
         [&] {
             setGraphData(b, x.data() + 12, yb.data() + 12, 1);
             markLonePoint(b);
         },
         1},
        {"dot moved", [&] { setGraphData(b, x.data() + 13, ya.data() + 13, 1); }, 1},
        // Rows under the profiles that differ only near the right edge (equal rows are restored
        // from one of them).
        {"shading under the plot at its right",
         [&] {
             QRadialGradient shade(QPointF(600, 200), 90);
             shade.setColorAt(0, QColor(170, 200, 255));
             shade.setColorAt(1, Qt::white);
             chart->axisRect()->setBackground(QBrush(shade));
         },
         3},
        {"profile across the shading",
         [&] {
             for (size_t i = 0; i < yb.size(); ++i)
                 yb[i] = i % 2 ? 25 : 75;
             setGraphData(b, x.data(), yb.data(), x.size());
         },
         1},
        {"profile across the shading moves",
         [&] {
             for (size_t i = 0; i < yb.size(); ++i)
                 yb[i] = i % 2 ? 70 : 30;
             setGraphData(b, x.data(), yb.data(), x.size());
         },
         1},
        {"no shading", [&] { chart->axisRect()->setBackground(QBrush(Qt::NoBrush)); }, 3},
        {"text item added", [&] { new QCPItemText(chart); }, 2},
        {"bars added", [&] { new QCPBars(chart->xAxis, chart->yAxis); }, 2},
        {"bars' values (a plottable followed only as a whole)",
         [&] {
             auto *bars = qobject_cast<QCPBars *>(chart->plottable(chart->plottableCount() - 1));
             bars->setData(QVector<double>{10, 20}, QVector<double>{30, 60});
         },
         2},
        {"y range", [&] { chart->yAxis->setRange(0, 80); }, 3},
        // The parts under and over the profiles follow the new frame (the bars keep the repaint to
        // the whole plot rectangle).
        {"cursor moved over new ticks", [&] { cursor.setPointIndex(0); }, 2},
        {"grid colour", [&] { chart->yAxis->grid()->setPen(QPen(Qt::cyan, 0, Qt::DotLine)); }, 3},
        {"tick length", [&] { chart->xAxis->setTickLengthIn(9); }, 3},
        {"number format", [&] { chart->yAxis->setNumberFormat(QStringLiteral("fbd")); }, 3},
        {"profile over the new grid and ticks",
         [&] {
             for (double &v : yb)
                 v = 2 + double(int(v) % 5);
             setGraphData(b, x.data(), yb.data(), x.size());
         },
         2},
        {"x axis title", [&] { chart->xAxis->setLabel(QStringLiteral("segment index")); }, 3},
        // A second axis rectangle, in a layout of its own: never painted in parts.
        {"second axis rectangle",
         [&] {
             auto *below = new QCPLayoutGrid;
             chart->plotLayout()->addElement(1, 0, below);
             below->addElement(0, 0, new QCPAxisRect(chart));
         },
         3},
        {"profile beside a second axis rectangle",
         [&] {
             for (double &v : ya)
                 v = 90 - v;
             setGraphData(a, x.data(), ya.data(), x.size());
         },
         3},
    };
    // Changes of plain lines and the cursor band alone are written without a painter (the others
    // go through one: a dot, a shading, a second rectangle).
    const std::set<std::string> straight = {"cursor moved",
                                            "one profile's values",
                                            "profile jumps far",
                                            "profile hidden",
                                            "profile shown with another colour",
                                            "cursor hidden",
                                            "cursor shown",
                                            "profile zigzags across another",
                                            "few points zigzag",
                                            "few points move",
                                            "dense noisy profile"};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        c.change();
        chart->redrawNow();
        EXPECT_EQ(chart->lastRedrawExtent(), c.extent);
        if (straight.count(c.what) != 0) {
            EXPECT_TRUE(chart->paintedStraight());
        }
        const QImage inParts = onScreen(&top);
        ASSERT_EQ(inParts.size(), top.size());
        // The chart's own full drawing, for reference; for a dense profile the full drawing
        // straight onto the window (the chart's buffered replot samples it differently).
        if (c.dense) {
            EXPECT_EQ(differingPixels(inParts, top.grab().toImage().convertToFormat(QImage::Format_RGB32)),
                      0);
        } else {
            chart->replot();
            EXPECT_EQ(differingPixels(inParts, onScreen(&top)), 0);
        }
        chart->redrawNow(); // back to direct painting: the next change is drawn in parts again
    }
}

// Redraws in parts one after another, with no full drawing between them: each starts from what
// the ones before left on the window, which must be what a full drawing shows at every step
// (pixels where a profile comes anew are not restored from the image under the profiles).
TEST(ProfileChart, SuccessiveRedrawsInPartsStayExact)
{
    QWidget top;
    top.resize(560, 380);
    std::array<QCPGraph *, 5> traces{};
    ProfileChart *chart = makeProfileChart(&top, "Chart", &top, traces);
    chart->setGeometry(5, 9, 540, 360);
    QCPGraph *a = addProfileGraph(chart), *b = addProfileGraph(chart), *c = addProfileGraph(chart);
    a->setPen(QPen(Qt::red));
    b->setPen(QPen(Qt::darkGreen));
    c->setPen(QPen(Qt::darkYellow));
    const double x[] = {0, 3, 6, 9, 12, 15, 18, 21, 24, 27};
    const auto set = [&x](QCPGraph *g, std::initializer_list<double> y) {
        setGraphData(g, x, std::data(y), y.size());
    };
    set(a, {10, 90, 20, 80, 30, 70, 40, 60, 50, 55});
    set(b, {50, 52, 54, 56, 58, 60, 62, 64, 66, 68});
    set(c, {95, 5, 95, 5, 95, 5, 95, 5, 95, 5});
    chart->xAxis->setRange(0, 27);
    chart->yAxis->setRange(0, 100);
    ProfileCursor cursor(chart, Qt::blue, 2);
    cursor.attach(a);
    cursor.setPointIndex(4);
    top.show();
    QApplication::processEvents(); // the replot the chart queues when it is first laid out
    chart->redrawNow();

    // Steep profiles stepping over each other, the cursor and the ticks, in both directions.
    const std::function<void()> steps[] = {
        [&] {
            set(a, {90, 10, 80, 20, 70, 30, 60, 40, 55, 50});
        },
        [&] {
            set(b, {1, 99, 1, 99, 1, 99, 1, 99, 1, 99});
        },
        [&] { cursor.setPointIndex(7); },
        [&] {
            set(a, {50, 50, 50, 50, 50, 50, 50, 50, 50, 50});
            set(c, {5, 95, 5, 95, 5, 95, 5, 95, 5, 95});
        },
        [&] { c->setVisible(false); },
        [&] {
            set(b, {0, 2, 4, 6, 8, 6, 4, 2, 0, 1});
        },
        [&] {
            c->setVisible(true);
            set(a, {99, 0, 99, 0, 99, 0, 99, 0, 99, 0});
        },
        [&] { cursor.setPointIndex(0); },
        [&] {
            set(c, {60, 61, 62, 63, 64, 65, 66, 67, 68, 69});
        },
    };
    int step = 0;
    for (const auto &change : steps) {
        SCOPED_TRACE(step++);
        change();
        chart->redrawNow();
        EXPECT_EQ(chart->lastRedrawExtent(), 1);
        // The full drawing straight onto an image of the window, which leaves the window as it is.
        EXPECT_EQ(differingPixels(onScreen(&top), top.grab().toImage().convertToFormat(QImage::Format_RGB32)),
                  0);
    }
}

// Several redraw requests in a row make one drawing, once the events are handled.
TEST(ProfileChart, RequestsAreMergedIntoOneDrawing)
{
    std::array<QCPGraph *, 5> traces{};
    ProfileChart *chart = makeProfileChart(nullptr, "Chart", nullptr, traces);
    chart->resize(400, 300);
    chart->show();
    QApplication::processEvents();
    int drawn = 0;
    QObject::connect(chart, &QCustomPlot::afterLayout, chart, [&] { ++drawn; });
    chart->redraw();
    chart->redraw();
    chart->redraw();
    EXPECT_EQ(drawn, 0);
    QApplication::processEvents();
    EXPECT_EQ(drawn, 1);
    delete chart;
}

// Charts queued together are drawn by one event, each once; when the chart the event went to
// closes first, the others are still drawn, and a chart queued while another is drawn is drawn too.
TEST(ProfileChart, QueuedChartsAreEachDrawnOnce)
{
    std::array<QCPGraph *, 5> traces{};
    std::vector<ProfileChart *> charts;
    std::vector<int> drawn(3, 0);
    for (size_t i = 0; i < drawn.size(); ++i) {
        charts.push_back(makeProfileChart(nullptr, "Chart", nullptr, traces));
        charts[i]->resize(300, 200);
        charts[i]->show();
    }
    QApplication::processEvents();
    for (size_t i = 0; i < drawn.size(); ++i)
        QObject::connect(charts[i], &QCustomPlot::afterLayout, charts[i], [&drawn, i] { ++drawn[i]; });
    for (ProfileChart *c : charts) {
        c->redraw();
        c->redraw();
    }
    delete charts[0];
    QApplication::processEvents();
    EXPECT_EQ(drawn, (std::vector<int>{0, 1, 1}));

    charts[1]->yAxis->setRange(0, 50);
    charts[1]->redraw();
    QObject::connect(charts[1], &QCustomPlot::afterLayout, charts[2], [&] {
        charts[2]->yAxis->setRange(0, 60);
        charts[2]->redraw();
    });
    QApplication::processEvents();
    QApplication::processEvents();
    EXPECT_EQ(drawn, (std::vector<int>{0, 2, 2}));
    delete charts[1];
    delete charts[2];
}

// A series keeps its pen when it already has the plain pen of the colour, and gets the plain pen
// of the colour otherwise (another colour, width or style).
TEST(ProfileChart, PlainPenIsSetOnlyWhenItDiffers)
{
    QCustomPlot chart;
    QCPGraph *g = chart.addGraph();
    const struct
    {
        QPen before;
        QColor colour;
    } cases[] = {
        {QPen(Qt::red), Qt::red},
        {QPen(Qt::red), Qt::blue},
        {QPen(Qt::red, 2), Qt::red},
        {QPen(Qt::red, 1, Qt::DashLine), Qt::red},
        {QPen(QColor(1, 2, 3)), QColor(1, 2, 4)},
    };
    for (const auto &c : cases) {
        g->setPen(c.before);
        setPlainPen(g, c.colour);
        EXPECT_EQ(g->pen(), QPen(c.colour))
            << c.before.color().name().toStdString() << " " << c.before.widthF();
    }
}

// A profile of a single point shows a dot, a longer or an empty one none (a line of one point
// draws nothing).
TEST(ProfileChart, LonePointGetsADot)
{
    QCustomPlot chart;
    QCPGraph *g = chart.addGraph();
    const double x[] = {0, 1, 2}, y[] = {25, 26, 27};
    for (const size_t n : {size_t(1), size_t(3), size_t(0), size_t(1), size_t(1)}) {
        setGraphData(g, x, y, n);
        markLonePoint(g);
        EXPECT_EQ(g->scatterStyle().shape(), n == 1 ? QCPScatterStyle::ssDisc : QCPScatterStyle::ssNone) << n;
    }
}

// The profiles' lines, written straight into the image, look like the painter's antialiased lines:
// the same pixels within one (the two place a line's pixels a little differently) and as much
// colour in all, but for the ends (the painter's lines reach half a pixel past them).
TEST(ProfileChart, ProfileLinesLookLikeThePaintersLines)
{
    std::mt19937 random(11);
    std::uniform_real_distribution<double> x(4, 196), y(4, 116);
    for (int trial = 0; trial < 40; ++trial) {
        QVector<QPointF> lines;
        double left = x(random) / 4;
        for (int i = 0; i < 2 + trial % 9; ++i, left += 3 + x(random) / 6)
            lines.push_back(QPointF(left, y(random)));
        QImage painter(200, 120, QImage::Format_RGB32), straight(200, 120, QImage::Format_RGB32);
        painter.fill(Qt::white);
        straight.fill(Qt::white);
        const QPen pen(trial % 2 ? QColor(Qt::red) : QColor(0, 0, 160), 0);
        {
            QPainter p(&painter);
            p.setRenderHint(QPainter::Antialiasing);
            p.translate(0.5, 0.5);
            p.setPen(pen);
            p.drawPolyline(lines.constData(), int(lines.size()));
        }
        {
            QCPPainter p(&straight);
            p.setAntialiasing(true);
            p.setPen(pen);
            std::vector<AaPoint> scratch;
            ASSERT_TRUE(drawLinesStraight(p, lines, scratch));
        }
        const auto ink = [](const QImage &image, int px, int py) {
            const QRgb c = image.pixel(px, py);
            return 765 - qRed(c) - qGreen(c) - qBlue(c);
        };
        // Pixels clearly drawn by one have some colour from the other within a pixel.
        const auto near = [&](const QImage &image, int px, int py) {
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx)
                    if (image.rect().contains(px + dx, py + dy) && ink(image, px + dx, py + dy) > 0)
                        return true;
            return false;
        };
        long long total[2] = {0, 0};
        int strays = 0;
        for (int py = 0; py < 120; ++py)
            for (int px = 0; px < 200; ++px) {
                total[0] += ink(painter, px, py);
                total[1] += ink(straight, px, py);
                strays += (ink(painter, px, py) > 96 && !near(straight, px, py)) ||
                          (ink(straight, px, py) > 96 && !near(painter, px, py));
            }
        EXPECT_EQ(strays, 0) << trial;
        EXPECT_NEAR(double(total[1]), double(total[0]), 0.03 * double(total[0]) + 2 * 765) << trial;
    }
}

// The points a profile line is written through are the axes' own pixels of the points the graph
// draws (those within the key range and one on either side), whichever way they are worked out:
// straight from the data on plain axes, through the chart library's lines otherwise.
TEST(ProfileChart, StraightLinePointsAreTheAxesPixels)
{
    QCustomPlot chart;
    chart.resize(400, 260);
    auto *g = static_cast<ProfileGraph *>(addProfileGraph(&chart));
    std::mt19937 random(5);
    std::uniform_real_distribution<double> value(-3, 1000);
    std::vector<double> x(60), y(60);
    for (size_t i = 0; i < x.size(); ++i) {
        x[i] = 0.37 * double(i) - 4;
        y[i] = value(random);
    }
    setGraphData(g, x.data(), y.data(), x.size());
    const struct
    {
        double keyLow, keyHigh, valueLow, valueHigh;
        bool keyReversed, valueReversed, logValues;
    } cases[] = {
        {-4, 18, -3, 1000, false, false, false}, // all points
        {0.5, 7.1, 100, 400, false, false, false}, // a part, one point more either side
        {-1e-3, 3e-3, 0.25, 0.2500001, false, false, false},
        {30, 40, -3, 1000, false, false, false}, // beyond the last point
        {0.5, 7.1, 100, 400, true, false, false},
        {0.5, 7.1, 100, 400, false, true, false},
        {0.5, 7.1, 1, 2000, false, false, true},
    };
    for (const auto &c : cases) {
        chart.xAxis->setRange(c.keyLow, c.keyHigh);
        chart.yAxis->setRange(c.valueLow, c.valueHigh);
        chart.xAxis->setRangeReversed(c.keyReversed);
        chart.yAxis->setRangeReversed(c.valueReversed);
        chart.yAxis->setScaleType(c.logValues ? QCPAxis::stLogarithmic : QCPAxis::stLinear);
        chart.replot();
        const QPoint shift(7, -3);
        std::vector<AaPoint> expected;
        const auto begin = g->data()->findBegin(c.keyLow), end = g->data()->findEnd(c.keyHigh);
        for (auto it = begin; it != end; ++it)
            expected.push_back({chart.xAxis->coordToPixel(it->key) + 0.5 + shift.x(),
                                chart.yAxis->coordToPixel(it->value) + 0.5 + shift.y()});
        if (c.keyReversed)
            std::reverse(expected.begin(), expected.end());
        const std::vector<AaPoint> &points = g->straightPoints(shift);
        ASSERT_EQ(points.size(), expected.size()) << c.keyLow;
        for (size_t i = 0; i < points.size(); ++i) {
            // Exactly: a repaint in parts must write the pixels of a full replot.
            EXPECT_EQ(points[i].X, expected[i].X) << c.keyLow << " " << i;
            EXPECT_EQ(points[i].Y, expected[i].Y) << c.keyLow << " " << i;
        }
    }
    // Dense data go through the library's sampling: fewer points than the data have.
    std::vector<double> dx(20000), dy(20000);
    for (size_t i = 0; i < dx.size(); ++i) {
        dx[i] = double(i);
        dy[i] = value(random);
    }
    setGraphData(g, dx.data(), dy.data(), dx.size());
    chart.xAxis->setRangeReversed(false);
    chart.yAxis->setRangeReversed(false);
    chart.yAxis->setScaleType(QCPAxis::stLinear);
    chart.xAxis->setRange(0, 19999);
    chart.replot();
    const size_t sampled = g->straightPoints(QPoint()).size();
    EXPECT_GT(sampled, size_t(0));
    EXPECT_LT(sampled, dx.size() / 4);
}
