// SPDX-License-Identifier: GPL-3.0-or-later
// The chart of the mass spectrum display and its stick series.
#pragma once

#include <QRegion>
#include <qcustomplot.h>

namespace corvix {

// The sticks: each goes up from the baseline and back down the same line. The way back adds no
// pixel, only the cost of drawing its whole height again, so it is left out. What remains goes to
// the painter as one path of pieces (a piece ends where a way back began), one call instead of
// one per stick; each piece is drawn as its own polyline would be.
class StickCurve : public QCPCurve
{
  public:
    using QCPCurve::QCPCurve;

  protected:
    void drawCurveLine(QCPPainter *painter, const QVector<QPointF> &lines) const override;
};

// The spectrum chart. A chart draws into a transparent buffer, and its paint fills the widget with
// the background colour and blends the buffer over it: two passes over every pixel. Here, while
// the background is an opaque colour, the lowest layer fills the buffer with it, so the buffer
// comes out opaque and the paint is one plain copy. Exports draw the layers as before (the fill
// repeats the background they start with).
class SpectrumChart : public QCustomPlot
{
  public:
    explicit SpectrumChart(QWidget *parent);

  protected:
    void paintEvent(QPaintEvent *event) override;

  private:
    class Fill;
    bool copyStraight(QPainter &painter, const QRegion &region) const;
    bool opaqueBackground() const;

    bool m_replotting = false, m_bufferOpaque = false;
};

} // namespace corvix
