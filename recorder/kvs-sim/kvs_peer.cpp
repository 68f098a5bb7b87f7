// SPDX-License-Identifier: GPL-3.0-or-later
#include "kvs_peer.h"

#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <QDBusServiceWatcher>
#include <QTimer>
#include <cmath>
#include <cstdio>

namespace kvssim {

namespace {

// The same path, interface and member serve both the method calls posted to the client and the
// signals broadcast to everyone.
const char *const kPath = "/org/corvix/KVS";
const char *const kInterface = "org.corvix.KVS";
const char *const kMember = "KVS_RemoteControlMessage1";

// Codes travel in the low 16 bits of wParam, with the action in the high 16 bits.
enum : uint16_t {
    Connect = 0xE001,
    Disconnect = 0xE002,
    AcquireStatus = 0xE003,
    Initialize = 0xE00A,
    Shutdown = 0xE00B,
    SetAll = 0xE00E,
    IonMode = 0xE010,
    ChangeAllowed = 0xE011,
    ChangePossible = 0xE012,
    InitializeStatus = 0xE013,
    ShutdownStatus = 0xE014,
    ConnectedStatus = 0xE015,
    Version = 0xE016,
    Filament = 27,
};

constexpr int kRampIntervalMs = 100;
constexpr int kPresenceIntervalMs = 5000;

// The process id serves as this program's handle in the lParam of its Connect and Disconnect
// messages.
int32_t ownHandle()
{
    return int32_t(QCoreApplication::applicationPid());
}

// Flushing after each line lets a process that reads the piped stdout see every event as it
// happens.
void say(const QString &line)
{
    std::fprintf(stdout, "%s\n", line.toUtf8().constData());
    std::fflush(stdout);
}

} // namespace

KvsPeer::KvsPeer(QDBusConnection bus, std::map<int, Module> modules, Options options, QObject *parent)
    : QObject(parent), m_bus(std::move(bus)), m_modules(std::move(modules)), m_options(options)
{
    // Monitors start at their set values, so no ramp runs at start-up.
    for (auto &[code, m] : m_modules)
        m.Monitor = m.SetValue;
    m_clientWatcher = new QDBusServiceWatcher(this);
    m_clientWatcher->setConnection(m_bus);
    m_clientWatcher->setWatchMode(QDBusServiceWatcher::WatchForUnregistration);
    // The watcher only reports names that leave the bus. When the leaving name is the client, the
    // slot is freed and the presence broadcasts resume.
    connect(m_clientWatcher, &QDBusServiceWatcher::serviceUnregistered, this, [this](const QString &name) {
        if (name == m_client) {
            say(QStringLiteral("client %1 left the bus").arg(name));
            setClient(QString());
        }
    });
    m_rampTimer = new QTimer(this);
    m_rampTimer->setInterval(kRampIntervalMs);
    connect(m_rampTimer, &QTimer::timeout, this, &KvsPeer::rampStep);
    m_presenceTimer = new QTimer(this);
    m_presenceTimer->setInterval(kPresenceIntervalMs);
    // Broadcasts Connect every five seconds while no client is connected; setClient starts and
    // stops this timer, and start() starts both timers.
    connect(m_presenceTimer, &QTimer::timeout, this, [this] { broadcast(Connect, 1, ownHandle()); });
}

// error must point to a string whenever any step fails; nothing is started before all three bus
// steps succeed.
bool KvsPeer::start(QString *error)
{
    if (!m_bus.isConnected()) {
        *error = QStringLiteral("no D-Bus session bus: ") + m_bus.lastError().message();
        return false;
    }
    // ExportScriptableSlots exposes only slots marked Q_SCRIPTABLE, so KVS_RemoteControlMessage1
    // is the only method callable on the path.
    if (!m_bus.registerObject(QString::fromLatin1(kPath), this, QDBusConnection::ExportScriptableSlots)) {
        *error =
            QStringLiteral("cannot register %1: ").arg(QLatin1String(kPath)) + m_bus.lastError().message();
        return false;
    }
    // An empty service name subscribes to the signal from any sender. That includes this program's
    // own broadcasts, which handle() drops by comparing the sender with uniqueName().
    if (!m_bus.connect(QString(), QString::fromLatin1(kPath), QString::fromLatin1(kInterface),
                       QString::fromLatin1(kMember), this,
                       SLOT(broadcastReceived(uint, int, QDBusMessage)))) {
        *error = QStringLiteral("cannot listen to broadcasts: ") + m_bus.lastError().message();
        return false;
    }
    // The timers and the first announcement come after registration, so a window that answers the
    // announcement at once finds the object in place.
    m_rampTimer->start();
    m_presenceTimer->start();
    broadcast(Connect, 1, ownHandle());
    say(QStringLiteral("ready %1").arg(uniqueName()));
    return true;
}

void KvsPeer::leave()
{
    // The client gets the goodbye as a direct message, and every other listener gets it as a
    // signal.
    if (!m_client.isEmpty())
        post(Disconnect, 1, ownHandle());
    broadcast(Disconnect, 1, ownHandle());
    // The bus answers in order, so once it has answered it has taken the messages above.
    m_bus.call(QDBusMessage::createMethodCall(
                   QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                   QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetId")),
               QDBus::Block, 2000);
    say(QStringLiteral("left"));
}

void KvsPeer::KVS_RemoteControlMessage1(uint wParam, int lParam, const QDBusMessage &message)
{
    // The caller's unique bus name becomes the sender, which handle() compares with m_client.
    handle(message.service(), wParam, lParam);
}

void KvsPeer::broadcastReceived(uint wParam, int lParam, const QDBusMessage &message)
{
    // Only a connect request means anything when broadcast.
    if ((wParam & 0xFFFF) == Connect)
        handle(message.service(), wParam, lParam);
}

// Moves the watch from the old client to the new one. With no client, the presence timer restarts
// so that windows can find this program; with a client it stops.
void KvsPeer::setClient(const QString &name)
{
    if (!m_client.isEmpty())
        m_clientWatcher->removeWatchedService(m_client);
    m_client = name;
    if (name.isEmpty()) {
        m_presenceTimer->start();
        return;
    }
    m_clientWatcher->addWatchedService(name);
    m_presenceTimer->stop();
}

void KvsPeer::handle(const QString &sender, uint32_t wParam, int32_t lParam)
{
    // Messages without a sender and this program's own broadcasts echoed back by the bus are
    // ignored.
    if (sender.isEmpty() || sender == uniqueName())
        return;
    const uint16_t command = uint16_t(wParam & 0xFFFF);
    // Example: wParam 0x0002E00E splits into command 0xE00E (SetAll) and action 2, which the
    // action check below ignores.
    const uint16_t action = uint16_t(wParam >> 16);
    if (command == Connect) {
        // One client at a time: another window gets no answer while the client is on the bus.
        if (!m_client.isEmpty() && m_client != sender)
            return;
        // A repeated Connect from the current client only gets the answer again, without changing
        // state.
        if (m_client != sender) {
            // The client may have left between its request and now.
            if (!m_bus.interface()->isServiceRegistered(sender))
                return;
            setClient(sender);
        }
        say(QStringLiteral("client %1 (handle %2) connected").arg(sender).arg(lParam));
        post(Connect, 1, ownHandle());
        return;
    }
    // Every command apart from Connect counts only when it comes from the current client.
    if (sender != m_client)
        return;
    // Only action 0 is acted on as a request.
    if (action != 0) {
        say(QStringLiteral("ignored command %1 with action %2").arg(command).arg(action));
        return;
    }
    switch (command) {
    case Disconnect:
        say(QStringLiteral("client %1 disconnected").arg(sender));
        setClient(QString());
        return;
    case AcquireStatus:
        sendState();
        return;
    case Initialize:
        // Initialize and Shutdown clear each other's flag, and both flags are reported after each
        // change.
        m_initialized = true;
        m_shutdown = false;
        post(Initialize, 1, 1);
        post(Shutdown, 1, 0);
        post(InitializeStatus, 1, 0);
        return;
    case Shutdown:
        m_shutdown = true;
        m_initialized = false;
        post(Shutdown, 1, 1);
        post(Initialize, 1, 0);
        post(ShutdownStatus, 1, 0);
        return;
    case SetAll:
        for (const auto &[code, m] : m_modules)
            if (m.Settable)
                post(uint16_t(code), 2, m.SetValue);
        return;
    // Filament is matched before the module lookup, so code 27 never reaches m_modules; only 0 and
    // 1 are taken.
    case Filament:
        if (lParam != 0 && lParam != 1) {
            say(QStringLiteral("refused filament %1").arg(lParam));
            return;
        }
        m_filament = lParam;
        say(QStringLiteral("filament %1").arg(lParam));
        post(Filament, 1, m_filament);
        return;
    default:
        break;
    }
    // The 16-bit command is looked up among the module codes; a code that is neither a control
    // command nor a settable module is only logged.
    auto it = m_modules.find(command);
    if (it == m_modules.end() || !it->second.Settable) {
        say(QStringLiteral("unhandled command %1 parameter %2").arg(command).arg(lParam));
        return;
    }
    Module &m = it->second;
    // The parameter becomes the new set value in thousandths. Without Immediate, rampStep moves
    // the monitor toward it afterwards.
    m.SetValue = lParam;
    say(QStringLiteral("set %1 %2").arg(command).arg(lParam));
    post(command, 3, m.SetValue);
    post(command, 2, m.SetValue);
    if (m_options.Immediate) {
        m.Monitor = m.SetValue;
        post(command, 1, m.SetValue);
    }
}

void KvsPeer::sendState()
{
    // Sends connection, version and control flags first, then each module's values.
    post(ConnectedStatus, 1, 1);
    post(Version, 1, int32_t(m_options.VersionWord));
    post(AcquireStatus, 1, 0);
    post(Initialize, 1, m_initialized ? 1 : 0);
    post(Shutdown, 1, m_shutdown ? 1 : 0);
    post(InitializeStatus, 1, 0);
    post(ShutdownStatus, 1, 0);
    post(IonMode, 1, m_ionMode);
    post(ChangeAllowed, 1, m_changeAllowed ? 1 : 0);
    post(ChangePossible, 1, m_changePossible ? 1 : 0);
    post(Filament, 1, m_filament);
    for (const auto &[code, m] : m_modules)
        sendModule(code, m);
}

void KvsPeer::sendModule(int code, const Module &m)
{
    // Actions 3 and 2 both carry the set value, and action 1 carries the monitor rounded to whole
    // thousandths.
    post(uint16_t(code), 3, m.SetValue);
    post(uint16_t(code), 2, m.SetValue);
    post(uint16_t(code), 1, int32_t(std::lround(m.Monitor)));
}

void KvsPeer::rampStep()
{
    for (auto &[code, m] : m_modules) {
        // During shutdown every monitor ramps toward zero instead of its set value.
        const double target = m_shutdown ? 0.0 : double(m.SetValue);
        if (m.Monitor == target)
            continue;
        const double rate = m.RampRate > 0 ? m.RampRate : m_options.RampRate;
        // Step in thousandths per tick: a rate of 50 units/s gives 50 × 1000 × 100 / 1000 = 5000.
        // A monitor 12000 away then moves 5000, 5000 and finally the last 2000 by snapping to the
        // target.
        const double step = rate * 1000.0 * kRampIntervalMs / 1000.0;
        const int32_t before = int32_t(std::lround(m.Monitor));
        if (std::abs(target - m.Monitor) <= step)
            m.Monitor = target;
        else
            m.Monitor += target > m.Monitor ? step : -step;
        const int32_t after = int32_t(std::lround(m.Monitor));
        // Posts only when the rounded value changes, so fractional steps send nothing.
        if (after != before && !m_client.isEmpty())
            post(uint16_t(code), 1, after);
    }
}

void KvsPeer::post(uint16_t command, uint16_t action, int32_t parameter)
{
    // With no client there is no destination, so nothing is sent.
    if (m_client.isEmpty())
        return;
    QDBusMessage m = QDBusMessage::createMethodCall(
        m_client, QString::fromLatin1(kPath), QString::fromLatin1(kInterface), QString::fromLatin1(kMember));
    // Turning off auto-start keeps the bus from trying to launch a service for the client name.
    m.setAutoStartService(false);
    // Packing example: action 3 with command 12 gives 0x0003000C.
    m << uint(uint32_t(action) << 16 | command) << int(parameter);
    m_bus.send(m);
}

void KvsPeer::broadcast(uint16_t command, uint16_t action, int32_t parameter)
{
    // A signal reaches every listener on the bus and is sent whether or not a client is connected.
    QDBusMessage m = QDBusMessage::createSignal(QString::fromLatin1(kPath), QString::fromLatin1(kInterface),
                                                QString::fromLatin1(kMember));
    m << uint(uint32_t(action) << 16 | command) << int(parameter);
    m_bus.send(m);
}

} // namespace kvssim
