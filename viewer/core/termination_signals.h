// SPDX-License-Identifier: GPL-3.0-or-later
// SIGTERM and SIGINT turned into a Qt signal on the GUI thread, so they end the program the same
// way as closing the main window (settings and data files written first). A watchdog thread
// ends the process when the GUI thread does not take up a signal within a grace time (it is
// stuck in a long computation or inside a library call): then nothing is written, the settings
// file keeps its last saved state, and the process ends by the signal itself.
#pragma once

#include <QObject>
#include <thread>

class QSocketNotifier;

namespace corvix {

class TerminationSignals : public QObject
{
    Q_OBJECT
  public:
    // Called on the watchdog thread when the grace time has passed.
    using ForcedEnd = void (*)(int signalNumber);
    // Long enough for a busy but responsive GUI thread on a loaded machine, short enough that the
    // program is gone within a second.
    static constexpr int kDefaultGraceMilliseconds = 850;

    // Installs the handlers; one instance per process. forcedEnd null: the process ends by the
    // signal.
    explicit TerminationSignals(QObject *parent = nullptr, int graceMilliseconds = kDefaultGraceMilliseconds,
                                ForcedEnd forcedEnd = nullptr);
    ~TerminationSignals() override;
    bool installed() const { return m_notifier != nullptr; }

  signals:
    void terminationRequested(int signalNumber);

  private:
    QSocketNotifier *m_notifier = nullptr;
    std::thread m_watchdog;
    void readSignal();
};

} // namespace corvix
