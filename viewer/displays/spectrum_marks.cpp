// SPDX-License-Identifier: GPL-3.0-or-later
#include "spectrum_marks.h"

namespace corvix {

// Clipping to the axis rect cuts labels at the edge of the plot area. Marks are not selectable,
// and selectTest refuses every click to match.
SpectrumMarks::SpectrumMarks(QCustomPlot *plot) : QCPAbstractItem(plot)
{
    setClipToAxisRect(true);
    setSelectable(false);
}

void SpectrumMarks::setMarks(const std::vector<double> &keys, const std::vector<double> &values,
                             const std::vector<std::string> &texts)
{
    // The shortest of the three vectors sets the number of marks. resize drops marks beyond n and
    // keeps the first n with their existing layouts.
    const size_t n = std::min({keys.size(), values.size(), texts.size()});
    m_marks.resize(n);
    for (size_t k = 0; k < n; ++k) {
        Mark &m = m_marks[k];
        m.Key = keys[k];
        m.Value = values[k];
        const QString text = QString::fromUtf8(texts[k].c_str());
        // The layout is rebuilt only when the text differs from the stored one or when the
        // layout's emptiness does not match the text's. Unchanged labels skip the costly layout
        // work.
        if (text != m.Text || m.Layout.text().isEmpty() != text.isEmpty()) {
            m.Text = text;
            // Plain text: a label is never markup. A line break in it starts a new line, as
            // it would in a drawn text rectangle.
            QString shown = text;
            shown.replace(QLatin1Char('\n'), QChar::LineSeparator);
            m.Layout = QStaticText(shown);
            m.Layout.setTextFormat(Qt::PlainText);
            m.Layout.setPerformanceHint(QStaticText::AggressiveCaching);
            // Laid out with m_font, the font of the last draw. When the font has changed, draw
            // lays out every label again.
            m.Layout.prepare(QTransform(), m_font);
        }
    }
}

double SpectrumMarks::selectTest(const QPointF &, bool, QVariant *) const
{
    return -1; // marks are not clicked
}

void SpectrumMarks::draw(QCPPainter *painter)
{
    QCPAxis *x = mParentPlot->xAxis, *y = mParentPlot->yAxis;
    const QCPRange xr = x->range();
    const QRectF clip = clipRect();
    // A default QFont is the application's current default font. Comparing it with m_font catches
    // a change between draws, and the change costs one re-layout of all labels.
    const QFont font;
    painter->setFont(font);
    if (font != m_font) {
        m_font = font;
        for (Mark &m : m_marks)
            m.Layout.prepare(QTransform(), font);
    }
    painter->setPen(QPen(Qt::black));
    painter->setBrush(Qt::NoBrush);
    for (Mark &m : m_marks) {
        // Marks outside the x range or without text are skipped before any pixel work.
        if (!xr.contains(m.Key) || m.Text.isEmpty())
            continue;
        const double px = x->coordToPixel(m.Key), py = y->coordToPixel(m.Value);
        // A non-finite pixel position cannot be placed, so the mark is skipped.
        if (!std::isfinite(px) || !std::isfinite(py))
            continue;
        const QSizeF size = m.Layout.size();
        // Centred above its point.
        const QPointF topLeft(px - size.width() / 2, py - size.height());
        // Labels entirely outside the clip rectangle are skipped. Partly visible ones are drawn
        // and cut by the clipping.
        if (!clip.intersects(QRectF(topLeft, size)))
            continue;
        painter->drawStaticText(topLeft, m.Layout);
    }
}

} // namespace corvix
