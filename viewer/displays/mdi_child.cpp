// SPDX-License-Identifier: GPL-3.0-or-later
#include "mdi_child.h"

#include "chart_zoom.h"
#include "text_export.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QFileDialog>
#include <QIcon>
#include <QLocale>
#include <QMdiSubWindow>
#include <QMessageBox>
#include <QPointer>
#include <QStyle>
#include <QToolButton>
#include <qcustomplot.h>

namespace corvix {

TMDIChild::TMDIChild(TDisplayHost *host, DisplayKind kind, QWidget *parent)
    : QWidget(parent), m_host(host), m_kind(kind)
{
    setWindowTitle(QStringLiteral("MDI Child"));
    // Qt deletes the widget after it closes, so a host owned through m_ownedHost goes with it.
    setAttribute(Qt::WA_DeleteOnClose);
}

TMDIChild::TMDIChild(std::unique_ptr<TDisplayHost> host, DisplayKind kind, QWidget *parent)
    : TMDIChild(host.get(), kind, parent)
{
    // The delegated constructor has already set m_host to the same pointer; this line only takes
    // ownership, keeping the host alive as long as the window.
    m_ownedHost = std::move(host);
}

TMDIChild::~TMDIChild() = default;

// The order matters: the window's own cleanup runs first, then the cursor readout is cleared with
// empty text, then the host is told which display kind closed, and only then do listeners receive
// closed.
void TMDIChild::closeEvent(QCloseEvent *event)
{
    FormClose();
    // m_host may be null when the non-owning constructor was given none.
    if (m_host != nullptr) {
        m_host->showCursorReadout({});
        m_host->displayClosed(m_kind);
    }
    emit closed();
    event->accept();
}

namespace {

// The style's save icon, made once for every display window: the style decodes its images at
// every size each time it is asked.
QIcon saveIcon(QStyle *style)
{
    // The QPointer becomes null if the style is destroyed, so a new style is never matched against
    // a stale address and the icon is fetched again.
    static QPointer<QStyle> cachedFor;
    static QIcon icon;
    if (cachedFor != style || icon.isNull()) {
        icon = style->standardIcon(QStyle::SP_DialogSaveButton);
        cachedFor = style;
    }
    return icon;
}

} // namespace

QToolButton *TMDIChild::createCopyButton()
{
    auto *b = new QToolButton(this);
    b->setObjectName(QStringLiteral("BitBtn1"));
    b->setIcon(saveIcon(style()));
    b->setToolTip(QStringLiteral("Copies the contents of the child window to the clipboard."));
    connect(b, &QToolButton::clicked, this, &TMDIChild::copyToClipboard);
    return b;
}

void TMDIChild::copyToClipboard()
{
    // Inside an MDI subwindow, the frame with its title bar is grabbed; otherwise only this widget
    // is.
    QWidget *frame = qobject_cast<QMdiSubWindow *>(parentWidget()) ? parentWidget() : this;
    QApplication::clipboard()->setImage(frame->grab().toImage());
}

NumberSeparators TMDIChild::localeSeparators()
{
    // A default-constructed QLocale is the application's current default locale.
    const QLocale loc;
    return {loc.decimalPoint().toStdString(), loc.groupSeparator().toStdString()};
}

QString TMDIChild::askExportFileName(const QString &dialogTitle, const QString &folder, const QString &name)
{
    QFileDialog dlg(this, dialogTitle, folder, QStringLiteral("Text files (*.txt)"));
    dlg.setAcceptMode(QFileDialog::AcceptSave);
    dlg.setDefaultSuffix(QStringLiteral("txt"));
    dlg.selectFile(name);
    // An empty string means the dialog was cancelled. The default suffix adds ".txt" only when the
    // typed name has none.
    if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty())
        return {};
    return dlg.selectedFiles().front();
}

void TMDIChild::runTextExport(const QString &dialogTitle, const std::string &suffix,
                              const std::function<std::string()> &makeBytes)
{
    // The proposal is derived from the host's current data file name and the given suffix.
    const ProposedExportFile proposal = proposedExportFile(m_host->dataFileName(), suffix);
    const QString path = askExportFileName(dialogTitle, QString::fromStdString(proposal.Folder),
                                           QString::fromStdString(proposal.Name));
    if (path.isEmpty())
        return;
    // makeBytes runs only after a path has been chosen, so a cancelled dialog costs no export
    // work.
    if (!writeExportFile(path.toStdString(), makeBytes()))
        QMessageBox::warning(this, dialogTitle, QStringLiteral("Cannot write the file %1").arg(path));
}

ChartExportContext TMDIChild::chartExportContext(std::vector<ChartTextExport> textExports) const
{
    const ProposedExportFile f = proposedChartFile(m_kind, V, m_host->dataFileName());
    return {QString::fromStdString(f.Folder), QString::fromStdString(f.Name), std::move(textExports)};
}

std::vector<ChartTextExport> TMDIChild::textExportsOf(std::initializer_list<QAction *> actions)
{
    std::vector<ChartTextExport> out;
    // Null actions are skipped. Text, name and enabled state are copied at call time; the QPointer
    // makes a trigger after the action has been deleted do nothing.
    for (QAction *a : actions)
        if (a != nullptr)
            out.push_back({a->text(), a->objectName() + QStringLiteral("Button"), a->isEnabled(),
                           [p = QPointer<QAction>(a)] {
                               if (p)
                                   p->trigger();
                           }});
    return out;
}

ChartInteraction *TMDIChild::installChartInteraction(QCustomPlot *chart, ChartInteraction::Hooks hooks)
{
    // Any Readout already set in hooks is replaced, so cursor text always goes to the host's
    // readout.
    hooks.Readout = [this](const std::string &text) { m_host->showCursorReadout(text); };
    return ChartInteraction::install(chart, std::move(hooks));
}

namespace {

SeriesExtent extentOf(QCPAbstractPlottable *p)
{
    SeriesExtent e;
    e.Visible = p->visible();
    bool found = false;
    const QCPRange keys = p->getKeyRange(found, QCP::sdBoth);
    // A series without points returns with HasPoints false and no bounds set.
    if (!found)
        return e;
    e.HasPoints = true;
    e.XMin = keys.lower;
    e.XMax = keys.upper;
    const QCPRange values = p->getValueRange(found, QCP::sdBoth);
    if (found) {
        e.YMin = values.lower;
        e.YMax = values.upper;
    }
    // The smallest positive value is kept apart from the full range, for a logarithmic axis that
    // cannot show values at or below zero.
    const QCPRange positive = p->getValueRange(found, QCP::sdPositive);
    if (found)
        e.YMinPositive = positive.lower;
    return e;
}

std::vector<SeriesExtent> extents(QCustomPlot *chart)
{
    std::vector<SeriesExtent> out;
    // Each plottable except error bars yields one extent, in the chart's order.
    for (int i = 0; i < chart->plottableCount(); ++i) {
        QCPAbstractPlottable *p = chart->plottable(i);
        // Error bars belong to the series that holds their points.
        if (qobject_cast<QCPErrorBars *>(p) != nullptr)
            continue;
        out.push_back(extentOf(p));
    }
    return out;
}

} // namespace

AxisRange TMDIChild::ChartXExtent(QCustomPlot *chart)
{
    return chartXExtent(extents(chart));
}

YExtent TMDIChild::ChartYExtent(QCustomPlot *chart)
{
    return chartYExtent(extents(chart));
}

} // namespace corvix
