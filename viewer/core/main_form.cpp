// SPDX-License-Identifier: GPL-3.0-or-later
#include "main_form.h"

#include "acquisition.h"
#include "daq_status.h"
#include "data_source_label.h"
#include "datafile.h"
#include "debug_output.h"
#include "main_form_geometry.h"
#include "profile_items.h"
#include "recent_files.h"
#include "selection_logic.h"
#include "toollib.h"
#include "up_down_buttons.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QCloseEvent>
#include <QComboBox>
#include <QFile>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QSet>
#include <QStatusBar>
#include <QStyle>
#include <QTimer>
#include <QToolBar>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <unistd.h>

namespace corvix {

namespace {

// Serves as the window title whenever no acquisition loop runs, and as the caption of the message
// boxes.
constexpr const char *kCaption = "Corvix Viewer";
// Tick period of m_tick in milliseconds. event() pulls the first tick forward to the first show.
constexpr int kTimerInterval = 500;
// How long, in milliseconds, the data source label shows its "copied to clipboard" message before
// the path returns.
constexpr int kLabelRestoreDelay = 500;
// Delay before a scheduled required-data-sources check. The check is skipped if exit has been
// requested by then.
constexpr int kRequiredCheckDelay = 500;

// Colours of profiles 1..5 in every profile display.
const QColor kProfileColors[5] = {QColor(0xFF, 0, 0), QColor(0, 0, 0xFF), QColor(0xFF, 0, 0xFF),
                                  QColor(0, 0x80, 0x80), QColor(0x80, 0, 0)};
// Math traces 1..5 start black, maroon, green, olive and navy.
const QColor kMathTraceColors[kMathTraceCount] = {QColor(0, 0, 0), QColor(0x80, 0, 0), QColor(0, 0x80, 0),
                                                  QColor(0x80, 0x80, 0), QColor(0, 0, 0x80)};

// The settings file's window sections and the child windows they describe.
ChildKind childOf(SettingsWindow w)
{
    // KvsRemoteControl breaks out to the final return and maps to Kvs. That return also covers any
    // value outside the enum.
    switch (w) {
    case SettingsWindow::Spectrum:
        return ChildKind::Spectrum;
    case SettingsWindow::Segment:
        return ChildKind::Segment;
    case SettingsWindow::Buf:
        return ChildKind::Buf;
    case SettingsWindow::Write:
        return ChildKind::BufWrite;
    case SettingsWindow::Image:
        return ChildKind::Image;
    case SettingsWindow::KvsRemoteControl:
        break;
    }
    return ChildKind::Kvs;
}

// The New-window actions in menu order and the kind each one opens.
constexpr ChildKind kNewChildKinds[8] = {ChildKind::Spectrum,  ChildKind::Segment,       ChildKind::Buf,
                                         ChildKind::BufWrite,  ChildKind::Image,         ChildKind::Kvs,
                                         ChildKind::TofTuning, ChildKind::RegisteredData};

// Displays redrawn by UpdateDisplays, in this order.
constexpr ChildKind kRedrawOrder[] = {ChildKind::Spectrum,      ChildKind::Buf,   ChildKind::BufWrite,
                                      ChildKind::Segment,       ChildKind::Image, ChildKind::TofTuning,
                                      ChildKind::RegisteredData};

// Sets the flag for the scope's lifetime and then restores its previous value, not false. A nested
// scope on m_updating therefore leaves it set until the outer scope ends, and an exception still
// restores it.
class FlagScope
{
  public:
    explicit FlagScope(bool &flag) : m_flag(flag), m_old(flag) { m_flag = true; }
    ~FlagScope() { m_flag = m_old; }
    FlagScope(const FlagScope &) = delete;
    FlagScope &operator=(const FlagScope &) = delete;

  private:
    bool &m_flag;
    bool m_old;
};

std::string text(const QLineEdit *edit)
{
    return edit->text().toStdString();
}

// Gives null for a child that is not a display (a dialog, for example) and for an empty slot, so
// callers can skip it.
MainFormDisplay *asDisplay(QWidget *w)
{
    return dynamic_cast<MainFormDisplay *>(w);
}

WindowRect toWindowRect(const QRect &r)
{
    return {r.x(), r.y(), r.width(), r.height()};
}

} // namespace

// Members are initialised in declaration order. For *m_recorder to be valid when m_tick is built,
// m_recorder must be declared before m_tick.
TMainForm::TMainForm(std::unique_ptr<RecorderLink> recorder, Options options, QWidget *parent)
    : QMainWindow(parent), m_recorder(std::move(recorder)), m_options(std::move(options)),
      m_tick(V, *m_recorder, *this, m_options.Arguments)
{
    setObjectName(QStringLiteral("MainForm"));
    setWindowTitle(QString::fromLatin1(kCaption));

    // Floating-point traps are off by default here, and no window manager replaces a busy window
    // by a frozen copy, so nothing needs switching off.
    V.VersionText = viewerVersionText();
    V.FitOnSecondTof = 0;
    FileDataValid = false;
    SegmentAvgActive = false;
    V.ApplyAvgToSpectrum = false;
    V.XAxisType = 1;
    V.SegmentAxisMode = 0;
    // Every math trace starts with no text and its starting colour.
    for (int i = 0; i < kMathTraceCount; ++i)
        MathTraces[size_t(i)] = {std::string(), kMathTraceColors[i]};
    for (int i = 0; i < 8; ++i)
        PeakFitResult[size_t(i)] = 0;

    // Made before buildActions, because the Cascade action connects to the area's
    // cascadeSubWindows.
    m_mdiArea = new QMdiArea(this);
    m_mdiArea->setObjectName(QStringLiteral("MdiArea"));
    // Actions come first: the menus and the tool bar only add them. The selection panel must exist
    // before the central layout places it.
    buildActions();
    buildMenus();
    buildToolBar();
    buildSelectionPanel();
    buildStatusBar();

    auto *central = new QWidget(this);
    auto *layout = new QVBoxLayout(central);
    layout->setContentsMargins(4, 0, 4, 0);
    layout->setSpacing(2);
    layout->addWidget(SelectionPanel);
    layout->addWidget(m_mdiArea, 1);
    setCentralWidget(central);
    // setMainGeometry later fits the stored size to the screen, and it never goes below this
    // minimum.
    setMinimumSize(694, 485);
    resize(865, 572);

    // An initial DAQ state taken from the recorder link, so the status is known before the first
    // tick.
    if (m_recorder->corvixRunning())
        V.DaqState = m_recorder->daqActive() ? DaqAcquisitionActive : DaqRecorderIdle;
    else
        V.DaqState = DaqRecorderNotRunning;

    m_timer = new QTimer(this);
    m_timer->setObjectName(QStringLiteral("Timer"));
    m_timer->setInterval(kTimerInterval);
    connect(m_timer, &QTimer::timeout, this, &TMainForm::TimerTimer);
    // The timer starts now, but event() restarts it and runs the first tick as soon as the window
    // first shows.
    m_timer->start();
}

TMainForm::~TMainForm()
{
    // Child windows die with the document area after this body; their close notifications must
    // not reach a half-destroyed main window.
    for (auto &c : m_children)
        if (c)
            disconnect(c.data(), nullptr, this, nullptr);
}

// ---------------------------------------------------------------------------------------------
// Construction of the controls

QAction *TMainForm::makeAction(const char *objectName, const QString &caption, bool available)
{
    // An unavailable action is recorded in m_unavailable and starts disabled. applyEnabled never
    // enables it until setActionAvailable removes it from that set.
    auto *a = new QAction(caption, this);
    a->setObjectName(QString::fromLatin1(objectName));
    if (!available) {
        m_unavailable.insert(a);
        a->setEnabled(false);
    }
    return a;
}

void TMainForm::buildActions()
{
    QStyle *st = style();
    // The acquisition, file, export and configuration actions all start unavailable; only
    // setActionAvailable can lift that.
    AcquisitionStart = makeAction("AcquisitionStart", QStringLiteral("&Start"), false);
    AcquisitionStart->setIcon(st->standardIcon(QStyle::SP_MediaPlay));
    AcquisitionContinue = makeAction("AcquisitionContinue", QStringLiteral("Continue Acquisition"), false);
    AcquisitionContinue->setIcon(st->standardIcon(QStyle::SP_MediaSeekForward));
    AcquisitionStop = makeAction("AcquisitionStop", QStringLiteral("S&top"), false);
    AcquisitionStop->setIcon(st->standardIcon(QStyle::SP_MediaStop));

    OpenHDF1 = makeAction("OpenHDF1", QStringLiteral("&Open HDF5"), false);
    OpenHDF1->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_O));
    OpenHDF1->setIcon(st->standardIcon(QStyle::SP_DialogOpenButton));
    OpenPreviousHDF = makeAction("OpenPreviousHDF", QStringLiteral("Open previous HDF5"), false);
    OpenPreviousHDF->setIcon(st->standardIcon(QStyle::SP_ArrowLeft));
    OpenNextHDF = makeAction("OpenNextHDF", QStringLiteral("Open next HDF5"), false);
    OpenNextHDF->setIcon(st->standardIcon(QStyle::SP_ArrowRight));
    SaveCopyAs = makeAction("SaveCopyAs", QStringLiteral("Save Copy As..."), false);
    CloseHDF = makeAction("CloseHDF", QStringLiteral("Close HDF5"), false);
    ShowProperties = makeAction("ShowProperties", QStringLiteral("Show properties"), false);
    ShowProperties->setIcon(st->standardIcon(QStyle::SP_FileDialogInfoView));
    EditPeakTable = makeAction("EditPeakTable", QStringLiteral("Edit HDF peak table"), false);
    ExportMdf = makeAction("ExportMdf", QStringLiteral("MDF files"), false);
    ExportAndi = makeAction("ExportAndi", QStringLiteral("ANDI/MS netCDF"), false);
    ExportMzml = makeAction("ExportMzml", QStringLiteral("mzML"), false);
    ExportNist = makeAction("ExportNist", QStringLiteral("NIST Text Format"), false);
    ExportMobility = makeAction("ExportMobility", QStringLiteral("Mobility text"), false);

    // These four options are available and checkable. Toggling one writes straight into V, and
    // applySettingsToControls sets them from V once the settings are read.
    AutoAttachItem = makeAction("AutoAttach", QStringLiteral("Auto-attach to running DAQ"), true);
    CloseRecorderOnExitItem =
        makeAction("CloseRecorderOnExit", QStringLiteral("Close CorvixRec on exit"), true);
    AlwaysKeepDataFileItem =
        makeAction("AlwaysKeepDataFile", QStringLiteral("Don't ask to delete data files"), true);
    OpenDataFileOnDaqEndItem =
        makeAction("OpenDataFileOnDaqEnd", QStringLiteral("Open data file on acquisition end"), true);
    for (QAction *a :
         {AutoAttachItem, CloseRecorderOnExitItem, AlwaysKeepDataFileItem, OpenDataFileOnDaqEndItem})
        a->setCheckable(true);
    // Checked before the connections below are made, so these initial ticks do not write into V.
    // They match Read's default of true for both keys.
    CloseRecorderOnExitItem->setChecked(true);
    OpenDataFileOnDaqEndItem->setChecked(true);
    connect(AutoAttachItem, &QAction::toggled, this, [](bool on) { V.AutoAttach = on; });
    connect(CloseRecorderOnExitItem, &QAction::toggled, this, [](bool on) { V.CloseRecorderOnExit = on; });
    connect(AlwaysKeepDataFileItem, &QAction::toggled, this, [](bool on) { V.AlwaysKeepDataFile = on; });
    connect(OpenDataFileOnDaqEndItem, &QAction::toggled, this, [](bool on) { V.OpenDataFileOnDaqEnd = on; });
    // Exit takes the same path as closing the window: the timer ends the process once everything
    // is written.
    ExitItem = makeAction("Exit", QStringLiteral("E&xit"), true);
    connect(ExitItem, &QAction::triggered, this, &TMainForm::requestExit);

    ArmOnDemandCalibration =
        makeAction("ArmOnDemandCalibration", QStringLiteral("Arm on demand mass calibration"), false);
    ExecuteOnDemandCalibration =
        makeAction("ExecuteOnDemandCalibration", QStringLiteral("Execute on demand mass calibration"), false);
    const std::pair<const char *, const char *> config[6] = {
        {"ShowDaqConfiguration", "Show DAQ configuration"},
        {"ShowBasicTiming", "Show basic timing configuration"},
        {"ShowAdvTiming", "Show adv. timing configuration"},
        {"ShowFilesPaths", "Show files/paths configuration"},
        {"ShowMassCalibConfiguration", "Show mass calibration/integration configuration"},
        {"ShowHdf5Settings", "Show HDF5 settings"},
    };
    for (size_t i = 0; i < 6; ++i)
        RecorderConfiguration[i] = makeAction(config[i].first, QString::fromLatin1(config[i].second), false);

    const std::pair<const char *, const char *> children[8] = {
        {"NewSpectrumDisplay", "Mass spectrum display"},
        {"NewSegmentDisplay", "Segment display"},
        {"NewBufDisplay", "Buf display"},
        {"NewWriteDisplay", "Buf/write display"},
        {"NewImageDisplay", "Image Display"},
        {"NewKvsControl", "KVS Control"},
        {"NewTofTuning", "TOF Tuning"},
        {"NewRegisteredDataDisplay", "Registered data display"},
    };
    // Each New action opens the kind at the same index of kNewChildKinds. The actions stay
    // unavailable until setChildFactory registers a factory for that kind.
    for (size_t i = 0; i < 8; ++i) {
        NewChild[i] = makeAction(children[i].first, QString::fromLatin1(children[i].second), false);
        const ChildKind kind = kNewChildKinds[i];
        connect(NewChild[i], &QAction::triggered, this, [this, kind] { openChild(kind); });
    }
    ShowMassCalibDialog =
        makeAction("ShowMassCalibDialog", QStringLiteral("Show Mass Calibration Dialog"), false);

    // The arrangement actions are always available. They only move the sub-windows that exist.
    WindowCascade = makeAction("WindowCascade", QStringLiteral("&Cascade"), true);
    WindowTileHorizontal = makeAction("WindowTileHorizontal", QStringLiteral("Tile &Horizontally"), true);
    WindowTileVertical = makeAction("WindowTileVertical", QStringLiteral("Tile &Vertically"), true);
    WindowTileHorizVert = makeAction("WindowTileHorizVert", QStringLiteral("Tile Horiz./Vert."), true);
    WindowMinimizeAll = makeAction("WindowMinimizeAll", QStringLiteral("&Minimize All"), true);
    WindowArrangeAll = makeAction("WindowArrangeAll", QStringLiteral("&Arrange All"), true);
    connect(WindowCascade, &QAction::triggered, m_mdiArea, &QMdiArea::cascadeSubWindows);
    connect(WindowTileHorizontal, &QAction::triggered, this, [this] { tileStandard(true); });
    connect(WindowTileVertical, &QAction::triggered, this, [this] { tileStandard(false); });
    connect(WindowTileHorizVert, &QAction::triggered, this, &TMainForm::TileHorizVertExecute);
    connect(WindowMinimizeAll, &QAction::triggered, this, &TMainForm::minimizeAll);
    connect(WindowArrangeAll, &QAction::triggered, this, &TMainForm::arrangeAll);

    HelpAbout = makeAction("HelpAbout", QStringLiteral("&About..."), true);
    connect(HelpAbout, &QAction::triggered, this, &TMainForm::showAbout);
}

void TMainForm::buildMenus()
{
    QMenu *file = menuBar()->addMenu(QStringLiteral("&File"));
    file->setObjectName(QStringLiteral("FileMenu"));
    file->addActions({OpenHDF1, OpenPreviousHDF, OpenNextHDF, SaveCopyAs, CloseHDF});
    RecentFilesMenu = file->addMenu(QStringLiteral("Recent files"));
    RecentFilesMenu->setObjectName(QStringLiteral("RecentFilesMenu"));
    // Rebuilt each time it opens, so a file deleted meanwhile shows greyed out.
    connect(RecentFilesMenu, &QMenu::aboutToShow, this, &TMainForm::updateRecentFilesMenu);
    // Usable exactly when File > Open is (not during an acquisition, for one).
    connect(OpenHDF1, &QAction::changed, this, [this] {
        // Enabled only when the menu has entries, a data-file opener is set and File > Open is
        // enabled.
        RecentFilesMenu->setEnabled(!RecentFilesMenu->isEmpty() && m_openDataFile && OpenHDF1->isEnabled());
    });
    // Built now with whatever V.RecentFiles holds; applySettingsToControls builds it again after
    // the settings are read.
    updateRecentFilesMenu();
    file->addSeparator();
    file->addActions({ShowProperties, EditPeakTable});
    ExportMenu = file->addMenu(QStringLiteral("Export Data..."));
    ExportMenu->setObjectName(QStringLiteral("ExportMenu"));
    ExportMenu->addActions({ExportMdf, ExportAndi, ExportMzml, ExportNist, ExportMobility});
    // Off until setFileActions finds at least one export action enabled.
    ExportMenu->setEnabled(false);
    file->addSeparator();
    file->addActions(
        {AutoAttachItem, CloseRecorderOnExitItem, AlwaysKeepDataFileItem, OpenDataFileOnDaqEndItem});
    file->addSeparator();
    file->addAction(ExitItem);

    QMenu *acq = menuBar()->addMenu(QStringLiteral("&Acquisition"));
    acq->setObjectName(QStringLiteral("AcquisitionMenu"));
    acq->addActions({AcquisitionStart, AcquisitionContinue, AcquisitionStop});
    acq->addSeparator();
    acq->addActions({ArmOnDemandCalibration, ExecuteOnDemandCalibration});
    acq->addSeparator();
    for (QAction *a : RecorderConfiguration)
        acq->addAction(a);

    WindowMenu = menuBar()->addMenu(QStringLiteral("&Window"));
    WindowMenu->setObjectName(QStringLiteral("WindowMenu"));
    QMenu *newMenu = WindowMenu->addMenu(QStringLiteral("&New..."));
    newMenu->setObjectName(QStringLiteral("NewMenu"));
    for (QAction *a : NewChild)
        newMenu->addAction(a);
    WindowMenu->addSeparator();
    WindowMenu->addAction(ShowMassCalibDialog);
    WindowMenu->addSeparator();
    WindowMenu->addActions({WindowCascade, WindowTileHorizontal, WindowTileVertical, WindowTileHorizVert,
                            WindowMinimizeAll, WindowArrangeAll});
    // The list of open windows is rebuilt each time the menu opens.
    connect(WindowMenu, &QMenu::aboutToShow, this, &TMainForm::rebuildWindowList);

    QMenu *help = menuBar()->addMenu(QStringLiteral("&Help"));
    help->setObjectName(QStringLiteral("HelpMenu"));
    help->addAction(HelpAbout);
}

void TMainForm::buildToolBar()
{
    // The tool bar shares the menu's actions, so enabling or disabling one changes both places.
    QToolBar *bar = addToolBar(QStringLiteral("Tools"));
    bar->setObjectName(QStringLiteral("ToolBar"));
    bar->setMovable(false);
    bar->addActions({AcquisitionStart, AcquisitionContinue, AcquisitionStop});
    bar->addSeparator();
    bar->addActions({OpenPreviousHDF, OpenHDF1, OpenNextHDF, ShowProperties});
    bar->addSeparator();
    bar->addActions({WindowCascade, WindowTileHorizontal, WindowTileVertical, WindowTileHorizVert});
    bar->addSeparator();
    // Only the first five New actions get a button: spectrum, segment, buf, buf/write and image.
    for (size_t i = 0; i < 5; ++i)
        bar->addAction(NewChild[i]);
    bar->addSeparator();
    for (QAction *a : RecorderConfiguration)
        bar->addAction(a);
}

void TMainForm::buildSelectionPanel()
{
    SelectionPanel = new QWidget(this);
    SelectionPanel->setObjectName(QStringLiteral("SelectionPanel"));
    auto *panelLayout = new QVBoxLayout(SelectionPanel);
    panelLayout->setContentsMargins(5, 2, 5, 2);
    panelLayout->setSpacing(2);

    DataSelectionGroup = new QGroupBox(QStringLiteral("Data selection"), SelectionPanel);
    DataSelectionGroup->setObjectName(QStringLiteral("DataSelectionGroup"));
    // Two lines: the selectors, then the data source with its buttons, so every caption stays
    // readable at the default window width.
    auto *rows = new QVBoxLayout(DataSelectionGroup);
    rows->setContentsMargins(6, 2, 6, 4);
    rows->setSpacing(2);
    auto *row = new QHBoxLayout;
    row->setSpacing(2);
    auto *sourceRow = new QHBoxLayout;
    sourceRow->setSpacing(4);
    rows->addLayout(row);
    rows->addLayout(sourceRow);

    // Every selection edit starts at "0" and is 40 pixels wide.
    auto makeEdit = [this](const char *name) {
        auto *e = new QLineEdit(QStringLiteral("0"), DataSelectionGroup);
        e->setObjectName(QString::fromLatin1(name));
        e->setFixedWidth(40);
        return e;
    };
    auto makeLabel = [this](const char *name, const QString &caption) {
        auto *l = new QLabel(caption, DataSelectionGroup);
        l->setObjectName(QString::fromLatin1(name));
        return l;
    };
    // The last argument is the wrap flag. Only WriteAvgUpDown is made without wrapping.
    auto makeUpDown = [this](QLineEdit *edit, const char *name, bool wrap) {
        auto *u = new UpDownButtons(edit, wrap, DataSelectionGroup);
        u->setObjectName(QString::fromLatin1(name));
        return u;
    };
    auto makeAvgBox = [this](const char *name) {
        auto *c = new QCheckBox(QStringLiteral("Avg."), DataSelectionGroup);
        c->setObjectName(QString::fromLatin1(name));
        return c;
    };

    CurrPeakLabel = makeLabel("CurrPeakLabel", QStringLiteral("Peak (0)"));
    CurrPeakEdit = makeEdit("CurrPeakEdit");
    CurrPeakUpDown = makeUpDown(CurrPeakEdit, "CurrPeakUpDown", true);
    CurrSegmentLabel = makeLabel("CurrSegmentLabel", QStringLiteral("Seg. (0)"));
    CurrSegmentEdit = makeEdit("CurrSegmentEdit");
    CurrSegmentUpDown = makeUpDown(CurrSegmentEdit, "CurrSegmentUpDown", true);
    SegmentAvgCheckBox = makeAvgBox("SegmentAvgCheckBox");
    SegmentAvgEdit = makeEdit("SegmentAvgEdit");
    SegmentAvgUpDown = makeUpDown(SegmentAvgEdit, "SegmentAvgUpDown", true);
    CurrBufLabel = makeLabel("CurrBufLabel", QStringLiteral("Buf (0)"));
    CurrBufEdit = makeEdit("CurrBufEdit");
    CurrBufUpDown = makeUpDown(CurrBufEdit, "CurrBufUpDown", true);
    BufAvgCheckBox = makeAvgBox("BufAvgCheckBox");
    BufAvgEdit = makeEdit("BufAvgEdit");
    BufAvgUpDown = makeUpDown(BufAvgEdit, "BufAvgUpDown", true);
    QLabel *link = makeLabel("LinkBufWriteLabel", QStringLiteral("<=>"));
    LinkBufWriteCheckBox = new QCheckBox(DataSelectionGroup);
    LinkBufWriteCheckBox->setObjectName(QStringLiteral("LinkBufWriteCheckBox"));
    // Only shows V.LinkBufWrite, which UpdateDisplays sets; the user cannot toggle it.
    LinkBufWriteCheckBox->setEnabled(false);
    CurrWriteLabel = makeLabel("CurrWriteLabel", QStringLiteral("Write (0)"));
    CurrWriteEdit = makeEdit("CurrWriteEdit");
    CurrWriteUpDown = makeUpDown(CurrWriteEdit, "CurrWriteUpDown", true);
    WriteAvgCheckBox = makeAvgBox("WriteAvgCheckBox");
    WriteAvgEdit = makeEdit("WriteAvgEdit");
    WriteAvgUpDown = makeUpDown(WriteAvgEdit, "WriteAvgUpDown", false);
    // The averaging edits and their up-downs stay off until their checkbox is ticked; the checkbox
    // handlers enable them.
    for (QWidget *w : std::initializer_list<QWidget *>{SegmentAvgEdit, SegmentAvgUpDown, BufAvgEdit,
                                                       BufAvgUpDown, WriteAvgEdit, WriteAvgUpDown})
        w->setEnabled(false);

    QLabel *sourceCaption = makeLabel("DataSourceCaption", QStringLiteral("Data source"));
    m_dataSourceText = QStringLiteral("none");
    DataSourceLabelControl = new DataSourceLabel(m_dataSourceText, DataSelectionGroup);
    DataSourceLabelControl->setObjectName(QStringLiteral("DataSourceLabel"));
    DataSourceLabelControl->setToolTip(QStringLiteral("Double-click to copy to clipboard"));
    DataSourceLabelControl->setStatusTip(DataSourceLabelControl->toolTip());
    DataSourceLabelControl->setMinimumWidth(60);
    // Ignored width policy: a long path is cut off and never widens the window.
    DataSourceLabelControl->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    ShowUserBlockButton = new QPushButton(QStringLiteral("Show user block"), DataSelectionGroup);
    ShowUserBlockButton->setObjectName(QStringLiteral("ShowUserBlockButton"));
    ShowUserBlockButton->setEnabled(false);
    AddLogEntryButton = new QPushButton(QStringLiteral("Add log entry"), DataSelectionGroup);
    AddLogEntryButton->setObjectName(QStringLiteral("AddLogEntryButton"));
    AddLogEntryButton->setToolTip(QStringLiteral("Shift-click to add a log entry to an existing data file."));
    AddLogEntryButton->setStatusTip(AddLogEntryButton->toolTip());
    AddLogEntryButton->setEnabled(false);

    for (QWidget *w : std::initializer_list<QWidget *>{
             CurrPeakLabel,        CurrPeakEdit,      CurrPeakUpDown,     CurrSegmentLabel,
             CurrSegmentEdit,      CurrSegmentUpDown, SegmentAvgCheckBox, SegmentAvgEdit,
             SegmentAvgUpDown,     CurrBufLabel,      CurrBufEdit,        CurrBufUpDown,
             BufAvgCheckBox,       BufAvgEdit,        BufAvgUpDown,       link,
             LinkBufWriteCheckBox, CurrWriteLabel,    CurrWriteEdit,      CurrWriteUpDown,
             WriteAvgCheckBox,     WriteAvgEdit,      WriteAvgUpDown})
        row->addWidget(w);
    row->addStretch(1);
    sourceRow->addWidget(sourceCaption);
    sourceRow->addWidget(DataSourceLabelControl, 1);
    sourceRow->addWidget(ShowUserBlockButton);
    sourceRow->addWidget(AddLogEntryButton);

    ProfileSelectionGroup = new QGroupBox(QStringLiteral("Profile(s) selection"), SelectionPanel);
    ProfileSelectionGroup->setObjectName(QStringLiteral("ProfileSelectionGroup"));
    for (size_t k = 0; k < 5; ++k) {
        auto *combo = new QComboBox(ProfileSelectionGroup);
        combo->setObjectName(QStringLiteral("Profile%1ComboBox").arg(k + 1));
        QPalette pal = combo->palette();
        pal.setColor(QPalette::Text, kProfileColors[k]);
        pal.setColor(QPalette::ButtonText, kProfileColors[k]);
        pal.setColor(QPalette::WindowText, kProfileColors[k]);
        combo->setPalette(pal);
        ProfileComboBox[k] = combo;
    }
    const int comboHeight = ProfileComboBox[0]->sizeHint().height();
    // The group is 28 pixels taller than one combo, leaving room for its title and margins.
    ProfileSelectionGroup->setFixedHeight(comboHeight + 28);
    for (size_t k = 0; k < 5; ++k)
        ProfileComboBox[k]->setGeometry(0, 20, 100, comboHeight);
    ProfileComboBox[0]->addItem(QString()); // replaced by the peak list when data arrive
    // Adding an item and then clearing it leaves the combo empty with current index -1, until
    // RebuildProfileComboBoxes fills it.
    ProfileComboBox[0]->clear();
    // Profiles 2 to 5 start with a single "none" entry.
    for (size_t k = 1; k < 5; ++k)
        ProfileComboBox[k]->addItem(QStringLiteral("none"));

    panelLayout->addWidget(DataSelectionGroup);
    panelLayout->addWidget(ProfileSelectionGroup);

    // textChanged fires for text set by code as well, so each handler returns at once while
    // m_updating is set.
    connect(CurrPeakEdit, &QLineEdit::textChanged, this, &TMainForm::CurrPeakEditChange);
    connect(CurrSegmentEdit, &QLineEdit::textChanged, this, &TMainForm::CurrSegmentEditChange);
    connect(CurrBufEdit, &QLineEdit::textChanged, this, &TMainForm::CurrBufEditChange);
    connect(CurrWriteEdit, &QLineEdit::textChanged, this, &TMainForm::CurrWriteEditChange);
    connect(SegmentAvgEdit, &QLineEdit::textChanged, this, &TMainForm::SegmentAvgEditChange);
    connect(BufAvgEdit, &QLineEdit::textChanged, this, &TMainForm::BufAvgEditChange);
    connect(WriteAvgEdit, &QLineEdit::textChanged, this, &TMainForm::WriteAvgEditChange);
    connect(SegmentAvgCheckBox, &QCheckBox::toggled, this, &TMainForm::SegmentAvgCheckBoxClick);
    connect(BufAvgCheckBox, &QCheckBox::toggled, this, &TMainForm::BufAvgCheckBoxClick);
    connect(WriteAvgCheckBox, &QCheckBox::toggled, this, &TMainForm::WriteAvgCheckBoxClick);
    // stepping comes before the buf edit changes, and stepped after it; BufUpDownClick and
    // BufUpDownStepped rely on that order.
    connect(CurrBufUpDown, &UpDownButtons::stepping, this, &TMainForm::BufUpDownClick);
    connect(CurrBufUpDown, &UpDownButtons::stepped, this, &TMainForm::BufUpDownStepped);
    // activated fires only for a user's choice, not for setCurrentIndex, so UpdateDisplays setting
    // a combo does not feed back here.
    connect(ProfileComboBox[0], &QComboBox::activated, this, &TMainForm::Profile1ComboBoxSelect);
    // k runs from 2 to 5 and selects the SelectedPeak field that ProfileComboBoxChange updates.
    for (int k = 2; k <= 5; ++k)
        connect(ProfileComboBox[size_t(k - 1)], &QComboBox::activated, this,
                [this, k](int index) { ProfileComboBoxChange(k, index); });
    connect(DataSourceLabelControl, &DataSourceLabel::doubleClicked, this,
            &TMainForm::DataSourceLabelDblClick);
    connect(ShowUserBlockButton, &QPushButton::clicked, this, &TMainForm::ShowUserBlockButtonClick);
}

void TMainForm::buildStatusBar()
{
    QStatusBar *bar = statusBar();
    bar->setObjectName(QStringLiteral("StatusBar"));
    StatusPanel1 = new QLabel(QStringLiteral("   CorvixRec not running"), bar);
    StatusPanel1->setObjectName(QStringLiteral("StatusPanel1"));
    StatusPanel2 = new QLabel(QStringLiteral("   No active acquisition"), bar);
    StatusPanel2->setObjectName(QStringLiteral("StatusPanel2"));
    AcquisitionProgressBar = new QProgressBar(bar);
    AcquisitionProgressBar->setObjectName(QStringLiteral("AcquisitionProgressBar"));
    AcquisitionProgressBar->setRange(0, 100);
    AcquisitionProgressBar->setFixedWidth(220);
    AcquisitionProgressBar->hide();
    // Permanent widgets sit on the right in the order added: the progress bar, the cursor readout,
    // then panels 1 and 2.
    bar->addPermanentWidget(AcquisitionProgressBar);
    CursorReadout = new QLabel(bar);
    CursorReadout->setObjectName(QStringLiteral("CursorReadout"));
    // A long readout is cut off rather than widening the window's minimum size.
    CursorReadout->setMinimumWidth(1);
    bar->addPermanentWidget(CursorReadout);
    for (QLabel *l : {StatusPanel1, StatusPanel2}) {
        l->setFixedWidth(150);
        bar->addPermanentWidget(l);
    }
    // Panel 0 shows the hints; between hints it says when the settings cannot be saved.
    StatusPanel0 = new QLabel(bar);
    StatusPanel0->setObjectName(QStringLiteral("StatusPanel0"));
    // Panel 0 takes the remaining width on the left (stretch 1).
    bar->addWidget(StatusPanel0, 1);
}

// ---------------------------------------------------------------------------------------------
// The timer

void TMainForm::TimerTimer()
{
    // Read before the tick, so the tests below hold only on the tick that completes the first-tick
    // work.
    const bool first = !FirstTickDone();
    m_tick.tick();
    // The displays opened and filled by the first tick queue their redraws; run them now, before
    // the window's first expose is handled, so that every chart is painted once, with its data.
    if (first && FirstTickDone())
        QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
    // For start-up measurements: the first tick has opened the file of the command line and
    // redrawn the displays; the mark follows the charts' paints of that data.
    if (first && FirstTickDone() && qEnvironmentVariableIsSet("CORVIX_STARTUP_MARK"))
        markAfterChartPaints();
}

namespace {

// Writes the start-up mark once every watched chart has been painted. Each chart is asked for an
// update, which joins the paint its redraw already queued, so a chart painted early (while the
// first tick pumped events) still reports and the mark never waits for nothing.
class ChartPaintMark : public QObject
{
  public:
    // Each chart is watched for its next paint. An empty list finishes at once, and that includes
    // the object's own deleteLater.
    ChartPaintMark(QObject *parent, const QList<QWidget *> &charts) : QObject(parent)
    {
        for (QWidget *c : charts) {
            m_pending.insert(c);
            c->installEventFilter(this);
            c->update();
        }
        if (m_pending.isEmpty())
            finish();
    }

  protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // remove() is true only for a watched chart's first paint. Later paints, and every other
        // event, pass through untouched.
        if (event->type() == QEvent::Paint && m_pending.remove(watched)) {
            watched->removeEventFilter(this);
            if (m_pending.isEmpty())
                finish();
        }
        // Never consumes the event, so the chart still paints.
        return false;
    }

  private:
    void finish()
    {
        // The log line is queued on the parent, after the current paint, because this object is
        // deleted later.
        QTimer::singleShot(0, parent(), [] { debugOut("TMainForm: first tick done"); });
        deleteLater();
    }

    QSet<QObject *> m_pending;
};

} // namespace

void TMainForm::markAfterChartPaints()
{
    // Only visible QCustomPlot widgets inside open child windows are watched.
    QList<QWidget *> charts;
    for (const auto &child : m_children)
        if (child)
            for (QWidget *w : child->findChildren<QWidget *>())
                if (w->inherits("QCustomPlot") && w->isVisible())
                    charts.append(w);
    new ChartPaintMark(this, charts);
}

void TMainForm::requestExit()
{
    m_tick.requestExit();
    // Ticks at once instead of waiting up to one timer period for the exit to start.
    TimerTimer();
}

void TMainForm::closeEvent(QCloseEvent *event)
{
    // The window is never closed directly: the timer handler ends the process once everything
    // is written.
    event->ignore();
    requestExit();
}

void TMainForm::readSettings()
{
    // A fresh IniFileUnit loads the file each time this runs.
    IniFileUnit ini(m_options.SettingsPath);
    ini.Read(V, *this);
    debugOut("TMainForm::TimerTimer(): settings read from " + m_options.SettingsPath);
    // Told now: at exit nobody would see it.
    m_settingsProblem = QString::fromStdString(settingsSaveProblem(m_options.SettingsPath));
    // An empty hint shows the settings problem alone, or clears the panel when there is none.
    showHint(QString());
}

void TMainForm::showHint(const QString &text)
{
    // Text alone when there is no problem; the problem alone when the text is empty; otherwise
    // both, as "text   |   problem".
    if (text.isEmpty() || m_settingsProblem.isEmpty())
        StatusPanel0->setText(text.isEmpty() ? m_settingsProblem : text);
    else
        StatusPanel0->setText(text + QStringLiteral("   |   ") + m_settingsProblem);
}

void TMainForm::applySettingsToControls()
{
    // Runs first, because Read may have set LinkBufWrite, which decides whether the Buf New action
    // is allowed.
    updateChildActions();
    AutoAttachItem->setChecked(V.AutoAttach);
    CloseRecorderOnExitItem->setChecked(V.CloseRecorderOnExit);
    AlwaysKeepDataFileItem->setChecked(V.AlwaysKeepDataFile);
    OpenDataFileOnDaqEndItem->setChecked(V.OpenDataFileOnDaqEnd);
    updateRecentFilesMenu();
    UpdateDisplays();
}

void TMainForm::openDataFile(const std::string &path)
{
    // Does nothing until a data-file opener has been set.
    if (m_openDataFile)
        m_openDataFile(*this, path);
}

void TMainForm::stopTimer()
{
    m_timer->stop();
}

void TMainForm::createMeritParser()
{
    if (m_createMerit)
        m_createMerit(*this);
}

void TMainForm::destroyMeritParser()
{
    if (m_destroyMerit)
        m_destroyMerit(*this);
}

void TMainForm::setMeritParserHooks(std::function<void(TMainForm &)> create,
                                    std::function<void(TMainForm &)> destroy)
{
    m_createMerit = std::move(create);
    m_destroyMerit = std::move(destroy);
}

void TMainForm::setRequiredDataSourcesCheck(std::function<void(TMainForm &)> check)
{
    m_requiredCheck = std::move(check);
}

void TMainForm::clearPublishedFitResult()
{
    // The eight published fit values go back to 0.
    PeakFitResult.fill(0);
}

void TMainForm::runAcquisitionLoop()
{
    // One acquisition loop at a time, however events arrive while it pumps; none while a modal
    // dialog is open (its edits and writers expect the data source to stay as it is) or an export
    // reads the open file.
    if (nestedLoopRunning() || ExportRunning || !m_acquisitionLoop)
        return;
    m_acquisitionLoop(*this);
}

void TMainForm::scheduleRequiredDataSourcesCheck()
{
    // Tied to this window, so the timer callback is dropped if the window is destroyed before the
    // delay ends.
    QTimer::singleShot(kRequiredCheckDelay, this, [this] {
        if (m_requiredCheck && !ExitRequested())
            m_requiredCheck(*this);
    });
}

void TMainForm::closeDataFiles()
{
    VmCloseAll();
}

void TMainForm::writeSettings()
{
    IniFileUnit ini(m_options.SettingsPath);
    // A failed save is only reported on stderr. The user was already told of a refused save when
    // the settings were read.
    if (!ini.Write(V, *this))
        std::fprintf(stderr, "corvix-viewer: settings not saved: %s\n", ini.error().c_str());
}

void TMainForm::cleanupToolLibrary()
{
    VmEncImsCleanup();
}

void TMainForm::terminateProcess()
{
    Q_EMIT aboutToTerminate();
    // When a Terminate callback is set, it replaces the process exit.
    if (m_options.Terminate) {
        m_options.Terminate();
        return;
    }
    // _exit skips atexit handlers, static destructors and the stdio flush, so every output stream
    // is flushed first.
    std::fflush(nullptr);
    ::_exit(0);
}

// ---------------------------------------------------------------------------------------------
// The refresh path

void TMainForm::FillDynamicArraysFromFile()
{
    if (!m_fileFill)
        return;
    // An exception from the fill is logged, not passed on. Refresh still goes on to UpdateDisplays
    // with whatever was filled.
    try {
        m_fileFill(*this);
    } catch (const std::exception &e) {
        debugOut(std::string("Exception caught in FillDynamicArraysFromFile(): ") + e.what());
    }
}

void TMainForm::FillDynamicArraysFromShMem()
{
    if (!m_liveFill)
        return;
    try {
        m_liveFill(*this);
    } catch (const std::exception &e) {
        debugOut(std::string("Exception caught in FillDynamicArraysFromShMem(): ") + e.what());
    }
}

void TMainForm::Refresh()
{
    // A selection change that arrives while a fill pumps events is served by one more pass of
    // the running refresh, never by a second refresh inside the first.
    if (m_inRefresh) {
        m_refreshPending = true;
        return;
    }
    // The flag is reset when Refresh returns, however the loop ends.
    FlagScope busy(m_inRefresh);
    do {
        m_refreshPending = false;
        // The source is chosen on every pass: an open file when FileDataValid, shared memory
        // otherwise.
        if (FileDataValid)
            FillDynamicArraysFromFile();
        else
            FillDynamicArraysFromShMem();
        UpdateDisplays();
    } while (m_refreshPending && !ExitRequested());
}

void TMainForm::UpdateDisplays()
{
    // While set, the edits' change handlers ignore the text changes that setPosition causes below,
    // so no refresh starts inside this method.
    FlagScope updating(m_updating);
    // Modal boxes would stall the acquisition loop that pumps these events.
    HelpAbout->setEnabled(!AcqLoopRunning);
    if (AcqLoopRunning)
        setWindowTitle(
            QStringLiteral("Corvix Viewer (acquisition progress: %1%    time remaining: %2)")
                .arg(QString::number(AcqProgressPercent, 'f', 0), QString::fromStdString(AcqRemainingText)));
    else
        setWindowTitle(QString::fromLatin1(kCaption));
    updateAcquisitionProgress();

    // selectionView turns V and the three averaging checkboxes into the labels, the up-down ranges
    // and the averaging positions.
    const SelectionView s = selectionView(V, SegmentAvgCheckBox->isChecked(), BufAvgCheckBox->isChecked(),
                                          WriteAvgCheckBox->isChecked());
    CurrPeakLabel->setText(QString::fromStdString(s.PeakLabel));
    CurrSegmentLabel->setText(QString::fromStdString(s.SegmentLabel));
    CurrBufLabel->setText(QString::fromStdString(s.BufLabel));
    CurrWriteLabel->setText(QString::fromStdString(s.WriteLabel));
    CurrPeakUpDown->setRange(0, s.PeakMax);
    CurrPeakUpDown->setPosition(CurrPeakUpDown->position());
    CurrSegmentUpDown->setRange(0, s.SegmentMax);
    CurrBufUpDown->setRange(0, s.BufMax);
    CurrWriteUpDown->setRange(0, s.WriteMax);

    SegmentAvgUpDown->setRange(s.SegmentAvg.Minimum, s.SegmentAvg.Maximum);
    SegmentAvgUpDown->setPosition(s.SegmentAvg.Position);
    LinkBufWriteCheckBox->setChecked(V.LinkBufWrite);
    BufAvgUpDown->setRange(s.BufAvg.Minimum, s.BufAvg.Maximum);
    BufAvgUpDown->setPosition(s.BufAvg.Position);
    WriteAvgUpDown->setRange(s.WriteAvg.Minimum, s.WriteAvg.Maximum);
    WriteAvgUpDown->setPosition(s.WriteAvg.Position);
    // Once the last write is shown, the write selector follows V.CurrentWrite.
    if (V.DaqState == DaqLastWriteShown)
        CurrWriteUpDown->setPosition(V.CurrentWrite);

    // While the acquisition loop runs, the buf and write selectors follow the acquisition.
    if (AcqLoopRunning) {
        CurrBufUpDown->setPosition(V.CurrentBuf);
        CurrWriteUpDown->setPosition(V.CurrentWrite);
    }
    CurrSegmentUpDown->setPosition(V.CurrentSegment);
    CurrBufUpDown->setPosition(CurrBufUpDown->position());
    CurrWriteUpDown->setPosition(CurrWriteUpDown->position());

    // Combo 1 is set only for a peak in [0, NbrPeaks) that the list holds, and only when it
    // differs from the current index.
    if (V.CurrentPeak >= 0 && V.CurrentPeak < V.NbrPeaks && V.CurrentPeak < ProfileComboBox[0]->count() &&
        ProfileComboBox[0]->currentIndex() != V.CurrentPeak)
        ProfileComboBox[0]->setCurrentIndex(V.CurrentPeak);
    const int32_t selected[4] = {V.SelectedPeak2, V.SelectedPeak3, V.SelectedPeak4, V.SelectedPeak5};
    for (size_t k = 1; k < 5; ++k) {
        const int32_t sel = selected[k - 1];
        QComboBox *combo = ProfileComboBox[k];
        // For profiles 2 to 5 the bound is NbrPeaks inclusive, one more than for combo 1. The
        // count check keeps the index inside the list actually built.
        if (sel >= 0 && sel <= V.NbrPeaks && sel < combo->count() && combo->currentIndex() != sel)
            combo->setCurrentIndex(sel);
    }

    // Each open display redraws in kRedrawOrder; a non-display child is skipped.
    for (ChildKind kind : kRedrawOrder)
        if (MainFormDisplay *d = asDisplay(child(kind)))
            d->RedrawDisplay();
}

void TMainForm::UpdateStatus()
{
    // daqStatusView decides every control state from the DAQ state. applyEnabled still keeps
    // unavailable actions off.
    const DaqStatusView s = daqStatusView(V.DaqState, AcqWritesDataFile);
    StatusPanel1->setText(QString::fromStdString(s.Panel1));
    StatusPanel2->setText(QString::fromStdString(s.Panel2));
    applyEnabled(AcquisitionStart, s.Start);
    applyEnabled(AcquisitionStop, s.Stop);
    applyEnabled(OpenHDF1, s.OpenFileAndBufSelectors);
    for (QWidget *w : std::initializer_list<QWidget *>{CurrBufEdit, CurrBufUpDown, BufAvgCheckBox})
        w->setEnabled(s.OpenFileAndBufSelectors);
    for (QWidget *w : std::initializer_list<QWidget *>{CurrWriteEdit, CurrWriteUpDown, WriteAvgCheckBox})
        w->setEnabled(s.WriteSelectors);
    for (QAction *a : RecorderConfiguration)
        applyEnabled(a, s.RecorderConfiguration);
    // An optional field left empty leaves its control as it is.
    if (s.UserBlockButton)
        ShowUserBlockButton->setEnabled(*s.UserBlockButton);
    if (s.LogEntryButton) {
        // Log entries are added by their own dialog; until it exists the button stays off.
        AddLogEntryButton->setEnabled(*s.LogEntryButton && m_addLogEntryAvailable);
        if (*s.LogEntryButton)
            AddLogEntryButton->setText(QStringLiteral("Add log entry"));
    }
    if (s.PreviousNextFile) {
        applyEnabled(OpenPreviousHDF, *s.PreviousNextFile);
        applyEnabled(OpenNextHDF, *s.PreviousNextFile);
    }
    if (s.ShowProperties)
        applyEnabled(ShowProperties, *s.ShowProperties);
    // Each open display is told the new DAQ state.
    for (ChildKind kind : kRedrawOrder)
        if (MainFormDisplay *d = asDisplay(child(kind)))
            d->daqStateChanged(V.DaqState);
    update();
}

void TMainForm::RebuildProfileComboBoxes()
{
    // Clearing and refilling the combos changes their indices; with m_updating set, the handlers
    // ignore that.
    FlagScope updating(m_updating);
    for (size_t k = 0; k < 5; ++k) {
        QComboBox *combo = ProfileComboBox[k];
        const int previous = combo->currentIndex();
        combo->clear();
        for (const std::string &item : profileItems(V.PeakList, k > 0))
            combo->addItem(QString::fromLocal8Bit(item));
        if (k == 0)
            combo->setCurrentIndex(CurrPeakUpDown->position() < combo->count() ? CurrPeakUpDown->position()
                                                                               : -1);
        else
            combo->setCurrentIndex(std::min(std::max(previous, 0), combo->count() - 1));
    }
}

void TMainForm::RescaleAllDisplays()
{
    if (MainFormDisplay *d = asDisplay(child(ChildKind::Spectrum)))
        d->rescaleAll();
    // Only a segment display with more than one segment is rescaled.
    if (V.NbrSegments > 1)
        if (MainFormDisplay *d = asDisplay(child(ChildKind::Segment)))
            d->rescaleAll();
    if (V.NbrBufs > 1)
        if (MainFormDisplay *d = asDisplay(child(ChildKind::Buf)))
            d->rescaleAll();
    // The product is taken in 64 bits: 10000 bufs × 10000 writes × 100 peaks = 10^10 would
    // overflow a 32-bit int. Only products under a million rescale the buf/write display.
    if (int64_t(V.NbrBufs) * V.NbrWrites * V.NbrPeaks < 1000000)
        if (MainFormDisplay *d = asDisplay(child(ChildKind::BufWrite)))
            d->rescaleAll();
}

// ---------------------------------------------------------------------------------------------
// Selection controls

void TMainForm::CurrPeakEditChange()
{
    // Edits made by code (m_updating set) are ignored here.
    if (m_updating)
        return;
    // Text that applyPeakEdit does not accept leaves V and the display unchanged.
    const auto peak = applyPeakEdit(V, text(CurrPeakEdit));
    if (!peak)
        return;
    {
        // The up-down and combo 1 follow the edit without re-entering this handler.
        FlagScope updating(m_updating);
        CurrPeakUpDown->setPosition(*peak);
        if (*peak < ProfileComboBox[0]->count())
            ProfileComboBox[0]->setCurrentIndex(*peak);
    }
    Refresh();
}

void TMainForm::CurrSegmentEditChange()
{
    if (m_updating)
        return;
    const auto index =
        applyIndexEdit(V, SelectionAxis::Segment, text(CurrSegmentEdit), SegmentAvgCheckBox->isChecked());
    if (!index)
        return;
    {
        FlagScope updating(m_updating);
        CurrSegmentUpDown->setPosition(*index);
    }
    Refresh();
}

void TMainForm::CurrBufEditChange()
{
    if (m_updating)
        return;
    const auto index = applyIndexEdit(V, SelectionAxis::Buf, text(CurrBufEdit), BufAvgCheckBox->isChecked());
    if (!index)
        return;
    {
        FlagScope updating(m_updating);
        CurrBufUpDown->setPosition(*index);
    }
    // The refresh below already covers a write carried by the buf step, so BufUpDownStepped must
    // not refresh again.
    m_carryPending = false;
    Refresh();
}

void TMainForm::CurrWriteEditChange()
{
    if (m_updating)
        return;
    const auto index =
        applyIndexEdit(V, SelectionAxis::Write, text(CurrWriteEdit), WriteAvgCheckBox->isChecked());
    if (!index)
        return;
    {
        FlagScope updating(m_updating);
        CurrWriteUpDown->setPosition(*index);
    }
    Refresh();
}

void TMainForm::SegmentAvgEditChange()
{
    // The end edit matters only while averaging is on.
    if (m_updating || !SegmentAvgCheckBox->isChecked())
        return;
    const auto end = applyAvgEdit(V, SelectionAxis::Segment, text(SegmentAvgEdit));
    if (!end)
        return;
    Refresh();
}

void TMainForm::BufAvgEditChange()
{
    if (m_updating || !BufAvgCheckBox->isChecked())
        return;
    if (!applyAvgEdit(V, SelectionAxis::Buf, text(BufAvgEdit)))
        return;
    Refresh();
}

void TMainForm::WriteAvgEditChange()
{
    if (m_updating || !WriteAvgCheckBox->isChecked())
        return;
    if (!applyAvgEdit(V, SelectionAxis::Write, text(WriteAvgEdit)))
        return;
    Refresh();
}

void TMainForm::SegmentAvgCheckBoxClick()
{
    const bool on = SegmentAvgCheckBox->isChecked();
    SegmentAvgEdit->setEnabled(on);
    SegmentAvgUpDown->setEnabled(on);
    SegmentAvgActive = on;
    if (on) {
        // The edit's change handler refreshes.
        const int32_t end = avgSwitchedOn(V, SelectionAxis::Segment);
        // The end can never lie before the current segment: the range starts there and is widened
        // to reach the end.
        SegmentAvgUpDown->setRange(V.CurrentSegment, std::max(end, V.CurrentSegment));
        SegmentAvgUpDown->setPosition(end);
        return;
    }
    {
        FlagScope updating(m_updating);
        // The position is reset silently, so only the single Refresh below runs.
        SegmentAvgUpDown->setPosition(SegmentAvgUpDown->minimum());
    }
    avgSwitchedOff(V, SelectionAxis::Segment);
    Refresh();
}

void TMainForm::BufAvgCheckBoxClick()
{
    const bool on = BufAvgCheckBox->isChecked();
    // With linked bufs and writes, ticking one box ticks the other. The handler that runs in turn
    // finds both boxes equal and does not mirror back, so the two handlers do not loop.
    if (V.LinkBufWrite && WriteAvgCheckBox->isChecked() != on)
        WriteAvgCheckBox->setChecked(on);
    BufAvgEdit->setEnabled(on);
    BufAvgUpDown->setEnabled(on);
    if (on) {
        const int32_t end = avgSwitchedOn(V, SelectionAxis::Buf);
        // The range is only widened to include the end, never narrowed.
        BufAvgUpDown->setRange(std::min(BufAvgUpDown->minimum(), end),
                               std::max(BufAvgUpDown->maximum(), end));
        BufAvgUpDown->setPosition(end);
        return;
    }
    // The end that avgSwitchedOff gives back is shown without triggering the edit's handler.
    const int32_t end = avgSwitchedOff(V, SelectionAxis::Buf);
    {
        FlagScope updating(m_updating);
        BufAvgUpDown->setPosition(end);
    }
    Refresh();
}

void TMainForm::WriteAvgCheckBoxClick()
{
    const bool on = WriteAvgCheckBox->isChecked();
    if (V.LinkBufWrite && BufAvgCheckBox->isChecked() != on)
        BufAvgCheckBox->setChecked(on);
    WriteAvgEdit->setEnabled(on);
    WriteAvgUpDown->setEnabled(on);
    if (on) {
        const int32_t end = avgSwitchedOn(V, SelectionAxis::Write);
        WriteAvgUpDown->setRange(std::min(WriteAvgUpDown->minimum(), end),
                                 std::max(WriteAvgUpDown->maximum(), end));
        WriteAvgUpDown->setPosition(end);
        return;
    }
    const int32_t end = avgSwitchedOff(V, SelectionAxis::Write);
    {
        FlagScope updating(m_updating);
        WriteAvgUpDown->setPosition(end);
    }
    Refresh();
}

void TMainForm::BufUpDownClick(int direction, bool wrapped)
{
    // Only a step that bufStepCarriesIntoWrite accepts moves the write, such as a wrapped step
    // past the last buf.
    if (!bufStepCarriesIntoWrite(V, wrapped))
        return;
    // Runs before the buf edit shows the step: the write moves silently, and the buf edit's
    // change then refreshes once for the new buf in the new write.
    {
        FlagScope updating(m_updating);
        CurrWriteUpDown->stepBy(direction);
    }
    // Puts the stepped write into V; the result is not needed here.
    applyIndexEdit(V, SelectionAxis::Write, text(CurrWriteEdit), WriteAvgCheckBox->isChecked());
    m_carryPending = true;
}

void TMainForm::BufUpDownStepped()
{
    // A single buf wraps onto itself: the edit did not change, so the carried write refreshes here.
    if (m_carryPending) {
        m_carryPending = false;
        Refresh();
    }
}

void TMainForm::Profile1ComboBoxSelect(int index)
{
    // A negative index or the peak already selected does nothing. Only the peak up-down is moved
    // here; V.CurrentPeak is not set by this method.
    if (index >= 0 && index != V.CurrentPeak)
        CurrPeakUpDown->setPosition(index);
}

void TMainForm::ProfileComboBoxChange(int k, int index)
{
    // k=2 maps to SelectedPeak2, ..., k=5 to SelectedPeak5 (index k-2).
    int32_t *targets[4] = {&V.SelectedPeak2, &V.SelectedPeak3, &V.SelectedPeak4, &V.SelectedPeak5};
    if (k < 2 || k > 5 || index < 0)
        return;
    *targets[k - 2] = index;
    // Displays only: the selected profile needs a redraw, not a new fill.
    UpdateDisplays();
}

void TMainForm::setDataSourceText(const QString &text)
{
    m_dataSourceText = text;
    // While the clipboard message shows, the new text is only stored; the restore timer shows it
    // afterwards.
    if (!m_labelRestorePending)
        DataSourceLabelControl->setText(text);
}

void TMainForm::DataSourceLabelDblClick(Qt::KeyboardModifiers modifiers)
{
    auto *mime = new QMimeData;
    QString message;
    // With Ctrl held, the path is copied as a file URL, so it pastes as a file; otherwise it is
    // copied as plain text.
    if (modifiers & Qt::ControlModifier) {
        mime->setUrls({QUrl::fromLocalFile(m_dataSourceText)});
        message = QStringLiteral("copied to clipboard as file");
    } else {
        mime->setText(m_dataSourceText);
        message = QStringLiteral("copied to clipboard as text");
    }
    // The clipboard takes ownership of the mime data.
    QGuiApplication::clipboard()->setMimeData(mime);
    DataSourceLabelControl->setText(message);
    m_labelRestorePending = true;
    // A second double-click within the delay queues a second restore; both restores show the same
    // stored text.
    QTimer::singleShot(kLabelRestoreDelay, this, [this] {
        m_labelRestorePending = false;
        DataSourceLabelControl->setText(m_dataSourceText);
    });
}

bool TMainForm::nestedLoopRunning() const
{
    // True during the acquisition loop or while any modal dialog is open; the About box and
    // user-block actions then do nothing.
    return AcqLoopRunning || QApplication::activeModalWidget() != nullptr;
}

void TMainForm::ShowUserBlockButtonClick()
{
    if (nestedLoopRunning())
        return;
    if (DataFileName.empty())
        QMessageBox::warning(this, QString::fromLatin1(kCaption), QStringLiteral("No HDF5 data available"));
    else
        QMessageBox::information(this, QString::fromLatin1(kCaption),
                                 QStringLiteral("Temporarily deactivated"));
}

// ---------------------------------------------------------------------------------------------
// Child windows

void TMainForm::setChildFactory(ChildKind kind, ChildFactory factory)
{
    // An empty factory makes that kind's New action unavailable again.
    m_factories[kind] = std::move(factory);
    for (size_t i = 0; i < NewChild.size(); ++i)
        if (kNewChildKinds[i] == kind)
            setActionAvailable(NewChild[i], bool(m_factories[kind]));
    updateChildActions();
}

QWidget *TMainForm::child(ChildKind kind) const
{
    // Null when the kind has no open window.
    return m_children[size_t(kind)].data();
}

QMdiSubWindow *TMainForm::subWindow(ChildKind kind) const
{
    QWidget *w = child(kind);
    // Null for a child that is a window of its own, because its parent is not a sub-window.
    return w ? qobject_cast<QMdiSubWindow *>(w->parentWidget()) : nullptr;
}

QWidget *TMainForm::openChild(ChildKind kind)
{
    // A second request for an open kind returns the existing window and never creates another.
    if (QWidget *w = child(kind))
        return w;
    auto it = m_factories.find(kind);
    if (it == m_factories.end() || !it->second)
        return nullptr;
    // A factory that returns null leaves the slot empty.
    QWidget *w = it->second(*this);
    if (!w)
        return nullptr;
    // A window of its own (a dialog, the registered data display) stays outside the document area.
    if (w->isWindow() && w->parentWidget() == this) {
        w->setAttribute(Qt::WA_DeleteOnClose);
        m_children[size_t(kind)] = w;
        // Once the window is destroyed (it deletes itself on close), childClosed frees the slot
        // and re-enables the kind's New action.
        connect(w, &QObject::destroyed, this, [this, kind] { childClosed(kind); });
        updateChildActions();
        w->show();
        return w;
    }
    // A display's minimum size is that of its whole window, title bar and frame included, so the
    // default layout's windows fit their slots; the contents get what the frame leaves.
    const QSize least = w->minimumSize();
    QMdiSubWindow *sub = m_mdiArea->addSubWindow(w);
    sub->setAttribute(Qt::WA_DeleteOnClose);
    m_children[size_t(kind)] = w;
    connect(w, &QObject::destroyed, this, [this, kind] { childClosed(kind); });
    updateChildActions();
    sub->show();
    if (!least.isEmpty()) {
        // The frame size is known only once the sub-window shows. For example, a least size of
        // 400×300 with a 10×30 frame gives the contents a 390×270 minimum and the sub-window
        // 400×300.
        const QSize frame = sub->size() - w->size();
        if (frame.width() >= 0 && frame.height() >= 0) {
            // Never below 1×1, even if the frame were larger than the wanted minimum.
            w->setMinimumSize((least - frame).expandedTo(QSize(1, 1)));
            sub->setMinimumSize(least);
        }
    }
    return w;
}

void TMainForm::childClosed(ChildKind kind)
{
    m_children[size_t(kind)] = nullptr;
    updateChildActions();
}

void TMainForm::setActionAvailable(QAction *action, bool available)
{
    if (available)
        m_unavailable.erase(action);
    else
        m_unavailable.insert(action);
    // Each action is tracked by pointer, so setting it available twice or unavailable twice
    // changes nothing.
    action->setEnabled(available);
}

void TMainForm::setFileActions(const FileActions &a)
{
    // Every file action depends on a.Open; applyEnabled still keeps unavailable ones off.
    for (QAction *x : {CloseHDF, SaveCopyAs, ShowProperties})
        applyEnabled(x, a.Open);
    applyEnabled(EditPeakTable, a.Open && a.EditPeakTable);
    bool anyExport = false;
    for (QAction *x : {ExportMdf, ExportAndi, ExportMzml, ExportNist, ExportMobility}) {
        applyEnabled(x, a.Open && a.ExportData);
        // Decided from the resulting enabled states, so exports that are unavailable do not enable
        // the menu.
        anyExport = anyExport || x->isEnabled();
    }
    ExportMenu->setEnabled(anyExport);
    ShowUserBlockButton->setEnabled(a.Open);
    // With a file open the log button shows the file's acquisition log.
    AddLogEntryButton->setEnabled(a.Open && m_addLogEntryAvailable);
    if (a.Open)
        AddLogEntryButton->setText(QStringLiteral("Show DAQ log"));
    else
        for (QAction *x : {OpenPreviousHDF, OpenNextHDF})
            x->setEnabled(false);
}

void TMainForm::applyEnabled(QAction *action, bool wanted)
{
    action->setEnabled(wanted && m_unavailable.count(action) == 0);
}

void TMainForm::updateChildActions()
{
    for (size_t i = 0; i < NewChild.size(); ++i) {
        const ChildKind kind = kNewChildKinds[i];
        // A kind that is already open, or the buf display while bufs and writes are linked, cannot
        // be opened again.
        const bool allowed = child(kind) == nullptr && !(kind == ChildKind::Buf && V.LinkBufWrite);
        applyEnabled(NewChild[i], allowed);
    }
}

void TMainForm::rebuildWindowList()
{
    // Removes the entries of the previous build, including their separator, which are marked by
    // the windowListEntry property.
    for (QAction *a : WindowMenu->actions())
        if (a->property("windowListEntry").toBool())
            delete a;
    const auto subs = m_mdiArea->subWindowList();
    if (subs.isEmpty())
        return;
    QAction *sep = WindowMenu->addSeparator();
    sep->setProperty("windowListEntry", true);
    int n = 0;
    for (QMdiSubWindow *sub : subs) {
        // Numbered "&1", "&2", ... so the digit acts as the shortcut key.
        QAction *a = WindowMenu->addAction(QStringLiteral("&%1 %2").arg(++n).arg(sub->windowTitle()));
        a->setProperty("windowListEntry", true);
        a->setCheckable(true);
        a->setChecked(sub == m_mdiArea->activeSubWindow());
        // A window closed while its entry exists leaves a null pointer, so the entry then does
        // nothing.
        QPointer<QMdiSubWindow> target(sub);
        connect(a, &QAction::triggered, this, [this, target] {
            if (target)
                m_mdiArea->setActiveSubWindow(target);
        });
    }
}

void TMainForm::TileHorizVertExecute()
{
    const QSize area = m_mdiArea->viewport()->size();
    // The layout depends on whether a segment display is open.
    const TileHorizVert t = tileHorizVert(area.width(), area.height(), child(ChildKind::Segment) != nullptr);
    auto place = [this](ChildKind kind, const WindowRect &r) {
        // Missing windows, and windows outside the document area, are skipped.
        if (QMdiSubWindow *sub = subWindow(kind)) {
            // Restored to normal first, so the geometry applies to the normal window.
            sub->showNormal();
            sub->setGeometry(r.Left, r.Top, r.Width, r.Height);
        }
    };
    place(ChildKind::Spectrum, t.Spectrum);
    place(ChildKind::Segment, t.Segment);
    place(ChildKind::BufWrite, t.BufWrite);
    if (t.PlaceBuf)
        place(ChildKind::Buf, t.Buf);
}

void TMainForm::tileStandard(bool horizontally)
{
    QList<QMdiSubWindow *> subs;
    // Only visible, non-minimised sub-windows are tiled.
    for (QMdiSubWindow *sub : m_mdiArea->subWindowList())
        if (!sub->isMinimized() && sub->isVisible())
            subs.append(sub);
    const QSize area = m_mdiArea->viewport()->size();
    const auto rects = tileWindows(int(subs.size()), area.width(), area.height(), horizontally);
    for (qsizetype i = 0; i < subs.size(); ++i) {
        const WindowRect &r = rects[size_t(i)];
        subs[i]->showNormal();
        subs[i]->setGeometry(r.Left, r.Top, r.Width, r.Height);
    }
}

void TMainForm::minimizeAll()
{
    for (QMdiSubWindow *sub : m_mdiArea->subWindowList())
        sub->showMinimized();
}

void TMainForm::arrangeAll()
{
    QList<QMdiSubWindow *> icons;
    for (QMdiSubWindow *sub : m_mdiArea->subWindowList())
        if (sub->isMinimized())
            icons.append(sub);
    if (icons.isEmpty())
        return;
    const QSize area = m_mdiArea->viewport()->size();
    // Every icon is placed using the size of the first minimised window.
    const QSize icon = icons.first()->size();
    const auto rects =
        arrangeIcons(int(icons.size()), area.width(), area.height(), icon.width(), icon.height());
    for (qsizetype i = 0; i < icons.size(); ++i)
        icons[i]->move(rects[size_t(i)].Left, rects[size_t(i)].Top);
}

void TMainForm::showAbout()
{
    if (nestedLoopRunning())
        return;
    QMessageBox::about(this, QStringLiteral("About Corvix Viewer"),
                       QStringLiteral("Corvix Viewer\n%1").arg(QString::fromStdString(V.VersionText)));
}

// ---------------------------------------------------------------------------------------------
// Window geometry for the settings file

void TMainForm::updateAcquisitionProgress()
{
    AcquisitionProgressBar->setVisible(AcqLoopRunning);
    if (!AcqLoopRunning)
        return;
    // NaN or infinity shows as 0; other values are clamped to 0..100 and rounded, so 99.6 shows as
    // 100.
    const double percent =
        std::isfinite(AcqProgressPercent) ? std::clamp(AcqProgressPercent, 0.0, 100.0) : 0.0;
    const int value = int(std::lround(percent));
    AcquisitionProgressBar->setValue(value);
    // Written out whole; the remaining time is the loop's own "hh:mm:ss" text.
    const QString remaining = QString::fromStdString(AcqRemainingText);
    // Shows "NN%" alone when the remaining-time text is empty.
    AcquisitionProgressBar->setFormat(remaining.isEmpty()
                                          ? QStringLiteral("%1%").arg(value)
                                          : QStringLiteral("%1%  (%2 left)").arg(value).arg(remaining));
}

void TMainForm::showCursorReadout(const QString &text)
{
    CursorReadout->setText(text);
}

// ---------------------------------------------------------------------------------------------
// File > "Recent files"

void TMainForm::addRecentFile(const std::string &path)
{
    // Updates the menu at once instead of waiting for the next time it opens.
    V.RecentFiles = corvix::addRecentFile(V.RecentFiles, path);
    updateRecentFilesMenu();
}

void TMainForm::updateRecentFilesMenu()
{
    if (!RecentFilesMenu)
        return;
    // The entry being triggered may be the caller (a file opened from this menu): the old entries
    // are deleted later, never under it.
    for (QAction *old : RecentFilesMenu->actions()) {
        RecentFilesMenu->removeAction(old);
        // deleteLater rather than delete: the action being triggered may still be on the stack.
        old->deleteLater();
    }
    const auto entries = recentFileEntries(V.RecentFiles, [](const std::string &p) {
        std::error_code ec;
        return std::filesystem::is_regular_file(p, ec);
    });
    for (const RecentFileEntry &e : entries) {
        QAction *a = RecentFilesMenu->addAction(QFile::decodeName(QByteArray::fromStdString(e.Caption)));
        a->setObjectName(QStringLiteral("RecentFile%1").arg(RecentFilesMenu->actions().size()));
        a->setStatusTip(QFile::decodeName(QByteArray::fromStdString(e.Path)));
        // Off for a path that no longer names a regular file, and when no opener is set.
        a->setEnabled(e.Enabled && m_openDataFile);
        // The same way as File > Open: the path is handed to the data-file opener.
        connect(a, &QAction::triggered, this, [this, path = e.Path] { openDataFile(path); });
    }
    RecentFilesMenu->setEnabled(!entries.empty() && m_openDataFile && OpenHDF1->isEnabled());
}

void TMainForm::setMainGeometry(int x, int y, int width, int height)
{
    // The settings file may hold any numbers: the window goes onto the screen it overlaps most
    // (else the primary one) and fits it, frame included.
    std::vector<WindowRect> screens;
    const QScreen *primary = QGuiApplication::primaryScreen();
    // The primary screen goes first in the list, followed by the others.
    if (primary)
        screens.push_back(toWindowRect(primary->availableGeometry()));
    for (const QScreen *s : QGuiApplication::screens())
        if (s != primary)
            screens.push_back(toWindowRect(s->availableGeometry()));
    if (screens.empty())
        return;
    const WindowRect wanted{x, y, width, height};
    WindowRect bounds = screens[screenForWindow(wanted, screens)];
    // The frame's extra width and height are taken off the screen bounds, so the frame fits as
    // well.
    bounds.Width -= frameGeometry().width() - this->width();
    bounds.Height -= frameGeometry().height() - this->height();
    const QSize least = minimumSize();
    // The result is fitted inside those bounds and never below the window's minimum size.
    const WindowRect r = fitWindowRect(wanted, bounds, least.width(), least.height());
    move(r.Left, r.Top);
    resize(r.Width, r.Height);
}

WindowGeometry TMainForm::mainGeometry() const
{
    // The state is always 0 for the main window. Qt's x() and y() of a top-level window include
    // its frame, the same position move() takes when the settings are read back.
    return {0, x(), y(), width(), height()};
}

void TMainForm::openWindow(SettingsWindow w)
{
    openChild(childOf(w));
}

bool TMainForm::canOpenWindow(SettingsWindow w) const
{
    // True only when a non-empty factory is registered for that kind.
    auto it = m_factories.find(childOf(w));
    return it != m_factories.end() && it->second;
}

bool TMainForm::isWindowOpen(SettingsWindow w) const
{
    return child(childOf(w)) != nullptr;
}

void TMainForm::setWindowState(SettingsWindow w, int state)
{
    QMdiSubWindow *sub = subWindow(childOf(w));
    if (!sub)
        return;
    // 1 minimises, 2 maximises, and any other value, 7 for example, shows the window normal.
    if (state == 1)
        sub->showMinimized();
    else if (state == 2)
        sub->showMaximized();
    else
        sub->showNormal();
}

void TMainForm::setWindowGeometry(SettingsWindow w, int x, int y, int width, int height)
{
    QMdiSubWindow *sub = subWindow(childOf(w));
    if (!sub)
        return;
    // Remembered so that a minimised or maximised window gets its normal geometry and then returns
    // to its state.
    const bool minimized = sub->isMinimized();
    const bool maximized = sub->isMaximized();
    if (minimized || maximized)
        sub->showNormal();
    // Inside the document area, yet never smaller than the window's own minimum: stored sizes
    // from an older layout would otherwise cut off its controls. Before the main window shows,
    // the area has no size yet; the screen bounds it then.
    QRect area = m_mdiArea->viewport()->rect();
    // Before the main window is visible, the document area has no size yet, so the screen's
    // available size bounds the window instead.
    if (!isVisible() || area.isEmpty())
        area = QRect(QPoint(0, 0), screen() ? screen()->availableGeometry().size() : QSize());
    // The larger of the size hint and the set minimum, in each dimension.
    const QSize least = sub->minimumSizeHint().expandedTo(sub->minimumSize());
    const WindowRect r =
        fitWindowRect({x, y, width, height}, toWindowRect(area), least.width(), least.height());
    sub->setGeometry(r.Left, r.Top, r.Width, r.Height);
    if (minimized)
        sub->showMinimized();
    else if (maximized)
        sub->showMaximized();
}

void TMainForm::settleDefaultLayout()
{
    // The default layout stacks the profile displays under the spectrum display. The spectrum
    // display cannot be as low as that layout has it, and the document area may be lower than
    // the layout: the windows below then start where the spectrum display ends and take what is
    // left of the area (never less than their own minimum), instead of covering its controls.
    const QMdiSubWindow *spectrum = subWindow(childOf(SettingsWindow::Spectrum));
    if (!spectrum || spectrum->isMinimized() || spectrum->isMaximized())
        return;
    // QRect::bottom() is top + height - 1, so below is the first row under the spectrum display.
    const int below = spectrum->geometry().bottom() + 1;
    const int areaHeight = m_mdiArea->viewport()->height();
    for (SettingsWindow w :
         {SettingsWindow::Segment, SettingsWindow::Buf, SettingsWindow::Write, SettingsWindow::Image}) {
        QMdiSubWindow *sub = subWindow(childOf(w));
        if (!sub || sub->isMinimized() || sub->isMaximized())
            continue;
        const QRect g = sub->geometry();
        // Only windows whose top lies inside the spectrum display's vertical span move. With the
        // default spectrum height of 306, below is 306 and the segment display at 306 stays; if
        // the spectrum's minimum makes it 340 high, the segment display moves down to 340.
        if (g.top() <= spectrum->geometry().top() || g.top() >= below)
            continue;
        const int least = sub->minimumSizeHint().expandedTo(sub->minimumSize()).height();
        // The height is whatever the area has left under the spectrum display, but never less than
        // the window's minimum.
        sub->setGeometry(g.left(), below, g.width(), std::max(least, areaHeight - below));
    }
}

WindowGeometry TMainForm::windowGeometry(SettingsWindow w) const
{
    QMdiSubWindow *sub = subWindow(childOf(w));
    if (!sub)
        return {};
    // The same state numbers setWindowState accepts: 1 minimised, 2 maximised, 0 otherwise.
    const int state = sub->isMinimized() ? 1 : sub->isMaximized() ? 2 : 0;
    const QRect g = sub->geometry();
    return {state, g.x(), g.y(), g.width(), g.height()};
}

// ---------------------------------------------------------------------------------------------
// Events

void TMainForm::resizeEvent(QResizeEvent *event)
{
    QMainWindow::resizeEvent(event);
    // The combos keep the top and height set in buildSelectionPanel; only their left edge and
    // width follow the window width.
    const int comboTop = ProfileComboBox[0]->y();
    const int comboHeight = ProfileComboBox[0]->height();
    for (int k = 1; k <= 5; ++k) {
        const ComboPlace p = profileComboPlace(width(), k);
        ProfileComboBox[size_t(k - 1)]->setGeometry(p.Left, comboTop, p.Width, comboHeight);
    }
}

bool TMainForm::event(QEvent *event)
{
    // The first tick (settings, the file on the command line) runs as soon as the window is up,
    // not one period later; the timer restarts so later ticks keep their spacing.
    if (event->type() == QEvent::Show && !m_firstShowSeen) {
        m_firstShowSeen = true;
        QTimer::singleShot(0, this, [this] {
            // Skipped if the timer has been stopped, or if the first tick has already run.
            if (m_timer->isActive() && !FirstTickDone()) {
                // Restarting the timer puts the next tick a full period after this one.
                m_timer->start();
                TimerTimer();
            }
        });
    }
    // For start-up measurements: one line once the window has been painted for the first time.
    if (event->type() == QEvent::Paint && !m_firstPaintReported) {
        m_firstPaintReported = true;
        if (qEnvironmentVariableIsSet("CORVIX_STARTUP_MARK"))
            QTimer::singleShot(0, this, [] { debugOut("TMainForm: first paint"); });
    }
    return QMainWindow::event(event);
}

} // namespace corvix
