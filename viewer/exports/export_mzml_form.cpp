// SPDX-License-Identifier: GPL-3.0-or-later
#include "export_mzml_form.h"

#include "data_file_access.h"
#include "datafile.h"
#include "export_selection_box.h"
#include "main_form.h"
#include "object_name.h"
#include "timer_tick.h"

#include <QCheckBox>
#include <QFile>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace corvix {

namespace {

// Converts a std::string to a QString, reading its bytes as UTF-8, for the labels and messages.
QString text(const std::string &s)
{
    return QString::fromStdString(s);
}

} // namespace

TExportMzmlForm::TExportMzmlForm(TMainForm &form, DataFileAccess &access, QWidget *parent)
    : ExportDialog(form, QString(), QString(), QString(), parent), m_access(access)
{
    setObjectName(QStringLiteral("ExportMzmlForm"));
    setWindowTitle(QStringLiteral("Export mzML"));
    auto *top = new QVBoxLayout(this);
    // The dialog takes its layout's size hint and cannot be resized by hand. It adjusts to the
    // radio labels set below.
    top->setSizeConstraint(QLayout::SetFixedSize);
    auto *source = new QHBoxLayout;
    source->addWidget(new QLabel(QStringLiteral("Data source:"), this));
    DataSourceLabel = named(new QLabel(QStringLiteral("No HDF5 data available"), this), "DataSourceLabel");
    source->addWidget(DataSourceLabel, 1);
    top->addLayout(source);
    auto *outRow = new QHBoxLayout;
    outRow->addWidget(new QLabel(QStringLiteral("Output file name"), this));
    OutFileLabel = named(new QLineEdit(this), "OutFileLabel");
    OutFileLabel->setMinimumWidth(300);
    outRow->addWidget(OutFileLabel, 1);
    top->addLayout(outRow);

    auto *type = named(new QGroupBox(QStringLiteral("Data type"), this), "DataTypeRadioGroup");
    auto *tl = new QVBoxLayout(type);
    Profile = named(new QRadioButton(QStringLiteral("Profile spectra"), type), "ProfileRadioButton");
    Centroid = named(new QRadioButton(QStringLiteral("Centroid spectra"), type), "CentroidRadioButton");
    tl->addWidget(Profile);
    tl->addWidget(Centroid);
    top->addWidget(type);

    SelectionBox = new ExportSelectionBox(this);
    top->addWidget(SelectionBox);

    CompressCheckBox =
        named(new QCheckBox(QStringLiteral("Compress the arrays (zlib)"), this), "CompressCheckBox");
    CompressCheckBox->setChecked(true);
    top->addWidget(CompressCheckBox);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    CancelButton = named(new QPushButton(QStringLiteral("Cancel"), this), "CancelButton");
    ExportMzmlButton = named(new QPushButton(QStringLiteral("Export"), this), "ExportMzmlButton");
    ExportMzmlButton->setEnabled(false);
    buttons->addWidget(CancelButton);
    buttons->addWidget(ExportMzmlButton);
    top->addLayout(buttons);
    connect(CancelButton, &QPushButton::clicked, this, &TExportMzmlForm::reject);
    connect(ExportMzmlButton, &QPushButton::clicked, this, &TExportMzmlForm::ExportMzmlButtonClick);

    // Creation: counts from the file, the rest from the viewer as it is now.
    const std::string path = m_form.DataFileName;
    TH5Descriptor d{};
    // Both radios start disabled, so a missing or unreadable file leaves them off. m_fileKnown
    // also stays false, which keeps Export disabled.
    Profile->setEnabled(false);
    Centroid->setEnabled(false);
    if (path.empty() || m_access.getDescriptor(path.c_str(), &d) != 4)
        return;
    takeFileAndViewer(m_job, path, d);
    m_job.SoftwareVersion = viewerVersionText();
    // This directory part is placed directly in front of the file name when the target path is
    // built.
    m_outputDir = directoryPart(path);
    OutFileLabel->setText(text(baseNameOfDataFile(path) + ".mzML"));
    DataSourceLabel->setText(text(path));
    // The profile point count is Last - First + 1, clamped at 0. For example, First 100 and Last
    // 99 gives 0 points.
    const SampleRange profile = mzmlProfileSamples(m_job.Calib, d.NbrSamples);
    Profile->setText(QStringLiteral("Profile spectra (%1 points/spectrum)")
                         .arg(std::max(0, profile.Last - profile.First + 1)));
    Centroid->setText(QStringLiteral("Centroid spectra (%1 points/spectrum)").arg(d.NbrPeaks));
    // Centroid spectra need peak data that match the viewer's peak table.
    const bool sticks = d.HasPeakData && d.NbrPeaks > 0 && size_t(d.NbrPeaks) <= m_job.PeakMasses.size();
    const bool tof = d.HasTofData && profile.Last >= profile.First;
    Centroid->setEnabled(sticks);
    Profile->setEnabled(tof);
    (tof || !sticks ? Profile : Centroid)->setChecked(true);
    SelectionBox->setFile(d, V.CurrentSegment, V.CurrentBuf, V.CurrentWrite);
    // Export is possible when at least one data type is usable.
    m_fileKnown = sticks || tof;
    ExportMzmlButton->setEnabled(m_fileKnown);
}

void TExportMzmlForm::ExportMzmlButtonClick()
{
    if (running() || !m_fileKnown)
        return;
    MzmlJob job = m_job;
    job.Centroided = Centroid->isChecked();
    job.Compressed = CompressCheckBox->isChecked();
    // The selection box writes its segment, buf and write choice into the job copy.
    SelectionBox->fillJob(job);
    const std::string name = QFile::encodeName(OutFileLabel->text()).toStdString();
    // Only the file name typed in the edit is checked; the directory comes from the data file.
    if (const std::string problem = fileNameProblem(name); !problem.empty()) {
        if (ShowMessage)
            ShowMessage(text(problem));
        return;
    }
    // An existing file is replaced; it stays until the new one is complete.
    const std::string target = m_outputDir + name;
    // The dialog closes only when the export finished with outcome Done.
    const ExportOutcome outcome =
        runWithProgress(ExportMzmlButton, ReplacePolicy::Replace,
                        [&](ExportSession &session) { runMzmlExport(m_access, job, target, session); });
    if (outcome.kind == ExportOutcome::Done)
        accept();
}

} // namespace corvix
