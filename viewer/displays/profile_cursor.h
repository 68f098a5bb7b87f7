// SPDX-License-Identifier: GPL-3.0-or-later
// A vertical cursor line on a profile chart that the user drags with the left mouse button and
// that snaps to the points of one graph. It reports the point index it lands on; the display
// decides what that index means and puts the line back where the data says.
#pragma once

#include <QColor>
#include <QObject>
#include <cstdint>

class QCustomPlot;
class QCPGraph;
class QCPItemStraightLine;
class QMouseEvent;

namespace corvix {

class ProfileCursor : public QObject
{
    Q_OBJECT

  public:
    ProfileCursor(QCustomPlot *chart, const QColor &colour, int width);
    ~ProfileCursor() override;

    // The graph whose points the line snaps to; null detaches it (the line hides).
    void attach(QCPGraph *graph);
    QCPGraph *graph() const { return m_graph; }
    // Puts the line on point `index` of the graph (hidden when the point does not exist).
    void setPointIndex(int64_t index);
    int64_t pointIndex() const { return m_index; }
    void setVisible(bool visible);
    bool isVisible() const;
    // x of the line in chart coordinates.
    double x() const;

    // Pixel distance within which a press grabs the line.
    static constexpr int kGrabPixels = 4;
    // Press, move and release at pixel x, as the mouse does (for callers driving it directly).
    bool press(double pixelX);
    void moveTo(double pixelX);
    void release();
    bool dragging() const { return m_dragging; }

  signals:
    // The drag snapped to another point.
    void dragged(int64_t index);

  protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

  private:
    int64_t snapAtPixel(double pixelX) const;
    void placeAt(double x);

    QCustomPlot *m_chart;
    QCPGraph *m_graph = nullptr;
    QCPItemStraightLine *m_line = nullptr;
    int64_t m_index = -1;
    bool m_visible = true;
    bool m_dragging = false;
};

} // namespace corvix
