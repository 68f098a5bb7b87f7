// SPDX-License-Identifier: GPL-3.0-or-later
// corvixrec-sim: a headless recorder that acquires simulated TOF data in real time.
//   corvixrec-sim [--config FILE] [--start]
// The session (shared memory and socket names) follows CORVIX_SESSION.
#include "recorder.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

using namespace corvix::sim;

int main(int argc, char **argv)
{
    std::string configPath;
    bool startNow = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--config" && i + 1 < argc) {
            configPath = argv[++i];
        } else if (a == "--start") {
            startNow = true;
        } else {
            std::fprintf(stderr, "usage: corvixrec-sim [--config FILE] [--start]\n");
            return a == "--help" || a == "-h" ? 0 : 2;
        }
    }
    SimConfig cfg;
    std::string error;
    if (!configPath.empty() ? !loadSimConfig(configPath, cfg, error) : !checkSimConfig(cfg, error)) {
        std::fprintf(stderr, "corvixrec-sim: %s\n", error.c_str());
        return 2;
    }
    // Termination signals are taken by this thread only; the others never see them.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    Recorder recorder(cfg);
    if (!recorder.open(error)) {
        std::fprintf(stderr, "corvixrec-sim: %s\n", error.c_str());
        return 1;
    }
    if (startNow && recorder.startAcquisition() != VM_SUCCESS) {
        std::fprintf(stderr, "corvixrec-sim: cannot start the acquisition\n");
        return 1;
    }
    const timespec slice{0, 50 * 1000 * 1000};
    while (!recorder.closeRequested()) {
        const int sig = sigtimedwait(&signals, nullptr, &slice);
        if (sig > 0) {
            recorder.log().write(std::string("signal ") + strsignal(sig) + ", closing");
            break;
        }
    }
    recorder.shutdown();
    return 0;
}
