// SPDX-License-Identifier: GPL-3.0-or-later
// The file source inside the real main window on the offscreen platform: opening, stepping,
// dropping, closing and copying data files, and the cache checked against values computed from
// what was written into the file.
#include "../common/no_recorder.h"
#include "file_source_controller.h"
#include "keep_data_dialog.h"
#include "main_form.h"
#include "progress_form.h"
#include "qt_environment.h"
#include "recorder_link.h"
#include "source_fixtures.h"
#include "up_down_buttons.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>
#include <QUrl>
#include <QWindow>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

using namespace corvix;
using namespace corvix::test;
namespace fs = std::filesystem;

namespace {

// Registering during static initialisation puts this environment in place before any test of the
// binary runs; gtest owns the object passed to it, and the pointer is kept only so that the call
// happens.
const auto *g_qt =
    ::testing::AddGlobalTestEnvironment(new corvix::test::QtEnvironment("sources_window_tests"));

// A display window that notes what it draws: the selection and the spectrum of the cache.
class NotingDisplay : public QWidget, public MainFormDisplay
{
  public:
    // One entry per redraw, so tests can tell both how often the display was redrawn and which
    // selection and data it saw at that moment.
    struct Drawn
    {
        // Copied from the global V when the redraw happens, not when the record is read.
        int32_t Buf, Write;
        size_t Samples;
        // Sample 400 of the cache's spectrum, or -1.0 when the spectrum has 400 samples or fewer,
        // as it does once no file is open. Tests compare it with KnownFile::value to see which
        // write, buf and segment was actually filled.
        double Sample400;
    };
    // Holds references only: the form and the journal must outlive the display.
    NotingDisplay(TMainForm &form, std::vector<Drawn> &journal) : m_form(form), m_journal(journal) {}
    // Appends exactly one entry per call. LinkedBufStepIntoTheNextWriteFillsOnce relies on this to
    // count fills.
    void RedrawDisplay() override
    {
        // A reference to the form's cache, so the entry reflects the cache as it is at draw time.
        const Array1 &s = m_form.Cache.TofSpectrum;
        m_journal.push_back({V.CurrentBuf, V.CurrentWrite, s.size(), s.size() > 400 ? s[400] : -1.0});
    }

  private:
    TMainForm &m_form;
    std::vector<Drawn> &m_journal;
};

// Each test gets a fresh temporary folder and a fresh main window. Message boxes, questions and
// the keep-data dialog are replaced by callbacks, so nothing waits on a modal dialog and the texts
// can be checked.
class FileSourceWindowTest : public ::testing::Test
{
  protected:
    TempDir dir;
    std::unique_ptr<TMainForm> form;
    FileSourceController *source = nullptr;
    std::vector<QString> messages;
    // Returned by the keep-data question. Tests set it before calling
    // recordedFileAtAcquisitionEnd.
    int keepAnswer = TKeepDataDialog::Keep;

    void SetUp() override
    {
        // V is global. Resetting it keeps a selection or flag set by an earlier test from leaking
        // into this one.
        V = TViewerGlobals{};
        TMainForm::Options o;
        // The settings file lives in the test's own folder, so every test starts from the same
        // empty settings.
        o.SettingsPath = dir.file("CorvixViewer.ini");
        o.Arguments = {"corvix-viewer"};
        // Does nothing, so a termination request from the form has no effect during the tests.
        o.Terminate = [] {};
        form = std::make_unique<TMainForm>(std::make_unique<NoRecorder>(), o);
        source = new FileSourceController(*form);
        // Collects message texts in order. The tests check the last one, or the count.
        source->setMessageBox([this](const QString &t) { messages.push_back(t); });
        // Every yes/no question is answered no.
        source->setQuestionBox([](const QString &) { return false; });
        source->setKeepDataQuestion([this] { return keepAnswer; });
        source->setRecordingQuery([] { return std::string(); });
    }
    // Destroys the window after each test, while dir and the other members still exist.
    void TearDown() override { form.reset(); }

    // Uses EXPECT rather than ASSERT, so a failed write is recorded but the path is still returned
    // to the test.
    std::string known(const std::string &name, const KnownFile &k = KnownFile{})
    {
        const std::string path = dir.file(name);
        EXPECT_TRUE(k.write(path));
        return path;
    }
    // A spectrum display that notes every redraw.
    void openNotingDisplay(std::vector<NotingDisplay::Drawn> &journal)
    {
        // The factory is consulted when openChild creates the spectrum window. The journal is
        // captured by reference and filled by each redraw.
        form->setChildFactory(ChildKind::Spectrum, [&journal](TMainForm &f) -> QWidget * {
            return new NotingDisplay(f, journal);
        });
        ASSERT_NE(form->openChild(ChildKind::Spectrum), nullptr);
    }
    // Marks the windows of the file commands as built, as their units do.
    void markFileWindowsBuilt()
    {
        // Without these marks the actions stay disabled even with a file open, as
        // FileCommandsEnableOnlyWhereTheirWindowsExist shows.
        for (QAction *a : {form->EditPeakTable, form->ExportMdf, form->ShowProperties})
            form->setActionAvailable(a, true);
        form->setAddLogEntryAvailable(true);
    }
    void clickUpDown(UpDownButtons *upDown, const char *arrow)
    {
        // The arrow is found by its object name, so arrow must be one the control uses: these
        // tests pass "Up" or "Down".
        upDown->findChild<QToolButton *>(QString::fromLatin1(arrow))->click();
    }
};

// Opens a file as the user would and compares the cache with the written spectra.
TEST_F(FileSourceWindowTest, OpenedFileFillsTheCacheWithTheWrittenData)
{
    const KnownFile k;
    const std::string path = known("e2e.h5", k);
    // The segment survives the load: the spectrum below is compared with segment 3 of write 0, buf
    // 0.
    V.CurrentSegment = 3; // left from an earlier file; kept inside the new one
    V.CurrentPeak = 2;
    // Loading is synchronous, so every check below sees the finished load and fill.
    source->LoadHdfFile(path);
    // The peak selection is kept as well, and the edit shows it.
    EXPECT_EQ(form->CurrPeakEdit->text(), QStringLiteral("2"));
    ASSERT_TRUE(form->FileDataValid);
    ASSERT_EQ(form->DataFileName, path);
    EXPECT_TRUE(messages.empty());
    EXPECT_EQ(form->CurrSegmentLabel->text(), QStringLiteral("Seg. (4)"));
    EXPECT_EQ(form->CurrWriteLabel->text(), QStringLiteral("Write (2)"));
    EXPECT_TRUE(form->CloseHDF->isEnabled());
    EXPECT_TRUE(form->SaveCopyAs->isEnabled());

    const TDataCache &c = form->Cache;
    ASSERT_EQ(c.TofSpectrum.size(), size_t(k.samples));
    for (int i = 0; i < k.samples; ++i)
        EXPECT_DOUBLE_EQ(c.TofSpectrum[size_t(i)], KnownFile::value(0, 0, 3, i)) << i;
    EXPECT_DOUBLE_EQ(form->TofSpectrumSum, 1 + 13 + 1 + 1);
    // SumSpectrum holds, at each sample, the mean over every write, buf and segment of the file.
    // It is checked at four samples.
    for (int i : {10, 400, 500, 600}) {
        double mean = 0;
        for (int w = 0; w < k.writes; ++w)
            for (int b = 0; b < k.bufs; ++b)
                for (int s = 0; s < k.segments; ++s)
                    mean += KnownFile::value(w, b, s, i);
        // The divisor is the integer product of the three counts; dividing the double accumulator
        // by it gives a double mean.
        mean /= k.writes * k.bufs * k.segments;
        EXPECT_NEAR(c.SumSpectrum[size_t(i)], mean, 1e-9) << i;
    }
    // Worked: mass 49 gives 100 * sqrt(49) = 700, so the axis value at sample 700 is 49.
    EXPECT_NEAR(c.SpecXaxis[700], 49.0, 1e-9); // sample = 100 * sqrt(mass)
    // SegmentProfiles[p][s] is peak p across the segments of write 0, buf 0. Only float precision
    // is compared.
    for (size_t p = 0; p < 3; ++p)
        for (int s = 0; s < k.segments; ++s)
            EXPECT_FLOAT_EQ(float(c.SegmentProfiles[p][size_t(s)]), k.peakValue(0, 0, s, p));
    // WriteProfiles[1] is peak 1 across the writes, taken at buf 0 and the current segment 3.
    for (int w = 0; w < k.writes; ++w)
        EXPECT_FLOAT_EQ(float(c.WriteProfiles[1][size_t(w)]), k.peakValue(w, 0, 3, 1));

    // A step of the write selector, typed into the edit, reads write 1.
    form->CurrWriteEdit->setText(QStringLiteral("1"));
    // Setting the edit's text is enough to change the selection; no separate confirm step is
    // involved.
    EXPECT_EQ(V.CurrentWrite, 1);
    // The cache is refilled at once: sample 400 now comes from write 1.
    EXPECT_DOUBLE_EQ(c.TofSpectrum[400], KnownFile::value(1, 0, 3, 400));
    // BufProfiles[0] is peak 0 across the bufs of the newly selected write 1, segment 3.
    for (int b = 0; b < k.bufs; ++b)
        EXPECT_FLOAT_EQ(float(c.BufProfiles[0][size_t(b)]), k.peakValue(1, b, 3, 0));

    form->CloseHDF->trigger();
    EXPECT_FALSE(form->FileDataValid);
    EXPECT_TRUE(form->DataFileName.empty());
    // "none" is the source text whenever no file is open.
    EXPECT_EQ(form->dataSourceText(), QStringLiteral("none"));
    EXPECT_FALSE(form->CloseHDF->isEnabled());
    EXPECT_FALSE(form->SaveCopyAs->isEnabled());
}

// Opening a file without peak data writes them into it, which the hint panel tells; a file the
// user may not write is opened as it is, and the panel says so.
TEST_F(FileSourceWindowTest, PeakDataCreationIsToldInTheHintPanel)
{
    KnownFile k;
    k.peakMasses.clear(); // neither peak table nor peak data
    const std::string writable = known("writable.h5", k);
    const std::string readOnly = known("kept.h5", k);
    // Replaces the file's permissions with read bits only, clearing every write bit.
    fs::permissions(readOnly, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    source->LoadHdfFile(writable);
    ASSERT_TRUE(form->FileDataValid);
    // The hint names the file by its name alone, not its full path.
    EXPECT_EQ(form->StatusPanel0->text(), QStringLiteral("Peak data created in writable.h5"));
    source->LoadHdfFile(readOnly);
    ASSERT_TRUE(form->FileDataValid);
    // A read-only file still opens; only the creation of peak data is skipped.
    EXPECT_EQ(form->StatusPanel0->text(), QStringLiteral("Peak data not created: kept.h5 is read-only"));
    EXPECT_TRUE(messages.empty());
}

// Whatever ends the open file (the close command, or an open that fails after the previous file
// was closed), the viewer shows the same empty state, and a good file opens normally afterwards.
TEST_F(FileSourceWindowTest, ClosedAndFailedOpensShowTheSameEmptyState)
{
    const KnownFile k;
    const std::string good = known("good.h5", k);
    known("other.h5");
    KnownFile empty;
    // Produces a file without any complete write. The "kept" case expects it to fail to show data
    // without a message, and the file stays on disk.
    empty.completeWrites = false;
    const std::string noWrites = known("nowrites.h5", empty);
    const std::string truncated = known("truncated.h5");
    // A third of the file is kept, so its start is present and its data is not.
    fs::resize_file(truncated, fs::file_size(truncated) / 3);
    const std::string junk = dir.file("junk.h5");
    std::ofstream(junk) << "not a data file";
    const std::string held = known("held.h5");
    auto writer = datafile::DataFileWriter::create(held, datafile::DataFileSettings{});
    ASSERT_NE(writer, nullptr);
    // The writer stays alive until the end of the test, so every load of held.h5 sees it being
    // written.
    ASSERT_TRUE(writer->publish());

    std::vector<NotingDisplay::Drawn> drawn;
    // A display and built file windows are in place, so each ending must both redraw empty and
    // disable commands that were really enabled.
    openNotingDisplay(drawn);
    markFileWindowsBuilt();
    // Each case is a name for the trace, the action that ends the open file, and the expected
    // start of the last message, or nullptr when no message is checked.
    const struct
    {
        const char *name;
        std::function<void()> end;
        const char *message;
    } cases[] = {
        {"close command", [&] { form->CloseHDF->trigger(); }, nullptr},
        {"truncated file", [&] { source->LoadHdfFile(truncated); }, "Unable to open data file truncated.h5."},
        {"not a data file", [&] { source->LoadHdfFile(junk); }, "Unable to open data file junk.h5."},
        {"held by a writer", [&] { source->LoadHdfFile(held); },
         "Unable to open data file held.h5.\nThe file is being written by another program."},
        {"no complete writes, kept", [&] { source->LoadHdfFile(noWrites); }, nullptr},
        {"missing file", [&] { source->LoadHdfFile(dir.file("gone.h5")); },
         "Unable to open data file gone.h5.\nFile does not exist."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Every case starts from the good file with buf 2 selected, so the ending visibly clears a
        // real selection.
        source->LoadHdfFile(good);
        ASSERT_EQ(form->DataFileName, good);
        form->CurrBufEdit->setText(QStringLiteral("2"));
        // Typing the buf redrew the display with full data.
        ASSERT_EQ(drawn.back().Samples, size_t(k.samples));
        EXPECT_TRUE(form->OpenNextHDF->isEnabled());
        messages.clear();
        // Cleared so the checks below see only what the ending did.
        drawn.clear();

        c.end();
        // Only the last message is checked, and only its start, so text appended after it may
        // vary.
        if (c.message) {
            EXPECT_TRUE(!messages.empty() && messages.back().startsWith(QString::fromLatin1(c.message)))
                << (messages.empty() ? std::string("no message") : messages.back().toStdString());
        }
        EXPECT_FALSE(form->FileDataValid);
        EXPECT_TRUE(form->DataFileName.empty());
        EXPECT_EQ(form->dataSourceText(), QStringLiteral("none"));
        // Every file command ends disabled, whichever way the file was ended.
        for (QAction *a : {form->CloseHDF, form->SaveCopyAs, form->ShowProperties, form->EditPeakTable,
                           form->ExportMdf, form->OpenPreviousHDF, form->OpenNextHDF})
            EXPECT_FALSE(a->isEnabled()) << a->text().toStdString();
        EXPECT_FALSE(form->ExportMenu->isEnabled());
        EXPECT_FALSE(form->AddLogEntryButton->isEnabled());
        EXPECT_FALSE(form->ShowUserBlockButton->isEnabled());
        // The display was redrawn without data, and the selection holds nothing to step through.
        ASSERT_FALSE(drawn.empty());
        EXPECT_EQ(drawn.back().Samples, 0u);
        EXPECT_EQ(form->CurrBufLabel->text(), QStringLiteral("Buf (0)"));
        EXPECT_EQ(form->ProfileComboBox[0]->count(), 0);
        // With nothing loaded, stepping up leaves the buf at 0 and draws no data.
        clickUpDown(form->CurrBufUpDown, "Up");
        EXPECT_EQ(form->CurrBufEdit->text(), QStringLiteral("0"));
        EXPECT_EQ(drawn.back().Samples, 0u);
    }
    // The failed open of the file without complete writes left the file in place.
    EXPECT_TRUE(fs::exists(noWrites));

    // A good file opens normally again, at the start of the selection.
    source->LoadHdfFile(good);
    ASSERT_TRUE(form->FileDataValid);
    EXPECT_EQ(form->dataSourceText(), QString::fromStdString(good));
    // Back at buf 0, although buf 2 was selected before each ending.
    EXPECT_EQ(V.CurrentBuf, 0);
    EXPECT_DOUBLE_EQ(drawn.back().Sample400, KnownFile::value(0, 0, 0, 400));
}

// The file commands follow the open file, but only those whose windows are built become usable.
TEST_F(FileSourceWindowTest, FileCommandsEnableOnlyWhereTheirWindowsExist)
{
    const std::string path = known("a.h5");
    source->LoadHdfFile(path);
    // A file is open, but none of these windows is marked built, so all stay disabled. The
    // user-block button does not depend on them.
    for (QAction *a : {form->EditPeakTable, form->ShowProperties, form->ExportMdf, form->ExportAndi})
        EXPECT_FALSE(a->isEnabled()) << a->text().toStdString();
    EXPECT_FALSE(form->ExportMenu->isEnabled());
    EXPECT_FALSE(form->AddLogEntryButton->isEnabled());
    EXPECT_TRUE(form->ShowUserBlockButton->isEnabled());

    markFileWindowsBuilt();
    // The file is opened again after marking, so the enabling is checked on a fresh open.
    source->LoadHdfFile(path);
    for (QAction *a : {form->EditPeakTable, form->ShowProperties, form->ExportMdf})
        EXPECT_TRUE(a->isEnabled()) << a->text().toStdString();
    // markFileWindowsBuilt does not mark this export, so it stays disabled while the export menu
    // becomes usable.
    EXPECT_FALSE(form->ExportAndi->isEnabled());
    EXPECT_TRUE(form->ExportMenu->isEnabled());
    EXPECT_TRUE(form->AddLogEntryButton->isEnabled());
    EXPECT_EQ(form->AddLogEntryButton->text(), QStringLiteral("Show DAQ log"));
}

// Linked bufs and writes: a buf step that wraps into the next write is one step of the selection
// and fills the cache once, for the buf it lands on.
TEST_F(FileSourceWindowTest, LinkedBufStepIntoTheNextWriteFillsOnce)
{
    std::vector<NotingDisplay::Drawn> drawn;
    openNotingDisplay(drawn);
    // Linked mode: stepping past the last buf moves into the adjacent write.
    V.LinkBufWrite = true;
    // With one buf, every step wraps into another write.
    for (int bufs : {3, 1}) {
        SCOPED_TRACE(bufs);
        KnownFile k;
        k.bufs = bufs;
        source->LoadHdfFile(known("linked" + std::to_string(bufs) + ".h5", k));
        ASSERT_TRUE(form->FileDataValid);
        // Selects the last buf of write 0.
        form->CurrBufEdit->setText(QString::number(bufs - 1));
        drawn.clear();

        // For example, with 3 bufs, buf 2 of write 0 steps up to buf 0 of write 1 with a single
        // redraw, not one per changed field.
        clickUpDown(form->CurrBufUpDown, "Up");
        ASSERT_EQ(drawn.size(), 1u);
        EXPECT_EQ(drawn[0].Buf, 0);
        EXPECT_EQ(drawn[0].Write, 1);
        EXPECT_DOUBLE_EQ(drawn[0].Sample400, KnownFile::value(1, 0, 0, 400));
        EXPECT_EQ(form->CurrWriteEdit->text(), QStringLiteral("1"));

        drawn.clear();
        // Stepping down from buf 0 of write 1 wraps back to the last buf of write 0.
        clickUpDown(form->CurrBufUpDown, "Down");
        ASSERT_EQ(drawn.size(), 1u);
        EXPECT_EQ(drawn[0].Buf, bufs - 1);
        EXPECT_EQ(drawn[0].Write, 0);
        EXPECT_DOUBLE_EQ(drawn[0].Sample400, KnownFile::value(0, bufs - 1, 0, 400));
    }
}

TEST_F(FileSourceWindowTest, DroppedFileOpensLikeTheOpenCommand)
{
    const std::string path = known("dropped.h5");
    // The events only point at the mime data, so the test deletes it after both have been sent.
    auto *mime = new QMimeData;
    mime->setUrls({QUrl::fromLocalFile(QString::fromStdString(path))});
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(form.get(), &enter);
    // The enter event must be accepted for a real drag to go on to a drop.
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(form.get(), &drop);
    EXPECT_EQ(form->DataFileName, path);
    EXPECT_TRUE(form->FileDataValid);
    delete mime;
}

// Files are stepped in byte order of their names, so uppercase comes first: B.h5, a.h5, c.H5. The
// .H5 extension counts as a data file too.
TEST_F(FileSourceWindowTest, PreviousAndNextStepThroughTheFolder)
{
    known("B.h5");
    known("a.h5");
    known("c.H5");
    source->LoadHdfFile(dir.file("B.h5"));
    EXPECT_TRUE(form->OpenPreviousHDF->isEnabled());
    EXPECT_TRUE(form->OpenNextHDF->isEnabled());
    form->OpenNextHDF->trigger();
    EXPECT_EQ(form->DataFileName, dir.file("a.h5"));
    form->OpenNextHDF->trigger();
    EXPECT_EQ(form->DataFileName, dir.file("c.H5"));
    EXPECT_FALSE(form->OpenNextHDF->isEnabled());
    EXPECT_TRUE(form->OpenPreviousHDF->isEnabled());
    form->OpenPreviousHDF->trigger();
    form->OpenPreviousHDF->trigger();
    EXPECT_EQ(form->DataFileName, dir.file("B.h5"));
    // At the first file of that order, there is nothing before it.
    EXPECT_FALSE(form->OpenPreviousHDF->isEnabled());
}

TEST_F(FileSourceWindowTest, SaveCopyReportsTheOutcome)
{
    const std::string path = known("src.h5");
    source->LoadHdfFile(path);
    // The first copy goes to a new file; the second targets the open file itself, which fails with
    // a message.
    source->saveCopyTo(dir.file("copy.h5"));
    source->saveCopyTo(path);
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0], QStringLiteral("Data file successfully copied"));
    EXPECT_TRUE(messages[1].startsWith(QStringLiteral("Copy operation failed.")));
    EXPECT_GT(fs::file_size(dir.file("copy.h5")), 0u);
    // The copy is a data file in its own right.
    source->LoadHdfFile(dir.file("copy.h5"));
    EXPECT_TRUE(form->FileDataValid);
}

TEST_F(FileSourceWindowTest, RecordedFileIsKeptOrMovedToTheTrash)
{
    // Points the user data folder into the test folder, so the trash that discarded files move to
    // lies inside it.
    qputenv("XDG_DATA_HOME", QByteArray::fromStdString(dir.file("data")));
    V.OpenDataFileOnDaqEnd = true;
    const std::string kept = known("kept.h5");
    keepAnswer = TKeepDataDialog::Keep;
    source->recordedFileAtAcquisitionEnd(kept, 2, 3); // fewer bufs than one write: nothing happens
    EXPECT_TRUE(form->DataFileName.empty());
    source->recordedFileAtAcquisitionEnd(kept, 3, 3);
    EXPECT_EQ(form->DataFileName, kept);
    EXPECT_EQ(V.DaqState, 1);

    const std::string dropped = known("dropped.h5");
    keepAnswer = TKeepDataDialog::Discard;
    // Discard moves the recorded file out of its place and the source text reports the move. The
    // file that was kept before is untouched.
    source->recordedFileAtAcquisitionEnd(dropped, 3, 3);
    EXPECT_FALSE(fs::exists(dropped));
    EXPECT_EQ(form->dataSourceText(), QStringLiteral("data file moved to recycle bin"));
    EXPECT_TRUE(fs::exists(kept));
}

// The wait cursor shows while a file loads into a window on screen; a window not on screen yet (the
// file of the command line, loaded before the first paint) loads without it. None stays behind.
TEST_F(FileSourceWindowTest, WaitCursorOnlyOverAWindowOnScreen)
{
    // Notes at each redraw, which happens during a load, whether an override cursor is set.
    struct CursorNotingDisplay : QWidget, MainFormDisplay
    {
        explicit CursorNotingDisplay(std::vector<bool> &seen) : Seen(seen) {}
        void RedrawDisplay() override { Seen.push_back(QApplication::overrideCursor() != nullptr); }
        std::vector<bool> &Seen;
    };
    std::vector<bool> seen;
    form->setChildFactory(ChildKind::Spectrum,
                          [&seen](TMainForm &) -> QWidget * { return new CursorNotingDisplay(seen); });
    ASSERT_NE(form->openChild(ChildKind::Spectrum), nullptr);
    const std::string path = known("cursor.h5");
    // The hidden case runs first, because the window cannot be hidden again once shown within the
    // loop.
    for (const bool onScreen : {false, true}) {
        SCOPED_TRACE(onScreen ? "on screen" : "not shown");
        if (onScreen) {
            form->show();
            // Processes events up to 100 times until the offscreen window reports itself exposed.
            for (int i = 0; i < 100 && !form->windowHandle()->isExposed(); ++i)
                QCoreApplication::processEvents();
            ASSERT_TRUE(form->windowHandle()->isExposed());
        }
        seen.clear();
        source->LoadHdfFile(path);
        ASSERT_TRUE(form->FileDataValid);
        ASSERT_FALSE(seen.empty());
        // The first redraw of the load shows whether the wait cursor was up.
        EXPECT_EQ(seen.front(), onScreen);
        // No override cursor stays behind after a load, in either case.
        EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    }
}

TEST(SourceDialogs, ProgressFormAndKeepDataDialog)
{
    TProgressForm progress(QStringLiteral("Creating peak dataset..."));
    EXPECT_EQ(progress.windowTitle(), QStringLiteral("Progress"));
    EXPECT_EQ(progress.ProgressLabel->text(), QStringLiteral("Creating peak dataset...  0%"));
    // Worked: 42.6 shows as 43% in the label, while the bar takes 42. The callback returns 0.
    EXPECT_EQ(TProgressForm::callback(42.6, &progress), 0);
    EXPECT_EQ(progress.ProgressLabel->text(), QStringLiteral("Creating peak dataset...  43%"));
    EXPECT_EQ(progress.ProgressBar->value(), 42);

    // Starts false, so the click below is seen to turn it on.
    V.AlwaysKeepDataFile = false;
    TKeepDataDialog dialog;
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("How's your data lookin' ?"));
    // The check box writes straight to the global V.AlwaysKeepDataFile.
    dialog.AlwaysKeepCheckBox->click();
    EXPECT_TRUE(V.AlwaysKeepDataFile);
    dialog.DiscardButton->click();
    // The discard button ends the dialog with the Discard result.
    EXPECT_EQ(dialog.result(), int(TKeepDataDialog::Discard));
}

} // namespace
