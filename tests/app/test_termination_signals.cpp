// SPDX-License-Identifier: GPL-3.0-or-later
// SIGTERM while the GUI thread is free reaches the orderly exit; while it is stuck, the watchdog
// ends the process instead (here: records that it would).
#include "termination_signals.h"

#include <QCoreApplication>
#include <atomic>
#include <csignal>
#include <gtest/gtest.h>
#include <thread>

namespace {

std::atomic<int> g_forced{0};

void recordForcedEnd(int signalNumber)
{
    g_forced = signalNumber;
}

int g_argc = 1;
char g_name[] = "termination_signals_tests";
char *g_argv[] = {g_name, nullptr};

} // namespace

TEST(TerminationSignals, FreeGuiThreadTakesTheSignalStuckOneIsEnded)
{
    QCoreApplication app(g_argc, g_argv);
    {
        // Free: the signal is delivered to the GUI thread and nothing is forced. The grace time is
        // long so that a slow machine cannot make this case flaky.
        g_forced = 0;
        corvix::TerminationSignals watch(nullptr, 60000, recordForcedEnd);
        ASSERT_TRUE(watch.installed());
        int received = 0;
        QObject::connect(&watch, &corvix::TerminationSignals::terminationRequested,
                         [&](int s) { received = s; });
        ::raise(SIGTERM);
        for (int i = 0; i < 100000 && received == 0; ++i)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
        EXPECT_EQ(received, SIGTERM);
        EXPECT_EQ(g_forced.load(), 0);
    }
    {
        // Stuck: the GUI thread never returns to its event loop, the watchdog ends it.
        g_forced = 0;
        corvix::TerminationSignals watch(nullptr, 20, recordForcedEnd);
        int received = 0;
        QObject::connect(&watch, &corvix::TerminationSignals::terminationRequested,
                         [&](int s) { received = s; });
        ::raise(SIGINT);
        for (int i = 0; i < 100000 && g_forced.load() == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_EQ(g_forced.load(), SIGINT);
        EXPECT_EQ(received, 0);
    }
}
