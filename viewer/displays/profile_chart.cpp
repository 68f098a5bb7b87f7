// SPDX-License-Identifier: GPL-3.0-or-later
#include "profile_chart.h"

#include <QPaintEvent>
#include <algorithm>
#include <cmath>
#include <cstring>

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

ProfileChart::FrameKey ProfileChart::frameKey() const
{
    FrameKey k;
    k.Size = viewport().size();
    if (axisRectCount() != 1)
        return k; // several rectangles: never painted in part (Outer stays null, see redrawNow)
    const QCPAxisRect *r = axisRect();
    k.Outer = r->outerRect();
    k.Inner = r->rect();
    for (const QCPAxis *a : r->axes()) {
        k.Numbers << double(a->visible()) << a->range().lower << a->range().upper
                  << double(a->rangeReversed()) << double(a->scaleType()) << double(a->offset())
                  << double(a->labelColor().rgba()) << double(a->tickLabelColor().rgba())
                  << double(a->tickVector().size()) << a->tickVector();
        k.Texts << a->label() << a->labelFont().toString() << a->tickLabelFont().toString()
                << a->tickVectorLabels();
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
    const QRect inner = axisRectCount() == 1 ? axisRect()->rect().adjusted(-1, -2, 1, 1) : QRect();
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
        replot();
        return;
    }
    updateLayout();
    FrameKey key = frameKey();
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
    if (area.isEmpty())
        return;
    m_layoutDone = true;
    repaint(area);
    m_layoutDone = false;
}

void ProfileChart::paintEvent(QPaintEvent *event)
{
    if (!m_direct) {
        QCustomPlot::paintEvent(event);
        return;
    }
    // Everything in the region asked for, drawn over the background; the painter keeps to it.
    QCPPainter painter(this);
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
