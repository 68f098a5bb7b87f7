// SPDX-License-Identifier: GPL-3.0-or-later
// The file properties window, the registered data display and the log entries inside the main
// window: entries written to a generated data file and to a running corvixrec-sim and read back.
#include "../common/no_recorder.h"
#include "acquisition.h"
#include "data_file_writer.h"
#include "live_source_controller.h"
#include "log_entry_dialog.h"
#include "log_entry_rules.h"
#include "main_form.h"
#include "main_form_host.h"
#include "properties_window.h"
#include "registered_data_display.h"
#include "sim_harness.h"
#include "time_texts.h"
#include "viewer_globals.h"

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMdiSubWindow>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <chrono>
#include <functional>
#include <gtest/gtest.h>
#include <memory>

using namespace corvix;

namespace {

std::unique_ptr<TMainForm> makeForm(const QTemporaryDir &dir)
{
    TMainForm::Options o;
    o.SettingsPath = dir.filePath(QStringLiteral("CorvixViewer.ini")).toStdString();
    o.Terminate = [] {};
    auto form = std::make_unique<TMainForm>(std::make_unique<NoRecorder>(), std::move(o));
    registerDisplays(*form);
    // The tests set the state themselves; no tick changes it meanwhile.
    form->Timer()->stop();
    return form;
}

// Processes events until cond holds; false when it did not within the limit.
bool pumpUntil(const std::function<bool()> &cond, std::chrono::milliseconds limit = std::chrono::seconds(20))
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!cond()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QTest::qWait(5);
    }
    return true;
}

// A small data file written as the recorder writes one.
std::string writeDataFile(const QTemporaryDir &dir, const char *name, uint64_t timeZero)
{
    const std::string path = dir.filePath(QString::fromLatin1(name)).toStdString();
    datafile::DataFileSettings s;
    s.nbrSamples = 200;
    s.nbrBufs = 2;
    s.acquisitionTimeZero = timeZero;
    s.configurationFile = "C:\\Corvix\\Config\\tof.ini";
    auto w = datafile::DataFileWriter::create(path, s);
    if (!w)
        return {};
    std::vector<float> spectrum(200, 1.0f);
    for (int b = 0; b < 2; ++b)
        w->writeBuf(0, b, spectrum.data(), nullptr, b);
    w->completeWrite(0);
    w->close();
    return path;
}

// Runs check on the next modal window once it is up, then closes it.
void onNextModal(const std::function<void(QWidget *)> &check)
{
    QTimer::singleShot(0, [check] {
        QWidget *modal = nullptr;
        pumpUntil([&] { return (modal = QApplication::activeModalWidget()) != nullptr; });
        if (modal) {
            check(modal);
            modal->close();
        }
    });
}

TAddLogEntryForm *logDialog(TMainForm &form)
{
    return qobject_cast<TAddLogEntryForm *>(form.child(ChildKind::AddLogEntry));
}

// Fills the dialog, presses "Add log entry" and waits for it to close.
void addEntry(TMainForm &form, const QString &custom, const QString &text)
{
    TAddLogEntryForm *d = logDialog(form);
    ASSERT_NE(d, nullptr);
    d->CustomTimeEdit->setText(custom);
    d->LogTextEdit->setText(text);
    d->AddButton->click();
    EXPECT_EQ(d->AddButton->text(), QStringLiteral("Log entry added"));
    EXPECT_TRUE(pumpUntil([&] { return form.child(ChildKind::AddLogEntry) == nullptr; }));
}

} // namespace

// Shift-click adds to the open file; a plain click lists the file's log.
TEST(LogEntries, AddedToADataFileAndListed)
{
    V = TViewerGlobals{};
    QTemporaryDir dir;
    auto formOwner = makeForm(dir);
    TMainForm &form = *formOwner;
    const uint64_t t0 = uint64_t(fileTimeOf(QDateTime(QDate(2025, 3, 1), QTime(10, 0), QTimeZone::utc())));
    const std::string path = writeDataFile(dir, "logged.h5", t0);
    ASSERT_FALSE(path.empty());

    // Without a file: nothing to add to.
    form.AddLogEntryButton->setEnabled(true);
    QString message;
    onNextModal([&](QWidget *m) {
        if (auto *label = m->findChild<QLabel *>(QStringLiteral("qt_msgbox_label")))
            message = label->text();
    });
    QTest::mouseClick(form.AddLogEntryButton, Qt::LeftButton);
    EXPECT_EQ(message, QStringLiteral("No HDF5 data available"));

    form.TimerTimer(); // the first tick, before any file
    form.DataFileName = path;
    V.AcquisitionTimeZero = t0;
    form.setFileActions({true, true, true});
    // Later ticks without a recorder leave the file's log reachable.
    form.TimerTimer();
    form.TimerTimer();
    ASSERT_TRUE(form.AddLogEntryButton->isEnabled());
    EXPECT_EQ(form.AddLogEntryButton->text(), QStringLiteral("Show DAQ log"));

    // A custom time of 12.5 s, a text the libraries must cut, a custom time that is no number.
    QTest::mouseClick(form.AddLogEntryButton, Qt::LeftButton, Qt::ShiftModifier);
    ASSERT_NE(logDialog(form), nullptr);
    EXPECT_FALSE(logDialog(form)->target().Acquisition);
    const std::string added1 = logDialog(form)->TimeLabel->text().toStdString();
    addEntry(form, QStringLiteral("12.5"), QStringLiteral("valve opened"));

    QTest::mouseClick(form.AddLogEntryButton, Qt::LeftButton, Qt::ShiftModifier);
    addEntry(form, QString(), QString(255, QChar(0xE9))); // é: two bytes each in the file

    QTest::mouseClick(form.AddLogEntryButton, Qt::LeftButton, Qt::ShiftModifier);
    ASSERT_NE(logDialog(form), nullptr);
    const int64_t start3 = logDialog(form)->startStamp();
    const std::string added3 = logDialog(form)->TimeLabel->text().toStdString();
    addEntry(form, QStringLiteral("soon"), QStringLiteral("pump"));

    const std::vector<StoredLogEntry> log = readFileLog(path);
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0].Stamp, int64_t(t0) + 125000000);
    EXPECT_EQ(log[0].Text, "valve opened (added " + added1 + ")");
    EXPECT_EQ(log[1].Text.size(), 254u);
    EXPECT_EQ(QString::fromStdString(log[1].Text), QString(127, QChar(0xE9)));
    EXPECT_EQ(log[2].Stamp, start3);
    EXPECT_EQ(log[2].Text, "pump (added " + added3 + ")");
    ASSERT_EQ(form.AcquisitionLog.size(), 3u);
    EXPECT_EQ(form.AcquisitionLog[0].Time, t0 + 125000000);

    // The log display lists them with their time of day in UTC.
    QString shown;
    onNextModal([&](QWidget *m) {
        if (auto *memo = m->findChild<QPlainTextEdit *>(QStringLiteral("LogMemo")))
            shown = memo->toPlainText();
        EXPECT_EQ(m->windowTitle(), QStringLiteral("Acquisition Log"));
    });
    QTest::mouseClick(form.AddLogEntryButton, Qt::LeftButton);
    EXPECT_TRUE(shown.startsWith(QStringLiteral("1\t10:00:12\tvalve opened (added "))) << shown.toStdString();
    EXPECT_EQ(shown.count(QLatin1Char('\n')), 2);

    // A file without entries shows an empty log.
    const std::string empty = writeDataFile(dir, "empty.h5", t0);
    form.DataFileName = empty;
    shown = QStringLiteral("?");
    onNextModal([&](QWidget *m) {
        if (auto *memo = m->findChild<QPlainTextEdit *>(QStringLiteral("LogMemo")))
            shown = memo->toPlainText();
    });
    QTest::mouseClick(form.AddLogEntryButton, Qt::LeftButton);
    EXPECT_EQ(shown, QString());
    VmCloseAll();
}

// A failed add keeps the dialog open: "Failed", then "Try again" for the acquisition, a message
// for the file.
TEST(LogEntries, FailuresKeepTheDialogOpen)
{
    const QByteArray session = qgetenv("CORVIX_SESSION");
    qputenv("CORVIX_SESSION", "props-none"); // no recorder, so no acquisition to add to
    QTemporaryDir dir;
    int added = 0;
    auto count = [&added](int64_t, const std::string &) { ++added; };

    TAddLogEntryForm live({true, std::string(), 0}, count);
    live.show();
    live.LogTextEdit->setText(QStringLiteral("lost?"));
    live.AddButton->click();
    EXPECT_EQ(live.AddButton->text(), QStringLiteral("Failed"));
    EXPECT_TRUE(pumpUntil([&] { return live.AddButton->text() == QStringLiteral("Try again"); }));
    EXPECT_TRUE(live.isVisible());

    TAddLogEntryForm file({false, dir.filePath(QStringLiteral("missing.h5")).toStdString(), 0}, count);
    file.show();
    QString message;
    onNextModal([&](QWidget *m) {
        if (auto *label = m->findChild<QLabel *>(QStringLiteral("qt_msgbox_label")))
            message = label->text();
    });
    file.AddButton->click();
    EXPECT_EQ(message, QStringLiteral("Error adding log entry."));
    EXPECT_TRUE(file.isVisible());
    EXPECT_TRUE(file.AddButton->isEnabled());
    EXPECT_EQ(added, 0);
    if (session.isNull())
        qunsetenv("CORVIX_SESSION");
    else
        qputenv("CORVIX_SESSION", session);
}

// Properties of an open file (modal) and "Nothing to show..." without file or acquisition.
TEST(PropertiesWindow, FileAndNothingToShow)
{
    V = TViewerGlobals{};
    QTemporaryDir dir;
    auto formOwner = makeForm(dir);
    TMainForm &form = *formOwner;
    // No recorder in this session: no acquisition to show.
    const QByteArray session = qgetenv("CORVIX_SESSION");
    qputenv("CORVIX_SESSION", "props-none");

    ASSERT_TRUE(form.ShowProperties->isEnabled());
    form.ShowProperties->trigger();
    auto *w = form.findChild<TFileInfoForm *>();
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->windowTitle(), QStringLiteral("Nothing to show..."));
    EXPECT_EQ(w->findChild<QLabel *>(QStringLiteral("MinMassLabel"))->text(), QStringLiteral("0 Th"));
    EXPECT_EQ(w->findChild<QLabel *>(QStringLiteral("RunLabel"))->text(), QStringLiteral("0 of 0"));
    EXPECT_FALSE(w->findChild<QLabel *>(QStringLiteral("TofDataLabel"))->isEnabled());
    // A second "Show properties" replaces the window.
    QPointer<TFileInfoForm> first = w;
    form.ShowProperties->trigger();
    EXPECT_TRUE(first.isNull());
    delete form.findChild<TFileInfoForm *>();

    const std::string path = writeDataFile(dir, "shown.h5", 0);
    form.DataFileName = path;
    std::map<QString, QString> texts;
    onNextModal([&](QWidget *m) {
        texts[QStringLiteral("caption")] = m->windowTitle();
        for (const char *name : {"ConfigFileLabel", "NbrSamplesLabel", "TofDataDimsLabel", "DaqStartLabel"})
            if (auto *l = m->findChild<QLabel *>(QString::fromLatin1(name)))
                texts[QString::fromLatin1(name)] = l->text();
    });
    form.ShowProperties->trigger();
    EXPECT_EQ(texts[QStringLiteral("caption")], QStringLiteral("Properties of shown.h5"));
    EXPECT_EQ(texts[QStringLiteral("ConfigFileLabel")], QStringLiteral("tof.ini"));
    EXPECT_EQ(texts[QStringLiteral("NbrSamplesLabel")], QStringLiteral("200"));
    EXPECT_EQ(texts[QStringLiteral("TofDataDimsLabel")], QStringLiteral("(200 x 1 x 2 x 1)"));
    EXPECT_TRUE(texts[QStringLiteral("DaqStartLabel")].endsWith(QStringLiteral("00:00:00")))
        << texts[QStringLiteral("DaqStartLabel")].toStdString();
    EXPECT_EQ(form.findChild<TFileInfoForm *>(), nullptr); // freed after the modal show
    VmCloseAll();
    if (session.isNull())
        qunsetenv("CORVIX_SESSION");
    else
        qputenv("CORVIX_SESSION", session);
}

// One page per source, captions shown as stored, values in the user's number format, pages found
// by the stored name; a new list of sources brings new pages.
TEST(RegisteredDataDisplay, PagesAndValues)
{
    V = TViewerGlobals{};
    QTemporaryDir dir;
    auto formOwner = makeForm(dir);
    TMainForm &form = *formOwner;
    const QString dec = QLocale().decimalPoint();

    auto *empty = qobject_cast<TRegDataSourceForm *>(form.openChild(ChildKind::RegisteredData));
    ASSERT_NE(empty, nullptr);
    EXPECT_TRUE(empty->isWindow());
    EXPECT_EQ(qobject_cast<QMdiSubWindow *>(empty->parentWidget()), nullptr);
    EXPECT_EQ(empty->windowTitle(), QStringLiteral("Registered data sources"));
    EXPECT_EQ(empty->RegDataPageControl->count(), 0);
    EXPECT_EQ(empty->RegDataPageControl->height(), 0);
    EXPECT_FALSE(form.NewChild[7]->isEnabled());

    V.RegDataSources = {{"/Inlet & Pump", {1.5, 1e-9, 3}, {"p", "q"}, 0},
                        {"/Same", {1.25}, {"first"}, 0},
                        {"/Same", {2.5}, {"second"}, 0},
                        {"/Empty", {}, {}, 0}};
    form.UpdateDisplays();
    auto *d = qobject_cast<TRegDataSourceForm *>(form.child(ChildKind::RegisteredData));
    ASSERT_EQ(d, empty);
    QTabWidget *tabs = d->RegDataPageControl;
    ASSERT_EQ(tabs->count(), 4);
    EXPECT_EQ(tabs->tabText(0), QStringLiteral("/Inlet && Pump"));
    EXPECT_EQ(TRegDataSourceForm::pageSourceName(tabs->widget(0)), "/Inlet & Pump");
    EXPECT_GT(tabs->height(), 0);
    auto label = [&](int page, const char *name) {
        return tabs->widget(page)->findChild<QLabel *>(QString::fromLatin1(name))->text();
    };
    EXPECT_EQ(label(0, "DescLabel"), QStringLiteral("no description\nno description\nno description\n"));
    EXPECT_EQ(label(0, "ValLabel"), QStringLiteral("1%11\n1e-09\n3\n").arg(dec + QStringLiteral("5")));
    EXPECT_EQ(label(1, "DescLabel"), QStringLiteral("first\n"));
    EXPECT_EQ(label(2, "DescLabel"), QStringLiteral("second\n"));
    EXPECT_EQ(label(3, "ValLabel"), QString());

    // New values: rewritten by stored name, duplicates show the first source's values.
    V.RegDataSources[0].Data = {2.75, 0, 123456789012};
    V.RegDataSources[1].Data = {7};
    form.UpdateDisplays();
    EXPECT_EQ(label(0, "ValLabel"), QStringLiteral("2%1\n0\n123456789012\n").arg(dec + QStringLiteral("75")));
    EXPECT_EQ(label(1, "ValLabel"), QStringLiteral("7\n"));
    EXPECT_EQ(label(2, "ValLabel"), QStringLiteral("7\n"));

    // Another file's sources replace the pages.
    V.RegDataSources = {{"/Other", {4}, {"x"}, 1}};
    form.UpdateDisplays();
    ASSERT_EQ(tabs->count(), 1);
    EXPECT_EQ(tabs->tabText(0), QStringLiteral("/Other"));

    d->close();
    EXPECT_TRUE(pumpUntil([&] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return form.child(ChildKind::RegisteredData) == nullptr;
    }));
    EXPECT_TRUE(form.NewChild[7]->isEnabled());
}

// During an acquisition: properties from the recorder's descriptor and currentAcquisition.ini, one
// log-entry dialog at a time writing into the acquisition, and a dialog opened for the data file
// before the start still writing into that file.
TEST(LogEntries, LiveAcquisitionAndFixedTarget)
{
    V = TViewerGlobals{};
    SimHarness sim("[Dimensions]\nNbrSamples=500\nNbrWaveforms=10\nNbrBufs=4\nNbrWrites=3\n"
                   "[Timing]\nTofPeriodNs=20000\nBlockPeriodNs=50000000\n"
                   "[Acquisition]\nManualContinue=1\nTimingMode=5\n"
                   "[Calibration]\nMaxMass=100\n[Compounds]\nCompound=N2, 50\n");
    ASSERT_TRUE(sim.start());
    QTemporaryDir dir;
    auto formOwner = makeForm(dir);
    TMainForm &form = *formOwner;
    auto *live = new LiveSourceController(form);

    // The recorder is up but not acquiring: nothing to show yet.
    form.ShowProperties->trigger();
    ASSERT_NE(form.findChild<TFileInfoForm *>(), nullptr);
    EXPECT_EQ(form.findChild<TFileInfoForm *>()->windowTitle(), QStringLiteral("Nothing to show..."));

    const std::string file = writeDataFile(dir, "before.h5", 0);
    form.DataFileName = file;
    form.setFileActions({true, true, true});
    QTest::mouseClick(form.AddLogEntryButton, Qt::LeftButton, Qt::ShiftModifier);
    QPointer<TAddLogEntryForm> fileDialog = logDialog(form);
    ASSERT_FALSE(fileDialog.isNull());

    bool done = false;
    QString caption, samples, controller;
    int dialogsAfterTwoClicks = -1;
    bool acquisitionTarget = false;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (done || !form.AcqLoopRunning || !VmDaqActive() || !form.AddLogEntryButton->isEnabled())
            return;
        done = true;
        poll.stop();
        // The dialog for the file, pressed now that an acquisition runs, still writes the file.
        fileDialog->LogTextEdit->setText(QStringLiteral("for the file"));
        fileDialog->AddButton->click();
        EXPECT_EQ(fileDialog->AddButton->text(), QStringLiteral("Log entry added"));
        pumpUntil([&] { return fileDialog.isNull(); });

        form.ShowProperties->trigger();
        if (auto *w = form.findChild<TFileInfoForm *>()) {
            caption = w->windowTitle();
            samples = w->findChild<QLabel *>(QStringLiteral("NbrSamplesLabel"))->text();
            controller = w->findChild<QLabel *>(QStringLiteral("TimingControllerLabel"))->text();
            w->close();
        }

        QTest::mouseClick(form.AddLogEntryButton, Qt::LeftButton);
        QTest::mouseClick(form.AddLogEntryButton, Qt::LeftButton);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        dialogsAfterTwoClicks = int(form.findChildren<TAddLogEntryForm *>().size());
        if (TAddLogEntryForm *d = logDialog(form)) {
            acquisitionTarget = d->target().Acquisition;
            d->LogTextEdit->setText(QStringLiteral("live note"));
            d->AddButton->click();
            EXPECT_EQ(d->AddButton->text(), QStringLiteral("Log entry added"));
        }
        VmStopAcquisition();
    });
    poll.start(20);
    ASSERT_EQ(VmStartAcquisition(), VM_SUCCESS);
    live->AcquisitionLoop();
    poll.stop();

    ASSERT_TRUE(done) << "the acquisition loop never ran with the button enabled";
    EXPECT_EQ(caption, QStringLiteral("Properties of current acquisition"));
    EXPECT_EQ(samples, QStringLiteral("500"));
    EXPECT_EQ(controller, QStringLiteral("National Instruments PCIe-6251"));
    EXPECT_EQ(dialogsAfterTwoClicks, 1);
    EXPECT_TRUE(acquisitionTarget);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(form.child(ChildKind::AddLogEntry), nullptr); // closed when the acquisition ended

    const std::vector<StoredLogEntry> fileLog = readFileLog(file);
    ASSERT_EQ(fileLog.size(), 1u);
    EXPECT_EQ(fileLog[0].Text, "for the file");

    TAcqDescriptor d{};
    ASSERT_EQ(VmGetDescriptor(&d), VM_SUCCESS);
    const std::string recorded = d.CurrentDataFile;
    ASSERT_FALSE(recorded.empty());
    bool found = false;
    std::string texts;
    pumpUntil([&] {
        const std::vector<StoredLogEntry> log = readFileLog(recorded);
        VmCloseAll();
        texts.clear();
        for (const StoredLogEntry &e : log) {
            texts += e.Text + "|";
            if (e.Text == "live note")
                found = e.Stamp >= d.AcquisitionTimeZero;
            EXPECT_NE(e.Text, "for the file");
        }
        return found;
    });
    EXPECT_TRUE(found) << texts;
}
