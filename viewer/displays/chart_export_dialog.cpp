// SPDX-License-Identifier: GPL-3.0-or-later
#include "chart_export_dialog.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>
#include <qcustomplot.h>

namespace corvix {

namespace {

constexpr int kMaxPixels = 20000;

} // namespace

ChartExportDialog::ChartExportDialog(QCustomPlot *chart, QWidget *parent) : QDialog(parent), m_chart(chart)
{
    setWindowTitle(QStringLiteral("Export chart"));
    m_format = new QComboBox(this);
    m_format->setObjectName(QStringLiteral("FormatComboBox"));
    m_format->addItems(
        {QStringLiteral("PNG"), QStringLiteral("JPG"), QStringLiteral("BMP"), QStringLiteral("PDF")});
    m_width = new QSpinBox(this);
    m_width->setObjectName(QStringLiteral("WidthSpinBox"));
    m_height = new QSpinBox(this);
    m_height->setObjectName(QStringLiteral("HeightSpinBox"));
    for (QSpinBox *b : {m_width, m_height}) {
        b->setRange(16, kMaxPixels);
        b->setSuffix(QStringLiteral(" px"));
    }
    m_width->setValue(std::max(chart->width(), 16));
    m_height->setValue(std::max(chart->height(), 16));
    m_scale = new QDoubleSpinBox(this);
    m_scale->setObjectName(QStringLiteral("ScaleSpinBox"));
    m_scale->setRange(0.25, 8.0);
    m_scale->setSingleStep(0.25);
    m_scale->setValue(1.0);
    connect(m_format, &QComboBox::currentIndexChanged, this,
            [this](int i) { m_scale->setEnabled(Format(i) != Format::Pdf); });

    auto *form = new QFormLayout;
    form->addRow(QStringLiteral("Format:"), m_format);
    form->addRow(QStringLiteral("Width:"), m_width);
    form->addRow(QStringLiteral("Height:"), m_height);
    form->addRow(QStringLiteral("Scale:"), m_scale);
    auto *buttons = new QDialogButtonBox(this);
    QPushButton *saveButton = buttons->addButton(QStringLiteral("Save..."), QDialogButtonBox::AcceptRole);
    saveButton->setObjectName(QStringLiteral("SaveButton"));
    buttons->addButton(QDialogButtonBox::Close);
    connect(saveButton, &QPushButton::clicked, this, [this] {
        if (save())
            accept();
    });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto *all = new QVBoxLayout(this);
    all->addLayout(form);
    all->addWidget(buttons);
}

ChartExportDialog *ChartExportDialog::openFor(QCustomPlot *chart, QWidget *parent, const QString &objectName)
{
    auto *dialog = new ChartExportDialog(chart, parent);
    dialog->setObjectName(objectName);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
    return dialog;
}

QString ChartExportDialog::extension(Format format)
{
    switch (format) {
    case Format::Png:
        return QStringLiteral("png");
    case Format::Jpg:
        return QStringLiteral("jpg");
    case Format::Bmp:
        return QStringLiteral("bmp");
    case Format::Pdf:
        break;
    }
    return QStringLiteral("pdf");
}

bool ChartExportDialog::exportChart(QCustomPlot *chart, Format format, const QString &path, int width,
                                    int height, double scale)
{
    if (!chart || path.isEmpty() || width < 1 || height < 1 || !(scale > 0))
        return false;
    switch (format) {
    case Format::Png:
        return chart->savePng(path, width, height, scale);
    case Format::Jpg:
        return chart->saveJpg(path, width, height, scale);
    case Format::Bmp:
        return chart->saveBmp(path, width, height, scale);
    case Format::Pdf:
        break;
    }
    return chart->savePdf(path, width, height);
}

bool ChartExportDialog::save()
{
    const Format format = Format(std::max(m_format->currentIndex(), 0));
    const QString ext = extension(format);
    QString path =
        askFileName(m_format->currentText() + QStringLiteral(" files (*.") + ext + QStringLiteral(")"), ext);
    if (path.isEmpty())
        return false;
    if (QFileInfo(path).suffix().isEmpty())
        path += QStringLiteral(".") + ext;
    if (exportChart(m_chart, format, path, m_width->value(), m_height->value(), m_scale->value()))
        return true;
    QMessageBox::warning(this, windowTitle(), QStringLiteral("Could not write %1.").arg(path));
    return false;
}

QString ChartExportDialog::askFileName(const QString &filter, const QString &ext)
{
    QFileDialog dialog(this, windowTitle(), QString(), filter);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setDefaultSuffix(ext);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    return dialog.selectedFiles().front();
}

} // namespace corvix
