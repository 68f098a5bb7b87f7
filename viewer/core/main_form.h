// SPDX-License-Identifier: GPL-3.0-or-later
// The main window: a multiple-document frame with the data-selection controls, the status bar, the
// menus and tool bar, and the 500 ms timer that drives start-up, recorder tracking and shutdown.
// It owns the data cache; display windows live inside its document area.
#pragma once

#include "data_cache.h"
#include "ini_file_unit.h"
#include "main_form_display.h"
#include "recorder_link.h"
#include "timer_tick.h"
#include "timer_tick_host.h"

#include <QColor>
#include <QMainWindow>
#include <QPointer>
#include <array>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

class QAction;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMdiArea;
class QMdiSubWindow;
class QMenu;
class QProgressBar;
class QPushButton;
class QTimer;

namespace corvix {

class DataSourceLabel;
class MathTraceHook;
class UpDownButtons;

// The kinds of child windows the main window keeps one reference each to, in the fixed order in
// which displays are redrawn (the last three are not redrawn).
enum class ChildKind {
    Spectrum,
    Buf,
    BufWrite,
    Segment,
    Image,
    TofTuning,
    RegisteredData,
    Kvs,
    Properties,
    AddLogEntry,
};
inline constexpr int kChildKindCount = 10;

struct MathTraceDefinition
{
    std::string Expression;
    QColor Color;
};

struct AcquisitionLogEntry
{
    uint64_t Time = 0; // 100-ns units since 1601-01-01 UTC
    std::string Text;
};

class TMainForm : public QMainWindow, public WindowSettingsHost, public TimerTickHost
{
    Q_OBJECT
  public:
    struct Options
    {
        std::string SettingsPath;
        // The process arguments, program name first.
        std::vector<std::string> Arguments;
        // Ends the process with exit code 0 after everything was flushed.
        std::function<void()> Terminate;
    };

    TMainForm(std::unique_ptr<RecorderLink> recorder, Options options, QWidget *parent = nullptr);
    ~TMainForm() override;

    // --- Data owned by the main window -------------------------------------------------------
    TDataCache Cache;
    std::string DataFileName;
    std::vector<AcquisitionLogEntry> AcquisitionLog;
    double TofSpectrumSum = 0;
    std::array<double, kPeakFitValueCount> PeakFitResult{};
    std::array<double, 5> SegmentFitResult{};
    std::array<MathTraceDefinition, kMathTraceCount> MathTraces;
    // The evaluators of the traces defined at the last "OK" (none before); the fills evaluate
    // through them. MathTracesChanged asks the file fill to evaluate the traces afresh.
    std::shared_ptr<MathTraceHook> MathTraceParsers;
    bool MathTracesChanged = false;

    bool AcqLoopRunning = false;
    // An export is running: the timer must not enter the acquisition loop meanwhile.
    bool ExportRunning = false;
    bool FileDataValid = false;
    bool ForceRefill = false;
    bool SegmentAvgActive = false;
    // Set by the acquisition loop: progress for the title, and whether the acquisition writes a
    // data file (the log-entry button depends on it).
    double AcqProgressPercent = 0;
    std::string AcqRemainingText;
    bool AcqWritesDataFile = false;

    // The settings file; files that belong beside it (KvsModules.ini) are found from it.
    const std::string &settingsPath() const { return m_options.SettingsPath; }
    bool FirstTickDone() const { return m_tick.firstTickDone(); }
    bool RecorderSeen() const { return m_tick.recorderSeen(); }
    bool ExitRequested() const { return m_tick.exitRequested(); }

    // --- The refresh path ----------------------------------------------------------------------
    // Refills the cache for the current selection and updates the window and the displays.
    void Refresh();
    void UpdateDisplays();
    void UpdateStatus();
    void RebuildProfileComboBoxes();
    void RescaleAllDisplays();
    void TimerTimer();
    // The 500 ms timer; the acquisition loop stops it while it runs and starts it again.
    QTimer *Timer() const { return m_timer; }
    // Asks the program to end: the same path as closing the window.
    void requestExit();

    // --- Hooks for the data sources and windows ------------------------------------------------
    using Fill = std::function<void(TMainForm &)>;
    void setFileFill(Fill fill) { m_fileFill = std::move(fill); }
    void setLiveFill(Fill fill) { m_liveFill = std::move(fill); }
    using ChildFactory = std::function<QWidget *(TMainForm &)>;
    // Makes the Window menu able to create this kind of window; its action becomes usable.
    void setChildFactory(ChildKind kind, ChildFactory factory);
    QWidget *child(ChildKind kind) const;
    // Opens the window of that kind as the Window menu does; null when it cannot be created. A
    // factory that makes a window of its own (parent: the main window) keeps it outside the
    // document area.
    QWidget *openChild(ChildKind kind);
    // Marks an action whose feature now exists, so the status rules may enable it.
    void setActionAvailable(QAction *action, bool available);
    // The commands bound to an open data file, set when a file opens and when none is open any
    // more. Each follows the file; one whose window is not built (marked unavailable) stays off.
    struct FileActions
    {
        bool Open = false;          // a data file is open
        bool EditPeakTable = false; // it holds spectra to integrate peaks from
        bool ExportData = false;    // it holds spectra or peak data
    };
    void setFileActions(const FileActions &actions);
    void setDataSourceText(const QString &text);
    // A note in status panel 0 that stays until the next one; a standing problem of the settings
    // file stays beside it.
    void showHint(const QString &text);
    // The log-entry dialog exists: the status rules may enable its button.
    void setAddLogEntryAvailable(bool available) { m_addLogEntryAvailable = available; }
    QString dataSourceText() const { return m_dataSourceText; }
    // The hook of the voltage optimizer and of the required-data-sources check.
    void setMeritParserHooks(std::function<void(TMainForm &)> create,
                             std::function<void(TMainForm &)> destroy);
    void setRequiredDataSourcesCheck(std::function<void(TMainForm &)> check);
    void setAcquisitionLoop(std::function<void(TMainForm &)> loop) { m_acquisitionLoop = std::move(loop); }
    void setDataFileOpener(std::function<void(TMainForm &, const std::string &)> open)
    {
        m_openDataFile = std::move(open);
        updateRecentFilesMenu();
    }
    // A data file was opened: it goes to the top of File > "Recent files".
    void addRecentFile(const std::string &path);
    // Text for the permanent status-bar label "CursorReadout" (a chart's cursor position).
    void showCursorReadout(const QString &text);

    // --- WindowSettingsHost ----------------------------------------------------------------------
    void setMainGeometry(int x, int y, int width, int height) override;
    WindowGeometry mainGeometry() const override;
    bool canOpenWindow(SettingsWindow w) const override;
    void openWindow(SettingsWindow w) override;
    bool isWindowOpen(SettingsWindow w) const override;
    void setWindowState(SettingsWindow w, int state) override;
    void setWindowGeometry(SettingsWindow w, int x, int y, int width, int height) override;
    WindowGeometry windowGeometry(SettingsWindow w) const override;
    void settleDefaultLayout() override;

    // --- Selection-control handlers (also reachable for tests) --------------------------------
    void CurrPeakEditChange();
    void CurrSegmentEditChange();
    void CurrBufEditChange();
    void CurrWriteEditChange();
    void SegmentAvgEditChange();
    void BufAvgEditChange();
    void WriteAvgEditChange();
    void SegmentAvgCheckBoxClick();
    void BufAvgCheckBoxClick();
    void WriteAvgCheckBoxClick();
    // A step of the buf up-down, before its edit shows the new buf; with linked bufs and writes
    // a step that wrapped around carries into the write.
    void BufUpDownClick(int direction, bool wrapped);
    void Profile1ComboBoxSelect(int index);
    void ProfileComboBoxChange(int k, int index);
    void DataSourceLabelDblClick(Qt::KeyboardModifiers modifiers);
    void ShowUserBlockButtonClick();
    void TileHorizVertExecute();

  Q_SIGNALS:
    // The process ends next, without closing its windows: a window that must say goodbye to a
    // peer does it now.
    void aboutToTerminate();

  protected:
    void closeEvent(QCloseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    bool event(QEvent *event) override;

  private:
    // For start-up measurements: "first tick done" once the open displays' charts have painted.
    void markAfterChartPaints();
    // TimerTickHost
    void updateStatus() override { UpdateStatus(); }
    void readSettings() override;
    void applySettingsToControls() override;
    void openDataFile(const std::string &path) override;
    void stopTimer() override;
    void createMeritParser() override;
    void destroyMeritParser() override;
    void clearPublishedFitResult() override;
    void runAcquisitionLoop() override;
    void scheduleRequiredDataSourcesCheck() override;
    void closeDataFiles() override;
    void writeSettings() override;
    void cleanupToolLibrary() override;
    void terminateProcess() override;

    void FillDynamicArraysFromFile();
    void FillDynamicArraysFromShMem();

    void buildActions();
    void buildMenus();
    void buildToolBar();
    void buildSelectionPanel();
    void buildStatusBar();
    QAction *makeAction(const char *objectName, const QString &text, bool available);
    void applyEnabled(QAction *action, bool wanted);
    void updateChildActions();
    void rebuildWindowList();
    void tileStandard(bool horizontally);
    void arrangeAll();
    void minimizeAll();
    void showAbout();
    void updateRecentFilesMenu();
    void updateAcquisitionProgress();
    // True while the acquisition loop or a modal window pumps events: no second loop then.
    bool nestedLoopRunning() const;
    QMdiSubWindow *subWindow(ChildKind kind) const;
    void childClosed(ChildKind kind);
    void BufUpDownStepped();

    std::unique_ptr<RecorderLink> m_recorder;
    Options m_options;
    TimerTick m_tick;
    QTimer *m_timer = nullptr;
    QMdiArea *m_mdiArea = nullptr;

    // Guards: the handlers below ignore the changes the window makes itself while it shows the
    // selection, and a refresh asked for during a refresh runs once the first one is done.
    bool m_updating = false;
    bool m_inRefresh = false;
    bool m_refreshPending = false;
    bool m_firstPaintReported = false;
    bool m_firstShowSeen = false;
    // A buf step carried into the write and no refresh has shown it yet.
    bool m_carryPending = false;

    Fill m_fileFill;
    Fill m_liveFill;
    std::function<void(TMainForm &)> m_createMerit;
    std::function<void(TMainForm &)> m_destroyMerit;
    std::function<void(TMainForm &)> m_requiredCheck;
    std::function<void(TMainForm &)> m_acquisitionLoop;
    std::function<void(TMainForm &, const std::string &)> m_openDataFile;
    std::map<ChildKind, ChildFactory> m_factories;
    std::array<QPointer<QWidget>, kChildKindCount> m_children;
    std::set<QAction *> m_unavailable;

    QString m_dataSourceText;
    QString m_settingsProblem;
    bool m_labelRestorePending = false;
    bool m_addLogEntryAvailable = false;

  public:
    // --- Controls, named as the window's controls are named --------------------------------------
    QAction *AcquisitionStart = nullptr, *AcquisitionContinue = nullptr, *AcquisitionStop = nullptr;
    QAction *OpenHDF1 = nullptr, *OpenPreviousHDF = nullptr, *OpenNextHDF = nullptr, *SaveCopyAs = nullptr,
            *CloseHDF = nullptr, *ShowProperties = nullptr, *EditPeakTable = nullptr;
    QAction *ExportMdf = nullptr, *ExportAndi = nullptr, *ExportNist = nullptr, *ExportMobility = nullptr;
    QAction *ExportMzml = nullptr;
    QAction *AutoAttachItem = nullptr, *CloseRecorderOnExitItem = nullptr, *AlwaysKeepDataFileItem = nullptr,
            *OpenDataFileOnDaqEndItem = nullptr, *ExitItem = nullptr;
    QAction *ArmOnDemandCalibration = nullptr, *ExecuteOnDemandCalibration = nullptr;
    std::array<QAction *, 6> RecorderConfiguration{};
    std::array<QAction *, 8> NewChild{}; // spectrum, segment, buf, buf/write, image, KVS, tuning, registered
    QAction *ShowMassCalibDialog = nullptr;
    QAction *WindowCascade = nullptr, *WindowTileHorizontal = nullptr, *WindowTileVertical = nullptr,
            *WindowTileHorizVert = nullptr, *WindowMinimizeAll = nullptr, *WindowArrangeAll = nullptr;
    QAction *HelpAbout = nullptr;
    QMenu *ExportMenu = nullptr;
    QMenu *WindowMenu = nullptr;
    QMenu *RecentFilesMenu = nullptr;

    QLabel *CurrPeakLabel = nullptr, *CurrSegmentLabel = nullptr, *CurrBufLabel = nullptr,
           *CurrWriteLabel = nullptr;
    QLineEdit *CurrPeakEdit = nullptr, *CurrSegmentEdit = nullptr, *CurrBufEdit = nullptr,
              *CurrWriteEdit = nullptr;
    QLineEdit *SegmentAvgEdit = nullptr, *BufAvgEdit = nullptr, *WriteAvgEdit = nullptr;
    UpDownButtons *CurrPeakUpDown = nullptr, *CurrSegmentUpDown = nullptr, *CurrBufUpDown = nullptr,
                  *CurrWriteUpDown = nullptr;
    UpDownButtons *SegmentAvgUpDown = nullptr, *BufAvgUpDown = nullptr, *WriteAvgUpDown = nullptr;
    QCheckBox *SegmentAvgCheckBox = nullptr, *BufAvgCheckBox = nullptr, *WriteAvgCheckBox = nullptr,
              *LinkBufWriteCheckBox = nullptr;
    DataSourceLabel *DataSourceLabelControl = nullptr;
    QPushButton *ShowUserBlockButton = nullptr, *AddLogEntryButton = nullptr;
    std::array<QComboBox *, 5> ProfileComboBox{};
    QGroupBox *DataSelectionGroup = nullptr, *ProfileSelectionGroup = nullptr;
    QWidget *SelectionPanel = nullptr;
    QLabel *StatusPanel0 = nullptr, *StatusPanel1 = nullptr, *StatusPanel2 = nullptr;
    QLabel *CursorReadout = nullptr;
    // Shown while the acquisition loop runs: the progress the title shows too.
    QProgressBar *AcquisitionProgressBar = nullptr;
};

} // namespace corvix
