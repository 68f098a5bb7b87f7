// SPDX-License-Identifier: GPL-3.0-or-later
#include "termination_signals.h"

#include <QSocketNotifier>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace corvix {

namespace {

// The handler may only write to pipes and touch lock-free atomics: one pipe to the GUI thread,
// one to the watchdog.
int g_signalPipe[2] = {-1, -1};
int g_wakePipe[2] = {-1, -1};
// Signals raised, and how many of them the GUI thread has taken up.
std::atomic<unsigned> g_raised{0};
std::atomic<unsigned> g_taken{0};
static_assert(std::atomic<unsigned>::is_always_lock_free);

extern "C" void onTerminationSignal(int signalNumber)
{
    const int saved = errno;
    g_raised.fetch_add(1);
    const unsigned char byte = static_cast<unsigned char>(signalNumber);
    [[maybe_unused]] ssize_t n = ::write(g_signalPipe[1], &byte, 1);
    n = ::write(g_wakePipe[1], &byte, 1);
    errno = saved;
}

void endBySignal(int signalNumber)
{
    ::signal(signalNumber, SIG_DFL);
    ::raise(signalNumber);
    ::_exit(128 + signalNumber);
}

// Waits up to ms for the wake pipe; returns the byte read, -1 on time-out. Byte 0 stops the thread.
int waitForByte(int ms)
{
    pollfd p{g_wakePipe[0], POLLIN, 0};
    const int ready = ::poll(&p, 1, ms);
    if (ready <= 0)
        return -1;
    unsigned char byte = 0;
    return ::read(g_wakePipe[0], &byte, 1) == 1 ? byte : -1;
}

void watch(int graceMilliseconds, TerminationSignals::ForcedEnd forcedEnd)
{
    using Clock = std::chrono::steady_clock;
    for (;;) {
        int signalNumber = waitForByte(-1);
        if (signalNumber == 0)
            return;
        if (signalNumber < 0)
            continue;
        // Every signal raised so far must be taken up by the GUI thread before the deadline.
        const unsigned target = g_raised.load();
        const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(graceMilliseconds);
        while (g_taken.load() < target) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) {
                (forcedEnd ? forcedEnd : endBySignal)(signalNumber);
                break;
            }
            const int byte = waitForByte(int(std::min<long long>(left, 10)));
            if (byte == 0)
                return;
            if (byte > 0)
                signalNumber = byte;
        }
    }
}

} // namespace

TerminationSignals::TerminationSignals(QObject *parent, int graceMilliseconds, ForcedEnd forcedEnd)
    : QObject(parent)
{
    if (g_signalPipe[0] >= 0 || ::pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    if (::pipe2(g_wakePipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        ::close(g_signalPipe[0]);
        ::close(g_signalPipe[1]);
        g_signalPipe[0] = g_signalPipe[1] = -1;
        return;
    }
    g_raised = 0;
    g_taken = 0;
    m_watchdog = std::thread(watch, graceMilliseconds, forcedEnd);
    struct sigaction action = {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
    m_notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &TerminationSignals::readSignal);
}

TerminationSignals::~TerminationSignals()
{
    if (!m_notifier)
        return;
    ::signal(SIGTERM, SIG_DFL);
    ::signal(SIGINT, SIG_DFL);
    const unsigned char stop = 0;
    [[maybe_unused]] const ssize_t n = ::write(g_wakePipe[1], &stop, 1);
    m_watchdog.join();
    for (int *pipe : {g_signalPipe, g_wakePipe}) {
        ::close(pipe[0]);
        ::close(pipe[1]);
        pipe[0] = pipe[1] = -1;
    }
}

void TerminationSignals::readSignal()
{
    unsigned char byte = 0;
    int last = 0;
    while (::read(g_signalPipe[0], &byte, 1) == 1)
        last = byte;
    // Taken up after the pipe is drained: a signal arriving meanwhile counts as taken (this
    // thread is evidently running) and its byte is read on the next call.
    g_taken.store(g_raised.load());
    if (last != 0)
        emit terminationRequested(last);
}

} // namespace corvix
