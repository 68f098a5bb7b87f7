// SPDX-License-Identifier: GPL-3.0-or-later
// Handing cache arrays to chart series. Line series keep the chart's per-pixel-column min/max
// sampling exact: keys go in sorted (no sorting run, no per-point insertion), and samples that are
// NaN or infinite are left out, since one such value would spoil the min/max of its whole pixel
// column and hide the true peak height there.
#pragma once

#include <array>
#include <cstddef>

class QCPAbstractPlottable;
class QCPGraph;
class QCPCurve;
class QColor;
class QCustomPlot;
class QObject;
class QWidget;

namespace corvix {

class ProfileChart;

// Replaces the graph's points by the finite (x[i], y[i]), i < n. Reuses the graph's storage when
// the point count is unchanged.
void setGraphData(QCPGraph *graph, const double *x, const double *y, size_t n);

// Replaces the curve's points, keeping their order (sticks and fit curves are drawn in order).
void setCurveData(QCPCurve *curve, const double *x, const double *y, size_t n);

// Gives the plottable a plain pen (width 1, solid) of the colour, unless it has that pen already:
// the displays set their series' colours at every refresh, and a new pen each time costs more
// than the check.
void setPlainPen(QCPAbstractPlottable *plottable, const QColor &colour);
// A profile of one point draws nothing as a line: it then gets a dot, which goes again once the
// profile has more points.
void markLonePoint(QCPGraph *graph);

// The chart of a profile display (segment, buf, buf/write): profiles over an index or time, the
// hint of the profile displays, drag and selection zoom along x only, its popup menu and events
// going to filter, and five hidden math-trace series named MathTrace0..4 in traces. The displays
// draw it with ProfileChart::redraw.
ProfileChart *makeProfileChart(QWidget *parent, const char *objectName, QObject *filter,
                               std::array<QCPGraph *, 5> &traces);

} // namespace corvix
