// SPDX-License-Identifier: GPL-3.0-or-later
// The main window on the offscreen platform: controls found by their names, driven as a user
// would, and checked against V.
#include "daq_status.h"
#include "data_source_label.h"
#include "debug_output.h"
#include "ini_document.h"
#include "main_form.h"
#include "qt_environment.h"
#include "up_down_buttons.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDialog>
#include <QEventLoop>
#include <QLabel>
#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace corvix;
namespace fs = std::filesystem;

namespace {

// Registers a global gtest environment built from QtEnvironment. gtest takes ownership and sets it
// up before the first test, and the pointer is kept only so the call runs at static
// initialisation.
const auto *g_qt = ::testing::AddGlobalTestEnvironment(new corvix::test::QtEnvironment("main_form_tests"));

// A recorder whose answers the test sets; it records the calls that change something.
class ScriptedRecorder : public RecorderLink
{
  public:
    // These are what corvixRunning and daqActive report. Tests flip them between TimerTimer calls
    // to walk the form through the recorder states.
    bool running = false;
    bool active = false;
    // Optional: while null, log drops every entry. makeForm points it at the fixture's vector so a
    // test can compare the exact order of changing calls.
    std::vector<std::string> *calls = nullptr;
    bool corvixRunning() override { return running; }
    bool daqActive() override { return active; }
    // Only the name is recorded; the size and buffer arguments are ignored, here and in
    // registerUserDataBuf.
    void registerUserDataWrite(const std::string &n, int, const char *, int) override
    {
        log("registerWrite " + n);
    }
    void registerUserDataBuf(const std::string &n, int, const char *, int) override
    {
        log("registerBuf " + n);
    }
    void unregisterUserData(const std::string &n) override { log("unregister " + n); }
    void closeRecorder() override { log("closeRecorder"); }
    void cleanup() override { log("cleanup"); }

  private:
    void log(const std::string &c)
    {
        if (calls)
            calls->push_back(c);
    }
};

// A display window that notes when it is redrawn.
class NotingDisplay : public QWidget, public MainFormDisplay
{
  public:
    // The journal is held by reference, so it has to outlive every redraw. The tests keep it in
    // the test body and share one journal across all displays.
    NotingDisplay(std::string name, std::vector<std::string> &journal)
        : m_name(std::move(name)), m_journal(journal)
    {
    }
    // Each redraw appends this display's name, so the journal's order is the order in which the
    // form redrew its windows.
    void RedrawDisplay() override { m_journal.push_back(m_name); }

  private:
    std::string m_name;
    std::vector<std::string> &m_journal;
};

// Runs the event loop until cond holds or the limit passes.
bool pumpUntil(const std::function<bool()> &cond, int limitMs)
{
    // cond is checked before each 20 ms wait, so a condition already true returns at once. waited
    // counts nominal waits, not real time: with limitMs 5000 it gives up after 251 waits, at
    // waited 5020.
    for (int waited = 0; !cond(); waited += 20) {
        if (waited > limitMs)
            return false;
        QTest::qWait(20);
    }
    return true;
}

// Each test gets a fresh V and its own temp directory for the settings file. makeForm builds the
// form on demand, so a test can write settings before the form reads them.
class MainFormTest : public ::testing::Test
{
  protected:
    fs::path dir;
    std::vector<std::string> calls;
    // Non-owning: makeForm moves the ScriptedRecorder into the form, so this pointer is valid only
    // while form holds that same instance.
    ScriptedRecorder *recorder = nullptr;
    std::unique_ptr<TMainForm> form;
    // Counts calls of the Terminate callback given in Options; tests use it to check the form ends
    // exactly once.
    int terminated = 0;

    void SetUp() override
    {
        // V is global state the form reads and writes. Resetting it keeps one test's peaks, states
        // and link setting from reaching the next.
        V = TViewerGlobals{};
        // The process id and the test name keep concurrent runs and separate tests from sharing
        // one settings file.
        dir = fs::temp_directory_path() / ("corvix-mainform-" + std::to_string(::getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears leftovers from an earlier run that had the same pid, so every test starts without
        // a settings file.
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override
    {
        // The form, and the recorder it owns, is released before the directory it was given is
        // removed.
        form.reset();
        fs::remove_all(dir);
    }

    std::string settingsPath() const { return (dir / "CorvixViewer.ini").string(); }

    // A second call builds the new form before the assignment destroys the old one. recorder is
    // re-pointed first, so it always names the newest form's recorder.
    void makeForm(std::vector<std::string> args = {"corvix-viewer"})
    {
        auto r = std::make_unique<ScriptedRecorder>();
        r->calls = &calls;
        recorder = r.get();
        TMainForm::Options o;
        o.SettingsPath = settingsPath();
        o.Arguments = std::move(args);
        o.Terminate = [this] { ++terminated; };
        form = std::make_unique<TMainForm>(std::move(r), std::move(o));
    }

    // Searches the whole child tree by object name. A missing name fails the test through
    // EXPECT_NE but still returns null to the caller.
    template <class T> T *find(const char *name) const
    {
        T *w = form->findChild<T *>(QString::fromLatin1(name));
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
    UpDownButtons *upDown(const char *name) const { return find<UpDownButtons>(name); }
    // selectAll makes the typed text replace the contents instead of being inserted. keyClicks
    // sends one key at a time, so the form sees each intermediate text, such as "-" then "-5".
    void type(const char *edit, const char *text) const
    {
        QLineEdit *e = find<QLineEdit>(edit);
        e->selectAll();
        QTest::keyClicks(e, QString::fromLatin1(text));
    }
    // The arrow is found by object name, "Up" or "Down", among the tool buttons inside the
    // UpDownButtons widget.
    void click(const char *upDownName, const char *arrow) const
    {
        QToolButton *b = upDown(upDownName)->findChild<QToolButton *>(QString::fromLatin1(arrow));
        QTest::mouseClick(b, Qt::LeftButton);
    }
    // Sets every axis count in V and fills the peak list with masses 10, 11, … and labels P0, P1,
    // …. Peak 3 gets mass 13 and label "P3". The profile selectors are rebuilt before the refresh
    // so they reflect the new list.
    void setDims(int peaks, int segments, int bufs, int writes)
    {
        V.NbrPeaks = peaks;
        V.NbrSegments = segments;
        V.NbrBufs = bufs;
        V.NbrWrites = writes;
        V.PeakList.assign(size_t(peaks), TPeakPar{});
        for (int i = 0; i < peaks; ++i) {
            V.PeakList[size_t(i)].Mass = float(10 + i);
            std::snprintf(V.PeakList[size_t(i)].Label, 64, "P%d", i);
        }
        form->RebuildProfileComboBoxes();
        form->UpdateDisplays();
    }
};

} // namespace

TEST_F(MainFormTest, ControlsCarryTheirNames)
{
    makeForm();
    for (const char *name : {"CurrPeakEdit", "CurrSegmentEdit", "SegmentAvgEdit", "CurrBufEdit", "BufAvgEdit",
                             "CurrWriteEdit", "WriteAvgEdit"})
        find<QLineEdit>(name);
    for (const char *name :
         {"SegmentAvgCheckBox", "BufAvgCheckBox", "WriteAvgCheckBox", "LinkBufWriteCheckBox"})
        find<QCheckBox>(name);
    for (const char *name :
         {"Profile1ComboBox", "Profile2ComboBox", "Profile3ComboBox", "Profile4ComboBox", "Profile5ComboBox"})
        find<QComboBox>(name);
    find<QLabel>("DataSourceLabel");
    EXPECT_FALSE(find<QPushButton>("ShowUserBlockButton")->isEnabled());
    EXPECT_FALSE(find<QPushButton>("AddLogEntryButton")->isEnabled());
    EXPECT_FALSE(find<QCheckBox>("LinkBufWriteCheckBox")->isEnabled());
    EXPECT_FALSE(find<QLineEdit>("BufAvgEdit")->isEnabled());
    EXPECT_EQ(form->windowTitle(), "Corvix Viewer");
    EXPECT_EQ(find<QLabel>("StatusPanel1")->text(), "   CorvixRec not running");
    EXPECT_EQ(find<QLabel>("StatusPanel2")->text(), "   No active acquisition");
    EXPECT_EQ(V.VersionText, "Version 1.2.99   25.10.2016");

    // Profile colours: red, blue, fuchsia, teal, maroon.
    const char *colours[] = {"#ff0000", "#0000ff", "#ff00ff", "#008080", "#800000"};
    for (int k = 1; k <= 5; ++k) {
        // Builds the names Profile1ComboBox to Profile5ComboBox; colours[k - 1] pairs each k with
        // its colour.
        const auto *combo =
            find<QComboBox>(QStringLiteral("Profile%1ComboBox").arg(k).toLatin1().constData());
        EXPECT_EQ(combo->palette().color(QPalette::Text).name(), colours[k - 1]);
    }

    // Features of windows and sources not present in this build are offered but disabled.
    QStringList captions;
    // Captions from every menu are pooled, so a caption counts wherever it sits. Each menu bar
    // action is expected to carry a menu.
    for (QAction *menu : form->menuBar()->actions())
        for (QAction *a : menu->menu()->actions())
            captions << a->text();
    for (const char *c : {"&Open HDF5", "Close HDF5", "Show properties", "Export Data...", "E&xit", "&Start",
                          "S&top", "Show HDF5 settings", "&New...", "Tile Horiz./Vert.", "&About..."})
        EXPECT_TRUE(captions.contains(QString::fromLatin1(c))) << c;
    // These are looked up by object name, which differs from the captions checked above.
    for (const char *name :
         {"OpenHDF1", "AcquisitionStart", "ShowProperties", "NewSpectrumDisplay", "ExportMdf"})
        EXPECT_FALSE(find<QAction>(name)->isEnabled()) << name;
    EXPECT_TRUE(find<QAction>("CloseRecorderOnExit")->isChecked());
    EXPECT_TRUE(find<QAction>("WindowTileHorizVert")->isEnabled());
}

TEST_F(MainFormTest, PeakEditEdgeCases)
{
    makeForm();
    setDims(10, 1, 1, 1);
    // The label carries the peak count, 10 here.
    EXPECT_EQ(find<QLabel>("CurrPeakLabel")->text(), "Peak (10)");
    struct Case
    {
        const char *text;
        int expected;
    };
    // With 10 peaks the valid range is 0 to 9. "x" is no number and leaves peak 4 in place, "-5"
    // ends at 0, "25" ends at 9, and "3" sets 3.
    const Case cases[] = {{"4", 4}, {"x", 4}, {"-5", 0}, {"25", 9}, {"3", 3}};
    for (const Case &c : cases) {
        type("CurrPeakEdit", c.text);
        EXPECT_EQ(V.CurrentPeak, c.expected) << c.text;
    }
    // The first profile selector follows the current peak: index 3 is mass 13, label P3, shown
    // with three decimals.
    EXPECT_EQ(find<QComboBox>("Profile1ComboBox")->currentIndex(), 3);
    EXPECT_EQ(find<QComboBox>("Profile1ComboBox")->currentText(), "13.000 Th   P3");

    // Down from peak 3 gives 2.
    click("CurrPeakUpDown", "Down");
    EXPECT_EQ(V.CurrentPeak, 2);

    // Choosing a peak in the first profile selector moves the peak selector.
    QComboBox *p1 = find<QComboBox>("Profile1ComboBox");
    p1->setCurrentIndex(7);
    // setCurrentIndex alone does not emit activated, which Qt emits only for a user's choice. The
    // test emits it by hand to stand for a click in the list.
    emit p1->activated(7);
    EXPECT_EQ(V.CurrentPeak, 7);
    EXPECT_EQ(find<QLineEdit>("CurrPeakEdit")->text(), "7");

    QComboBox *p3 = find<QComboBox>("Profile3ComboBox");
    // Profile 3 lists "none" ahead of the 10 peaks, so it has 11 entries. The chosen index, 5, is
    // what ends up in SelectedPeak3.
    ASSERT_EQ(p3->count(), 11);
    EXPECT_EQ(p3->itemText(0), "none");
    p3->setCurrentIndex(5);
    emit p3->activated(5);
    EXPECT_EQ(V.SelectedPeak3, 5);
}

TEST_F(MainFormTest, NoPeaks)
{
    makeForm();
    setDims(0, 3, 3, 3);
    // With zero peaks the peak up-down tops out at 0 and the first selector is empty. Profile 2
    // still holds one entry.
    EXPECT_EQ(upDown("CurrPeakUpDown")->maximum(), 0);
    EXPECT_EQ(find<QComboBox>("Profile1ComboBox")->count(), 0);
    EXPECT_EQ(find<QComboBox>("Profile2ComboBox")->count(), 1);
    // Up with a maximum of 0 leaves the peak at 0.
    click("CurrPeakUpDown", "Up");
    EXPECT_EQ(V.CurrentPeak, 0);
}

TEST_F(MainFormTest, AverageBoxes)
{
    makeForm();
    setDims(1, 8, 4, 3);
    // 8 segments, current 2. Checking Avg stretches the end to the last segment, 7, and enables
    // the edit. Typing 5 sets the end to 5, and unchecking collapses it back to the current
    // segment, 2.
    type("CurrSegmentEdit", "2");
    find<QCheckBox>("SegmentAvgCheckBox")->setChecked(true);
    EXPECT_EQ(V.SegmentAvgEnd, 7);
    EXPECT_TRUE(find<QLineEdit>("SegmentAvgEdit")->isEnabled());
    type("SegmentAvgEdit", "5");
    EXPECT_EQ(V.SegmentAvgEnd, 5);
    find<QCheckBox>("SegmentAvgCheckBox")->setChecked(false);
    EXPECT_EQ(V.SegmentAvgEnd, 2);

    // Buf "Avg." on the last buf keeps the range at that buf.
    type("CurrBufEdit", "3");
    // With 4 bufs, buf 3 is the last, so the end stays at 3.
    find<QCheckBox>("BufAvgCheckBox")->setChecked(true);
    EXPECT_EQ(V.BufAvgEnd, 3);

    // Write "Avg." on the last write never points past the write axis.
    type("CurrWriteEdit", "2");
    find<QCheckBox>("WriteAvgCheckBox")->setChecked(true);
    EXPECT_EQ(V.WriteAvgEnd, 2);
    // With 3 writes the last is 2, so a typed 9 ends at 2. Unchecking leaves the end at the
    // current write and disables the edit.
    type("WriteAvgEdit", "9");
    EXPECT_EQ(V.WriteAvgEnd, 2);
    find<QCheckBox>("WriteAvgCheckBox")->setChecked(false);
    EXPECT_EQ(V.WriteAvgEnd, 2);
    EXPECT_FALSE(find<QLineEdit>("WriteAvgEdit")->isEnabled());

    // The write range up-down stops at the last write; the buf range up-down wraps.
    type("CurrWriteEdit", "0");
    find<QCheckBox>("WriteAvgCheckBox")->setChecked(true);
    // From write 0, checking gives an end of 1. Two Up clicks stop at 2, the last write, not
    // wrapping to 0.
    EXPECT_EQ(V.WriteAvgEnd, 1);
    click("WriteAvgUpDown", "Up");
    click("WriteAvgUpDown", "Up");
    EXPECT_EQ(V.WriteAvgEnd, 2);
    find<QCheckBox>("BufAvgCheckBox")->setChecked(false);
    type("CurrBufEdit", "2");
    find<QCheckBox>("BufAvgCheckBox")->setChecked(true);
    // With 4 bufs and current buf 2, one Up leaves the end at 2, back at the current buf, where
    // the write range above stopped at its end.
    click("BufAvgUpDown", "Up");
    EXPECT_EQ(V.BufAvgEnd, 2);
}

TEST_F(MainFormTest, LinkedBoxesFollowEachOther)
{
    makeForm();
    // Set before setDims so the rebuild shows the link box already checked.
    V.LinkBufWrite = true;
    setDims(1, 1, 4, 3);
    EXPECT_TRUE(find<QCheckBox>("LinkBufWriteCheckBox")->isChecked());
    for (const char *first : {"BufAvgCheckBox", "WriteAvgCheckBox"}) {
        // other is whichever box the loop did not pick, so both directions of the link are tried.
        const char *other = std::strcmp(first, "BufAvgCheckBox") == 0 ? "WriteAvgCheckBox" : "BufAvgCheckBox";
        find<QCheckBox>(first)->setChecked(true);
        EXPECT_TRUE(find<QCheckBox>(other)->isChecked()) << first;
        // With 4 bufs and 3 writes, both starting at 0, checking gives ends of 1 on both axes;
        // unchecking returns both to 0.
        EXPECT_EQ(V.BufAvgEnd, 1);
        EXPECT_EQ(V.WriteAvgEnd, 1);
        find<QCheckBox>(first)->setChecked(false);
        EXPECT_FALSE(find<QCheckBox>(other)->isChecked()) << first;
        EXPECT_EQ(V.BufAvgEnd, 0);
        EXPECT_EQ(V.WriteAvgEnd, 0);
    }
}

TEST_F(MainFormTest, BufWrapCarriesIntoWriteWhenLinked)
{
    makeForm();
    V.LinkBufWrite = true;
    setDims(1, 1, 3, 2);
    type("CurrBufEdit", "2");
    // 3 bufs and 2 writes. Buf 2 plus Up gives buf 0 of write 1, and a second Up gives buf 1,
    // still in write 1.
    click("CurrBufUpDown", "Up"); // last buf -> buf 0 of the next write
    EXPECT_EQ(V.CurrentBuf, 0);
    EXPECT_EQ(V.CurrentWrite, 1);
    click("CurrBufUpDown", "Up");
    EXPECT_EQ(V.CurrentWrite, 1);
    click("CurrBufUpDown", "Down");
    click("CurrBufUpDown", "Down"); // buf 0 -> last buf of the previous write
    EXPECT_EQ(V.CurrentBuf, 2);
    EXPECT_EQ(V.CurrentWrite, 0);
    click("CurrBufUpDown", "Up");
    EXPECT_EQ(V.CurrentWrite, 1);
    // Trace from buf 0 of write 1: Down gives buf 2 of write 0, then buf 1, then buf 0. A fourth
    // Down wraps to buf 2 of write 1, the last write.
    click("CurrBufUpDown", "Down"); // buf 0 of write 1 -> last buf of write 0
    click("CurrBufUpDown", "Down");
    click("CurrBufUpDown", "Down");
    click("CurrBufUpDown", "Down"); // buf 0 of write 0 -> last buf of the last write
    EXPECT_EQ(V.CurrentBuf, 2);
    EXPECT_EQ(V.CurrentWrite, 1);

    // The last acquired write stays put; unlinked axes never carry.
    V.DaqState = DaqLastWriteShown;
    type("CurrBufEdit", "2");
    click("CurrBufUpDown", "Up");
    EXPECT_EQ(V.CurrentWrite, 1);
    V.DaqState = 0;
    // Unlinked, buf 2 plus Up wraps to buf 0 and the write stays at 1.
    V.LinkBufWrite = false;
    type("CurrBufEdit", "2");
    click("CurrBufUpDown", "Up");
    EXPECT_EQ(V.CurrentBuf, 0);
    EXPECT_EQ(V.CurrentWrite, 1);
}

TEST_F(MainFormTest, StatusTextsAndSelectorsPerState)
{
    makeForm();
    struct Row
    {
        int state;
        const char *panel1, *panel2;
        bool bufs, writes;
    };
    // Only state 2 disables the buf selectors; states 2 and 3 disable the write selectors. State 4
    // shows "Viewer only" in both panels.
    const Row rows[] = {
        {0, "   CorvixRec not running", "   No active acquisition", true, true},
        {1, "   CorvixRec running", "   No active acquisition", true, true},
        {2, "   CorvixRec running", "   Acquisition active", false, false},
        {3, "   CorvixRec running", "   No active acquisition", true, false},
        {4, "   Viewer only", "   Viewer only", true, true},
    };
    for (const Row &r : rows) {
        V.DaqState = r.state;
        // UpdateStatus is called directly, so each state is reached without a recorder or timer.
        form->UpdateStatus();
        EXPECT_EQ(find<QLabel>("StatusPanel1")->text(), r.panel1) << r.state;
        EXPECT_EQ(find<QLabel>("StatusPanel2")->text(), r.panel2) << r.state;
        EXPECT_EQ(find<QLineEdit>("CurrBufEdit")->isEnabled(), r.bufs) << r.state;
        EXPECT_EQ(find<QCheckBox>("BufAvgCheckBox")->isEnabled(), r.bufs) << r.state;
        EXPECT_EQ(find<QLineEdit>("CurrWriteEdit")->isEnabled(), r.writes) << r.state;
        EXPECT_EQ(find<QCheckBox>("WriteAvgCheckBox")->isEnabled(), r.writes) << r.state;
        // Acquisition control is not part of this build: it stays off in every state.
        EXPECT_FALSE(find<QAction>("AcquisitionStart")->isEnabled()) << r.state;
    }
}

TEST_F(MainFormTest, DataSourceLabelCopiesAndComesBack)
{
    makeForm();
    form->setDataSourceText(QStringLiteral("/data/run 1.h5"));
    auto *label = find<DataSourceLabel>("DataSourceLabel");
    // A plain double-click copies the source as text and shows a message in its place. pumpUntil
    // then waits up to 5 s for the source text to return.
    QTest::mouseDClick(label, Qt::LeftButton);
    EXPECT_EQ(label->text(), "copied to clipboard as text");
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "/data/run 1.h5");
    EXPECT_TRUE(pumpUntil([&] { return label->text() == "/data/run 1.h5"; }, 5000));

    // With Ctrl held, the clipboard gets a file URL built from the local path, space included,
    // offered as text/uri-list.
    QTest::mouseDClick(label, Qt::LeftButton, Qt::ControlModifier);
    EXPECT_EQ(label->text(), "copied to clipboard as file");
    const QMimeData *mime = QGuiApplication::clipboard()->mimeData();
    ASSERT_TRUE(mime->hasUrls());
    EXPECT_EQ(mime->urls().value(0), QUrl::fromLocalFile(QStringLiteral("/data/run 1.h5")));
    EXPECT_TRUE(mime->formats().contains("text/uri-list"));
    // A second double-click while the message shows copies the source, not the message.
    QTest::mouseDClick(label, Qt::LeftButton);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "/data/run 1.h5");
    EXPECT_TRUE(pumpUntil([&] { return label->text() == "/data/run 1.h5"; }, 5000));
}

TEST_F(MainFormTest, DisplaysRedrawInFixedOrder)
{
    makeForm();
    std::vector<std::string> journal;
    const std::pair<ChildKind, const char *> kinds[] = {{ChildKind::RegisteredData, "registered"},
                                                        {ChildKind::Segment, "segment"},
                                                        {ChildKind::Image, "image"},
                                                        {ChildKind::Spectrum, "spectrum"},
                                                        {ChildKind::BufWrite, "bufwrite"},
                                                        {ChildKind::TofTuning, "tuning"},
                                                        {ChildKind::Buf, "buf"}};
    for (const auto &[kind, name] : kinds) {
        const std::string n = name;
        // n is a std::string copied into each factory. journal is captured by reference and shared
        // by all seven displays.
        form->setChildFactory(kind, [&journal, n](TMainForm &) { return new NotingDisplay(n, journal); });
    }
    for (const auto &[kind, name] : kinds)
        ASSERT_NE(form->openChild(kind), nullptr) << name;
    // One window of a kind; its action is off while it is open.
    EXPECT_EQ(form->openChild(ChildKind::Segment), form->child(ChildKind::Segment));
    EXPECT_FALSE(find<QAction>("NewSegmentDisplay")->isEnabled());
    journal.clear();
    // Refresh redraws in a fixed order that differs from the order of opening: spectrum, buf,
    // bufwrite, segment, image, tuning, registered.
    form->Refresh();
    const std::vector<std::string> order = {"spectrum", "buf",    "bufwrite",  "segment",
                                            "image",    "tuning", "registered"};
    EXPECT_EQ(journal, order);

    // The Window menu lists the open windows after its fixed items.
    emit form->WindowMenu->aboutToShow();
    // Emitted twice on purpose: a count of 7 afterwards shows the list is rebuilt each time rather
    // than appended to.
    emit form->WindowMenu->aboutToShow();
    int listed = 0;
    for (QAction *a : form->WindowMenu->actions())
        listed += a->property("windowListEntry").toBool() && !a->isSeparator();
    EXPECT_EQ(listed, 7);

    // The form is shown at 1000x800 before tiling, so the MDI area has a real size to divide.
    form->resize(1000, 800);
    form->show();
    form->TileHorizVertExecute();
    const QRect spectrum = form->child(ChildKind::Spectrum)->parentWidget()->geometry();
    const QRect segment = form->child(ChildKind::Segment)->parentWidget()->geometry();
    const QRect bufWrite = form->child(ChildKind::BufWrite)->parentWidget()->geometry();
    EXPECT_EQ(spectrum.topLeft(), QPoint(0, 0));
    EXPECT_EQ(segment.top(), spectrum.height());
    EXPECT_EQ(bufWrite.left(), segment.width());
    // Spectrum spans the top and segment sits under it, with bufwrite to its right. Spectrum is
    // twice a segment's width, within 1 px for an odd division.
    EXPECT_LE(std::abs(spectrum.width() - 2 * segment.width()), 1);

    // Deleting the MDI frame, the display's parent, closes the window. The form then reports no
    // segment display and re-enables its New action.
    delete form->child(ChildKind::Segment)->parentWidget();
    EXPECT_EQ(form->child(ChildKind::Segment), nullptr);
    EXPECT_TRUE(find<QAction>("NewSegmentDisplay")->isEnabled());
}

TEST_F(MainFormTest, AcquisitionLoopShowsProgressAndBlocksModalBoxes)
{
    makeForm();
    form->AcqLoopRunning = true;
    form->AcqProgressPercent = 42.6;
    form->AcqRemainingText = "00:01:10";
    form->UpdateDisplays();
    // 42.6 is rounded to 43 in the title, followed by the remaining time.
    EXPECT_EQ(form->windowTitle(), "Corvix Viewer (acquisition progress: 43%    time remaining: 00:01:10)");
    EXPECT_FALSE(find<QAction>("HelpAbout")->isEnabled());
    find<QAction>("HelpAbout")->trigger(); // would block here if it opened a box
    // Like the About action, this must return at once while the loop runs; a modal box would stall
    // the test.
    form->ShowUserBlockButtonClick();
    form->AcqLoopRunning = false;
    form->UpdateDisplays();
    EXPECT_EQ(form->windowTitle(), "Corvix Viewer");
    EXPECT_TRUE(find<QAction>("HelpAbout")->isEnabled());
}

TEST_F(MainFormTest, AcquisitionProgressInTheStatusBar)
{
    makeForm();
    form->show();
    auto *bar = find<QProgressBar>("AcquisitionProgressBar");
    EXPECT_FALSE(bar->isVisible());
    struct Case
    {
        double percent;
        const char *remaining;
        int value;
        const char *text;
    };
    // 0 with no time left shows only "0%". 250 is capped at 100, and NaN shows as 0.
    const Case cases[] = {
        {42.6, "00:01:10", 43, "43%  (00:01:10 left)"},
        {0, "", 0, "0%"},
        {250, "00:00:00", 100, "100%  (00:00:00 left)"},
        {std::nan(""), "", 0, "0%"},
    };
    for (const Case &c : cases) {
        form->AcqLoopRunning = true;
        form->AcqProgressPercent = c.percent;
        form->AcqRemainingText = c.remaining;
        form->UpdateDisplays();
        EXPECT_TRUE(bar->isVisible());
        EXPECT_EQ(bar->value(), c.value);
        EXPECT_EQ(bar->text(), c.text);
    }
    form->AcqLoopRunning = false;
    form->UpdateDisplays();
    // The bar hides again once the loop stops.
    EXPECT_FALSE(bar->isVisible());

    form->showCursorReadout(QStringLiteral("x = 18.01 Th   y = 1234"));
    EXPECT_EQ(find<QLabel>("CursorReadout")->text(), "x = 18.01 Th   y = 1234");
    // However long the readout, the window can still be made as narrow as before.
    form->showCursorReadout(QString(300, QLatin1Char('x')));
    // Lets the status bar's layout settle before its size hint is read.
    QCoreApplication::processEvents();
    // Even with 300 characters the status bar asks for no more than the form's minimum width, so a
    // long readout cannot widen the window.
    EXPECT_LE(form->statusBar()->minimumSizeHint().width(), form->minimumWidth());
}

TEST_F(MainFormTest, RecentFilesMenu)
{
    const std::string present = (dir / "present.h5").string();
    const std::string gone = (dir / "gone.h5").string();
    std::ofstream(present) << "x";
    // Lines end in CR LF. File1 names a file that does not exist yet, and File2 one that does.
    std::ofstream(settingsPath(), std::ios::binary)
        << "[RecentFiles]\r\nFile1=" << gone << "\r\nFile2=" << present << "\r\n";
    makeForm();
    auto *menu = find<QMenu>("RecentFilesMenu");
    EXPECT_FALSE(menu->isEnabled()) << "nothing to open before the settings are read";
    std::vector<std::string> opened;
    form->setDataFileOpener([&opened](TMainForm &, const std::string &p) { opened.push_back(p); });
    // OpenHDF1 starts disabled in this build; marking it available lets the recent files menu
    // follow it.
    form->setActionAvailable(form->OpenHDF1, true);
    // The first tick reads the settings, which fills and enables the menu.
    form->TimerTimer();
    ASSERT_TRUE(menu->isEnabled());
    // Only when File > Open is usable (not during an acquisition, for one).
    form->OpenHDF1->setEnabled(false);
    EXPECT_FALSE(menu->isEnabled());
    form->OpenHDF1->setEnabled(true);
    EXPECT_TRUE(menu->isEnabled());
    auto captions = [menu] {
        QStringList out;
        for (QAction *a : menu->actions())
            out << a->text() + (a->isEnabled() ? "" : " (greyed)");
        return out;
    };
    const QString d = QString::fromStdString(dir.string());
    // Entries carry &1, &2 mnemonics; gone.h5 is listed but disabled because the file is absent.
    EXPECT_EQ(captions(), QStringList({"&1 " + d + "/gone.h5 (greyed)", "&2 " + d + "/present.h5"}));
    // at(1) is the second entry, present.h5; its path reaches the opener unchanged.
    menu->actions().at(1)->trigger();
    EXPECT_EQ(opened, std::vector<std::string>{present});

    // A file that opened goes to the top; the list is saved with the settings.
    form->addRecentFile(present);
    std::ofstream(gone) << "x"; // back again: usable the next time the menu opens
    Q_EMIT menu->aboutToShow();
    EXPECT_EQ(captions(), QStringList({"&1 " + d + "/present.h5", "&2 " + d + "/gone.h5"}));
    // Closing saves the settings, with File1 and File2 in the new order.
    form->close();
    auto doc = IniDocument::load(settingsPath());
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->value("RecentFiles", "File1"), present);
    EXPECT_EQ(doc->value("RecentFiles", "File2"), gone);
}

TEST_F(MainFormTest, FillExceptionIsReportedAndRefreshGoesOn)
{
    makeForm();
    std::vector<std::string> journal;
    form->setChildFactory(ChildKind::Spectrum,
                          [&journal](TMainForm &) { return new NotingDisplay("s", journal); });
    form->openChild(ChildKind::Spectrum);
    // Every live fill throws, so Refresh meets the exception before any redraw.
    form->setLiveFill([](TMainForm &) { throw std::runtime_error("no memory"); });
    DebugCapture capture;
    journal.clear();
    form->Refresh();
    EXPECT_TRUE(capture.contains("Exception caught in FillDynamicArraysFromShMem(): no memory"));
    // The exception is reported with its message, and the open spectrum display is still redrawn
    // once.
    EXPECT_EQ(journal.size(), 1u);
}

TEST_F(MainFormTest, CloseWritesSettingsAndEndsOnce)
{
    {
        std::ofstream f(settingsPath(), std::ios::binary);
        // The [Mine] section is unknown to the form; it must survive the rewrite on close.
        f << "[MainForm]\r\nPosX=30\r\nPosY=40\r\nWidth=1000\r\nHeight=700\r\nLinkBufWrite=0\r\nAutoAttach="
             "1\r\n"
             "CloseRecorderOnExit=1\r\n[Mine]\r\nKeep=yes\r\n";
    }
    makeForm();
    form->show();
    // The first tick applies the stored settings: width 1000 and AutoAttach checked.
    form->TimerTimer();
    EXPECT_TRUE(form->FirstTickDone());
    EXPECT_TRUE(find<QAction>("AutoAttach")->isChecked());
    EXPECT_EQ(form->width(), 1000);
    form->resize(900, 650);
    form->close();
    EXPECT_EQ(terminated, 1);
    EXPECT_TRUE(form->isVisible()); // the window is not torn down on the way out
    auto doc = IniDocument::load(settingsPath());
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->value("MainForm", "Width"), "900");
    EXPECT_EQ(doc->value("MainForm", "Height"), "650");
    EXPECT_EQ(doc->value("MainForm", "AutoAttach"), "1");
    EXPECT_EQ(doc->value("Mine", "Keep"), "yes");
    const std::vector<std::string> expected = {"closeRecorder", "unregister /CorvixViewer/PeakFit",
                                               "cleanup"};
    // With CloseRecorderOnExit set, the recorder is closed first, the PeakFit data is
    // unregistered, and cleanup comes last.
    EXPECT_EQ(calls, expected);
    // A second close does not call Terminate again.
    form->close();
    EXPECT_EQ(terminated, 1);
}

TEST_F(MainFormTest, StoredGeometryStaysOnTheScreen)
{
    struct Case
    {
        const char *name;
        const char *settings;
    };
    const Case cases[] = {
        {"sizes the style cannot draw",
         "[MainForm]\r\nWidth=16777215\r\nHeight=16777215\r\n"
         "[SpectrumDisplay]\r\nOpen=1\r\nWidth=16777215\r\nHeight=16777215\r\n"},
        {"a million pixels, maximised",
         "[MainForm]\r\nPosX=5000\r\nWidth=1000000\r\nHeight=4000000\r\n"
         "[SpectrumDisplay]\r\nOpen=1\r\nWindowState=2\r\nWidth=1000000\r\nHeight=4000000\r\n"},
        {"far off in every direction",
         "[MainForm]\r\nPosX=-2147483648\r\nPosY=2147483647\r\n"
         "[SpectrumDisplay]\r\nOpen=1\r\nPosX=2147483647\r\nPosY=-2147483648\r\n"},
        {"no size at all",
         "[MainForm]\r\nWidth=-5\r\nHeight=0\r\n[SpectrumDisplay]\r\nOpen=1\r\nWidth=-5\r\nHeight=0\r\n"},
    };
    std::vector<std::string> journal;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case reuses one fixture, so V is reset by hand here as SetUp does.
        V = TViewerGlobals{};
        std::ofstream(settingsPath(), std::ios::binary) << c.settings;
        makeForm();
        form->setChildFactory(ChildKind::Spectrum,
                              [&journal](TMainForm &) { return new NotingDisplay("s", journal); });
        form->show();
        form->TimerTimer();
        const QRect screen = form->screen()->availableGeometry();
        EXPECT_TRUE(screen.contains(form->frameGeometry()))
            << form->frameGeometry().x() << "," << form->frameGeometry().width();
        EXPECT_GE(form->width(), form->minimumWidth());
        EXPECT_GE(form->height(), form->minimumHeight());
        QWidget *spectrum = form->child(ChildKind::Spectrum);
        ASSERT_NE(spectrum, nullptr);
        auto *sub = qobject_cast<QMdiSubWindow *>(spectrum->parentWidget());
        ASSERT_NE(sub, nullptr);
        const QRect area = find<QMdiArea>("MdiArea")->viewport()->rect();
        // Either rect may be checked, since a maximised subwindow's current geometry differs from
        // its normal one.
        EXPECT_TRUE(area.contains(sub->normalGeometry()) || area.contains(sub->geometry()))
            << sub->geometry().x() << "," << sub->geometry().y() << " " << sub->geometry().width() << "x"
            << sub->geometry().height();
        EXPECT_FALSE(form->grab().isNull());

        form->close();
        ASSERT_EQ(terminated, 1);
        // Reset so each case checks exactly one termination of its own form.
        terminated = 0;
        auto doc = IniDocument::load(settingsPath());
        ASSERT_TRUE(doc);
        EXPECT_EQ(doc->value("MainForm", "Width"), std::to_string(form->width()));
        // A missing entry reads as 0 and passes; a stored width must not exceed the screen's
        // available width.
        EXPECT_LE(std::stoi(doc->value("SpectrumDisplay", "Width").value_or("0")), screen.width());
        // Destroys this case's form before the next case writes its settings file and builds a new
        // one.
        form.reset();
    }
}

// On a first start the profile displays stand under the spectrum display, which cannot be as low
// as the default layout has it: they start where it ends instead of covering its controls.
TEST_F(MainFormTest, FirstStartLayoutLeavesTheSpectrumDisplayUncovered)
{
    std::vector<std::string> journal;
    makeForm();
    const auto display = [&journal](const char *name, QSize least) {
        // name and least are copied into each factory, so every display built gets its own minimum
        // size.
        return [&journal, name, least](TMainForm &) {
            auto *w = new NotingDisplay(name, journal);
            w->setMinimumSize(least);
            return w;
        };
    };
    form->setChildFactory(ChildKind::Spectrum, display("s", QSize(510, 325)));
    form->setChildFactory(ChildKind::Segment, display("g", QSize(400, 260)));
    form->setChildFactory(ChildKind::BufWrite, display("w", QSize(350, 250)));
    form->show();
    form->TimerTimer();
    // Gives an empty rect when the kind is not open, so the isEmpty checks below assert it was
    // opened.
    const auto frame = [this](ChildKind kind) {
        QWidget *w = form->child(kind);
        return w ? qobject_cast<QMdiSubWindow *>(w->parentWidget())->geometry() : QRect();
    };
    const QRect spectrum = frame(ChildKind::Spectrum);
    ASSERT_FALSE(spectrum.isEmpty());
    EXPECT_GE(spectrum.height(), 325);
    for (ChildKind kind : {ChildKind::Segment, ChildKind::BufWrite}) {
        const QRect g = frame(kind);
        ASSERT_FALSE(g.isEmpty());
        // QRect::bottom is top + height - 1, so bottom() + 1 is the first row below the spectrum
        // frame.
        EXPECT_EQ(g.top(), spectrum.bottom() + 1);
        EXPECT_GE(g.height(), 250);
    }
    form->close();

    // A stored layout is the user's: kept as it stands, overlap included.
    std::ofstream(settingsPath(), std::ios::binary)
        << "[SegmentDisplay]\r\nOpen=1\r\nPosX=0\r\nPosY=100\r\nWidth=444\r\nHeight=300\r\n";
    // The first form's close already counted one termination.
    terminated = 0;
    makeForm();
    form->setChildFactory(ChildKind::Spectrum, display("s", QSize(510, 325)));
    form->setChildFactory(ChildKind::Segment, display("g", QSize(400, 260)));
    form->setChildFactory(ChildKind::BufWrite, display("w", QSize(350, 250)));
    form->show();
    form->TimerTimer();
    // The stored y of 100 is kept, though the segment display then overlaps the spectrum display.
    EXPECT_EQ(frame(ChildKind::Segment).top(), 100);
    form->close();
}

TEST_F(MainFormTest, CloseInsideNestedLoopFlushesFirst)
{
    makeForm();
    // The first tick runs before the fill is installed, so it reads the settings on its own.
    form->TimerTimer();
    // A fill that pumps events (as a progress window does) while the user closes the window.
    bool closedInside = false;
    form->setLiveFill([&](TMainForm &f) {
        // Both zero-delay timers are posted in order, so the close runs before the extra Refresh
        // inside the nested loop.
        QTimer::singleShot(0, &f, [&f] { f.close(); });
        QTimer::singleShot(0, &f, [&f] { f.Refresh(); }); // a refresh asked for meanwhile
        QEventLoop loop;
        QTimer::singleShot(50, &loop, &QEventLoop::quit);
        loop.exec();
        // Read while still inside the fill: close has been noted but not acted on yet.
        closedInside = f.ExitRequested();
    });
    form->Refresh();
    EXPECT_TRUE(closedInside);
    EXPECT_EQ(terminated, 1);
    // After the fill returns, the form terminates once and the settings file has been written.
    EXPECT_TRUE(fs::exists(settingsPath()));
}

TEST_F(MainFormTest, RecorderStatesFollowTheTimer)
{
    makeForm();
    EXPECT_EQ(V.DaqState, 0);
    recorder->running = true;
    form->TimerTimer();
    // running alone gives state 1; running and active give 2; neither brings it back to 0 and
    // clears RecorderSeen.
    EXPECT_EQ(V.DaqState, 1);
    EXPECT_TRUE(form->RecorderSeen());
    recorder->active = true;
    form->TimerTimer();
    EXPECT_EQ(V.DaqState, 2);
    EXPECT_EQ(find<QLabel>("StatusPanel2")->text(), "   Acquisition active");
    recorder->running = recorder->active = false;
    form->TimerTimer();
    EXPECT_EQ(V.DaqState, 0);
    EXPECT_FALSE(form->RecorderSeen());
}

TEST_F(MainFormTest, FirstTickRunsOnceTheWindowIsShown)
{
    makeForm();
    QApplication::processEvents();
    EXPECT_FALSE(form->FirstTickDone()); // not before the window is up
    form->show();
    // After show, one pass of the event loop is enough, so the first tick must be due at once
    // rather than after the 500 ms interval.
    QApplication::processEvents(); // runs what is due now, waits for no timer
    EXPECT_TRUE(form->FirstTickDone());
    const auto *timer = form->findChild<QTimer *>(QStringLiteral("Timer"));
    ASSERT_NE(timer, nullptr);
    EXPECT_TRUE(timer->isActive());
    EXPECT_EQ(timer->interval(), 500);
}

TEST_F(MainFormTest, NoAcquisitionLoopWhileAModalDialogIsOpen)
{
    makeForm();
    int loops = 0;
    form->setAcquisitionLoop([&loops](TMainForm &) { ++loops; });
    // AutoAttach is set after this tick, so reading the settings cannot overwrite it.
    form->TimerTimer(); // the first tick reads the settings
    V.AutoAttach = true;
    recorder->running = recorder->active = true;
    // A tool writing into the open file must not see the loop close that file under it.
    QDialog dialog(form.get());
    // Fires inside dialog.exec(), so this tick runs while the dialog is modal. accept then ends
    // exec.
    QTimer::singleShot(0, &dialog, [&] {
        form->TimerTimer();
        // The tick still tracks the recorder state while the dialog is open but runs no
        // acquisition loop.
        EXPECT_EQ(V.DaqState, 2);
        dialog.accept();
    });
    dialog.exec();
    EXPECT_EQ(loops, 0);
    form->TimerTimer();
    // Once the dialog is gone, the next tick runs the loop exactly once.
    EXPECT_EQ(loops, 1);
}
