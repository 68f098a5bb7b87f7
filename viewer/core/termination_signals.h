// SPDX-License-Identifier: GPL-3.0-or-later
// SIGTERM and SIGINT turned into a Qt signal on the GUI thread, so they end the program the same
// way as closing the main window (settings and data files written first).
#pragma once

#include <QObject>

class QSocketNotifier;

namespace corvix {

class TerminationSignals : public QObject
{
    Q_OBJECT
  public:
    // Installs the handlers; one instance per process.
    explicit TerminationSignals(QObject *parent = nullptr);
    ~TerminationSignals() override;
    bool installed() const { return m_notifier != nullptr; }

  signals:
    void terminationRequested(int signalNumber);

  private:
    QSocketNotifier *m_notifier = nullptr;
    void readSignal();
};

} // namespace corvix
