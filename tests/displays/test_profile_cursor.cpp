// SPDX-License-Identifier: GPL-3.0-or-later
#include "profile_cursor.h"

#include <QApplication>
#include <QMouseEvent>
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
