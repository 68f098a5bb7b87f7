// SPDX-License-Identifier: GPL-3.0-or-later
// The export dialog a double-click on a display's chart opens: the chart as a PNG, JPG or BMP
// picture at a chosen width, height and scale, or as an SVG drawing or a PDF page; printing; and
// the display's own text exports. The chart entries of the displays' popup menus use the same
// writers.
#pragma once

#include <QDialog>
#include <QString>
#include <functional>
#include <vector>

class QComboBox;
class QCustomPlot;
class QDoubleSpinBox;
class QMenu;
class QPrinter;
class QPushButton;
class QSpinBox;

namespace corvix {

// A text export of the display, offered in the dialog as a button.
struct ChartTextExport
{
    QString Caption;
    QString ObjectName;
    bool Enabled = true;
    std::function<void()> Run;
};

// What the display tells the dialog: where to propose the file and its name without extension
// (empty: no proposal), and its text exports.
struct ChartExportContext
{
    QString Folder;
    QString BaseName;
    std::vector<ChartTextExport> TextExports;
};

class ChartExportDialog : public QDialog
{
    Q_OBJECT

  public:
    enum class Format {
        Png,
        Jpg,
        Bmp,
        Pdf,
        Svg,
    };

    ChartExportDialog(QCustomPlot *chart, QWidget *parent = nullptr, ChartExportContext context = {});
    // Opens the dialog for chart, named objectName, without blocking; it deletes itself on close.
    static ChartExportDialog *openFor(QCustomPlot *chart, QWidget *parent, const QString &objectName,
                                      ChartExportContext context = {});

    // Writes the chart to path in the format; width and height in pixels (points for PDF and SVG),
    // scale multiplies the pixels of a picture. False when the file could not be written.
    static bool exportChart(QCustomPlot *chart, Format format, const QString &path, int width, int height,
                            double scale);
    // Draws the chart on one page of printer, as large as the page allows, keeping its shape.
    static bool printChart(QCustomPlot *chart, QPrinter &printer);
    // "png", "jpg", "bmp", "pdf" or "svg".
    static QString extension(Format format);
    // "PNG", "JPG", "BMP", "PDF" or "SVG".
    static QString formatName(Format format);

    QComboBox *formatBox() const { return m_format; }
    QSpinBox *widthBox() const { return m_width; }
    QSpinBox *heightBox() const { return m_height; }
    QDoubleSpinBox *scaleBox() const { return m_scale; }
    // "Save...": asks for the file and writes it; false when cancelled or not written.
    bool save();
    // "Print...": asks for the printer and prints; false when cancelled or not printed.
    bool print();

  protected:
    // The save dialog; empty when cancelled.
    virtual QString askFileName(const QString &filter, const QString &extension);
    // The print dialog; false when cancelled.
    virtual bool askPrinter(QPrinter &printer);

  private:
    QCustomPlot *m_chart;
    ChartExportContext m_context;
    QComboBox *m_format = nullptr;
    QSpinBox *m_width = nullptr, *m_height = nullptr;
    QDoubleSpinBox *m_scale = nullptr;
};

// Appends the chart entries to a display's popup menu: a separator, "Save chart as PNG...",
// "Save chart as SVG...", "Save chart as PDF..." (at the chart's size) and "Print chart...".
// context is asked when an entry is chosen.
void addChartExportActions(QMenu *menu, QCustomPlot *chart, std::function<ChartExportContext()> context);

} // namespace corvix
