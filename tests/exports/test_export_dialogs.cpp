// SPDX-License-Identifier: GPL-3.0-or-later
#include "data_file_access.h"
#include "datafile.h"
#include "export_andi_form.h"
#include "export_mdf_form.h"
#include "export_mobility_form.h"
#include "export_mzml_form.h"
#include "export_nist_form.h"
#include "export_test_util.h"
#include "exports_registration.h"
#include "main_form.h"
#include "no_recorder.h"
#include "source_fixtures.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTimer>
#include <filesystem>
#include <gtest/gtest.h>

namespace corvix {
namespace {

namespace fs = std::filesystem;
using test::fileText;
using test::KnownFile;
using test::TempDir;

// Each test gets a fresh main window with no recorder and its settings file in a temporary folder;
// dialogs are built on that window and report through hook instead of modal boxes.
class ExportDialogs : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // V is global state shared by every test in the process; resetting it keeps values set by
        // one test out of the next.
        V = TViewerGlobals{};
        TMainForm::Options o;
        o.SettingsPath = dir.file("CorvixViewer.ini");
        o.Arguments = {"corvix-viewer"};
        // An empty Terminate callback, so no test can end the process through the window.
        o.Terminate = [] {};
        form = std::make_unique<TMainForm>(std::make_unique<NoRecorder>(), o);
    }
    void TearDown() override
    {
        // The window is destroyed first and VmCloseAll is called after it.
        form.reset();
        VmCloseAll();
    }
    // Looks up a child by type and object name; a missing child records a failure that names the
    // widget.
    template <class W> W *find(QWidget &w, const char *name)
    {
        W *c = w.findChild<W *>(QString::fromLatin1(name));
        EXPECT_NE(c, nullptr) << name;
        return c;
    }
    // Replaces the dialog's message and question callbacks, so no modal box opens: every text is
    // appended to messages in order, and every question is answered with confirmAnswer.
    template <class D> void hook(D &d)
    {
        d.ShowMessage = [this](const QString &m) { messages.push_back(m.toStdString()); };
        d.Confirm = [this](const QString &q) {
            messages.push_back(q.toStdString());
            return confirmAnswer;
        };
    }

    TempDir dir;
    std::unique_ptr<TMainForm> form;
    DataFileAccess access;
    std::vector<std::string> messages;
    // Questions are answered yes unless a test sets this to false.
    bool confirmAnswer = true;
};

// Once the exports are registered and the three file-action flags are set, each export action
// named here has to be enabled.
TEST_F(ExportDialogs, ActionsOfTheBuiltExportsBecomeAvailable)
{
    registerExports(*form);
    form->setFileActions({true, true, true});
    for (const char *name : {"ExportMdf", "ExportAndi", "ExportMzml", "ExportNist", "ExportMobility"})
        EXPECT_TRUE(find<QAction>(*form, name)->isEnabled()) << name;
}

// The NIST dialog takes its default name from the current segment, buf and write, and writes one
// MSP record from the sticks of the window's cache.
TEST_F(ExportDialogs, NistRecordFromTheSticks)
{
    V.CurrentSegment = 2;
    V.CurrentBuf = 1;
    V.CurrentWrite = 0;
    // Three sticks at one mass with intensities 0, 1250 and 0; the sticks with zero intensity are
    // still written, so Num Peaks is 3.
    form->Cache.StickX = {28.0061, 28.0061, 28.0061};
    form->Cache.StickY = {0, 1250, 0};
    const std::string path = dir.file("n2.msp");

    TExportNistForm d(*form);
    hook(d);
    EXPECT_EQ(find<QLineEdit>(d, "NameEdit")->text(), QStringLiteral("seg: 2  buf: 1  write: 0"));
    find<QLineEdit>(d, "CommentEdit")->setText(QStringLiteral("air"));
    // Typed with a comma, written back as 28.0061 with a point.
    find<QLineEdit>(d, "MwEdit")->setText(QStringLiteral("28,0061")); // read with either separator
    // ChooseFile stands in for the file dialog and returns the target path directly.
    d.ChooseFile = [&](const QString &) { return QString::fromStdString(path); };
    find<QPushButton>(d, "SaveButton")->click();
    EXPECT_EQ(d.result(), QDialog::Accepted);
    EXPECT_EQ(fileText(path),
              "NAME: seg: 2  buf: 1  write: 0\r\nCOMMENT: air\r\nMW: 28.0061\r\nNum Peaks: 3\r\n"
              "28.0061 0; \r\n28.0061 1250; 28.0061 0; \r\n\r\n");

    // A file that cannot be written is reported and the dialog stays for another try.
    TExportNistForm failing(*form);
    hook(failing);
    // The folder missing does not exist and is not created, so the write fails.
    const std::string bad = dir.file("missing/n2.msp");
    failing.ChooseFile = [&](const QString &) { return QString::fromStdString(bad); };
    failing.show();
    find<QPushButton>(failing, "SaveButton")->click();
    // The failure gives exactly one message naming the path, and the dialog stays open.
    EXPECT_EQ(messages, std::vector<std::string>{"Could not write " + bad});
    EXPECT_TRUE(failing.isVisible());

    // A cancelled file dialog closes without writing.
    TExportNistForm cancelled(*form);
    // An empty string is how a cancelled file choice is seen; the dialog closes without writing.
    cancelled.ChooseFile = [](const QString &) { return QString(); };
    cancelled.show();
    find<QPushButton>(cancelled, "SaveButton")->click();
    EXPECT_FALSE(cancelled.isVisible());
}

// The MDF dialog fills in defaults from the data file and calibration, enables controls according
// to the chosen dimension, exports a summed TOF range typed by the user, and asks before replacing
// an output.
TEST_F(ExportDialogs, MdfDialogExportsTheChosenData)
{
    KnownFile known;
    form->DataFileName = dir.file("run.h5");
    ASSERT_TRUE(known.write(form->DataFileName));
    V.MassCalibMode = 0;
    // Calibration mode 0 with a first parameter of 100 makes the full mass range 0 to 100, shown
    // with four decimals.
    V.MassCalibParams[0] = 100.0;

    TExportMdfForm d(*form, access);
    hook(d);
    d.show();
    auto *exportButton = find<QPushButton>(d, "ExportButton");
    auto *dim1 = find<QComboBox>(d, "Dim1ComboBox");
    auto *sum = find<QCheckBox>(d, "Sum3rdDimCheckBox");
    // The default subfolder is the data file's base name followed by -MDF.
    EXPECT_EQ(find<QLineEdit>(d, "SubDirEdit")->text(), QStringLiteral("run-MDF"));
    EXPECT_EQ(find<QLineEdit>(d, "MassLoEdit")->text(), QStringLiteral("0.0000"));
    EXPECT_EQ(find<QLineEdit>(d, "MassHiEdit")->text(), QStringLiteral("100.0000"));
    EXPECT_FALSE(exportButton->isEnabled()); // nothing chosen yet
    // The two items are peaks and time of flight, matching what mdfFirstDimItems gives for the
    // known file.
    ASSERT_EQ(dim1->count(), 2);
    dim1->setCurrentIndex(0); // peaks
    EXPECT_TRUE(exportButton->isEnabled());
    // Summing the third dimension is only offered for time of flight.
    EXPECT_FALSE(sum->isEnabled());
    dim1->setCurrentIndex(1); // time of flight
    EXPECT_TRUE(sum->isEnabled());

    // A typed range, "," accepted as decimal separator: samples 398..401 summed.
    find<QCheckBox>(d, "FullMassRangeCheckBox")->setChecked(false);
    find<QLineEdit>(d, "MassLoEdit")->setText(QStringLiteral("15,9"));
    find<QLineEdit>(d, "MassHiEdit")->setText(QStringLiteral("16.1"));
    // Called directly, so that the typed masses are taken in before the export runs.
    d.ExitMassRangeEdit();
    sum->setChecked(true);
    exportButton->click();
    EXPECT_EQ(d.result(), QDialog::Accepted);
    const std::string out = dir.file("run-MDF/run_allbufswritessummed.mdf");
    const std::string text = fileText(out);
    // The header line holds summedBufsWrites and the segments 0 to 3, each followed by a tab.
    EXPECT_EQ(text.substr(0, text.find("\r\n") + 2), "summedBufsWrites\t0\t1\t2\t3\t\r\n");
    // Five line ends: the header plus one line for each of samples 398 to 401, the same range that
    // mdfSampleRange gives for 15.9 to 16.1.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 5);
    EXPECT_TRUE(messages.empty());

    // Replacing asks once; "no" leaves the file.
    const std::string before = text;
    // A second dialog with the same choices targets the same file, so the question about replacing
    // comes up.
    TExportMdfForm again(*form, access);
    hook(again);
    find<QComboBox>(again, "Dim1ComboBox")->setCurrentIndex(1);
    find<QCheckBox>(again, "Sum3rdDimCheckBox")->setChecked(true);
    // With the answer no, exactly one question is asked and the file keeps its earlier content.
    confirmAnswer = false;
    find<QPushButton>(again, "ExportButton")->click();
    EXPECT_EQ(messages.size(), 1u);
    EXPECT_EQ(fileText(out), before);
}

// Output names that contain separators, and subfolders that cannot be created, are reported, and
// nothing is written.
TEST_F(ExportDialogs, MdfTargetsOutsideTheFolderAreRefused)
{
    KnownFile known;
    form->DataFileName = dir.file("run.h5");
    ASSERT_TRUE(known.write(form->DataFileName));
    TExportMdfForm d(*form, access);
    hook(d);
    find<QComboBox>(d, "Dim1ComboBox")->setCurrentIndex(0);
    // A name with a separator is refused before the subfolder is created.
    find<QLineEdit>(d, "FileNameEdit")->setText(QStringLiteral("../escape"));
    find<QPushButton>(d, "ExportButton")->click();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_NE(messages[0].find("path separators"), std::string::npos);
    EXPECT_FALSE(fs::exists(dir.path() / "run-MDF"));

    messages.clear();
    find<QLineEdit>(d, "FileNameEdit")->setText(QStringLiteral("run"));
    find<QLineEdit>(d, "SubDirEdit")->setText(QStringLiteral("a"));
    // Creating and removing "a" makes sure that no folder of that name exists before a plain file
    // takes the name.
    fs::create_directories(dir.path() / "a");
    fs::remove(dir.path() / "a");
    // A folder whose parent is a file cannot be created.
    test::putFile(dir.file("a"), "");
    find<QPushButton>(d, "ExportButton")->click();
    // The exact message names the folder that could not be created.
    EXPECT_EQ(messages, std::vector<std::string>{"Could not create directory " + dir.file("a")});
}

// The ANDI dialog counts the spectra and points, enables the segment box only for selected bufs,
// refuses bad filters, bad names and the data file's own name, and then writes a netCDF file.
TEST_F(ExportDialogs, AndiDialogChecksItsInputsAndExports)
{
    KnownFile known;
    form->DataFileName = dir.file("run.h5");
    ASSERT_TRUE(known.write(form->DataFileName));
    // Each of the known file's peak masses becomes a peak in V, which gives the 3 points per
    // centroided spectrum.
    for (float m : known.peakMasses)
        V.PeakList.push_back(test::peak("p", m));
    V.NbrWaveforms = 10;
    V.NbrBlocks = 2;
    V.NbrMemories = 1;
    V.TofPeriod = 2000;
    V.MassCalibParams[0] = 100.0;
    V.CurrentSegment = 3;

    TExportAndiForm d(*form, access);
    hook(d);
    d.show();
    EXPECT_EQ(find<QLineEdit>(d, "OutFileLabel")->text(), QStringLiteral("run.cdf"));
    // 24 is 4 segments x 3 bufs x 2 writes of the known file.
    EXPECT_EQ(find<QRadioButton>(d, "AllRadioButton")->text(), QStringLiteral("all (24 spectra)"));
    EXPECT_EQ(find<QRadioButton>(d, "CentroidedRadioButton")->text(),
              QStringLiteral("Centroided mass spectra (3 points/spectrum)"));
    auto *seg = find<QSpinBox>(d, "SegEdit");
    // The segment box is off while all spectra are chosen; with selected bufs it is on and starts
    // at V.CurrentSegment, 3.
    EXPECT_FALSE(seg->isEnabled());
    find<QRadioButton>(d, "SelectedBufsRadioButton")->click();
    EXPECT_TRUE(seg->isEnabled());
    EXPECT_EQ(seg->value(), 3);

    // A relative minimum above 100 % is refused; "," is read as decimal separator.
    find<QCheckBox>(d, "MinRelIntensityCheckBox")->click();
    // 100.5 % is above 100 and is refused with one message.
    find<QLineEdit>(d, "MinRelIntensityEdit")->setText(QStringLiteral("100,5"));
    find<QPushButton>(d, "ExportAndiButton")->click();
    EXPECT_EQ(messages, std::vector<std::string>{"Data filter settings invalid."});
    find<QLineEdit>(d, "MinRelIntensityEdit")->setText(QStringLiteral("99,5"));
    // 99.5 is accepted now, so the next refusal comes from the separator in the name alone.
    find<QLineEdit>(d, "OutFileLabel")->setText(QStringLiteral("../run.cdf"));
    find<QPushButton>(d, "ExportAndiButton")->click();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_NE(messages[1].find("path separators"), std::string::npos);

    // The data file's own name is refused and the file stays whole.
    const std::string before = fileText(form->DataFileName);
    // run.h5 in the data file's folder is the data file itself; the export is refused with a third
    // message and the file keeps its bytes.
    find<QLineEdit>(d, "OutFileLabel")->setText(QStringLiteral("run.h5"));
    find<QPushButton>(d, "ExportAndiButton")->click();
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_EQ(fileText(form->DataFileName), before);

    find<QLineEdit>(d, "OutFileLabel")->setText(QStringLiteral("run.cdf"));
    find<QPushButton>(d, "ExportAndiButton")->click();
    // No new message, and the dialog closes as accepted.
    EXPECT_EQ(messages.size(), 3u);
    EXPECT_EQ(d.result(), QDialog::Accepted);
    // The netCDF classic format starts with CDF followed by the version byte 1.
    EXPECT_EQ(fileText(dir.file("run.cdf")).substr(0, 4), std::string("CDF\x01", 4));
}

// The mzML dialog defaults to compressed profile spectra; here it exports uncompressed centroid
// spectra of every segment for the current buf and write.
TEST_F(ExportDialogs, MzmlDialogExportsTheChosenSelection)
{
    KnownFile known;
    form->DataFileName = dir.file("run.h5");
    ASSERT_TRUE(known.write(form->DataFileName));
    for (float m : known.peakMasses)
        V.PeakList.push_back(test::peak("p", m));
    V.NbrWaveforms = 10;
    V.NbrBlocks = 2;
    V.NbrMemories = 1;
    V.TofPeriod = 2000;
    V.MassCalibParams[0] = 100.0;
    V.CurrentBuf = 2;
    V.CurrentWrite = 1;

    TExportMzmlForm d(*form, access);
    hook(d);
    d.show();
    EXPECT_EQ(find<QLineEdit>(d, "OutFileLabel")->text(), QStringLiteral("run.mzML"));
    // Sample 0 has no mass on this calibration: 999 profile points.
    EXPECT_EQ(find<QRadioButton>(d, "ProfileRadioButton")->text(),
              QStringLiteral("Profile spectra (999 points/spectrum)"));
    // Profile spectra and compression are the defaults; both are changed below.
    EXPECT_TRUE(find<QRadioButton>(d, "ProfileRadioButton")->isChecked());
    EXPECT_TRUE(find<QCheckBox>(d, "CompressCheckBox")->isChecked());
    find<QRadioButton>(d, "CentroidRadioButton")->click();
    find<QCheckBox>(d, "CompressCheckBox")->click();
    // With one segment-wide selection, buf and write are picked and the segment box is off, since
    // every segment is exported.
    find<QRadioButton>(d, "SelectedSegmentRadioButton")->click();
    EXPECT_TRUE(find<QSpinBox>(d, "BufEdit")->isEnabled());
    EXPECT_FALSE(find<QSpinBox>(d, "SegEdit")->isEnabled());

    // A subfolder in the name is refused like any other separator.
    find<QLineEdit>(d, "OutFileLabel")->setText(QStringLiteral("sub/run.mzML"));
    find<QPushButton>(d, "ExportMzmlButton")->click();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_NE(messages[0].find("path separators"), std::string::npos);

    find<QLineEdit>(d, "OutFileLabel")->setText(QStringLiteral("run.mzML"));
    find<QPushButton>(d, "ExportMzmlButton")->click();
    EXPECT_EQ(messages.size(), 1u);
    EXPECT_EQ(d.result(), QDialog::Accepted);
    // Segments 0-3 of buf 2, write 1, centroided, uncompressed.
    const std::string text = fileText(dir.file("run.mzML"));
    // Four spectra, one for each of segments 0 to 3.
    EXPECT_NE(text.find("<spectrumList count=\"4\""), std::string::npos);
    // Each centroid spectrum has 3 points, one per peak in V.
    EXPECT_NE(text.find("id=\"segment=3 buf=2 write=1\" defaultArrayLength=\"3\""), std::string::npos);
    EXPECT_NE(text.find("name=\"centroid spectrum\""), std::string::npos);
    // With compression turned off, the zlib compression term does not appear.
    EXPECT_EQ(text.find("name=\"zlib compression\""), std::string::npos);
}

// The mobility dialog starts from the current buf and write range, exports a single sample,
// suggests a .txt name from the data file, and refuses a segment end that is not an integer.
TEST_F(ExportDialogs, MobilityDialogStartsFromTheSelection)
{
    KnownFile known;
    form->DataFileName = dir.file("ims.h5");
    ASSERT_TRUE(known.write(form->DataFileName));
    V.NbrSamples = 1000;
    V.NbrSegments = 4;
    V.NbrBufs = 3;
    V.NbrWrites = 2;
    V.NbrWaveforms = 10;
    V.NbrBlocks = 2;
    V.NbrMemories = 1;
    V.TofPeriod = 2000;
    V.SampleInterval = 1e-9f;
    V.MassCalibParams[0] = 100.0;
    // Buf 1 alone, with writes 0 to 1 from WriteAvgEnd; the data line below sums both writes.
    V.CurrentBuf = V.BufAvgEnd = 1;
    V.CurrentWrite = 0;
    V.WriteAvgEnd = 1;

    TExportMobilityForm d(*form, access);
    hook(d);
    EXPECT_EQ(find<QLineEdit>(d, "SegmentStartEdit")->text(), QStringLiteral("0"));
    // The segment range defaults to all segments, 0 to NbrSegments - 1.
    EXPECT_EQ(find<QLineEdit>(d, "SegmentEndEdit")->text(), QStringLiteral("3"));
    EXPECT_TRUE(find<QRadioButton>(d, "SelectionRadioButton")->isChecked());
    EXPECT_EQ(find<QLineEdit>(d, "SpecStartEdit")->text(), QStringLiteral("6")); // 0.0036 - 0.0025
    EXPECT_EQ(find<QLabel>(d, "EndMassLabel")->text(), QStringLiteral("99.80010 Th"));

    const std::string path = dir.file("ims.txt");
    QString suggested;
    // Keeps the suggested name so it can be checked, and returns the chosen path instead of
    // opening a dialog.
    d.ChooseFile = [&](const QString &s) {
        suggested = s;
        return QString::fromStdString(path);
    };
    // Start and end 400 export the single sample 400.
    find<QLineEdit>(d, "SpecStartEdit")->setText(QStringLiteral("400"));
    find<QLineEdit>(d, "SpecEndEdit")->setText(QStringLiteral("400"));
    find<QPushButton>(d, "ExportButton")->click();
    EXPECT_EQ(suggested.toStdString(), dir.file("ims.txt"));
    const std::string text = fileText(path);
    // Buf 1 of writes 0 and 1: (10 + s + 2) + (10 + s + 2 + 7).
    EXPECT_NE(text.find("\r\n 16.000 31.00 33.00 35.00 37.00\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("# of Laser Pulses = 4\r\n"), std::string::npos);
    EXPECT_TRUE(messages.empty());

    // 3.5 is refused with the quoted text, and no second file is written.
    find<QLineEdit>(d, "SegmentEndEdit")->setText(QStringLiteral("3.5"));
    find<QPushButton>(d, "ExportButton")->click();
    EXPECT_EQ(messages, std::vector<std::string>{"'3.5' is not a valid integer value"});
}

// For a cancel click and for closing the dialog, each while the export is under way, checks that
// unfinished files are removed, the dialog is ready again, and the window's running flag is
// cleared.
TEST_F(ExportDialogs, CancelAndCloseDuringAnExportLeaveNoFiles)
{
    KnownFile known;
    form->DataFileName = dir.file("run.h5");
    ASSERT_TRUE(known.write(form->DataFileName));
    for (bool closeInstead : {false, true}) {
        TExportMdfForm d(*form, access);
        hook(d);
        d.show();
        find<QComboBox>(d, "Dim1ComboBox")->setCurrentIndex(1);
        // Arrives while the export shows its third step, after two files were written.
        std::function<void(int)> later = [&](int steps) {
            if (steps > 1) {
                // later is captured by reference; it outlives the export because the click below
                // returns only when the export has ended.
                QTimer::singleShot(0, &d, [&later, steps] { later(steps - 1); });
                return;
            }
            EXPECT_TRUE(d.running());
            const auto written =
                std::distance(fs::directory_iterator(dir.path() / "run-MDF"), fs::directory_iterator());
            EXPECT_EQ(written, 2); // unfinished, beside their targets
            if (closeInstead)
                d.close();
            else
                find<QPushButton>(d, "CancelButton")->click();
        };
        // Queued before the click, so it can only run once the export processes events.
        QTimer::singleShot(0, &d, [&later] { later(3); });
        // Returns only after the export has ended.
        find<QPushButton>(d, "ExportButton")->click();
        EXPECT_FALSE(d.running());
        // Closing hides the dialog; cancelling leaves it open.
        EXPECT_EQ(d.isVisible(), !closeInstead);
        // The two unfinished files are gone and no target was created.
        EXPECT_TRUE(fs::is_empty(dir.path() / "run-MDF")) << closeInstead;
        EXPECT_TRUE(find<QPushButton>(d, "ExportButton")->isEnabled());
        // The button is enabled again and shows Export again.
        EXPECT_EQ(find<QPushButton>(d, "ExportButton")->text(), QStringLiteral("Export"));
    }
    EXPECT_FALSE(form->ExportRunning);
}

// A recorder with an acquisition running, as the main window sees it.
class AcquiringRecorder : public NoRecorder
{
  public:
    // Both report an acquisition in progress, which is the state in which the timer may run the
    // acquisition loop.
    bool corvixRunning() override { return true; }
    bool daqActive() override { return true; }
};

// The window's timer skips the acquisition loop while ExportRunning is set and runs it again once
// the flag is cleared.
TEST_F(ExportDialogs, NoAcquisitionLoopWhileAnExportRuns)
{
    TMainForm::Options o;
    o.SettingsPath = dir.file("CorvixViewer.ini");
    o.Arguments = {"corvix-viewer"};
    o.Terminate = [] {};
    TMainForm live(std::make_unique<AcquiringRecorder>(), o);
    int loops = 0;
    // The replaced loop only counts how often the timer calls it.
    live.setAcquisitionLoop([&loops](TMainForm &) { ++loops; });
    live.TimerTimer(); // the first tick reads the settings
    // With AutoAttach on, each later tick runs the loop once, unless an export is marked running.
    V.AutoAttach = true;
    const int before = loops;
    live.ExportRunning = true;
    live.TimerTimer();
    // The tick with an export running did not call the loop.
    EXPECT_EQ(loops, before);
    live.ExportRunning = false;
    live.TimerTimer();
    // The same tick without the flag calls it exactly once.
    EXPECT_EQ(loops, before + 1);
}

} // namespace
} // namespace corvix
