// SPDX-License-Identifier: GPL-3.0-or-later
// The spectrum display inside the main window: opened from the Window menu's factory, redrawn by
// the refresh path, forgotten when closed, and restarting the live average of a running
// corvixrec-sim.
#include "../common/no_recorder.h"
#include "acquisition.h"
#include "buf_display.h"
#include "file_source_controller.h"
#include "live_source_controller.h"
#include "main_form.h"
#include "main_form_host.h"
#include "profile_cursor.h"
#include "segment_display.h"
#include "sim_harness.h"
#include "source_fixtures.h"
#include "spectrum_display.h"
#include "timer_tick_host.h"
#include "up_down_buttons.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QLabel>
#include <QMdiSubWindow>
#include <QMouseEvent>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <qcustomplot.h>
#include <vector>

using namespace corvix;

namespace {

// A main window with its settings in dir and the display windows registered.
std::unique_ptr<TMainForm> makeForm(const QTemporaryDir &dir)
{
    TMainForm::Options o;
    o.SettingsPath = dir.filePath(QStringLiteral("CorvixViewer.ini")).toStdString();
    o.Terminate = [] {};
    auto form = std::make_unique<TMainForm>(std::make_unique<NoRecorder>(), std::move(o));
    registerDisplays(*form);
    return form;
}

} // namespace

TEST(MainFormHost, OpensRedrawsAndForgetsTheSpectrumDisplay)
{
    V = TViewerGlobals{};
    QTemporaryDir dir;
    auto formOwner = makeForm(dir);
    TMainForm &form = *formOwner;

    V.NbrSamples = 100;
    V.SampleInterval = 1e-9f;
    V.FitRangeLo = V.FitRangeHi = 10;
    V.XAxisType = 0;
    form.Cache.SpecXaxis.resize(100);
    form.Cache.TofSpectrum.resize(100);
    for (int i = 0; i < 100; ++i) {
        form.Cache.SpecXaxis[size_t(i)] = i;
        form.Cache.TofSpectrum[size_t(i)] =
            1 + 25 * std::exp(-4 * std::log(2.0) * (i - 40) * (i - 40) / 16.0);
    }

    auto *d = qobject_cast<TSpectrumDisplay *>(form.openChild(ChildKind::Spectrum));
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->windowTitle(), QStringLiteral("Mass Spectrum"));
    auto *sub = qobject_cast<QMdiSubWindow *>(d->parentWidget());
    ASSERT_NE(sub, nullptr);
    // Its minimum size is the whole window's, title bar and frame included.
    EXPECT_EQ(sub->minimumSize(), QSize(510, 325));
    EXPECT_LT(d->minimumHeight(), 325);
    sub->resize(600, 200);
    EXPECT_EQ(sub->height(), 325);

    // A fit through the window's refresh path lands in the main window's results.
    d->findChild<QCheckBox *>(QStringLiteral("ResolutionCheckBox"))->click();
    form.UpdateDisplays();
    EXPECT_EQ(d->evaluatedTrace(), SpectrumTrace::Combined);
    EXPECT_NEAR(form.PeakFitResult[9], 40, 0.1); // fitted TOF in ns with 1 ns samples

    // The cursor readout goes to the main window's status bar and leaves with the window.
    form.show();
    d->findChild<QCheckBox *>(QStringLiteral("ResolutionCheckBox"))->click(); // no fit curve
    d->buttonXClick();
    d->buttonYClick();
    QCustomPlot *chart = d->chart();
    const QPointF at(chart->xAxis->coordToPixel(40), chart->yAxis->coordToPixel(25));
    QMouseEvent move(QEvent::MouseMove, at, chart->mapToGlobal(at), Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    QCoreApplication::sendEvent(chart, &move);
    auto *readout = form.findChild<QLabel *>(QStringLiteral("CursorReadout"));
    ASSERT_NE(readout, nullptr);
    EXPECT_TRUE(readout->text().startsWith(QStringLiteral("40"))) << readout->text().toStdString();
    EXPECT_TRUE(readout->text().contains(QStringLiteral("   Combined: 26"))) << readout->text().toStdString();

    d->parentWidget()->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(readout->text().isEmpty());
    EXPECT_EQ(form.child(ChildKind::Spectrum), nullptr);
    EXPECT_EQ(form.PeakFitResult[9], 0);
}

// The start with a data file on the command line and the default settings: the first tick opens
// the spectrum, segment and buf/write displays and fills them; each chart is then painted once,
// already with the file's data, not first as the tick left it and again for the redraws it queued.
TEST(MainFormHost, FirstTickPaintsEachDefaultChartOnce)
{
    V = TViewerGlobals{};
    QTemporaryDir dir;
    const std::string data = dir.filePath(QStringLiteral("run.h5")).toStdString();
    ASSERT_TRUE(test::KnownFile().write(data));
    TMainForm::Options o;
    o.SettingsPath = dir.filePath(QStringLiteral("CorvixViewer.ini")).toStdString();
    o.Terminate = [] {};
    o.Arguments = {"corvix-viewer", data};
    TMainForm form(std::make_unique<NoRecorder>(), std::move(o));
    new FileSourceController(form); // owned by the window
    registerDisplays(form);

    struct PaintCounter : QObject
    {
        std::map<QObject *, int> paints;
        bool eventFilter(QObject *watched, QEvent *event) override
        {
            if (event->type() == QEvent::Paint && qobject_cast<QCustomPlot *>(watched))
                ++paints[watched];
            return false;
        }
    } counter;
    qApp->installEventFilter(&counter);
    form.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return form.FirstTickDone(); }));
    // Whatever the tick left queued is delivered now.
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
    qApp->removeEventFilter(&counter);

    ASSERT_EQ(form.DataFileName, data);
    for (ChildKind kind : {ChildKind::Spectrum, ChildKind::Segment, ChildKind::BufWrite}) {
        QWidget *display = form.child(kind);
        ASSERT_NE(display, nullptr) << int(kind);
        auto *chart = display->findChild<QCustomPlot *>();
        ASSERT_NE(chart, nullptr) << int(kind);
        EXPECT_EQ(counter.paints[chart], 1) << int(kind);
    }
    VmCloseAll();
}

// The voltage optimizer through the spectrum display's fits: the step runs once the refresh has
// redrawn the displays; the flag file is acknowledged, then the next fit is measured.
TEST(MainFormHost, VoltageOptimizerAnswersThroughTheFlagFiles)
{
    V = TViewerGlobals{};
    QTemporaryDir dir;
    auto formOwner = makeForm(dir);
    TMainForm &form = *formOwner;
    auto path = [&dir](const char *name) { return dir.filePath(QString::fromLatin1(name)).toStdString(); };
    auto write = [](const std::string &p, const char *text) { std::ofstream(p) << text; };
    auto read = [](const std::string &p) {
        std::ifstream in(p);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    V.VoltageFlagFile = path("flag");
    V.MeritFunction = "TOF*0+7";
    V.MeritResultFile = path("result");
    V.ResultFlagFile = path("resultflag");
    write(V.VoltageFlagFile, "1.0");
    write(V.ResultFlagFile, "0.0");
    static_cast<TimerTickHost &>(form).createMeritParser();

    V.NbrSamples = 100;
    V.SampleInterval = 1e-9f;
    V.FitRangeLo = V.FitRangeHi = 10;
    V.XAxisType = 0;
    V.SingleIonSignal = 1;
    V.NbrMemories = 1;
    V.AcqMemoryCounter = 0;
    form.Cache.SpecXaxis.resize(100);
    form.Cache.TofSpectrum.resize(100);
    for (int i = 0; i < 100; ++i) {
        form.Cache.SpecXaxis[size_t(i)] = i;
        form.Cache.TofSpectrum[size_t(i)] =
            1 + 25 * std::exp(-4 * std::log(2.0) * (i - 40) * (i - 40) / 16.0);
    }
    QWidget *d = form.openChild(ChildKind::Spectrum);
    ASSERT_NE(d, nullptr);
    d->findChild<QCheckBox *>(QStringLiteral("ResolutionCheckBox"))->click();
    form.UpdateDisplays();
    EXPECT_EQ(read(V.VoltageFlagFile), "1.0"); // not while the displays still redraw
    QCoreApplication::processEvents();
    ASSERT_NEAR(form.PeakFitResult[9], 40, 0.1);
    EXPECT_EQ(read(V.VoltageFlagFile), "0.0");
    EXPECT_FALSE(std::filesystem::exists(V.MeritResultFile));

    form.UpdateDisplays();
    QCoreApplication::processEvents();
    EXPECT_EQ(read(V.MeritResultFile), "7");
    EXPECT_EQ(read(V.ResultFlagFile), "1.0");
    static_cast<TimerTickHost &>(form).destroyMeritParser();
}

// The segment display from the Window menu: its current-segment line selects through the main
// window's segment up-down, and its fit lands in the main window's SegmentFitResult.
TEST(MainFormHost, SegmentDisplayDrivesTheSegmentSelection)
{
    V = TViewerGlobals{};
    QTemporaryDir dir;
    auto formOwner = makeForm(dir);
    TMainForm &form = *formOwner;

    V.NbrSegments = 20;
    V.NbrPeaks = 1;
    V.NbrWaveforms = 1;
    V.TofPeriod = 1000;
    V.NbrBlocks = V.NbrMemories = V.NbrBufs = V.NbrWrites = 1;
    V.PeakList.resize(1);
    form.Cache.SegmentXaxis.resize(20);
    form.Cache.SegmentProfiles.assign(1, std::vector<double>(20));
    for (int i = 0; i < 20; ++i) {
        form.Cache.SegmentXaxis[size_t(i)] = i;
        form.Cache.SegmentProfiles[0][size_t(i)] =
            50 * std::exp(-4 * std::log(2.0) * (i - 9) * (i - 9) / 9.0);
    }
    form.UpdateDisplays();

    auto *d = qobject_cast<TSegmentDisplay *>(form.openChild(ChildKind::Segment));
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->windowTitle(), QStringLiteral("Segment profile"));
    form.UpdateDisplays();
    d->cursor1Dragged(6);
    EXPECT_EQ(V.CurrentSegment, 6);
    EXPECT_EQ(form.CurrSegmentUpDown->position(), 6);

    d->findChild<QCheckBox *>(QStringLiteral("ResolutionCheckBox"))->click();
    EXPECT_NEAR(form.SegmentFitResult[1], 3.0, 1e-3); // R = 9 / 3
    d->parentWidget()->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(form.child(ChildKind::Segment), nullptr);
}

// The buf/write display of linked bufs and writes from the Window menu: its lines select buf and
// write, and set both averaging ends, each with one fill, and the main window's up-downs follow.
TEST(MainFormHost, BufWriteDisplayDrivesBufAndWriteSelection)
{
    V = TViewerGlobals{};
    V.LinkBufWrite = true;
    QTemporaryDir dir;
    auto formOwner = makeForm(dir);
    TMainForm &form = *formOwner;
    int fills = 0;
    form.setFileFill([&fills](TMainForm &) { ++fills; });
    form.FileDataValid = true;

    V.NbrSegments = V.NbrBlocks = V.NbrMemories = 1;
    V.NbrBufs = 10;
    V.NbrWrites = 3;
    V.NbrPeaks = 1;
    V.PeakList.resize(1);
    form.Cache.BufXaxis.resize(30);
    form.Cache.BufProfiles.assign(1, std::vector<double>(30, 1.0));
    for (size_t k = 0; k < 30; ++k)
        form.Cache.BufXaxis[k] = double(k);
    form.UpdateDisplays();
    // Bufs and writes are linked: the Window menu offers no buf display.
    EXPECT_FALSE(form.NewChild[2]->isEnabled());
    EXPECT_TRUE(form.NewChild[3]->isEnabled());

    auto *d = qobject_cast<TWriteDisplay *>(form.openChild(ChildKind::BufWrite));
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->windowTitle(), QStringLiteral("Buf/Write profile"));
    form.UpdateDisplays();

    fills = 0;
    d->cursor1Dragged(24); // buf 4 of write 2
    EXPECT_EQ(fills, 1);
    EXPECT_EQ(V.CurrentBuf, 4);
    EXPECT_EQ(V.CurrentWrite, 2);
    EXPECT_EQ(form.CurrWriteUpDown->position(), 2);
    EXPECT_EQ(form.CurrBufUpDown->position(), 4);

    // Back to buf 4 of write 1 with a range to buf 2 of write 2.
    d->cursor1Dragged(14);
    form.WriteAvgCheckBox->setChecked(true); // ticks the buf box too
    ASSERT_TRUE(form.BufAvgCheckBox->isChecked());
    V.WriteAvgEnd = 2;
    V.BufAvgEnd = 2;
    form.UpdateDisplays();
    ASSERT_TRUE(d->avgEndCursor()->isVisible());
    EXPECT_EQ(d->avgEndCursor()->pointIndex(), 22);
    fills = 0;
    d->cursor2Dragged(24); // buf 4 (the current buf) of write 2
    EXPECT_EQ(fills, 1);
    EXPECT_EQ(V.WriteAvgEnd, 2);
    EXPECT_EQ(V.BufAvgEnd, 4);
    EXPECT_EQ(form.BufAvgUpDown->position(), 4);
    EXPECT_EQ(form.WriteAvgUpDown->position(), 2);
    EXPECT_EQ(d->avgEndCursor()->pointIndex(), 24);
    // Into write 1 below the current buf of that write: a range across the write border.
    d->cursor2Dragged(21);
    EXPECT_EQ(V.WriteAvgEnd, 2);
    EXPECT_EQ(V.BufAvgEnd, 1);
    // Before the current point: the boxes go off, the ends back at the current point.
    d->cursor2Dragged(3);
    EXPECT_FALSE(form.BufAvgCheckBox->isChecked());
    EXPECT_FALSE(form.WriteAvgCheckBox->isChecked());
    EXPECT_EQ(V.BufAvgEnd, 4);
    EXPECT_EQ(V.WriteAvgEnd, 1);
    EXPECT_FALSE(d->avgEndCursor()->isVisible());
}

// The buf/write display while a real recorder runs two runs over the same writes: the points stay
// inside the axis although the processed bufs count on, and the cursor lines stay hidden.
TEST(MainFormHost, BufWriteDisplayDuringALiveAcquisitionOfTwoRuns)
{
    V = TViewerGlobals{};
    SimHarness sim("[Dimensions]\nNbrSamples=500\nNbrSegments=2\nNbrWaveforms=10\nNbrBufs=3\nNbrWrites=2\n"
                   "NbrRuns=2\n[Timing]\nTofPeriodNs=20000\nBlockPeriodNs=5000000\n"
                   "[Calibration]\nMaxMass=100\n[Compounds]\nCompound=N2, 50\n[Files]\nWriteDataFile=0\n");
    ASSERT_TRUE(sim.start());
    V.LinkBufWrite = true;
    V.MaxUpdateFrequency = 50;
    QTemporaryDir dir;
    auto formOwner = makeForm(dir);
    TMainForm &form = *formOwner;
    auto *live = new LiveSourceController(form);
    auto *d = qobject_cast<TWriteDisplay *>(form.openChild(ChildKind::BufWrite));
    ASSERT_NE(d, nullptr);

    int most = 0, polls = 0;
    bool linesShown = false;
    int64_t processed = 0;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (!form.AcqLoopRunning || d->profileSeries().empty())
            return;
        ++polls;
        processed = std::max<int64_t>(processed, live->liveFill().descriptor().TotalBufsProcessed);
        most = std::max(most, d->profileSeries()[0]->dataCount());
        linesShown = linesShown || d->currentCursor()->isVisible() || d->avgEndCursor()->isVisible();
    });
    poll.start(5);
    ASSERT_EQ(VmStartAcquisition(), VM_SUCCESS);
    live->AcquisitionLoop();
    poll.stop();

    ASSERT_GT(polls, 0);
    EXPECT_GT(processed, 6); // the second run counted on
    EXPECT_LE(most, 6);
    EXPECT_FALSE(linesShown);
    // After the acquisition: every point, and the current line back.
    form.UpdateDisplays();
    EXPECT_EQ(d->profileSeries()[0]->dataCount(), 6);
    EXPECT_TRUE(d->currentCursor()->isVisible());
    // The window scaled itself to the data it was opened without.
    const QCPRange y = d->chart()->yAxis->range();
    for (auto it = d->profileSeries()[0]->data()->constBegin();
         it != d->profileSeries()[0]->data()->constEnd(); ++it)
        EXPECT_TRUE(y.contains(it->value)) << it->value << " outside " << y.lower << ".." << y.upper;
}

// "reset average spectrum" during an acquisition takes the recorder's running sums and spectrum
// count as the new baseline of the live "Average"; outside an acquisition it changes nothing, and
// the baseline is dropped when the acquisition ends.
TEST(MainFormHost, ResetAverageSpectrumTakesTheRunningSumsAsBaseline)
{
    V = TViewerGlobals{};
    // Two writes of three bufs; the recorder waits after the first write until it is continued.
    SimHarness sim("[Dimensions]\nNbrSamples=500\nNbrSegments=2\nNbrWaveforms=10\nNbrBufs=3\nNbrWrites=2\n"
                   "[Timing]\nTofPeriodNs=20000\nBlockPeriodNs=5000000\n"
                   "[Acquisition]\nManualContinue=1\nSecondTof=1\n"
                   "[Calibration]\nMaxMass=100\n[Compounds]\nCompound=N2, 50\n[Files]\nWriteDataFile=0\n");
    ASSERT_TRUE(sim.start());
    QTemporaryDir dir;
    auto formOwner = makeForm(dir);
    TMainForm &form = *formOwner;
    auto *live = new LiveSourceController(form);
    QWidget *display = form.openChild(ChildKind::Spectrum);
    ASSERT_NE(display, nullptr);
    auto *reset = display->findChild<QPushButton *>(QStringLiteral("ResetAvgSpecButton"));
    ASSERT_NE(reset, nullptr);

    form.Cache.SpectraTotal = 120;
    reset->click();
    EXPECT_EQ(form.Cache.SpectraAtReset, 0);

    std::vector<double> raw, raw2, atReset, atReset2;
    int64_t spectraAtReset = -1, spectraTotal = -1;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        // Once the viewer has shown the whole first write and the recorder waits.
        if (spectraAtReset >= 0 || !VmManualContinueNeeded() || live->liveFill().lastProcessedBufs() != 3)
            return;
        raw.assign(size_t(V.NbrSamples), 0.0);
        raw2.assign(size_t(V.NbrSamples), 0.0);
        ASSERT_EQ(VmGetSumSpectrumFromShMem(raw.data(), 0), VM_SUCCESS);
        ASSERT_EQ(VmGetSumSpectrum2FromShMem(raw2.data(), 0), VM_SUCCESS);
        reset->click();
        atReset = form.Cache.SumSpectrumAtReset;
        atReset2 = form.Cache.SumSpectrum2AtReset;
        spectraAtReset = form.Cache.SpectraAtReset;
        spectraTotal = form.Cache.SpectraTotal;
        VmContinueAcquisition();
    });
    poll.start(20);
    ASSERT_EQ(VmStartAcquisition(), VM_SUCCESS);
    live->AcquisitionLoop();
    poll.stop();

    ASSERT_GE(spectraAtReset, 0) << "the acquisition never waited after its first write";
    EXPECT_GT(*std::max_element(raw.begin(), raw.end()), 0.0);
    EXPECT_EQ(atReset, raw);
    EXPECT_EQ(atReset2, raw2);
    EXPECT_GT(spectraTotal, 0);
    EXPECT_EQ(spectraAtReset, spectraTotal);
    EXPECT_EQ(form.Cache.SpectraAtReset, 0);
    EXPECT_EQ(*std::max_element(form.Cache.SumSpectrumAtReset.begin(), form.Cache.SumSpectrumAtReset.end()),
              0.0);
}
