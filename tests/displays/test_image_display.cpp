// SPDX-License-Identifier: GPL-3.0-or-later
// The image window on the offscreen platform: its controls, the slice type and fold width, where
// pixels land and in which colour, the scaling with its error reports, a refused image size and
// the switch to the 3-D view.
#include "chart_export_dialog.h"
#include "image_display.h"
#include "image_test_host.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QSlider>
#include <QStackedWidget>
#include <QToolButton>
#include <cmath>
#include <QWheelEvent>
#include <gtest/gtest.h>
#include <qcustomplot.h>

using namespace corvix;
using namespace corvix::test;

namespace {

class ImageDisplayTest : public ::testing::Test
{
  protected:
    ImageHost host;
    std::unique_ptr<NotingImageDisplay> d;

    void SetUp() override
    {
        V = TViewerGlobals{};
        V.NbrPeaks = 3;
        V.NbrSegments = 12;
        V.NbrBufs = 2;
        V.NbrWrites = 1;
        ASSERT_TRUE(AllocateDynamicArrays(host.m_cache, V));
        d = std::make_unique<NotingImageDisplay>(&host);
        host.display = d.get();
        d->resize(900, 600);
        d->show();
        QCoreApplication::processEvents(); // the first refresh
    }
    void TearDown() override { host.display = nullptr; }

    template <class T> T *control(const char *name) { return d->findChild<T *>(QString::fromLatin1(name)); }
    void chooseType(int type) { emit control<QComboBox>("ImageTypeComboBox")->activated(type); }
    void clickFold(const char *arrow)
    {
        control<QWidget>("SegmentUpDown")->findChild<QToolButton *>(QString::fromLatin1(arrow))->click();
    }
    // Cache image of w x h with pixel (r, c) = r * 10 + c, drawn.
    void drawRamp(int32_t w, int32_t h)
    {
        fillRamp(host.m_cache, w, h);
        d->RedrawDisplay();
    }
    double cellAt(double x, double depth)
    {
        int k = -1, v = -1;
        d->colorMap()->data()->coordToCell(x, depth, &k, &v);
        return d->colorMap()->data()->cell(k, v);
    }
};

} // namespace

TEST_F(ImageDisplayTest, StartsWithTheDocumentedControls)
{
    EXPECT_EQ(d->windowTitle(), QStringLiteral("Image"));
    EXPECT_GE(host.refreshes, 1); // filled and drawn once opened
    EXPECT_EQ(control<QComboBox>("ImageTypeComboBox")->currentIndex(), -1);
    EXPECT_EQ(control<QComboBox>("ImageTypeComboBox")->count(), 10);
    EXPECT_EQ(control<QComboBox>("ImageTypeComboBox")->itemText(9),
              QStringLiteral("masses vs. summed segments"));
    EXPECT_EQ(control<QComboBox>("PaletteComboBox")->currentIndex(), -1);
    EXPECT_EQ(control<QComboBox>("PaletteComboBox")->placeholderText(), QStringLiteral("Choose Palette"));
    const struct
    {
        const char *name;
        int lo, hi, pos;
        bool enabled;
    } bars[] = {{"ZoomTrackBar", 10, 500, 80, true},
                {"DepthTrackBar", 1, 20, 3, true},
                {"RotationTrackBar", 0, 360, 360, false},
                {"ElevationTrackBar", 270, 360, 270, false}};
    for (const auto &b : bars) {
        auto *s = control<QSlider>(b.name);
        ASSERT_NE(s, nullptr) << b.name;
        EXPECT_EQ(s->minimum(), b.lo) << b.name;
        EXPECT_EQ(s->maximum(), b.hi) << b.name;
        EXPECT_EQ(s->value(), b.pos) << b.name;
        EXPECT_EQ(s->isEnabled(), b.enabled) << b.name;
    }
    EXPECT_TRUE(control<QCheckBox>("LegendCheckBox")->isChecked());
    EXPECT_TRUE(control<QCheckBox>("GridlinesCheckBox")->isChecked());
    EXPECT_FALSE(control<QCheckBox>("ThreeDCheckBox")->isChecked());
    for (const char *name : {"SegmentEdit", "SegmentUpDown", "SegmentsInLabel", "FirstDimensionLabel"})
        EXPECT_FALSE(control<QWidget>(name)->isEnabled()) << name;
    EXPECT_TRUE(control<QLineEdit>("SegmentEdit")->isReadOnly());
    EXPECT_EQ(d->chart()->xAxis->label(), QStringLiteral("Peak"));
    EXPECT_EQ(d->chart()->yAxis->label(), QStringLiteral("Segment"));

    // A double-click on the chart opens its export dialog.
    QWidget *chart = d->chart();
    const QPointF at(chart->width() / 2.0, chart->height() / 2.0);
    QMouseEvent click(QEvent::MouseButtonDblClick, at, chart->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QCoreApplication::sendEvent(chart, &click);
    EXPECT_NE(d->findChild<ChartExportDialog *>(QStringLiteral("Chart4Editor")), nullptr);
}

TEST_F(ImageDisplayTest, WheelZoomsTheImageAxesAndTheReadoutNamesTheCell)
{
    drawRamp(5, 4);
    QCustomPlot *chart = d->chart();
    chart->replot();
    const QCPRange x0 = chart->xAxis->range(), y0 = chart->yAxis->range();
    const QPointF at = chart->axisRect()->center();
    auto wheel = [&](int delta, Qt::KeyboardModifiers mods) {
        QWheelEvent e(at, chart->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton, mods,
                      Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(chart, &e);
    };
    // x only: the image's other axis is not fitted to anything.
    wheel(120, Qt::NoModifier);
    EXPECT_NEAR(chart->xAxis->range().size(), 0.8 * x0.size(), 1e-9);
    EXPECT_EQ(chart->yAxis->range(), y0);
    wheel(120, Qt::ControlModifier);
    EXPECT_NEAR(chart->yAxis->range().size(), 0.8 * y0.size(), 1e-9);
    // Back twice: where it started.
    for (int i = 0; i < 2; ++i) {
        QKeyEvent back(QEvent::KeyPress, Qt::Key_Backspace, Qt::NoModifier);
        QCoreApplication::sendEvent(chart, &back);
    }
    EXPECT_EQ(chart->xAxis->range(), x0);
    EXPECT_EQ(chart->yAxis->range(), y0);

    // Cell (3, 2) holds row 1, column 2.
    const QPointF cell(chart->xAxis->coordToPixel(3.1), chart->yAxis->coordToPixel(2.1));
    QMouseEvent move(QEvent::MouseMove, cell, chart->mapToGlobal(cell), Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    QCoreApplication::sendEvent(chart, &move);
    ASSERT_FALSE(host.readouts.empty());
    const std::string dp = QLocale().decimalPoint().toStdString();
    EXPECT_EQ(host.readouts.back().rfind("Peak: 3" + dp, 0), 0u) << host.readouts.back();
    EXPECT_NE(host.readouts.back().find("   Segment: 2" + dp), std::string::npos) << host.readouts.back();
    EXPECT_NE(host.readouts.back().find("   value: 12"), std::string::npos) << host.readouts.back();

    // The popup menu offers the chart entries.
    auto *menu = d->findChild<QMenu *>(QStringLiteral("ImagePopupMenu"));
    ASSERT_NE(menu, nullptr);
    for (const char *name : {"SaveChartPng", "SaveChartSvg", "SaveChartPdf", "PrintChart"})
        EXPECT_NE(menu->findChild<QAction *>(QString::fromLatin1(name)), nullptr) << name;
}

TEST_F(ImageDisplayTest, TypeFourFoldsTheSegmentsByTheChosenDivisor)
{
    chooseType(4);
    EXPECT_EQ(V.ImageType, 4);
    EXPECT_TRUE(control<QWidget>("SegmentUpDown")->isEnabled());
    EXPECT_EQ(d->segmentDivisors(), (std::vector<int32_t>{1, 2, 3, 4, 6, 12}));
    EXPECT_EQ(control<QLineEdit>("SegmentEdit")->text(), QString()); // the fold of a new window: 0 x 0
    EXPECT_EQ(host.m_cache.ImageWidth, 0);
    EXPECT_EQ(d->paletteRange().Min, 0);
    EXPECT_EQ(d->paletteRange().Max, 1);
    EXPECT_EQ(d->chart()->xAxis->label(), QStringLiteral("Segment"));

    clickFold("Up");
    EXPECT_EQ(control<QLineEdit>("SegmentEdit")->text(), QStringLiteral("2"));
    EXPECT_EQ(host.m_cache.ImageWidth, 2);
    EXPECT_EQ(host.m_cache.ImageHeight, 6);
    EXPECT_EQ(d->imageFold().Width, 2);
    EXPECT_EQ(d->imageFold().Height, 6);
    clickFold("Down");
    clickFold("Down"); // wraps from the first divisor to the last
    EXPECT_EQ(control<QLineEdit>("SegmentEdit")->text(), QStringLiteral("12"));
    EXPECT_EQ(host.m_cache.ImageWidth, 12);
    EXPECT_EQ(host.m_cache.ImageHeight, 1);

    // Another segment count: the divisor list follows at the next redraw, the fold stays.
    clickFold("Down"); // 6 (2 rows)
    V.NbrSegments = 24;
    d->RedrawDisplay();
    EXPECT_EQ(d->segmentDivisors(), (std::vector<int32_t>{1, 2, 3, 4, 6, 8, 12, 24}));
    EXPECT_EQ(host.m_cache.ImageHeight, 2);
    clickFold("Up");
    EXPECT_EQ(control<QLineEdit>("SegmentEdit")->text(), QStringLiteral("8"));
    EXPECT_EQ(host.m_cache.ImageHeight, 3);
    V.NbrSegments = 8;
    d->RedrawDisplay();
    EXPECT_EQ(d->segmentDivisors(), (std::vector<int32_t>{1, 2, 4, 8}));
    clickFold("Up"); // from the last divisor, still 8: wraps to 1
    EXPECT_EQ(control<QLineEdit>("SegmentEdit")->text(), QStringLiteral("1"));
    EXPECT_EQ(host.m_cache.ImageHeight, 8);

    // Choosing type 4 again starts the up-down at the first divisor, the fold kept until a click.
    chooseType(4);
    EXPECT_EQ(host.m_cache.ImageWidth, 1);
    clickFold("Up");
    EXPECT_EQ(control<QLineEdit>("SegmentEdit")->text(), QStringLiteral("2"));

    chooseType(5);
    EXPECT_FALSE(control<QWidget>("SegmentUpDown")->isEnabled());
    EXPECT_EQ(host.m_cache.ImageWidth, 8);
    EXPECT_EQ(host.m_cache.ImageHeight, 2);
    EXPECT_EQ(d->chart()->yAxis->label(), QStringLiteral("Buf"));
}

TEST_F(ImageDisplayTest, PixelsLandAtTheirOneBasedCellsAndAreCopied)
{
    const struct
    {
        int32_t w, h;
    } sizes[] = {{3, 2}, {1, 4}, {5, 1}, {1, 1}};
    for (const auto &s : sizes) {
        drawRamp(s.w, s.h);
        for (int32_t r = 0; r < s.h; ++r)
            for (int32_t col = 0; col < s.w; ++col)
                EXPECT_EQ(cellAt(col + 1, r + 1), r * 10 + col)
                    << s.w << "x" << s.h << " " << r << "," << col;
    }
    // The cache is re-allocated: the drawn image keeps its own copy.
    drawRamp(3, 2);
    Array1().swap(host.m_cache.ImageZ);
    d->chart()->replot();
    EXPECT_EQ(cellAt(3, 2), 12);
    // A size the arrays do not hold draws nothing rather than reading past them.
    host.m_cache.ImageWidth = 100;
    d->RedrawDisplay();
    EXPECT_EQ(d->colorMap()->data()->keySize(), 0);
}

TEST_F(ImageDisplayTest, PaletteStepsAreDrawnInTheirColours)
{
    // 3 x 1 image 0, 16, 32 over 0..32 in gray scale: black, the 17th grey step, white.
    TDataCache &c = host.m_cache;
    c.ImageWidth = 3;
    c.ImageHeight = 1;
    c.ImageZ = {0, 16.5, 32};
    auto *palette = control<QComboBox>("PaletteComboBox");
    palette->setCurrentIndex(2);
    emit palette->activated(2);
    d->RedrawDisplay();
    const QImage picture = d->chart()->toPixmap().toImage();
    const Palette gray = paletteColours(2);
    for (int col = 0; col < 3; ++col) {
        // Beside the cell centre, where no grid line runs.
        const int px = int(d->chart()->xAxis->coordToPixel(col + 1.3));
        const int py = int(d->chart()->yAxis->coordToPixel(1.3));
        const uint32_t want = gray[size_t(paletteStep(c.ImageZ[size_t(col)], {0, 32}))];
        EXPECT_EQ(picture.pixel(px, py) & 0xFFFFFF, want) << col;
    }
}

TEST_F(ImageDisplayTest, TypedLimitsAndTheirErrorsReportedOncePerEdit)
{
    drawRamp(3, 2);
    EXPECT_EQ(d->paletteRange().Min, 0);
    EXPECT_EQ(d->paletteRange().Max, 12);
    control<QLineEdit>("YminEdit")->setText(QStringLiteral("20"));
    d->RedrawDisplay();
    EXPECT_EQ(d->paletteRange().Max, 12); // one limit alone: still the data
    control<QLineEdit>("YmaxEdit")->setText(QStringLiteral("-4"));
    control<QPushButton>("AutoScaleButton")->click();
    EXPECT_EQ(d->paletteRange().Min, 20);
    EXPECT_EQ(d->paletteRange().Max, -4);
    EXPECT_EQ(d->colorScale()->dataRange().lower, -4);
    EXPECT_EQ(d->colorScale()->dataRange().upper, 20);

    control<QLineEdit>("YmaxEdit")->setText(QStringLiteral("abc"));
    for (int i = 0; i < 5; ++i)
        d->RedrawDisplay(); // the live loop's redraws
    ASSERT_EQ(d->messages.size(), 1u);
    EXPECT_EQ(d->messages[0], QStringLiteral("'abc' is not a valid floating point value"));
    EXPECT_EQ(d->paletteRange().Max, -4); // the previous range stays
    control<QPushButton>("AutoScaleButton")->click();
    EXPECT_EQ(d->messages.size(), 2u); // asked for by the button
    control<QLineEdit>("YmaxEdit")->setText(QStringLiteral("abcd"));
    d->RedrawDisplay();
    d->RedrawDisplay();
    EXPECT_EQ(d->messages.size(), 3u);
    control<QLineEdit>("YmaxEdit")->clear();
    d->RedrawDisplay();
    EXPECT_EQ(d->paletteRange().Max, 12);
}

TEST_F(ImageDisplayTest, AnImageTooLargeForMemoryIsReportedAndTheLastOneKept)
{
    V.NbrPeaks = 1;
    V.NbrSegments = 100;
    V.NbrBufs = 100000;
    V.NbrWrites = 100000;
    chooseType(0);
    EXPECT_EQ(V.ImageType, 0);
    EXPECT_TRUE(d->messages.empty());
    chooseType(7); // 1e13 pixels
    ASSERT_EQ(d->messages.size(), 1u);
    EXPECT_EQ(d->messages[0].toStdString(), kAllocationFailureText);
    EXPECT_EQ(V.ImageType, 0);
    EXPECT_EQ(control<QComboBox>("ImageTypeComboBox")->currentIndex(), 0);
    EXPECT_EQ(host.m_cache.ImageWidth, 1);
    EXPECT_EQ(host.m_cache.ImageHeight, 100);
    V = TViewerGlobals{};
}

TEST_F(ImageDisplayTest, ThreeDSwitchesViewBarsAndLegend)
{
    drawRamp(3, 2);
    auto *threeD = control<QCheckBox>("ThreeDCheckBox");
    auto *legend = control<QCheckBox>("LegendCheckBox");
    legend->click();
    EXPECT_FALSE(d->colorScale()->visible());
    threeD->click();
    EXPECT_EQ(control<QSlider>("RotationTrackBar")->value(), 320);
    EXPECT_EQ(control<QSlider>("ElevationTrackBar")->value(), 320);
    EXPECT_TRUE(control<QSlider>("RotationTrackBar")->isEnabled());
    EXPECT_TRUE(control<QLabel>("ElevationLabel")->isEnabled());
    auto *views = d->findChild<QStackedWidget *>();
    EXPECT_NE(views->currentWidget(), d->chart());
    // Without OpenGL here the view says so instead of failing.
    if (d->surface() == nullptr) {
        EXPECT_NE(d->findChild<QLabel *>(QStringLiteral("NoOpenGlLabel")), nullptr);
    }
    threeD->click();
    EXPECT_EQ(views->currentWidget(), d->chart());
    EXPECT_EQ(control<QSlider>("RotationTrackBar")->value(), 360);
    EXPECT_EQ(control<QSlider>("ElevationTrackBar")->value(), 270);
    EXPECT_FALSE(control<QSlider>("RotationTrackBar")->isEnabled());
    EXPECT_TRUE(d->colorScale()->visible()); // shown though "Legend" is unticked
    EXPECT_FALSE(legend->isChecked());
}

TEST_F(ImageDisplayTest, ViewOptionsActOnTheChart)
{
    drawRamp(4, 2);
    control<QCheckBox>("InvertXCheckBox")->click();
    EXPECT_TRUE(d->chart()->xAxis->rangeReversed());
    control<QCheckBox>("InvertZCheckBox")->click();
    EXPECT_TRUE(d->chart()->yAxis->rangeReversed());
    control<QCheckBox>("GridlinesCheckBox")->click();
    EXPECT_FALSE(d->chart()->xAxis->grid()->visible());
    const double span = d->chart()->xAxis->range().size();
    control<QSlider>("ZoomTrackBar")->setValue(160);
    EXPECT_NEAR(d->chart()->xAxis->range().size(), span / 2, 1e-9);
    EXPECT_NEAR(d->chart()->xAxis->range().center(), 2.5, 1e-9);
}

// The colour map colours its cells itself; the picture must be the one the chart's general
// colouring gives, for ranges from the data, typed limits that cut the data at both ends, and
// reversed limits (reversed palette). Values outside the range and NaN cells included.
TEST_F(ImageDisplayTest, OwnColouringDrawsWhatTheGeneralColouringDraws)
{
    const struct
    {
        const char *yMin, *yMax;
    } cases[] = {{"", ""}, {"400", "2000"}, {"2000", "400"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.yMin) + " .. " + c.yMax);
        control<QLineEdit>("YminEdit")->setText(QString::fromLatin1(c.yMin));
        control<QLineEdit>("YmaxEdit")->setText(QString::fromLatin1(c.yMax));
        // 320 x 240: large enough for the map's own colouring (small images are oversampled).
        fillRamp(host.m_cache, 320, 240);
        host.m_cache.ImageZ[5] = std::nan("");
        d->RedrawDisplay();
        const QImage own = d->chart()->toPixmap().toImage();
        // The same cells in a plain cell store: the chart colours them its general way.
        QCPColorMapData *mine = d->colorMap()->data();
        d->colorMap()->setData(new QCPColorMapData(*mine), false);
        const QImage general = d->chart()->toPixmap().toImage();
        ASSERT_EQ(own.size(), general.size());
        int differing = 0;
        for (int y = 0; y < own.height(); ++y)
            for (int x = 0; x < own.width(); ++x)
                if (own.pixel(x, y) != general.pixel(x, y)) {
                    if (differing++ < 3)
                        ADD_FAILURE() << x << "," << y << " " << std::hex << own.pixel(x, y) << " "
                                      << general.pixel(x, y);
                }
        EXPECT_EQ(differing, 0);
        // A fresh window for the next case: this one's map no longer holds its own cells.
        d = std::make_unique<NotingImageDisplay>(&host);
        host.display = d.get();
        d->resize(900, 600);
        d->show();
        QCoreApplication::processEvents();
    }
}
