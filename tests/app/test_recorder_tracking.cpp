// SPDX-License-Identifier: GPL-3.0-or-later
// The main window against a running corvixrec-sim: its timer follows the recorder as it starts,
// acquires and quits, publishes the fit-result source, and closes the recorder on exit when asked.
#include "acquisition.h"
#include "acquisition_recorder_link.h"
#include "main_form.h"
#include "qt_environment.h"
#include "sim_harness.h"

#include <QApplication>
#include <QLabel>
#include <QTest>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <unistd.h>

using namespace corvix;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// The environment is registered during static initialisation, before any test runs. The pointer is
// kept only so that the call has somewhere to go.
const auto *g_qt =
    ::testing::AddGlobalTestEnvironment(new corvix::test::QtEnvironment("recorder_tracking_tests"));

// A long acquisition (a buf every 10 ms, many writes) that the test stops itself.
std::string simConfig()
{
    // With 10 bufs per write and 100000 writes, the run would last about 100000 × 10 × 10 ms ≈ 2.8
    // hours, far longer than any test. WriteDataFile=0 keeps the simulator from writing a data
    // file.
    return "[Dimensions]\nNbrSamples=2000\nNbrSegments=1\nNbrWaveforms=10\nNbrBufs=10\nNbrWrites=100000\n"
           "[Timing]\nTofPeriodNs=20000\nBlockPeriodNs=10000000\n"
           "[Calibration]\nMaxMass=100\n[Compounds]\nCompound=N2, 50\n[Files]\nWriteDataFile=0\n";
}

// Lets the window's own timer run until cond holds or limit passes.
bool pumpUntil(const std::function<bool()> &cond, std::chrono::milliseconds limit)
{
    // qWait processes events, so the window's timer keeps firing while this waits. The condition
    // is checked before the deadline, so a condition that already holds returns true at once.
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!cond()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        QTest::qWait(20);
    }
    return true;
}

std::vector<std::string> registeredSources()
{
    // The query gets a capacity of 8 entries, with each name in its own 256-char slot. The loop
    // also stops at 8 in case count comes back larger. Each entry becomes "name elements type".
    int count = 8;
    char names[8 * 256] = {};
    int elements[8] = {}, types[8] = {};
    // A failed query returns an empty list, the same result as no registered sources.
    if (VmGetRegUserDataSources(&count, names, elements, types) != VM_SUCCESS)
        return {};
    std::vector<std::string> out;
    for (int i = 0; i < count && i < 8; ++i)
        out.push_back(std::string(&names[i * 256]) + " " + std::to_string(elements[i]) + " " +
                      std::to_string(types[i]));
    return out;
}

class RecorderTracking : public ::testing::Test
{
  protected:
    fs::path dir;
    std::unique_ptr<TMainForm> form;
    int terminated = 0;

    void SetUp() override
    {
        // V is reset to a default-constructed TViewerGlobals, so state left by an earlier test
        // does not carry into this one.
        V = TViewerGlobals{};
        // The process id and test name give every test its own folder. remove_all clears anything
        // a previous run left there.
        dir = fs::temp_directory_path() / ("corvix-tracking-" + std::to_string(::getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override
    {
        // The window is destroyed before its settings folder is deleted.
        form.reset();
        fs::remove_all(dir);
    }
    void makeForm(const std::string &settings)
    {
        const std::string path = (dir / "CorvixViewer.ini").string();
        std::ofstream(path, std::ios::binary) << settings;
        TMainForm::Options o;
        o.SettingsPath = path;
        o.Arguments = {"corvix-viewer"};
        // Terminate only counts its calls, so tests can check that closing the window asks for
        // exit exactly once.
        o.Terminate = [this] { ++terminated; };
        form = std::make_unique<TMainForm>(std::make_unique<AcquisitionRecorderLink>(), std::move(o));
    }
    QString panel(const char *name) const
    {
        // The name must be the object name of an existing QLabel. findChild returns null for any
        // other name.
        return form->findChild<QLabel *>(QString::fromLatin1(name))->text();
    }
};

} // namespace

TEST_F(RecorderTracking, StatesFollowTheRecorder)
{
    SimHarness sim(simConfig()); // joins the simulator's session before the window polls
    makeForm("[MainForm]\r\nCloseRecorderOnExit=0\r\n[PeakFitParameters]\r\nPeakFitDataSourceMode=1\r\n");
    // Until the first tick, the state stays 0 even though the simulator session has already been
    // joined.
    EXPECT_EQ(V.DaqState, 0);
    ASSERT_TRUE(pumpUntil([&] { return form->FirstTickDone(); }, 5s));
    EXPECT_EQ(V.DaqState, 0);
    EXPECT_EQ(panel("StatusPanel1"), "   CorvixRec not running");

    // Starting the recorder only moves the state to 1. Acquisition is started separately through
    // the library call below, and only that moves the state to 2.
    ASSERT_TRUE(sim.start());
    ASSERT_TRUE(pumpUntil([] { return V.DaqState == 1; }, 10s));
    EXPECT_TRUE(form->RecorderSeen());
    EXPECT_EQ(panel("StatusPanel1"), "   CorvixRec running");

    ASSERT_EQ(VmStartAcquisition(), VM_SUCCESS);
    ASSERT_TRUE(pumpUntil([] { return V.DaqState == 2; }, 10s));
    EXPECT_EQ(panel("StatusPanel2"), "   Acquisition active");

    EXPECT_EQ(VmStopAcquisition(), VM_SUCCESS);
    ASSERT_TRUE(pumpUntil([] { return V.DaqState == 1; }, 10s));

    // After the recorder ends on SIGTERM with code 0, the window must notice on its own, going
    // back to state 0 and the not-running panel text.
    sim.kill(SIGTERM);
    EXPECT_EQ(sim.waitExit(10s), 0);
    ASSERT_TRUE(pumpUntil([] { return V.DaqState == 0; }, 10s));
    EXPECT_FALSE(form->RecorderSeen());
    EXPECT_EQ(panel("StatusPanel1"), "   CorvixRec not running");
}

TEST_F(RecorderTracking, PublishesFitResultAndUnregistersOnExit)
{
    SimHarness sim(simConfig());
    // The simulator is started before the window here, unlike the previous test.
    ASSERT_TRUE(sim.start());
    makeForm("[MainForm]\r\nCloseRecorderOnExit=0\r\n[PeakFitParameters]\r\nPeakFitDataSourceMode=1\r\n");
    EXPECT_EQ(V.DaqState, 1); // queried when the window was made
    ASSERT_TRUE(pumpUntil([&] { return form->FirstTickDone(); }, 5s));
    // PeakFitDataSourceMode=1 must register a single source, /CorvixViewer/PeakFit, with 10
    // elements, as per-write data. Mode 2 in a later test gives per-buf data instead.
    const std::vector<std::string> perWrite = {"/CorvixViewer/PeakFit 10 " +
                                               std::to_string(VM_REGDATA_PER_WRITE)};
    EXPECT_EQ(registeredSources(), perWrite);

    // Closing the window must unregister the source and call Terminate once. With
    // CloseRecorderOnExit=0 the recorder keeps running, so the test ends it itself.
    form->close();
    EXPECT_EQ(terminated, 1);
    EXPECT_TRUE(registeredSources().empty());
    EXPECT_EQ(VmCorvixRunning(), 1); // not asked to close the recorder
    sim.kill(SIGTERM);
    EXPECT_EQ(sim.waitExit(10s), 0);
}

TEST_F(RecorderTracking, ClosesTheRecorderOnExitWhenAsked)
{
    SimHarness sim(simConfig());
    ASSERT_TRUE(sim.start());
    makeForm("[MainForm]\r\nCloseRecorderOnExit=1\r\n[PeakFitParameters]\r\nPeakFitDataSourceMode=2\r\n");
    ASSERT_TRUE(pumpUntil([&] { return form->FirstTickDone(); }, 5s));
    const std::vector<std::string> perBuf = {"/CorvixViewer/PeakFit 10 " +
                                             std::to_string(VM_REGDATA_PER_BUF)};
    EXPECT_EQ(registeredSources(), perBuf);
    form->close();
    EXPECT_EQ(terminated, 1);
    // No signal is sent in this test, so the simulator exiting with code 0 shows that the window
    // closed it on exit.
    EXPECT_EQ(sim.waitExit(10s), 0);
}

TEST_F(RecorderTracking, SettingsThatCannotBeSavedAreToldAtStart)
{
    // No simulator is started. The test depends only on the settings file.
    makeForm("[MainForm]\r\nCloseRecorderOnExit=0\r\n");
    const fs::path path = dir / "CorvixViewer.ini";
    // The file becomes read-only after the window exists. The status text is checked only once the
    // first tick has run.
    fs::permissions(path, fs::perms::owner_read);
    ASSERT_TRUE(pumpUntil([&] { return form->FirstTickDone(); }, 5s));
    const std::string problem = "Settings will not be saved: " + path.string() + " is read-only";
    EXPECT_EQ(panel("StatusPanel0").toStdString(), problem);
    // A later note does not hide the standing problem.
    form->showHint(QStringLiteral("Peak data created in a.h5"));
    // A hint goes in front, joined by "   |   ", and the read-only problem stays at the end.
    EXPECT_EQ(panel("StatusPanel0").toStdString(), "Peak data created in a.h5   |   " + problem);
    form->close();
    EXPECT_EQ(terminated, 1);
}

TEST_F(RecorderTracking, WindowsThisBuildCannotOpenKeepTheirStoredState)
{
    // No display windows are registered here, so none of them can be opened.
    makeForm("[MainForm]\r\nCloseRecorderOnExit=0\r\n[ImageDisplay]\r\nOpen=1\r\nPosX=77\r\n"
             "[KvsRemoteControl]\r\nOpen=1\r\nWindowState=1\r\n");
    // No status problem may appear for windows that cannot be opened.
    ASSERT_TRUE(pumpUntil([&] { return form->FirstTickDone(); }, 5s));
    EXPECT_TRUE(panel("StatusPanel0").isEmpty());
    form->close();
    ASSERT_EQ(terminated, 1);
    std::ifstream in(dir / "CorvixViewer.ini", std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The searches include CRLF line ends, so both the content and the line endings of unopenable
    // windows' sections must survive saving unchanged.
    EXPECT_NE(text.find("[ImageDisplay]\r\nOpen=1\r\nPosX=77\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("[KvsRemoteControl]\r\nOpen=1\r\nWindowState=1\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("CloseRecorderOnExit=0\r\n"), std::string::npos) << text;
}
