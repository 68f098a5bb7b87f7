// SPDX-License-Identifier: GPL-3.0-or-later
// The export dialog a double-click on a display's chart opens: the chart as a PNG, JPG or BMP
// picture or a PDF page, at a chosen width, height and scale.
#pragma once

#include <QDialog>

class QComboBox;
class QCustomPlot;
class QDoubleSpinBox;
class QSpinBox;

namespace corvix {

class ChartExportDialog : public QDialog
{
    Q_OBJECT

  public:
    enum class Format {
        Png,
        Jpg,
        Bmp,
        Pdf,
    };

    ChartExportDialog(QCustomPlot *chart, QWidget *parent = nullptr);
    // Opens the dialog for chart, named objectName, without blocking; it deletes itself on close.
    static ChartExportDialog *openFor(QCustomPlot *chart, QWidget *parent, const QString &objectName);

    // Writes the chart to path in the format; width and height in pixels (points for PDF), scale
    // multiplies the pixels of a picture. False when the file could not be written.
    static bool exportChart(QCustomPlot *chart, Format format, const QString &path, int width, int height,
                            double scale);
    // "png", "jpg", "bmp" or "pdf".
    static QString extension(Format format);

    QComboBox *formatBox() const { return m_format; }
    QSpinBox *widthBox() const { return m_width; }
    QSpinBox *heightBox() const { return m_height; }
    QDoubleSpinBox *scaleBox() const { return m_scale; }
    // "Save...": asks for the file and writes it; false when cancelled or not written.
    bool save();

  protected:
    // The save dialog; empty when cancelled.
    virtual QString askFileName(const QString &filter, const QString &extension);

  private:
    QCustomPlot *m_chart;
    QComboBox *m_format = nullptr;
    QSpinBox *m_width = nullptr, *m_height = nullptr;
    QDoubleSpinBox *m_scale = nullptr;
};

} // namespace corvix
