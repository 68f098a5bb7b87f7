// SPDX-License-Identifier: GPL-3.0-or-later
// The file source inside the real main window on the offscreen platform: opening, stepping,
// dropping, closing and copying data files, and the cache checked against values computed from
// what was written into the file.
#include "file_source_controller.h"
#include "keep_data_dialog.h"
#include "main_form.h"
#include "progress_form.h"
#include "qt_environment.h"
#include "recorder_link.h"
#include "source_fixtures.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QUrl>
#include <cmath>
#include <filesystem>
#include <gtest/gtest.h>

using namespace corvix;
using namespace corvix::test;
namespace fs = std::filesystem;

namespace {

const auto *g_qt =
    ::testing::AddGlobalTestEnvironment(new corvix::test::QtEnvironment("sources_window_tests"));

class NoRecorder : public RecorderLink
{
  public:
    bool corvixRunning() override { return false; }
    bool daqActive() override { return false; }
    void registerUserDataWrite(const std::string &, int, const char *, int) override {}
    void registerUserDataBuf(const std::string &, int, const char *, int) override {}
    void unregisterUserData(const std::string &) override {}
    void closeRecorder() override {}
    void cleanup() override {}
};

class FileSourceWindowTest : public ::testing::Test
{
  protected:
    TempDir dir;
    std::unique_ptr<TMainForm> form;
    FileSourceController *source = nullptr;
    std::vector<QString> messages;
    int keepAnswer = TKeepDataDialog::Keep;

    void SetUp() override
    {
        V = TViewerGlobals{};
        TMainForm::Options o;
        o.SettingsPath = dir.file("CorvixViewer.ini");
        o.Arguments = {"corvix-viewer"};
        o.Terminate = [] {};
        form = std::make_unique<TMainForm>(std::make_unique<NoRecorder>(), o);
        source = new FileSourceController(*form);
        source->setMessageBox([this](const QString &t) { messages.push_back(t); });
        source->setQuestionBox([](const QString &) { return false; });
        source->setKeepDataQuestion([this] { return keepAnswer; });
        source->setRecordingQuery([] { return std::string(); });
    }
    void TearDown() override { form.reset(); }

    std::string known(const std::string &name, const KnownFile &k = KnownFile{})
    {
        const std::string path = dir.file(name);
        EXPECT_TRUE(k.write(path));
        return path;
    }
};

// Opens a file as the user would and compares the cache with the written spectra.
TEST_F(FileSourceWindowTest, OpenedFileFillsTheCacheWithTheWrittenData)
{
    const KnownFile k;
    const std::string path = known("e2e.h5", k);
    V.CurrentSegment = 3; // left from an earlier file; kept inside the new one
    V.CurrentPeak = 2;
    source->LoadHdfFile(path);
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
    for (int i : {10, 400, 500, 600}) {
        double mean = 0;
        for (int w = 0; w < k.writes; ++w)
            for (int b = 0; b < k.bufs; ++b)
                for (int s = 0; s < k.segments; ++s)
                    mean += KnownFile::value(w, b, s, i);
        mean /= k.writes * k.bufs * k.segments;
        EXPECT_NEAR(c.SumSpectrum[size_t(i)], mean, 1e-9) << i;
    }
    EXPECT_NEAR(c.SpecXaxis[700], 49.0, 1e-9); // sample = 100 * sqrt(mass)
    for (size_t p = 0; p < 3; ++p)
        for (int s = 0; s < k.segments; ++s)
            EXPECT_FLOAT_EQ(float(c.SegmentProfiles[p][size_t(s)]), k.peakValue(0, 0, s, p));
    for (int w = 0; w < k.writes; ++w)
        EXPECT_FLOAT_EQ(float(c.WriteProfiles[1][size_t(w)]), k.peakValue(w, 0, 3, 1));

    // A step of the write selector, typed into the edit, reads write 1.
    form->CurrWriteEdit->setText(QStringLiteral("1"));
    EXPECT_EQ(V.CurrentWrite, 1);
    EXPECT_DOUBLE_EQ(c.TofSpectrum[400], KnownFile::value(1, 0, 3, 400));
    for (int b = 0; b < k.bufs; ++b)
        EXPECT_FLOAT_EQ(float(c.BufProfiles[0][size_t(b)]), k.peakValue(1, b, 3, 0));

    form->CloseHDF->trigger();
    EXPECT_FALSE(form->FileDataValid);
    EXPECT_TRUE(form->DataFileName.empty());
    EXPECT_EQ(form->dataSourceText(), QStringLiteral("none"));
    EXPECT_FALSE(form->CloseHDF->isEnabled());
    EXPECT_FALSE(form->SaveCopyAs->isEnabled());
}

TEST_F(FileSourceWindowTest, DroppedFileOpensLikeTheOpenCommand)
{
    const std::string path = known("dropped.h5");
    auto *mime = new QMimeData;
    mime->setUrls({QUrl::fromLocalFile(QString::fromStdString(path))});
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(form.get(), &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(form.get(), &drop);
    EXPECT_EQ(form->DataFileName, path);
    EXPECT_TRUE(form->FileDataValid);
    delete mime;
}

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
    EXPECT_FALSE(form->OpenPreviousHDF->isEnabled());
}

TEST_F(FileSourceWindowTest, SaveCopyReportsTheOutcome)
{
    const std::string path = known("src.h5");
    source->LoadHdfFile(path);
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
    source->recordedFileAtAcquisitionEnd(dropped, 3, 3);
    EXPECT_FALSE(fs::exists(dropped));
    EXPECT_EQ(form->dataSourceText(), QStringLiteral("data file moved to recycle bin"));
    EXPECT_TRUE(fs::exists(kept));
}

TEST(SourceDialogs, ProgressFormAndKeepDataDialog)
{
    TProgressForm progress(QStringLiteral("Creating peak dataset..."));
    EXPECT_EQ(progress.windowTitle(), QStringLiteral("Progress"));
    EXPECT_EQ(progress.ProgressLabel->text(), QStringLiteral("Creating peak dataset...  0%"));
    EXPECT_EQ(TProgressForm::callback(42.6, &progress), 0);
    EXPECT_EQ(progress.ProgressLabel->text(), QStringLiteral("Creating peak dataset...  43%"));
    EXPECT_EQ(progress.ProgressBar->value(), 42);

    V.AlwaysKeepDataFile = false;
    TKeepDataDialog dialog;
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("How's your data lookin' ?"));
    dialog.AlwaysKeepCheckBox->click();
    EXPECT_TRUE(V.AlwaysKeepDataFile);
    dialog.DiscardButton->click();
    EXPECT_EQ(dialog.result(), int(TKeepDataDialog::Discard));
}

} // namespace
