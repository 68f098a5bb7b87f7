// SPDX-License-Identifier: GPL-3.0-or-later
#include "chart_series.h"

#include <cmath>
#include <qcustomplot.h>

namespace corvix {

void setGraphData(QCPGraph *graph, const double *x, const double *y, size_t n)
{
    QSharedPointer<QCPGraphDataContainer> data = graph->data();
    qsizetype finite = 0;
    bool sorted = true;
    double last = -INFINITY;
    for (size_t i = 0; i < n; ++i) {
        if (!std::isfinite(x[i]) || !std::isfinite(y[i]))
            continue;
        ++finite;
        if (x[i] < last)
            sorted = false;
        last = x[i];
    }
    if (finite == data->size()) {
        auto it = data->begin();
        for (size_t i = 0; i < n; ++i) {
            if (!std::isfinite(x[i]) || !std::isfinite(y[i]))
                continue;
            it->key = x[i];
            it->value = y[i];
            ++it;
        }
        if (!sorted)
            data->sort();
        return;
    }
    QVector<QCPGraphData> points;
    points.reserve(finite);
    for (size_t i = 0; i < n; ++i)
        if (std::isfinite(x[i]) && std::isfinite(y[i]))
            points.append(QCPGraphData(x[i], y[i]));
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

} // namespace corvix
