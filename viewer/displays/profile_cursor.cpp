// SPDX-License-Identifier: GPL-3.0-or-later
#include "profile_cursor.h"

#include "cursor_snap.h"
#include "profile_chart.h"
#include "profile_graph.h"
#include "vector_state.h"

#include <QMouseEvent>
#include <algorithm>
#include <cmath>
#include <typeinfo>
#include <qcustomplot.h>
#include <vector>

namespace corvix {

namespace {

// The cursor line. Upright (as it always is on a profile chart) it is a solid band of the pen's
// width filled straight into the plot rectangle: stroking it costs the rasterizer a span per row
// and pixel column edge, filling an aligned rectangle a memory fill per row. Anything else is
// drawn as a straight line.
class CursorLine : public QCPItemStraightLine, public StraightPixels
{
  public:
    using QCPItemStraightLine::QCPItemStraightLine;

    // Straight when it is the band of an opaque colour.
    bool canDrawStraight() const override
    {
        QRect band;
        return bandOf(nullptr, band) && bandColour().alpha() == 255;
    }

    void drawStraight(QImage &image, const QPoint &shift, const QRect &clip) const override
    {
        QRect band;
        if (!bandOf(nullptr, band))
            return;
        const QRect r = band.translated(shift).intersected(clip);
        const quint32 colour = bandColour().rgba();
        for (int y = r.top(); y <= r.bottom(); ++y) {
            auto *line = reinterpret_cast<quint32 *>(image.scanLine(y));
            std::fill(line + r.left(), line + r.right() + 1, colour);
        }
    }

  protected:
    // Drawn as a band without antialiasing: the hint leaves it off (switching it on for the draw to
    // switch it off again would replay the painter's clip twice).
    void applyDefaultAntialiasingHint(QCPPainter *painter) const override
    {
        QRect band;
        if (!bandOf(painter, band)) {
            QCPItemStraightLine::applyDefaultAntialiasingHint(painter);
            return;
        }
        if (painter->antialiasing())
            painter->setAntialiasing(false);
    }

    void draw(QCPPainter *painter) override
    {
        QRect band;
        if (!bandOf(painter, band)) {
            QCPItemStraightLine::draw(painter);
            return;
        }
        // Whole pixels either way; without antialiasing the painter fills the rows directly (and
        // drops the half-pixel shift it keeps for antialiased drawing).
        if (painter->antialiasing())
            painter->setAntialiasing(false);
        painter->fillRect(band, bandColour());
        clearUpperVectorHalves();
    }

  private:
    QColor bandColour() const { return (selected() ? mSelectedPen : mPen).color(); }

    // The band of whole pixel columns the line fills when it is upright and solid with a whole
    // pixel width, in the rows of the clip (the painter keeps to the plot rectangle); false when
    // it is drawn as a straight line. Without a painter, for drawing in the chart's own pixels.
    bool bandOf(const QCPPainter *painter, QRect &band) const
    {
        const QPointF a = point1->pixelPosition(), b = point2->pixelPosition();
        const QPen &pen = selected() ? mSelectedPen : mPen;
        const double width = pen.widthF();
        if (a.x() != b.x() || a.y() == b.y() || !std::isfinite(a.x()) || pen.style() != Qt::SolidLine ||
            pen.brush().style() != Qt::SolidPattern || width < 1 || width != std::floor(width) ||
            (painter != nullptr && painter->transform().type() > QTransform::TxTranslate))
            return false;
        const QRect clip = clipRect();
        const double x = std::clamp(a.x(), double(clip.left() - 2 * width), double(clip.right() + 2 * width));
        const int left = int(std::lround(x - width / 2));
        band = QRect(left, clip.top() - 1, int(width), clip.height() + 2);
        return true;
    }
};

} // namespace

ProfileCursor::ProfileCursor(QCustomPlot *chart, const QColor &colour, int width)
    : QObject(chart), m_chart(chart)
{
    m_line = new CursorLine(chart);
    m_line->setPen(QPen(colour, width));
    m_line->setSelectable(false);
    m_line->setVisible(false);
    m_line->point1->setTypeX(QCPItemPosition::ptPlotCoords);
    m_line->point1->setTypeY(QCPItemPosition::ptAxisRectRatio);
    m_line->point2->setTypeX(QCPItemPosition::ptPlotCoords);
    m_line->point2->setTypeY(QCPItemPosition::ptAxisRectRatio);
    m_line->point1->setCoords(0, 0);
    m_line->point2->setCoords(0, 1);
    chart->installEventFilter(this);
}

ProfileCursor::~ProfileCursor()
{
    if (m_chart)
        m_chart->removeEventFilter(this);
}

void ProfileCursor::attach(QCPGraph *graph)
{
    m_graph = graph;
    m_dragging = false;
    setPointIndex(m_index);
}

void ProfileCursor::setPointIndex(int64_t index)
{
    m_index = index;
    const int n = m_graph ? m_graph->dataCount() : 0;
    if (index < 0 || index >= n) {
        m_line->setVisible(false);
        return;
    }
    placeAt(m_graph->dataMainKey(int(index)));
    m_line->setVisible(m_visible);
}

void ProfileCursor::setVisible(bool visible)
{
    m_visible = visible;
    setPointIndex(m_index);
}

bool ProfileCursor::isVisible() const
{
    return m_line->visible();
}

double ProfileCursor::x() const
{
    return m_line->point1->coords().x();
}

void ProfileCursor::placeAt(double x)
{
    m_line->point1->setCoords(x, 0);
    m_line->point2->setCoords(x, 1);
}

int64_t ProfileCursor::snapAtPixel(double pixelX) const
{
    if (!m_graph)
        return -1;
    std::vector<double> keys;
    keys.reserve(size_t(m_graph->data()->size()));
    for (auto it = m_graph->data()->constBegin(); it != m_graph->data()->constEnd(); ++it)
        keys.push_back(it->key);
    return snappedPointIndex(keys.data(), keys.size(), m_graph->keyAxis()->pixelToCoord(pixelX));
}

bool ProfileCursor::press(double pixelX)
{
    if (!m_graph || !isVisible())
        return false;
    const double linePixel = m_graph->keyAxis()->coordToPixel(x());
    if (std::abs(linePixel - pixelX) > kGrabPixels)
        return false;
    m_dragging = true;
    return true;
}

void ProfileCursor::moveTo(double pixelX)
{
    if (!m_dragging)
        return;
    const int64_t k = snapAtPixel(pixelX);
    if (k < 0 || k == m_index)
        return;
    // The line follows the mouse; the display then puts it where its rules say.
    setPointIndex(k);
    if (auto *chart = dynamic_cast<ProfileChart *>(m_chart))
        chart->redraw();
    else
        m_chart->replot(QCustomPlot::rpQueuedReplot);
    emit dragged(k);
}

void ProfileCursor::release()
{
    m_dragging = false;
}

bool ProfileCursor::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != m_chart)
        return false;
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        auto *e = static_cast<QMouseEvent *>(event);
        // A grabbed line swallows the press so the chart does not start a zoom rectangle.
        return e->button() == Qt::LeftButton && !(e->modifiers() & Qt::ShiftModifier) &&
               press(e->position().x());
    }
    case QEvent::MouseMove:
        if (m_dragging) {
            moveTo(static_cast<QMouseEvent *>(event)->position().x());
            return true;
        }
        return false;
    case QEvent::MouseButtonRelease:
        if (m_dragging && static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton) {
            release();
            return true;
        }
        return false;
    default:
        return false;
    }
}

const StraightPixels *straightPixelsOf(const QCPLayerable *element)
{
    // The profile charts' own elements by their exact type: a cast across the class tree costs
    // about as much as drawing a short line, at every repaint of every element drawn.
    const std::type_info &type = typeid(*element);
    if (type == typeid(ProfileGraph))
        return static_cast<const ProfileGraph *>(element);
    if (type == typeid(CursorLine))
        return static_cast<const CursorLine *>(element);
    return dynamic_cast<const StraightPixels *>(element);
}

} // namespace corvix
