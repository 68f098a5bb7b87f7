// SPDX-License-Identifier: GPL-3.0-or-later
#include "live_source_controller.h"

#include "acquisition.h"
#include "daq_status.h"
#include "data_cache.h"
#include "datafile.h"
#include "debug_output.h"
#include "file_source_controller.h"
#include "image_fold.h"
#include "live_descriptor.h"
#include "main_form.h"
#include "main_form_display.h"
#include "message_box.h"
#include "required_sources_check.h"
#include "toollib.h"
#include "viewer_globals.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QEventLoop>
#include <QMessageBox>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <chrono>
#include <cstring>
#include <exception>
#include <filesystem>

namespace corvix {

namespace {

constexpr int kWaitForDataMs = 100;
constexpr int kActivePollMs = 10;
constexpr int kStartPendingPauseMs = 500;
constexpr const char *kNoRecorderText = "Cannot start the acquisition: CorvixRec is not running.";

int64_t nowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::string currentDataFile(const TAcqDescriptor &d)
{
    return std::string(d.CurrentDataFile, strnlen(d.CurrentDataFile, sizeof(d.CurrentDataFile)));
}

} // namespace

LiveSourceController::LiveSourceController(TMainForm &form) : QObject(&form), m_form(form)
{
    setObjectName(QStringLiteral("LiveSource"));
    m_message = [this](const QString &text) {
        showMessageBox(&m_form, messageKindOf(text.toStdString()), text);
    };
    m_retry = [this](const QString &text) {
        return QMessageBox::warning(&m_form, QString::fromLatin1(kRequiredSourcesCaption), text,
                                    QMessageBox::Retry | QMessageBox::Cancel) == QMessageBox::Retry;
    };

    form.setLiveFill([this](TMainForm &) { fillFromShMem(); });
    form.setAcquisitionLoop([this](TMainForm &) { AcquisitionLoop(); });
    form.setRequiredDataSourcesCheck([this](TMainForm &) { CheckDataSourcePlugins(); });

    // Start, stop and the configuration windows follow the status rules; continue and the
    // on-demand calibration are enabled by the acquisition loop.
    for (QAction *a : {form.AcquisitionStart, form.AcquisitionStop})
        form.setActionAvailable(a, true);
    for (QAction *a : form.RecorderConfiguration)
        form.setActionAvailable(a, true);
    for (QAction *a :
         {form.AcquisitionContinue, form.ArmOnDemandCalibration, form.ExecuteOnDemandCalibration}) {
        form.setActionAvailable(a, true);
        a->setEnabled(false);
    }
    form.UpdateStatus();

    connect(form.AcquisitionStart, &QAction::triggered, this, &LiveSourceController::AcquisitionStartExecute);
    connect(form.AcquisitionStop, &QAction::triggered, this, &LiveSourceController::AcquisitionStopExecute);
    connect(form.AcquisitionContinue, &QAction::triggered, this,
            &LiveSourceController::AcquisitionContinueExecute);
    connect(form.ArmOnDemandCalibration, &QAction::triggered, this, [this] { OnDemandRecalibExecute(0); });
    connect(form.ExecuteOnDemandCalibration, &QAction::triggered, this,
            [this] { OnDemandRecalibExecute(1); });
    int (*const show[6])() = {VmShowDaqWindow,  VmShowBasicTiming, VmShowAdvTiming,
                              VmShowFilesPaths, VmShowMassCalib,   VmShowHdf5Config};
    for (size_t i = 0; i < 6; ++i)
        connect(form.RecorderConfiguration[i], &QAction::triggered, this, [call = show[i]] { call(); });
}

LiveSourceController::~LiveSourceController() = default;

FileSourceController *LiveSourceController::fileSource() const
{
    return m_form.findChild<FileSourceController *>(QString(), Qt::FindDirectChildrenOnly);
}

// ---------------------------------------------------------------------------------------------
// The fill

void LiveSourceController::fillFromShMem()
{
    LiveFillWindows w;
    w.SpectrumDisplayOpen = m_form.child(ChildKind::Spectrum) != nullptr;
    if (QWidget *segment = m_form.child(ChildKind::Segment))
        if (auto *box = segment->findChild<QCheckBox *>(QStringLiteral("AverageCheckBox")))
            w.SegmentAllData = box->isChecked();
    w.ImageDisplayOpen = m_form.child(ChildKind::Image) != nullptr;
    w.LoopRunning = m_form.AcqLoopRunning;
    LiveFillTarget target{m_form.Cache, m_form.TofSpectrumSum};
    m_fill.setMathTraceHook(m_form.MathTraceParsers.get());
    if (m_fill.fill(V, target, w) != LiveFillResult::DimensionsChanged)
        return;
    // The recorder now publishes data of other dimensions (a new acquisition, or the recorder was
    // restarted): take them and fill once more. Should they change yet again meanwhile, the next
    // refresh takes them.
    debugOut("TMainForm::FillDynamicArraysFromShMem(): the acquisition's dimensions changed, "
             "allocating the cache again");
    if (!allocateFor(m_fill.descriptor())) {
        debugOut("TMainForm::FillDynamicArraysFromShMem(): allocating the cache failed");
        return;
    }
    m_fill.dimensionsRetaken();
    m_fill.fill(V, target, w);
}

bool LiveSourceController::allocateFor(const TAcqDescriptor &d)
{
    takeAcquisitionDimensions(d, V);
    m_form.RebuildProfileComboBoxes();
    const MainFormDisplay::ImageFold fold = imageFoldOf(m_form);
    return AllocateDynamicArrays(m_form.Cache, V, fold.Width, fold.Height);
}

void LiveSourceController::fillNow()
{
    // The loop's share of the refresh path: the fill alone, with the same guard as the window's.
    try {
        fillFromShMem();
    } catch (const std::exception &e) {
        debugOut(std::string("Exception caught in FillDynamicArraysFromShMem(): ") + e.what());
    }
}

// ---------------------------------------------------------------------------------------------
// The acquisition loop

void LiveSourceController::pause(int milliseconds)
{
    QEventLoop loop;
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec();
}

void LiveSourceController::AcquisitionLoop()
{
    TMainForm &f = m_form;
    if (f.AcqLoopRunning)
        return;

    // The acquisition becomes the data source; the timer must not tick into the loop.
    const bool timerWasRunning = f.Timer()->isActive();
    f.Timer()->stop();
    f.AcqLoopRunning = true;
    f.FileDataValid = false;
    V.CurrentBuf = V.CurrentWrite = 0;
    if (!f.BufAvgCheckBox->isChecked())
        V.BufAvgEnd = 0;
    if (!f.WriteAvgCheckBox->isChecked())
        V.WriteAvgEnd = 0;
    // Nothing seen yet: the first data are always new.
    V.AcqMemoryCounter = -1;
    V.AcqRepetitionCounter = -1;
    m_fill.loopStarted();
    if (!f.DataFileName.empty()) {
        VmCloseAll();
        f.DataFileName.clear();
    }

    readAcquisitionRegisteredData(V);
    if (auto *d = dynamic_cast<MainFormDisplay *>(f.child(ChildKind::RegisteredData)))
        d->RedrawDisplay();

    // A start may take a moment to become active; wait a bounded time, events processed.
    const int64_t activationDeadline = nowMs() + m_activationTimeoutMs;
    while (!VmDaqActive() && !f.ExitRequested() && nowMs() < activationDeadline) {
        QApplication::processEvents(QEventLoop::AllEvents, kActivePollMs);
        QThread::msleep(kActivePollMs);
    }
    if (!VmDaqActive() || f.ExitRequested()) {
        debugOut("TMainForm::AcquisitionLoop(): the acquisition did not become active");
        f.AcqLoopRunning = false;
        if (f.ExitRequested())
            return;
        f.UpdateStatus();
        if (timerWasRunning)
            f.Timer()->start();
        return;
    }

    // Without a descriptor the loop goes on with the dimensions it had; the fill compares them
    // with those of the data and allocates again should they differ.
    TAcqDescriptor desc{};
    if (VmGetDescriptor(&desc) == VM_SUCCESS) {
        m_fill.descriptor() = desc;
        takeAcquisitionDimensions(desc, V);
    } else {
        debugOut("Viewer: Could not acquire buffer descriptor.");
    }
    f.RebuildProfileComboBoxes();
    const MainFormDisplay::ImageFold fold = imageFoldOf(f);
    if (!AllocateDynamicArrays(f.Cache, V, fold.Width, fold.Height)) {
        f.AcqLoopRunning = false;
        f.UpdateStatus();
        m_message(QString::fromLatin1(kAllocationFailureText));
        if (timerWasRunning)
            f.Timer()->start();
        return;
    }

    // On-demand calibration exists only in the recorder's mode 3.
    const bool onDemand = m_fill.descriptor().PeakUpdateMode == 3;
    f.ArmOnDemandCalibration->setEnabled(onDemand);
    f.ExecuteOnDemandCalibration->setEnabled(onDemand);
    V.DaqState = DaqAcquisitionActive;
    f.AcqWritesDataFile = !currentDataFile(m_fill.descriptor()).empty();
    f.AcqProgressPercent = 0;
    f.AcqRemainingText.clear();
    f.UpdateStatus();
    m_progress.restart();
    f.AcquisitionLog.clear();

    // New data go into the cache at once; the displays show them at most MaxUpdateFrequency times
    // a second. Data that arrived too soon after the last display update are shown once the rate
    // allows it, with or without newer data: otherwise the window would keep showing an older buf
    // (and progress) while the recorder waits for a continue, or after the last buf.
    int64_t lastUpdate = nowMs() - 1000000;
    int32_t lastTriple[3] = {-1, -1, -1};
    bool unshown = false;
    // Each acquisition's first data are scaled to, as a newly opened file is.
    QPointer<QWidget> scaledSpectrum;
    bool scaled = false;
    auto showData = [&](int64_t now) {
        const TAcqDescriptor &d = m_fill.descriptor();
        lastUpdate = now;
        lastTriple[0] = d.iMemory;
        lastTriple[1] = d.iBuf;
        lastTriple[2] = d.iWrite;
        unshown = false;
        f.AcqProgressPercent = progressPercent(d);
        f.AcqRemainingText = m_progress.update(f.AcqProgressPercent, now, now);
        f.UpdateDisplays();
        QWidget *spectrum = f.child(ChildKind::Spectrum);
        if (!scaled || (spectrum && spectrum != scaledSpectrum)) {
            scaled = true;
            scaledSpectrum = spectrum;
            f.RescaleAllDisplays();
        }
        if (m_displayObserver)
            m_displayObserver();
    };
    auto rateAllows = [&](int64_t now) {
        return now - lastUpdate >= 1000 / std::max(V.MaxUpdateFrequency, 1);
    };
    auto newData = [&](const TAcqDescriptor &d, const TAcqShMemPointers &p) {
        m_fill.descriptor() = d;
        m_fill.pointers() = p;
        if (d.PeakUpdateMode >= 2) {
            // The recorder may move the peaks; the count stays that of the cache.
            for (int i = 0; i < V.NbrPeaks && size_t(i) < V.PeakList.size(); ++i)
                VmGetPeakParameters(&V.PeakList[size_t(i)], i);
            f.RebuildProfileComboBoxes();
        }
        const std::string file = currentDataFile(d);
        f.AcqWritesDataFile = !file.empty();
        f.setDataSourceText(QStringLiteral("active acquisition (") + QString::fromLocal8Bit(file.c_str()) +
                            QStringLiteral(")"));
        fillNow();
        const TAcqDescriptor &filled = m_fill.descriptor();
        const int32_t triple[3] = {filled.iMemory, filled.iBuf, filled.iWrite};
        if (!std::equal(triple, triple + 3, lastTriple))
            unshown = true;
    };
    while (VmDaqActive() && !f.ExitRequested()) {
        QApplication::processEvents(QEventLoop::AllEvents);
        if (f.ExitRequested())
            break;
        TAcqDescriptor d{};
        TAcqShMemPointers p{};
        const int r = VmWaitForNewData(kWaitForDataMs, &d, &p, 0);
        if (r == VM_SUCCESS)
            newData(d, p);
        else if (r != VM_TIMEOUT)
            QThread::msleep(kActivePollMs); // a failing recorder must not make this loop spin
        if (const int64_t now = nowMs(); unshown && rateAllows(now))
            showData(now);
        if (VmManualContinueNeeded())
            f.AcquisitionContinue->setEnabled(true);
    }
    // The last buf is published just before the acquisition ends: show it, whatever the rate.
    if (!f.ExitRequested()) {
        TAcqDescriptor d{};
        TAcqShMemPointers p{};
        if (VmWaitForNewData(0, &d, &p, 0) == VM_SUCCESS)
            newData(d, p);
        if (unshown)
            showData(nowMs());
    }
    endLoop(timerWasRunning);
}

void LiveSourceController::endLoop(bool timerWasRunning)
{
    TMainForm &f = m_form;
    f.AcqLoopRunning = false;
    // A spectrum reset belongs to the acquisition it was taken in.
    std::fill(f.Cache.SumSpectrumAtReset.begin(), f.Cache.SumSpectrumAtReset.end(), 0.0);
    std::fill(f.Cache.SumSpectrum2AtReset.begin(), f.Cache.SumSpectrum2AtReset.end(), 0.0);
    f.Cache.SpectraAtReset = 0;
    if (QWidget *dialog = f.child(ChildKind::AddLogEntry))
        dialog->close();
    // The shutdown takes over.
    if (f.ExitRequested())
        return;

    // The recorded file: keep and open it, or throw it away. The window says first that the
    // acquisition is over (and whether the recorder is still there): the question is modal.
    const TAcqDescriptor d = m_fill.descriptor();
    const std::string file = currentDataFile(d);
    std::error_code ec;
    const bool exists = !file.empty() && std::filesystem::is_regular_file(file, ec);
    const AcquisitionEnd end = acquisitionEnd(d, V.OpenDataFileOnDaqEnd, exists);
    FileSourceController *files = fileSource();
    if (end.OfferFile && files) {
        V.DaqState = VmCorvixRunning() ? DaqRecorderIdle : DaqRecorderNotRunning;
        f.UpdateDisplays();
        f.UpdateStatus();
        files->recordedFileAtAcquisitionEnd(file, d.BufsCompleted, d.NbrBufs);
        f.UpdateDisplays();
        f.UpdateStatus();
        if (timerWasRunning)
            f.Timer()->start();
        return;
    }

    // The last acquired write stays on show; an acquisition stopped early shows its completed
    // writes only.
    f.setDataSourceText(QStringLiteral("last acquired write"));
    V.DaqState = DaqLastWriteShown;
    if (end.Shrink) {
        V.NbrWrites = end.NbrWrites;
        V.CurrentWrite = end.CurrentWrite;
        V.WriteAvgEnd = std::max(std::min(V.WriteAvgEnd, V.NbrWrites - 1), V.CurrentWrite);
    }
    // Also takes the progress out of the title.
    f.UpdateDisplays();
    f.UpdateStatus();
    if (timerWasRunning)
        f.Timer()->start();
}

// ---------------------------------------------------------------------------------------------
// Acquisition control

void LiveSourceController::AcquisitionStartExecute()
{
    if (m_form.AcqLoopRunning)
        return;
    const int r = VmStartAcquisition();
    m_lastStartResult = r;
    switch (startOutcome(r)) {
    case StartOutcome::RecorderMissing:
        V.DaqState = DaqRecorderNotRunning;
        m_form.UpdateStatus();
        m_message(QString::fromLatin1(kNoRecorderText));
        break;
    case StartOutcome::RunLoop:
        AcquisitionLoop();
        break;
    case StartOutcome::WaitAndCheck:
        pause(kStartPendingPauseMs);
        if (VmDaqActive() && !m_form.ExitRequested())
            AcquisitionLoop();
        break;
    case StartOutcome::Idle:
        V.DaqState = DaqRecorderIdle;
        break;
    }
    if (!m_form.ExitRequested())
        m_form.UpdateStatus();
}

void LiveSourceController::AcquisitionStopExecute()
{
    VmStopAcquisition();
    m_form.AcquisitionContinue->setEnabled(false);
}

void LiveSourceController::AcquisitionContinueExecute()
{
    m_form.AcquisitionContinue->setEnabled(false);
    if (VmContinueAcquisition() != VM_SUCCESS)
        m_message(QStringLiteral("Error continuing acquisition"));
}

void LiveSourceController::OnDemandRecalibExecute(int action)
{
    const int r = VmOnDemandMassCalibration(action);
    if (r != VM_SUCCESS)
        m_message(QString::fromLatin1(VmTranslateReturnValue(r)));
}

void LiveSourceController::CheckDataSourcePlugins()
{
    // Each round asks the user; Cancel ends it, and so does an exit request.
    while (!m_form.ExitRequested()) {
        const std::string problems = requiredSourcesProblems(V.RequiredDataSources, registeredSources());
        if (problems.empty()) {
            debugOut(kRequiredSourcesPresent);
            return;
        }
        if (!m_retry(QString::fromLocal8Bit(problems.c_str())))
            return;
    }
}

} // namespace corvix
