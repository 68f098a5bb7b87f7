// SPDX-License-Identifier: GPL-3.0-or-later
// The TOF tuning display fed by a running corvixrec-sim: every spectrum the acquisition loop
// shows is collected, and the averages are fitted at the simulated compounds' masses.
#include "acquisition.h"
#include "acquisition_recorder_link.h"
#include "file_source_controller.h"
#include "instrument_registration.h"
#include "live_source_controller.h"
#include "main_form.h"
#include "qt_environment.h"
#include "sim_harness.h"
#include "tof_tuning_display.h"
#include "toollib.h"
#include "viewer_globals.h"

#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace corvix;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// Registers the Qt environment with gtest during static initialisation, so it is set up before any
// test in this binary runs; the pointer is kept only to force that call.
const auto *g_qt = ::testing::AddGlobalTestEnvironment(new corvix::test::QtEnvironment("tuning_live_tests"));

// Processes Qt events in 10 ms waits until cond returns true, then returns true, or returns false
// once more than limit has passed. cond is checked before each wait, so a condition that already
// holds returns at once without pumping any events.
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

} // namespace

TEST(TuningLive, CollectsAndFitsTheSimulatedCompounds)
{
    // Resets the shared viewer globals so that state from an earlier test in the same process
    // cannot leak into this one.
    V = TViewerGlobals{};
    // The process id in the directory name keeps two concurrent runs of this binary from sharing,
    // or deleting, each other's settings file.
    const fs::path dir = fs::temp_directory_path() / ("corvix-tuning-live-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    {
        // The expected resolving power of 2000 checked below comes from ResolutionR0 here. The
        // three compounds are the ones set on the display, so each has a peak to fit within
        // MaxMass 100.
        SimHarness sim("[Dimensions]\nNbrSamples=50000\nNbrSegments=1\nNbrWaveforms=100\nNbrBufs=4\n"
                       "NbrWrites=2\n[Timing]\nTofPeriodNs=60000\nBlockPeriodNs=150000000\n"
                       "[Calibration]\nMaxMass=100\nResolutionR0=2000\n"
                       "[Compounds]\nCompound=N2, 50\nCompound=O2, 20\nCompound=Ar, 5\n"
                       "[Files]\nWriteDataFile=0\n");
        // Stops the test at once if the simulator does not start, since nothing after this could
        // succeed.
        ASSERT_TRUE(sim.start());
        const std::string settings = (dir / "CorvixViewer.ini").string();
        // The settings are written as CRLF INI lines before the form reads them from SettingsPath.
        std::ofstream(settings, std::ios::binary)
            << "[MainForm]\r\nCloseRecorderOnExit=0\r\nMaxUpdateFrequency=1000\r\nAutoAttach=1\r\n";
        TMainForm::Options o;
        o.SettingsPath = settings;
        o.Arguments = {"corvix-viewer"};
        o.Terminate = [] {};
        // The form gets an empty Terminate hook, so nothing the form does at shutdown can end the
        // test process.
        TMainForm form(std::make_unique<AcquisitionRecorderLink>(), std::move(o));
        // Messages are noted, never shown: a modal box would stop the test.
        std::vector<std::string> messages;
        auto *files = new FileSourceController(form);
        auto *live = new LiveSourceController(form);
        // Both controllers record any message or retry question into messages. Every question
        // answers false, so no dialog blocks the event loop.
        const auto note = [&messages](const QString &t) { messages.push_back(t.toStdString()); };
        files->setMessageBox(note);
        files->setQuestionBox([](const QString &) { return false; });
        live->setMessageBox(note);
        live->setRetryQuestion([&messages](const QString &t) {
            messages.push_back(t.toStdString());
            return false;
        });
        registerInstrument(form);
        // The instrument is registered only after the hooks are in place, and the test waits up to
        // 5 s for the form's first tick.
        ASSERT_TRUE(pumpUntil([&] { return form.FirstTickDone(); }, 5s));

        // qobject_cast yields null if the opened child is not a TTuningDisplay, and the next
        // assertion catches that.
        auto *d = qobject_cast<TTuningDisplay *>(form.openChild(ChildKind::TofTuning));
        ASSERT_NE(d, nullptr);
        TuningCompound c;
        for (const char *f : {"N2", "O2", "Ar"}) {
            TTuningIon ion;
            ion.Label = f;
            // A return of 4 is what the tests expect for each formula; the mass written into the
            // ion is the target that the fits are checked against.
            ASSERT_EQ(VmGetMoleculeMass(f, &ion.Mass), 4);
            c.Ions.push_back(ion);
        }
        d->setCompound(c);
        // Pressing the update button lets spectra be taken. With AverageUpDown at 2, an analysis
        // is due after every second accepted spectrum.
        d->UpdateSpeedButton->click();
        d->AverageUpDown->setValue(2);

        ASSERT_EQ(VmStartAcquisition(), VM_SUCCESS);
        // Waits first for any results, then for the acquisition loop to stop and DaqState to leave
        // 2, so the counts checked below no longer change.
        ASSERT_TRUE(pumpUntil([&] { return !d->results().empty(); }, 20s));
        ASSERT_TRUE(pumpUntil([&] { return !form.AcqLoopRunning && V.DaqState != 2; }, 20s));

        // gtest streams messages.front() only when the expectation fails, which means messages is
        // not empty, so front() is never called on an empty vector.
        EXPECT_TRUE(messages.empty()) << messages.front();
        EXPECT_GE(d->intake().received(), 2);
        ASSERT_EQ(d->results().size(), 3u);
        EXPECT_EQ(d->calibration().Params[0], V.MassCalibParams[0]);
        for (const TTuneIonResult &r : d->results()) {
            ASSERT_TRUE(r.FitOk) << r.Label;
            // The relative mass error of each fitted position, mapped through the display's
            // calibration, must stay within 50 ppm. The resolving power must stay within 400 of
            // the simulator's 2000.
            EXPECT_NEAR(d->calibration().tof2mass(r.Position) / r.Mass - 1, 0, 50e-6) << r.Label;
            EXPECT_NEAR(r.ResolvingPower, 2000, 400) << r.Label;
        }
        // Three calibrants for a two-parameter calibration: it succeeds.
        EXPECT_EQ(d->residualPoints().size(), 3u);
    }
    fs::remove_all(dir);
}
