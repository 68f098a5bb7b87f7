// SPDX-License-Identifier: GPL-3.0-or-later
#include "mass_calibration_dialog.h"

#include "datafile.h"
#include "toollib.h"
#include "up_down_buttons.h"
#include "viewer_globals.h"

#include <QApplication>
#include <QCheckBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <qcustomplot.h>

namespace corvix {

namespace {

// Library and helper text arrives as std::string in the local 8-bit encoding. Passing the explicit
// size converts every byte of the string, not just the bytes up to the first null.
QString qs(const std::string &s)
{
    return QString::fromLocal8Bit(s.data(), qsizetype(s.size()));
}

// Sets the Qt object name from a Latin-1 literal and hands back the same pointer, so a widget can
// be created, named and stored in a member in one expression.
template <typename W> W *named(W *w, const char *name)
{
    w->setObjectName(QString::fromLatin1(name));
    return w;
}

// Turns a library return code into its message through VmTranslateReturnValue, read as Latin-1. It
// is used to add the library's reason to failure messages after fetches and writes.
QString libraryText(int code)
{
    return QString::fromLatin1(VmTranslateReturnValue(code));
}

// Grid rows besides the header: at least this many, and one more than the points.
constexpr int kMinGridRows = 49;

} // namespace

// The dialog is modal and fixed in size, and only the close button sits in the title bar. It works
// on the host's point list and the global V; the host's list is never copied.
TMassCalibForm::TMassCalibForm(MassCalibHost &host, QWidget *owner) : QDialog(owner), m_host(host)
{
    setObjectName(QStringLiteral("MassCalibForm"));
    setWindowTitle(QStringLiteral("Mass Calibration"));
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowCloseButtonHint);
    setModal(true);
    // m_fromSpectrum starts true only when the owner is the widget named "SpectrumDisplay".
    // addSpectrumFitPoint sets it as well.
    m_fromSpectrum = owner != nullptr && owner->objectName() == QLatin1String("SpectrumDisplay");
    buildControls();
    // This must come after buildControls, which creates the edit. The default window is 0.5
    // percent, which refineFraction turns into 0.005.
    RefineWindowEdit->setText(QStringLiteral("0.5"));
    // layout() is the vertical layout buildControls installed on this dialog. A fixed size
    // constraint pins the dialog to that layout's size hint.
    layout()->setSizeConstraint(QLayout::SetFixedSize);
}

TMassCalibForm::~TMassCalibForm() = default;

// Builds three rows: the calibration captions; the point grid beside the error plot; and the
// refine, data range, peak function and apply groups. Every widget is parented to the dialog or
// one of its group boxes. The signals are connected at the very end, once every member pointer
// exists.
void TMassCalibForm::buildControls()
{
    auto *top = new QVBoxLayout(this);

    // Calibrations: current and new.
    auto *calib = new QGridLayout;
    // The mode in this caption is a placeholder. FormShow replaces the whole caption with the
    // current calibration's own.
    Label1 = named(new QLabel(QStringLiteral("Current calibration parameters (mode:  0):"), this), "Label1");
    currentParLabel = named(new QLabel(this), "currentParLabel");
    currentParLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    auto *label2 = named(new QLabel(QStringLiteral("New calibration parameters"), this), "Label2");
    auto *modeRow = new QHBoxLayout;
    // The edit is read-only, so only its up-down changes the mode. The range 0 to 5 matches the
    // clamp FormShow applies to V.MassCalibMode.
    NewCalibModeEdit = named(new QLineEdit(QStringLiteral("0"), this), "NewCalibModeEdit");
    NewCalibModeEdit->setReadOnly(true);
    NewCalibModeEdit->setFixedWidth(32);
    NewCalibModeUpDown = named(new UpDownButtons(NewCalibModeEdit, true, this), "NewCalibModeUpDown");
    NewCalibModeUpDown->setRange(0, 5);
    modeRow->addWidget(named(new QLabel(QStringLiteral("(mode:"), this), "Label3"));
    modeRow->addWidget(NewCalibModeEdit);
    modeRow->addWidget(NewCalibModeUpDown);
    modeRow->addWidget(new QLabel(QStringLiteral("):"), this));
    modeRow->addStretch();
    newParLabel = named(new QLabel(this), "newParLabel");
    newParLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    NewCalibFunctionLabel =
        named(new QLabel(QStringLiteral("i = p1*sqrt(m) + p2"), this), "NewCalibFunctionLabel");
    ErrorLabel = named(new QLabel(QStringLiteral("RMS error:"), this), "ErrorLabel");
    calib->addWidget(Label1, 0, 0);
    calib->addWidget(currentParLabel, 0, 1);
    auto *newHead = new QHBoxLayout;
    newHead->addWidget(label2);
    newHead->addLayout(modeRow);
    calib->addLayout(newHead, 1, 0);
    calib->addWidget(newParLabel, 1, 1);
    calib->addWidget(NewCalibFunctionLabel, 2, 0);
    calib->addWidget(ErrorLabel, 2, 1);
    calib->setColumnMinimumWidth(1, 520);
    top->addLayout(calib);

    // Points and the error plot.
    auto *middle = new QHBoxLayout;
    auto *pointsBox = new QVBoxLayout;
    // The grid starts with kMinGridRows empty rows, and Refresh grows it. The Error column is
    // output only: the read-back takes columns 0, 1 and 3.
    MassCalibPointsGrid = named(new QTableWidget(kMinGridRows, 4, this), "MassCalibPointsGrid");
    MassCalibPointsGrid->setHorizontalHeaderLabels({QStringLiteral("Mass"), QStringLiteral("Timebin"),
                                                    QStringLiteral("Error"), QStringLiteral("Weight")});
    MassCalibPointsGrid->verticalHeader()->setVisible(false);
    MassCalibPointsGrid->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    MassCalibPointsGrid->setEditTriggers(QAbstractItemView::AllEditTriggers);
    for (int c = 0; c < 4; ++c)
        MassCalibPointsGrid->setColumnWidth(c, 110);
    // The width is four 110-pixel columns plus room for the vertical scrollbar, which is always
    // shown.
    MassCalibPointsGrid->setFixedSize(4 * 110 + 24, 300);
    // The filter sees Enter or Return pressed on the grid itself, outside a cell editor.
    // eventFilter handles that case.
    MassCalibPointsGrid->installEventFilter(this);
    // Enter in a cell editor commits the cell and reads the grid back.
    connect(MassCalibPointsGrid->itemDelegate(), &QAbstractItemDelegate::closeEditor, this,
            [this](QWidget *, QAbstractItemDelegate::EndEditHint hint) {
                // The delegate gives SubmitModelCache when Enter commits an editor. Escape gives
                // RevertModelCache and Tab gives a move hint, so neither of them reads the grid
                // back.
                if (hint == QAbstractItemDelegate::SubmitModelCache)
                    MassCalibPointsGridKeyPress();
            });
    pointsBox->addWidget(MassCalibPointsGrid);
    auto *pointButtons = new QHBoxLayout;
    DeleteLineButton = named(new QPushButton(QStringLiteral("Delete line"), this), "DeleteLineButton");
    ClearAllButton = named(new QPushButton(QStringLiteral("Delete all"), this), "ClearAllButton");
    LoadButton = named(new QPushButton(QStringLiteral("Load"), this), "LoadButton");
    SaveButton = named(new QPushButton(QStringLiteral("Save"), this), "SaveButton");
    for (QPushButton *b : {DeleteLineButton, ClearAllButton, LoadButton, SaveButton})
        pointButtons->addWidget(b);
    pointsBox->addLayout(pointButtons);
    middle->addLayout(pointsBox);

    // The plot takes no mouse interaction and has one graph: red squares with no connecting line,
    // one per point, showing its error.
    Chart1 = named(new QCustomPlot(this), "Chart1");
    Chart1->setFixedSize(460, 330);
    Chart1->setInteractions({});
    Chart1->legend->setVisible(false);
    Chart1->xAxis->setLabel(QStringLiteral("m/q (Th)"));
    Chart1->yAxis->setLabel(QStringLiteral("error (ppm)"));
    ErrorSeries = Chart1->addGraph();
    ErrorSeries->setObjectName(QStringLiteral("Series1"));
    ErrorSeries->setLineStyle(QCPGraph::lsNone);
    ErrorSeries->setScatterStyle(
        QCPScatterStyle(QCPScatterStyle::ssSquare, QColor(Qt::red), QColor(Qt::red), 5));
    // The unit switch is overlaid on the chart's top right. Its position is computed once, from
    // the chart's fixed width of 460.
    auto *unitBox = new QWidget(Chart1);
    auto *unitRow = new QHBoxLayout(unitBox);
    unitRow->setContentsMargins(4, 2, 4, 2);
    RadioButton1 = named(new QRadioButton(QStringLiteral("ppm"), unitBox), "RadioButton1");
    RadioButton2 = named(new QRadioButton(QStringLiteral("mTh"), unitBox), "RadioButton2");
    RadioButton1->setChecked(true);
    unitRow->addWidget(RadioButton1);
    unitRow->addWidget(RadioButton2);
    unitBox->adjustSize();
    unitBox->move(Chart1->width() - unitBox->width() - 6, 2);
    // Both buttons share one slot, which only calls Refresh. Refresh reads RadioButton2 to choose
    // mTh or ppm.
    connect(RadioButton1, &QRadioButton::clicked, this, &TMassCalibForm::RadioButton1Click);
    connect(RadioButton2, &QRadioButton::clicked, this, &TMassCalibForm::RadioButton1Click);
    middle->addWidget(Chart1);
    top->addLayout(middle);

    // Refinement, data range, peak function, applying.
    auto *bottom = new QHBoxLayout;
    auto *refine =
        named(new QGroupBox(QStringLiteral("Redetermine TOFs and weights"), this), "RefineGroupBox");
    auto *rl = new QGridLayout(refine);
    RefineWindowEdit = named(new QLineEdit(refine), "RefineWindowEdit");
    RefineWindowEdit->setToolTip(QStringLiteral(
        "defines the width of the (mass) window for TOF refinement and automatic mass recalibration"));
    RefineWindowEdit->setFixedWidth(60);
    rl->addWidget(RefineWindowEdit, 0, 0);
    rl->addWidget(new QLabel(QStringLiteral("% refine window"), refine), 0, 1);
    MovAvgEdit = named(new QLineEdit(QStringLiteral("1"), refine), "MovAvgEdit");
    MovAvgEdit->setFixedWidth(60);
    rl->addWidget(new QLabel(QStringLiteral("moving average:"), refine), 1, 1);
    rl->addWidget(MovAvgEdit, 1, 0);
    DoSingleButton = named(new QPushButton(QStringLiteral("Do single spectrum"), refine), "DoSingleButton");
    CalibAllButton =
        named(new QPushButton(QStringLiteral("Calibrate whole range"), refine), "CalibAllButton");
    // Whole-range calibration starts disabled. updateApplyControls enables it after a fit.
    CalibAllButton->setEnabled(false);
    IncludeStatsCheckBox =
        named(new QCheckBox(QStringLiteral("write statistics data"), refine), "IncludeStatsCheckBox");
    rl->addWidget(DoSingleButton, 2, 0, 1, 2);
    rl->addWidget(CalibAllButton, 3, 0, 1, 2);
    rl->addWidget(IncludeStatsCheckBox, 4, 0, 1, 2);
    bottom->addWidget(refine);

    auto *range = named(new QGroupBox(QStringLiteral("Data range"), this), "DataRangeGroupBox");
    auto *gl = new QGridLayout(range);
    gl->addWidget(new QLabel(QStringLiteral("begin"), range), 0, 1);
    gl->addWidget(new QLabel(QStringLiteral("end"), range), 0, 3);
    // Builds one grid row of begin and end edits, each with its up-down. The reference parameters
    // write the new pointers straight into the member fields passed in.
    const auto pair = [&](int row, const char *caption, const char *e1, const char *u1, const char *e2,
                          const char *u2, QLineEdit *&edit1, UpDownButtons *&ud1, QLineEdit *&edit2,
                          UpDownButtons *&ud2) {
        gl->addWidget(new QLabel(QString::fromLatin1(caption), range), row, 0);
        edit1 = named(new QLineEdit(QStringLiteral("0"), range), e1);
        edit2 = named(new QLineEdit(QStringLiteral("0"), range), e2);
        edit1->setFixedWidth(60);
        edit2->setFixedWidth(60);
        ud1 = named(new UpDownButtons(edit1, true, range), u1);
        ud2 = named(new UpDownButtons(edit2, true, range), u2);
        gl->addWidget(edit1, row, 1);
        gl->addWidget(ud1, row, 2);
        gl->addWidget(edit2, row, 3);
        gl->addWidget(ud2, row, 4);
    };
    pair(1, "segment", "SegStartEdit", "SegStartUpDown", "SegEndEdit", "SegEndUpDown", SegStartEdit,
         SegStartUpDown, SegEndEdit, SegEndUpDown);
    pair(2, "buf", "BufStartEdit", "BufStartUpDown", "BufEndEdit", "BufEndUpDown", BufStartEdit,
         BufStartUpDown, BufEndEdit, BufEndUpDown);
    pair(3, "write", "WriteStartEdit", "WriteStartUpDown", "WriteEndEdit", "WriteEndUpDown", WriteStartEdit,
         WriteStartUpDown, WriteEndEdit, WriteEndUpDown);
    bottom->addWidget(range);

    auto *shape = named(new QGroupBox(QStringLiteral("Peak function"), this), "PeakFunctionGroupBox");
    auto *sl = new QVBoxLayout(shape);
    GaussianRadioButton = named(new QRadioButton(QStringLiteral("Gaussian"), shape), "GaussianRadioButton");
    LorentzianRadioButton =
        named(new QRadioButton(QStringLiteral("Lorentzian"), shape), "LorentzianRadioButton");
    PseudoVoigtRadioButton =
        named(new QRadioButton(QStringLiteral("Pseudo-Voigt"), shape), "PseudoVoigtRadioButton");
    // Apex is the default. peakCode gives it shape -1, because it is the one button outside the
    // three it tests.
    ApexRadioButton = named(new QRadioButton(QStringLiteral("3-point Apex"), shape), "ApexRadioButton");
    ApexRadioButton->setChecked(true);
    BaselineCheckBox = named(new QCheckBox(QStringLiteral("fit baseline"), shape), "BaselineCheckBox");
    AsymmetryCheckBox = named(new QCheckBox(QStringLiteral("asymmetric"), shape), "AsymmetryCheckBox");
    for (QWidget *w :
         std::initializer_list<QWidget *>{GaussianRadioButton, LorentzianRadioButton, PseudoVoigtRadioButton,
                                          ApexRadioButton, BaselineCheckBox, AsymmetryCheckBox})
        sl->addWidget(w);
    bottom->addWidget(shape);

    auto *apply = new QVBoxLayout;
    UpdateCorvixRecCheckBox = named(new QCheckBox(QStringLiteral("Update Corvix Recorder settings"), this),
                                    "UpdateCorvixRecCheckBox");
    UpdateHdf5CheckBox = named(new QCheckBox(QStringLiteral("Update HDF5 file"), this), "UpdateHdf5CheckBox");
    UpdatePeakdataCheckBox =
        named(new QCheckBox(QStringLiteral("(re)create PeakData"), this), "UpdatePeakdataCheckBox");
    // All apply controls start disabled. updateApplyControls, run at the end of every Refresh,
    // enables them from the fit and the recorder and file state.
    UpdateCorvixRecCheckBox->setEnabled(false);
    UpdateHdf5CheckBox->setEnabled(false);
    UpdatePeakdataCheckBox->setEnabled(false);
    OKButton = named(new QPushButton(QStringLiteral("Calibrate"), this), "OKButton");
    OKButton->setEnabled(false);
    OKButton->setAutoDefault(false);
    CancelButton = named(new QPushButton(QStringLiteral("Close"), this), "CancelButton");
    for (QWidget *w : std::initializer_list<QWidget *>{UpdateCorvixRecCheckBox, UpdateHdf5CheckBox,
                                                       UpdatePeakdataCheckBox, OKButton, CancelButton})
        apply->addWidget(w);
    apply->addStretch();
    bottom->addLayout(apply);
    top->addLayout(bottom);

    // No button takes Enter from the grid.
    for (QPushButton *b : findChildren<QPushButton *>()) {
        b->setAutoDefault(false);
        b->setDefault(false);
    }

    // The mode edit's text follows its up-down, so each mode step refits through
    // NewCalibModeEditChange.
    connect(NewCalibModeEdit, &QLineEdit::textChanged, this, &TMassCalibForm::NewCalibModeEditChange);
    connect(DeleteLineButton, &QPushButton::clicked, this, &TMassCalibForm::DeleteLineButtonClick);
    connect(ClearAllButton, &QPushButton::clicked, this, &TMassCalibForm::ClearAllButtonClick);
    connect(LoadButton, &QPushButton::clicked, this, &TMassCalibForm::LoadButtonClick);
    connect(SaveButton, &QPushButton::clicked, this, &TMassCalibForm::SaveButtonClick);
    connect(DoSingleButton, &QPushButton::clicked, this, &TMassCalibForm::DoSingleButtonClick);
    connect(CalibAllButton, &QPushButton::clicked, this, &TMassCalibForm::CalibAllButtonClick);
    connect(UpdateHdf5CheckBox, &QCheckBox::clicked, this, &TMassCalibForm::UpdateHdf5CheckBoxClick);
    connect(OKButton, &QPushButton::clicked, this, &TMassCalibForm::OKButtonClick);
    // Close goes through the overridden reject, which refuses while a write is running.
    connect(CancelButton, &QPushButton::clicked, this, &QDialog::reject);
}

// Messages go to the m_message callback when one is set. Otherwise they appear in a modal warning
// box titled like the dialog.
void TMassCalibForm::showMessage(const QString &text)
{
    if (m_message)
        m_message(text);
    else
        QMessageBox::warning(this, windowTitle(), text);
}

// Turns the last peak fit into a calibration point, using V.SampleInterval, and appends it to the
// host's list. Fits on the second TOF spectrum and fits without a usable position or area are
// refused with a message. Returns whether a point was added. The grid is not redrawn here; the
// point appears at the next Refresh.
bool TMassCalibForm::addSpectrumFitPoint(double fitMass, double fitTofNs, double fitArea, bool secondTof)
{
    // This is set even when the point is then refused.
    m_fromSpectrum = true;
    const auto p = pointFromSpectrumFit(fitMass, fitTofNs, fitArea, V.SampleInterval, secondTof);
    if (!p) {
        showMessage(secondTof ? QStringLiteral("The last peak fit was made on the second TOF spectrum; "
                                               "only fits of the first TOF make calibration points.")
                              : QStringLiteral("The last peak fit gave no usable position or area; no "
                                               "calibration point was added."));
        return false;
    }
    m_host.points().push_back(*p);
    return true;
}

// FormShow runs only on the first show. Later re-shows keep the edited ranges, mode and unit.
void TMassCalibForm::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    if (!m_shown) {
        m_shown = true;
        FormShow();
    }
}

// Records the data file, sets the mode from V.MassCalibMode clamped to 0..5, and shows the current
// calibration. It then places each range up-down at the viewer's current and end indices, and ends
// with one Refresh that fits the points.
void TMassCalibForm::FormShow()
{
    m_valid = false;
    // sameFile compares the host's file against this path before anything is stored or written.
    m_filePath = m_host.dataFileName();
    {
        // The mode edit changes with the up-down; the refresh below covers it.
        const QSignalBlocker block(NewCalibModeEdit);
        NewCalibModeUpDown->setPosition(std::clamp(V.MassCalibMode, 0, 5));
    }
    Label1->setText(qs(currentCalibrationCaption(V.MassCalibMode)));
    const MassCalibration current = currentCalibration(V);
    currentParLabel->setText(qs(parameterListText(current.Params.data(), current.Count)));
    // The range is 0 to count-1, but never below 0..0, and the position is clamped into it. With
    // NbrBufs 10 and CurrentBuf 12, the range is 0..9 and the position 9. With NbrBufs 0, both are
    // 0.
    const auto place = [](UpDownButtons *ud, int32_t count, int32_t position) {
        ud->setRange(0, std::max(0, count - 1));
        ud->setPosition(std::clamp(position, 0, std::max(0, count - 1)));
    };
    place(SegStartUpDown, V.NbrSegments, V.CurrentSegment);
    place(SegEndUpDown, V.NbrSegments, V.SegmentAvgEnd);
    place(BufStartUpDown, V.NbrBufs, V.CurrentBuf);
    place(BufEndUpDown, V.NbrBufs, V.BufAvgEnd);
    place(WriteStartUpDown, V.NbrWrites, V.CurrentWrite);
    place(WriteEndUpDown, V.NbrWrites, V.WriteAvgEnd);
    Refresh();
}

// Snapshots the enabled and checked state of the apply controls. applyControlsAfterFit derives the
// next state from this snapshot.
ApplyControls TMassCalibForm::applyControls() const
{
    ApplyControls c;
    c.Calibrate = OKButton->isEnabled();
    c.CalibrateAll = CalibAllButton->isEnabled();
    c.RecorderEnabled = UpdateCorvixRecCheckBox->isEnabled();
    c.RecorderChecked = UpdateCorvixRecCheckBox->isChecked();
    c.FileEnabled = UpdateHdf5CheckBox->isEnabled();
    c.FileChecked = UpdateHdf5CheckBox->isChecked();
    c.PeakDataEnabled = UpdatePeakdataCheckBox->isEnabled();
    return c;
}

// The peak-data box is also unchecked when it is disabled. This matters because OKButtonClick
// tests only whether that box is checked.
void TMassCalibForm::setApplyControls(const ApplyControls &c)
{
    OKButton->setEnabled(c.Calibrate);
    CalibAllButton->setEnabled(c.CalibrateAll);
    UpdateCorvixRecCheckBox->setEnabled(c.RecorderEnabled);
    UpdateCorvixRecCheckBox->setChecked(c.RecorderChecked);
    UpdateHdf5CheckBox->setEnabled(c.FileEnabled);
    UpdateHdf5CheckBox->setChecked(c.FileChecked);
    UpdatePeakdataCheckBox->setEnabled(c.PeakDataEnabled);
    if (!c.PeakDataEnabled)
        UpdatePeakdataCheckBox->setChecked(false);
}

void TMassCalibForm::updateApplyControls()
{
    // The host is asked about the recorder only when the fit is valid and the viewer is not
    // viewer-only, because && short-circuits.
    const bool running = m_valid && !V.ViewerOnly && m_host.recorderRunning();
    setApplyControls(
        applyControlsAfterFit(applyControls(), m_valid, V.ViewerOnly, running, m_host.fileDataValid()));
}

// The single redraw path: it fits the points with the chosen mode, updates the parameter captions
// and apply controls, computes each point's error, refills the grid and the plot, and selects the
// last point. Every edit, deletion, load and unit change ends here.
void TMassCalibForm::Refresh()
{
    std::vector<TMassCalibPoint> &points = m_host.points();
    MassCalibPointsGrid->clearContents();
    // clearContents keeps the row count, so it is reset here. There is always one empty row after
    // the points, and never fewer than kMinGridRows. For example, 60 points give 61 rows, and 10
    // points give 49.
    MassCalibPointsGrid->setRowCount(std::max(kMinGridRows, int(points.size()) + 1));

    const CalibrationFit fit = fitCalibration(NewCalibModeUpDown->position(), points);
    // A failed fit leaves m_new as it was, but the errors below then use the current calibration.
    // A failed fit keeps its description only when it has one.
    m_valid = fit.Result == VM_SUCCESS;
    if (m_valid) {
        m_new = fit.Calibration;
        newParLabel->setText(qs(parameterListText(m_new.Params.data(), m_new.Count)));
        NewCalibFunctionLabel->setText(qs(fit.Description));
    } else {
        newParLabel->clear();
        if (!fit.Description.empty())
            NewCalibFunctionLabel->setText(qs(fit.Description));
    }
    updateApplyControls();

    // The errors, and with them the grid, plot and RMS, come from the new fit when it is valid,
    // and otherwise from the calibration in V.
    const MassCalibration used = m_valid ? m_new : currentCalibration(V);
    const std::vector<double> errors = pointErrorsPpm(points, used);
    // m_rms is the value calibrateWholeRange later receives together with m_new.
    m_rms = rmsOf(errors);

    for (size_t i = 0; i < points.size(); ++i) {
        const PointRowTexts t = pointRowTexts(points[i], errors[i]);
        // Row i holds point i, in the host's order. Deleting a line and reading the grid back both
        // rely on this.
        const int row = int(i);
        MassCalibPointsGrid->setItem(row, 0, new QTableWidgetItem(qs(t.Mass)));
        MassCalibPointsGrid->setItem(row, 1, new QTableWidgetItem(qs(t.Timebin)));
        MassCalibPointsGrid->setItem(row, 2, new QTableWidgetItem(qs(t.Error)));
        MassCalibPointsGrid->setItem(row, 3, new QTableWidgetItem(qs(t.Weight)));
    }
    ErrorLabel->setText(qs(rmsErrorText(m_rms)));

    // The plot always shows the points of now, however few.
    const bool mTh = RadioButton2->isChecked();
    Chart1->yAxis->setLabel(mTh ? QStringLiteral("error (mTh)") : QStringLiteral("error (ppm)"));
    QVector<double> x, y;
    for (size_t i = 0; i < points.size(); ++i) {
        x.push_back(points[i].Mass);
        y.push_back(mTh ? errorMilliTh(errors[i], points[i].Mass) : errors[i]);
    }
    ErrorSeries->setData(x, y);
    // Axes are rescaled only when there are points. The ranges are padded by 5 percent in x and 10
    // percent in y, with at least 0.5 each. A single point at 100 Th with 2 ppm error gets x
    // 99.5..100.5 and y 1.5..2.5.
    if (!x.isEmpty()) {
        ErrorSeries->rescaleAxes();
        const QCPRange xr = Chart1->xAxis->range(), yr = Chart1->yAxis->range();
        const double dx = std::max(xr.size() * 0.05, 0.5), dy = std::max(yr.size() * 0.1, 0.5);
        Chart1->xAxis->setRange(xr.lower - dx, xr.upper + dx);
        Chart1->yAxis->setRange(yr.lower - dy, yr.upper + dy);
    }
    Chart1->replot();

    // Selecting the last point keeps Delete line aimed at the newest entry.
    if (!points.empty())
        MassCalibPointsGrid->setCurrentCell(int(points.size()) - 1, 0);
}

void TMassCalibForm::NewCalibModeEditChange()
{
    Refresh();
}

void TMassCalibForm::RadioButton1Click()
{
    Refresh();
}

// Enter or Return on the grid, outside a cell editor, reads the grid back. The key is consumed, so
// no button or dialog handler sees it.
bool TMassCalibForm::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == MassCalibPointsGrid && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            MassCalibPointsGridKeyPress();
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

// Reads the mass, timebin and weight text of the rows that hold points; the empty rows below them
// are not read. readBackGrid applies the text to the points. Each unknown formula gets its own
// message.
void TMassCalibForm::MassCalibPointsGridKeyPress()
{
    std::vector<TMassCalibPoint> &points = m_host.points();
    std::vector<GridRowCells> rows;
    const auto cell = [this](int r, int c) {
        const QTableWidgetItem *item = MassCalibPointsGrid->item(r, c);
        // A cell without an item reads as an empty string.
        return item ? item->text().toLocal8Bit().toStdString() : std::string();
    };
    for (size_t i = 0; i < points.size(); ++i)
        rows.push_back({cell(int(i), 0), cell(int(i), 1), cell(int(i), 3)});
    const GridReadBack r = readBackGrid(points, rows);
    for (const std::string &f : r.UnknownFormulas)
        showMessage(qs(f) + QStringLiteral(" is not a valid mass or chemical formula"));
    // Returning before Refresh leaves the typed text in the grid for the user to correct.
    if (r.NotANumber) {
        showMessage(QStringLiteral("'%1' is not a valid floating point value").arg(qs(*r.NotANumber)));
        return;
    }
    Refresh();
}

// Removes the point on the current row. When the selection is on an empty row, or there is none,
// nothing is removed, and the grid is still redrawn.
void TMassCalibForm::DeleteLineButtonClick()
{
    std::vector<TMassCalibPoint> &points = m_host.points();
    const int row = MassCalibPointsGrid->currentRow();
    if (row >= 0 && size_t(row) < points.size())
        points.erase(points.begin() + row);
    Refresh();
}

// The apply controls are reset to a default-constructed ApplyControls, and the list is emptied.
// Refresh then refits the empty list and sets the controls again from that result.
void TMassCalibForm::ClearAllButtonClick()
{
    m_valid = false;
    newParLabel->clear();
    m_host.points().clear();
    setApplyControls({});
    Refresh();
}

// Recreating PeakData is offered only while the HDF5 update is checked, and it is unchecked
// together with it.
void TMassCalibForm::UpdateHdf5CheckBoxClick()
{
    UpdatePeakdataCheckBox->setEnabled(UpdateHdf5CheckBox->isChecked());
    if (!UpdateHdf5CheckBox->isChecked())
        UpdatePeakdataCheckBox->setChecked(false);
}

// Each index is taken from its edit's trimmed integer text. When the text is not an integer, the
// up-down position is used instead. So " 7 " gives 7, while "7a" gives the position.
DataRange TMassCalibForm::dataRange() const
{
    const auto value = [](const QLineEdit *e, const UpDownButtons *ud) {
        bool ok = false;
        const int v = e->text().trimmed().toInt(&ok);
        return ok ? v : ud->position();
    };
    DataRange r;
    r.SegmentBegin = value(SegStartEdit, SegStartUpDown);
    r.SegmentEnd = value(SegEndEdit, SegEndUpDown);
    r.BufBegin = value(BufStartEdit, BufStartUpDown);
    r.BufEnd = value(BufEndEdit, BufEndUpDown);
    r.WriteBegin = value(WriteStartEdit, WriteStartUpDown);
    r.WriteEnd = value(WriteEndEdit, WriteEndUpDown);
    return r;
}

// The shape is 0 for Gaussian, 1 for Lorentzian, 2 for Pseudo-Voigt, and -1 for the 3-point apex.
// peakFunctionCode combines the shape with the baseline and asymmetry flags.
int TMassCalibForm::peakCode() const
{
    int shape = -1;
    if (GaussianRadioButton->isChecked())
        shape = 0;
    else if (LorentzianRadioButton->isChecked())
        shape = 1;
    else if (PseudoVoigtRadioButton->isChecked())
        shape = 2;
    return peakFunctionCode(shape, BaselineCheckBox->isChecked(), AsymmetryCheckBox->isChecked());
}

// The edit holds a percentage, so "0.5" gives 0.005. Text that does not parse gives 0.
double TMassCalibForm::refineFraction() const
{
    const auto v = parseNumberText(RefineWindowEdit->text().toStdString());
    return v ? *v / 100 : 0;
}

// True only when FormShow recorded a file, the host still has valid data, and that data is from
// the same file. Otherwise a message names the recorded file, or "none", and adds the given
// consequence.
bool TMassCalibForm::sameFile(const char *what)
{
    if (!m_filePath.empty() && m_host.fileDataValid() && m_host.dataFileName() == m_filePath)
        return true;
    showMessage(
        QStringLiteral("The data file is no longer the one this dialog was opened on (%1); %2.")
            .arg(qs(m_filePath.empty() ? std::string("none") : m_filePath), QString::fromLatin1(what)));
    return false;
}

// While a write is running, Escape and Close do nothing.
void TMassCalibForm::reject()
{
    if (!m_writing)
        QDialog::reject();
}

// Disables the whole dialog and pushes a wait cursor. Override cursors stack, so every true call
// needs its matching false call.
void TMassCalibForm::setWriting(bool writing)
{
    m_writing = writing;
    setEnabled(!writing);
    if (writing)
        QApplication::setOverrideCursor(Qt::WaitCursor);
    else
        QApplication::restoreOverrideCursor();
}

// Fetches the summed TOF spectrum of the chosen range from the data file and refines every point's
// timebin and weight in it. The window, peak function and calibration in V are used for this. The
// points are then refitted through Refresh.
void TMassCalibForm::DoSingleButtonClick()
{
    const DataRange r = dataRange();
    const std::string path = m_host.dataFileName();
    if (path.empty() || !m_host.fileDataValid() || V.NbrSamples < 1) {
        showMessage(QStringLiteral("Fetching data failed. Check your indices."));
        return;
    }
    DoSingleButton->setText(QStringLiteral("Fetching data"));
    DoSingleButton->setEnabled(false);
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // V.NbrSamples was checked to be at least 1 above, so the buffer is never empty.
    std::vector<float> spectrum(size_t(V.NbrSamples));
    const int rc =
        VmGetTofSpectrumFromH5(path.c_str(), spectrum.data(), r.SegmentBegin, r.SegmentEnd, r.BufBegin,
                               r.BufEnd, r.WriteBegin, r.WriteEnd, V.LinkBufWrite, true);
    if (rc != VM_SUCCESS) {
        // The cursor is restored around the message box and then pushed again. That keeps the
        // single restore at the end balanced.
        QApplication::restoreOverrideCursor();
        showMessage(QStringLiteral("Fetching data failed. Check your indices.") + QStringLiteral("\n") +
                    libraryText(rc));
        QApplication::setOverrideCursor(Qt::WaitCursor);
    } else {
        DoSingleButton->setText(QStringLiteral("Calibrating..."));
        // Refinement locates peaks with the calibration in V, not with the new fit.
        const MassCalibration current = currentCalibration(V);
        const double w = refineFraction();
        const int code = peakCode();
        for (TMassCalibPoint &p : m_host.points())
            refinePoint(p, spectrum.data(), V.NbrSamples, w, current, code);
        Refresh();
    }
    DoSingleButton->setText(QStringLiteral("Do single spectrum"));
    DoSingleButton->setEnabled(true);
    QApplication::restoreOverrideCursor();
}

// Needs a valid fit, an open data file, a range dataRangeProblem accepts, and the file the dialog
// was opened on. It then runs calibrateWholeRange over the range, reports store and read failures,
// and on success writes the file's own calibration through OKButtonClick.
void TMassCalibForm::CalibAllButtonClick()
{
    if (!m_valid)
        return;
    if (m_host.dataFileName().empty() || !m_host.fileDataValid()) {
        showMessage(QStringLiteral("No data file is open; there are no writes to calibrate."));
        return;
    }
    const DataRange r = dataRange();
    if (const std::string problem = dataRangeProblem(r, V); !problem.empty()) {
        showMessage(qs(problem) + QStringLiteral(" Nothing was stored."));
        return;
    }
    if (!sameFile("nothing was stored"))
        return;
    WholeRangeSettings s;
    s.Range = r;
    s.NbrSamples = V.NbrSamples;
    s.NbrWrites = V.NbrWrites;
    s.MovingAverage = movingAverageWidth(MovAvgEdit->text().toStdString());
    s.Window = refineFraction();
    s.PeakCode = peakCode();
    s.Statistics = IncludeStatsCheckBox->isChecked();

    CalibAllButton->setEnabled(false);
    setWriting(true);
    // The caption and the events follow at a paced rate; the file is checked at every write.
    ProgressPacer pacer(kProgressInterval);
    // While events are processed, the dialog is disabled and reject refuses, so only the progress
    // caption changes. A false return means the data file changed or became invalid.
    DataFileWholeRange access(m_filePath, V.LinkBufWrite, [this, &pacer](int32_t write) {
        if (pacer.due()) {
            CalibAllButton->setText(QStringLiteral("write: %1").arg(write));
            QApplication::processEvents();
        }
        return m_host.fileDataValid() && m_host.dataFileName() == m_filePath;
    });
    // m_new and m_rms are those of the last Refresh. m_valid was checked above.
    const WholeRangeOutcome out = calibrateWholeRange(m_host.points(), m_new, m_rms, s, access);
    setWriting(false);
    CalibAllButton->setText(QStringLiteral("Calibrate whole range"));
    CalibAllButton->setEnabled(m_valid);
    if (!out.Stored) {
        showMessage(qs(out.Refusal));
        return;
    }
    if (out.StoreFailures > 0) {
        showMessage(QStringLiteral("The calibration of %1 writes could not be stored in the data file.\n%2")
                        .arg(out.StoreFailures)
                        .arg(libraryText(out.LastStoreResult)));
        return;
    }
    if (out.ReadFailures > 0)
        showMessage(QStringLiteral("%1 writes could not be read and keep the file's calibration.")
                        .arg(out.ReadFailures));
    // The file's own mode, parameters and points follow the per-write calibrations.
    if (UpdateHdf5CheckBox->isEnabled())
        UpdateHdf5CheckBox->setChecked(true);
    // setChecked does not emit clicked, so the peak-data option is synced by calling the slot
    // directly. OKButtonClick then refits, applies the fit and writes the file.
    UpdateHdf5CheckBoxClick();
    OKButtonClick();
}

// Refits first so the grid's current points count, and returns when no valid fit results. It then
// applies the fit to V and, when enabled and checked, sends it to the recorder and writes it to
// the file, optionally recreating PeakData and reloading. It ends by rebuilding profiles,
// refreshing the host and closing the dialog.
void TMassCalibForm::OKButtonClick()
{
    Refresh();
    if (!m_valid)
        return;
    // The copy taken here is what goes to V, the recorder and the file alike.
    const MassCalibration applied = m_new;
    applyCalibration(V, applied);
    const std::vector<TMassCalibPoint> &points = m_host.points();
    const PointArrays arrays = pointArrays(points);

    // A recorder failure is reported but does not stop the file update below.
    if (UpdateCorvixRecCheckBox->isEnabled() && UpdateCorvixRecCheckBox->isChecked()) {
        setWriting(true);
        const int rc = m_host.setRecorderCalibration(applied.Mode, arrays);
        setWriting(false);
        if (rc != VM_SUCCESS)
            showMessage(QStringLiteral("Error setting new mass calibration parameters\n") + libraryText(rc));
    }

    // sameFile runs, and may show its message, only when the HDF5 update is enabled and checked.
    if (UpdateHdf5CheckBox->isEnabled() && UpdateHdf5CheckBox->isChecked() &&
        sameFile("it was not changed")) {
        const std::string path = m_filePath;
        setWriting(true);
        const int rc = VmH5SetMassCalibEx(path.c_str(), applied.Mode, applied.Count, applied.Params.data(),
                                          int(points.size()), arrays.Masses.data(), arrays.Timebins.data(),
                                          arrays.Weights.data(), arrays.Labels.data());
        setWriting(false);
        if (rc != VM_SUCCESS) {
            showMessage(QStringLiteral("The mass calibration could not be written to %1.\n%2")
                            .arg(qs(path), libraryText(rc)));
        } else {
            if (UpdatePeakdataCheckBox->isChecked()) {
                setWriting(true);
                const int prc = m_host.recreatePeakData(path);
                setWriting(false);
                if (prc != VM_SUCCESS)
                    showMessage(QStringLiteral("The peak data of %1 could not be created again.\n%2")
                                    .arg(qs(path), libraryText(prc)));
            }
            // The file is reloaded only after its calibration was written, even when recreating
            // PeakData failed.
            m_host.reloadDataFile(path);
        }
    }

    if (m_host.fileDataValid() || m_host.recorderRunning())
        m_host.rebuildProfileComboBoxes();
    m_host.refreshAll();
    accept();
}

// The point list is replaced only by a list that loaded. On failure the existing points stay and
// the reason is shown.
void TMassCalibForm::loadList(const std::string &path)
{
    std::string error;
    if (auto points = loadMassCalibList(path, &error))
        m_host.points() = std::move(*points);
    else
        showMessage(
            QStringLiteral("No calibration points were loaded from %1: %2.").arg(qs(path), qs(error)));
    Refresh();
}

void TMassCalibForm::saveList(const std::string &path)
{
    // The message names the path massCalibListPath produced, which is the one actually written.
    const std::string target = massCalibListPath(path);
    std::string error;
    if (!saveMassCalibList(target, m_host.points(), &error))
        showMessage(QStringLiteral("The calibration points could not be saved to %1: %2.")
                        .arg(qs(target), qs(error)));
}

void TMassCalibForm::LoadButtonClick()
{
    const QString file =
        QFileDialog::getOpenFileName(this, QStringLiteral("Load mass calibration list"), QString(),
                                     QStringLiteral("mass calibration lists (*.mc)"));
    // encodeName gives the file name in the local file-system encoding expected by the std::string
    // path helpers.
    if (!file.isEmpty())
        loadList(QFile::encodeName(file).toStdString());
}

void TMassCalibForm::SaveButtonClick()
{
    const QString file =
        QFileDialog::getSaveFileName(this, QStringLiteral("Save mass calibration list"), QString(),
                                     QStringLiteral("mass calibration lists (*.mc)"));
    if (!file.isEmpty())
        saveList(QFile::encodeName(file).toStdString());
}

} // namespace corvix
