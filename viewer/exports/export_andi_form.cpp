// SPDX-License-Identifier: GPL-3.0-or-later
#include "export_andi_form.h"

#include "data_file_access.h"
#include "datafile.h"
#include "export_selection_box.h"
#include "main_form.h"
#include "number_text.h"
#include "object_name.h"

#include <QCheckBox>
#include <QFile>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace corvix {

namespace {

QString text(const std::string &s)
{
    return QString::fromStdString(s);
}

} // namespace

// Builds the dialog, then fills it from the viewer's current data file. With no file, or an
// unreadable descriptor, it keeps the Export button disabled.
TExportAndiForm::TExportAndiForm(TMainForm &form, DataFileAccess &access, QWidget *parent)
    : ExportDialog(form, QString(), QString(), QString(), parent), m_access(access)
{
    setObjectName(QStringLiteral("ExportAndiForm"));
    setWindowTitle(QStringLiteral("Export ANDI/MS"));
    auto *top = new QVBoxLayout(this);
    top->setSizeConstraint(QLayout::SetFixedSize); // a dialog of fixed size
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
    Centroided = named(new QRadioButton(type), "CentroidedRadioButton");
    Continuum = named(new QRadioButton(type), "ContinuumRadioButton");
    tl->addWidget(Centroided);
    tl->addWidget(Continuum);
    top->addWidget(type);

    SelectionBox = new ExportSelectionBox(this);
    top->addWidget(SelectionBox);

    auto *filter = new QGroupBox(QStringLiteral("Data filter"), this);
    auto *fl = new QGridLayout(filter);
    MassRangeCheckBox = named(new QCheckBox(QStringLiteral("mass range"), filter), "MassRangeCheckBox");
    MinMassRangeEdit = named(new QLineEdit(filter), "MinMassRangeEdit");
    MaxMassRangeEdit = named(new QLineEdit(filter), "MaxMassRangeEdit");
    auto *minLabel = new QLabel(QStringLiteral("min."), filter);
    auto *maxLabel = new QLabel(QStringLiteral("max."), filter);
    fl->addWidget(MassRangeCheckBox, 0, 0);
    fl->addWidget(minLabel, 0, 1);
    fl->addWidget(MinMassRangeEdit, 0, 2);
    fl->addWidget(maxLabel, 0, 3);
    fl->addWidget(MaxMassRangeEdit, 0, 4);
    MinIntensityCheckBox =
        named(new QCheckBox(QStringLiteral("minimal intensity"), filter), "MinIntensityCheckBox");
    MinIntensityEdit = named(new QLineEdit(QStringLiteral("0.0"), filter), "MinIntensityEdit");
    auto *ionsLabel = new QLabel(QStringLiteral("ions/ex. (centroid)"), filter);
    auto *mvLabel = new QLabel(QStringLiteral("mV (continuum)"), filter);
    fl->addWidget(MinIntensityCheckBox, 1, 0);
    fl->addWidget(MinIntensityEdit, 1, 2);
    fl->addWidget(ionsLabel, 1, 3, 1, 2);
    fl->addWidget(mvLabel, 2, 3, 1, 2);
    MinRelIntensityCheckBox =
        named(new QCheckBox(QStringLiteral("min. rel. intensity"), filter), "MinRelIntensityCheckBox");
    MinRelIntensityEdit = named(new QLineEdit(QStringLiteral("0.0"), filter), "MinRelIntensityEdit");
    auto *pctLabel = new QLabel(QStringLiteral("% of maximum"), filter);
    auto *perLabel = new QLabel(QStringLiteral("(per spectrum)"), filter);
    fl->addWidget(MinRelIntensityCheckBox, 3, 0);
    fl->addWidget(MinRelIntensityEdit, 3, 2);
    fl->addWidget(pctLabel, 3, 3);
    fl->addWidget(perLabel, 3, 4);
    top->addWidget(filter);
    // Each filter field and its labels start disabled; only the filter's check box enables them.
    for (QWidget *w : std::initializer_list<QWidget *>{MinMassRangeEdit, MaxMassRangeEdit, minLabel, maxLabel,
                                                       MinIntensityEdit, ionsLabel, mvLabel,
                                                       MinRelIntensityEdit, pctLabel, perLabel})
        w->setEnabled(false);
    // The lambdas copy the pointers to the constructor's local labels, and reach the member
    // widgets through this.
    connect(MassRangeCheckBox, &QCheckBox::clicked, this, [=, this] {
        filterBoxClick(MassRangeCheckBox, {MinMassRangeEdit, MaxMassRangeEdit, minLabel, maxLabel},
                       MinMassRangeEdit, MaxMassRangeEdit, QString());
    });
    connect(MinIntensityCheckBox, &QCheckBox::clicked, this, [=, this] {
        filterBoxClick(MinIntensityCheckBox, {MinIntensityEdit, ionsLabel, mvLabel}, MinIntensityEdit,
                       nullptr, QStringLiteral("0.0"));
    });
    connect(MinRelIntensityCheckBox, &QCheckBox::clicked, this, [=, this] {
        filterBoxClick(MinRelIntensityCheckBox, {MinRelIntensityEdit, pctLabel, perLabel},
                       MinRelIntensityEdit, nullptr, QStringLiteral("0.0"));
    });

    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    CancelButton = named(new QPushButton(QStringLiteral("Cancel"), this), "CancelButton");
    ExportAndiButton = named(new QPushButton(QStringLiteral("Export"), this), "ExportAndiButton");
    ExportAndiButton->setEnabled(false);
    buttons->addWidget(CancelButton);
    buttons->addWidget(ExportAndiButton);
    top->addLayout(buttons);
    connect(CancelButton, &QPushButton::clicked, this, &TExportAndiForm::reject);
    connect(ExportAndiButton, &QPushButton::clicked, this, &TExportAndiForm::ExportAndiButtonClick);

    // Creation: counts from the file, the rest from the viewer as it is now.
    const std::string path = m_form.DataFileName;
    TH5Descriptor d{};
    // Any result other than 4 leaves the dialog unfilled.
    if (path.empty() || m_access.getDescriptor(path.c_str(), &d) != 4)
        return;
    // m_job keeps the counts, peak masses and calibration from creation. Each export copies it and
    // adds the current settings.
    takeFileAndViewer(m_job, path, d);
    m_outputDir = directoryPart(path);
    OutFileLabel->setText(text(baseNameOfDataFile(path) + ".cdf"));
    DataSourceLabel->setText(text(path));
    Centroided->setText(QStringLiteral("Centroided mass spectra (%1 points/spectrum)").arg(d.NbrPeaks));
    Continuum->setText(QStringLiteral("Continuum mass spectra (%1 points/spectrum)").arg(d.NbrSamples));
    // Stick spectra need peak data that match the viewer's peak table.
    const bool sticks = d.HasPeakData && d.NbrPeaks > 0 && size_t(d.NbrPeaks) <= m_job.PeakMasses.size();
    Centroided->setEnabled(sticks);
    Continuum->setEnabled(d.HasTofData != 0);
    (sticks ? Centroided : Continuum)->setChecked(true);
    SelectionBox->setFile(d, V.CurrentSegment, V.CurrentBuf, V.CurrentWrite);
    m_fileKnown = sticks || d.HasTofData;
    ExportAndiButton->setEnabled(m_fileKnown);
}

// Enables a filter's controls together with its box. Unchecking resets a, and b when given, to
// reset, so a disabled filter holds a neutral value. Empty mass fields keep the peak-table range,
// and "0.0" intensity fields give a floor of 0.
void TExportAndiForm::filterBoxClick(QCheckBox *box, std::initializer_list<QWidget *> controls, QLineEdit *a,
                                     QLineEdit *b, const QString &reset)
{
    for (QWidget *w : controls)
        w->setEnabled(box->isChecked());
    if (!box->isChecked()) {
        for (QLineEdit *e : {a, b})
            if (e)
                e->setText(reset);
    }
}

void TExportAndiForm::ExportAndiButtonClick()
{
    // Prevents a second start while an export is running, and any start when the file was not
    // usable.
    if (running() || !m_fileKnown)
        return;
    AndiJob job = m_job;
    // The mass range defaults to the peak table's span. An edit that does not parse keeps that end
    // of the default instead of failing.
    andiPeakMassRange(job.PeakMasses, job.MassLow, job.MassHigh);
    if (MassRangeCheckBox->isChecked()) {
        if (const auto lo = parseDouble(MinMassRangeEdit->text().toStdString()))
            job.MassLow = *lo;
        if (const auto hi = parseDouble(MaxMassRangeEdit->text().toStdString()))
            job.MassHigh = *hi;
    }
    const auto minI = parseDouble(MinIntensityEdit->text().toStdString());
    const auto minRel = parseDouble(MinRelIntensityEdit->text().toStdString());
    // Intensity limits must parse and be non-negative, with the relative one at most 100, as on
    // the command line. Unchecked fields hold "0.0" and pass.
    if (!minI || *minI < 0 || !minRel || *minRel < 0 || *minRel > 100) {
        if (ShowMessage)
            ShowMessage(QStringLiteral("Data filter settings invalid."));
        return;
    }
    job.MinIntensity = *minI;
    job.MinRelIntensityPercent = *minRel;
    job.Centroided = Centroided->isChecked();
    SelectionBox->fillJob(job);
    // encodeName converts the name into the file system's encoding before it is checked and joined
    // with the folder.
    const std::string name = QFile::encodeName(OutFileLabel->text()).toStdString();
    if (const std::string problem = fileNameProblem(name); !problem.empty()) {
        if (ShowMessage)
            ShowMessage(text(problem));
        return;
    }
    // An existing file is replaced without a question; it stays until the new one is complete.
    const std::string target = m_outputDir + name;
    const ExportOutcome outcome =
        runWithProgress(ExportAndiButton, ReplacePolicy::Replace,
                        [&](ExportSession &session) { runAndiExport(m_access, job, target, session); });
    // Only a finished export closes the dialog; any other outcome keeps it open with its settings.
    if (outcome.kind == ExportOutcome::Done)
        accept();
}

} // namespace corvix
