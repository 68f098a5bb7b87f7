// SPDX-License-Identifier: GPL-3.0-or-later
#include "profile_graph.h"

#include "aa_polyline.h"

#include <QPaintEngine>
#include <cmath>
#include <limits>

namespace corvix {

namespace {

// A device coordinate that should lie on a pixel edge, as that edge; false when it does not.
bool pixelEdge(double v, int &edge)
{
    const double r = std::round(v);
    if (!(std::abs(v - r) < 1e-6) || !(std::abs(r) < 1e9))
        return false;
    edge = int(r);
    return true;
}

// A pen the straight lines draw as the painter would: solid, one pixel wide, not transparent.
bool plainPen(const QPen &pen)
{
    return pen.style() == Qt::SolidLine && pen.brush().style() == Qt::SolidPattern &&
           (pen.widthF() == 0.0 || qFuzzyCompare(pen.widthF(), 1.0)) && pen.color().alpha() != 0;
}

} // namespace

bool drawLinesStraight(QCPPainter &painter, const QVector<QPointF> &lines, std::vector<AaPoint> &points)
{
    const QPen &pen = painter.pen();
    if (!painter.antialiasing() || !plainPen(pen))
        return false;
    if (painter.modes().testFlag(QCPPainter::pmVectorized) ||
        painter.modes().testFlag(QCPPainter::pmNoCaching) || painter.opacity() != 1.0 ||
        painter.compositionMode() != QPainter::CompositionMode_SourceOver)
        return false;
    QPaintEngine *engine = painter.paintEngine();
    QPaintDevice *device = engine != nullptr ? engine->paintDevice() : nullptr;
    if (device == nullptr || device->devType() != QInternal::Image)
        return false;
    auto *image = static_cast<QImage *>(device);
    if (image->devicePixelRatio() != 1.0 ||
        (image->format() != QImage::Format_RGB32 && image->format() != QImage::Format_ARGB32_Premultiplied))
        return false;
    const QTransform &t = painter.deviceTransform();
    if (t.type() > QTransform::TxTranslate)
        return false;
    // The clip in device pixels: the painter's rectangle, if any, within the image.
    QRect clip = image->rect();
    if (painter.hasClipping()) {
        if (painter.clipRegion().rectCount() != 1)
            return false;
        const QRectF c = t.mapRect(painter.clipBoundingRect());
        int left = 0, top = 0, right = 0, bottom = 0;
        if (!pixelEdge(c.left(), left) || !pixelEdge(c.top(), top) || !pixelEdge(c.right(), right) ||
            !pixelEdge(c.bottom(), bottom))
            return false;
        clip &= QRect(QPoint(left, top), QPoint(right - 1, bottom - 1));
    }
    points.resize(size_t(lines.size()));
    for (qsizetype i = 0; i < lines.size(); ++i)
        points[size_t(i)] = {lines[i].x() + t.dx(), lines[i].y() + t.dy()};
    const uint32_t colour = qPremultiply(pen.color().rgba());
    // The painter's own image, already detached for it.
    auto *bits = reinterpret_cast<uint32_t *>(const_cast<uchar *>(image->constBits()));
    const ptrdiff_t stride = image->bytesPerLine() / 4;
    const auto draw = [&](const QRect &r) {
        if (r.isEmpty())
            return;
        drawAaPolyline({bits, stride, r.left(), r.top(), r.right(), r.bottom()}, points.data(), points.size(),
                       colour);
    };
    // Drawing in a window, only what it lets this widget paint (the part repainted, without
    // windows over it), as the painter would.
    const QRegion system = engine->systemClip();
    if (system.isEmpty()) {
        draw(clip);
    } else {
        for (const QRect &r : system)
            draw(r & clip);
    }
    return true;
}

bool ProfileGraph::canDrawStraight() const
{
    if (mLineStyle != lsLine || !mScatterStyle.isNone() || mBrush.style() != Qt::NoBrush ||
        !mChannelFillGraph.isNull() || !mSelection.isEmpty() || mKeyAxis.isNull() || mValueAxis.isNull() ||
        !plainPen(mPen))
        return false;
    // Antialiased as the graph's hint would make the painter (the chart's overrides first).
    bool antialiased = mAntialiased;
    if (mParentPlot != nullptr && mParentPlot->notAntialiasedElements().testFlag(QCP::aePlottables))
        antialiased = false;
    else if (mParentPlot != nullptr && mParentPlot->antialiasedElements().testFlag(QCP::aePlottables))
        antialiased = true;
    return antialiased;
}

bool ProfileGraph::plainLinePoints(const QPoint &shift) const
{
    // Keys across, values up, both linear and not reversed: the axes' own formula, point by point.
    const QCPAxis *keyAxis = mKeyAxis.data(), *valueAxis = mValueAxis.data();
    if (keyAxis->orientation() != Qt::Horizontal || valueAxis->orientation() != Qt::Vertical ||
        keyAxis->scaleType() != QCPAxis::stLinear || valueAxis->scaleType() != QCPAxis::stLinear ||
        keyAxis->rangeReversed() || valueAxis->rangeReversed() || keyAxis->axisRect() == nullptr ||
        valueAxis->axisRect() == nullptr)
        return false;
    const QCPRange keys = keyAxis->range(), values = valueAxis->range();
    // The points the graph draws: those within the key range and one more on either side.
    const auto begin = mDataContainer->findBegin(keys.lower), end = mDataContainer->findEnd(keys.upper);
    // Dense data (two points or more per pixel) the library samples first: its way then.
    if (mAdaptiveSampling && begin != end) {
        const double span = std::abs(keyAxis->coordToPixel(begin->key) - keyAxis->coordToPixel((end - 1)->key));
        if (2 * span + 2 < double(std::numeric_limits<int>::max()) && end - begin >= int(2 * span + 2))
            return false;
    }
    const QCPAxisRect *keyRect = keyAxis->axisRect(), *valueRect = valueAxis->axisRect();
    const double left = keyRect->left(), width = keyRect->width();
    const double bottom = valueRect->bottom(), height = valueRect->height();
    const double keySize = keys.size(), valueSize = values.size();
    // Antialiased drawing is shifted by half a pixel (pixel centres).
    const double dx = 0.5 + shift.x(), dy = 0.5 + shift.y();
    m_points.resize(size_t(end - begin));
    AaPoint *to = m_points.data();
    for (auto it = begin; it != end; ++it, ++to) {
        // As the axes compute a pixel, operation by operation (the same rounding).
        const double x = (it->key - keys.lower) / keySize * width + left;
        const double y = bottom - (it->value - values.lower) / valueSize * height;
        *to = {x + dx, y + dy};
    }
    return true;
}

const std::vector<AaPoint> &ProfileGraph::straightPoints(const QPoint &shift) const
{
    if (plainLinePoints(shift))
        return m_points;
    m_lines.clear();
    getLines(&m_lines, QCPDataRange(0, dataCount()));
    // Antialiased drawing is shifted by half a pixel (pixel centres).
    m_points.resize(size_t(m_lines.size()));
    for (qsizetype i = 0; i < m_lines.size(); ++i)
        m_points[size_t(i)] = {m_lines[i].x() + 0.5 + shift.x(), m_lines[i].y() + 0.5 + shift.y()};
    return m_points;
}

void ProfileGraph::drawStraight(QImage &image, const QPoint &shift, const QRect &clip) const
{
    // What the graph draws for a plain line: nothing on an empty range or without points.
    if (mKeyAxis->range().size() <= 0 || mDataContainer->isEmpty())
        return;
    const std::vector<AaPoint> &points = straightPoints(shift);
    drawAaPolyline({reinterpret_cast<uint32_t *>(image.bits()), image.bytesPerLine() / 4, clip.left(),
                    clip.top(), clip.right(), clip.bottom()},
                   points.data(), points.size(), qPremultiply(mPen.color().rgba()));
}

void ProfileGraph::drawLinePlot(QCPPainter *painter, const QVector<QPointF> &lines) const
{
    if (painter->pen().style() == Qt::NoPen || painter->pen().color().alpha() == 0)
        return;
    applyDefaultAntialiasingHint(painter);
    if (!drawLinesStraight(*painter, lines, m_points))
        QCPGraph::drawLinePlot(painter, lines);
}

QCPGraph *addProfileGraph(QCustomPlot *chart)
{
    auto *graph = new ProfileGraph(chart->xAxis, chart->yAxis);
    graph->setName(QStringLiteral("Graph %1").arg(chart->graphCount()));
    return graph;
}

} // namespace corvix
