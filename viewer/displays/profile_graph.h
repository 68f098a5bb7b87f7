// SPDX-License-Identifier: GPL-3.0-or-later
// The series of the profile displays: a chart graph whose antialiased one-pixel lines are written
// straight into the image being painted (see aa_polyline.h), in every paint of the chart (full
// replots, repaints in parts, its own buffers) so that all of them show the same pixels. Anything
// else (wider or dashed pens, a vector device such as a PDF export, a scaled painter) is drawn by
// the chart library as before.
#pragma once

#include "aa_polyline.h"
#include "profile_chart.h"

#include <qcustomplot.h>
#include <vector>

namespace corvix {

// No meta-object of its own: the chart recognises its graphs by the graph's meta-object.
class ProfileGraph : public QCPGraph, public StraightPixels
{
  public:
    using QCPGraph::QCPGraph;

    // Straight when it is a plain antialiased line with a one-pixel solid pen, not selected,
    // without fill or markers (as the displays' profiles are).
    bool canDrawStraight() const override;
    void drawStraight(QImage &image, const QPoint &shift, const QRect &clip) const override;
    // The points drawStraight draws through: the graph's line in device pixels (the chart's
    // pixels shifted by `shift`), at pixel centres.
    const std::vector<AaPoint> &straightPoints(const QPoint &shift) const;

  protected:
    void drawLinePlot(QCPPainter *painter, const QVector<QPointF> &lines) const override;

  private:
    // straightPoints without the library's copies, on plain axes; false when they are not.
    bool plainLinePoints(const QPoint &shift) const;
    mutable std::vector<AaPoint> m_points; // reused from one drawing to the next
    mutable QVector<QPointF> m_lines;
};

// A new profile series on the chart's main axes, named as the chart names the graphs it adds.
QCPGraph *addProfileGraph(QCustomPlot *chart);

// Draws the lines through `lines` (the painter's coordinates) with the painter's pen straight into
// its image, when the painter, its pen and its device allow: antialiasing on, a solid one-pixel
// pen that is not transparent, a 32-bit image at ratio 1 under a mere translation, clipped to one rectangle
// (within any region the window lets it paint), no opacity or blending mode. False (nothing drawn) otherwise.
bool drawLinesStraight(QCPPainter &painter, const QVector<QPointF> &lines, std::vector<AaPoint> &points);

} // namespace corvix
