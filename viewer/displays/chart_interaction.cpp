// SPDX-License-Identifier: GPL-3.0-or-later
#include "chart_interaction.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QLocale>
#include <QMouseEvent>
#include <QTimer>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>
#include <limits>
#include <qcustomplot.h>

namespace corvix {

namespace {

// Pixels the mouse may move between wheel notches that still belong to one zoom step.
constexpr double kWheelStepSlack = 4;

// Takes the decimal and group separators from the default QLocale, so readouts follow the user's
// locale.
NumberSeparators separators()
{
    const QLocale loc;
    return {loc.decimalPoint().toStdString(), loc.groupSeparator().toStdString()};
}

AxisRange rangeOf(const QCPAxis *axis)
{
    return {axis->range().lower, axis->range().upper};
}

// An infinite Distance marks that no point has been found yet; readoutAt tests for it.
struct Nearest
{
    double Distance = std::numeric_limits<double>::infinity();
    double Value = 0;
    QString Name;
};

// The sample of graph g nearest to key x, if closer to the cursor than best so far.
void considerGraph(QCPGraph *g, double x, const QPointF &pos, Nearest &best)
{
    // Picks whichever neighbour of x has the closer key, then measures the distance in pixels so x
    // and y count as on screen. Example: keys 1 and 3 with x 2.4 compare 1.4 against 0.6 and pick
    // 3. A non-finite value is skipped.
    const auto data = g->data();
    if (data->isEmpty())
        return;
    auto it = data->findBegin(x, false); // first key >= x, or end
    auto pick = it;
    if (it == data->constEnd() || (it != data->constBegin() && x - (it - 1)->key < it->key - x))
        pick = it - 1;
    if (!std::isfinite(pick->value))
        return;
    const double px = g->keyAxis()->coordToPixel(pick->key), py = g->valueAxis()->coordToPixel(pick->value);
    const double d = std::hypot(px - pos.x(), py - pos.y());
    if (d < best.Distance)
        best = {d, pick->value, g->name()};
}

// A QCPCurve orders its points by parameter, not by key, so every point is checked.
void considerCurve(QCPCurve *c, const QPointF &pos, Nearest &best)
{
    for (auto it = c->data()->constBegin(); it != c->data()->constEnd(); ++it) {
        const double px = c->keyAxis()->coordToPixel(it->key), py = c->valueAxis()->coordToPixel(it->value);
        const double d = std::hypot(px - pos.x(), py - pos.y());
        if (d < best.Distance)
            best = {d, it->value, c->name()};
    }
}

// A log axis prints positive values with exponentP and others plainly. A linear axis takes its
// decimals from the axis span per pixel.
std::string yNumber(const QCPAxis *axis, int pixels, double value, const NumberSeparators &sep)
{
    if (axis->scaleType() == QCPAxis::stLogarithmic)
        return value > 0 ? exponentP(value, 5, 1, sep) : readoutNumber(value, 0, sep);
    return readoutNumber(value, readoutDecimals(axis->range().size(), pixels), sep);
}

} // namespace

// Being parented to the chart, the object is deleted with it.
ChartInteraction::ChartInteraction(QCustomPlot *chart, Hooks hooks)
    : QObject(chart), m_chart(chart), m_hooks(std::move(hooks))
{
}

// The afterReplot hook records views from any replot except those made through redraw(), whose
// callers record the view themselves.
ChartInteraction *ChartInteraction::install(QCustomPlot *chart, Hooks hooks)
{
    auto *ci = new ChartInteraction(chart, std::move(hooks));
    ci->setObjectName(QStringLiteral("ChartInteraction"));
    chart->installEventFilter(ci);
    // The readout follows the mouse without a button held; the keys need the focus, which a
    // click or a wheel turn gives.
    chart->setMouseTracking(true);
    chart->setFocusPolicy(Qt::WheelFocus);
    connect(chart, &QCustomPlot::afterReplot, ci, [ci] {
        if (!ci->m_applying)
            ci->noteView(false);
    });
    return ci;
}

ChartView ChartInteraction::view() const
{
    return {rangeOf(m_chart->xAxis), rangeOf(m_chart->yAxis)};
}

void ChartInteraction::setView(const ChartView &v)
{
    m_chart->xAxis->setRange(v.X.Min, v.X.Max);
    m_chart->yAxis->setRange(v.Y.Min, v.Y.Max);
}

// m_applying is set for the duration, so the afterReplot handler does not record the view a second
// time.
void ChartInteraction::redraw()
{
    m_applying = true;
    if (m_hooks.Redraw)
        m_hooks.Redraw();
    else
        m_chart->replot();
    m_applying = false;
}

// The first call only sets the baseline. Consecutive wheel steps merge: when the previous change
// and this one are both wheel steps, the older view is not pushed, so back() skips the whole
// series of notches.
void ChartInteraction::noteView(bool byWheel)
{
    // A drag in progress: its end is recorded once the button is up.
    if (QGuiApplication::mouseButtons() != Qt::NoButton)
        return;
    const ChartView v = view();
    if (!m_haveCurrent) {
        m_current = v;
        m_haveCurrent = true;
        return;
    }
    if (v == m_current)
        return;
    if (!(byWheel && m_wheelStep))
        m_history.push(m_current);
    m_wheelStep = byWheel;
    m_current = v;
}

// Returns nothing when no visible graph or curve has a value inside the x range. YMinPositive is
// the smallest positive value for log axes, or 0 when there is none.
std::optional<YExtent> ChartInteraction::visibleY(QCustomPlot *chart)
{
    const QCPRange xr = chart->xAxis->range();
    YExtent e;
    double minPositive = 1e50;
    bool any = false;
    for (int i = 0; i < chart->plottableCount(); ++i) {
        QCPAbstractPlottable *p = chart->plottable(i);
        if (!p->visible())
            continue;
        auto range = [&](QCP::SignDomain domain, bool &found) {
            if (auto *g = qobject_cast<QCPGraph *>(p))
                return g->getValueRange(found, domain, xr);
            if (auto *c = qobject_cast<QCPCurve *>(p))
                return c->getValueRange(found, domain, xr);
            found = false;
            return QCPRange();
        };
        bool found = false;
        const QCPRange all = range(QCP::sdBoth, found);
        if (!found)
            continue;
        any = true;
        e.YMin = std::min(e.YMin, all.lower);
        e.YMax = std::max(e.YMax, all.upper);
        const QCPRange positive = range(QCP::sdPositive, found);
        if (found)
            minPositive = std::min(minPositive, positive.lower);
    }
    if (!any)
        return std::nullopt;
    e.YMinPositive = minPositive < 1e50 ? minPositive : 0;
    return e;
}

// The zoom is anchored at the coordinate under the cursor. Moving more than kWheelStepSlack pixels
// (summed over x and y) or switching axis starts a new history step. An x zoom can refit y to the
// data now in view.
void ChartInteraction::wheelZoom(const QPointF &pos, int angleDelta, bool yAxis)
{
    if (angleDelta == 0)
        return;
    QCPAxis *axis = yAxis ? m_chart->yAxis : m_chart->xAxis;
    const double anchor = axis->pixelToCoord(yAxis ? pos.y() : pos.x());
    const auto r = zoomAround(rangeOf(axis), anchor, wheelZoomFactor(angleDelta),
                              axis->scaleType() == QCPAxis::stLogarithmic);
    if (!r)
        return;
    // A view nobody redrew yet (the end of a drag) is a step of its own.
    if (view() != m_current)
        noteView(false);
    if (std::abs(pos.x() - m_wheelAt.x()) + std::abs(pos.y() - m_wheelAt.y()) > kWheelStepSlack ||
        yAxis != m_wheelOnY)
        m_wheelStep = false;
    m_wheelAt = pos;
    m_wheelOnY = yAxis;
    axis->setRange(r->Min, r->Max);
    if (!yAxis && m_hooks.FitYAfterWheel) {
        const std::optional<YExtent> e = m_hooks.VisibleY ? m_hooks.VisibleY() : visibleY(m_chart);
        const bool log = m_chart->yAxis->scaleType() == QCPAxis::stLogarithmic;
        // The spectrum rule: the data in view with 5 % margins, never switching to a zero base.
        if (e)
            if (auto y = yFit(YRuleKind::Spectrum, log, *e, rangeOf(m_chart->yAxis)))
                m_chart->yAxis->setRange(y->Min, y->Max);
    }
    redraw();
    noteView(true);
}

// A view that has not been recorded yet is recorded first, so it is not lost. m_current is then
// read back after the redraw, since the axes may adjust the range that was set.
bool ChartInteraction::back()
{
    if (view() != m_current)
        noteView(false);
    const std::optional<ChartView> previous = m_history.back();
    if (!previous)
        return false;
    m_wheelStep = false;
    setView(*previous);
    redraw();
    m_current = view();
    return true;
}

// Returns empty outside the axis rect. The first visible colour map whose cell lies under the
// cursor answers at once; otherwise the nearest graph or curve point in pixels supplies the y
// part.
std::string ChartInteraction::readoutAt(const QPointF &pos) const
{
    QCPAxisRect *rect = m_chart->axisRect();
    if (rect == nullptr || !rect->rect().contains(pos.toPoint()))
        return {};
    const NumberSeparators sep = separators();
    const QCPAxis *xAxis = m_chart->xAxis, *yAxis = m_chart->yAxis;
    const double x = xAxis->pixelToCoord(pos.x());
    std::string xText = m_hooks.XText ? m_hooks.XText(x) : std::string();
    if (xText.empty())
        xText = readoutNumber(x, readoutDecimals(xAxis->range().size(), rect->width()), sep);
    const std::string xTitle = xAxis->label().simplified().toStdString();
    const std::string yTitle = yAxis->label().simplified().toStdString();

    Nearest best;
    for (int i = 0; i < m_chart->plottableCount(); ++i) {
        QCPAbstractPlottable *p = m_chart->plottable(i);
        if (!p->visible())
            continue;
        if (auto *map = qobject_cast<QCPColorMap *>(p)) {
            // An image: the cell under the cursor.
            const double y = yAxis->pixelToCoord(pos.y());
            int key = 0, value = 0;
            map->data()->coordToCell(x, y, &key, &value);
            if (key < 0 || value < 0 || key >= map->data()->keySize() || value >= map->data()->valueSize())
                continue;
            const std::string yPos =
                readoutNumber(y, readoutDecimals(yAxis->range().size(), rect->height()), sep);
            const std::string z = readoutValue(map->data()->cell(key, value), sep);
            return cursorReadoutText(xTitle, xText, yTitle.empty() ? "y" : yTitle, yPos, {}) +
                   "   value: " + z;
        }
        if (auto *g = qobject_cast<QCPGraph *>(p))
            considerGraph(g, x, pos, best);
        else if (auto *c = qobject_cast<QCPCurve *>(p))
            considerCurve(c, pos, best);
    }
    if (!std::isfinite(best.Distance))
        return cursorReadoutText(xTitle, xText, {}, {}, {});
    return cursorReadoutText(xTitle, xText, best.Name.simplified().toStdString(),
                             yNumber(yAxis, rect->height(), best.Value, sep), yTitle);
}

// Wheel events are consumed, Backspace or Alt+Left steps back, and the keypad modifier is ignored.
// Every other event passes on to the chart.
bool ChartInteraction::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != m_chart)
        return false;
    switch (event->type()) {
    case QEvent::Wheel: {
        auto *e = static_cast<QWheelEvent *>(event);
        const int delta = e->angleDelta().y() != 0 ? e->angleDelta().y() : e->angleDelta().x();
        wheelZoom(e->position(), delta, e->modifiers() & Qt::ControlModifier);
        return true; // the chart's own wheel zoom stays out
    }
    case QEvent::KeyPress: {
        auto *e = static_cast<QKeyEvent *>(event);
        const Qt::KeyboardModifiers mods = e->modifiers() & ~Qt::KeypadModifier;
        if ((e->key() == Qt::Key_Backspace && mods == Qt::NoModifier) ||
            (e->key() == Qt::Key_Left && mods == Qt::AltModifier)) {
            back();
            return true;
        }
        return false;
    }
    // A zero-delay timer runs noteView after the chart has applied the drag, when no button is
    // down any more.
    case QEvent::MouseButtonRelease:
        // The chart finishes its drag or zoom after this; the view it leaves is recorded then.
        QTimer::singleShot(0, this, [this] { noteView(false); });
        return false;
    case QEvent::MouseMove: {
        auto *e = static_cast<QMouseEvent *>(event);
        const QPointF pos = e->position();
        if (std::abs(pos.x() - m_wheelAt.x()) + std::abs(pos.y() - m_wheelAt.y()) > kWheelStepSlack)
            m_wheelStep = false;
        if (m_hooks.Readout)
            m_hooks.Readout(readoutAt(pos));
        return false;
    }
    // Clears the readout when the mouse leaves the chart.
    case QEvent::Leave:
        if (m_hooks.Readout)
            m_hooks.Readout({});
        return false;
    default:
        return false;
    }
}

} // namespace corvix
