// SPDX-License-Identifier: GPL-3.0-or-later
// One set value from the remote-control window to kvs-control-sim (echoing at once, no ramp) until
// the window holds the monitor value that comes back, against a bare D-Bus ping of the same peer
// from the same connection, both waited for in the window's event loop. Runs on a private bus of
// its own (it starts itself again under dbus-run-session). Warm-up, then alternated; medians.
#include "kvs_remote_control.h"

#include <QApplication>
#include <QDBusPendingCall>
#include <QLineEdit>
#include <QProcess>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <unistd.h>
#include <vector>

using namespace corvix;
using Clock = std::chrono::steady_clock;

namespace {

// Takes its argument by value and sorts the copy. For an even count it returns the upper middle
// element; with 500 samples that is index 250.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Busy-polls the Qt event loop until done() is true, or returns false after timeoutMs. The callers
// below ignore the result, so a timed-out wait is recorded as a sample of about five seconds.
template <class F> bool spinUntil(F done, int timeoutMs = 5000)
{
    const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (Clock::now() > end)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    // On the first run the process re-executes itself under dbus-run-session. It sets the variable
    // first so the child does not do the same again. execvp returns only on failure.
    if (!std::getenv("CORVIX_KVS_BENCH_BUS")) {
        ::setenv("CORVIX_KVS_BENCH_BUS", "1", 1);
        // The arguments are the tool, "--", then this program's own argv, ending with nullptr as
        // execvp requires.
        std::vector<char *> args{const_cast<char *>("dbus-run-session"), const_cast<char *>("--")};
        for (int i = 0; i < argc; ++i)
            args.push_back(argv[i]);
        args.push_back(nullptr);
        ::execvp("dbus-run-session", args.data());
        std::perror("bench_kvs: dbus-run-session");
        return 1;
    }
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);

    // The module file name is unique per process and is shared by the simulator and the window. It
    // defines one settable module.
    const std::string modules = "/tmp/bench-kvs-" + std::to_string(::getpid()) + ".ini";
    std::ofstream(modules) << "[General]\nMaxModuleCode=0\n[KvsModule0]\nModuleName=Extractor\nSettable=1\n"
                              "ModuleUnit=0\nVisible=1\n";
    QProcess peer;
    peer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    peer.start(QStringLiteral(KVS_CONTROL_SIM_PATH),
               {QStringLiteral("--modules"), QString::fromStdString(modules), QStringLiteral("--immediate")});
    QString out;
    // Output is accumulated across polls because the "ready " line may arrive in pieces.
    if (!spinUntil([&] {
            out += QString::fromUtf8(peer.readAllStandardOutput());
            return out.contains(QStringLiteral("ready "));
        })) {
        std::fprintf(stderr, "bench_kvs: kvs-control-sim did not start\n");
        return 1;
    }

    // A named connection to the session bus, which here is the private bus started by
    // dbus-run-session.
    QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("bench"));
    TKvsForm w(modules, bus);
    // The timer is stopped so connection attempts happen only inside this wait and never fire
    // during the timed loops.
    w.ConnectTimer->stop();
    if (!spinUntil([&] {
            if (!w.isConnected())
                w.ConnectTimerTimer();
            return w.isConnected() && !w.modules().empty();
        })) {
        std::fprintf(stderr, "bench_kvs: no connection\n");
        return 1;
    }
    w.ConnectTimerTimer(); // builds the row
    QLineEdit *edit = w.findChild<QLineEdit *>(QStringLiteral("SetEdit0"));

    int next = 1;
    auto roundTrip = [&] {
        // The value cycles through multiples of 1000 from 1000 up to 1000000; next = 1 gives 2000.
        // The edit gets value/1000, while the loop waits for Value1 to equal the full value.
        const int32_t value = 1000 * (next++ % 1000 + 1);
        edit->setText(QString::number(value / 1000));
        const auto t0 = Clock::now();
        w.SetButtonClick(0);
        spinUntil([&] { return w.modules().at(0).Value1 == value; });
        return std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
    };
    const QString peerName = w.peerName();
    // The Ping goes to the standard peer interface under the same bus name as the window's peer,
    // so it measures the bus round trip alone.
    auto ping = [&] {
        const auto t0 = Clock::now();
        QDBusPendingCall call = bus.asyncCall(QDBusMessage::createMethodCall(
            peerName, QStringLiteral("/"), QStringLiteral("org.freedesktop.DBus.Peer"),
            QStringLiteral("Ping")));
        spinUntil([&] { return call.isFinished(); });
        return std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
    };

    // 50 warm-up pairs are run and their results discarded.
    for (int i = 0; i < 50; ++i) {
        roundTrip();
        ping();
    }
    std::vector<double> trips, pings;
    // Each trip is immediately followed by a ping, so both see the same machine state.
    for (int i = 0; i < 500; ++i) {
        trips.push_back(roundTrip());
        pings.push_back(ping());
    }
    const double t = median(trips), p = median(pings);
    std::printf("set value -> kvs-control-sim -> monitor value: %.1f us (median of 500)\n", t);
    std::printf("bare D-Bus ping of the same peer:             %.1f us\n", p);
    std::printf("ratio: %.2f\n", t / p);
    // The simulator gets up to five seconds to exit before the module file is removed.
    peer.terminate();
    peer.waitForFinished(5000);
    std::remove(modules.c_str());
    return 0;
}
