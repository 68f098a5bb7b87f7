// SPDX-License-Identifier: GPL-3.0-or-later
// What every display chart does with the mouse and keys besides its own controls: the wheel
// zooms x around the cursor (Ctrl+wheel: y) and then fits y to the data in view; Backspace or
// Alt+Left goes back through the views the chart showed; the cursor position and the value of the
// nearest trace go to a readout. Installed on a chart as an event filter; the arithmetic is in
// chart_zoom.h.
#pragma once

#include "axis_scaling.h"
#include "chart_zoom.h"

#include <QObject>
#include <QPointF>
#include <functional>
#include <optional>
#include <string>

class QCustomPlot;

namespace corvix {

class ChartInteraction : public QObject
{
    Q_OBJECT

  public:
    struct Hooks
    {
        // Redraws after the ranges changed (the display's own redraw path); empty: a replot.
        std::function<void()> Redraw;
        // The y extent of the data in the x range now shown; empty: taken from the chart's
        // visible series. Returning nothing leaves y alone.
        std::function<std::optional<YExtent>()> VisibleY;
        // Receives the readout text; empty text when the cursor left the chart.
        std::function<void(const std::string &)> Readout;
        // The x position as text; empty (or an empty result): a number to the axis resolution.
        std::function<std::string(double)> XText;
        // y follows a wheel zoom in x (off for an image, whose y is the image's other axis).
        bool FitYAfterWheel = true;
    };

    // Installs on chart (which becomes the parent), after the chart's other event filters.
    static ChartInteraction *install(QCustomPlot *chart, Hooks hooks);

    // One wheel step at pixel pos: angleDelta as in QWheelEvent, y-only with yAxis.
    void wheelZoom(const QPointF &pos, int angleDelta, bool yAxis);
    // Back to the previous view; false when the history is empty.
    bool back();
    const ZoomHistory &history() const { return m_history; }
    // The readout for pixel pos (empty outside the plot area).
    std::string readoutAt(const QPointF &pos) const;
    // The y extent of the chart's visible line series within the x range shown; empty when none
    // has a point there.
    static std::optional<YExtent> visibleY(QCustomPlot *chart);

  protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

  private:
    ChartInteraction(QCustomPlot *chart, Hooks hooks);
    ChartView view() const;
    void setView(const ChartView &v);
    void redraw();
    // Records the view now shown when it differs from the last one recorded. Changes during a
    // mouse drag wait for the release; wheel notches in a row at one spot on one axis make one
    // step.
    void noteView(bool byWheel);

    QCustomPlot *m_chart;
    Hooks m_hooks;
    ZoomHistory m_history;
    ChartView m_current;
    bool m_haveCurrent = false;
    bool m_applying = false;
    bool m_wheelStep = false; // the newest history entry is the start of the running wheel step
    QPointF m_wheelAt;
    bool m_wheelOnY = false;
};

} // namespace corvix
