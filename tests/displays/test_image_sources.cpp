// SPDX-License-Identifier: GPL-3.0-or-later
// The image window inside the main window, opened from Window > New: every slice type a data file
// gives, checked cell by cell against what was written into a generated file, and the live slice
// types against the shared memory of a real corvixrec-sim.
#include "../common/no_recorder.h"
#include "acquisition.h"
#include "acquisition_recorder_link.h"
#include "file_source_controller.h"
#include "image_display.h"
#include "live_source_controller.h"
#include "main_form.h"
#include "main_form_host.h"
#include "qt_environment.h"
#include "sim_harness.h"
#include "source_fixtures.h"

#include <QAction>
#include <QComboBox>
#include <QTest>
#include <QToolButton>
#include <chrono>
#include <fstream>
#include <gtest/gtest.h>
#include <qcustomplot.h>
#include <unistd.h>

using namespace corvix;
using namespace corvix::test;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// gtest takes ownership of the environment. Keeping the returned pointer makes the registration
// run during static initialisation.
const auto *g_qt = ::testing::AddGlobalTestEnvironment(new QtEnvironment("image_sources_tests"));

// The condition is checked before the deadline, so a condition already true returns at once.
// Otherwise Qt events are processed in 10 ms waits until it holds or the limit passes.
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

// The main window with the displays registered and the image display opened from its menu.
struct ImageWindowFixture
{
    std::unique_ptr<TMainForm> form;
    TImageDisplay *image = nullptr;
    // Texts the source controllers would show in message boxes are collected here instead of
    // opening dialogs.
    std::vector<QString> messages;

    // Terminate does nothing here, so the form cannot end the test process. The displays are
    // registered so that openImage finds the New Image action.
    void make(const std::string &settingsPath, std::unique_ptr<RecorderLink> recorder)
    {
        TMainForm::Options o;
        o.SettingsPath = settingsPath;
        o.Arguments = {"corvix-viewer"};
        o.Terminate = [] {};
        form = std::make_unique<TMainForm>(std::move(recorder), std::move(o));
        registerDisplays(*form);
    }
    void openImage()
    {
        // An ASSERT here returns only from openImage, so callers wrap it in
        // ASSERT_NO_FATAL_FAILURE.
        auto *action = form->findChild<QAction *>(QStringLiteral("NewImageDisplay"));
        ASSERT_NE(action, nullptr);
        ASSERT_TRUE(action->isEnabled());
        action->trigger();
        image = qobject_cast<TImageDisplay *>(form->child(ChildKind::Image));
        ASSERT_NE(image, nullptr);
        EXPECT_FALSE(action->isEnabled()); // one image display at a time
        QTest::qWait(20);                  // its first refresh
    }
    // setCurrentIndex alone does not emit activated, the signal a user's choice gives. The signal
    // is emitted by hand so the display reacts as it would to a click.
    void chooseType(int type)
    {
        auto *box = image->findChild<QComboBox *>(QStringLiteral("ImageTypeComboBox"));
        box->setCurrentIndex(type);
        emit box->activated(type);
    }
    // Value drawn in the cell of column c and row r (both from 0).
    double drawn(int c, int r) const
    {
        int k = -1, v = -1;
        QCPColorMapData *d = image->colorMap()->data();
        // The colour map's coordinates start at 1 for the first column and row, so c + 1 and r + 1
        // name cell (c, r).
        d->coordToCell(c + 1, r + 1, &k, &v);
        return d->cell(k, v);
    }
    // Width and height are read from the form's cache, which the image refresh fills.
    int32_t width() const { return form->Cache.ImageWidth; }
    int32_t height() const { return form->Cache.ImageHeight; }
};

class ImageFromFile : public ::testing::Test, public ImageWindowFixture
{
  protected:
    TempDir dir;
    FileSourceController *source = nullptr;

    void SetUp() override
    {
        // The viewer globals are reset so a selection made by an earlier test does not carry over.
        V = TViewerGlobals{};
        make(dir.file("CorvixViewer.ini"), std::make_unique<NoRecorder>());
        source = new FileSourceController(*form);
        source->setMessageBox([this](const QString &t) { messages.push_back(t); });
        // Every question is answered no, and the recording query returns no name.
        source->setQuestionBox([](const QString &) { return false; });
        source->setRecordingQuery([] { return std::string(); });
    }
    // The form is destroyed before the members, so before TempDir removes the settings file.
    void TearDown() override { form.reset(); }
};

} // namespace

TEST_F(ImageFromFile, SliceTypesShowTheWrittenPeakData)
{
    // KnownFile writes a file whose peak values are known. peakValue takes write, buf, segment and
    // peak.
    const KnownFile k;
    const std::string path = dir.file("image.h5");
    ASSERT_TRUE(k.write(path));
    // The peak is chosen before loading, so the first image already shows peak 1.
    V.CurrentPeak = 1;
    source->LoadHdfFile(path);
    ASSERT_TRUE(form->FileDataValid);
    ASSERT_NO_FATAL_FAILURE(openImage());
    const int segs = k.segments, bufs = k.bufs, writes = k.writes, peaks = int(k.peakMasses.size());
    const size_t p = size_t(V.CurrentPeak);

    // Segments x bufs of the selected write.
    chooseType(5);
    // Type 5 shows only write 0.
    ASSERT_EQ(width(), segs);
    ASSERT_EQ(height(), bufs);
    for (int b = 0; b < bufs; ++b)
        for (int s = 0; s < segs; ++s)
            EXPECT_FLOAT_EQ(float(drawn(s, b)), k.peakValue(0, b, s, p)) << "5: " << b << "," << s;
    EXPECT_EQ(image->chart()->yAxis->label(), QStringLiteral("Buf"));

    // Segments x every buf of every write.
    chooseType(7);
    ASSERT_EQ(width(), segs);
    ASSERT_EQ(height(), bufs * writes);
    for (int w = 0; w < writes; ++w)
        for (int b = 0; b < bufs; ++b)
            for (int s = 0; s < segs; ++s)
                EXPECT_FLOAT_EQ(float(drawn(s, b + w * bufs)), k.peakValue(w, b, s, p))
                    << "7: " << w << "," << b << "," << s;

    // Bufs x writes of the selected segment.
    chooseType(8);
    ASSERT_EQ(width(), bufs);
    ASSERT_EQ(height(), writes);
    for (int w = 0; w < writes; ++w)
        for (int b = 0; b < bufs; ++b)
            EXPECT_FLOAT_EQ(float(drawn(b, w)), k.peakValue(w, b, V.CurrentSegment, p))
                << "8: " << w << "," << b;

    // Peaks x segments summed over all bufs and writes, with no segment display open.
    ASSERT_EQ(form->child(ChildKind::Segment), nullptr);
    // Type 9 is checked with no segment display open, so its sums must not depend on one.
    chooseType(9);
    ASSERT_EQ(width(), peaks);
    ASSERT_EQ(height(), segs);
    for (int s = 0; s < segs; ++s)
        for (size_t q = 0; q < size_t(peaks); ++q) {
            // The sum is built in float, as the drawn value is compared with EXPECT_FLOAT_EQ.
            float sum = 0;
            for (int w = 0; w < writes; ++w)
                for (int b = 0; b < bufs; ++b)
                    sum += k.peakValue(w, b, s, q);
            EXPECT_FLOAT_EQ(float(drawn(int(q), s)), sum) << "9: " << s << "," << q;
        }
    EXPECT_TRUE(messages.empty());

    // Another peak refills the open image.
    chooseType(5);
    // Setting the peak edit's text is enough to refill the image. Cell (3, 2) is segment 3, buf 2
    // of write 0 for peak 2.
    form->CurrPeakEdit->setText(QStringLiteral("2"));
    EXPECT_FLOAT_EQ(float(drawn(3, 2)), k.peakValue(0, 2, 3, 2));
}

namespace {

class ImageLive : public ::testing::Test, public ImageWindowFixture
{
  protected:
    fs::path dir;
    std::unique_ptr<SimHarness> sim;
    LiveSourceController *live = nullptr;

    void SetUp() override
    {
        V = TViewerGlobals{};
        // The process id keeps concurrent runs apart, and remove_all clears a directory left by an
        // earlier run.
        dir = fs::temp_directory_path() / ("corvix-image-live-" + std::to_string(::getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
        // 6 segments, 4 bufs per write, 2 writes, a buf every 20 ms.
        sim = std::make_unique<SimHarness>(
            "[Dimensions]\nNbrSamples=1000\nNbrSegments=6\nNbrWaveforms=10\nNbrBufs=4\nNbrWrites=2\n"
            "[Timing]\nTofPeriodNs=20000\nBlockPeriodNs=20000000\n[Calibration]\nMaxMass=100\n"
            "[Compounds]\nCompound=N2, 50\nCompound=O2, 20\n[Files]\nWriteDataFile=0\n");
        ASSERT_TRUE(sim->start());
        const std::string settings = (dir / "CorvixViewer.ini").string();
        // The settings file is written with CRLF line ends before the form reads it in make.
        std::ofstream(settings, std::ios::binary)
            << "[MainForm]\r\nCloseRecorderOnExit=0\r\nMaxUpdateFrequency=1000\r\nLinkBufWrite=0\r\n";
        make(settings, std::make_unique<AcquisitionRecorderLink>());
        // Both controllers are attached, and messages from either are collected.
        auto *files = new FileSourceController(*form);
        live = new LiveSourceController(*form);
        files->setMessageBox([this](const QString &t) { messages.push_back(t); });
        live->setMessageBox([this](const QString &t) { messages.push_back(t); });
        // The form is given up to 5 s to finish its first tick before the test starts.
        ASSERT_TRUE(pumpUntil([&] { return form->FirstTickDone(); }, 5s));
    }
    void TearDown() override
    {
        // The form, which holds the recorder link, is destroyed before the simulator it reads
        // from.
        form.reset();
        sim.reset();
        fs::remove_all(dir);
    }
};

} // namespace

TEST_F(ImageLive, LiveSliceTypesShowTheSharedMemory)
{
    ASSERT_NO_FATAL_FAILURE(openImage());
    form->AcquisitionStart->trigger(); // runs the loop until the acquisition ends
    ASSERT_EQ(V.NbrSegments, 6);
    // Segments folded two per row, then a second acquisition: the loop sizes the image by the
    // window's fold, not by its size on the screen.
    chooseType(4);
    // Clicking Up once sets the fold to two segments per row, as the checks below rely on.
    image->findChild<QWidget *>(QStringLiteral("SegmentUpDown"))
        ->findChild<QToolButton *>(QStringLiteral("Up"))
        ->click();
    // The second start is triggered only once the state is back to 1.
    ASSERT_TRUE(pumpUntil([&] { return V.DaqState == 1; }, 5s));
    form->AcquisitionStart->trigger();
    ASSERT_EQ(V.DaqState, 3) << "the last acquired write stays on show";
    ASSERT_EQ(V.NbrSegments, 6);
    const int peaks = V.NbrPeaks, segs = 6, bufs = 4, writes = 2;
    ASSERT_GT(peaks, 1);

    // The recorder's peak data per buf, peaks fastest.
    std::vector<std::vector<float>> block(size_t(bufs), std::vector<float>(size_t(peaks * segs)));
    for (int b = 0; b < bufs; ++b)
        ASSERT_EQ(VmGetSegmentProfileFromShMem(block[size_t(b)].data(), -1, b), VM_SUCCESS);
    auto value = [&](int p, int s, int b) { return double(block[size_t(b)][size_t(s * peaks + p)]); };
    const int cs = V.CurrentSegment, cb = V.CurrentBuf, cp = V.CurrentPeak;
    TAcqDescriptor d{};
    ASSERT_EQ(VmGetDescriptor(&d), VM_SUCCESS);
    // This picks the write row that holds data. For example, after 7 bufs (7 + 1) / 4 = 2, which
    // clamps to row 1 with 2 writes.
    const int writeRow = std::clamp((d.TotalBufsProcessed + 1) / bufs, 0, writes - 1);

    // With two segments per row, 6 segments give 2 columns and 3 rows. Segment i sits at column i
    // % 2, row i / 2, so segment 5 is at (1, 2).
    ASSERT_EQ(width(), 2);
    ASSERT_EQ(height(), 3);
    for (int i = 0; i < segs; ++i)
        EXPECT_DOUBLE_EQ(drawn(i % 2, i / 2), value(cp, i, cb)) << i;

    // For each type, written tells which rows hold data; the other rows must be 0. pixel gives the
    // expected value of a written cell.
    const struct
    {
        int type, w, h;
        std::function<bool(int r)> written;
        std::function<double(int r, int c)> pixel;
    } cases[] = {
        {1, peaks, bufs, [](int) { return true; }, [&](int r, int c) { return value(c, cs, r); }},
        {2, peaks, writes, [&](int r) { return r == writeRow; },
         [&](int, int c) { return value(c, cs, cb); }},
        {3, peaks, bufs * writes, [&](int r) { return r >= (writes - 1) * bufs; },
         [&](int r, int c) { return value(c, cs, r % bufs); }},
        {6, segs, writes, [&](int r) { return r == writeRow; }, [&](int, int c) { return value(cp, c, cb); }},
    };
    for (const auto &t : cases) {
        chooseType(t.type);
        ASSERT_EQ(width(), t.w) << t.type;
        ASSERT_EQ(height(), t.h) << t.type;
        for (int r = 0; r < t.h; ++r)
            for (int c = 0; c < t.w; ++c)
                EXPECT_DOUBLE_EQ(drawn(c, r), t.written(r) ? t.pixel(r, c) : 0.0)
                    << "type " << t.type << " row " << r << " col " << c;
    }

    // No message box may have been raised during either acquisition or any type change.
    EXPECT_TRUE(messages.empty());
}
