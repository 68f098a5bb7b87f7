// SPDX-License-Identifier: GPL-3.0-or-later
#include "chart_series.h"

#include "profile_chart.h"
#include "profile_graph.h"

#include <cmath>
#include <qcustomplot.h>

namespace corvix {

void setGraphData(QCPGraph *graph, const double *x, const double *y, size_t n)
{
    QSharedPointer<QCPGraphDataContainer> data = graph->data();
    // Usual case, a redraw of the same trace: same length, finite and sorted. One pass writes the
    // points in place; anything else falls through to a rebuild.
    if (data->size() == qsizetype(n)) {
        auto it = data->begin();
        double last = -INFINITY;
        size_t i = 0;
        for (; i < n; ++i) {
            const double xi = x[i], yi = y[i];
            if (!std::isfinite(xi) || !std::isfinite(yi) || xi < last)
                break;
            it[qsizetype(i)].key = xi;
            it[qsizetype(i)].value = yi;
            last = xi;
        }
        if (i == n)
            return;
    }
    QVector<QCPGraphData> points;
    points.reserve(qsizetype(n));
    bool sorted = true;
    double last = -INFINITY;
    for (size_t i = 0; i < n; ++i) {
        if (!std::isfinite(x[i]) || !std::isfinite(y[i]))
            continue;
        if (x[i] < last)
            sorted = false;
        last = x[i];
        points.append(QCPGraphData(x[i], y[i]));
    }
    data->set(points, sorted);
}

void setCurveData(QCPCurve *curve, const double *x, const double *y, size_t n)
{
    QVector<QCPCurveData> points;
    points.reserve(qsizetype(n));
    for (size_t i = 0; i < n; ++i)
        if (std::isfinite(x[i]) && std::isfinite(y[i]))
            points.append(QCPCurveData(double(points.size()), x[i], y[i]));
    curve->data()->set(points, true);
}

namespace {

// The pen and marker a series keeps to itself; read in place, since their getters hand out copies
// (a pen's brush, a marker's path and pixmap) at every refresh of every series.
struct SeriesAccess : QCPGraph
{
    static constexpr QPen QCPAbstractPlottable::*Pen = &SeriesAccess::mPen;
    static constexpr QCPScatterStyle QCPGraph::*Scatter = &SeriesAccess::mScatterStyle;
};

} // namespace

void setPlainPen(QCPAbstractPlottable *plottable, const QColor &colour)
{
    const QPen &pen = plottable->*SeriesAccess::Pen;
    // What QPen(colour) is made of (dash offset and miter limit do not show with solid bevelled lines).
    if (pen.color() == colour && pen.widthF() == 1.0 && pen.style() == Qt::SolidLine && pen.isSolid() &&
        pen.capStyle() == Qt::SquareCap && pen.joinStyle() == Qt::BevelJoin && !pen.isCosmetic())
        return;
    plottable->setPen(QPen(colour));
}

void markLonePoint(QCPGraph *graph)
{
    const bool lone = graph->data()->size() == 1;
    const bool marked = (graph->*SeriesAccess::Scatter).shape() == QCPScatterStyle::ssDisc;
    if (lone != marked)
        graph->setScatterStyle(lone ? QCPScatterStyle(QCPScatterStyle::ssDisc, 6) : QCPScatterStyle());
}

ProfileChart *makeProfileChart(QWidget *parent, const char *objectName, QObject *filter,
                               std::array<QCPGraph *, 5> &traces)
{
    auto *chart = new ProfileChart(parent);
    // No legend is shown; items of a hidden legend would still be measured (text shaping) at
    // every replot.
    chart->setAutoAddPlottableToLegend(false);
    // Nothing is drawn on the overlay layer; its own window-sized paint buffer would be cleared
    // and blended at every replot.
    chart->layer(QStringLiteral("overlay"))->setMode(QCPLayer::lmLogical);
    chart->setObjectName(QString::fromLatin1(objectName));
    chart->setToolTip(
        QStringLiteral("Shift-click a profile to get profile information, double click for export dialog"));
    chart->yAxis->setLabel(QStringLiteral("ions/extraction"));
    chart->setInteraction(QCP::iRangeDrag, true);
    chart->axisRect()->setRangeDrag(Qt::Horizontal);
    chart->setSelectionRectMode(QCP::srmZoom);
    chart->setContextMenuPolicy(Qt::CustomContextMenu);
    chart->installEventFilter(filter);
    for (size_t k = 0; k < traces.size(); ++k) {
        QCPGraph *g = addProfileGraph(chart);
        g->setObjectName(QStringLiteral("MathTrace%1").arg(k));
        g->setVisible(false);
        traces[k] = g;
    }
    return chart;
}

} // namespace corvix
