// SPDX-License-Identifier: GPL-3.0-or-later
#include "profile_cursor.h"

#include <QApplication>
#include <QMouseEvent>
#include <cmath>
#include <gtest/gtest.h>
#include <qcustomplot.h>
#include <vector>

using namespace corvix;

namespace {

void mouse(QCustomPlot *chart, QEvent::Type type, double pixelX, Qt::KeyboardModifiers mods = Qt::NoModifier)
{
    const QPointF local(pixelX, chart->height() / 2.0);
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent e(type, local, chart->mapToGlobal(local), button,
                  type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, mods);
    QApplication::sendEvent(chart, &e);
}

} // namespace

TEST(ProfileCursor, GrabsNearTheLineSnapsToPointsAndReportsNewIndices)
{
    QCustomPlot chart;
    chart.resize(500, 300);
    QCPGraph *g = chart.addGraph();
    // Uneven spacing: snapping goes by point, not by a fixed step.
    const QVector<double> x = {0, 1, 2, 4, 8, 9}, y = {1, 2, 3, 4, 5, 6};
    g->setData(x, y, true);
    chart.xAxis->setRange(0, 10);
    chart.replot();

    ProfileCursor cursor(&chart, Qt::blue, 2);
    EXPECT_FALSE(cursor.isVisible()); // not attached yet
    cursor.attach(g);
    cursor.setPointIndex(2);
    ASSERT_TRUE(cursor.isVisible());
    EXPECT_DOUBLE_EQ(cursor.x(), 2.0);

    std::vector<int64_t> seen;
    QObject::connect(&cursor, &ProfileCursor::dragged, [&](int64_t k) { seen.push_back(k); });
    auto px = [&](double v) { return chart.xAxis->coordToPixel(v); };

    // A press away from the line grabs nothing; a move then does nothing.
    mouse(&chart, QEvent::MouseButtonPress, px(2) + ProfileCursor::kGrabPixels + 3);
    EXPECT_FALSE(cursor.dragging());
    mouse(&chart, QEvent::MouseMove, px(8));
    mouse(&chart, QEvent::MouseButtonRelease, px(8));
    EXPECT_TRUE(seen.empty());

    // Shift-click belongs to the profile information, not to the line.
    mouse(&chart, QEvent::MouseButtonPress, px(2), Qt::ShiftModifier);
    EXPECT_FALSE(cursor.dragging());

    mouse(&chart, QEvent::MouseButtonPress, px(2) + 2);
    ASSERT_TRUE(cursor.dragging());
    mouse(&chart, QEvent::MouseMove, px(2.4)); // still point 2: no report
    mouse(&chart, QEvent::MouseMove, px(5.9)); // nearer to 4 than to 8
    mouse(&chart, QEvent::MouseMove, px(6.1)); // nearer to 8
    mouse(&chart, QEvent::MouseMove, px(-50)); // beyond the first point: point 0
    mouse(&chart, QEvent::MouseMove, px(50));  // beyond the last point: the last
    mouse(&chart, QEvent::MouseButtonRelease, px(50));
    EXPECT_FALSE(cursor.dragging());
    EXPECT_EQ(seen, (std::vector<int64_t>{3, 4, 0, 5}));
    EXPECT_DOUBLE_EQ(cursor.x(), 9.0);

    // The display may put the line back; an index outside the graph hides it.
    cursor.setPointIndex(6);
    EXPECT_FALSE(cursor.isVisible());
    cursor.setPointIndex(1);
    cursor.setVisible(false);
    EXPECT_FALSE(cursor.isVisible());
    cursor.setVisible(true);
    EXPECT_TRUE(cursor.isVisible());
    cursor.attach(nullptr);
    EXPECT_FALSE(cursor.isVisible());
}

// The line is a band of the pen's width in the cursor's colour across the whole plot rectangle,
// centred on the point, at whole and fractional pixel positions alike (rows clear of the ticks).
TEST(ProfileCursor, DrawsABandOfItsWidthAcrossThePlot)
{
    QCustomPlot chart;
    chart.resize(500, 300);
    QCPGraph *g = chart.addGraph();
    const QVector<double> x = {0.6, 1.3, 2.5, 7.77}, y = {1, 2, 3, 4};
    g->setData(x, y, true);
    g->setVisible(false);
    chart.xAxis->setRange(0, 10);
    const QColor colour(0, 0x80, 0xFF);
    ProfileCursor cursor(&chart, colour, 2);
    cursor.attach(g);
    for (int k = 0; k < int(x.size()); ++k) {
        SCOPED_TRACE(k);
        cursor.setPointIndex(k);
        chart.replot();
        const QImage image = chart.toPixmap().toImage().convertToFormat(QImage::Format_RGB32);
        const QRect plot = chart.axisRect()->rect();
        const int centre = int(std::lround(chart.xAxis->coordToPixel(x[k])));
        for (const int row : {plot.top() + 8, plot.center().y(), plot.bottom() - 8}) {
            std::vector<int> columns;
            for (int c = plot.left(); c <= plot.right(); ++c)
                if (image.pixel(c, row) == colour.rgb())
                    columns.push_back(c);
            EXPECT_EQ(columns, (std::vector<int>{centre - 1, centre})) << "row " << row;
        }
    }
}
