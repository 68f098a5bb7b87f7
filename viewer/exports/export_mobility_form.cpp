// SPDX-License-Identifier: GPL-3.0-or-later
#include "export_mobility_form.h"

#include "main_form.h"
#include "number_format.h"
#include "number_text.h"
#include "object_name.h"

#include <QDateTime>
#include <QFile>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace corvix {

namespace {

// Formats an integer in decimal for the index edits.
QString num(long long v)
{
    return QString::number(v);
}

} // namespace

// Reads the viewer values V once, into m_job and m_selection. Later clicks and the export use only
// this snapshot, not V.
TExportMobilityForm::TExportMobilityForm(TMainForm &form, DataFileAccess &access, QWidget *parent)
    : ExportDialog(form, QStringLiteral("Text files (*.txt)"), QStringLiteral("txt"),
                   QStringLiteral("Save Ionwerks Mobility data"), parent),
      m_access(access)
{
    setObjectName(QStringLiteral("ExportMobilityForm"));
    setWindowTitle(QStringLiteral("Export mobility data"));
    auto *top = new QVBoxLayout(this);

    auto *ims = new QGroupBox(QStringLiteral("IMS data selection"), this);
    auto *ig = new QGridLayout(ims);
    SegmentStartEdit = named(new QLineEdit(ims), "SegmentStartEdit");
    SegmentEndEdit = named(new QLineEdit(ims), "SegmentEndEdit");
    AllSegmentsButton = named(new QPushButton(QStringLiteral("all"), ims), "AllSegmentsButton");
    SelectedSegmentsButton =
        named(new QPushButton(QStringLiteral("selection"), ims), "SelectedSegmentsButton");
    ig->addWidget(new QLabel(QStringLiteral("begin at segment index"), ims), 0, 0);
    ig->addWidget(SegmentStartEdit, 0, 1);
    ig->addWidget(AllSegmentsButton, 0, 2);
    ig->addWidget(new QLabel(QStringLiteral("end at segment index"), ims), 1, 0);
    ig->addWidget(SegmentEndEdit, 1, 1);
    ig->addWidget(SelectedSegmentsButton, 1, 2);
    top->addWidget(ims);

    auto *bw = named(new QGroupBox(QStringLiteral("Buf/Write data selection"), this), "BufWriteRadioGroup");
    auto *bl = new QHBoxLayout(bw);
    CurrentRadio = named(new QRadioButton(QStringLiteral("current"), bw), "CurrentRadioButton");
    SelectionRadio = named(new QRadioButton(QStringLiteral("selection"), bw), "SelectionRadioButton");
    AllRadio = named(new QRadioButton(QStringLiteral("all"), bw), "AllRadioButton");
    bl->addWidget(CurrentRadio);
    bl->addWidget(SelectionRadio);
    bl->addWidget(AllRadio);
    top->addWidget(bw);

    auto *ms = new QGroupBox(QStringLiteral("MS data selection"), this);
    auto *mg = new QGridLayout(ms);
    SpecStartEdit = named(new QLineEdit(ms), "SpecStartEdit");
    SpecEndEdit = named(new QLineEdit(ms), "SpecEndEdit");
    StartMassLabel = named(new QLabel(QStringLiteral("0 Th"), ms), "StartMassLabel");
    EndMassLabel = named(new QLabel(QStringLiteral("0 Th"), ms), "EndMassLabel");
    StartMassLabel->setMinimumWidth(110);
    mg->addWidget(new QLabel(QStringLiteral("start index"), ms), 0, 0);
    mg->addWidget(SpecStartEdit, 0, 1);
    mg->addWidget(StartMassLabel, 0, 2);
    mg->addWidget(new QLabel(QStringLiteral("end index"), ms), 1, 0);
    mg->addWidget(SpecEndEdit, 1, 1);
    mg->addWidget(EndMassLabel, 1, 2);
    top->addWidget(ms);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    CloseButton = named(new QPushButton(QStringLiteral("Close"), this), "CloseButton");
    ExportButton = named(new QPushButton(QStringLiteral("Export"), this), "ExportButton");
    buttons->addWidget(CloseButton);
    buttons->addWidget(ExportButton);
    top->addLayout(buttons);

    // What the export needs from the viewer, as it is now.
    m_job.DataFile = m_form.DataFileName;
    m_job.VersionText = V.VersionText;
    m_job.Samples = V.NbrSamples;
    m_job.Segments = V.NbrSegments;
    m_job.NbrWaveforms = V.NbrWaveforms;
    m_job.NbrBlocks = V.NbrBlocks;
    m_job.NbrMemories = V.NbrMemories;
    m_job.TofPeriodNs = V.TofPeriod;
    m_job.BlockPeriodNs = double(V.BlockPeriod);
    m_job.SampleInterval = V.SampleInterval;
    m_job.Calib.Mode = V.MassCalibMode;
    std::copy(std::begin(V.MassCalibParams), std::end(V.MassCalibParams), m_job.Calib.Params);
    m_selection = {V.NbrBufs,      V.NbrWrites,   V.CurrentBuf,  V.BufAvgEnd,
                   V.CurrentWrite, V.WriteAvgEnd, V.LinkBufWrite};
    // Kept as values so that the "selection" button can restore the viewer's segment range after
    // the edits change.
    const int segFirst = V.CurrentSegment, segLast = V.SegmentAvgEnd;

    auto setSegments = [this](int first, int last) {
        SegmentStartEdit->setText(num(first));
        SegmentEndEdit->setText(num(last));
    };
    // A single viewer segment, where the current segment equals the average end, opens with all
    // segments. For example, 5..5 of 20 segments gives 0..19, while 3..7 stays 3..7.
    if (segFirst == segLast)
        setSegments(0, V.NbrSegments - 1);
    else
        setSegments(segFirst, segLast);
    // "all" uses the segment count taken when the dialog opened.
    connect(AllSegmentsButton, &QPushButton::clicked, this,
            [this, setSegments] { setSegments(0, m_job.Segments - 1); });
    connect(SelectedSegmentsButton, &QPushButton::clicked, this,
            [setSegments, segFirst, segLast] { setSegments(segFirst, segLast); });

    const auto &s = m_selection;
    // All is chosen only when the buf and write ranges both start at 0 and end at the last index,
    // and there is more than one buf or write. For example, with 1 buf and 1 write, both ranges
    // are 0..0, so this falls to Current.
    if (s.CurrentBuf == 0 && s.BufAvgEnd == s.Bufs - 1 && s.CurrentWrite == 0 &&
        s.WriteAvgEnd == s.Writes - 1 && (s.Bufs > 1 || s.Writes > 1))
        AllRadio->setChecked(true);
    else if (s.CurrentBuf == s.BufAvgEnd && s.CurrentWrite == s.WriteAvgEnd)
        CurrentRadio->setChecked(true);
    else
        SelectionRadio->setChecked(true);

    // Connected before the initial setText calls below, so the mass labels are filled from the
    // start values.
    connect(SpecStartEdit, &QLineEdit::textChanged, this,
            [this] { sampleEditChanged(SpecStartEdit, StartMassLabel); });
    connect(SpecEndEdit, &QLineEdit::textChanged, this,
            [this] { sampleEditChanged(SpecEndEdit, EndMassLabel); });
    // The start index comes from mobilityStartIndex with the snapshot calibration. The end index
    // is the last sample, Samples - 1.
    SpecStartEdit->setText(num(mobilityStartIndex(m_job.Samples, m_job.Calib)));
    SpecEndEdit->setText(num(m_job.Samples - 1));

    connect(CloseButton, &QPushButton::clicked, this, &TExportMobilityForm::reject);
    connect(ExportButton, &QPushButton::clicked, this, &TExportMobilityForm::ExportButtonClick);
}

void TExportMobilityForm::sampleEditChanged(QLineEdit *edit, QLabel *label)
{
    // Text that is not an integer leaves the label showing the previous mass.
    if (const auto t = parseInt(edit->text().toStdString()))
        label->setText(QString::fromStdString(fixedP(m_job.Calib.massOf(double(*t)), 8, 5)) +
                       QStringLiteral(" Th"));
}

void TExportMobilityForm::ExportButtonClick()
{
    if (running())
        return;
    // The suggested file sits in the data file's folder, as its base name plus ".txt".
    const std::string suggested = directoryPart(m_job.DataFile) + baseNameOfDataFile(m_job.DataFile) + ".txt";
    // No chooser, or an empty choice, cancels the export.
    const QString file = ChooseFile ? ChooseFile(QFile::decodeName(suggested.c_str())) : QString();
    if (file.isEmpty())
        return;
    // The job is a copy, so the snapshot in m_job stays unchanged between exports.
    MobilityJob job = m_job;
    // The targets and edits arrays pair up by position, so their order must match.
    int32_t *targets[] = {&job.SegFirst, &job.SegLast, &job.SampleFirst, &job.SampleLast};
    QLineEdit *edits[] = {SegmentStartEdit, SegmentEndEdit, SpecStartEdit, SpecEndEdit};
    for (int i = 0; i < 4; ++i) {
        const auto v = parseInt(edits[i]->text().toStdString());
        // Values outside the int32 range are rejected before narrowing. For example, "3000000000"
        // gets the invalid-integer message instead of wrapping.
        if (!v || *v < INT32_MIN || *v > INT32_MAX) {
            if (ShowMessage)
                ShowMessage(QStringLiteral("'%1' is not a valid integer value").arg(edits[i]->text()));
            return;
        }
        *targets[i] = int32_t(*v);
    }
    const BufWriteChoice choice = CurrentRadio->isChecked() ? BufWriteChoice::Current
                                  : AllRadio->isChecked()   ? BufWriteChoice::All
                                                            : BufWriteChoice::Selection;
    // The buf/write set is derived from the radio choice and the selection captured at opening.
    job.BufWrites = mobilityBufWrites(choice, m_selection);
    // The time stamp is taken at export time, in the system locale's short format.
    job.SavedOn =
        QLocale::system().toString(QDateTime::currentDateTime(), QLocale::ShortFormat).toStdString();
    const std::string target = QFile::encodeName(file).toStdString();
    // The outcome is not checked, so the dialog stays open after the export.
    runWithProgress(ExportButton, ReplacePolicy::Replace,
                    [&](ExportSession &session) { runMobilityExport(m_access, job, target, session); });
}

} // namespace corvix
