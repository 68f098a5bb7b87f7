// SPDX-License-Identifier: GPL-3.0-or-later
#include "properties_window.h"

#include "named_widgets.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QShowEvent>
#include <QVBoxLayout>

namespace corvix {

namespace {

// One caption-and-value line of a group. Label is the value label's object name, which applyTexts
// looks up. Designed is the text that label shows until applyTexts names it or when it is given
// null.
struct Row
{
    const char *Caption;
    const char *Label;
    const char *Designed;
};

// Builds a titled box whose grid has captions in column 0, at least 150 wide, and value labels in
// column 1, which takes all spare width. Row indices follow the order of the list. applyTexts
// finds values by object name through findChild, so each Label name must be unique in the whole
// window.
QGroupBox *rowsGroup(QWidget *parent, const char *name, const QString &title, std::initializer_list<Row> rows)
{
    auto *box = new QGroupBox(title, parent);
    box->setObjectName(QString::fromLatin1(name));
    auto *grid = new QGridLayout(box);
    grid->setColumnStretch(1, 1);
    grid->setColumnMinimumWidth(0, 150);
    int r = 0;
    for (const Row &row : rows) {
        grid->addWidget(new QLabel(QString::fromUtf8(row.Caption), box), r, 0);
        QLabel *value = namedLabel(box, row.Label, QString::fromUtf8(row.Designed));
        // Selectable, so a value can be copied from the window.
        value->setTextInteractionFlags(Qt::TextSelectableByMouse);
        grid->addWidget(value, r, 1);
        ++r;
    }
    return box;
}

// Name is the stem of both label object names, with "Label" or "DimsLabel" appended. A null Dims
// means the row has no size label, as for the two raw-data rows.
struct DatasetSpec
{
    const char *Name;
    const char *Caption;
    const char *Dims;
};
// In the order of PropertiesDataset.
constexpr DatasetSpec kDatasets[kPropertiesDatasetCount] = {
    {"Ch1RawData", "Ch1 raw data", nullptr},
    {"Ch1RawDataDesc", "Ch1 raw data descriptor", "(bufs x writes)"},
    {"Ch2RawData", "Ch2 raw data", nullptr},
    {"Ch2RawDataDesc", "Ch2 raw data descriptor", "(bufs x writes)"},
    {"NbrMemories", "NbrMemories", "(bufs x writes)"},
    {"TofData", "TofData", "(Samples x Segs x Bufs x Write)"},
    {"PeakData", "PeakData", "(Peaks x Segs x Bufs x Write)"},
    {"SumSpectrum", "SumSpectrum", "(Samples)"},
    {"BufTimes", "BufTimes", "(Bufs x Write)"},
    {"AutoMassCalib", "Auto mass calibration", "(Writes)"},
};

} // namespace

// Builds every group with its designed texts and reads nothing; showEvent fills them on the first
// show. m_v is held as a reference, so the viewer state must outlive the window.
TFileInfoForm::TFileInfoForm(std::string dataFileName, const TViewerGlobals &v, QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      m_dataFileName(std::move(dataFileName)), m_v(v)
{
    setObjectName(QStringLiteral("FileInfoForm"));
    setWindowTitle(QStringLiteral("Properties"));
    // The width is fixed and the scroll area below has no horizontal bar, so only the height can
    // change and scroll.
    setFixedWidth(526);
    resize(526, 640);

    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->addWidget(rowsGroup(content, "GroupBox2", QStringLiteral("General"),
                                {{"DAQ Hardware:", "DaqHardwareLabel", "0"},
                                 {"DAQ Software:", "DaqSoftwareLabel", "0"},
                                 {"Timing Controller:", "TimingControllerLabel", "0"},
                                 {"DAQ start time UTC:", "DaqStartLabel", "0"},
                                 {"DAQ start time local:", "DaqStartLocalLabel", "0"},
                                 {"Configuration file:", "ConfigFileLabel", "0"},
                                 {"Ion polarity:", "IonPolarityLabel", "0"}}));
    column->addWidget(rowsGroup(content, "MassCalibGroupBox", QStringLiteral("Mass calibration"),
                                {{"a:", "ALabel", "0"},
                                 {"b:", "BLabel", "0"},
                                 {"R0:", "R0Label", "0"},
                                 {"m0:", "M0Label", "0"},
                                 {"dm:", "DmLabel", "0"},
                                 {"Smallest m/z:", "MinMassLabel", "0 Th"},
                                 {"Largest m/z:", "MaxMassLabel", "0 Th"},
                                 {"Single ion signal:", "SingleIonLabel", "0 mV·ns"}}));
    column->addWidget(rowsGroup(content, "DataDimGroupBox", QStringLiteral("Data dimensions"),
                                {{"Samples per segment:", "NbrSamplesLabel", "0"},
                                 {"Peaks per segment:", "NbrPeaksLabel", "0"},
                                 {"Segments per block:", "NbrSegmentsLabel", "0"},
                                 {"Bufs per write:", "NbrBufsLabel", "0"},
                                 {"Writes per run:", "NbrWritesLabel", "0"},
                                 {"Run:", "RunLabel", "0 of 0"},
                                 {"DAQ log entries:", "LogEntriesLabel", "0"}}));
    column->addWidget(rowsGroup(content, "CoAddGroupBox", QStringLiteral("Coaddition stages"),
                                {{"Extractions into segment:", "NbrWaveformsLabel", "0"},
                                 {"Blocks into memory:", "NbrBlocksLabel", "0"},
                                 {"Memories into buf:", "NbrMemoriesLabel", "0"},
                                 {"Cubes into write:", "NbrCubesLabel", "0"}}));
    // Kept in a member rather than added directly, because applyTexts retitles this group when
    // TimingCaption is not empty.
    TimingGroupBox = rowsGroup(content, "TimingGroupBox", QStringLiteral("Timing"),
                               {{"Sample interval:", "SampleIntervalLabel", "0"},
                                {"Tof period:", "TofPeriodLabel", "0"},
                                {"Tof frequency:", "TofFreqLabel", "0"},
                                {"Tof trigger delay:", "StartDelayLabel", "0"},
                                {"Block period:", "BlockPeriodLabel", "0"},
                                {"Block frequency:", "BlockFreqLabel", "0"},
                                {"Block delay:", "BlockDelayLabel", "0"},
                                {"Block pulse width:", "BlockPulseWidthLabel", "0"},
                                {"Block pulse delay:", "BlockPulseDelayLabel", "0"},
                                {"Extraction pulse 1:", "HV1Label", "0"},
                                {"Extraction pulse 2:", "HV2Label", "0"}});
    column->addWidget(TimingGroupBox);

    auto *datasets = new QGroupBox(QStringLiteral("Available datasets:"), content);
    datasets->setObjectName(QStringLiteral("DatasetsGroupBox"));
    auto *grid = new QGridLayout(datasets);
    grid->setColumnStretch(1, 1);
    grid->setColumnMinimumWidth(0, 150);
    // Row i of kDatasets pairs with Datasets[i] in applyTexts. The spec table must therefore keep
    // the PropertiesDataset order, or the enable and size states land on the wrong rows.
    for (int i = 0; i < kPropertiesDatasetCount; ++i) {
        const DatasetSpec &spec = kDatasets[i];
        DatasetRow &row = m_datasets[size_t(i)];
        row.Name = namedLabel(datasets, (std::string(spec.Name) + "Label").c_str(),
                              QString::fromLatin1(spec.Caption));
        // Every dataset starts disabled with its size label hidden, which is what stays when
        // applyTexts gets null.
        row.Name->setEnabled(false);
        grid->addWidget(row.Name, i, 0);
        if (spec.Dims) {
            row.Dims = namedLabel(datasets, (std::string(spec.Name) + "DimsLabel").c_str(),
                                  QString::fromLatin1(spec.Dims));
            row.Dims->setVisible(false);
            grid->addWidget(row.Dims, i, 1);
        }
    }
    column->addWidget(datasets);
    column->addStretch(1);

    // The groups are taller than the 640 starting height can always hold, so the content scrolls
    // vertically inside the dialog.
    auto *scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("ScrollBox"));
    // Resizable, so the content takes the viewport's width and the grids' stretch column absorbs
    // it.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidget(content);

    CloseButton = namedButton(this, "CloseButton", QStringLiteral("Close"));
    // close() also ends exec() when the window is run modally.
    connect(CloseButton, &QPushButton::clicked, this, &QDialog::close);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(CloseButton);

    auto *outer = new QVBoxLayout(this);
    outer->addWidget(scroll, 1);
    outer->addLayout(buttons);
}

// Fills only on the first show. m_filled keeps a later hide and show from reading again, so the
// texts stay those of the first show.
void TFileInfoForm::showEvent(QShowEvent *event)
{
    // The base handler runs first, so the window is shown before the reads, which may take time.
    QDialog::showEvent(event);
    if (!m_filled) {
        m_filled = true;
        FormShow();
    }
}

// The open file takes precedence. The running acquisition is tried only when there is no file
// name, and with neither source applyTexts gets null.
void TFileInfoForm::FormShow()
{
    // The time zone and locale of the user, as the rest of the window's texts.
    const QTimeZone zone = QTimeZone::systemTimeZone();
    const QLocale locale;
    if (!m_dataFileName.empty()) {
        const PropertiesTexts t = filePropertiesTexts(readFileProperties(m_dataFileName, m_v), zone, locale);
        applyTexts(&t);
    } else if (const auto live = readLiveProperties()) {
        const PropertiesTexts t = livePropertiesTexts(*live, zone, locale);
        applyTexts(&t);
    } else {
        applyTexts(nullptr);
    }
}

// Only what t names is changed. Labels missing from t->Labels, and sizes given as empty, keep
// their current text, which on the first call is the designed one.
void TFileInfoForm::applyTexts(const PropertiesTexts *t)
{
    if (t == nullptr) {
        // All labels and dataset rows are left untouched here, so they keep their designed texts.
        setWindowTitle(QStringLiteral("Nothing to show..."));
        return;
    }
    setWindowTitle(QString::fromStdString(t->Caption));
    // An empty TimingCaption keeps the group's current title.
    if (!t->TimingCaption.empty())
        TimingGroupBox->setTitle(QString::fromStdString(t->TimingCaption));
    // findChild searches recursively, so labels inside the scroll area's content are found. A name
    // with no matching label is skipped without notice.
    for (const auto &[name, text] : t->Labels)
        if (auto *label = findChild<QLabel *>(QString::fromStdString(name)))
            label->setText(QString::fromStdString(text));
    for (int i = 0; i < kPropertiesDatasetCount; ++i) {
        const PropertiesDatasetState &s = t->Datasets[size_t(i)];
        DatasetRow &row = m_datasets[size_t(i)];
        row.Name->setEnabled(s.Enabled);
        // The rows without a size label (the two raw-data rows) only change their enabled state.
        if (!row.Dims)
            continue;
        row.Dims->setVisible(s.Enabled);
        // An empty size keeps the label's current text, for example the designed "(bufs x
        // writes)".
        if (!s.Dims.empty())
            row.Dims->setText(QString::fromStdString(s.Dims));
        // The empty style sheet restores the default colour, so a row that was blue in an earlier
        // call does not stay blue.
        row.Dims->setStyleSheet(s.Blue ? QStringLiteral("color: blue;") : QString());
    }
}

} // namespace corvix
