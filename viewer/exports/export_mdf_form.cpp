// SPDX-License-Identifier: GPL-3.0-or-later
#include "export_mdf_form.h"

#include "data_file_access.h"
#include "datafile.h"
#include "main_form.h"
#include "number_format.h"
#include "number_text.h"
#include "object_name.h"

#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QFile>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>
#include <filesystem>

namespace corvix {

namespace {

// Converts a std::string to a QString, reading its bytes as UTF-8. It is used for the paths, file
// names and messages that the dialog shows.
QString text(const std::string &s)
{
    return QString::fromStdString(s);
}

// Turns edit text into a path string using QFile::encodeName, the platform's file-name encoding.
// The result is what goes to std::filesystem, fileNameProblem and the MDF job.
std::string local8(const QString &s)
{
    return QFile::encodeName(s).toStdString();
}

} // namespace

// Builds the widgets and connects the signals first, then calls FormCreate. Because of that order,
// the index changes FormCreate causes on Dim1ComboBox and Dim2ComboBox already run updateEnabled
// and Dim2ComboBoxChange.
TExportMdfForm::TExportMdfForm(TMainForm &form, DataFileAccess &access, QWidget *parent)
    : ExportDialog(form, QString(), QString(), QString(), parent), m_access(access)
{
    setObjectName(QStringLiteral("ExportMdfForm"));
    setWindowTitle(QStringLiteral("Export MDF files"));
    auto *top = new QVBoxLayout(this);

    auto *source = new QHBoxLayout;
    source->addWidget(new QLabel(QStringLiteral("Data source:"), this));
    DataSourceLabel = named(new QLabel(QStringLiteral("No HDF5 data available"), this), "DataSourceLabel");
    source->addWidget(DataSourceLabel, 1);
    top->addLayout(source);

    auto *target = new QGroupBox(QStringLiteral("Export to..."), this);
    auto *tg = new QGridLayout(target);
    ExportDirEdit = named(new QLineEdit(target), "ExportDirEdit");
    ExportDirEdit->setReadOnly(true);
    // Read-only and disabled, so the export folder changes only through SelectDirectoryButton or
    // through FormCreate.
    ExportDirEdit->setEnabled(false);
    ExportDirEdit->setMinimumWidth(360);
    SelectDirectoryButton = named(new QToolButton(target), "SelectDirectoryButton");
    SelectDirectoryButton->setIcon(style()->standardIcon(QStyle::SP_DirOpenIcon));
    SelectDirectoryButton->setToolTip(QStringLiteral("Select MDF export directory"));
    CreateSubDirCheckBox =
        named(new QCheckBox(QStringLiteral("Create subdirectory"), target), "CreateSubDirCheckBox");
    // Checked before the toggled connection below exists. SubDirEdit starts enabled, which matches
    // this checked state.
    CreateSubDirCheckBox->setChecked(true);
    SubDirEdit = named(new QLineEdit(target), "SubDirEdit");
    FileNameEdit = named(new QLineEdit(target), "FileNameEdit");
    tg->addWidget(ExportDirEdit, 0, 0, 1, 2);
    tg->addWidget(SelectDirectoryButton, 0, 2);
    tg->addWidget(CreateSubDirCheckBox, 1, 0);
    tg->addWidget(SubDirEdit, 1, 1, 1, 2);
    tg->addWidget(new QLabel(QStringLiteral("Base filename"), target), 2, 0);
    tg->addWidget(FileNameEdit, 2, 1, 1, 2);
    top->addWidget(target);

    auto *selection = new QGroupBox(QStringLiteral("Data selection"), this);
    auto *sg = new QGridLayout(selection);
    Dim1ComboBox = named(new QComboBox(selection), "Dim1ComboBox");
    Dim2ComboBox = named(new QComboBox(selection), "Dim2ComboBox");
    Dim3ComboBox = named(new QComboBox(selection), "Dim3ComboBox");
    sg->addWidget(new QLabel(QStringLiteral("1st dim. (lines)"), selection), 0, 0);
    sg->addWidget(Dim1ComboBox, 0, 1, 1, 4);
    sg->addWidget(new QLabel(QStringLiteral("2nd dim. (rows)"), selection), 1, 0);
    sg->addWidget(Dim2ComboBox, 1, 1, 1, 4);
    sg->addWidget(new QLabel(QStringLiteral("3rd dim. (files)"), selection), 2, 0);
    sg->addWidget(Dim3ComboBox, 2, 1, 1, 2);
    Sum3rdDimCheckBox = named(new QCheckBox(selection), "Sum3rdDimCheckBox");
    sg->addWidget(Sum3rdDimCheckBox, 2, 3);
    sg->addWidget(new QLabel(QStringLiteral("sum"), selection), 2, 4);
    MassLoEdit = named(new QLineEdit(selection), "MassLoEdit");
    MassHiEdit = named(new QLineEdit(selection), "MassHiEdit");
    FullMassRangeCheckBox = named(new QCheckBox(QStringLiteral("all"), selection), "FullMassRangeCheckBox");
    // The mass range sits in row 3 of the grid: the from-edit, the to-edit and the "all" box,
    // which sets them to the full range.
    sg->addWidget(new QLabel(QStringLiteral("mass  from"), selection), 1 + 2, 0);
    sg->addWidget(MassLoEdit, 3, 1);
    sg->addWidget(new QLabel(QStringLiteral("to"), selection), 3, 2);
    sg->addWidget(MassHiEdit, 3, 3);
    sg->addWidget(FullMassRangeCheckBox, 3, 4);
    top->addWidget(selection);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    CancelButton = named(new QPushButton(QStringLiteral("Cancel"), this), "CancelButton");
    ExportButton = named(new QPushButton(QStringLiteral("Export"), this), "ExportButton");
    // Export stays disabled until FormCreate has read the file and a first-dimension item is
    // chosen; updateEnabled makes that decision.
    ExportButton->setEnabled(false);
    buttons->addWidget(CancelButton);
    buttons->addWidget(ExportButton);
    top->addLayout(buttons);

    ChooseDirectory = [this](const QString &start) {
        return QFileDialog::getExistingDirectory(this, QStringLiteral("Select MDF export directory"), start);
    };
    // An empty result from ChooseDirectory, or no chooser set at all, leaves ExportDirEdit
    // unchanged. The folder dialog starts at the current export folder.
    connect(SelectDirectoryButton, &QToolButton::clicked, this, [this] {
        const QString dir = ChooseDirectory ? ChooseDirectory(ExportDirEdit->text()) : QString();
        if (!dir.isEmpty())
            ExportDirEdit->setText(dir);
    });
    // Only the enabled state follows the box. ExportButtonClick reads the check box itself, not
    // whether SubDirEdit is enabled.
    connect(CreateSubDirCheckBox, &QCheckBox::toggled, SubDirEdit, &QLineEdit::setEnabled);
    connect(FullMassRangeCheckBox, &QCheckBox::clicked, this, &TExportMdfForm::FullMassRangeCheckBoxClick);
    // Clicking "sum" also runs FullMassRangeCheckBoxClick. That slot rewrites the mass edits and
    // m_samples only while "all" is checked.
    connect(Sum3rdDimCheckBox, &QCheckBox::clicked, this, &TExportMdfForm::FullMassRangeCheckBoxClick);
    connect(Dim1ComboBox, &QComboBox::currentIndexChanged, this, &TExportMdfForm::updateEnabled);
    connect(Dim2ComboBox, &QComboBox::currentIndexChanged, this, &TExportMdfForm::Dim2ComboBoxChange);
    // Leaving either mass edit recomputes m_samples from both edits, so the range always reflects
    // the pair, not just the edit left.
    connect(MassLoEdit, &QLineEdit::editingFinished, this, &TExportMdfForm::ExitMassRangeEdit);
    connect(MassHiEdit, &QLineEdit::editingFinished, this, &TExportMdfForm::ExitMassRangeEdit);
    // The event filter lets a mouse press in a mass edit uncheck "all", so typed masses are not
    // overwritten by later FullMassRangeCheckBoxClick calls.
    MassLoEdit->installEventFilter(this);
    MassHiEdit->installEventFilter(this);
    connect(CancelButton, &QPushButton::clicked, this, &TExportMdfForm::reject);
    connect(ExportButton, &QPushButton::clicked, this, &TExportMdfForm::ExportButtonClick);

    FormCreate();
}

// Returns with m_fileKnown still false when no data file is open or the descriptor call does not
// return 4. In both cases Export stays disabled and the combo boxes stay empty.
void TExportMdfForm::FormCreate()
{
    const std::string path = m_form.DataFileName;
    if (path.empty())
        return;
    TH5Descriptor d{};
    if (m_access.getDescriptor(path.c_str(), &d) != 4) {
        DataSourceLabel->setText(QStringLiteral("Could not read ") + text(path));
        return;
    }
    // Negative descriptor counts are clamped to 0 before the unsigned cast. For example,
    // NbrSamples -1 becomes 0 instead of wrapping to 4294967295.
    m_counts = {uint32_t(std::max(0, d.NbrPeaks)),
                uint32_t(std::max(0, d.NbrSamples)),
                uint32_t(std::max(0, d.NbrSegments)),
                uint32_t(std::max(0, d.NbrBufs)),
                uint32_t(std::max(0, d.NbrWrites)),
                d.HasTofData != 0,
                d.HasPeakData != 0};
    // The viewer's calibration at this moment.
    m_calib.Mode = V.MassCalibMode;
    // The calibration is copied into m_calib here. All later mass-to-sample conversions in this
    // dialog use this snapshot.
    std::copy(std::begin(V.MassCalibParams), std::end(V.MassCalibParams), m_calib.Params);
    // The full mass range spans the calibrated masses of sample index 0 and sample index Samples.
    m_fullMassMin = float(m_calib.massOf(0));
    m_fullMassMax = float(m_calib.massOf(m_counts.Samples));
    // Checks "all" and applies it at once, so the edits and m_samples start at the full range.
    // With 0 samples, m_samples becomes {0, -1}.
    FullMassRangeCheckBox->setChecked(true);
    FullMassRangeCheckBoxClick();
    m_fileKnown = true;
    DataSourceLabel->setText(text(path));
    const std::string dir = directoryPart(path);
    // Drops the last character of the directory part when it is longer than one character. For
    // example, "/data/run/" becomes "/data/run", while "/" stays as it is.
    ExportDirEdit->setText(text(dir.size() > 1 ? dir.substr(0, dir.size() - 1) : dir));
    const std::string base = baseNameOfDataFile(path);
    FileNameEdit->setText(text(base));
    // The subdirectory defaults to the base name plus "-MDF", so "run1" gives "run1-MDF".
    SubDirEdit->setText(text(base + "-MDF"));
    for (const auto &item : mdfFirstDimItems(m_counts))
        Dim1ComboBox->addItem(text(item));
    for (const auto &item : mdfSecondDimItems(m_counts))
        Dim2ComboBox->addItem(text(item));
    // Adding the first item selected index 0; resetting to -1 leaves both boxes unselected, so the
    // user must pick. The Dim2 reset also reruns Dim2ComboBoxChange, which fills Dim3 for empty
    // text.
    Dim1ComboBox->setCurrentIndex(-1);
    Dim2ComboBox->setCurrentIndex(-1);
    updateEnabled();
}

void TExportMdfForm::updateEnabled()
{
    // Peak mode is recognised by the item text containing "Peaks". ExportButtonClick uses the same
    // test, so the two must stay in step.
    const bool peaks = Dim1ComboBox->currentText().contains(QStringLiteral("Peaks"));
    // Peak values are never summed.
    Sum3rdDimCheckBox->setEnabled(!peaks);
    if (peaks)
        Sum3rdDimCheckBox->setChecked(false);
    // Export needs a readable file, a first-dimension choice and no export already running.
    ExportButton->setEnabled(m_fileKnown && Dim1ComboBox->currentIndex() >= 0 && !running());
}

void TExportMdfForm::Dim2ComboBoxChange()
{
    // Dim3 is rebuilt from the current Dim2 text on every change. With no Dim2 selection, that
    // text is empty.
    Dim3ComboBox->clear();
    for (const auto &item : mdfThirdDimItems(m_counts, Dim2ComboBox->currentText().toStdString()))
        Dim3ComboBox->addItem(text(item));
}

void TExportMdfForm::FullMassRangeCheckBoxClick()
{
    // Does nothing while "all" is unchecked. The edits and m_samples then keep their last values.
    if (!FullMassRangeCheckBox->isChecked())
        return;
    MassLoEdit->setText(text(fixedP(m_fullMassMin, 8, 4)));
    MassHiEdit->setText(text(fixedP(m_fullMassMax, 8, 4)));
    // The sample range is inclusive. For example, 1000 samples give {0, 999}.
    m_samples = {0, int32_t(m_counts.Samples) - 1};
}

void TExportMdfForm::ExitMassRangeEdit()
{
    const auto lo = parseDouble(MassLoEdit->text().toStdString());
    const auto hi = parseDouble(MassHiEdit->text().toStdString());
    // Both edits must parse. The message names the low edit if it failed, otherwise the high one,
    // and m_samples is left unchanged.
    if (!lo || !hi) {
        const QString bad = lo ? MassHiEdit->text() : MassLoEdit->text();
        if (ShowMessage)
            ShowMessage(QStringLiteral("'%1' is not a valid floating point value").arg(bad));
        return;
    }
    // The two masses are converted to a sample range through the snapshot calibration and the
    // sample count.
    m_samples = mdfSampleRange(*lo, *hi, m_counts.Samples, m_calib);
}

bool TExportMdfForm::eventFilter(QObject *watched, QEvent *event)
{
    // setChecked does not emit clicked, so unchecking here leaves the edit texts and m_samples as
    // they are. The event is still passed on, so the edit gets its click.
    if ((watched == MassLoEdit || watched == MassHiEdit) && event->type() == QEvent::MouseButtonPress)
        FullMassRangeCheckBox->setChecked(false);
    return ExportDialog::eventFilter(watched, event);
}

void TExportMdfForm::ExportButtonClick()
{
    // Repeats the updateEnabled conditions, because this public method can be called without the
    // button.
    if (running() || !m_fileKnown || Dim1ComboBox->currentIndex() < 0)
        return;
    namespace fs = std::filesystem;
    std::string dir = local8(ExportDirEdit->text());
    // Checks the subdirectory name only when it will be used, then the base file name. The null
    // entry stands for an unused subdirectory and is skipped.
    for (QLineEdit *edit : {CreateSubDirCheckBox->isChecked() ? SubDirEdit : nullptr, FileNameEdit}) {
        if (!edit)
            continue;
        const std::string problem = fileNameProblem(local8(edit->text()));
        if (!problem.empty()) {
            if (ShowMessage)
                ShowMessage(text(problem));
            return;
        }
    }
    if (CreateSubDirCheckBox->isChecked())
        dir += "/" + local8(SubDirEdit->text());
    std::error_code ec;
    // An existing folder is accepted as it is. Otherwise only the last level is created, and a
    // missing parent fails with a message. The error_code keeps filesystem errors from throwing.
    if (!fs::is_directory(dir, ec) && !fs::create_directory(dir, ec)) {
        if (ShowMessage)
            ShowMessage(QStringLiteral("Could not create directory ") + text(dir));
        return;
    }

    MdfJob job;
    job.DataFile = m_form.DataFileName;
    job.Counts = m_counts;
    job.Samples = m_samples;
    // Every output file name is derived from this base path.
    job.BasePath = dir + "/" + local8(FileNameEdit->text());
    if (Dim1ComboBox->currentText().contains(QStringLiteral("Peaks")))
        job.Mode = MdfJob::PeakValues;
    else
        job.Mode = Sum3rdDimCheckBox->isChecked() ? MdfJob::TofSummed : MdfJob::TofPerFile;

    // One question for all the files that would be replaced.
    uint64_t existing = 0;
    // A summed export writes one file. Otherwise one name is checked per buf and write: for
    // example, 3 bufs times 4 writes checks n from 0 to 11. An exists error counts as not
    // existing.
    if (job.Mode == MdfJob::TofSummed) {
        existing = fs::exists(job.BasePath + "_allbufswritessummed.mdf", ec);
    } else {
        const uint64_t files = uint64_t(m_counts.Bufs) * m_counts.Writes;
        for (uint64_t n = 0; n < files; ++n)
            existing += fs::exists(mdfFileName(job.BasePath, n), ec);
    }
    // Without a Confirm handler, the export proceeds without asking. A declined question cancels
    // before anything is written.
    if (existing && Confirm &&
        !Confirm(QStringLiteral("%1 of the MDF files exist already in %2. Replace them?")
                     .arg(existing)
                     .arg(text(dir))))
        return;

    // Uses ReplacePolicy::Replace because replacement was already confirmed above. The dialog
    // closes only when the outcome is Done.
    const ExportOutcome outcome =
        runWithProgress(ExportButton, ReplacePolicy::Replace,
                        [&](ExportSession &session) { runMdfExport(m_access, job, session); });
    if (outcome.kind == ExportOutcome::Done)
        accept();
}

} // namespace corvix
