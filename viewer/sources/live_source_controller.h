// SPDX-License-Identifier: GPL-3.0-or-later
// The running acquisition as the main window's data source, and the window's acquisition
// commands: the acquisition loop that follows the recorder until the acquisition ends, the cache
// fill from shared memory on every refresh, start, stop and continue, the recorder's
// configuration windows, the on-demand mass calibration and the required-data-sources check.
#pragma once

#include "live_fill.h"
#include "live_rules.h"

#include <QObject>
#include <QString>
#include <functional>
#include <string>

namespace corvix {

class TMainForm;
class FileSourceController;

class LiveSourceController : public QObject
{
    Q_OBJECT
  public:
    explicit LiveSourceController(TMainForm &form);
    ~LiveSourceController() override;

    // Follows the running acquisition until it ends or the program exits.
    void AcquisitionLoop();
    void AcquisitionStartExecute();
    void AcquisitionStopExecute();
    void AcquisitionContinueExecute();
    void OnDemandRecalibExecute(int action);
    void CheckDataSourcePlugins();

    LiveFill &liveFill() { return m_fill; }
    int lastStartResult() const { return m_lastStartResult; }

    // Replace the modal boxes (tests, scripted use). The retry question gets the problem text and
    // answers true for Retry.
    void setMessageBox(std::function<void(const QString &)> show) { m_message = std::move(show); }
    void setRetryQuestion(std::function<bool(const QString &)> ask) { m_retry = std::move(ask); }
    // Called after every display update of the acquisition loop.
    void setDisplayUpdateObserver(std::function<void()> observer) { m_displayObserver = std::move(observer); }
    // How long the loop waits for a started acquisition to become active (5 s by default).
    void setActivationTimeout(int milliseconds) { m_activationTimeoutMs = milliseconds; }

  private:
    void fillFromShMem();
    void fillNow();
    // Takes the dimensions of d and allocates the cache for them; false when allocation failed.
    bool allocateFor(const TAcqDescriptor &d);
    void endLoop(bool timerWasRunning);
    void pause(int milliseconds);
    FileSourceController *fileSource() const;

    TMainForm &m_form;
    LiveFill m_fill;
    ProgressClock m_progress;
    int m_lastStartResult = -1;
    int m_activationTimeoutMs = 5000;
    std::function<void(const QString &)> m_message;
    std::function<bool(const QString &)> m_retry;
    std::function<void()> m_displayObserver;
};

} // namespace corvix
