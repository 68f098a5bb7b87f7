// SPDX-License-Identifier: GPL-3.0-or-later
// The power-supply remote control window against a real kvs-control-sim, both on the private
// session bus the test runs on (dbus-run-session).
#include "debug_output.h"
#include "instrument_registration.h"
#include "kvs_remote_control.h"
#include "main_form.h"
#include "no_recorder.h"
#include "viewer_globals.h"

#include <QAction>
#include <QDBusConnection>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace corvix;
namespace fs = std::filesystem;

namespace {

// MaxModuleCode 5 is given three described modules: 0 is settable and visible, 3 is monitor-only,
// and 5 is settable but hidden. Codes 1, 2 and 4 have no section. The first test expects 12.5 in
// row 0 and 2.2 in row 3.
const char *const kModules =
    "[General]\r\nMaxModuleCode=5\r\n"
    "[KvsModule0]\r\nModuleName=Extractor\r\nSettable=1\r\nModuleUnit=0\r\nVisible=1\r\n"
    "SetValue=12.5\r\n"
    "[KvsModule3]\r\nModuleName=Filament I\r\nSettable=0\r\nModuleUnit=1\r\nVisible=1\r\n"
    "SetValue=2.2\r\n"
    "[KvsModule5]\r\nModuleName=Hidden\r\nSettable=1\r\nModuleUnit=0\r\nVisible=0\r\n";

// The loop polls every 20 ms and lets Qt process events in between. After the time runs out, it
// checks once more and returns that result.
bool waitFor(const std::function<bool()> &done, int ms = 10000)
{
    for (int waited = 0; waited < ms; waited += 20) {
        if (done())
            return true;
        QTest::qWait(20);
    }
    return done();
}

// A kvs-control-sim process; its output lines tell what it received.
class Peer
{
  public:
    // The constructor starts the simulator with the modules file and any extra arguments, and
    // forwards its stderr. ready is set only if "ready " appears on stdout within the wait.
    explicit Peer(const std::string &modules, QStringList extra = {})
    {
        p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        p.start(QStringLiteral(KVS_CONTROL_SIM_PATH),
                QStringList{QStringLiteral("--modules"), QString::fromStdString(modules)} + extra);
        ready = waitFor([this] { return saw("ready "); });
    }
    ~Peer()
    {
        if (p.state() != QProcess::NotRunning) {
            p.kill();
            p.waitForFinished(5000);
        }
    }
    // Each call adds the new stdout to out, so a line once seen stays seen. Counts taken on out
    // cover only what earlier calls have read.
    bool saw(const QString &line)
    {
        out += QString::fromUtf8(p.readAllStandardOutput());
        return out.contains(line);
    }
    // stop ends the process with terminate, which lets the simulator leave in order. crash uses
    // kill instead.
    void stop()
    {
        p.terminate();
        p.waitForFinished(5000);
    }
    void crash()
    {
        p.kill();
        p.waitForFinished(5000);
    }
    // The process id is compared with the handle shown in the connected caption.
    int32_t pid() const { return int32_t(p.processId()); }

    QProcess p;
    QString out;
    bool ready = false;
};

class KvsWindowTest : public ::testing::Test
{
  protected:
    fs::path dir;
    std::string modules;
    int connections = 0;

    void SetUp() override
    {
        // The directory name carries the process id and the test name, so tests and runs do not
        // share files.
        dir = fs::temp_directory_path() / ("corvix-kvs-" + std::to_string(::getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
        modules = (dir / "KvsModules.ini").string();
        std::ofstream(modules, std::ios::binary) << kModules;
        // The window tests need a session bus, which dbus-run-session provides.
        ASSERT_TRUE(QDBusConnection::sessionBus().isConnected()) << "run under dbus-run-session";
    }
    void TearDown() override { fs::remove_all(dir); }

    // A window on a bus connection of its own, as a second viewer process would have.
    std::unique_ptr<TKvsForm> makeWindow()
    {
        // Each window gets a new connection name, because connectToBus with a name already in use
        // returns that same connection.
        const QString name = QStringLiteral("kvs-viewer-%1").arg(++connections);
        auto w = std::make_unique<TKvsForm>(modules,
                                            QDBusConnection::connectToBus(QDBusConnection::SessionBus, name));
        w->show();
        return w;
    }
    template <class T> static T *find(const TKvsForm &w, const QString &name)
    {
        return w.findChild<T *>(name);
    }
    // Rather than waiting for the window's own timer, this calls the timer slot at every poll
    // until a peer answers.
    static bool connectTo(TKvsForm &w)
    {
        return waitFor([&w] {
            if (!w.isConnected())
                w.ConnectTimerTimer();
            return w.isConnected();
        });
    }
};

TEST_F(KvsWindowTest, ConnectsAndShowsWhatThePeerReports)
{
    Peer peer(modules);
    ASSERT_TRUE(peer.ready);
    auto w = makeWindow();
    EXPECT_EQ(w->windowTitle(), "KVS remote control (not connected)");
    EXPECT_FALSE(w->InitializeButton->isEnabled());
    ASSERT_TRUE(connectTo(*w));
    EXPECT_EQ(w->windowTitle().toStdString(), kvs::connectedCaption(peer.pid()));
    ASSERT_TRUE(waitFor([&] { return w->StatusGroupBox->title() == "KVS Controller v. 1.05"; }));
    ASSERT_TRUE(waitFor([&] { return w->modules().size() == 2; }));
    EXPECT_EQ(w->ConnectedLabel->text(), "Connected: Yes");
    EXPECT_EQ(w->InitializedLabel->text(), "Initialized: Yes");
    EXPECT_EQ(w->ShutdownLabel->text(), "Shutdown: No");
    EXPECT_EQ(w->IonModeLabel->text(), "Ion mode: positive");
    EXPECT_EQ(w->ChangeIonModeLabel->text(), "change: not possible / allowed");
    EXPECT_TRUE(w->FilamentGroup->isEnabled());
    EXPECT_TRUE(find<QRadioButton>(*w, "Filament1Radio")->isChecked());
    for (QPushButton *b : {w->InitializeButton, w->SetAllButton, w->ShutdownButton})
        EXPECT_TRUE(b->isEnabled());

    // Rows appear at the next tick: a settable module in full, a monitor-only one without its
    // edit, button and set-value label, and none for the invisible module.
    w->ConnectTimerTimer();
    // The panel is a 27-pixel header plus one 26-pixel row for each of the two visible, described
    // modules, 0 and 3.
    EXPECT_EQ(w->GuiPanel->height(), 27 + 2 * 26);
    EXPECT_EQ(find<QLabel>(*w, "NameLabel0")->text(), "Extractor");
    ASSERT_NE(find<QLineEdit>(*w, "SetEdit0"), nullptr);
    EXPECT_EQ(find<QLineEdit>(*w, "SetEdit0")->text(), QLocale().toString(12.5, 'f', 2));
    EXPECT_NE(find<QPushButton>(*w, "SetButton0"), nullptr);
    EXPECT_EQ(find<QLabel>(*w, "UnitLabel0")->text(), "V");
    // Module 3 sits in the second row, one 26-pixel step below the first, plus a 6-pixel offset.
    EXPECT_EQ(find<QLabel>(*w, "NameLabel3")->y(), 26 + 6);
    EXPECT_EQ(find<QLineEdit>(*w, "SetEdit3"), nullptr);
    EXPECT_EQ(find<QPushButton>(*w, "SetButton3"), nullptr);
    EXPECT_EQ(find<QLabel>(*w, "SetValueLabel3"), nullptr);
    EXPECT_EQ(find<QLabel>(*w, "MonitorLabel3")->text(), QLocale().toString(2.2, 'f', 2));
    EXPECT_EQ(find<QLabel>(*w, "UnitLabel3")->text(), "mA");
    EXPECT_EQ(find<QLabel>(*w, "NameLabel5"), nullptr);

    // The filament the user picks reaches the peer once; its echo does not come back as a click.
    QTest::mouseClick(find<QRadioButton>(*w, "Filament2Radio"), Qt::LeftButton);
    // The second radio button is sent as filament 1, counting from zero.
    EXPECT_TRUE(waitFor([&] { return peer.saw("filament 1\n"); }));
    QTest::qWait(200);
    // Exactly one "filament" line means the peer's echo of the choice did not cause a second send.
    EXPECT_EQ(peer.out.count("filament"), 1);

    QTest::mouseClick(w->ShutdownButton, Qt::LeftButton);
    EXPECT_TRUE(waitFor([&] { return w->ShutdownLabel->text() == "Shutdown: Yes"; }));
    QTest::mouseClick(w->InitializeButton, Qt::LeftButton);
    EXPECT_TRUE(waitFor([&] { return w->InitializedLabel->text() == "Initialized: Yes"; }));
}

TEST_F(KvsWindowTest, SetValuesArriveAsExactThousandthsAndMonitorsFollow)
{
    // The large ramp rate is passed so the simulated monitor reaches each new set value within the
    // wait below.
    Peer peer(modules, {QStringLiteral("--ramp-rate"), QStringLiteral("100000")});
    ASSERT_TRUE(peer.ready);
    auto w = makeWindow();
    ASSERT_TRUE(connectTo(*w));
    ASSERT_TRUE(waitFor([&] { return w->modules().size() == 2; }));
    w->ConnectTimerTimer();
    QLineEdit *edit = find<QLineEdit>(*w, "SetEdit0");
    ASSERT_NE(edit, nullptr);
    QPushButton *set = find<QPushButton>(*w, "SetButton0");

    const struct
    {
        const char *typed;
        const char *received;
        double shown;
    } cases[] = {{"12.3456", "set 0 12345\n", 12.345},
                 {"1.001", "set 0 1001\n", 1.001},
                 {"-2,5", "set 0 -2500\n", -2.5}};
    for (const auto &c : cases) {
        edit->setText(QString::fromLatin1(c.typed));
        QTest::mouseClick(set, Qt::LeftButton);
        EXPECT_TRUE(waitFor([&] { return peer.saw(QString::fromLatin1(c.received)); })) << c.typed;
        const QString expected = QLocale().toString(c.shown, 'f', 2);
        EXPECT_TRUE(waitFor([&] { return find<QLabel>(*w, "MonitorLabel0")->text() == expected; }))
            << c.typed << " monitor shows " << find<QLabel>(*w, "MonitorLabel0")->text().toStdString();
        EXPECT_EQ(find<QLabel>(*w, "SetValueLabel0")->text(), expected);
        // Once the monitor has caught up, Value1 and Value2 of the module are equal.
        EXPECT_EQ(w->modules().at(0).Value1, w->modules().at(0).Value2);
    }

    // Values that cannot be sent are refused with a message, and nothing goes out.
    for (const char *bad : {"inf", "3e6", "nan", "12 V"}) {
        edit->setText(QString::fromLatin1(bad));
        QTest::mouseClick(set, Qt::LeftButton);
        // A refused value opens a message box named SetValueError that quotes the input. The box
        // is deleted so that the next case finds a new one.
        auto *box = w->findChild<QMessageBox *>(QStringLiteral("SetValueError"));
        ASSERT_NE(box, nullptr) << bad;
        EXPECT_TRUE(box->text().contains(QString::fromLatin1(bad))) << box->text().toStdString();
        delete box;
    }
    QTest::qWait(300);
    // Only the three good cases reached the peer.
    EXPECT_EQ(peer.out.count(QStringLiteral("set 0 ")), 3);
}

TEST_F(KvsWindowTest, ASecondViewerNeitherStealsTheConnectionNorConnectsToTheFirst)
{
    // Alone, a window hears only its own broadcast and stays unconnected.
    auto first = makeWindow();
    auto second = makeWindow();
    // Each timer call broadcasts a connect. Since broadcasts are dropped, neither window can take
    // the other as its peer.
    for (int i = 0; i < 3; ++i) {
        first->ConnectTimerTimer();
        second->ConnectTimerTimer();
        QTest::qWait(100);
    }
    EXPECT_FALSE(first->isConnected());
    EXPECT_FALSE(second->isConnected());

    Peer peer(modules);
    ASSERT_TRUE(peer.ready);
    ASSERT_TRUE(connectTo(*first));
    const QString peerName = first->peerName();
    // The second window's broadcasts reach the peer while it is already held, and they do not move
    // it.
    for (int i = 0; i < 3; ++i) {
        second->ConnectTimerTimer();
        QTest::qWait(200);
    }
    EXPECT_FALSE(second->isConnected());
    EXPECT_EQ(first->peerName(), peerName);

    // The first window closes and says goodbye: the second one gets the peer.
    first.reset();
    // Destroying the first window sends a disconnect, and the simulator prints "disconnected".
    // Only then is the peer free for the second window.
    EXPECT_TRUE(waitFor([&] { return peer.saw("disconnected"); }));
    ASSERT_TRUE(connectTo(*second));
    EXPECT_EQ(second->peerName(), peerName);
}

TEST_F(KvsWindowTest, ReconnectsToARestartedPeer)
{
    auto w = makeWindow();
    {
        Peer peer(modules);
        ASSERT_TRUE(peer.ready);
        ASSERT_TRUE(connectTo(*w));
        // A peer that ends in order says so.
        peer.stop();
        // After an orderly exit, the simulator's stdout holds "left", and the window loses the
        // peer.
        EXPECT_TRUE(peer.saw("left"));
        EXPECT_TRUE(waitFor([&] { return !w->isConnected(); }));
        EXPECT_EQ(w->windowTitle(), "KVS remote control (not connected)");
        EXPECT_FALSE(w->SetAllButton->isEnabled());
    }
    {
        Peer peer(modules);
        ASSERT_TRUE(peer.ready);
        ASSERT_TRUE(connectTo(*w));
        // The peer handle is the peer's process id.
        EXPECT_EQ(w->peerHandle(), peer.pid());
        // One that is killed leaves the bus all the same.
        peer.crash();
        // A killed process also drops off the bus, and the window notices that its peer has gone.
        EXPECT_TRUE(waitFor([&] { return !w->isConnected(); }));
    }
    Peer peer(modules);
    ASSERT_TRUE(peer.ready);
    ASSERT_TRUE(connectTo(*w));
    EXPECT_EQ(w->windowTitle().toStdString(), kvs::connectedCaption(peer.pid()));
}

// A control program scripted message by message, over the real bus: odd and hostile messages.
TEST_F(KvsWindowTest, OddMessagesFromThePeerChangeOnlyWhatTheyMay)
{
    auto w = makeWindow();
    QDBusConnection fake =
        QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("fake-peer"));
    // Messages are sent as method calls to the window's unique name, carrying the wParam and
    // lParam. The blocking Ping that follows returns only after the earlier message was taken in,
    // and processEvents then lets the window handle it.
    auto send = [&](uint16_t command, uint16_t action, int32_t parameter) {
        QDBusMessage m = QDBusMessage::createMethodCall(w->ownName(), QString::fromLatin1(kvs::kObjectPath),
                                                        QString::fromLatin1(kvs::kInterface),
                                                        QString::fromLatin1(kvs::kMember));
        m << uint(kvs::makeWParam(command, action)) << int(parameter);
        fake.send(m);
        // A ping of the window's connection comes back after the message was handled.
        fake.call(QDBusMessage::createMethodCall(w->ownName(), QStringLiteral("/"),
                                                 QStringLiteral("org.freedesktop.DBus.Peer"),
                                                 QStringLiteral("Ping")));
        QCoreApplication::processEvents();
    };
    DebugCapture debug;
    // A posted connect from the fake peer makes it the peer, known by its unique name.
    send(kvs::kConnect, 1, 0x1234);
    ASSERT_TRUE(waitFor([&] { return w->isConnected(); }));
    EXPECT_EQ(w->peerName(), fake.baseService());

    // A filament that does not exist selects nothing.
    send(kvs::kFilament, 1, 7);
    EXPECT_FALSE(w->FilamentGroup->isEnabled());
    send(kvs::kFilament, 1, 1);
    EXPECT_TRUE(w->FilamentGroup->isEnabled());
    EXPECT_TRUE(find<QRadioButton>(*w, "Filament2Radio")->isChecked());
    // Status with another action than 1 changes nothing.
    send(kvs::kInitialize, 2, 1);
    EXPECT_EQ(w->InitializedLabel->text(), "Initialized: ?");
    send(kvs::kVersion, 1, int32_t(0x80001052u));
    EXPECT_EQ(w->StatusGroupBox->title(), "KVS Controller v. 1.05 beta2");

    // Codes past MaxModuleCode are unknown commands; invisible and undescribed modules get no row.
    send(9, 1, 5);
    EXPECT_TRUE(debug.contains("Unhandled KVS message - Command: 9  Action: 1  Parameter: 5"));
    // Module 5 is hidden and module 4 has no section, so neither creates a module entry.
    send(5, 1, 5);
    send(4, 1, 5);
    EXPECT_TRUE(w->modules().empty());
    // Only actions 1 to 3 are valid for a module command; action 4 is logged as invalid.
    send(0, 4, 77);
    EXPECT_TRUE(debug.contains("Invalid Action (4) received for Command 0. (Parameter: 77)"));

    // Rows built later show the last values; then action 2 updates the set-value label and action 3
    // fills the edit only while it is empty.
    send(0, 2, 1500);
    send(0, 3, 2500);
    send(0, 1, 1499);
    w->ConnectTimerTimer();
    const QLocale l;
    EXPECT_EQ(find<QLineEdit>(*w, "SetEdit0")->text(), l.toString(1.5, 'f', 2));
    EXPECT_EQ(find<QLabel>(*w, "SetValueLabel0")->text(), l.toString(2.5, 'f', 2));
    EXPECT_EQ(find<QLabel>(*w, "MonitorLabel0")->text(), l.toString(1.499, 'f', 2));
    send(0, 2, 3000);
    send(0, 3, 4000);
    EXPECT_EQ(find<QLabel>(*w, "SetValueLabel0")->text(), l.toString(3.0, 'f', 2));
    EXPECT_EQ(find<QLineEdit>(*w, "SetEdit0")->text(), l.toString(1.5, 'f', 2));
    find<QLineEdit>(*w, "SetEdit0")->clear();
    send(0, 3, 4000);
    EXPECT_EQ(find<QLineEdit>(*w, "SetEdit0")->text(), l.toString(4.0, 'f', 2));

    // Leaving the bus without a word counts as leaving.
    fake = QDBusConnection(QString());
    QDBusConnection::disconnectFromBus(QStringLiteral("fake-peer"));
    EXPECT_TRUE(waitFor([&] { return !w->isConnected(); }));
}

TEST_F(KvsWindowTest, WithoutABusTheWindowSaysSoAndCloses)
{
    DebugCapture debug;
    // The bus address points to no socket, so the window cannot register. It logs the failure and
    // closes itself, and WA_DeleteOnClose makes the QPointer null.
    QPointer<TKvsForm> w =
        new TKvsForm(modules, QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/bus"),
                                                            QStringLiteral("no-bus")));
    w->setAttribute(Qt::WA_DeleteOnClose);
    w->show();
    EXPECT_TRUE(waitFor([&] { return w.isNull(); }));
    bool said = false;
    for (const std::string &line : debug.lines())
        said = said || line.rfind("Registering KVS_RemoteControlMessage1 failed. LastError: ", 0) == 0;
    EXPECT_TRUE(said);
}

TEST_F(KvsWindowTest, TheProgramSaysGoodbyeWhenItEnds)
{
    // The viewer globals are reset so no earlier test's state carries over into the main form.
    V = TViewerGlobals{};
    std::ofstream((dir / "KvsModules.ini").string(), std::ios::binary) << kModules;
    Peer peer(modules);
    ASSERT_TRUE(peer.ready);
    TMainForm::Options o;
    o.SettingsPath = (dir / "CorvixViewer.ini").string();
    o.Arguments = {"corvix-viewer"};
    int terminated = 0;
    o.Terminate = [&terminated] { ++terminated; };
    TMainForm form(std::make_unique<NoRecorder>(), std::move(o));
    registerInstrument(form);
    auto *action = form.findChild<QAction *>(QStringLiteral("NewKvsControl"));
    ASSERT_NE(action, nullptr);
    ASSERT_TRUE(action->isEnabled());
    action->trigger();
    // Triggering the action opens the single KVS window and disables the action while that window
    // exists.
    auto *w = qobject_cast<TKvsForm *>(form.child(ChildKind::Kvs));
    ASSERT_NE(w, nullptr);
    EXPECT_FALSE(action->isEnabled());
    ASSERT_TRUE(waitFor([w] { return w->isConnected(); }));
    // The modules file beside the settings file was read.
    EXPECT_EQ(w->descriptions().MaxModuleCode, 5);

    // requestExit calls Terminate once and makes the window send its disconnect to the peer.
    form.requestExit();
    EXPECT_EQ(terminated, 1);
    EXPECT_TRUE(waitFor([&] { return peer.saw("disconnected"); }));
}

} // namespace
