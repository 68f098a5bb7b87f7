// SPDX-License-Identifier: GPL-3.0-or-later
#include "profile_chart.h"

#include "vector_state.h"
#include "window_image.h"

#include <QCoreApplication>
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

namespace {

// The event queued drawings wait for (a plain event: a queued call would make a slot object and a
// call event at every request). One event draws every chart queued since it was posted, in the
// order they asked: a refresh of several displays posts and handles one event, not one each.
QEvent::Type redrawEventType()
{
    static const auto type = QEvent::Type(QEvent::registerEventType());
    return type;
}

// The charts waiting to be drawn; the event goes to the first of them.
std::vector<ProfileChart *> &queuedCharts()
{
    static std::vector<ProfileChart *> charts;
    return charts;
}

} // namespace

ProfileChart::~ProfileChart()
{
    // A chart going away leaves the queue; when the event was posted to it (Qt drops it), it goes
    // to the next.
    auto &queued = queuedCharts();
    const bool first = !queued.empty() && queued.front() == this;
    queued.erase(std::remove(queued.begin(), queued.end(), this), queued.end());
    if (first && !queued.empty())
        QCoreApplication::postEvent(queued.front(), new QEvent(redrawEventType()));
}

void ProfileChart::redraw()
{
    if (m_queued)
        return;
    m_queued = true;
    auto &queued = queuedCharts();
    queued.push_back(this);
    if (queued.size() == 1)
        QCoreApplication::postEvent(this, new QEvent(redrawEventType()));
}

bool ProfileChart::event(QEvent *event)
{
    if (event->type() != redrawEventType())
        return QCustomPlot::event(event);
    // Each is taken off the queue before it is drawn (drawing one may queue, or close, another);
    // charts queued meanwhile wait for an event of their own.
    auto &queued = queuedCharts();
    for (size_t count = queued.size(); count > 0 && !queued.empty(); --count) {
        ProfileChart *chart = queued.front();
        queued.erase(queued.begin());
        if (chart->m_queued)
            chart->redrawNow();
    }
    if (!queued.empty())
        QCoreApplication::postEvent(queued.front(), new QEvent(redrawEventType()));
    return true;
}

namespace {

template <class Numbers> void addPen(Numbers &numbers, const QPen &pen)
{
    numbers.push_back(double(pen.color().rgba()));
    numbers.push_back(pen.widthF());
    numbers.push_back(double(pen.style()));
}

// The pens of an axis and its grid and how the grid draws: both keys follow them.
template <class Numbers> void addAxisLines(Numbers &numbers, const QCPAxis *a)
{
    addPen(numbers, a->basePen());
    addPen(numbers, a->tickPen());
    addPen(numbers, a->subTickPen());
    const QCPGrid *g = a->grid();
    for (const bool b : {g->visible(), g->subGridVisible(), g->antialiased(), g->antialiasedSubGrid(),
                         g->antialiasedZeroLine()})
        numbers.push_back(double(b));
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

namespace {

// What the layout key reads in place: the getters hand out copies (the axes as a new list, the
// number format as a new text, the background pixmap, the ticker's shared pointer).
struct AxisRectAccess : QCPAxisRect
{
    static constexpr QHash<QCPAxis::AxisType, QList<QCPAxis *>> QCPAxisRect::*Axes = &AxisRectAccess::mAxes;
    static constexpr QPixmap QCPAxisRect::*Background = &AxisRectAccess::mBackgroundPixmap;
};
struct AxisAccess : QCPAxis
{
    static constexpr QLatin1Char QCPAxis::*FormatChar = &AxisAccess::mNumberFormatChar;
    static constexpr bool QCPAxis::*BeautifulPowers = &AxisAccess::mNumberBeautifulPowers;
    static constexpr QCPAxisPainterPrivate *QCPAxis::*Painter = &AxisAccess::mAxisPainter;
    static constexpr QSharedPointer<QCPAxisTicker> QCPAxis::*Ticker = &AxisAccess::mTicker;
};

} // namespace

namespace {

// The pens, label and fonts of an axis and the pens of its grid, read in place (their getters
// hand out copies).
struct AxisLookAccess : QCPAxis
{
    static constexpr QPen QCPAxis::*BasePen = &AxisLookAccess::mBasePen;
    static constexpr QPen QCPAxis::*TickPen = &AxisLookAccess::mTickPen;
    static constexpr QPen QCPAxis::*SubTickPen = &AxisLookAccess::mSubTickPen;
    static constexpr QString QCPAxis::*Label = &AxisLookAccess::mLabel;
    static constexpr QFont QCPAxis::*LabelFont = &AxisLookAccess::mLabelFont;
    static constexpr QFont QCPAxis::*TickLabelFont = &AxisLookAccess::mTickLabelFont;
};
struct GridAccess : QCPGrid
{
    static constexpr QPen QCPGrid::*Pen = &GridAccess::mPen;
    static constexpr QPen QCPGrid::*SubGridPen = &GridAccess::mSubGridPen;
    static constexpr QPen QCPGrid::*ZeroLinePen = &GridAccess::mZeroLinePen;
};

// Writes a layout key over the one kept: values are compared with what is there, in order, and
// only from the first that differs on is the rest written anew. Most redraws leave the layout as
// it was, and then nothing is copied.
class LayoutKeyWriter
{
  public:
    LayoutKeyWriter(std::vector<double> &numbers, QVector<QString> &texts, QVector<QFont> &fonts,
                    std::vector<QPen> &pens)
        : m_numbers(numbers), m_texts(texts), m_fonts(fonts), m_pens(pens)
    {
    }
    void add(std::initializer_list<double> values)
    {
        for (const double v : values)
            put(m_numbers, m_n, v);
    }
    void text(const QString &t) { put(m_texts, m_t, t); }
    void font(const QFont &f) { put(m_fonts, m_f, f); }
    void pen(const QPen &p) { put(m_pens, m_p, p); }
    // Whether the key was the one kept; it is the new one either way.
    bool finish()
    {
        if (m_same && (m_n != m_numbers.size() || m_t != size_t(m_texts.size()) ||
                       m_f != size_t(m_fonts.size()) || m_p != m_pens.size()))
            diverge();
        return m_same;
    }

  private:
    template <class Values, class T> void put(Values &values, size_t &at, const T &v)
    {
        if (m_same && at < size_t(values.size()) && values[qsizetype(at)] == v) {
            ++at;
            return;
        }
        diverge();
        values.push_back(v);
        ++at;
    }
    void diverge()
    {
        if (!m_same)
            return;
        m_same = false;
        m_numbers.resize(m_n);
        m_texts.resize(qsizetype(m_t));
        m_fonts.resize(qsizetype(m_f));
        m_pens.resize(m_p, QPen());
    }
    std::vector<double> &m_numbers;
    QVector<QString> &m_texts;
    QVector<QFont> &m_fonts;
    std::vector<QPen> &m_pens;
    size_t m_n = 0, m_t = 0, m_f = 0, m_p = 0;
    bool m_same = true;
};

} // namespace

bool ProfileChart::updateLayoutKey(LayoutKey &k) const
{
    bool same = k.Size == viewport().size() && k.Locale == locale();
    if (!same) {
        k.Size = viewport().size();
        k.Locale = locale();
    }
    LayoutKeyWriter w(k.Numbers, k.Texts, k.Fonts, k.Pens);
    w.add({double(m_rectCount), double(plotLayout()->elementCount()), double(mBackgroundBrush.color().rgba()),
           double(mBackgroundBrush.style())});
    if (m_rect == nullptr)
        return w.finish() && same;
    const QCPAxisRect *r = m_rect;
    const auto addMargins = [&w](const QMargins &m) {
        w.add({double(m.left()), double(m.top()), double(m.right()), double(m.bottom())});
    };
    addMargins(r->margins());
    addMargins(r->minimumMargins());
    w.add({double(r->autoMargins()), double(r->visible()), double(r->backgroundBrush().style()),
           double(r->backgroundBrush().color().rgba()), double((r->*AxisRectAccess::Background).isNull())});
    const auto &axes = r->*AxisRectAccess::Axes;
    for (auto type = axes.cbegin(); type != axes.cend(); ++type)
        for (const QCPAxis *a : type.value()) {
            w.add({double(a->visible()), a->range().lower, a->range().upper, double(a->rangeReversed()),
                   double(a->scaleType())});
            // A hidden axis takes no room and draws nothing, nor does its grid; its range places
            // what is plotted on it.
            if (!a->visible())
                continue;
            w.add({double(a->offset()),
                   double(a->padding()),
                   double(a->labelPadding()),
                   double(a->tickLabelPadding()),
                   a->tickLabelRotation(),
                   double(a->tickLabelSide()),
                   double(a->ticks()),
                   double(a->tickLabels()),
                   double(a->subTicks()),
                   double(a->tickLengthIn()),
                   double(a->tickLengthOut()),
                   double(a->subTickLengthIn()),
                   double(a->subTickLengthOut()),
                   double(a->numberPrecision()),
                   double(a->selectedParts()),
                   double(a->lowerEnding().style()),
                   double(a->upperEnding().style()),
                   double(a->labelColor().rgba()),
                   double(a->tickLabelColor().rgba()),
                   double((a->*AxisAccess::FormatChar).unicode()),
                   double(a->*AxisAccess::BeautifulPowers),
                   double((a->*AxisAccess::Painter)->numberMultiplyCross)});
            // The pens of the axis and its grid (kept, not taken apart: a pen compares equal at
            // once while it is the one set) and how the grid draws.
            const QCPGrid *g = a->grid();
            for (const QPen *pen : {&(a->*AxisLookAccess::BasePen), &(a->*AxisLookAccess::TickPen),
                                    &(a->*AxisLookAccess::SubTickPen), &(g->*GridAccess::Pen),
                                    &(g->*GridAccess::SubGridPen), &(g->*GridAccess::ZeroLinePen)})
                w.pen(*pen);
            w.add({double(g->visible()), double(g->subGridVisible()), double(g->antialiased()),
                   double(g->antialiasedSubGrid()), double(g->antialiasedZeroLine())});
            // The ticker: the object (tickers are replaced, not changed, here), its kind and
            // settings.
            const QCPAxisTicker *t = (a->*AxisAccess::Ticker).data();
            w.add({double(quintptr(t))});
            if (t != nullptr) {
                const std::type_info &kind = typeid(*t);
                w.add({double(quintptr(&kind)), double(t->tickCount()), t->tickOrigin(),
                       double(t->tickStepStrategy())});
                // The plain tickers by their exact type (a cast walks the class tree at every
                // redraw); any other may be a date-time ticker with its format.
                const bool plain = kind == typeid(QCPAxisTicker) || kind == typeid(QCPAxisTickerLog);
                if (auto *dt = plain ? nullptr : dynamic_cast<const QCPAxisTickerDateTime *>(t))
                    w.text(dt->dateTimeFormat());
            }
            w.text(a->*AxisLookAccess::Label);
            w.font(a->*AxisLookAccess::LabelFont);
            w.font(a->*AxisLookAccess::TickLabelFont);
        }
    return w.finish() && same;
}

namespace {

// FNV-1a over 64-bit words.
struct Hash
{
    quint64 Value = 1469598103934665603ull;
    constexpr void add(quint64 w)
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
    constexpr void add(bool b) { add(quint64(b)); }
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

// Box of the pixels within margin of the pixel-coordinate box [x0, x1] x [y0, y1], kept to inner
// widened by margin; the whole of inner when a corner is not a number (a log axis at 0).
QRect pixelBoxOf(double x0, double x1, double y0, double y1, int margin, const QRect &inner)
{
    if (!(std::isfinite(x0) && std::isfinite(x1) && std::isfinite(y0) && std::isfinite(y1)))
        return inner;
    const auto clampX = [&](double x) {
        return std::clamp(x, double(inner.left() - margin), double(inner.right() + margin));
    };
    const auto clampY = [&](double y) {
        return std::clamp(y, double(inner.top() - margin), double(inner.bottom() + margin));
    };
    // Rounded down and up through the integer conversion, which cuts towards zero (the values are
    // clamped to the rectangle, far within the range of int): a call of floor or ceil each costs
    // more than the rest of the box.
    const auto down = [](double v) {
        const int i = int(v);
        return double(i) > v ? i - 1 : i;
    };
    const auto up = [](double v) {
        const int i = int(v);
        return double(i) < v ? i + 1 : i;
    };
    const int left = down(clampX(std::min(x0, x1))) - margin;
    const int right = up(clampX(std::max(x0, x1))) + margin;
    const int top = down(clampY(std::min(y0, y1))) - margin;
    const int bottom = up(clampY(std::max(y0, y1))) + margin;
    return QRect(QPoint(left, top), QPoint(right, bottom));
}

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
    return pixelBoxOf(x0, x1, y0, y1, margin, inner);
}

// Hash and data bounds of the points of a graph or curve. Four lanes (even and odd points, key and
// value) hashed side by side, and the bounds of even and odd points apart: one chain of
// multiplications through every word waits for each product in turn.
template <class It> void addPoints(Hash &h, It begin, It end, double &k0, double &k1, double &v0, double &v1)
{
    const auto bits = [](double d) {
        quint64 w;
        std::memcpy(&w, &d, sizeof w);
        return w;
    };
    Hash lanes[4];
    double lo[2][2] = {{INFINITY, INFINITY}, {INFINITY, INFINITY}}; // [even/odd][key/value]
    double hi[2][2] = {{-INFINITY, -INFINITY}, {-INFINITY, -INFINITY}};
    const auto n = end - begin;
    h.add(int(n));
    const auto take = [&](It it, int lane) {
        const double k = it->mainKey(), v = it->mainValue();
        lanes[2 * lane].add(bits(k));
        lanes[2 * lane + 1].add(bits(v));
        lo[lane][0] = std::min(lo[lane][0], k);
        hi[lane][0] = std::max(hi[lane][0], k);
        lo[lane][1] = std::min(lo[lane][1], v);
        hi[lane][1] = std::max(hi[lane][1], v);
    };
    It it = begin;
    for (auto i = n / 2; i > 0; --i, it += 2) {
        take(it, 0);
        take(it + 1, 1);
    }
    if (n % 2 != 0)
        take(it, 0);
    for (const Hash &lane : lanes)
        h.add(lane.Value);
    k0 = std::min(lo[0][0], lo[1][0]);
    k1 = std::max(hi[0][0], hi[1][0]);
    v0 = std::min(lo[0][1], lo[1][1]);
    v1 = std::max(hi[0][1], hi[1][1]);
}

// At most this many runs of points make the footprint of a line graph (a run's box costs about
// as much per row as a few dozen pixels of its width).
constexpr qsizetype kFootprintRuns = 16;
// A line between two points is cut into pieces about this many pixels across its shorter side.
constexpr double kPieceSide = 24;
constexpr int kMaxPiecesPerLine = 16;

// The footprint of a line graph: the pixel boxes of runs of consecutive points, each run sharing
// its last point with the next (so the line between runs is covered, and so is anything the graph
// draws for points sampled together within a pixel column: their values' span at that column).
// A run of two points far apart both ways is cut along the line into shorter pieces, whose boxes
// hug a steep line far closer than one box of both points.
void addLineFootprint(const QCPGraph *g, int margin, const QRect &inner, std::vector<QRect> &pieces)
{
    const QCPAxis *keyAxis = g->keyAxis(), *valueAxis = g->valueAxis();
    const auto begin = g->data()->constBegin();
    const qsizetype n = g->data()->size();
    if (keyAxis == nullptr || valueAxis == nullptr || keyAxis->orientation() != Qt::Horizontal) {
        pieces.push_back(inner);
        return;
    }
    const auto pixel = [&](double k, double v) {
        return std::pair<double, double>(keyAxis->coordToPixel(k), valueAxis->coordToPixel(v));
    };
    if (n == 1) {
        const auto [x, y] = pixel(begin->key, begin->value);
        pieces.push_back(pixelBoxOf(x, x, y, y, margin, inner));
        return;
    }
    const qsizetype step = std::max<qsizetype>(1, (n - 1 + kFootprintRuns - 1) / kFootprintRuns);
    for (qsizetype s = 0; s + 1 < n; s += step) {
        const qsizetype e = std::min(s + step, n - 1);
        if (e == s + 1) {
            const auto [x0, y0] = pixel((begin + s)->key, (begin + s)->value);
            const auto [x1, y1] = pixel((begin + e)->key, (begin + e)->value);
            const double side = std::min(std::abs(x1 - x0), std::abs(y1 - y0));
            const int cuts =
                std::isfinite(side) ? std::clamp(int(side / kPieceSide), 1, kMaxPiecesPerLine) : 1;
            for (int c = 0; c < cuts; ++c) {
                const double t0 = double(c) / cuts, t1 = double(c + 1) / cuts;
                pieces.push_back(pixelBoxOf(x0 + (x1 - x0) * t0, x0 + (x1 - x0) * t1, y0 + (y1 - y0) * t0,
                                            y0 + (y1 - y0) * t1, margin, inner));
            }
            continue;
        }
        double k0 = INFINITY, k1 = -INFINITY, v0 = INFINITY, v1 = -INFINITY;
        for (auto it = begin + s, end = begin + e + 1; it != end; ++it) {
            k0 = std::min(k0, it->key);
            k1 = std::max(k1, it->key);
            v0 = std::min(v0, it->value);
            v1 = std::max(v1, it->value);
        }
        pieces.push_back(pixelBox(keyAxis, valueAxis, k0, k1, v0, v1, margin, inner));
    }
}

// Rectangle tests inline (the footprint boxes are many and small).
[[gnu::always_inline]] inline bool meets(const QRect &a, const QRect &b)
{
    return a.left() <= b.right() && b.left() <= a.right() && a.top() <= b.bottom() && b.top() <= a.bottom();
}

[[gnu::always_inline]] inline QRect common(const QRect &a, const QRect &b)
{
    return QRect(QPoint(std::max(a.left(), b.left()), std::max(a.top(), b.top())),
                 QPoint(std::min(a.right(), b.right()), std::min(a.bottom(), b.bottom())));
}

[[gnu::always_inline]] inline QRect around(const QRect &a, const QRect &b)
{
    if (a.isEmpty())
        return b;
    return QRect(QPoint(std::min(a.left(), b.left()), std::min(a.top(), b.top())),
                 QPoint(std::max(a.right(), b.right()), std::max(a.bottom(), b.bottom())));
}

// Copies n pixels; a short row in blocks of eight or four, the last one overlapping the one before
// (copied twice, the same): a call to memcpy costs more than such a row.
inline void copyPixels(quint32 *to, const quint32 *from, int n)
{
    if (n > 24) {
        std::memcpy(to, from, size_t(n) * sizeof(quint32));
    } else if (n >= 8) {
        int i = 0;
        for (; i + 8 <= n; i += 8)
            std::memcpy(to + i, from + i, 8 * sizeof(quint32));
        if (i < n)
            std::memcpy(to + n - 8, from + n - 8, 8 * sizeof(quint32));
    } else if (n >= 4) {
        std::memcpy(to, from, 4 * sizeof(quint32));
        std::memcpy(to + n - 4, from + n - 4, 4 * sizeof(quint32));
    } else {
        for (int i = 0; i < n; ++i)
            to[i] = from[i];
    }
}

// What decides a plottable's pixels, read in place: the getters hand out copies (a marker's path
// and pixmap among them) at every redraw of every series.
struct PlottableAccess : QCPGraph
{
    static constexpr QPen QCPAbstractPlottable::*Pen = &PlottableAccess::mPen;
    static constexpr QBrush QCPAbstractPlottable::*Brush = &PlottableAccess::mBrush;
    static constexpr QCPScatterStyle QCPGraph::*GraphScatter = &PlottableAccess::mScatterStyle;
};
struct CurveAccess : QCPCurve
{
    static constexpr QCPScatterStyle QCPCurve::*Scatter = &CurveAccess::mScatterStyle;
};

} // namespace

void ProfileChart::ContentKey::clear()
{
    Entries.clear();
    Pieces.clear();
}

void ProfileChart::contentKey(ContentKey &k) const
{
    k.clear();
    const QRect inner = m_rect != nullptr ? m_rect->rect().adjusted(-1, -2, 1, 1) : QRect();
    k.Entries.reserve(size_t(mPlottables.size() + mItems.size() + 1));
    // The footprint is the box itself unless pieces were added for it (since the last entry).
    const auto add = [&k](const QCPLayerable *element, const Hash &h, ElementKind kind, const QRect &box) {
        const int start = k.Entries.empty() ? 0 : k.Entries.back().PieceEnd;
        if (kind == ElementKind::Box && int(k.Pieces.size()) == start)
            k.Pieces.push_back(box);
        k.Entries.push_back({element, h.Value, box, start, int(k.Pieces.size()), kind});
    };
    // A hidden element (most series are) has the hash of its flag alone, no box and no pieces.
    static constexpr quint64 kHiddenHash = [] {
        Hash h;
        h.add(false);
        return h.Value;
    }();
    const auto addHidden = [&k](const QCPLayerable *element) {
        const int at = int(k.Pieces.size());
        k.Entries.push_back({element, kHiddenHash, QRect(), at, at, ElementKind::Hidden});
    };
    for (const QCPAbstractPlottable *p : mPlottables) {
        // Hidden by its own flag (most are), else as it and its layer and parents are.
        if (!p->visible() || !p->realVisibility()) {
            addHidden(p);
            continue;
        }
        Hash h;
        h.add(true);
        const QPen &pen = p->*PlottableAccess::Pen;
        const QBrush &brush = p->*PlottableAccess::Brush;
        h.add(pen);
        h.add(quint64(brush.color().rgba64()));
        h.add(int(brush.style()));
        h.add(p->selected());
        h.add(quint64(quintptr(p->keyAxis())));
        h.add(quint64(quintptr(p->valueAxis())));
        double k0 = 0, k1 = 0, v0 = 0, v1 = 0;
        const QCPScatterStyle *scatter = nullptr;
        auto *g = qobject_cast<const QCPGraph *>(p);
        if (g != nullptr) {
            h.add(int(g->lineStyle()));
            scatter = &(g->*PlottableAccess::GraphScatter);
            addPoints(h, g->data()->constBegin(), g->data()->constEnd(), k0, k1, v0, v1);
        } else if (auto *c = qobject_cast<const QCPCurve *>(p)) {
            h.add(int(c->lineStyle()));
            scatter = &(c->*CurveAccess::Scatter);
            addPoints(h, c->data()->constBegin(), c->data()->constEnd(), k0, k1, v0, v1);
        } else {
            // A kind of plottable whose drawing is not followed here: drawn again every time.
            static quint64 fresh = 0;
            h.add(++fresh);
            add(p, h, ElementKind::Other, QRect());
            continue;
        }
        h.add(int(scatter->shape()));
        h.add(scatter->size());
        // Lines, steps and markers stay within the box of their points (no fill is used); impulses
        // reach down to zero.
        QRect box;
        const bool filled = brush.style() != Qt::NoBrush;
        const bool impulses = g != nullptr && g->lineStyle() == QCPGraph::lsImpulse;
        const bool boxed = !filled && !impulses && !inner.isNull();
        if (boxed && k0 <= k1) {
            // A marker reaches half its size around a point; without one (a style without a shape
            // keeps a size all the same) only the pen's width counts.
            const double marker = scatter->isNone() ? 0 : scatter->size();
            const int margin = int(std::ceil(pen.widthF() / 2 + marker / 2)) + 2;
            box = pixelBox(p->keyAxis(), p->valueAxis(), k0, k1, v0, v1, margin, inner);
            if (g != nullptr && g->lineStyle() != QCPGraph::lsNone)
                addLineFootprint(g, margin, inner, k.Pieces);
        }
        add(p, h, boxed ? ElementKind::Box : ElementKind::Other, box);
    }
    for (const QCPAbstractItem *item : mItems) {
        if (!item->visible() || !item->realVisibility()) {
            addHidden(item);
            continue;
        }
        Hash h;
        h.add(true);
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
            add(item, h, ElementKind::Other, QRect());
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
            add(item, h, ElementKind::Box, strip);
        } else {
            add(item, h, ElementKind::Other, QRect());
        }
    }
    // A legend shown inside the rectangle follows names too: drawn again every time.
    if (legend != nullptr && legend->realVisibility()) {
        static quint64 fresh = 0;
        Hash h;
        h.add(++fresh);
        add(legend, h, ElementKind::Other, QRect());
    }
}

QRegion ProfileChart::changedRegion(const ContentKey &now) const
{
    const QRect inner = m_rect->rect().adjusted(-1, -2, 1, 1);
    if (now.Entries.size() != m_content.Entries.size())
        return inner;
    QRegion changed;
    for (size_t i = 0; i < now.Entries.size(); ++i) {
        const ContentEntry &n = now.Entries[i], &o = m_content.Entries[i];
        if (n.Hash == o.Hash)
            continue;
        // A hidden element has no pixels; a profile or a vertical line only its box; anything
        // else that changed may cover the whole rectangle.
        if (n.Kind == ElementKind::Other || o.Kind == ElementKind::Other)
            return inner;
        changed += o.Box;
        changed += n.Box;
    }
    return changed.intersected(inner);
}

bool ProfileChart::planFootprintRepaint(const ContentKey &now)
{
    m_footprintBoxes.clear();
    m_footprintRestore.clear();
    m_footprintDrawn.clear();
    m_footprintBound = QRect();
    const ContentKey &old = m_content;
    const size_t count = now.Entries.size();
    if (count != old.Entries.size())
        return false;
    for (size_t i = 0; i < count; ++i)
        if (now.Entries[i].Element != old.Entries[i].Element)
            return false;
    const QRect inner = m_rect->rect().adjusted(-1, -2, 1, 1);
    const auto addPieces = [this, &inner](const ContentKey &k, const ContentEntry &e, bool restore) {
        for (int p = e.PieceStart; p < e.PieceEnd; ++p) {
            const QRect box = common(k.Pieces[size_t(p)], inner);
            if (box.isEmpty())
                continue;
            m_footprintBoxes.push_back(box);
            m_footprintRestore.push_back(restore);
            m_footprintBound = around(m_footprintBound, box);
        }
    };
    // What changed: its pixels before and after; drawn again (whole) when shown now.
    std::vector<char> &drawn = m_planDrawn;
    drawn.assign(count, 0);
    for (size_t i = 0; i < count; ++i) {
        const ContentEntry &n = now.Entries[i], &o = old.Entries[i];
        if (n.Hash == o.Hash)
            continue;
        if (n.Kind == ElementKind::Other || o.Kind == ElementKind::Other)
            return false;
        // Only the old pixels need the image under the profiles back: where the element comes
        // now and was not before, the window already shows what lies under it (anything else
        // shown there is crossed, so restored and drawn again below).
        addPieces(old, o, true);
        addPieces(now, n, false);
        drawn[i] = n.Kind == ElementKind::Box;
        if (drawn[i])
            m_footprintDrawn.push_back({n.Element, QRect()});
    }
    // Whatever else is shown and crosses those pixels is drawn again within the box around the
    // crossing (restored whole, so it is drawn there as in a full drawing), until nothing more
    // crosses the boxes: nothing is then drawn over half of itself. A crossing box that meets
    // another element's pixels adds that element, and a later crossing box that meets an element
    // already added grows its box (each element is drawn once, within one box).
    std::vector<int> &drawnAt = m_planDrawnAt;    // its entry in m_footprintDrawn, when drawn within a box
    std::vector<size_t> &scanned = m_planScanned; // the boxes already looked at for it
    drawnAt.assign(count, -1);
    scanned.assign(count, 0);
    for (bool grown = !m_footprintBoxes.empty(); grown;) {
        grown = false;
        for (size_t i = 0; i < count; ++i) {
            const ContentEntry &n = now.Entries[i];
            if (drawn[i] || n.Kind == ElementKind::Hidden)
                continue;
            if (n.Kind == ElementKind::Other)
                return false; // pixels not known: could be anywhere
            const size_t boxes = m_footprintBoxes.size();
            if (scanned[i] == boxes || !meets(n.Box, m_footprintBound))
                continue;
            const QRect before = drawnAt[i] < 0 ? QRect() : m_footprintDrawn[size_t(drawnAt[i])].second;
            QRect crossing = before;
            for (int p = n.PieceStart; p < n.PieceEnd; ++p) {
                const QRect &piece = now.Pieces[size_t(p)];
                if (!meets(piece, m_footprintBound))
                    continue;
                for (size_t b = scanned[i]; b < boxes; ++b)
                    if (meets(piece, m_footprintBoxes[b]))
                        crossing = around(crossing, common(piece, m_footprintBoxes[b]));
            }
            scanned[i] = boxes;
            if (crossing == before)
                continue;
            m_footprintBoxes.push_back(crossing);
            m_footprintRestore.push_back(true);
            m_footprintBound = around(m_footprintBound, crossing);
            if (drawnAt[i] < 0) {
                drawnAt[i] = int(m_footprintDrawn.size());
                m_footprintDrawn.push_back({n.Element, crossing});
            } else {
                m_footprintDrawn[size_t(drawnAt[i])].second = crossing;
            }
            grown = true;
        }
    }
    return true;
}

namespace {

// The axis rectangles within a layout element, as axisRects() finds them, without making lists
// of the elements of the usual ones (a grid, an axis rectangle with its inset layout, a legend).
int countAxisRects(QCPLayoutElement *element, QCPAxisRect *&first);

int countAxisRectsIn(QCPLayoutElement *child, QCPAxisRect *&first)
{
    if (child == nullptr)
        return 0;
    const QMetaObject *m = child->metaObject();
    auto *rect = m == &QCPAxisRect::staticMetaObject ? static_cast<QCPAxisRect *>(child)
                 : m == &QCPLayoutGrid::staticMetaObject || m == &QCPLayoutInset::staticMetaObject ||
                         m == &QCPLegend::staticMetaObject
                     ? nullptr
                     : qobject_cast<QCPAxisRect *>(child);
    if (rect != nullptr && first == nullptr)
        first = rect;
    return int(rect != nullptr) + countAxisRects(child, first);
}

int countAxisRects(QCPLayoutElement *element, QCPAxisRect *&first)
{
    const QMetaObject *m = element->metaObject();
    if (m == &QCPAxisRect::staticMetaObject)
        return countAxisRectsIn(static_cast<QCPAxisRect *>(element)->insetLayout(), first);
    int count = 0;
    if (m == &QCPLayoutGrid::staticMetaObject || m == &QCPLayoutInset::staticMetaObject ||
        m == &QCPLegend::staticMetaObject) {
        auto *layout = static_cast<QCPLayout *>(element);
        for (int i = 0, n = layout->elementCount(); i < n; ++i)
            count += countAxisRectsIn(layout->elementAt(i), first);
        return count;
    }
    for (QCPLayoutElement *child : element->elements(false))
        count += countAxisRectsIn(child, first);
    return count;
}

} // namespace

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
    QCPAxisRect *first = nullptr;
    m_rectCount = countAxisRectsIn(plotLayout(), first);
    m_rect = m_rectCount == 1 ? first : nullptr;
    // Laid out again only when what the layout is made from changed; the frame then too.
    const bool sameLayout = updateLayoutKey(m_layoutKey) && m_layoutValid;
    if (!sameLayout)
        updateLayout();
    FrameKey key = sameLayout ? m_key : frameKey();
    contentKey(m_nextContent);
    // Only the plot rectangle changes when nothing around it does and nothing draws outside it.
    bool inside = m_direct && !key.Outer.isNull() && key == m_key;
    for (int i = 0; inside && i < itemCount(); ++i)
        inside = !item(i)->visible() || item(i)->clipToAxisRect();
    // Within it, the footprints of what changed when every shown element has one; else the boxes
    // of what changed, drawn through the painter's clip.
    const bool footprints = inside && m_opaqueWindow && planFootprintRepaint(m_nextContent);
    const QRegion area = footprints ? QRegion(m_footprintBound)
                         : inside   ? changedRegion(m_nextContent)
                                    : QRegion(view);
    const QRect rectangle = m_rect != nullptr ? m_rect->rect().adjusted(-1, -2, 1, 1) : QRect();
    m_lastExtent = !inside ? 3 : area.isEmpty() ? 0 : footprints ? 1 : area == QRegion(rectangle) ? 2 : 1;
    m_key = std::move(key);
    std::swap(m_content, m_nextContent);
    m_direct = true;
    m_layoutValid = true;
    if (area.isEmpty())
        return;
    m_layoutDone = true;
    m_partial = inside;
    m_footprints = footprints;
    repaint(area);
    m_partial = false;
    m_footprints = false;
    m_layoutDone = false;
}

namespace {

// Plain layouts (the plot's and the axis rectangle's inset layout) draw nothing.
bool plainLayout(const QCPLayerable *l)
{
    return l->metaObject() == &QCPLayoutGrid::staticMetaObject ||
           l->metaObject() == &QCPLayoutInset::staticMetaObject;
}

// Draws nothing within the plot rectangle that the frame key does not follow.
bool frameOnly(const QCPLayerable *l)
{
    // The usual classes exactly, by their meta-object alone (a cast walks the class chain).
    const QMetaObject *m = l->metaObject();
    if (m == &QCPGraph::staticMetaObject || m == &QCPCurve::staticMetaObject)
        return false;
    if (m == &QCPAxis::staticMetaObject || m == &QCPGrid::staticMetaObject ||
        m == &QCPAxisRect::staticMetaObject || m == &QCPLayoutGrid::staticMetaObject ||
        m == &QCPLayoutInset::staticMetaObject)
        return true;
    if (m == &QCPLegend::staticMetaObject)
        return !l->realVisibility();
    // The legend's entries (a layer of their own, with the legend) draw nothing while it is hidden.
    if (m == &QCPPlottableLegendItem::staticMetaObject)
        return !l->realVisibility();
    if (m == &QCPSelectionRect::staticMetaObject) {
        auto *rect = static_cast<const QCPSelectionRect *>(l);
        return !rect->isActive() || !rect->realVisibility();
    }
    if (qobject_cast<const QCPAxis *>(l) != nullptr || qobject_cast<const QCPGrid *>(l) != nullptr ||
        qobject_cast<const QCPAxisRect *>(l) != nullptr)
        return true;
    if (qobject_cast<const QCPLegend *>(l) != nullptr)
        return !l->realVisibility();
    if (auto *rect = qobject_cast<const QCPSelectionRect *>(l))
        return !rect->isActive() || !rect->realVisibility();
    return plainLayout(l);
}

// The drawing of one layer, which the chart keeps to itself, and its children read in place (the
// getter hands out a copy).
struct LayerAccess : QCPLayer
{
    static constexpr void (QCPLayer::*Draw)(QCPPainter *) = &LayerAccess::draw;
    static constexpr QList<QCPLayerable *> QCPLayer::*Children = &LayerAccess::mChildren;
};
const QList<QCPLayerable *> &childrenOf(const QCPLayer *layer)
{
    return layer->*LayerAccess::Children;
}

// The drawing of one element, which its layer keeps to itself.
struct LayerableAccess : QCPLayerable
{
    static constexpr void (QCPLayerable::*Draw)(QCPPainter *) = &LayerableAccess::draw;
    static constexpr void (QCPLayerable::*Hint)(QCPPainter *) const =
        &LayerableAccess::applyDefaultAntialiasingHint;
    static constexpr QRect (QCPLayerable::*Clip)() const = &LayerableAccess::clipRect;
};

// Side of the tiles in which the image over the profiles is copied where it is not transparent.
constexpr int kOverTile = 16;
// Rows of the image under the profiles looked for among the ones before (the rest are their own).
constexpr size_t kDistinctUnderRows = 64;

} // namespace

ProfileChart::LayerSplit ProfileChart::layerSplit() const
{
    LayerSplit s;
    s.Count = layerCount();
    const auto onlyFrame = [this](int i) {
        const QList<QCPLayerable *> &children = childrenOf(layer(i));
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
    const QRect rect = m_rect->rect().adjusted(-1, -2, 1, 1).intersected(viewport());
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
    // Rows of the image under the profiles are mostly alike (background, the dots of upright grid
    // lines): restoring copies from the first of equal rows, so the few rows read stay in the
    // cache while the window's image is written.
    m_underRowOf.resize(size_t(rect.height()));
    std::vector<int> distinct;
    const size_t rowBytes = size_t(rect.width()) * sizeof(quint32);
    for (int y = 0; y < rect.height(); ++y) {
        const uchar *line = m_under.constScanLine(y);
        int same = y;
        for (const int d : distinct)
            if (std::memcmp(m_under.constScanLine(d), line, rowBytes) == 0) {
                same = d;
                break;
            }
        if (same == y && distinct.size() < kDistinctUnderRows)
            distinct.push_back(y);
        m_underRowOf[size_t(y)] = same;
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
    m_overTileColumns = columns;
    const int tileRows = (rect.height() + kOverTile - 1) / kOverTile;
    m_overTileSums.assign((size_t(std::max(columns, 0)) + 1) * (size_t(std::max(tileRows, 0)) + 1), 0);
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
        // Tiles holding pixels above and left of each tile corner, summed.
        const size_t stride = size_t(columns) + 1, row = size_t(ty / kOverTile) + 1;
        for (int c = 0; c < columns; ++c)
            m_overTileSums[row * stride + size_t(c) + 1] =
                m_overTileSums[row * stride + size_t(c)] +
                m_overTileSums[(row - 1) * stride + size_t(c) + 1] -
                m_overTileSums[(row - 1) * stride + size_t(c)] + int(used[size_t(c)] != 0);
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
    // The runs of columns holding pixels per row (gaps of a few pixels bridged).
    constexpr int kBridge = 4;
    m_overRowStart.assign(size_t(rect.height()) + 1, 0);
    m_overRuns.clear();
    for (int y = 0; y < rect.height(); ++y) {
        const auto *line = reinterpret_cast<const quint32 *>(m_over.constScanLine(y));
        for (int x = 0; x < rect.width();) {
            if (line[x] == 0) {
                ++x;
                continue;
            }
            int end = x + 1, last = x;
            for (; end < rect.width() && end <= last + kBridge; ++end)
                if (line[end] != 0)
                    last = end;
            m_overRuns.emplace_back(x, last + 1);
            x = last + 1;
        }
        m_overRowStart[size_t(y) + 1] = int(m_overRuns.size());
    }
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

bool ProfileChart::paintFootprintsStraight()
{
    // The window's image this paint is redirected to (the painter would draw there).
    QPoint offset;
    QPaintDevice *device = redirected(&offset);
    if (device == nullptr || device->devType() != QInternal::Image)
        return false;
    auto *image = static_cast<QImage *>(device);
    if (image->devicePixelRatio() != 1.0 || image->format() != QImage::Format_RGB32)
        return false;
    for (const auto &drawn : m_footprintDrawn) {
        const StraightPixels *straight = straightPixelsOf(drawn.first);
        if (straight == nullptr || !straight->canDrawStraight())
            return false;
    }
    m_opaqueWindow = true;
    updateFrameImages(image->format());
    if (m_imageRect.isEmpty() || !m_imageRect.contains(m_footprintBound))
        return false;
    return paintFootprints(image, -offset, nullptr);
}

bool ProfileChart::paintFootprints(QImage *windowImage, QPoint shift, QCPPainter *painter)
{
    const WindowImage window{windowImage, shift};
    // An image with alpha may be cleared where Qt repaints: the whole rectangle must be painted.
    if (window.Image == nullptr || window.Image->format() != m_under.format() || !m_overOpaque ||
        window.Image->hasAlphaChannel())
        return false;
    // Between the images only elements whose footprints the plan knows.
    for (int i = m_imageSplit.Under; i < m_imageSplit.Over; ++i)
        for (const QCPLayerable *child : childrenOf(layer(i)))
            if (child->visible() && child->metaObject() != &QCPGraph::staticMetaObject &&
                !plainLayout(child) && qobject_cast<const QCPAbstractPlottable *>(child) == nullptr &&
                qobject_cast<const QCPAbstractItem *>(child) == nullptr && child->realVisibility())
                return false;
    // The painter's own image is already detached for it; without one, detached here if shared.
    uchar *bits = painter != nullptr ? const_cast<uchar *>(window.Image->constBits()) : window.Image->bits();
    const qsizetype stride = window.Image->bytesPerLine();
    const uchar *under = m_under.constBits(), *over = m_over.constBits();
    const qsizetype underStride = m_under.bytesPerLine(), overStride = m_over.bytesPerLine();
    const int imageWidth = m_imageRect.width(), imageHeight = m_imageRect.height();
    const QPoint origin = m_imageRect.topLeft();
    const int targetWidth = window.Image->width(), targetHeight = window.Image->height();
    // The rows of box in the window's image, with the row and first column in the frame images.
    const auto rows = [&](const QRect &box, auto &&row) {
        // In the frame images' coordinates, kept to them and to the window's image.
        const int left = std::max({box.left() - origin.x(), 0, -origin.x() - shift.x()});
        const int right =
            std::min({box.right() - origin.x() + 1, imageWidth, targetWidth - origin.x() - shift.x()});
        const int top = std::max({box.top() - origin.y(), 0, -origin.y() - shift.y()});
        const int bottom =
            std::min({box.bottom() - origin.y() + 1, imageHeight, targetHeight - origin.y() - shift.y()});
        if (left >= right)
            return;
        quint32 *to = reinterpret_cast<quint32 *>(bits + (top + origin.y() + shift.y()) * stride) + left +
                      origin.x() + shift.x();
        for (int y = top; y < bottom;
             ++y, to = reinterpret_cast<quint32 *>(reinterpret_cast<uchar *>(to) + stride))
            row(to, y, left, right - left);
    };
    // The boxes to restore (overlapping ones copy the same pixels twice, leaving them the same).
    for (size_t b = 0; b < m_footprintBoxes.size(); ++b)
        if (m_footprintRestore[b])
            rows(m_footprintBoxes[b], [&](quint32 *to, int y, int x, int n) {
                copyPixels(
                    to, reinterpret_cast<const quint32 *>(under + m_underRowOf[size_t(y)] * underStride) + x,
                    n);
            });
    // Each element drawn as its layer draws it, within the box around its crossing if it has one
    // (each is in the plan once: the search ends when all are drawn).
    size_t toDraw = m_footprintDrawn.size();
    for (int i = m_imageSplit.Under; i < m_imageSplit.Over && toDraw > 0; ++i)
        for (QCPLayerable *child : childrenOf(layer(i))) {
            if (toDraw == 0)
                break;
            const auto drawn = std::find_if(m_footprintDrawn.begin(), m_footprintDrawn.end(),
                                            [child](const auto &d) { return d.first == child; });
            if (drawn == m_footprintDrawn.end())
                continue;
            --toDraw;
            if (!child->realVisibility())
                continue;
            // One clip rectangle per element instead of saving and restoring the painter around
            // each (a restore replays the clip): the elements drawn here (graphs, curves, lines)
            // set the pen, brush and antialiasing they draw with. The clip is set in whole pixels,
            // so the half-pixel shift of antialiased drawing goes first.
            QRect clip = (child->*LayerableAccess::Clip)().translated(0, -1);
            if (!drawn->second.isNull())
                clip = clip.intersected(drawn->second);
            if (clip.isEmpty())
                continue;
            if (painter == nullptr) {
                // Within what the repaint covers, as the painter's system clip would keep it.
                const QRect device =
                    clip.intersected(m_footprintBound).translated(shift).intersected(window.Image->rect());
                if (!device.isEmpty())
                    straightPixelsOf(child)->drawStraight(*window.Image, shift, device);
                continue;
            }
            if (painter->antialiasing())
                painter->setAntialiasing(false);
            painter->setClipRect(clip);
            (child->*LayerableAccess::Hint)(painter);
            (child->*LayerableAccess::Draw)(painter);
        }
    // The opaque pixels over the profiles, along the runs of each row that hold any, in the boxes
    // that meet a tile holding any (most lie clear of the axes and their ticks).
    const auto overMeets = [&](const QRect &box) {
        const int left = std::max(box.left() - origin.x(), 0) / kOverTile;
        const int right = std::min(box.right() - origin.x(), imageWidth - 1);
        const int top = std::max(box.top() - origin.y(), 0) / kOverTile;
        const int bottom = std::min(box.bottom() - origin.y(), imageHeight - 1);
        if (right < 0 || bottom < 0)
            return false;
        // The tiles [left, right / kOverTile] x [top, bottom / kOverTile] through the sums.
        const size_t sums = size_t(m_overTileColumns) + 1;
        const size_t x0 = size_t(left), x1 = size_t(right / kOverTile) + 1;
        const size_t y0 = size_t(top), y1 = size_t(bottom / kOverTile) + 1;
        if (x0 >= x1 || y0 >= y1)
            return false;
        return m_overTileSums[y1 * sums + x1] - m_overTileSums[y0 * sums + x1] -
                   m_overTileSums[y1 * sums + x0] + m_overTileSums[y0 * sums + x0] >
               0;
    };
    for (const QRect &box : m_footprintBoxes)
        if (overMeets(box))
            rows(box, [&](quint32 *to, int y, int x, int n) {
                const auto *from = reinterpret_cast<const quint32 *>(over + y * overStride);
                for (int r = m_overRowStart[size_t(y)], e = m_overRowStart[size_t(y) + 1]; r < e; ++r) {
                    const int a = std::max(m_overRuns[size_t(r)].first, x);
                    const int b = std::min(m_overRuns[size_t(r)].second, x + n);
                    for (int c = a; c < b; ++c)
                        if (from[c] != 0)
                            to[c - x] = from[c];
                }
            });
    return true;
}

void ProfileChart::paintEvent(QPaintEvent *event)
{
    // Whatever the painter filled with its AVX2 routines, the rest of the program runs at speed.
    const ClearUpperVectorHalvesAtEnd clearAtEnd;
    m_paintedStraight = false;
    if (!m_direct) {
        QCustomPlot::paintEvent(event);
        return;
    }
    // Just the planned footprints (no window over them) and every element to draw writes its own
    // pixels: no painter (making one and its clips cost as much as the drawing).
    m_paintedStraight = m_partial && m_footprints && m_opaqueWindow &&
                        event->region() == QRegion(m_footprintBound) && paintFootprintsStraight();
    if (m_paintedStraight)
        return;
    QCPPainter painter(this);
    // A repaint of a part of the plot rectangle while the frame stays: from the frame images.
    const QPaintDevice *target =
        painter.paintEngine() != nullptr ? painter.paintEngine()->paintDevice() : nullptr;
    if (target != nullptr && target->devType() == QInternal::Image)
        m_opaqueWindow = !static_cast<const QImage *>(target)->hasAlphaChannel();
    if (m_partial && target != nullptr && target->devType() == QInternal::Image) {
        const QImage::Format format = static_cast<const QImage *>(target)->format();
        updateFrameImages(format);
        if (!m_imageRect.isEmpty() && m_imageRect.contains(event->region().boundingRect())) {
            // The planned footprints when the region is the one asked for (no window over it).
            const WindowImage window = windowImageOf(painter);
            if (!(m_footprints && event->region() == QRegion(m_footprintBound) &&
                  paintFootprints(window.Image, window.Shift, &painter)))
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
