// SPDX-License-Identifier: GPL-3.0-or-later
// The TOF tuning display inside the real main window: opened from Window > New on generated data
// files of known compounds, collecting and fitting, starting afresh on another file, the compound
// grid and its files.
#include "../common/no_recorder.h"
#include "file_source_controller.h"
#include "instrument_registration.h"
#include "main_form.h"
#include "number_text.h"
#include "qt_environment.h"
#include "tof_tuning_display.h"
#include "toollib.h"

#include <QAction>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QTemporaryDir>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

using namespace corvix;

namespace {

// Registers the Qt environment for this test binary before any test runs.
const auto *g_qt =
    ::testing::AddGlobalTestEnvironment(new corvix::test::QtEnvironment("tuning_window_tests"));

// Known compounds of the generated files, three of them calibrants.
TuningCompound airCompound()
{
    TuningCompound c;
    c.Name = "air";
    for (const char *f : {"N2", "O2", "Ar", "CO2", "C6H6"}) {
        TTuningIon ion;
        ion.Label = f;
        // EXPECT rather than ASSERT, because gtest's ASSERT macros can only be used in functions
        // returning void.
        EXPECT_EQ(VmGetMoleculeMass(f, &ion.Mass), 4) << f;
        // N2, Ar and C6H6 are calibrants; O2 and CO2 are analytes.
        ion.MC = ion.Label != "O2" && ion.Label != "CO2";
        c.Ions.push_back(ion);
    }
    return c;
}

// Each test gets a fresh temporary directory for settings and generated files, and a main form
// without a recorder. It also gets a file source controller that records messages and answers
// every question with false.
class TuningWindowTest : public ::testing::Test
{
  protected:
    QTemporaryDir dir;
    std::unique_ptr<TMainForm> form;
    FileSourceController *source = nullptr;
    std::vector<QString> messages;

    void SetUp() override
    {
        // Resets the shared viewer globals so each test starts from default state.
        V = TViewerGlobals{};
        TMainForm::Options o;
        o.SettingsPath = dir.filePath(QStringLiteral("CorvixViewer.ini")).toStdString();
        o.Arguments = {"corvix-viewer"};
        o.Terminate = [] {};
        form = std::make_unique<TMainForm>(std::make_unique<NoRecorder>(), o);
        source = new FileSourceController(*form);
        source->setMessageBox([this](const QString &t) { messages.push_back(t); });
        source->setQuestionBox([](const QString &) { return false; });
        source->setRecordingQuery([] { return std::string(); });
        registerInstrument(*form);
    }
    // The form is destroyed explicitly, while the temporary directory it may still refer to
    // exists.
    void TearDown() override { form.reset(); }

    // Runs corvix-mkdata, or the program named by CORVIX_MKDATA, through the shell. The output
    // path is put in single quotes and stdout is discarded. A non-zero exit fails the test, but
    // the path is returned anyway.
    std::string generated(const char *name, const std::string &args)
    {
        const std::string path = dir.filePath(QString::fromLatin1(name)).toStdString();
        const char *exe = std::getenv("CORVIX_MKDATA");
        const std::string cmd =
            std::string(exe ? exe : "corvix-mkdata") + " --out '" + path + "' " + args + " > /dev/null";
        EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
        return path;
    }
    TTuningDisplay *openDisplay()
    {
        // Window > New is reached through the action named NewTofTuning. The action is disabled
        // while a tuning display is open, and is enabled again once that display is closed at the
        // end of the first test.
        QAction *action = form->findChild<QAction *>(QStringLiteral("NewTofTuning"));
        EXPECT_NE(action, nullptr);
        if (!action)
            return nullptr;
        EXPECT_TRUE(action->isEnabled());
        action->trigger();
        EXPECT_FALSE(action->isEnabled());
        return qobject_cast<TTuningDisplay *>(form->child(ChildKind::TofTuning));
    }
};

} // namespace

TEST_F(TuningWindowTest, FitsGeneratedFileAndStartsAfreshOnAnotherFile)
{
    const std::string first =
        generated("air.h5", "--samples 100000 --segments 4 --bufs 1 --writes 1 --resolution 2000");
    source->LoadHdfFile(first);
    ASSERT_TRUE(form->FileDataValid) << (messages.empty() ? "" : messages[0].toStdString());

    TTuningDisplay *d = openDisplay();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->windowTitle(), QStringLiteral("TOF Tuning"));
    d->setCompound(airCompound());
    // The group box title counts every ion, and the label counts only calibrants: 3 of the 5.
    EXPECT_EQ(d->TuningCompoundGroupBox->title(), QStringLiteral("Tuning compound (5 ions)"));
    EXPECT_EQ(d->MassCalibLabel->text(), QStringLiteral("3 ions in mass calib"));

    // Button up: nothing is taken.
    form->Refresh();
    EXPECT_EQ(d->intake().received(), 0);

    d->UpdateSpeedButton->click();
    d->AverageUpDown->setValue(2);
    // With the button down and averaging at 2, the refresh collects one spectrum; no fit runs yet.
    form->Refresh();
    EXPECT_EQ(d->Label1->text(), QStringLiteral("spectra before updating (1)"));
    EXPECT_TRUE(d->results().empty());
    // Moving to segment 1 delivers a second spectrum. This completes the average and runs the fits
    // on it.
    form->CurrSegmentEdit->setText(QStringLiteral("1"));
    form->CurrSegmentEditChange();
    EXPECT_EQ(d->UpdateCountLabel->text(), QStringLiteral("2 mass spectra received"));
    EXPECT_EQ(d->Label1->text(), QStringLiteral("spectra before updating"));

    ASSERT_EQ(d->results().size(), 5u);
    // The display takes its calibration mode and parameters from the globals of the loaded file.
    EXPECT_EQ(d->calibration().Mode, V.MassCalibMode);
    EXPECT_EQ(d->calibration().Params[0], V.MassCalibParams[0]);
    for (const TTuneIonResult &r : d->results()) {
        EXPECT_TRUE(r.FitOk) << r.Label;
        // Within the counting noise of a few hundred ions.
        EXPECT_NEAR(d->calibration().tof2mass(r.Position) / r.Mass - 1, 0, 20e-6) << r.Label;
        EXPECT_NEAR(r.ResolvingPower, 2000, 300) << r.Label;
    }
    ASSERT_EQ(d->residualPoints().size(), 5u);
    EXPECT_EQ(d->residualPoints()[0].Kind, PointKind::Calibrant);
    EXPECT_EQ(d->residualPoints()[1].Kind, PointKind::Analyte);
    // The calibrant label starts with the first calibrant, N2, and its mass to five decimals.
    EXPECT_TRUE(d->CalibrantIonLabel->text().startsWith(QStringLiteral("N2 (28.00615 Th)   error: ")));
    // The consensus shape is made when its page comes up, from the average the fits were made on
    // even when a new cycle has begun since.
    const std::vector<double> average = d->intake().accumulator();
    // The expected shape is computed from the accumulator as it stands right after the fits,
    // before segment 2 starts a new cycle.
    const ConsensusShape expected = consensusShape(average, d->results(), 10, tuningPeakType(2, false, true));
    ASSERT_TRUE(expected.Ok);
    // Segment 2 opens a new cycle with one spectrum collected. The consensus title stays empty
    // until page 3 is shown.
    form->CurrSegmentEdit->setText(QStringLiteral("2"));
    form->CurrSegmentEditChange();
    EXPECT_EQ(d->intake().collected(), 1);
    EXPECT_TRUE(d->consensusTitle().isEmpty());
    d->TunePageControl->setCurrentIndex(3);
    EXPECT_EQ(d->consensusTitle(), QString::fromStdString(expected.Title));
    d->TunePageControl->setCurrentIndex(1);

    // "acc." collects the residuals of several analyses: statistics per ion.
    d->AccumulateCheckBox->setChecked(true);
    // With accumulation on, clicking Gauss reanalyses, and the 5 new points are added to the 5
    // kept. That gives 10 points, so N2 now has 2.
    d->GaussRadioButton->click();
    ASSERT_EQ(d->residualPoints().size(), 10u);
    EXPECT_TRUE(d->errorStatisticsText(0, false).startsWith(
        QStringLiteral("Statistics for 2 points of component with mass 28.0061:\nmean error: ")));

    // Passing true copies the statistics to the clipboard and returns them with a note appended.
    const QString copied = d->errorStatisticsText(0, true);
    EXPECT_TRUE(copied.endsWith(QStringLiteral("\n\ncopied to clipboard")));
    EXPECT_EQ(QGuiApplication::clipboard()->text() + QStringLiteral("\n\ncopied to clipboard"), copied);

    // A weight that does not parse: weight 1, the text in red, the calibration still made.
    d->AccumulateCheckBox->setChecked(false);
    // editingFinished is emitted by hand because QLineEdit::setText does not emit it.
    d->WeightFunctionEdit->setText(QStringLiteral("Counts/("));
    emit d->WeightFunctionEdit->editingFinished();
    EXPECT_TRUE(d->WeightFunctionEdit->styleSheet().contains(QStringLiteral("red")));
    // A weight that does not parse falls back to 1; with accumulation off, the residuals are back
    // to one per ion.
    EXPECT_EQ(d->residualPoints().size(), 5u);
    d->WeightFunctionEdit->setText(QStringLiteral("Counts/sqrt(TOF)"));
    emit d->WeightFunctionEdit->editingFinished();
    EXPECT_FALSE(d->WeightFunctionEdit->styleSheet().contains(QStringLiteral("red")));

    // Another file: its own calibration and a new sum.
    const std::string second = generated(
        "wide.h5", "--samples 100000 --segments 4 --bufs 1 --writes 1 --resolution 2000 --max-mass 400");
    // A larger maximum mass gives the second file a different calibration, so stale parameters
    // would fail the check below.
    source->LoadHdfFile(second);
    ASSERT_EQ(form->DataFileName, second);
    // Loading clears the display's calibration but keeps the one spectrum collected from the
    // previous file.
    EXPECT_TRUE(d->calibration().empty());
    EXPECT_EQ(d->intake().collected(), 1);
    // Segment 0 is chosen when the current segment is 3, so the edit always changes the segment
    // and delivers a spectrum.
    form->CurrSegmentEdit->setText(QString::fromLatin1(V.CurrentSegment == 3 ? "0" : "3"));
    form->CurrSegmentEditChange();
    EXPECT_EQ(d->intake().collected(), 0);
    EXPECT_EQ(d->calibration().Params[0], V.MassCalibParams[0]);
    for (const TTuneIonResult &r : d->results())
        EXPECT_TRUE(r.FitOk) << r.Label;

    QAction *action = form->findChild<QAction *>(QStringLiteral("NewTofTuning"));
    // Closing the window that holds the display queues its deletion. Flushing deferred deletes
    // removes the child before the action is checked.
    d->parentWidget()->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(form->child(ChildKind::TofTuning), nullptr);
    EXPECT_TRUE(action->isEnabled());
}

// Every control that reanalyses, used before a spectrum was accepted or without ions.
TEST_F(TuningWindowTest, ReanalysisBeforeDataOrWithoutIonsChangesNothing)
{
    TTuningDisplay *d = openDisplay();
    ASSERT_NE(d, nullptr);
    d->setCompound(airCompound());
    // Drives every control that reanalyses, then calls RedoAnalysis directly; none of them may
    // produce results.
    const auto poke = [d] {
        d->CalibrantIonUpDown->setValue(1);
        d->MassCalibFuntionComboBox->setCurrentIndex(3);
        d->DataRangeComboBox->setCurrentIndex(2);
        d->PeakShapeWidthUpDown->setValue(3);
        // editingFinished is emitted by hand because setText does not emit it.
        for (QLineEdit *e : {d->WeightFunctionEdit, d->MassCalibChartYMinEdit, d->MassCalibChartYMaxEdit,
                             d->ResChartYMinEdit, d->ResChartYMaxEdit, d->DataRangeEdit})
            emit e->editingFinished();
        for (QAbstractButton *b : std::initializer_list<QAbstractButton *>{
                 d->LorentzRadioButton, d->VoigtRadioButton, d->GaussRadioButton, d->PsGaussRadioButton,
                 d->PsLorentzRadioButton, d->PsVoigtRadioButton, d->FitBaselineCheckBox,
                 d->AsymmetricCheckBox, d->PsBaselineCheckBox, d->PsAsymmCheckBox, d->PsLogCheckBox})
            b->click();
        d->RedoAnalysis();
    };
    poke();
    EXPECT_TRUE(d->results().empty());

    // The accept button down but no data: nothing is counted.
    d->UpdateSpeedButton->click();
    // With the button down but no file loaded, the refresh delivers no spectrum, so nothing is
    // received.
    form->Refresh();
    EXPECT_EQ(d->intake().received(), 0);
    EXPECT_TRUE(d->intake().accumulator().empty());
    poke();
    EXPECT_TRUE(d->results().empty());

    // Spectra but no ion marked: the pages keep what they show.
    V.NbrSamples = 1000;
    form->Cache.TofSpectrum.assign(1000, 1.0);
    TuningCompound none = airCompound();
    for (TTuningIon &ion : none.Ions)
        ion.MC = ion.Use = false;
    d->setCompound(none);
    form->UpdateDisplays();
    EXPECT_EQ(d->intake().received(), 1);
    poke();
    EXPECT_TRUE(d->results().empty());
    // The mass-calibration function combo keeps its 6 entries after being poked.
    EXPECT_EQ(d->MassCalibFuntionComboBox->count(), 6);
}

TEST_F(TuningWindowTest, CompoundGridAndFiles)
{
    TTuningDisplay *d = openDisplay();
    ASSERT_NE(d, nullptr);
    d->AddLineButton->click();
    d->AddLineButton->click();
    ASSERT_EQ(d->PeakGrid->rowCount(), 2);
    // Column 2 holds the label, column 3 the mass and column 0 the check state. Entering N2 fills
    // its mass with five decimals, a comma mass is accepted as 44.5, and unchecking row 1 leaves
    // one calibrant.
    d->PeakGrid->item(0, 2)->setText(QStringLiteral("N2"));
    d->PeakGrid->item(1, 3)->setText(QStringLiteral("44,5"));
    d->PeakGrid->item(1, 0)->setCheckState(Qt::Unchecked);
    // Lets the grid's pending events be handled before the compound is read back.
    QCoreApplication::processEvents();
    ASSERT_EQ(d->compound().Ions.size(), 2u);
    double n2 = 0;
    VmGetMoleculeMass("N2", &n2);
    EXPECT_EQ(d->compound().Ions[0].Mass, n2);
    EXPECT_EQ(d->PeakGrid->item(0, 3)->text(), QString::fromStdString(formatFixed(n2, 5)));
    EXPECT_EQ(d->compound().Ions[1].Mass, 44.5);
    EXPECT_FALSE(d->compound().Ions[1].MC);
    EXPECT_EQ(d->MassCalibLabel->text(), QStringLiteral("1 ions in mass calib"));
    // Text that is not a mass leaves the stored mass unchanged.
    d->PeakGrid->item(1, 3)->setText(QStringLiteral("not a mass"));
    QCoreApplication::processEvents();
    EXPECT_EQ(d->compound().Ions[1].Mass, 44.5);

    // Saved into an existing file: its other keys stay; the masses use "." in any locale.
    const QString path = dir.filePath(QStringLiteral("air.ttc"));
    {
        std::ofstream(path.toStdString()) << "[Notes]\r\nWho=me\r\n";
    }
    d->TuningCompoundNameEdit->setText(QStringLiteral("air"));
    // textEdited is emitted by hand because QLineEdit::setText does not emit it.
    emit d->TuningCompoundNameEdit->textEdited(QStringLiteral("air"));
    ASSERT_TRUE(d->saveCompoundFile(path));
    std::stringstream text;
    text << std::ifstream(path.toStdString()).rdbuf();
    EXPECT_NE(text.str().find("Who=me"), std::string::npos);
    EXPECT_NE(text.str().find("Mass=44.5\r\n"), std::string::npos) << text.str();

    d->PeakGrid->selectRow(0);
    // Deleting the selected row leaves one ion; loading the saved file restores both, with the
    // name and the dotted mass.
    d->DeleteLineButton->click();
    ASSERT_EQ(d->compound().Ions.size(), 1u);
    ASSERT_TRUE(d->loadCompoundFile(path));
    ASSERT_EQ(d->compound().Ions.size(), 2u);
    EXPECT_EQ(d->compound().Name, "air");
    EXPECT_EQ(d->compound().Ions[1].Mass, 44.5);
}
