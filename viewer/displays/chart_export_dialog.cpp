// SPDX-License-Identifier: GPL-3.0-or-later
#include "chart_export_dialog.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QGroupBox>
#include <QMenu>
#include <QMessageBox>
#include <QPrintDialog>
#include <QPrinter>
#include <QPushButton>
#include <QSpinBox>
#include <QSvgGenerator>
#include <QVBoxLayout>
#include <algorithm>
#include <qcustomplot.h>

namespace corvix {

namespace {

// Upper bound of the width and height spin boxes, and the limit exportChart enforces for callers
// that bypass them.
constexpr int kMaxPixels = 20000;

// PDF and SVG are drawn as vectors, so the scale spin box has no effect for them and is disabled.
bool vectorFormat(ChartExportDialog::Format f)
{
    return f == ChartExportDialog::Format::Pdf || f == ChartExportDialog::Format::Svg;
}

// Puts the vectorized and no-caching painter modes on, so the chart paints into the generator
// directly rather than through cached pixmaps. The view box equals the size, so one unit is one
// pixel.
bool saveSvg(QCustomPlot *chart, const QString &path, int width, int height)
{
    QSvgGenerator svg;
    svg.setFileName(path);
    svg.setSize(QSize(width, height));
    svg.setViewBox(QRect(0, 0, width, height));
    svg.setTitle(chart->window()->windowTitle());
    QCPPainter painter;
    if (!painter.begin(&svg))
        return false;
    painter.setMode(QCPPainter::pmVectorized);
    painter.setMode(QCPPainter::pmNoCaching);
    chart->toPainter(&painter, width, height);
    if (!painter.end())
        return false;
    // The generator reports no write errors of its own.
    return QFileInfo(path).size() > 0;
}

} // namespace

// The formats are added in enum order, so a combo index equals int(Format). save() and
// addChartExportActions depend on this.
ChartExportDialog::ChartExportDialog(QCustomPlot *chart, QWidget *parent, ChartExportContext context)
    : QDialog(parent), m_chart(chart), m_context(std::move(context))
{
    setWindowTitle(QStringLiteral("Export chart"));
    m_format = new QComboBox(this);
    m_format->setObjectName(QStringLiteral("FormatComboBox"));
    for (Format f : {Format::Png, Format::Jpg, Format::Bmp, Format::Pdf, Format::Svg})
        m_format->addItem(formatName(f));
    m_width = new QSpinBox(this);
    m_width->setObjectName(QStringLiteral("WidthSpinBox"));
    m_height = new QSpinBox(this);
    m_height->setObjectName(QStringLiteral("HeightSpinBox"));
    for (QSpinBox *b : {m_width, m_height}) {
        b->setRange(16, kMaxPixels);
        b->setSuffix(QStringLiteral(" px"));
    }
    // The initial size is the chart's on-screen size, raised to the spin boxes' minimum of 16.
    m_width->setValue(std::max(chart->width(), 16));
    m_height->setValue(std::max(chart->height(), 16));
    m_scale = new QDoubleSpinBox(this);
    m_scale->setObjectName(QStringLiteral("ScaleSpinBox"));
    m_scale->setRange(0.25, 8.0);
    m_scale->setSingleStep(0.25);
    m_scale->setValue(1.0);
    // Keeps the scale box's enabled state in step with the chosen format.
    connect(m_format, &QComboBox::currentIndexChanged, this,
            [this](int i) { m_scale->setEnabled(!vectorFormat(Format(i))); });

    auto *form = new QFormLayout;
    form->addRow(QStringLiteral("Format:"), m_format);
    form->addRow(QStringLiteral("Width:"), m_width);
    form->addRow(QStringLiteral("Height:"), m_height);
    form->addRow(QStringLiteral("Scale:"), m_scale);
    auto *buttons = new QDialogButtonBox(this);
    QPushButton *saveButton = buttons->addButton(QStringLiteral("Save..."), QDialogButtonBox::AcceptRole);
    saveButton->setObjectName(QStringLiteral("SaveButton"));
    QPushButton *printButton = buttons->addButton(QStringLiteral("Print..."), QDialogButtonBox::ActionRole);
    printButton->setObjectName(QStringLiteral("PrintButton"));
    buttons->addButton(QDialogButtonBox::Close);
    // The dialog closes only after a successful save or print; a cancel or a failure keeps it open
    // with its settings.
    connect(saveButton, &QPushButton::clicked, this, [this] {
        if (save())
            accept();
    });
    connect(printButton, &QPushButton::clicked, this, [this] {
        if (print())
            accept();
    });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto *all = new QVBoxLayout(this);
    all->addLayout(form);
    if (!m_context.TextExports.empty()) {
        // The display's data, as its popup menu writes them.
        auto *text = new QGroupBox(QStringLiteral("Data as text"), this);
        text->setObjectName(QStringLiteral("TextExportGroupBox"));
        auto *list = new QVBoxLayout(text);
        for (const ChartTextExport &e : m_context.TextExports) {
            auto *b = new QPushButton(e.Caption, text);
            b->setObjectName(e.ObjectName);
            // A button without a Run function is disabled, because clicking it would call an empty
            // std::function.
            b->setEnabled(e.Enabled && bool(e.Run));
            // The style's hint leaves no room for the last glyph's overhang: a character more
            // keeps long captions whole.
            b->setMinimumWidth(b->sizeHint().width() + b->fontMetrics().averageCharWidth());
            // Run is captured by copy, so the button keeps working independently of m_context.
            connect(b, &QPushButton::clicked, this, [run = e.Run] { run(); });
            list->addWidget(b);
        }
        all->addWidget(text);
    }
    all->addWidget(buttons);
}

// open() shows the dialog modally without blocking the caller. WA_DeleteOnClose frees it when it
// closes, so the returned pointer is only valid until then.
ChartExportDialog *ChartExportDialog::openFor(QCustomPlot *chart, QWidget *parent, const QString &objectName,
                                              ChartExportContext context)
{
    auto *dialog = new ChartExportDialog(chart, parent, std::move(context));
    dialog->setObjectName(objectName);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
    return dialog;
}

QString ChartExportDialog::extension(Format format)
{
    return formatName(format).toLower();
}

QString ChartExportDialog::formatName(Format format)
{
    switch (format) {
    case Format::Png:
        return QStringLiteral("PNG");
    case Format::Jpg:
        return QStringLiteral("JPG");
    case Format::Bmp:
        return QStringLiteral("BMP");
    case Format::Pdf:
        return QStringLiteral("PDF");
    case Format::Svg:
        break;
    }
    return QStringLiteral("SVG");
}

// Rejects a null chart, an empty path, a size outside 1..kMaxPixels and a scale that is not
// positive (NaN included) before any file is touched. PDF gets no scale argument.
bool ChartExportDialog::exportChart(QCustomPlot *chart, Format format, const QString &path, int width,
                                    int height, double scale)
{
    if (!chart || path.isEmpty() || width < 1 || height < 1 || width > kMaxPixels || height > kMaxPixels ||
        !(scale > 0))
        return false;
    switch (format) {
    case Format::Png:
        return chart->savePng(path, width, height, scale);
    case Format::Jpg:
        return chart->saveJpg(path, width, height, scale);
    case Format::Bmp:
        return chart->saveBmp(path, width, height, scale);
    case Format::Svg:
        return saveSvg(chart, path, width, height);
    case Format::Pdf:
        break;
    }
    return chart->savePdf(path, width, height);
}

// One factor scales both axes, so the chart keeps its shape and fills the tighter page dimension.
// Example: a 4000x3000 page and an 800x400 chart give min(5, 7.5) = 5, which draws 4000x2000.
bool ChartExportDialog::printChart(QCustomPlot *chart, QPrinter &printer)
{
    if (!chart || chart->width() < 1 || chart->height() < 1)
        return false;
    QCPPainter painter;
    if (!painter.begin(&printer))
        return false;
    painter.setMode(QCPPainter::pmVectorized);
    painter.setMode(QCPPainter::pmNoCaching);
    const QRectF page = printer.pageLayout().paintRectPixels(printer.resolution());
    const double w = chart->width(), h = chart->height();
    const double scale = std::min(page.width() / w, page.height() / h);
    painter.scale(scale, scale);
    chart->toPainter(&painter, int(w), int(h));
    return painter.end();
}

bool ChartExportDialog::save()
{
    // An index of -1 (no selection) is clamped to PNG. The filter reads, for example, "PNG files
    // (*.png)".
    const Format format = Format(std::max(m_format->currentIndex(), 0));
    const QString ext = extension(format);
    QString path =
        askFileName(m_format->currentText() + QStringLiteral(" files (*.") + ext + QStringLiteral(")"), ext);
    if (path.isEmpty())
        return false;
    // Appends the extension when the chosen name has none, so the file on disk matches the format
    // written.
    if (QFileInfo(path).suffix().isEmpty())
        path += QStringLiteral(".") + ext;
    if (exportChart(m_chart, format, path, m_width->value(), m_height->value(), m_scale->value()))
        return true;
    QMessageBox::warning(this, windowTitle(), QStringLiteral("Could not write %1.").arg(path));
    return false;
}

bool ChartExportDialog::print()
{
    QPrinter printer(QPrinter::HighResolution);
    // The page orientation follows the chart's shape, so a wide chart gets the wider page side.
    printer.setPageOrientation(m_chart->width() >= m_chart->height() ? QPageLayout::Landscape
                                                                     : QPageLayout::Portrait);
    printer.setDocName(m_chart->window()->windowTitle());
    if (!askPrinter(printer))
        return false;
    if (printChart(m_chart, printer))
        return true;
    QMessageBox::warning(this, windowTitle(), QStringLiteral("Could not print the chart."));
    return false;
}

// Opens in the context's folder and proposes BaseName plus the extension when a base name is
// given. It is virtual so the dialog can be driven without a real file dialog.
QString ChartExportDialog::askFileName(const QString &filter, const QString &ext)
{
    QFileDialog dialog(this, windowTitle(), m_context.Folder, filter);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setDefaultSuffix(ext);
    if (!m_context.BaseName.isEmpty())
        dialog.selectFile(m_context.BaseName + QStringLiteral(".") + ext);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    return dialog.selectedFiles().front();
}

bool ChartExportDialog::askPrinter(QPrinter &printer)
{
    QPrintDialog dialog(&printer, this);
    return dialog.exec() == QDialog::Accepted;
}

// Each save entry builds a dialog on the stack that is never shown and sets its format through the
// combo index. It then calls save(), so the file dialog appears with the chart's own size at scale
// 1. context is evaluated at trigger time, and printing uses no context.
void addChartExportActions(QMenu *menu, QCustomPlot *chart, std::function<ChartExportContext()> context)
{
    menu->addSeparator();
    struct Entry
    {
        const char *Name, *Caption;
        ChartExportDialog::Format Format;
    };
    const Entry entries[] = {{"SaveChartPng", "Save chart as PNG...", ChartExportDialog::Format::Png},
                             {"SaveChartSvg", "Save chart as SVG...", ChartExportDialog::Format::Svg},
                             {"SaveChartPdf", "Save chart as PDF...", ChartExportDialog::Format::Pdf}};
    for (const Entry &e : entries) {
        QAction *a = menu->addAction(QString::fromLatin1(e.Caption));
        a->setObjectName(QString::fromLatin1(e.Name));
        QObject::connect(a, &QAction::triggered, chart, [chart, context, format = e.Format] {
            ChartExportDialog d(chart, chart->window(), context ? context() : ChartExportContext{});
            d.formatBox()->setCurrentIndex(int(format));
            d.save();
        });
    }
    QAction *print = menu->addAction(QStringLiteral("Print chart..."));
    print->setObjectName(QStringLiteral("PrintChart"));
    QObject::connect(print, &QAction::triggered, chart, [chart] {
        ChartExportDialog d(chart, chart->window());
        d.print();
    });
}

} // namespace corvix
