// SPDX-License-Identifier: GPL-3.0-or-later
// The registered data display: one page per registered data source of the current data, with the
// element descriptions and beside them the current values. A window of its own beside the main
// window, not inside its document area.
#pragma once

#include "main_form_display.h"

#include <QWidget>
#include <string>
#include <vector>

class QScrollArea;
class QTabWidget;

namespace corvix {

struct RegDataSourceElement;

class TRegDataSourceForm : public QWidget, public MainFormDisplay
{
    Q_OBJECT

  public:
    // sources: the viewer state's list, read on every rebuild and redraw.
    explicit TRegDataSourceForm(const std::vector<RegDataSourceElement> &sources, QWidget *parent = nullptr);

    // Throws the pages away and builds one per source.
    void RebuildPages();
    // Rewrites the values of every page from its source; a changed list of sources gets new pages.
    void RedrawDisplay() override;

    QTabWidget *RegDataPageControl = nullptr;

    // The source name a page was built for (its caption escapes "&").
    static std::string pageSourceName(const QWidget *page);

  protected:
    void resizeEvent(QResizeEvent *event) override;

  private:
    void fitPageControlWidth();

    const std::vector<RegDataSourceElement> &m_sources;
    QScrollArea *m_scroll = nullptr;
    QWidget *m_content = nullptr;
    std::string m_pagesKey;
};

} // namespace corvix
