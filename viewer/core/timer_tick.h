// SPDX-License-Identifier: GPL-3.0-or-later
// The main window's 500 ms tick: deferred start-up on the first tick, the ordered shutdown once an
// exit was requested, and tracking of the recorder state on every other tick.
#pragma once

#include "recorder_link.h"
#include "timer_tick_host.h"
#include "viewer_globals.h"

#include <array>
#include <optional>
#include <string>
#include <vector>

namespace corvix {

// Name under which the spectrum display's fit result is published to the recorder.
inline constexpr const char *kPeakFitSourceName = "/CorvixViewer/PeakFit";
inline constexpr int kPeakFitValueCount = 10;
inline constexpr int kDescriptionSlot = 256;

// The ten element descriptions of the published fit result, each in a 256-byte slot.
std::array<char, kPeakFitValueCount * kDescriptionSlot> peakFitDescriptions();

// The data file named on the command line: exactly one argument after the program name, naming
// an existing file.
std::optional<std::string> commandLineDataFile(const std::vector<std::string> &arguments);

// "Version 1.2.99   25.10.2016", shown by the about box and --version.
std::string viewerVersionText();

class TimerTick
{
  public:
    TimerTick(TViewerGlobals &v, RecorderLink &recorder, TimerTickHost &host,
              std::vector<std::string> arguments);

    // One tick of the timer; the close handler calls it too, after requestExit().
    void tick();
    void requestExit() { m_exitRequested = true; }

    bool firstTickDone() const { return m_firstTickDone; }
    bool recorderSeen() const { return m_recorderSeen; }
    bool exitRequested() const { return m_exitRequested; }
    bool inTick() const { return m_inTick; }

  private:
    TViewerGlobals &m_v;
    RecorderLink &m_recorder;
    TimerTickHost &m_host;
    std::vector<std::string> m_arguments;
    bool m_firstTickDone = false;
    bool m_settingsRead = false;
    bool m_recorderSeen = false;
    bool m_exitRequested = false;
    bool m_inTick = false;
    bool m_shutdownStarted = false;

    // Returns false when the tick must end after it (viewer-only mode).
    bool firstTick();
    void shutdown();
    void trackRecorder();
    void setDaqState(int32_t state);
};

} // namespace corvix
