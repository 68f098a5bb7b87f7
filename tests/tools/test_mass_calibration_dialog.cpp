// SPDX-License-Identifier: GPL-3.0-or-later
// The mass calibration dialog inside the real main window with a generated data file: the grid,
// the fit and the plot, applying to the viewer and the file, the per-write calibration, writers
// that refuse or fail, and the live loop held off while the dialog is open.
#include "../common/no_recorder.h"
#include "datafile.h"
#include "file_source_controller.h"
#include "main_form.h"
#include "main_form_host.h"
#include "mass_calibration_wiring.h"
#include "qt_environment.h"
#include "source_fixtures.h"
#include "spectrum_display.h"
#include "toollib.h"
#include "up_down_buttons.h"

#include <QAction>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>
#include <QTimer>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <qcustomplot.h>

using namespace corvix;
using namespace corvix::test;

namespace {

// The return value is kept only so the Qt environment is registered during static initialisation,
// before any test runs.
const auto *g_qt =
    ::testing::AddGlobalTestEnvironment(new corvix::test::QtEnvironment("masscal_dialog_tests"));

// The generated file shifts its calibration by this much time of flight per write, so write w is
// expected about kDrift * w away from write 0; write 5, for example, is about 3.5 away.
constexpr double kDrift = 0.7;

// Builds a shell command for the data generator. CORVIX_MKDATA names the executable when it is
// set; otherwise the name is looked up by the shell.
std::string mkdata(const std::string &args)
{
    const char *exe = std::getenv("CORVIX_MKDATA");
    return std::string(exe ? exe : "corvix-mkdata") + " " + args;
}

// A recorder whose acquisition runs: every tick would enter the acquisition loop.
class AcquiringRecorder : public NoRecorder
{
  public:
    // Both report true, so on each tick the form treats the recorder as attached and acquiring.
    bool corvixRunning() override { return true; }
    bool daqActive() override { return true; }
};

class MassCalibDialogTest : public ::testing::Test
{
  protected:
    TempDir dir;
    std::string path;
    std::unique_ptr<TMainForm> form;
    FileSourceController *source = nullptr;
    std::unique_ptr<MainFormMassCalibHost> host;
    std::vector<QString> messages;

    // The global viewer state is reset for each test. The file has 2 segments, 2 bufs and 6 writes
    // with a drifting calibration, and the form starts with a recorder that never acquires.
    void SetUp() override
    {
        V = TViewerGlobals{};
        V.ViewerOnly = true; // no recorder is asked about
        path = dir.file("drift.h5");
        ASSERT_EQ(std::system(mkdata("--out " + path +
                                     " --samples 40000 --resolution 1000 --segments 2 --bufs 2 --writes 6 "
                                     "--calib-drift " +
                                     std::to_string(kDrift))
                                  .c_str()),
                  0);
        makeForm(std::make_unique<NoRecorder>());
    }
    void TearDown() override
    {
        // The form is destroyed first; only then does VmCloseAll close whatever the library still
        // holds open.
        form.reset();
        VmCloseAll();
    }
    // Builds a fresh form with a new file source. Its messages are collected in the messages list,
    // every question is answered "no", and the recording query reports no name. The calibration
    // host is bound to the new form.
    void makeForm(std::unique_ptr<RecorderLink> recorder)
    {
        form.reset();
        TMainForm::Options o;
        o.SettingsPath = dir.file("CorvixViewer.ini");
        o.Arguments = {"corvix-viewer"};
        o.Terminate = [] {};
        form = std::make_unique<TMainForm>(std::move(recorder), o);
        source = new FileSourceController(*form);
        source->setMessageBox([this](const QString &t) { messages.push_back(t); });
        source->setQuestionBox([](const QString &) { return false; });
        source->setRecordingQuery([] { return std::string(); });
        host = std::make_unique<MainFormMassCalibHost>(*form);
    }
    std::unique_ptr<TMassCalibForm> dialog()
    {
        // The dialog shares the fixture's message list, and FormShow fills the grid, fit and plot
        // before a test reads them.
        auto d = std::make_unique<TMassCalibForm>(*host, form.get());
        d->setMessageBox([this](const QString &t) { messages.push_back(t); });
        d->FormShow();
        return d;
    }
    // Points on the file's calibration of write 0 at the given masses.
    void pointsAt(const std::vector<double> &masses)
    {
        host->points().clear();
        for (double m : masses) {
            TMassCalibPoint p;
            p.Mass = m;
            // Each time of flight comes from the viewer's own calibration, so every point lies
            // exactly on it and shows a 0.0 ppm error.
            p.Tof = VmMass2Tof(m, V.MassCalibMode, V.MassCalibParams);
            p.Weight = 1;
            host->points().push_back(p);
        }
    }
    MassCalibration storedCalibration(int32_t write) const
    {
        MassCalibration c;
        // Count starts at 16 before the call; whatever value it holds afterwards is taken as the
        // number of parameters.
        int count = 16;
        EXPECT_EQ(VmH5GetMassCalibPar(path.c_str(), 0, 0, write, &c.Mode, &count, c.Params.data()),
                  VM_SUCCESS);
        c.Count = count;
        return c;
    }
};

TEST_F(MassCalibDialogTest, GridFitAndPlotFollowThePoints)
{
    source->LoadHdfFile(path);
    ASSERT_TRUE(form->FileDataValid);
    // More points than the grid has rows at first: it grows with them.
    std::vector<double> masses;
    // There are 60 points at masses 20 through 79, so row 59 holds 79.
    for (int i = 0; i < 60; ++i)
        masses.push_back(20 + i);
    pointsAt(masses);
    auto d = dialog();
    EXPECT_EQ(d->Label1->text(), QStringLiteral("Current calibration parameters (mode: 0):"));
    ASSERT_TRUE(d->newCalibrationValid());
    EXPECT_GE(d->MassCalibPointsGrid->rowCount(), 60);
    EXPECT_EQ(d->MassCalibPointsGrid->item(59, 0)->text(), QStringLiteral("79.00000000"));
    EXPECT_EQ(d->MassCalibPointsGrid->item(59, 2)->text(), QStringLiteral("0.0 ppm"));
    EXPECT_EQ(d->ErrorSeries->dataCount(), 60);
    EXPECT_FALSE(d->newParLabel->text().isEmpty());
    EXPECT_TRUE(d->OKButton->isEnabled());
    EXPECT_TRUE(d->CalibAllButton->isEnabled());
    EXPECT_TRUE(d->UpdateHdf5CheckBox->isEnabled() && d->UpdateHdf5CheckBox->isChecked());

    // Typing a formula and Enter: the grid is read back into the point.
    d->MassCalibPointsGrid->item(0, 0)->setText(QStringLiteral("N2"));
    d->MassCalibPointsGridKeyPress();
    // The formula is turned into its monoisotopic mass: 2 × 14.003074 = 28.006148.
    EXPECT_NEAR(host->points()[0].Mass, 28.006148, 1e-4);
    EXPECT_EQ(host->points()[0].Label, "N2");
    // A text that is neither a number nor a formula yields exactly one message.
    d->MassCalibPointsGrid->item(1, 0)->setText(QStringLiteral("Qq7"));
    d->MassCalibPointsGridKeyPress();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], QStringLiteral("Qq7 is not a valid mass or chemical formula"));

    // Deleting down to two points: the plot shows exactly those two.
    host->points().resize(3);
    d->MassCalibPointsGrid->setCurrentCell(1, 0);
    d->DeleteLineButtonClick();
    ASSERT_EQ(host->points().size(), 2u);
    EXPECT_EQ(d->ErrorSeries->dataCount(), 2);
    // With no points there is no fit: OK is disabled and the RMS error reads zero.
    d->ClearAllButtonClick();
    EXPECT_EQ(d->ErrorSeries->dataCount(), 0);
    EXPECT_FALSE(d->OKButton->isEnabled());
    EXPECT_EQ(d->ErrorLabel->text(), QStringLiteral("RMS error: 0.0000  ppm"));
}

TEST_F(MassCalibDialogTest, FailedFitDisablesApplyingAndTicksAreTheUsers)
{
    source->LoadHdfFile(path);
    pointsAt({18, 28, 32});
    auto d = dialog();
    ASSERT_TRUE(d->OKButton->isEnabled());
    // The unchecked box must survive the refresh that switching the error unit to mTh causes.
    d->UpdateHdf5CheckBox->setChecked(false); // the user's choice
    d->RadioButton2->click();                 // mTh: a refresh
    EXPECT_FALSE(d->UpdateHdf5CheckBox->isChecked());
    EXPECT_EQ(d->Chart1->yAxis->label(), QStringLiteral("error (mTh)"));
    // Mode 5 needs five points: the fit fails and nothing can be applied.
    d->NewCalibModeUpDown->setPosition(5);
    EXPECT_FALSE(d->newCalibrationValid());
    EXPECT_TRUE(d->newParLabel->text().isEmpty());
    for (QWidget *w : std::initializer_list<QWidget *>{d->OKButton, d->CalibAllButton, d->UpdateHdf5CheckBox,
                                                       d->UpdateCorvixRecCheckBox, d->UpdatePeakdataCheckBox})
        EXPECT_FALSE(w->isEnabled()) << w->objectName().toStdString();
    // When the fit works again the controls come back, and the file box is checked again by
    // default, replacing the user's earlier choice.
    d->NewCalibModeUpDown->setPosition(1);
    EXPECT_TRUE(d->OKButton->isEnabled());
    EXPECT_TRUE(d->UpdateHdf5CheckBox->isChecked()); // enabled again: the default once more
}

// No file is loaded yet, so the file checkbox is disabled and OK changes only the viewer's mode,
// count and parameters. A mode 1 fit yields three parameters.
TEST_F(MassCalibDialogTest, CalibrateSetsModeAndParametersAndWritesTheFile)
{
    // Without a file: only the viewer, mode, count and parameters together.
    V.MassCalibMode = 0;
    V.NbrMassCalibParams = 2;
    V.MassCalibParams[0] = 2800;
    V.MassCalibParams[1] = 100;
    pointsAt({18.010565, 28.006148, 31.989829, 39.962383, 43.98983});
    host->points()[1].Label = "N2";
    auto d = dialog();
    d->NewCalibModeUpDown->setPosition(1);
    ASSERT_TRUE(d->newCalibrationValid());
    const MassCalibration fitted = d->newCalibration();
    ASSERT_EQ(fitted.Count, 3);
    EXPECT_FALSE(d->UpdateHdf5CheckBox->isEnabled());
    d->OKButtonClick();
    EXPECT_EQ(V.MassCalibMode, 1);
    EXPECT_EQ(V.NbrMassCalibParams, 3);
    EXPECT_DOUBLE_EQ(V.MassCalibParams[2], fitted.Params[2]);
    EXPECT_EQ(d->result(), QDialog::Accepted);

    // Into the file: its calibration and points, reloaded into the viewer.
    const std::vector<TMassCalibPoint> mine = host->points();
    // Loading the file brings in the file's stored mode 0, and the user's five points are set on
    // the host again after the load.
    source->LoadHdfFile(path);
    ASSERT_EQ(storedCalibration(-1).Mode, 0);
    host->points() = mine;
    auto d2 = dialog();
    d2->NewCalibModeUpDown->setPosition(1);
    ASSERT_TRUE(d2->UpdateHdf5CheckBox->isChecked());
    d2->OKButtonClick();
    EXPECT_TRUE(messages.empty());
    // After the write, the file stores mode 1 and the viewer reloads it. The point list that comes
    // back still carries the "N2" label.
    EXPECT_EQ(storedCalibration(-1).Mode, 1);
    EXPECT_EQ(V.MassCalibMode, 1);
    ASSERT_EQ(host->points().size(), 5u);
    EXPECT_EQ(host->points()[1].Label, "N2");
}

TEST_F(MassCalibDialogTest, WritersRefuseAChangedFileAndReportFailures)
{
    source->LoadHdfFile(path);
    pointsAt({18.010565, 28.006148, 31.989829, 39.962383});
    const std::vector<TMassCalibPoint> mine = host->points();

    // The file was replaced by something that is no data file: the write fails, is reported,
    // and neither the peak data nor the reload run (the points stay the user's).
    {
        auto d = dialog();
        d->NewCalibModeUpDown->setPosition(1);
        const std::string other = dir.file("garbage.h5");
        std::ofstream(other) << "not a data file";
        // Open handles are closed before the garbage replaces the data file, so the write meets
        // the replacement at that path.
        VmCloseAll();
        std::filesystem::rename(other, path);
        d->OKButtonClick();
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_TRUE(messages[0].contains(QStringLiteral("could not be written")))
            << messages[0].toStdString();
        // The failed write leaves the user's point count untouched and the form still names the
        // same file.
        EXPECT_EQ(host->points().size(), mine.size());
        EXPECT_EQ(form->DataFileName, path);
    }
    // The dialog's file is no longer the open one: nothing is written.
    messages.clear();
    // The file is generated anew, with mode 0 stored, for the second case.
    ASSERT_EQ(
        std::system(mkdata("--out " + path + " --samples 40000 --segments 1 --bufs 1 --writes 2").c_str()),
        0);
    source->LoadHdfFile(path);
    pointsAt({18.010565, 28.006148, 31.989829, 39.962383});
    auto d = dialog();
    d->NewCalibModeUpDown->setPosition(1);
    // The form now names a different file than the one the dialog was opened on, so OK must
    // refuse. The name is restored before the file is checked.
    form->DataFileName = dir.file("another.h5");
    d->OKButtonClick();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_TRUE(messages[0].contains(QStringLiteral("no longer the one"))) << messages[0].toStdString();
    form->DataFileName = path;
    EXPECT_EQ(storedCalibration(-1).Mode, 0);
}

TEST_F(MassCalibDialogTest, SingleSpectrumRefinesThePoints)
{
    source->LoadHdfFile(path);
    pointsAt({28.006148, 31.989829, 39.962383, 43.98983});
    const std::vector<TMassCalibPoint> before = host->points();
    auto d = dialog();
    // Only write 5 is fitted, so each refined point should move by about 5 × 0.7 = 3.5. The
    // tolerance of 0.25 allows for a single noisy peak.
    d->WriteStartEdit->setText(QStringLiteral("5"));
    d->WriteEndEdit->setText(QStringLiteral("5"));
    d->GaussianRadioButton->setChecked(true);
    d->DoSingleButtonClick();
    EXPECT_TRUE(messages.empty());
    EXPECT_EQ(d->DoSingleButton->text(), QStringLiteral("Do single spectrum"));
    for (size_t i = 0; i < before.size(); ++i) {
        EXPECT_NEAR(host->points()[i].Tof - before[i].Tof, 5 * kDrift, 0.25) << i; // one noisy peak
        EXPECT_GT(host->points()[i].Weight, 0) << i;
    }
    // Indices outside the data: the library's refusal is shown, the points stay.
    const std::vector<TMassCalibPoint> refined = host->points();
    // Segment 9 lies beyond the file's two segments; the library's refusal is shown and the
    // refined points stay as they were.
    d->SegEndEdit->setText(QStringLiteral("9"));
    d->DoSingleButtonClick();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_TRUE(messages[0].startsWith(QStringLiteral("Fetching data failed. Check your indices.")));
    EXPECT_DOUBLE_EQ(host->points()[0].Tof, refined[0].Tof);
}

TEST_F(MassCalibDialogTest, WholeRangeFollowsTheDriftThenApplies)
{
    source->LoadHdfFile(path);
    pointsAt({28.006148, 31.989829, 39.962383, 43.98983});
    auto d = dialog();
    // A reversed write range is refused and stores nothing.
    d->WriteStartEdit->setText(QStringLiteral("4"));
    d->WriteEndEdit->setText(QStringLiteral("1"));
    d->CalibAllButtonClick();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_DOUBLE_EQ(storedCalibration(3).Params[1], V.MassCalibParams[1]);

    messages.clear();
    const MassCalibration start = currentCalibration(V);
    d->WriteStartEdit->setText(QStringLiteral("0"));
    d->WriteEndEdit->setText(QStringLiteral("5"));
    d->GaussianRadioButton->setChecked(true);
    d->IncludeStatsCheckBox->setChecked(true);
    // While it runs the dialog takes no input and does not close.
    bool enabledMeanwhile = true;
    QString captionMeanwhile;
    // The zero-delay timer fires only while the long calibration is handing events to Qt. It
    // records whether the dialog was enabled and what the button said, and its reject must not
    // close the dialog.
    QTimer::singleShot(0, d.get(), [&] {
        enabledMeanwhile = d->isEnabled();
        captionMeanwhile = d->CalibAllButton->text();
        d->reject();
    });
    d->CalibAllButtonClick();
    EXPECT_FALSE(enabledMeanwhile);
    EXPECT_TRUE(captionMeanwhile.startsWith(QStringLiteral("write: "))) << captionMeanwhile.toStdString();
    EXPECT_TRUE(messages.empty()) << messages[0].toStdString();
    // For each write, the mean shift of the points' time of flight from the starting calibration
    // should be kDrift × w; write 4, for example, should shift by about 2.8.
    for (int32_t w = 0; w < 6; ++w) {
        const MassCalibration c = storedCalibration(w);
        double shift = 0;
        for (const TMassCalibPoint &p : host->points())
            shift += VmMass2Tof(p.Mass, c.Mode, c.Params.data()) -
                     VmMass2Tof(p.Mass, start.Mode, start.Params.data());
        EXPECT_NEAR(shift / double(host->points().size()), kDrift * w, 0.1) << w;
    }
    EXPECT_EQ(d->result(), QDialog::Accepted); // "Calibrate" ran and closed the dialog
}

TEST_F(MassCalibDialogTest, PointsFromTheSpectrumDisplayAndListFiles)
{
    // With a 0.5 ns sample interval, a peak time of 2000 becomes 2000 / 0.5 = 4000 samples, the
    // value checked below.
    V.SampleInterval = 0.5e-9f;
    auto d = dialog();
    EXPECT_TRUE(d->addSpectrumFitPoint(28.0, 2000, 400, false));
    EXPECT_FALSE(d->addSpectrumFitPoint(28.0, 2000, 400, true)); // TOF 2
    EXPECT_FALSE(d->addSpectrumFitPoint(28.0, 0, 400, false));   // no timebin
    EXPECT_FALSE(d->addSpectrumFitPoint(28.0, 2000, -3, false)); // negative area
    ASSERT_EQ(host->points().size(), 1u);
    EXPECT_NEAR(host->points()[0].Tof, 4000, 1e-3);
    // Each of the three refused points produced its own message.
    EXPECT_EQ(messages.size(), 3u);

    messages.clear();
    const std::string one = dir.file("one.mc");
    // A list with a single line is refused with a message, and the existing point is kept.
    std::ofstream(one) << "40 6000 1\r\n";
    d->loadList(one);
    EXPECT_EQ(host->points().size(), 1u); // one point leaves the list as it was
    EXPECT_EQ(messages.size(), 1u);
    const std::string two = dir.file("two.mc");
    // Two lines replace the points, even though the last line has no line end; the third column is
    // read as the weight.
    std::ofstream(two) << "40 6000 1\r\n50 7000 2"; // no line end after the last
    d->loadList(two);
    ASSERT_EQ(host->points().size(), 2u);
    EXPECT_DOUBLE_EQ(host->points()[1].Weight, 2);
    // The save adds the ".mc" extension to the given name.
    d->saveList(dir.file("saved"));
    EXPECT_TRUE(std::filesystem::exists(dir.file("saved.mc")));
}

TEST_F(MassCalibDialogTest, SetButtonOfTheSpectrumDisplayAddsTheFittedPeak)
{
    // The displays and the calibration wiring are registered so that the spectrum display's Set
    // button can open the dialog.
    registerDisplays(*form);
    registerMassCalibration(*form);
    source->LoadHdfFile(path);
    host->points().clear();
    auto *display = qobject_cast<TSpectrumDisplay *>(form->openChild(ChildKind::Spectrum));
    ASSERT_NE(display, nullptr);
    // Clicking the resolution box enables the fit whose mass and time the Set button passes on.
    display->findChild<QCheckBox *>(QStringLiteral("ResolutionCheckBox"))->click();
    auto *set = display->findChild<QPushButton *>(QStringLiteral("MassSetButton"));
    ASSERT_TRUE(set->isEnabled());
    ASSERT_FALSE(set->isHidden());
    const SpectrumFitState fit = display->fitState();
    ASSERT_GT(fit.FitTof, 0);
    bool opened = false;
    // The timer fires while the modal dialog is running, confirms that it is the calibration
    // dialog by its grid, and rejects it.
    QTimer::singleShot(0, form.get(), [&] {
        if (auto *modal = qobject_cast<QDialog *>(QApplication::activeModalWidget())) {
            opened = modal->findChild<QTableWidget *>(QStringLiteral("MassCalibPointsGrid")) != nullptr;
            modal->reject();
        }
    });
    set->click();
    EXPECT_TRUE(opened);
    ASSERT_EQ(host->points().size(), 1u);
    EXPECT_DOUBLE_EQ(host->points()[0].Mass, fit.FitMass);
    // Even though the dialog was rejected, the fitted peak has been added, with its time converted
    // from nanoseconds into samples.
    EXPECT_NEAR(host->points()[0].Tof, fit.FitTof / (V.SampleInterval * 1e9), 1e-9);
    EXPECT_TRUE(host->points()[0].Label.empty());
}

TEST_F(MassCalibDialogTest, NoAcquisitionLoopWhileTheDialogIsOpen)
{
    makeForm(std::make_unique<AcquiringRecorder>());
    V.ViewerOnly = false;
    int loops = 0;
    form->setAcquisitionLoop([&loops](TMainForm &) { ++loops; });
    // The first tick only reads the settings. After AutoAttach is set, the second tick has to
    // enter the loop, giving the baseline count.
    form->TimerTimer(); // the first tick reads the settings
    V.AutoAttach = true;
    form->TimerTimer();
    const int before = loops;
    ASSERT_GE(before, 1);
    registerMassCalibration(*form);
    int during = -1;
    // This tick runs while the calibration dialog is modal and must not enter the loop. Once the
    // dialog closes, the next tick enters it exactly once more.
    QTimer::singleShot(0, form.get(), [&] {
        form->TimerTimer();
        during = loops;
        if (QWidget *modal = QApplication::activeModalWidget())
            static_cast<QDialog *>(modal)->reject();
    });
    form->ShowMassCalibDialog->trigger();
    EXPECT_EQ(during, before);
    form->TimerTimer();
    EXPECT_EQ(loops, before + 1);
}

} // namespace
