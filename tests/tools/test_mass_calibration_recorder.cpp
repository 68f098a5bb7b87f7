// SPDX-License-Identifier: GPL-3.0-or-later
// "Calibrate" hands the points to a running corvixrec-sim, and a recorder that refuses them is
// reported with the library's text.
#include "../common/no_recorder.h"
#include "acquisition.h"
#include "main_form.h"
#include "mass_calibration_wiring.h"
#include "qt_environment.h"
#include "sim_harness.h"
#include "toollib.h"
#include "up_down_buttons.h"

#include <QCheckBox>
#include <cmath>
#include <gtest/gtest.h>
#include <memory>

using namespace corvix;

namespace {

// The pointer is kept only so the Qt environment is registered once for the whole test binary
// during static initialization; gtest takes ownership of the new environment.
const auto *g_qt =
    ::testing::AddGlobalTestEnvironment(new corvix::test::QtEnvironment("masscal_recorder_tests"));

TEST(MassCalibRecorder, CalibrateHandsThePointsToTheRecorder)
{
    // Resets the viewer globals so calibration mode, parameters and dimensions left by earlier
    // tests cannot reach this form.
    V = TViewerGlobals{};
    // A small simulated recorder with one N2 compound and WriteDataFile=0, so no data file is
    // open; this is why the HDF5 checkbox is expected to be disabled further down.
    SimHarness sim("[Dimensions]\nNbrSamples=1000\nNbrSegments=2\nNbrWaveforms=10\nNbrBufs=4\nNbrWrites=2\n"
                   "[Timing]\nTofPeriodNs=20000\nBlockPeriodNs=20000000\n[Calibration]\nMaxMass=100\n"
                   "[Compounds]\nCompound=N2, 50\n[Files]\nWriteDataFile=0\n");
    ASSERT_TRUE(sim.start());
    TMainForm::Options o;
    o.SettingsPath = sim.folder() + "/CorvixViewer.ini";
    o.Arguments = {"corvix-viewer"};
    o.Terminate = [] {};
    TMainForm form(std::make_unique<NoRecorder>(), o);
    MainFormMassCalibHost host(form);
    std::vector<QString> messages;

    // The five points lie exactly on a mode-1 calibration with three parameters, so a fit in mode
    // 1 reproduces them; the acquisition check later reads back the third parameter, 0.5.
    const double params[] = {100.0, 3.0, 0.5};
    for (double m : {4.0, 16.0, 28.0, 44.0, 78.0}) {
        TMassCalibPoint p;
        p.Mass = m;
        p.Tof = VmMass2Tof(m, 1, params);
        p.Weight = 1;
        p.Label = m == 28.0 ? "N2" : "";
        host.points().push_back(p);
    }
    {
        // The dialog lives only inside this block. Its message box is redirected into messages, so
        // any refusal is collected instead of shown.
        TMassCalibForm d(host, &form);
        d.setMessageBox([&](const QString &t) { messages.push_back(t); });
        d.FormShow();
        // Mode 1 matches the mode the points were generated with, so the fit gives exactly three
        // parameters.
        d.NewCalibModeUpDown->setPosition(1);
        ASSERT_TRUE(d.UpdateCorvixRecCheckBox->isEnabled());
        ASSERT_TRUE(d.UpdateCorvixRecCheckBox->isChecked());
        EXPECT_FALSE(d.UpdateHdf5CheckBox->isEnabled()); // no file open
        d.OKButtonClick();
    }
    // An empty list here means the recorder accepted the new parameters without complaint.
    EXPECT_TRUE(messages.empty());
    // The next acquisition runs with the new calibration.
    ASSERT_EQ(VmStartAcquisition(), VM_SUCCESS);
    TAcqDescriptor desc{};
    // Polls for up to ten seconds, waiting 100 per call, until a new acquisition descriptor
    // arrives carrying the calibration in use.
    ASSERT_TRUE(waitFor([&] { return VmWaitForNewData(100, &desc, nullptr, 0) == VM_SUCCESS; },
                        std::chrono::seconds(10)));
    VmStopAcquisition();
    EXPECT_EQ(desc.MassCalibMode, 1);
    EXPECT_EQ(desc.NbrMassCalibParams, 3);
    EXPECT_NEAR(desc.MassCalibParams[2], 0.5, 1e-6);

    // More points than the recorder takes: its refusal is shown with the library's text.
    for (int i = 0; i < 1000; ++i)
        host.points().push_back(host.points()[size_t(i % 5)]);
    {
        TMassCalibForm d(host, &form);
        d.setMessageBox([&](const QString &t) { messages.push_back(t); });
        d.FormShow();
        d.OKButtonClick();
    }
    // Exactly one message, because the first dialog produced none; it must be this refusal.
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_TRUE(messages[0].startsWith(QStringLiteral("Error setting new mass calibration parameters\n")));
    // The text is longer than the fixed prefix, which shows that the library's own error text was
    // appended after it.
    EXPECT_GT(messages[0].size(), QStringLiteral("Error setting new mass calibration parameters\n").size());
}

} // namespace
