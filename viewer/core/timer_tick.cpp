// SPDX-License-Identifier: GPL-3.0-or-later
#include "timer_tick.h"

#include "daq_status.h"

#include <cstring>
#include <filesystem>
#include <utility>

namespace corvix {

namespace {

constexpr const char *kPeakFitElementNames[kPeakFitValueCount] = {
    "Peak fit parameter: Area",
    "Peak fit parameter: Resolution",
    "Peak fit parameter: FWHM (mass)",
    "Peak fit parameter: Fitted mass",
    "Peak fit parameter: Background at fitted mass",
    "Peak fit parameter: Peak height above background at fitted mass",
    "Peak fit parameter: Gaussian/Lorentzian ratio (mu)",
    "Peak fit parameter: baseline slope",
    "Peak fit parameter: FWHM (TOF)",
    "Peak fit parameter: Fitted TOF",
};

constexpr int kUserDataCompression = 4;

// Clears a flag when the scope ends, however it ends.
class FlagScope
{
  public:
    explicit FlagScope(bool &flag) : m_flag(flag) { m_flag = true; }
    ~FlagScope() { m_flag = false; }
    FlagScope(const FlagScope &) = delete;
    FlagScope &operator=(const FlagScope &) = delete;

  private:
    bool &m_flag;
};

} // namespace

std::array<char, kPeakFitValueCount * kDescriptionSlot> peakFitDescriptions()
{
    std::array<char, kPeakFitValueCount * kDescriptionSlot> slots{};
    for (int i = 0; i < kPeakFitValueCount; ++i)
        std::strncpy(slots.data() + i * kDescriptionSlot, kPeakFitElementNames[i], kDescriptionSlot - 1);
    return slots;
}

std::optional<std::string> commandLineDataFile(const std::vector<std::string> &arguments)
{
    if (arguments.size() != 2)
        return std::nullopt;
    std::error_code ec;
    if (!std::filesystem::is_regular_file(arguments[1], ec))
        return std::nullopt;
    return arguments[1];
}

std::string viewerVersionText()
{
    return std::string("Version ") + "1" + ".2." + "99" + "   " + "25.10.2016";
}

TimerTick::TimerTick(TViewerGlobals &v, RecorderLink &recorder, TimerTickHost &host,
                     std::vector<std::string> arguments)
    : m_v(v), m_recorder(recorder), m_host(host), m_arguments(std::move(arguments))
{
}

void TimerTick::tick()
{
    if (m_exitRequested) {
        // An exit before the settings were read must not overwrite the file with start-up
        // values, so read them first; the rest of the start-up is pointless now.
        if (!m_firstTickDone) {
            m_firstTickDone = true;
            m_host.readSettings();
            m_settingsRead = true;
        }
        shutdown();
        return;
    }
    // Ticks that arrive while a tick waits inside a nested event loop are dropped.
    if (m_inTick)
        return;
    FlagScope busy(m_inTick);

    if (!m_firstTickDone && !firstTick())
        return;
    if (m_exitRequested) {
        shutdown();
        return;
    }
    trackRecorder();
}

bool TimerTick::firstTick()
{
    m_firstTickDone = true;
    m_host.updateStatus();
    m_host.readSettings();
    m_settingsRead = true;
    m_host.applySettingsToControls();

    if (auto file = commandLineDataFile(m_arguments))
        m_host.openDataFile(*file);

    if (m_v.ViewerOnly) {
        m_host.stopTimer();
        setDaqState(DaqViewerOnly);
        return false;
    }

    if (!m_v.VoltageFlagFile.empty() && !m_v.MeritFunction.empty() && !m_v.MeritResultFile.empty() &&
        !m_v.ResultFlagFile.empty())
        m_host.createMeritParser();

    if (m_v.PeakFitDataSourceMode >= 1) {
        m_host.clearPublishedFitResult();
        const auto descriptions = peakFitDescriptions();
        m_recorder.unregisterUserData(kPeakFitSourceName);
        if (m_v.PeakFitDataSourceMode == 1)
            m_recorder.registerUserDataWrite(kPeakFitSourceName, kPeakFitValueCount, descriptions.data(),
                                             kUserDataCompression);
        else if (m_v.PeakFitDataSourceMode == 2)
            m_recorder.registerUserDataBuf(kPeakFitSourceName, kPeakFitValueCount, descriptions.data(),
                                           kUserDataCompression);
    }
    return true;
}

void TimerTick::shutdown()
{
    if (m_shutdownStarted)
        return;
    m_shutdownStarted = true;
    // Data files first: writers of peak tables, calibrations and log entries must reach the disk.
    m_host.closeDataFiles();
    if (m_settingsRead)
        m_host.writeSettings();
    // Viewer-only mode never talks to the recorder, not even on the way out.
    if (!m_v.ViewerOnly && m_v.CloseRecorderOnExit)
        m_recorder.closeRecorder();
    m_host.destroyMeritParser();
    if (!m_v.ViewerOnly)
        m_recorder.unregisterUserData(kPeakFitSourceName);
    m_recorder.cleanup();
    m_host.cleanupToolLibrary();
    m_host.terminateProcess();
}

void TimerTick::trackRecorder()
{
    if (!m_recorder.corvixRunning()) {
        setDaqState(DaqRecorderNotRunning);
        m_recorderSeen = false;
        return;
    }
    if (m_recorder.daqActive()) {
        setDaqState(DaqAcquisitionActive);
        m_recorderSeen = true;
        if (m_v.AutoAttach)
            m_host.runAcquisitionLoop();
        return;
    }
    setDaqState(DaqRecorderIdle);
    if (m_recorderSeen)
        return;
    m_recorderSeen = true;
    if (!m_v.RequiredDataSources.empty())
        m_host.scheduleRequiredDataSourcesCheck();
}

void TimerTick::setDaqState(int32_t state)
{
    // The status follows a change of state only: run on every tick it would switch off, within
    // half a second, the buttons an opened data file switched on ("Show DAQ log").
    if (m_v.DaqState == state)
        return;
    m_v.DaqState = state;
    m_host.updateStatus();
}

} // namespace corvix
