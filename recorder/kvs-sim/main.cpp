// SPDX-License-Identifier: GPL-3.0-or-later
// kvs-control-sim: a power-supply control program for the viewer's remote-control window. It holds
// the modules of a KvsModules.ini file, ramps their monitor values toward the set values and
// answers the window over the D-Bus session bus until SIGTERM or SIGINT, when it says goodbye.
#include "kvs_peer.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSocketNotifier>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Self-pipe: the signal handler writes into [1], and a socket notifier in the event loop reads
// from [0].
int g_signalPipe[2] = {-1, -1};

void onSignal(int)
{
    // The handler makes only a write() call, which may be used inside a signal handler. The pipe
    // is non-blocking, so a full pipe drops the byte instead of blocking, and the result is
    // ignored.
    const char c = 1;
    [[maybe_unused]] const ssize_t n = ::write(g_signalPipe[1], &c, 1);
}

// Where the viewer's settings live: CORVIX_CONFIG_DIR, beside this program, $XDG_CONFIG_HOME.
QString findModulesFile()
{
    const QString name = QStringLiteral("KvsModules.ini");
    const QByteArray over = qgetenv("CORVIX_CONFIG_DIR");
    // The environment directory is used whether or not it holds the file. The file beside this
    // program is used only when it exists, and the final path is returned unchecked, so
    // loadModules reports a missing file.
    if (!over.isEmpty())
        return QDir(QFile::decodeName(over)).filePath(name);
    const QString beside = QDir(QCoreApplication::applicationDirPath()).filePath(name);
    if (QFileInfo::exists(beside))
        return beside;
    QByteArray xdg = qgetenv("XDG_CONFIG_HOME");
    const QString base =
        !xdg.isEmpty() ? QFile::decodeName(xdg) : QDir::homePath() + QStringLiteral("/.config");
    return QDir(base).filePath(QStringLiteral("CorvixViewer/") + name);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("kvs-control-sim"));
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Power-supply control program for the KVS remote control window"));
    parser.addHelpOption();
    QCommandLineOption modulesOpt(QStringLiteral("modules"),
                                  QStringLiteral("The modules file (KvsModules.ini)."),
                                  QStringLiteral("file"));
    QCommandLineOption immediateOpt(QStringLiteral("immediate"),
                                    QStringLiteral("Echo a new set value as monitor value at once."));
    QCommandLineOption rampOpt(QStringLiteral("ramp-rate"), QStringLiteral("Ramp rate in units per second."),
                               QStringLiteral("rate"), QStringLiteral("50"));
    parser.addOptions({modulesOpt, immediateOpt, rampOpt});
    parser.process(app);

    kvssim::KvsPeer::Options options;
    options.Immediate = parser.isSet(immediateOpt);
    bool ok = false;
    options.RampRate = parser.value(rampOpt).toDouble(&ok);
    // A bad option ends with status 2, while runtime failures below end with 1.
    if (!ok || !(options.RampRate > 0) || !std::isfinite(options.RampRate)) {
        std::fprintf(stderr, "kvs-control-sim: --ramp-rate needs a positive number\n");
        return 2;
    }
    const QString path = parser.isSet(modulesOpt) ? parser.value(modulesOpt) : findModulesFile();
    std::map<int, kvssim::Module> modules;
    // encodeName gives the local 8-bit file name bytes that std::ifstream opens.
    if (!kvssim::loadModules(QFile::encodeName(path).toStdString(), modules)) {
        std::fprintf(stderr, "kvs-control-sim: cannot read the modules file %s\n", qPrintable(path));
        return 1;
    }

    // The pipe exists before the handlers are installed, so a handler never writes to fd -1. A
    // signal that arrives before the notifier exists leaves its byte in the pipe, and the notifier
    // fires once the event loop runs.
    if (::pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        std::perror("kvs-control-sim: pipe");
        return 1;
    }
    struct sigaction sa = {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    // SA_RESTART makes system calls interrupted by the signal resume instead of failing with
    // EINTR.
    sa.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);

    kvssim::KvsPeer peer(QDBusConnection::sessionBus(), std::move(modules), options);
    QString error;
    if (!peer.start(&error)) {
        std::fprintf(stderr, "kvs-control-sim: %s\n", qPrintable(error));
        return 1;
    }
    QSocketNotifier notifier(g_signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, &app, [&peer] {
        // leave() runs before quit so that the goodbye messages are on the bus before the process
        // exits.
        peer.leave();
        QCoreApplication::quit();
    });
    return QCoreApplication::exec();
}
