// SPDX-License-Identifier: GPL-3.0-or-later
#include "spectrum_chart.h"

#include "window_image.h"

#include <cstring>

namespace corvix {

void StickCurve::drawCurveLine(QCPPainter *painter, const QVector<QPointF> &lines) const
{
    if (painter->pen().style() == Qt::NoPen || painter->pen().color().alpha() == 0)
        return;
    applyDefaultAntialiasingHint(painter);
    const bool vectorized = painter->modes().testFlag(QCPPainter::pmVectorized);
    if (!vectorized && qFuzzyCompare(painter->pen().widthF(), 1.0)) {
        // As the chart's own polylines: on screen a 1-pixel pen is drawn cosmetic, which
        // looks the same and is much faster.
        QPen pen = painter->pen();
        pen.setWidth(0);
        painter->setPen(pen);
    }
    QPainterPath path;
    QVector<QPointF> piece;
    piece.reserve(lines.size());
    auto flush = [&] {
        if (vectorized) {
            // Vector exports keep one polyline per piece.
            drawPolyline(painter, piece);
        } else {
            path.moveTo(piece.front());
            for (qsizetype k = 1; k < piece.size(); ++k)
                path.lineTo(piece[k]);
        }
        piece.clear();
    };
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (i >= 2 && lines[i] == lines[i - 2] && piece.size() >= 2) {
            // A retrace of the last segment: the next piece starts where it ends.
            flush();
        }
        piece.append(lines[i]);
    }
    if (!piece.isEmpty())
        flush();
    if (!vectorized)
        painter->drawPath(path);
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
    });
    connect(this, &QCustomPlot::afterReplot, this, [this] { m_replotting = false; });
}

void SpectrumChart::paintEvent(QPaintEvent *event)
{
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
