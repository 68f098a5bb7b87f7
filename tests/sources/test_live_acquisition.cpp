// SPDX-License-Identifier: GPL-3.0-or-later
// The main window following acquisitions of a running corvixrec-sim: attaching, the selection
// following each buf, stopping early, the recorded file at the end, manual continue, start
// results, required data sources and a recorder that dies mid-run.
#include "acquisition.h"
#include "acquisition_recorder_link.h"
#include "daq_status.h"
#include "debug_output.h"
#include "file_source_controller.h"
#include "live_rules.h"
#include "live_source_controller.h"
#include "main_form.h"
#include "qt_environment.h"
#include "required_sources_check.h"
#include "sim_harness.h"
#include "toollib.h"
#include "up_down_buttons.h"
#include "viewer_globals.h"

#if CORVIX_TEST_WITH_DISPLAYS
#include "main_form_host.h"
#include "spectrum_display.h"

#include <qcustomplot.h>
#endif

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <numeric>
#include <unistd.h>

using namespace corvix;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

const auto *g_qt =
    ::testing::AddGlobalTestEnvironment(new corvix::test::QtEnvironment("live_acquisition_tests"));

// 4 bufs per write, 2 segments, a buf every bufMs milliseconds.
std::string simConfig(int writes, int bufMs, const std::string &extra = "", bool writeFile = false)
{
    return "[Dimensions]\nNbrSamples=1000\nNbrSegments=2\nNbrWaveforms=10\nNbrBufs=4\nNbrWrites=" +
           std::to_string(writes) +
           "\n[Timing]\nTofPeriodNs=20000\nBlockPeriodNs=" + std::to_string(bufMs * 1000000) + "\n" + extra +
           "[Calibration]\nMaxMass=100\n[Compounds]\nCompound=N2, 50\nCompound=O2, "
           "20\n[Files]\nWriteDataFile=" +
           (writeFile ? "1" : "0") + "\n";
}

bool pumpUntil(const std::function<bool()> &cond, std::chrono::milliseconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!cond()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        QTest::qWait(10);
    }
    return true;
}

struct Shown
{
    int32_t Buf, Write, Total, iMemory;
};

class LiveAcquisition : public ::testing::Test
{
  protected:
    fs::path dir;
    std::unique_ptr<SimHarness> sim;
    std::unique_ptr<TMainForm> form;
    FileSourceController *files = nullptr;
    LiveSourceController *live = nullptr;
    std::vector<QString> messages;
    std::vector<Shown> shown;
    std::function<void()> onDisplay;
    int terminated = 0;

    void SetUp() override
    {
        V = TViewerGlobals{};
        dir = fs::temp_directory_path() / ("corvix-live-" + std::to_string(::getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override
    {
        form.reset();
        sim.reset();
        fs::remove_all(dir);
    }
    void startSim(const std::string &config)
    {
        sim = std::make_unique<SimHarness>(config);
        ASSERT_TRUE(sim->start());
    }
    void makeForm(const std::string &settings)
    {
        const std::string path = (dir / "CorvixViewer.ini").string();
        std::ofstream(path, std::ios::binary)
            << "[MainForm]\r\nCloseRecorderOnExit=0\r\nMaxUpdateFrequency=1000\r\n"
            << settings;
        TMainForm::Options o;
        o.SettingsPath = path;
        o.Arguments = {"corvix-viewer"};
        o.Terminate = [this] { ++terminated; };
        form = std::make_unique<TMainForm>(std::make_unique<AcquisitionRecorderLink>(), std::move(o));
        files = new FileSourceController(*form);
        live = new LiveSourceController(*form);
        files->setMessageBox([this](const QString &t) { messages.push_back(t); });
        live->setMessageBox([this](const QString &t) { messages.push_back(t); });
        live->setDisplayUpdateObserver([this] {
            const TAcqDescriptor &d = live->liveFill().descriptor();
            shown.push_back({V.CurrentBuf, V.CurrentWrite, d.TotalBufsProcessed, d.iMemory});
            if (onDisplay)
                onDisplay();
        });
        ASSERT_TRUE(pumpUntil([&] { return form->FirstTickDone(); }, 5s));
    }
    QString label(const char *name) const
    {
        return form->findChild<QLabel *>(QString::fromLatin1(name))->text();
    }
    // Runs the start action once the current event has been handled (the loop runs inside it).
    void startFromViewer() { form->AcquisitionStart->trigger(); }
};

} // namespace

TEST_F(LiveAcquisition, AttachesAndTheSelectionFollowsEveryBuf)
{
    // Long enough for a timer tick to find it running.
    startSim(simConfig(3, 150));
    ASSERT_EQ(VmRegisterUserDataBuf("/Test/values", 3, nullptr, 0), VM_SUCCESS);
    const double values[3] = {1.5, 2.5, 3.5};
    ASSERT_EQ(VmUpdateUserData("/Test/values", 3, values), VM_SUCCESS);
    makeForm("AutoAttach=1\r\nLinkBufWrite=0\r\n");
    QString labelDuring;
    bool logButtonDuring = true;
    QString titleDuring;
    onDisplay = [&] {
        labelDuring = form->dataSourceText();
        logButtonDuring = form->AddLogEntryButton->isEnabled();
        titleDuring = form->windowTitle();
    };
    ASSERT_EQ(VmStartAcquisition(), VM_SUCCESS);
    // The timer finds the acquisition and follows it until it ends.
    ASSERT_TRUE(pumpUntil([&] { return !shown.empty(); }, 10s));
    ASSERT_TRUE(pumpUntil([&] { return !form->AcqLoopRunning && V.DaqState != DaqAcquisitionActive; }, 20s));

    ASSERT_GE(shown.size(), 3u);
    // No data file is written: nothing between the parentheses, no log entries.
    EXPECT_EQ(labelDuring, "active acquisition ()");
    EXPECT_FALSE(logButtonDuring);
    // The last buf completes the acquisition.
    EXPECT_EQ(titleDuring, "Corvix Viewer (acquisition progress: 100%    time remaining: 0 s)");
    for (const Shown &s : shown) {
        TAcqDescriptor d{};
        d.NbrBufs = 4;
        d.NbrWrites = 3;
        d.TotalBufsProcessed = s.Total;
        d.iMemory = s.iMemory;
        if (s.iMemory == 0) {
            const FollowedSelection f = followedSelection(d);
            EXPECT_EQ(s.Buf, f.Buf) << s.Total;
            EXPECT_EQ(s.Write, f.Write) << s.Total;
        }
    }
    for (size_t i = 1; i < shown.size(); ++i)
        EXPECT_LE(shown[i - 1].Total, shown[i].Total);
    EXPECT_EQ(shown.back().Total, 12);
    EXPECT_EQ(shown.back().Buf, 3);
    EXPECT_EQ(shown.back().Write, 2);

    // Finished without a data file: the last write stays on show, nothing shrinks.
    EXPECT_EQ(V.DaqState, DaqLastWriteShown);
    EXPECT_EQ(form->dataSourceText(), "last acquired write");
    EXPECT_EQ(V.NbrWrites, 3);
    EXPECT_EQ(form->windowTitle(), "Corvix Viewer");
    EXPECT_EQ(V.NbrSegments, 2);
    EXPECT_GT(V.NbrPeaks, 0);
    const double total = std::accumulate(form->Cache.TofSpectrum.begin(), form->Cache.TofSpectrum.end(), 0.0);
    EXPECT_GT(total, 0.0);
    EXPECT_GT(form->TofSpectrumSum, 0.0);
    ASSERT_EQ(form->Cache.BufProfiles.size(), size_t(V.NbrPeaks));
    ASSERT_EQ(form->Cache.WriteProfiles.size(), size_t(V.NbrPeaks));
    // Every buf of the last write and every write point since the loop attached were formed.
    for (int b = 0; b < 4; ++b)
        EXPECT_GT(form->Cache.BufProfiles[0][size_t(b)], 0.0) << b;
    for (int w = shown.front().Write; w < 3; ++w)
        EXPECT_GT(form->Cache.WriteProfiles[0][size_t(w)], 0.0) << w;
    EXPECT_GT(form->Cache.SegmentProfilesAll[0][0], 0.0);
    EXPECT_GE(live->liveFill().segmentAverageCount(), 1);
    EXPECT_LE(live->liveFill().segmentAverageCount(), 12);

    ASSERT_EQ(V.RegDataSources.size(), 1u);
    EXPECT_EQ(V.RegDataSources[0].Name, "/Test/values");
    EXPECT_EQ(V.RegDataSources[0].Data, std::vector<double>(values, values + 3));

    // The next tick takes the idle recorder back.
    EXPECT_TRUE(pumpUntil([&] { return V.DaqState == DaqRecorderIdle; }, 5s));

    // A second acquisition, with bufs and writes on one axis, starts its points and average again.
    shown.clear();
    V.LinkBufWrite = true;
    for (auto &row : form->Cache.BufProfiles)
        std::fill(row.begin(), row.end(), 0.0);
    startFromViewer();
    EXPECT_EQ(live->lastStartResult(), VM_SUCCESS);
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.back().Total, 12);
    EXPECT_GE(live->liveFill().segmentAverageCount(), 1);
    EXPECT_LE(live->liveFill().segmentAverageCount(), 12);
    ASSERT_EQ(form->Cache.BufXaxis.size(), 12u);
    for (size_t k = 0; k < 12; ++k) {
        EXPECT_GT(form->Cache.BufProfiles[0][k], 0.0) << k;
        if (k > 0) {
            EXPECT_GT(form->Cache.BufXaxis[k], form->Cache.BufXaxis[k - 1]) << k;
        }
    }
    EXPECT_TRUE(form->Cache.WriteProfiles.empty());
}

TEST_F(LiveAcquisition, StoppedEarlyShowsTheLastAcquiredWrite)
{
    startSim(simConfig(10, 20));
    makeForm("OpenDataFileOnDaqEnd=1\r\n");
    onDisplay = [&] {
        const TAcqDescriptor &d = live->liveFill().descriptor();
        if (d.iWrite == 3 && d.iBuf >= 1 && form->AcquisitionStop->isEnabled())
            form->AcquisitionStop->trigger();
    };
    startFromViewer();
    EXPECT_EQ(V.DaqState, DaqLastWriteShown);
    EXPECT_EQ(form->dataSourceText(), "last acquired write");
    EXPECT_EQ(V.NbrWrites, 3);
    EXPECT_EQ(V.CurrentWrite, 2);
    EXPECT_EQ(label("StatusPanel2"), "   No active acquisition");
    EXPECT_TRUE(form->AcquisitionStart->isEnabled());
    EXPECT_FALSE(form->AcquisitionContinue->isEnabled());
    EXPECT_EQ(form->findChild<QLabel *>(QStringLiteral("CurrWriteLabel"))->text(), "Write (3)");

    // Looking at another buf of what is left keeps the completed writes only.
    form->CurrBufUpDown->stepBy(1);
    EXPECT_EQ(V.NbrWrites, 3);
    EXPECT_EQ(V.CurrentWrite, 2);
    EXPECT_EQ(form->findChild<QLabel *>(QStringLiteral("CurrWriteLabel"))->text(), "Write (3)");
}

TEST_F(LiveAcquisition, RecordedFileIsKeptAndOpenedOrThrownAway)
{
    enum class End { Finished, Stopped, Killed };
    struct Case
    {
        End end;
        int answer;
        bool opened;
    };
    const QByteArray home = qgetenv("HOME"), dataHome = qgetenv("XDG_DATA_HOME");
    for (const Case c : {Case{End::Finished, 1, true}, Case{End::Finished, 2, false},
                         Case{End::Stopped, 1, true}, Case{End::Killed, 2, false}}) {
        SCOPED_TRACE(testing::Message() << "end " << int(c.end) << ", answer " << c.answer);
        V = TViewerGlobals{};
        messages.clear();
        shown.clear();
        // Stopped and killed acquisitions end in their second write, after a complete first one.
        startSim(simConfig(c.end == End::Finished ? 2 : 50, 10, "", true));
        // The trash of a file under the home folder is the one of the data home.
        qputenv("HOME", QByteArray::fromStdString(sim->folder()));
        fs::create_directories(sim->folder() + "/share");
        qputenv("XDG_DATA_HOME", QByteArray::fromStdString(sim->folder() + "/share"));
        makeForm("OpenDataFileOnDaqEnd=1\r\nAlwaysKeepDataFile=0\r\n");
        // What the window says while it asks: the acquisition is over.
        int asked = 0;
        QString panel1, panel2, title;
        bool stopEnabled = true;
        files->setKeepDataQuestion([&] {
            ++asked;
            panel1 = label("StatusPanel1");
            panel2 = label("StatusPanel2");
            title = form->windowTitle();
            stopEnabled = form->AcquisitionStop->isEnabled();
            return c.answer;
        });
        std::string recorded;
        QString labelDuring;
        bool ended = false;
        onDisplay = [&] {
            const TAcqDescriptor &d = live->liveFill().descriptor();
            recorded = d.CurrentDataFile;
            labelDuring = form->dataSourceText();
            if (ended || d.iWrite < 1)
                return;
            if (c.end == End::Stopped) {
                ended = true;
                form->AcquisitionStop->trigger();
            } else if (c.end == End::Killed) {
                ended = true;
                sim->kill(SIGKILL);
            }
        };
        startFromViewer();
        EXPECT_EQ(asked, 1);
        ASSERT_FALSE(recorded.empty());
        EXPECT_EQ(labelDuring.toStdString(), "active acquisition (" + recorded + ")");
        EXPECT_EQ(panel1, c.end == End::Killed ? "   CorvixRec not running" : "   CorvixRec running");
        EXPECT_EQ(panel2, "   No active acquisition");
        EXPECT_EQ(title, "Corvix Viewer");
        EXPECT_FALSE(stopEnabled);
        if (c.opened) {
            EXPECT_EQ(form->DataFileName, recorded);
            EXPECT_TRUE(form->FileDataValid);
            EXPECT_EQ(V.DaqState, DaqRecorderIdle);
            if (c.end == End::Finished) {
                EXPECT_EQ(V.NbrWrites, 2);
            }
            EXPECT_TRUE(fs::exists(recorded));
        } else {
            EXPECT_TRUE(form->DataFileName.empty());
            EXPECT_EQ(form->dataSourceText(), "data file moved to recycle bin");
            EXPECT_FALSE(fs::exists(recorded));
            const std::string inTrash =
                sim->folder() + "/share/Trash/files/" + fs::path(recorded).filename().string();
            EXPECT_TRUE(fs::exists(inTrash));
            EXPECT_EQ(form->StatusPanel0->text().toStdString(),
                      "Moved " + recorded + " to " + inTrash);
        }
        EXPECT_TRUE(messages.empty());
        form.reset();
        sim.reset();
    }
    qputenv("HOME", home);
    if (dataHome.isEmpty())
        qunsetenv("XDG_DATA_HOME");
    else
        qputenv("XDG_DATA_HOME", dataHome);
}

TEST_F(LiveAcquisition, ManualContinueBetweenWrites)
{
    startSim(simConfig(3, 10, "[Acquisition]\nManualContinue=1\n"));
    makeForm("");
    int continued = 0;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (form->AcquisitionContinue->isEnabled()) {
            ++continued;
            form->AcquisitionContinue->trigger();
            EXPECT_FALSE(form->AcquisitionContinue->isEnabled());
        }
    });
    poll.start(20);
    startFromViewer();
    poll.stop();
    EXPECT_EQ(continued, 2);
    EXPECT_EQ(shown.back().Total, 12);
    EXPECT_TRUE(messages.empty());

    // Nothing waits for a continue now: the recorder refuses and the user is told.
    form->AcquisitionContinue->setEnabled(true);
    form->AcquisitionContinue->trigger();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], "Error continuing acquisition");
    EXPECT_FALSE(form->AcquisitionContinue->isEnabled());
}

TEST_F(LiveAcquisition, StartResults)
{
    // No recorder at all.
    {
        SimHarness absent(simConfig(1, 10));
        makeForm("");
        form->AcquisitionStart->setEnabled(true);
        QString panel1;
        live->setMessageBox([&](const QString &t) {
            messages.push_back(t);
            panel1 = label("StatusPanel1");
        });
        startFromViewer();
        EXPECT_EQ(live->lastStartResult(), 0);
        EXPECT_EQ(V.DaqState, DaqRecorderNotRunning);
        EXPECT_TRUE(shown.empty());
        // The user is told, with the status already saying so.
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0], "Cannot start the acquisition: CorvixRec is not running.");
        EXPECT_EQ(panel1, "   CorvixRec not running");
        form.reset();
        messages.clear();
    }
    // Accepted, but active only after the pause: the state stays as it was.
    startSim(simConfig(2, 50, "StartDelayMs=1500\n"));
    makeForm("");
    ASSERT_TRUE(pumpUntil([&] { return V.DaqState == DaqRecorderIdle; }, 5s));
    startFromViewer();
    EXPECT_EQ(live->lastStartResult(), VM_ACQ_START_PENDING);
    EXPECT_EQ(V.DaqState, DaqRecorderIdle);
    EXPECT_TRUE(shown.empty());
    EXPECT_FALSE(form->AcqLoopRunning);
    // Already running: the start attaches to it.
    ASSERT_TRUE(pumpUntil([] { return VmDaqActive() == 1; }, 5s));
    form->AcquisitionStart->setEnabled(true);
    startFromViewer();
    EXPECT_EQ(live->lastStartResult(), 1);
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.back().Total, 8);
    EXPECT_EQ(V.DaqState, DaqLastWriteShown);
}

TEST_F(LiveAcquisition, RequiredDataSources)
{
    startSim(simConfig(1, 10));
    makeForm(
        "[Required data sources]\r\nRequiredDataSourceCount=1\r\nRequiredDataSourceName0=/Test/absent\r\n"
        "RequiredDataSourceNbrElements0=0\r\n");
    // The timer checks once, half a second after it found the recorder idle.
    std::vector<QString> fromTimer;
    live->setRetryQuestion([&](const QString &text) {
        fromTimer.push_back(text);
        return false;
    });
    ASSERT_TRUE(pumpUntil([&] { return !fromTimer.empty(); }, 5s));
    ASSERT_EQ(fromTimer.size(), 1u);
    EXPECT_EQ(fromTimer[0], "Data source \"/Test/absent\" not present\n\r");

    ASSERT_EQ(VmRegisterUserDataBuf("/Test/pressure", 4, nullptr, 0), VM_SUCCESS);
    V.RequiredDataSources = {{"/Test/missing", 0}, {"/Test/pressure", 5}, {"/Test/pressure", 0}};
    std::vector<QString> asked;
    live->setRetryQuestion([&](const QString &text) {
        asked.push_back(text);
        // Retry once after the other program has registered its sources properly.
        if (asked.size() > 1)
            return false;
        VmUnregisterUserData("/Test/pressure");
        VmRegisterUserDataBuf("/Test/pressure", 5, nullptr, 0);
        VmRegisterUserDataWrite("/Test/missing", 2, nullptr, 0);
        return true;
    });
    DebugCapture debug;
    live->CheckDataSourcePlugins();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0], "Data source \"/Test/missing\" not present\n\r"
                        "Element count mismatch in data source \"/Test/pressure\"\n\r");
    EXPECT_TRUE(debug.contains(kRequiredSourcesPresent));

    // Cancel ends the check after one question.
    V.RequiredDataSources = {{"/Test/other", 1}};
    asked.clear();
    live->setRetryQuestion([&](const QString &text) {
        asked.push_back(text);
        return false;
    });
    live->CheckDataSourcePlugins();
    EXPECT_EQ(asked.size(), 1u);
}

TEST_F(LiveAcquisition, RecorderKilledMidRun)
{
    startSim(simConfig(1000, 20));
    makeForm("AutoAttach=1\r\n");
    bool killed = false;
    onDisplay = [&] {
        if (!killed && shown.size() >= 3) {
            killed = true;
            sim->kill(SIGKILL);
        }
    };
    ASSERT_EQ(VmStartAcquisition(), VM_SUCCESS);
    ASSERT_TRUE(pumpUntil([&] { return killed; }, 10s));
    // The loop notices, ends, and the timer reports the recorder gone.
    ASSERT_TRUE(pumpUntil([&] { return !form->AcqLoopRunning && V.DaqState == DaqRecorderNotRunning; }, 10s));
    EXPECT_EQ(label("StatusPanel1"), "   CorvixRec not running");
    EXPECT_TRUE(form->Timer()->isActive());
    // A refresh now reads what is left, or nothing, without harm.
    form->Refresh();
    EXPECT_EQ(V.DaqState, DaqRecorderNotRunning);
}

TEST_F(LiveAcquisition, WaitForAnAcquisitionThatNeverComesIsBounded)
{
    startSim(simConfig(1, 10));
    makeForm("");
    ASSERT_TRUE(pumpUntil([&] { return V.DaqState == DaqRecorderIdle; }, 5s));
    live->setActivationTimeout(300);
    live->AcquisitionLoop();
    EXPECT_FALSE(form->AcqLoopRunning);
    EXPECT_EQ(V.DaqState, DaqRecorderIdle);
    EXPECT_TRUE(form->Timer()->isActive());
    EXPECT_TRUE(shown.empty());
}

TEST_F(LiveAcquisition, ConfigurationWindowsAndOnDemandCalibration)
{
    startSim(simConfig(1, 10));
    makeForm("");
    ASSERT_TRUE(pumpUntil([&] { return V.DaqState == DaqRecorderIdle; }, 5s));
    for (QAction *a : form->RecorderConfiguration) {
        ASSERT_TRUE(a->isEnabled()) << a->text().toStdString();
        a->trigger();
    }
    const std::string log = sim->logText();
    for (const char *window :
         {"show DAQ configuration requested", "show basic timing configuration requested",
          "show adv. timing configuration requested", "show files/paths configuration requested",
          "show mass calibration/integration configuration requested", "show HDF5 settings requested"})
        EXPECT_NE(log.find(window), std::string::npos) << window;
    // Without an acquisition in that mode the recorder refuses; the user reads its reason.
    EXPECT_FALSE(form->ArmOnDemandCalibration->isEnabled());
    live->OnDemandRecalibExecute(0);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].toStdString(), VmTranslateReturnValue(VM_NOT_AVAILABLE));
}

TEST_F(LiveAcquisition, SeveralRunsStayInsideTheAxesAndTheImage)
{
    startSim("[Dimensions]\nNbrRuns=2\n" + simConfig(2, 10).substr(std::string("[Dimensions]\n").size()));
    makeForm("LinkBufWrite=1\r\n");
    // An image window of bufs over all writes (its widget is a stand-in: the fill only needs to
    // know that one is open).
    form->setChildFactory(ChildKind::Image, [](TMainForm &) { return new QWidget; });
    ASSERT_NE(form->openChild(ChildKind::Image), nullptr);
    V.ImageType = 3;
    startFromViewer();
    EXPECT_EQ(shown.back().Total, 16);
    EXPECT_EQ(V.NbrRuns, 2);
    // One row per buf of a run, each written by the first run and kept by the second.
    ASSERT_EQ(form->Cache.ImageHeight, 8);
    ASSERT_EQ(form->Cache.ImageWidth, V.NbrPeaks);
    for (int r = 0; r < 8; ++r)
        EXPECT_GT(form->Cache.ImageZ[size_t(r * V.NbrPeaks)], 0.0) << r;
    ASSERT_EQ(form->Cache.BufXaxis.size(), 8u);
    for (size_t k = 0; k < 8; ++k)
        EXPECT_GT(form->Cache.BufProfiles[0][k], 0.0) << k;
    // The selection followed the second run inside the writes of the data.
    for (const Shown &s : shown) {
        EXPECT_LT(s.Write, 2);
        EXPECT_LT(s.Buf, 4);
    }
    EXPECT_EQ(form->windowTitle(), "Corvix Viewer");
}

TEST_F(LiveAcquisition, OnDemandCalibrationDuringAnAcquisition)
{
    startSim(simConfig(2, 50, "[Acquisition]\nPeakUpdateMode=3\n"));
    makeForm("");
    bool done = false;
    onDisplay = [&] {
        if (done)
            return;
        done = true;
        EXPECT_TRUE(form->ArmOnDemandCalibration->isEnabled());
        EXPECT_TRUE(form->ExecuteOnDemandCalibration->isEnabled());
        form->ArmOnDemandCalibration->trigger();
        form->ExecuteOnDemandCalibration->trigger();
    };
    startFromViewer();
    EXPECT_TRUE(done);
    EXPECT_TRUE(messages.empty());
    const std::string log = sim->logText();
    EXPECT_NE(log.find("on-demand mass calibration arm"), std::string::npos);
    EXPECT_NE(log.find("on-demand mass calibration execute"), std::string::npos);
    EXPECT_EQ(log.find("refused"), std::string::npos);
}

TEST_F(LiveAcquisition, SpectraAreMeansPerWaveformWhileABufFills)
{
    // Three memories per buf: the recorder also publishes a buf two thirds done.
    startSim(simConfig(2, 30, "").replace(0, 13, "[Dimensions]\nNbrMemories=3\n") +
             "[Acquisition]\nNoise=0\n");
    makeForm("");
    std::vector<double> partial, complete, ratioToSum;
    onDisplay = [&] {
        const TAcqDescriptor &d = live->liveFill().descriptor();
        (d.iMemory == 0 ? complete : partial).push_back(form->TofSpectrumSum);
        const double sum =
            std::accumulate(form->Cache.SumSpectrum.begin(), form->Cache.SumSpectrum.end(), 0.0);
        if (d.iMemory == 0 && form->TofSpectrumSum > 0)
            ratioToSum.push_back(sum / form->TofSpectrumSum);
    };
    startFromViewer();
    ASSERT_FALSE(partial.empty());
    ASSERT_FALSE(complete.empty());
    const double meanPartial = std::accumulate(partial.begin(), partial.end(), 0.0) / double(partial.size());
    const double meanComplete =
        std::accumulate(complete.begin(), complete.end(), 0.0) / double(complete.size());
    EXPECT_NEAR(meanPartial / meanComplete, 1.0, 0.2);
    // The sum spectrum is the mean over the whole run: of the same size as one buf's mean.
    for (double r : ratioToSum)
        EXPECT_NEAR(r, 1.0, 0.2);
}

TEST_F(LiveAcquisition, RecorderBackWithOtherDimensions)
{
    // An acquisition of 1000 samples stays on show after its end.
    startSim(simConfig(1, 10));
    makeForm("");
    startFromViewer();
    ASSERT_EQ(V.NbrSamples, 1000);
    const int32_t peaksBefore = V.NbrPeaks;

    // The recorder comes back with a hundred times the samples, more segments, bufs and peaks, and
    // acquires without the viewer following.
    sim->kill(SIGTERM);
    ASSERT_NE(sim->waitExit(5s), -1);
    SimHarness again(
        "[Dimensions]\nNbrSamples=100000\nNbrSegments=3\nNbrWaveforms=10\nNbrBufs=6\nNbrWrites=1\n"
        "[Timing]\nTofPeriodNs=20000\nBlockPeriodNs=10000000\n[Calibration]\nMaxMass=400\n"
        "[Compounds]\nCompound=N2, 50\nCompound=O2, 20\nCompound=C6H6, 5\nCompound=C7H8, 5\n"
        "[Files]\nWriteDataFile=0\n");
    ASSERT_TRUE(again.start());
    ASSERT_EQ(VmStartAcquisition(), VM_SUCCESS);
    ASSERT_TRUE(pumpUntil([] { return VmDaqActive() == 0; }, 20s));

    // Stepping the peak selector refills the cache: from the new data, in a cache made for them.
    form->CurrPeakUpDown->stepBy(1);
    EXPECT_EQ(V.NbrSamples, 100000);
    EXPECT_EQ(V.NbrSegments, 3);
    EXPECT_EQ(V.NbrBufs, 6);
    EXPECT_GT(V.NbrPeaks, peaksBefore);
    ASSERT_EQ(form->Cache.SpecXaxis.size(), 100000u);
    ASSERT_EQ(form->Cache.TofSpectrum.size(), 100000u);
    EXPECT_NEAR(form->Cache.SpecXaxis.back(), 400.0, 1.0);
    EXPECT_GT(std::accumulate(form->Cache.TofSpectrum.begin(), form->Cache.TofSpectrum.end(), 0.0), 0.0);
    ASSERT_EQ(form->Cache.SegmentProfiles.size(), size_t(V.NbrPeaks));
    EXPECT_EQ(form->Cache.SegmentProfiles[0].size(), 3u);
    EXPECT_EQ(label("CurrPeakLabel"), QString("Peak (%1)").arg(V.NbrPeaks));
    EXPECT_EQ(form->ProfileComboBox[0]->count(), V.NbrPeaks);
}

TEST_F(LiveAcquisition, DisplaysCatchUpWithDataTheRateHeldBack)
{
    // Four bufs a write, 10 ms each, and a continue needed after every write; the displays may
    // show new data once a second only, so most bufs come too soon to be shown at once.
    startSim(simConfig(3, 10, "[Acquisition]\nManualContinue=1\n"));
    makeForm("");
    V.MaxUpdateFrequency = 1;
    int waits = 0;
    bool caughtUp = false;
    std::chrono::steady_clock::time_point waitingSince;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (!form->AcquisitionContinue->isEnabled())
            return;
        if (waits == 0) {
            // Waiting after the first write: in time the window shows its last buf and progress.
            if (waitingSince == std::chrono::steady_clock::time_point())
                waitingSince = std::chrono::steady_clock::now();
            caughtUp = form->windowTitle().startsWith("Corvix Viewer (acquisition progress: 33%") &&
                       form->CurrBufEdit->text() == "3" && form->CurrWriteEdit->text() == "0";
            if (!caughtUp && std::chrono::steady_clock::now() - waitingSince < 10s)
                return;
            ++waits;
            form->AcquisitionContinue->trigger();
        } else {
            // Waiting after the second write: stopped at once, before the rate allows a display.
            ++waits;
            form->AcquisitionContinue->setEnabled(false);
            form->AcquisitionStop->trigger();
        }
    });
    poll.start(20);
    startFromViewer();
    poll.stop();
    EXPECT_TRUE(caughtUp);
    EXPECT_EQ(waits, 2);
    // The buf box names the buf whose data the displays show: the last one acquired.
    EXPECT_EQ(live->liveFill().descriptor().TotalBufsProcessed, 8);
    EXPECT_EQ(V.CurrentBuf, 3);
    EXPECT_EQ(form->CurrBufEdit->text(), "3");
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.back().Total, 8);
    EXPECT_EQ(shown.back().Buf, 3);
}

#if CORVIX_TEST_WITH_DISPLAYS
TEST_F(LiveAcquisition, TheSpectrumIsScaledToTheFirstLiveData)
{
    startSim(simConfig(1, 10, "[Acquisition]\nNoise=0\n"));
    makeForm("");
    registerDisplays(*form);
    auto *display = qobject_cast<TSpectrumDisplay *>(form->openChild(ChildKind::Spectrum));
    ASSERT_NE(display, nullptr);
    QCPRange xScaled, yScaled;
    onDisplay = [&] {
        if (shown.size() == 1) {
            xScaled = display->chart()->xAxis->range();
            yScaled = display->chart()->yAxis->range();
        }
    };
    startFromViewer();
    ASSERT_FALSE(shown.empty());
    // What pressing X and Y gives on the same data (every buf is alike without noise).
    display->buttonXClick();
    display->buttonYClick();
    const QCPRange x = display->chart()->xAxis->range(), y = display->chart()->yAxis->range();
    EXPECT_GT(x.upper, 90.0);
    EXPECT_NEAR(xScaled.lower, x.lower, 1e-9);
    EXPECT_NEAR(xScaled.upper, x.upper, 1e-9);
    EXPECT_NEAR(yScaled.lower, y.lower, 1e-6 * y.size());
    EXPECT_NEAR(yScaled.upper, y.upper, 1e-6 * y.size());
}
#endif
