// SPDX-License-Identifier: GPL-3.0-or-later
#include "registered_data_display.h"

#include "named_widgets.h"
#include "registered_data_rules.h"

#include <QFontMetrics>
#include <QLabel>
#include <QLocale>
#include <QResizeEvent>
#include <QScrollArea>
#include <QTabBar>
#include <QTabWidget>
#include <QVariant>
#include <algorithm>

namespace corvix {

namespace {

// Dynamic property on each page that holds its source name. RedrawDisplay matches pages to sources
// by this name, not by tab index.
constexpr const char *kSourceName = "sourceName";

// The decimal point of the current default QLocale, handed to the value formatter on each build
// and redraw.
std::string decimalSeparator()
{
    return QLocale().decimalPoint().toStdString();
}

} // namespace

// Builds the scroll area and the tab control without layouts. Their geometry is set by hand here,
// in resizeEvent, and in fitPageControlWidth.
TRegDataSourceForm::TRegDataSourceForm(const std::vector<RegDataSourceElement> &sources, QWidget *parent)
    : QWidget(parent, Qt::Window), m_sources(sources)
{
    setObjectName(QStringLiteral("RegDataSourceForm"));
    setWindowTitle(QStringLiteral("Registered data sources"));
    // Tahoma at the inherited point size, so only the family changes.
    QFont f(QStringLiteral("Tahoma"));
    f.setPointSize(font().pointSize());
    setFont(f);
    resize(374, 303);

    // Scroll bars appear when the pages are larger than the window.
    m_scroll = new QScrollArea(this);
    m_scroll->setObjectName(QStringLiteral("RegDataScrollBox"));
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_content = new QWidget;
    RegDataPageControl = new QTabWidget(m_content);
    RegDataPageControl->setObjectName(QStringLiteral("RegDataPageControl"));
    // Starting geometry only. RebuildPages sets the height and fitPageControlWidth sets the width.
    RegDataPageControl->setGeometry(0, 0, 355, 264);
    m_scroll->setWidget(m_content);
    // The scroll area is in no layout, so it is sized to the window here and again on every
    // resize.
    m_scroll->setGeometry(rect());
    RebuildPages();
}

// Returns an empty name for a null page or for a page without the property.
std::string TRegDataSourceForm::pageSourceName(const QWidget *page)
{
    return page ? page->property(kSourceName).toString().toStdString() : std::string();
}

void TRegDataSourceForm::RebuildPages()
{
    // removeTab does not delete the page widget, so each page is deleted after its tab is taken
    // out.
    while (RegDataPageControl->count() > 0) {
        QWidget *page = RegDataPageControl->widget(0);
        RegDataPageControl->removeTab(0);
        delete page;
    }
    const std::string decimal = decimalSeparator();
    // The largest bottom edge of any description label plus a margin of 20. Value labels do not
    // count toward it.
    int tallest = 0;
    for (const RegDataSourceElement &s : m_sources) {
        auto *page = new QWidget;
        page->setProperty(kSourceName, QString::fromStdString(s.Name));
        RegDataPageControl->addTab(page, QString::fromStdString(regDataTabCaption(s.Name)));
        QLabel *desc = namedLabel(page, "DescLabel", QString::fromStdString(regDataDescriptionText(s)));
        QLabel *val = namedLabel(page, "ValLabel", QString::fromStdString(regDataValueText(s, decimal)));
        desc->setTextFormat(Qt::PlainText);
        val->setTextFormat(Qt::PlainText);
        desc->move(5, 5);
        desc->adjustSize();
        // Wide enough for the longest value the format gives, so growing values keep their
        // right-aligned column until the pages are rebuilt.
        val->adjustSize();
        // The width of this sample number text in the label's font. It gives the value column its
        // minimum width.
        const int widest = val->fontMetrics().horizontalAdvance(QStringLiteral("-8.88888888888888e-308"));
        // The value sits 20 past the description's right edge. For example, a description at x 5
        // and 100 wide puts the value at x 125.
        val->setGeometry(desc->x() + desc->width() + 20, 5, std::max(val->width(), widest), val->height());
        val->setAlignment(Qt::AlignRight | Qt::AlignTop);
        tallest = std::max(tallest, desc->y() + desc->height() + 20);
    }
    // The tabs sit above the pages: the control is that much taller, so the last line stays visible.
    const int height = m_sources.empty() ? 0 : tallest + RegDataPageControl->tabBar()->sizeHint().height();
    RegDataPageControl->resize(RegDataPageControl->width(), height);
    m_content->resize(std::max(RegDataPageControl->width(), 1), std::max(height, 1));
    fitPageControlWidth();
    // Remembers the key of the sources the pages were built from, so RedrawDisplay can tell when
    // the set has changed.
    m_pagesKey = regDataPagesKey(m_sources);
}

// When the key is unchanged, only the value texts are updated and the layout and tabs stay as they
// are.
void TRegDataSourceForm::RedrawDisplay()
{
    // Opening another file or attaching to an acquisition brings other sources: new pages.
    if (regDataPagesKey(m_sources) != m_pagesKey) {
        RebuildPages();
        return;
    }
    const std::string decimal = decimalSeparator();
    for (int i = 0; i < RegDataPageControl->count(); ++i) {
        QWidget *page = RegDataPageControl->widget(i);
        const RegDataSourceElement *s = findRegDataSource(m_sources, pageSourceName(page));
        // A page whose source can no longer be found keeps its last value text.
        if (s == nullptr)
            continue;
        if (auto *val = page->findChild<QLabel *>(QStringLiteral("ValLabel")))
            val->setText(QString::fromStdString(regDataValueText(*s, decimal)));
    }
}

// Resizes the scroll area to the window, then refits the tab control to the new viewport width.
void TRegDataSourceForm::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    m_scroll->setGeometry(rect());
    fitPageControlWidth();
}

// Width is the viewport width minus a margin of 19, but at least 50. A 374 viewport gives 355, the
// starting width. The content then widens to the rightmost value label plus 10 when that is more,
// and the control widens with it, so the scroll area can scroll sideways to that label.
void TRegDataSourceForm::fitPageControlWidth()
{
    // Anchored left, top and right: the control follows the window's width, keeping its margin.
    const int width = std::max(m_scroll->viewport()->width() - 19, 50);
    RegDataPageControl->resize(width, RegDataPageControl->height());
    // The height set by RebuildPages is kept, so a width change never alters the height.
    int needed = RegDataPageControl->height();
    int contentWidth = width;
    for (int i = 0; i < RegDataPageControl->count(); ++i)
        if (auto *val = RegDataPageControl->widget(i)->findChild<QLabel *>(QStringLiteral("ValLabel")))
            contentWidth = std::max(contentWidth, val->x() + val->width() + 10);
    m_content->resize(contentWidth, std::max(needed, 1));
    if (contentWidth > width)
        RegDataPageControl->resize(contentWidth, RegDataPageControl->height());
}

} // namespace corvix
