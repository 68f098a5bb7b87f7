// SPDX-License-Identifier: GPL-3.0-or-later
// What the timer logic asks of the main window.
#pragma once

#include <string>

namespace corvix {

class TimerTickHost
{
  public:
    virtual ~TimerTickHost() = default;
    // Status texts and enable states after a change of V.DaqState, then a repaint.
    virtual void updateStatus() = 0;
    // Reads the settings file into V and the windows.
    virtual void readSettings() = 0;
    // Menu ticks and the buf-display action from the settings just read.
    virtual void applySettingsToControls() = 0;
    virtual void openDataFile(const std::string &path) = 0;
    // Stops the timer for good.
    virtual void stopTimer() = 0;
    virtual void createMeritParser() = 0;
    virtual void destroyMeritParser() = 0;
    // Sets the ten published fit values to 0.
    virtual void clearPublishedFitResult() = 0;
    // Follows the running acquisition until it ends.
    virtual void runAcquisitionLoop() = 0;
    // Checks the required data sources once, half a second from now.
    virtual void scheduleRequiredDataSourcesCheck() = 0;
    // Shutdown steps.
    virtual void closeDataFiles() = 0;
    virtual void writeSettings() = 0;
    virtual void cleanupToolLibrary() = 0;
    virtual void terminateProcess() = 0;
};

} // namespace corvix
