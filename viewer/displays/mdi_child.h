// SPDX-License-Identifier: GPL-3.0-or-later
// Base of every display window: a child of the main window's multiple-document area, drawn from
// the cache and V. It tells the host when it closes, copies itself to the clipboard as a bitmap,
// runs text exports with the common conventions and measures the extents of its chart.
#pragma once

#include "axis_scaling.h"
#include "chart_export_dialog.h"
#include "chart_interaction.h"
#include "display_host.h"
#include "main_form_display.h"
#include "number_format.h"

#include <QWidget>
#include <functional>
#include <memory>
#include <string>

class QAction;
class QCustomPlot;
class QToolButton;

namespace corvix {

class TMDIChild : public QWidget, public MainFormDisplay
{
    Q_OBJECT

  public:
    TMDIChild(TDisplayHost *host, DisplayKind kind, QWidget *parent = nullptr);
    // The same for a host that lives as long as the window.
    TMDIChild(std::unique_ptr<TDisplayHost> host, DisplayKind kind, QWidget *parent = nullptr);
    ~TMDIChild() override;

    DisplayKind kind() const { return m_kind; }
    // Reloads every series from the cache and V and applies the window's options.
    virtual void RedrawDisplay() = 0;

    // Over the visible series of a chart: (smallest minimum x from 1e50, largest maximum x from 0).
    static AxisRange ChartXExtent(QCustomPlot *chart);
    // Over the visible series with points: yMin, yMax, smallest positive y (0 when none).
    static YExtent ChartYExtent(QCustomPlot *chart);

    // Separators of the user's locale for label texts.
    static NumberSeparators localeSeparators();

  signals:
    void closed();

  protected:
    void closeEvent(QCloseEvent *event) override;
    // Called when the window closes, before the host is told.
    virtual void FormClose() {}

    TDisplayHost *host() const { return m_host; }

    // The copy button "BitBtn1".
    QToolButton *createCopyButton();
    // Puts a bitmap of the whole child window (its frame included) on the clipboard.
    void copyToClipboard();

    // Asks for the export file (title, proposed name in the data file's folder) and writes the
    // bytes made by makeBytes. A file that cannot be written is reported.
    void runTextExport(const QString &dialogTitle, const std::string &suffix,
                       const std::function<std::string()> &makeBytes);
    // For chart pictures: the data file's folder and a name after the text exports' naming, with
    // the text exports given.
    ChartExportContext chartExportContext(std::vector<ChartTextExport> textExports = {}) const;
    // Text exports for the export dialog from popup-menu actions: caption, enabled state, trigger.
    static std::vector<ChartTextExport> textExportsOf(std::initializer_list<QAction *> actions);
    // Wheel zoom, zoom history and the cursor readout on chart; the readout goes to the host.
    ChartInteraction *installChartInteraction(QCustomPlot *chart, ChartInteraction::Hooks hooks = {});

    // The save dialog; empty when cancelled.
    virtual QString askExportFileName(const QString &dialogTitle, const QString &folder, const QString &name);

  private:
    std::unique_ptr<TDisplayHost> m_ownedHost;
    TDisplayHost *m_host;
    DisplayKind m_kind;
};

} // namespace corvix
