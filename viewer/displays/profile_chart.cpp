// SPDX-License-Identifier: GPL-3.0-or-later
#include "profile_chart.h"

#include "window_image.h"

#include <QPaintEvent>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <typeinfo>
#include <vector>

namespace corvix {

ProfileChart::ProfileChart(QWidget *parent) : QCustomPlot(parent)
{
    // A replot of the chart's own paints its buffers, and the window shows them from then on.
    connect(this, &QCustomPlot::beforeReplot, this, [this] { m_direct = false; });
}

void ProfileChart::redraw()
{
    if (m_queued)
        return;
    m_queued = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (m_queued)
                redrawNow();
        },
        Qt::QueuedConnection);
}

namespace {

void addPen(QVector<double> &numbers, const QPen &pen)
{
    numbers << double(pen.color().rgba()) << pen.widthF() << double(pen.style());
}

// The pens of an axis and its grid and how the grid draws: both keys follow them.
void addAxisLines(QVector<double> &numbers, const QCPAxis *a)
{
    addPen(numbers, a->basePen());
    addPen(numbers, a->tickPen());
    addPen(numbers, a->subTickPen());
    const QCPGrid *g = a->grid();
    numbers << double(g->visible()) << double(g->subGridVisible()) << double(g->antialiased())
            << double(g->antialiasedSubGrid()) << double(g->antialiasedZeroLine());
    addPen(numbers, g->pen());
    addPen(numbers, g->subGridPen());
    addPen(numbers, g->zeroLinePen());
}

} // namespace

ProfileChart::FrameKey ProfileChart::frameKey() const
{
    FrameKey k;
    k.Size = viewport().size();
    if (axisRectCount() != 1)
        return k; // several rectangles: never painted in part (Outer stays null, see redrawNow)
    const QCPAxisRect *r = axisRect();
    k.Outer = r->outerRect();
    k.Inner = r->rect();
    k.Numbers << double(r->backgroundBrush().style()) << double(r->backgroundBrush().color().rgba())
              << double(r->background().isNull());
    for (const QCPAxis *a : r->axes()) {
        k.Numbers << double(a->visible()) << a->range().lower << a->range().upper
                  << double(a->rangeReversed()) << double(a->scaleType()) << double(a->offset())
                  << double(a->labelColor().rgba()) << double(a->tickLabelColor().rgba())
                  << double(a->tickVector().size()) << a->tickVector();
        // The lines and ticks the axis and its grid draw within the plot rectangle.
        k.Numbers << double(a->ticks()) << double(a->subTicks()) << double(a->tickLengthIn())
                  << double(a->tickLengthOut()) << double(a->subTickLengthIn())
                  << double(a->subTickLengthOut());
        addAxisLines(k.Numbers, a);
        k.Texts << a->label() << a->tickVectorLabels();
        k.Fonts << a->labelFont() << a->tickLabelFont();
    }
    return k;
}

ProfileChart::LayoutKey ProfileChart::layoutKey() const
{
    LayoutKey k;
    k.Size = viewport().size();
    k.Locale = locale();
    k.Numbers.reserve(256);
    k.Texts.reserve(16);
    k.Fonts.reserve(8);
    const QList<QCPAxisRect *> rects = axisRects();
    k.Numbers << double(rects.size()) << double(plotLayout()->elementCount())
              << double(mBackgroundBrush.color().rgba()) << double(mBackgroundBrush.style());
    if (rects.size() != 1)
        return k;
    const QCPAxisRect *r = rects.first();
    const auto addMargins = [&k](const QMargins &m) {
        k.Numbers << double(m.left()) << double(m.top()) << double(m.right()) << double(m.bottom());
    };
    addMargins(r->margins());
    addMargins(r->minimumMargins());
    k.Numbers << double(r->autoMargins()) << double(r->visible()) << double(r->backgroundBrush().style())
              << double(r->backgroundBrush().color().rgba()) << double(r->background().isNull());
    for (const QCPAxis *a : r->axes()) {
        k.Numbers << double(a->visible()) << a->range().lower << a->range().upper
                  << double(a->rangeReversed()) << double(a->scaleType()) << double(a->offset())
                  << double(a->padding()) << double(a->labelPadding()) << double(a->tickLabelPadding())
                  << a->tickLabelRotation() << double(a->tickLabelSide()) << double(a->ticks())
                  << double(a->tickLabels()) << double(a->subTicks()) << double(a->tickLengthIn())
                  << double(a->tickLengthOut()) << double(a->subTickLengthIn())
                  << double(a->subTickLengthOut()) << double(a->numberPrecision())
                  << double(a->selectedParts()) << double(a->lowerEnding().style())
                  << double(a->upperEnding().style()) << double(a->labelColor().rgba())
                  << double(a->tickLabelColor().rgba());
        addAxisLines(k.Numbers, a);
        // The ticker: the object (tickers are replaced, not changed, here), its kind and settings.
        const QCPAxisTicker *t = a->ticker().data();
        k.Numbers << double(quintptr(t));
        if (t != nullptr) {
            k.Numbers << double(typeid(*t).hash_code()) << double(t->tickCount()) << t->tickOrigin()
                      << double(t->tickStepStrategy());
            if (auto *dt = dynamic_cast<const QCPAxisTickerDateTime *>(t))
                k.Texts << dt->dateTimeFormat();
        }
        k.Texts << a->label() << a->numberFormat();
        k.Fonts << a->labelFont() << a->tickLabelFont();
    }
    return k;
}

namespace {

// FNV-1a over 64-bit words.
struct Hash
{
    quint64 Value = 1469598103934665603ull;
    void add(quint64 w)
    {
        Value ^= w;
        Value *= 1099511628211ull;
    }
    void add(double d)
    {
        quint64 w;
        std::memcpy(&w, &d, sizeof w);
        add(w);
    }
    void add(int i) { add(quint64(qint64(i))); }
    void add(bool b) { add(quint64(b)); }
    void add(const QPen &pen)
    {
        add(quint64(pen.color().rgba64()));
        add(pen.widthF());
        add(int(pen.style()));
    }
    void add(const QString &s)
    {
        add(int(s.size()));
        for (QChar ch : s)
            add(quint64(ch.unicode()));
    }
    template <class Container> void addPoints(const Container &data)
    {
        add(int(data.size()));
        for (auto it = data.constBegin(); it != data.constEnd(); ++it) {
            add(it->mainKey());
            add(it->mainValue());
        }
    }
};

} // namespace

namespace {

// Pixel box of the plot-coordinate box [k0, k1] x [v0, v1], widened by margin, within inner.
QRect pixelBox(const QCPAxis *keyAxis, const QCPAxis *valueAxis, double k0, double k1, double v0, double v1,
               int margin, const QRect &inner)
{
    if (keyAxis == nullptr || valueAxis == nullptr)
        return inner;
    double x0 = keyAxis->coordToPixel(k0), x1 = keyAxis->coordToPixel(k1);
    double y0 = valueAxis->coordToPixel(v0), y1 = valueAxis->coordToPixel(v1);
    if (keyAxis->orientation() == Qt::Vertical) {
        std::swap(x0, y0);
        std::swap(x1, y1);
    }
    // Far outside or not a number (a log axis at 0): the whole rectangle.
    if (!(std::isfinite(x0) && std::isfinite(x1) && std::isfinite(y0) && std::isfinite(y1)))
        return inner;
    const auto clampX = [&](double x) {
        return std::clamp(x, double(inner.left() - margin), double(inner.right() + margin));
    };
    const auto clampY = [&](double y) {
        return std::clamp(y, double(inner.top() - margin), double(inner.bottom() + margin));
    };
    const int left = int(std::floor(clampX(std::min(x0, x1)))) - margin;
    const int right = int(std::ceil(clampX(std::max(x0, x1)))) + margin;
    const int top = int(std::floor(clampY(std::min(y0, y1)))) - margin;
    const int bottom = int(std::ceil(clampY(std::max(y0, y1)))) + margin;
    return QRect(QPoint(left, top), QPoint(right, bottom));
}

// Hash and data bounds of the points of a graph or curve.
template <class It> void addPoints(Hash &h, It begin, It end, double &k0, double &k1, double &v0, double &v1)
{
    k0 = v0 = INFINITY;
    k1 = v1 = -INFINITY;
    h.add(int(end - begin));
    for (It it = begin; it != end; ++it) {
        const double k = it->mainKey(), v = it->mainValue();
        h.add(k);
        h.add(v);
        k0 = std::min(k0, k);
        k1 = std::max(k1, k);
        v0 = std::min(v0, v);
        v1 = std::max(v1, v);
    }
}

} // namespace

ProfileChart::ContentKey ProfileChart::contentKey() const
{
    ContentKey k;
    const QList<QCPAxisRect *> rects = axisRects();
    const QRect inner = rects.size() == 1 ? rects.first()->rect().adjusted(-1, -2, 1, 1) : QRect();
    const qsizetype elements = mPlottables.size() + mItems.size() + 1;
    k.Hashes.reserve(elements);
    k.Kinds.reserve(elements);
    k.Boxes.reserve(elements);
    const auto add = [&k](const Hash &h, ElementKind kind, const QRect &box) {
        k.Hashes.push_back(h.Value);
        k.Kinds.push_back(kind);
        k.Boxes.push_back(box);
    };
    for (const QCPAbstractPlottable *p : mPlottables) {
        Hash h;
        h.add(p->realVisibility());
        if (!p->realVisibility()) {
            add(h, ElementKind::Hidden, QRect());
            continue;
        }
        h.add(p->pen());
        h.add(quint64(p->brush().color().rgba64()));
        h.add(int(p->brush().style()));
        h.add(p->selected());
        h.add(quint64(quintptr(p->keyAxis())));
        h.add(quint64(quintptr(p->valueAxis())));
        double k0 = 0, k1 = 0, v0 = 0, v1 = 0;
        QCPScatterStyle scatter;
        if (auto *g = qobject_cast<const QCPGraph *>(p)) {
            h.add(int(g->lineStyle()));
            scatter = g->scatterStyle();
            addPoints(h, g->data()->constBegin(), g->data()->constEnd(), k0, k1, v0, v1);
        } else if (auto *c = qobject_cast<const QCPCurve *>(p)) {
            h.add(int(c->lineStyle()));
            scatter = c->scatterStyle();
            addPoints(h, c->data()->constBegin(), c->data()->constEnd(), k0, k1, v0, v1);
        } else {
            // A kind of plottable whose drawing is not followed here: drawn again every time.
            static quint64 fresh = 0;
            h.add(++fresh);
            add(h, ElementKind::Other, QRect());
            continue;
        }
        h.add(int(scatter.shape()));
        h.add(scatter.size());
        // Lines, steps and markers stay within the box of their points (no fill is used).
        QRect box;
        const bool filled = p->brush().style() != Qt::NoBrush;
        if (!filled && k0 <= k1 && !inner.isNull()) {
            const int margin = int(std::ceil(p->pen().widthF() / 2 + scatter.size() / 2)) + 2;
            box = pixelBox(p->keyAxis(), p->valueAxis(), k0, k1, v0, v1, margin, inner);
        }
        add(h, filled || inner.isNull() ? ElementKind::Other : ElementKind::Box, box);
    }
    for (const QCPAbstractItem *item : mItems) {
        Hash h;
        h.add(item->realVisibility());
        if (!item->realVisibility()) {
            add(h, ElementKind::Hidden, QRect());
            continue;
        }
        h.add(quint64(quintptr(item->metaObject())));
        for (const QCPItemPosition *pos : item->positions()) {
            h.add(int(pos->typeX()));
            h.add(int(pos->typeY()));
            h.add(pos->coords().x());
            h.add(pos->coords().y());
            h.add(quint64(quintptr(pos->parentAnchorX())));
            h.add(quint64(quintptr(pos->parentAnchorY())));
        }
        if (auto *t = qobject_cast<const QCPItemText *>(item))
            h.add(t->text());
        auto *line = qobject_cast<const QCPItemStraightLine *>(item);
        if (line == nullptr) {
            add(h, ElementKind::Other, QRect());
            continue;
        }
        h.add(line->pen());
        h.add(line->selected());
        // A vertical line in plot coordinates covers a strip a few pixels wide.
        const QCPItemPosition *a = line->point1, *b = line->point2;
        if (!line->selected() && !inner.isNull() && a->typeX() == QCPItemPosition::ptPlotCoords &&
            b->typeX() == QCPItemPosition::ptPlotCoords && a->coords().x() == b->coords().x() &&
            a->keyAxis() != nullptr && a->keyAxis() == b->keyAxis() &&
            a->keyAxis()->orientation() == Qt::Horizontal) {
            const double x = a->coords().x();
            const int margin = int(std::ceil(line->pen().widthF() / 2)) + 2;
            QRect strip = pixelBox(a->keyAxis(), a->valueAxis(), x, x, 0, 0, margin, inner);
            strip.setTop(inner.top());
            strip.setBottom(inner.bottom());
            add(h, ElementKind::Box, strip);
        } else {
            add(h, ElementKind::Other, QRect());
        }
    }
    // A legend shown inside the rectangle follows names too: drawn again every time.
    if (legend != nullptr && legend->realVisibility()) {
        static quint64 fresh = 0;
        Hash h;
        h.add(++fresh);
        add(h, ElementKind::Other, QRect());
    }
    return k;
}

QRegion ProfileChart::changedRegion(const ContentKey &now) const
{
    const QRect inner = axisRect()->rect().adjusted(-1, -2, 1, 1);
    if (now.Hashes.size() != m_content.Hashes.size())
        return inner;
    QRegion changed;
    for (qsizetype i = 0; i < now.Hashes.size(); ++i) {
        if (now.Hashes[i] == m_content.Hashes[i])
            continue;
        // A hidden element has no pixels; a profile or a vertical line only its box; anything
        // else that changed may cover the whole rectangle.
        if (now.Kinds[i] == ElementKind::Other || m_content.Kinds[i] == ElementKind::Other)
            return inner;
        changed += m_content.Boxes[i];
        changed += now.Boxes[i];
    }
    return changed.intersected(inner);
}

void ProfileChart::updateLayout()
{
    // The redraw has just laid the chart out to see what changed; drawing need not do it again.
    if (m_layoutDone)
        return;
    QCustomPlot::updateLayout();
}

void ProfileChart::redrawNow()
{
    m_queued = false;
    const QRect view = viewport();
    // Painted straight onto the window with an opaque background at one pixel per unit; anything
    // else goes the chart's own way.
    const bool direct = !view.isEmpty() && devicePixelRatioF() == 1.0 &&
                        mBackgroundBrush.style() == Qt::SolidPattern &&
                        mBackgroundBrush.color().alpha() == 255 && mBackgroundPixmap.isNull() && !openGl();
    if (!direct) {
        m_lastExtent = 3;
        m_layoutValid = false;
        replot();
        return;
    }
    // Laid out again only when what the layout is made from changed; the frame then too.
    LayoutKey layout = layoutKey();
    const bool sameLayout = m_layoutValid && layout == m_layoutKey;
    if (!sameLayout) {
        updateLayout();
        m_layoutKey = std::move(layout);
    }
    FrameKey key = sameLayout ? m_key : frameKey();
    ContentKey content = contentKey();
    // Only the plot rectangle changes when nothing around it does and nothing draws outside it.
    bool inside = m_direct && !key.Outer.isNull() && key == m_key;
    for (int i = 0; inside && i < itemCount(); ++i)
        inside = !item(i)->visible() || item(i)->clipToAxisRect();
    const QRegion area = inside ? changedRegion(content) : QRegion(view);
    const QRect rectangle = axisRect()->rect().adjusted(-1, -2, 1, 1);
    m_lastExtent = !inside ? 3 : area.isEmpty() ? 0 : area == QRegion(rectangle) ? 2 : 1;
    m_key = std::move(key);
    m_content = std::move(content);
    m_direct = true;
    m_layoutValid = true;
    if (area.isEmpty())
        return;
    m_layoutDone = true;
    m_partial = inside;
    repaint(area);
    m_partial = false;
    m_layoutDone = false;
}

namespace {

// Draws nothing within the plot rectangle that the frame key does not follow.
bool frameOnly(const QCPLayerable *l)
{
    if (qobject_cast<const QCPAxis *>(l) != nullptr || qobject_cast<const QCPGrid *>(l) != nullptr ||
        qobject_cast<const QCPAxisRect *>(l) != nullptr)
        return true;
    if (qobject_cast<const QCPLegend *>(l) != nullptr)
        return !l->realVisibility();
    if (auto *rect = qobject_cast<const QCPSelectionRect *>(l))
        return !rect->isActive() || !rect->realVisibility();
    // Plain layouts (the plot's and the axis rectangle's inset layout) draw nothing.
    if (qobject_cast<const QCPLayout *>(l) != nullptr)
        return l->metaObject() == &QCPLayoutGrid::staticMetaObject ||
               l->metaObject() == &QCPLayoutInset::staticMetaObject;
    return false;
}

// The drawing of one layer, which the chart keeps to itself.
struct LayerAccess : QCPLayer
{
    static constexpr void (QCPLayer::*Draw)(QCPPainter *) = &LayerAccess::draw;
};

// Side of the tiles in which the image over the profiles is copied where it is not transparent.
constexpr int kOverTile = 16;

} // namespace

ProfileChart::LayerSplit ProfileChart::layerSplit() const
{
    LayerSplit s;
    s.Count = layerCount();
    const auto onlyFrame = [this](int i) {
        const QList<QCPLayerable *> children = layer(i)->children();
        return std::all_of(children.begin(), children.end(), frameOnly);
    };
    while (s.Under < s.Count && onlyFrame(s.Under))
        ++s.Under;
    s.Over = s.Count;
    while (s.Over > s.Under && onlyFrame(s.Over - 1))
        --s.Over;
    return s;
}

void ProfileChart::drawLayers(QCPPainter *painter, int from, int to)
{
    // A layer draws its visible children; the chart's drawing is the background, then every layer.
    if (from == 0)
        drawBackground(painter);
    for (int i = from; i < to; ++i)
        (layer(i)->*LayerAccess::Draw)(painter);
}

void ProfileChart::updateFrameImages(const QImage::Format format)
{
    const LayerSplit split = layerSplit();
    const QRect rect = axisRect()->rect().adjusted(-1, -2, 1, 1).intersected(viewport());
    if (m_imagesValid && m_imageKey == m_key && m_imageSplit == split && m_imageRect == rect &&
        m_under.format() == format)
        return;
    m_imagesValid = true;
    m_imageKey = m_key;
    m_imageSplit = split;
    m_imageRect = rect;
    m_under = QImage(rect.size(), format);
    m_under.fill(mBackgroundBrush.color());
    {
        QCPPainter p(&m_under);
        p.translate(-rect.topLeft());
        drawLayers(&p, 0, split.Under);
    }
    m_over = QImage(rect.size(), QImage::Format_ARGB32_Premultiplied);
    m_over.fill(Qt::transparent);
    {
        QCPPainter p(&m_over);
        p.translate(-rect.topLeft());
        drawLayers(&p, split.Over, split.Count);
    }
    // The tiles holding any pixel of the image over the profiles (premultiplied: a transparent
    // pixel is 0), as runs of tiles along each row of tiles.
    // Whether every pixel is opaque or transparent (no edge of text or antialiased line): then
    // laying it over is copying its opaque pixels.
    m_overArea = QRegion();
    bool partial = false;
    const int columns = (rect.width() + kOverTile - 1) / kOverTile;
    std::vector<quint32> used(size_t(std::max(columns, 0)));
    for (int ty = 0; ty < rect.height(); ty += kOverTile) {
        std::fill(used.begin(), used.end(), 0u);
        const int h = std::min(kOverTile, rect.height() - ty);
        for (int y = ty; y < ty + h; ++y) {
            const auto *line = reinterpret_cast<const quint32 *>(m_over.constScanLine(y));
            for (int c = 0; c < columns; ++c) {
                quint32 any = 0;
                bool part = false;
                for (int x = c * kOverTile, end = std::min(x + kOverTile, rect.width()); x < end; ++x) {
                    any |= line[x];
                    part |= line[x] != 0 && line[x] < 0xff000000u;
                }
                used[size_t(c)] |= any;
                partial = partial || part;
            }
        }
        for (int c = 0; c < columns;) {
            if (used[size_t(c)] == 0) {
                ++c;
                continue;
            }
            int e = c;
            while (e < columns && used[size_t(e)] != 0)
                ++e;
            const int x0 = c * kOverTile, x1 = std::min(e * kOverTile, rect.width());
            m_overArea += QRect(rect.left() + x0, rect.top() + ty, x1 - x0, h);
            c = e;
        }
    }
    m_overOpaque = !partial;
}

void ProfileChart::paintWithFrameImages(QCPPainter &painter, const QRegion &region)
{
    const QPoint origin = m_imageRect.topLeft();
    // Straight into the window's image when the painter draws there with a whole-pixel offset.
    const WindowImage window = windowImageOf(painter);
    const QImage *target = window.Image;
    const QPoint shift = window.Shift;
    const bool direct = target && target->format() == m_under.format();
    // The painter's own buffer, already detached for it.
    uchar *bits = direct ? const_cast<uchar *>(target->constBits()) : nullptr;
    const qsizetype stride = direct ? target->bytesPerLine() : 0;
    // The rows of r (widget coordinates) in the window's image and in a frame image.
    const auto rows = [&](const QRect &r, const QImage &image, auto &&row) {
        const QRect d = r.translated(shift).intersected(target->rect());
        const QPoint s = d.topLeft() - shift - origin;
        for (int y = 0; y < d.height(); ++y)
            row(reinterpret_cast<quint32 *>(bits + (d.top() + y) * stride) + d.left(),
                reinterpret_cast<const quint32 *>(image.constScanLine(s.y() + y)) + s.x(), d.width());
    };

    // The part under the profiles.
    if (direct) {
        for (const QRect &r : region)
            rows(r, m_under, [](quint32 *to, const quint32 *from, int n) {
                std::memcpy(to, from, size_t(n) * sizeof(quint32));
            });
    } else {
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        for (const QRect &r : region)
            painter.drawImage(r.topLeft(), m_under, r.translated(-origin));
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    }
    drawLayers(&painter, m_imageSplit.Under, m_imageSplit.Over);
    // The part over them: its opaque pixels, or drawn over when some are partly transparent.
    for (const QRect &r : region.intersected(m_overArea)) {
        if (direct && m_overOpaque)
            rows(r, m_over, [](quint32 *to, const quint32 *from, int n) {
                for (int x = 0; x < n; ++x)
                    if (from[x] != 0)
                        to[x] = from[x];
            });
        else
            painter.drawImage(r.topLeft(), m_over, r.translated(-origin));
    }
}

void ProfileChart::paintEvent(QPaintEvent *event)
{
    if (!m_direct) {
        QCustomPlot::paintEvent(event);
        return;
    }
    QCPPainter painter(this);
    // A repaint of a part of the plot rectangle while the frame stays: from the frame images.
    const QPaintDevice *target =
        painter.paintEngine() != nullptr ? painter.paintEngine()->paintDevice() : nullptr;
    if (m_partial && target != nullptr && target->devType() == QInternal::Image) {
        const QImage::Format format = static_cast<const QImage *>(target)->format();
        updateFrameImages(format);
        if (!m_imageRect.isEmpty() && m_imageRect.contains(event->region().boundingRect())) {
            paintWithFrameImages(painter, event->region());
            return;
        }
    }
    // Everything in the region asked for, drawn over the background; the painter keeps to it.
    for (const QRect &r : event->region())
        painter.fillRect(r, mBackgroundBrush);
    draw(&painter);
}

void ProfileChart::resizeEvent(QResizeEvent *event)
{
    m_direct = false;
    QCustomPlot::resizeEvent(event);
}

} // namespace corvix
