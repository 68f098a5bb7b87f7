// SPDX-License-Identifier: GPL-3.0-or-later
#include "spectrum_chart.h"

#include "vector_state.h"
#include "window_image.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace corvix {

namespace {

// Where a 1-pixel aliased line of one opaque colour may be written straight into the painter's
// image: a plain 32-bit image at ratio 1 under a mere translation, clipped to one rectangle, the
// painter without antialiasing, opacity or a blending mode. Gives the image and the clip in the
// chart's pixels (empty: nothing to draw).
bool plainPixels(QCPPainter *painter, const QPen &pen, WindowImage &target, QRect &clip)
{
    if (pen.style() != Qt::SolidLine || pen.brush().style() != Qt::SolidPattern ||
        pen.color().alpha() != 255 || pen.widthF() > 1.0)
        return false;
    if (painter->antialiasing() || painter->modes().testFlag(QCPPainter::pmVectorized) ||
        painter->modes().testFlag(QCPPainter::pmNoCaching) || painter->opacity() != 1.0 ||
        (painter->compositionMode() != QPainter::CompositionMode_SourceOver &&
         painter->compositionMode() != QPainter::CompositionMode_Source))
        return false;
    target = windowImageOf(*painter);
    if (!target.Image || painter->transform().type() != QTransform::TxNone)
        return false;
    clip = target.Image->rect().translated(-target.Shift);
    if (painter->hasClipping()) {
        const QRegion region = painter->clipRegion();
        if (region.rectCount() != 1)
            return false;
        clip &= region.boundingRect();
    }
    // Drawing in the window, what the window lets this widget paint (the part being repainted,
    // without windows over it): the painter keeps to it, pixels written straight must too.
    const QRegion system = painter->paintEngine()->systemClip();
    if (!system.isEmpty()) {
        if (system.rectCount() != 1)
            return false;
        clip &= system.boundingRect().translated(-target.Shift);
    }
    return true;
}

// Writes the runs of `spans` in one colour.
void writeSpans(const ColumnSpans &spans, const WindowImage &target, QRgb colour)
{
    uchar *bits = const_cast<uchar *>(target.Image->constBits());
    const qsizetype stride = target.Image->bytesPerLine();
    for (size_t k = 0; k < spans.First.size(); ++k) {
        const int first = spans.First[k], last = spans.Last[k];
        if (first > last)
            continue;
        const int column = spans.Left + int(k) + target.Shift.x();
        uchar *p = bits + qsizetype(first + target.Shift.y()) * stride + qsizetype(column) * 4;
        for (int r = first; r <= last; ++r, p += stride)
            *reinterpret_cast<quint32 *>(p) = colour;
    }
}

// The pieces of the stick lines, lines[first, last) each: a piece ends where a way back down
// began (a retrace of its last segment), and the next starts where that way back ends.
template <typename Piece> void forEachStickPiece(const QVector<QPointF> &lines, Piece piece)
{
    qsizetype first = 0;
    for (qsizetype i = 2; i < lines.size(); ++i)
        if (lines[i] == lines[i - 2] && i - first >= 2) {
            piece(first, i);
            first = i;
        }
    if (first < lines.size())
        piece(first, lines.size());
}

} // namespace

void StickCurve::drawCurveLine(QCPPainter *painter, const QVector<QPointF> &lines) const
{
    if (painter->pen().style() == Qt::NoPen || painter->pen().color().alpha() == 0)
        return;
    applyDefaultAntialiasingHint(painter);
    const bool vectorized = painter->modes().testFlag(QCPPainter::pmVectorized);
    m_drewSpans = !vectorized && drawSpans(painter, lines);
    if (m_drewSpans)
        return;
    if (!vectorized && qFuzzyCompare(painter->pen().widthF(), 1.0)) {
        // As the chart's own polylines: on screen a 1-pixel pen is drawn cosmetic, which
        // looks the same and is much faster.
        QPen pen = painter->pen();
        pen.setWidth(0);
        painter->setPen(pen);
    }
    QPainterPath path;
    forEachStickPiece(lines, [&](qsizetype first, qsizetype last) {
        if (vectorized) {
            // Vector exports keep one polyline per piece.
            drawPolyline(painter, lines.mid(first, last - first));
            return;
        }
        path.moveTo(lines[first]);
        for (qsizetype k = first + 1; k < last; ++k)
            path.lineTo(lines[k]);
    });
    if (!vectorized)
        painter->drawPath(path);
}

bool StickCurve::drawSpans(QCPPainter *painter, const QVector<QPointF> &lines) const
{
    WindowImage target;
    QRect clip;
    if (!plainPixels(painter, painter->pen(), target, clip))
        return false;
    for (const QPointF &p : lines)
        if (!std::isfinite(p.x()) || !std::isfinite(p.y()))
            return false; // a gap: the chart breaks its line there
    if (clip.isEmpty())
        return true;
    // Each segment as its own line (a stick's foot is where the line from the last stick along the
    // baseline turns up): one run of rows per column, in the raster engine's 26.6 fixed point,
    // looked at only in the columns it spans.
    constexpr double kFar = 1 << 24;
    const QRgb colour = painter->pen().color().rgba();
    auto segment = [&](const QPointF &a, const QPointF &b) {
        const long long xs[2] = {(long long)(std::clamp(a.x(), -kFar, kFar) * 64),
                                 (long long)(std::clamp(b.x(), -kFar, kFar) * 64)};
        const long long ys[2] = {(long long)(std::clamp(a.y(), -kFar, kFar) * 64),
                                 (long long)(std::clamp(b.y(), -kFar, kFar) * 64)};
        const int left = std::max(clip.left(), int((std::min(xs[0], xs[1]) >> 6) - 2));
        const int right = std::min(clip.right() + 1, int((std::max(xs[0], xs[1]) >> 6) + 3));
        if (left >= right)
            return;
        polylineColumnSpans(xs, ys, 2, left, right, clip.top(), clip.bottom() + 1, false, m_spans);
        writeSpans(m_spans, target, colour);
    };
    forEachStickPiece(lines, [&](qsizetype first, qsizetype last) {
        for (qsizetype k = first + 1; k < last; ++k)
            segment(lines[k - 1], lines[k]);
    });
    return true;
}

void SpanGraph::setDenseView(double lo, double hi, int columns)
{
    m_lo = lo;
    m_hi = hi;
    m_columns = columns;
}

void SpanGraph::draw(QCPPainter *painter)
{
    m_drewSpans = drawSpans(painter);
    if (!m_drewSpans)
        QCPGraph::draw(painter);
}

bool SpanGraph::drawSpans(QCPPainter *painter)
{
    QCPAxis *keyAxis = mKeyAxis.data(), *valueAxis = mValueAxis.data();
    if (m_columns <= 0 || !keyAxis || !valueAxis || mDataContainer->isEmpty())
        return false;
    // The view the data was reduced for, on plain linear axes.
    if (keyAxis->range().lower != m_lo || keyAxis->range().upper != m_hi ||
        keyAxis->axisRect()->width() != m_columns || keyAxis->orientation() != Qt::Horizontal ||
        valueAxis->orientation() != Qt::Vertical || keyAxis->scaleType() != QCPAxis::stLinear ||
        valueAxis->scaleType() != QCPAxis::stLinear || keyAxis->rangeReversed() || valueAxis->rangeReversed())
        return false;
    // A plain line in one opaque colour, nothing else.
    if (mLineStyle != lsLine || !mScatterStyle.isNone() || mBrush.style() != Qt::NoBrush ||
        mChannelFillGraph || !selection().isEmpty())
        return false;
    applyDefaultAntialiasingHint(painter);
    WindowImage target;
    QRect clip;
    if (!plainPixels(painter, mPen, target, clip))
        return false;
    if (clip.isEmpty())
        return true;

    // The points the chart would draw (those in view and one beyond each side, after its own
    // sampling), in the raster engine's 26.6 fixed point: one polyline as the chart draws it, or
    // separate lines from point to point at whole pixels under its fast-polyline hint. Far-off
    // values are held where they still only run off the view (the engine clips such lines).
    const bool separate = mParentPlot->plottingHints().testFlag(QCP::phFastPolylines);
    getLines(&m_lines, QCPDataRange(0, dataCount()).adjusted(-1, 1));
    m_px.clear();
    m_py.clear();
    constexpr double kFar = 1 << 24;
    for (const QPointF &p : std::as_const(m_lines)) {
        if (!std::isfinite(p.x()) || !std::isfinite(p.y()))
            return false; // a gap: the chart breaks its line there
        const double px = std::clamp(p.x(), -kFar, kFar), py = std::clamp(p.y(), -kFar, kFar);
        if (separate) {
            // Aliased, the chart's painter rounds each line's ends to whole pixels.
            m_px.push_back(qRound64(px) * 64);
            m_py.push_back(qRound64(py) * 64);
        } else {
            m_px.push_back((long long)(px * 64));
            m_py.push_back((long long)(py * 64));
        }
    }
    polylineColumnSpans(m_px.data(), m_py.data(), m_px.size(), clip.left(), clip.right() + 1, clip.top(),
                        clip.bottom() + 1, !separate, m_spans);

    writeSpans(m_spans, target, mPen.color().rgba());
    return true;
}

class SpectrumChart::Fill : public QCPLayerable
{
  public:
    explicit Fill(SpectrumChart *chart)
        : QCPLayerable(chart, QStringLiteral("backgroundFill")), m_chart(chart)
    {
    }

  protected:
    // The layer clips its children one pixel up from this; the fill must reach the last row.
    QRect clipRect() const override { return m_chart->viewport().translated(0, 1); }
    void applyDefaultAntialiasingHint(QCPPainter *) const override {}
    void draw(QCPPainter *painter) override
    {
        if (!m_chart->opaqueBackground())
            return;
        painter->fillRect(m_chart->viewport(), m_chart->mBackgroundBrush);
        clearUpperVectorHalves();
        if (m_chart->m_replotting)
            m_chart->m_bufferOpaque = true;
    }

  private:
    SpectrumChart *m_chart;
};

SpectrumChart::SpectrumChart(QWidget *parent) : QCustomPlot(parent)
{
    addLayer(QStringLiteral("backgroundFill"), layer(QStringLiteral("background")), limBelow);
    new Fill(this);
    // The buffer is known opaque once a replot drew the fill into it (its paint comes before
    // the replot ends); exports draw the fill outside replots.
    connect(this, &QCustomPlot::beforeReplot, this, [this] {
        m_replotting = true;
        m_bufferOpaque = false;
        m_drawStraight = false;
    });
    connect(this, &QCustomPlot::afterReplot, this, [this] { m_replotting = false; });
}

void SpectrumChart::redraw()
{
    if (mReplotting)
        return;
    if (mOpenGl || mPaintBuffers.size() != 1 || mBufferDevicePixelRatio != 1.0 || !opaqueBackground() ||
        !isVisible()) {
        replot();
        return;
    }
    // As a replot, but the layers are left to the paint.
    mReplotting = true;
    emit beforeReplot();
    updateLayout();
    m_drawStraight = true;
    if (mPlottingHints.testFlag(QCP::phImmediateRefresh)) {
        // Painted right away: the layout just made still stands for it.
        m_layoutCurrent = true;
        repaint();
        m_layoutCurrent = false;
    } else {
        update();
    }
    emit afterReplot();
    mReplotting = false;
}

void SpectrumChart::updateLayout()
{
    if (!m_layoutCurrent)
        QCustomPlot::updateLayout();
}

// The layers drawn into the buffer, as a replot draws them, for a paint that copies from it.
bool SpectrumChart::bringBufferUpToDate()
{
    QCPAbstractPaintBuffer *buffer = mPaintBuffers.size() == 1 ? mPaintBuffers.front().data() : nullptr;
    if (buffer == nullptr || buffer->size() != viewport().size())
        return false;
    // Without an opaque background nothing covers the pixels before.
    if (!opaqueBackground())
        buffer->clear(Qt::transparent);
    QCPPainter *painter = buffer->startPainting();
    if (painter == nullptr)
        return false;
    if (painter->isActive()) {
        m_replotting = true;
        draw(painter);
        m_replotting = false;
    }
    delete painter;
    buffer->donePainting();
    buffer->setInvalidated(false);
    return m_bufferOpaque;
}

void SpectrumChart::paintEvent(QPaintEvent *event)
{
    // Whatever the painter filled with its AVX2 routines, the rest of the program runs at speed.
    const ClearUpperVectorHalvesAtEnd clearAtEnd;
    m_paintedStraight = false;
    if (m_drawStraight) {
        if (event->region() == QRegion(rect()) && mViewport == rect()) {
            QCPPainter painter(this);
            if (!painter.isActive())
                return;
            draw(&painter); // the layout, the layers (the lowest fills the background)
            m_paintedStraight = true;
            return;
        }
        // A part only: from the buffer, made current once.
        m_drawStraight = false;
        m_bufferOpaque = false;
        if (!bringBufferUpToDate()) {
            replot(rpQueuedReplot);
            return;
        }
    }
    // A resize the buffer has not followed yet leaves part of the widget to the background.
    if (!m_bufferOpaque || !opaqueBackground() || mPaintBuffers.size() != 1 ||
        mPaintBuffers.front()->invalidated() || mViewport != rect() ||
        mPaintBuffers.front()->size() != rect().size()) {
        QCustomPlot::paintEvent(event);
        return;
    }
    QCPPainter painter(this);
    if (!painter.isActive())
        return;
    if (copyStraight(painter, event->region()))
        return;
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    mPaintBuffers.front()->draw(&painter);
}

// The chart library keeps its buffer's pixmap to itself; a pointer to the member reaches it.
struct BufferAccess : QCPPaintBufferPixmap
{
    static const QPixmap &pixmap(const QCPPaintBufferPixmap &b) { return b.*(&BufferAccess::mBuffer); }
};

// The opaque buffer copied row by row into the window's image, when the painter draws there
// with a whole-pixel offset and the same pixel size (see window_image.h).
bool SpectrumChart::copyStraight(QPainter &painter, const QRegion &region) const
{
    const auto *buffer = dynamic_cast<const QCPPaintBufferPixmap *>(mPaintBuffers.front().data());
    const WindowImage window = windowImageOf(painter);
    if (!buffer || !window.Image || mBufferDevicePixelRatio != 1.0)
        return false;
    QImage *target = window.Image;
    const QPoint shift = window.Shift;
    const QImage source = BufferAccess::pixmap(*buffer).toImage();
    if ((source.format() != QImage::Format_RGB32 && source.format() != QImage::Format_ARGB32_Premultiplied) ||
        source.devicePixelRatio() != 1.0 || source.size() != size())
        return false;
    // The painter's own image, already detached for it; every buffer pixel is opaque, so it
    // suits either format.
    uchar *bits = const_cast<uchar *>(target->constBits());
    const qsizetype stride = target->bytesPerLine();
    for (const QRect &r : region) {
        const QRect d = r.intersected(source.rect()).translated(shift).intersected(target->rect());
        for (int y = 0; y < d.height(); ++y)
            std::memcpy(reinterpret_cast<quint32 *>(bits + (d.top() + y) * stride) + d.left(),
                        reinterpret_cast<const quint32 *>(source.constScanLine(d.top() + y - shift.y())) +
                            (d.left() - shift.x()),
                        size_t(d.width()) * sizeof(quint32));
    }
    return true;
}

bool SpectrumChart::opaqueBackground() const
{
    return mBackgroundBrush.style() == Qt::SolidPattern && mBackgroundBrush.color().alpha() == 255 &&
           mBackgroundPixmap.isNull();
}

} // namespace corvix
