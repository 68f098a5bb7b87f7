// SPDX-License-Identifier: GPL-3.0-or-later
// The chart of the mass spectrum display and its stick series.
#pragma once

#include "column_decimation.h"

#include <QRegion>
#include <qcustomplot.h>
#include <vector>

namespace corvix {

// The sticks: each goes up from the baseline and back down the same line. The way back adds no
// pixel, only the cost of drawing its whole height again, so it is left out. What remains goes to
// the painter as one path of pieces (a piece ends where a way back began), one call instead of
// one per stick; each piece is drawn as its own polyline would be. On plain pixels (as the spans
// of SpanGraph below) the segments are written straight into the paint buffer's image as runs of
// pixels, each as the engine draws a line of its own: the same pixels but at a stick's foot.
class StickCurve : public QCPCurve
{
  public:
    using QCPCurve::QCPCurve;
    // Whether the last draw went as runs of pixels (for tests).
    bool drewSpans() const { return m_drewSpans; }

  protected:
    void drawCurveLine(QCPPainter *painter, const QVector<QPointF> &lines) const override;

  private:
    bool drawSpans(QCPPainter *painter, const QVector<QPointF> &lines) const;

    mutable bool m_drewSpans = false;
    mutable ColumnSpans m_spans;
};

// A trace that, while it holds a dense trace reduced to per-column extremes for the view shown,
// is drawn as one run of pixels per column written straight into the paint buffer's image: the
// same pixels as the chart's own lines from point to point, without the painter's cost per line.
// Anything else (another view, antialiasing, a scaled or non-image target, a log or reversed
// axis, a selection, scatters or a fill) is drawn by the chart as usual.
class SpanGraph : public QCPGraph
{
  public:
    using QCPGraph::QCPGraph;
    // The view (key range, plot width in pixels) the data was reduced for; columns 0: none.
    void setDenseView(double lo, double hi, int columns);
    // Whether the last draw went as spans (for tests).
    bool drewSpans() const { return m_drewSpans; }

  protected:
    void draw(QCPPainter *painter) override;

  private:
    bool drawSpans(QCPPainter *painter);

    double m_lo = 0, m_hi = 0;
    int m_columns = 0;
    bool m_drewSpans = false;
    QVector<QPointF> m_lines;
    std::vector<long long> m_px, m_py;
    ColumnSpans m_spans;
};

// The spectrum chart. A chart draws into a transparent buffer, and its paint fills the widget with
// the background colour and blends the buffer over it: two passes over every pixel. Here, while
// the background is an opaque colour, the lowest layer fills the buffer with it, so the buffer
// comes out opaque and the paint is one plain copy. Exports draw the layers as before (the fill
// repeats the background they start with).
//
// The display's own redraws (new data, a new view) go through redraw(): while the chart has its one
// opaque buffer at ratio 1, the layers are then not drawn into the buffer at all, and the paint that
// follows draws them straight into the window (the buffer's clearing and the copy of it, a few MB
// each, are saved). A paint of only a part of the chart (a window over it, an expose) first brings
// the buffer up to date and copies from it, as after any other replot.
class SpectrumChart : public QCustomPlot
{
  public:
    explicit SpectrumChart(QWidget *parent);
    // A replot whose layers the next paint draws straight into the window where it can.
    void redraw();
    // Whether the last paint drew the layers straight into the window (for tests).
    bool paintedStraight() const { return m_paintedStraight; }

  protected:
    void paintEvent(QPaintEvent *event) override;
    void updateLayout() override;

  private:
    class Fill;
    bool copyStraight(QPainter &painter, const QRegion &region) const;
    bool opaqueBackground() const;
    bool bringBufferUpToDate();

    bool m_replotting = false, m_bufferOpaque = false;
    // The buffer is stale since redraw(): the layers are to be drawn by the paint.
    bool m_drawStraight = false;
    // Inside redraw()'s own paint, right after its layout: the paint need not lay out again.
    bool m_layoutCurrent = false;
    bool m_paintedStraight = false;
};

} // namespace corvix
