// SPDX-License-Identifier: GPL-3.0-or-later
#include "timer_tick.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

using namespace corvix;

namespace {

// Writes every call into one journal, so the order of calls across recorder and window shows.
struct Journal
{
    // Every recorder and host call is added here in call order, so a test can compare the
    // positions of two calls.
    std::vector<std::string> calls;
    bool has(const std::string &c) const { return std::find(calls.begin(), calls.end(), c) != calls.end(); }
    // Returns the position of the first entry equal to c, or -1 when no entry matches.
    long index(const std::string &c) const
    {
        auto it = std::find(calls.begin(), calls.end(), c);
        return it == calls.end() ? -1 : long(it - calls.begin());
    }
};

// Each state query returns one of the two public flags, which a test sets before each tick; every
// call is logged together with its arguments.
class ScriptedRecorder : public RecorderLink
{
  public:
    explicit ScriptedRecorder(Journal &j) : m_j(j) {}
    bool running = false;
    bool active = false;
    std::string lastDescriptions;

    bool corvixRunning() override
    {
        m_j.calls.push_back("running?");
        return running;
    }
    bool daqActive() override
    {
        m_j.calls.push_back("active?");
        return active;
    }
    // The entry holds the name, the slot count n and c, for example "registerWrite
    // /CorvixViewer/PeakFit 10 4". n slots of 256 bytes are copied from d, so with n = 10
    // lastDescriptions holds 2560 bytes.
    void registerUserDataWrite(const std::string &name, int n, const char *d, int c) override
    {
        m_j.calls.push_back("registerWrite " + name + " " + std::to_string(n) + " " + std::to_string(c));
        lastDescriptions.assign(d, size_t(n) * 256);
    }
    void registerUserDataBuf(const std::string &name, int n, const char *, int c) override
    {
        m_j.calls.push_back("registerBuf " + name + " " + std::to_string(n) + " " + std::to_string(c));
    }
    void unregisterUserData(const std::string &name) override { m_j.calls.push_back("unregister " + name); }
    void closeRecorder() override { m_j.calls.push_back("closeRecorder"); }
    void cleanup() override { m_j.calls.push_back("cleanupDll"); }

  private:
    Journal &m_j;
};

// Logs each host callback. readSettings copies settings into the shared globals, so a test fills
// settings before the first tick, and the tick sees those values only after its readSettings call.
class Host : public TimerTickHost
{
  public:
    Host(Journal &j, TViewerGlobals &v) : m_j(j), m_v(v) {}
    TViewerGlobals settings; // what readSettings puts into V
    TimerTick *tick = nullptr;
    bool exitDuringFileOpen = false;

    // The entry includes DaqState at the moment of the call, so "status 4" shows that the state
    // was set before the status update.
    void updateStatus() override { m_j.calls.push_back("status " + std::to_string(m_v.DaqState)); }
    void readSettings() override
    {
        m_j.calls.push_back("readSettings");
        m_v = settings;
    }
    void applySettingsToControls() override { m_j.calls.push_back("applySettings"); }
    // With exitDuringFileOpen set, the tick is re-entered from inside openDataFile: once while the
    // outer tick is still running, then after requestExit. tick must already be set, which Rig
    // does.
    void openDataFile(const std::string &path) override
    {
        m_j.calls.push_back("open " + path);
        if (exitDuringFileOpen) {
            // A close request that arrives while the file opens: the close handler runs the tick.
            tick->tick(); // a timer tick meanwhile is dropped
            tick->requestExit();
            tick->tick();
        }
    }
    void stopTimer() override { m_j.calls.push_back("stopTimer"); }
    void createMeritParser() override { m_j.calls.push_back("createMerit"); }
    void destroyMeritParser() override { m_j.calls.push_back("destroyMerit"); }
    void clearPublishedFitResult() override { m_j.calls.push_back("clearFit"); }
    void runAcquisitionLoop() override { m_j.calls.push_back("acqLoop"); }
    void scheduleRequiredDataSourcesCheck() override { m_j.calls.push_back("requiredCheck"); }
    void closeDataFiles() override { m_j.calls.push_back("closeAll"); }
    void writeSettings() override { m_j.calls.push_back("writeSettings"); }
    void cleanupToolLibrary() override { m_j.calls.push_back("cleanupTools"); }
    void terminateProcess() override { m_j.calls.push_back("terminate"); }

  private:
    Journal &m_j;
    TViewerGlobals &m_v;
};

// Members are built in declaration order. j and v come before recorder and host because both hold
// references to them, and tick comes last so its constructor can take all of them.
struct Rig
{
    Journal j;
    TViewerGlobals v;
    ScriptedRecorder recorder{j};
    Host host{j, v};
    TimerTick tick;
    // By default the arguments hold only the program name, so no data file is passed on the
    // command line.
    explicit Rig(std::vector<std::string> args = {"corvix-viewer"}) : tick(v, recorder, host, std::move(args))
    {
        // This happens in the body because host is built before tick exists.
        host.tick = &tick;
    }
    int count(const std::string &c) const { return int(std::count(j.calls.begin(), j.calls.end(), c)); }
};

} // namespace

// With one required data source set: a stopped recorder gives state 0 and not seen, a running one
// gives 1, and running and active gives 2. Settings are read once over all seven ticks.
TEST(TimerTick, TracksRecorderStatesAndRecorderSeen)
{
    Rig r;
    r.host.settings.RequiredDataSources.push_back({"/Source", 2});
    struct Step
    {
        bool running, active;
        int state;
        bool seen;
    };
    const Step steps[] = {
        {false, false, 0, false}, {true, false, 1, true},   {true, false, 1, true}, {true, true, 2, true},
        {true, false, 1, true},   {false, false, 0, false}, {true, false, 1, true},
    };
    for (const Step &s : steps) {
        r.recorder.running = s.running;
        r.recorder.active = s.active;
        r.tick.tick();
        EXPECT_EQ(r.v.DaqState, s.state);
        EXPECT_EQ(r.tick.recorderSeen(), s.seen);
    }
    // Once when the recorder appeared, once more after it had gone and came back.
    EXPECT_EQ(r.count("requiredCheck"), 2);
    // AutoAttach is left unset here, so the acquisition loop never runs.
    EXPECT_EQ(r.count("acqLoop"), 0);
    EXPECT_EQ(r.count("readSettings"), 1);
}

// With AutoAttach set and the recorder active, every tick enters the acquisition loop, and no
// required-source check is scheduled.
TEST(TimerTick, AutoAttachEntersAcquisitionLoop)
{
    Rig r;
    r.host.settings.AutoAttach = true;
    r.recorder.running = r.recorder.active = true;
    r.tick.tick();
    r.tick.tick();
    EXPECT_EQ(r.count("acqLoop"), 2);
    EXPECT_EQ(r.count("requiredCheck"), 0);
}

// In viewer-only mode the state becomes 4 and the timer stops. Neither start-up nor shutdown
// queries the recorder, and closeRecorder is skipped even though CloseRecorderOnExit is set.
TEST(TimerTick, ViewerOnlyNeverTalksToRecorder)
{
    Rig r;
    r.host.settings.ViewerOnly = true;
    r.host.settings.PeakFitDataSourceMode = 1;
    r.host.settings.CloseRecorderOnExit = true; // the settings reader forces it off; the tick must too
    r.tick.tick();
    EXPECT_EQ(r.v.DaqState, 4);
    EXPECT_TRUE(r.j.has("stopTimer"));
    EXPECT_TRUE(r.j.has("status 4"));
    r.tick.requestExit();
    r.tick.tick();
    for (const std::string &c : r.j.calls)
        EXPECT_TRUE(c == "cleanupDll" || c.find("register") == std::string::npos) << c;
    EXPECT_FALSE(r.j.has("running?"));
    EXPECT_FALSE(r.j.has("closeRecorder"));
    EXPECT_TRUE(r.j.has("terminate"));
}

// Mode 0 registers nothing, mode 1 registers a write source and mode 2 a buffer source, each with
// 10 slots.
TEST(TimerTick, PeakFitRegistrationByMode)
{
    struct Case
    {
        int mode;
        const char *registration;
    };
    const Case cases[] = {{0, nullptr},
                          {1, "registerWrite /CorvixViewer/PeakFit 10 4"},
                          {2, "registerBuf /CorvixViewer/PeakFit 10 4"}};
    for (const Case &c : cases) {
        Rig r;
        r.host.settings.PeakFitDataSourceMode = c.mode;
        r.tick.tick();
        if (c.registration) {
            // Before registering, the old source is unregistered and the published fit is cleared.
            EXPECT_LT(r.j.index("unregister /CorvixViewer/PeakFit"), r.j.index(c.registration));
            EXPECT_LT(r.j.index("clearFit"), r.j.index(c.registration));
        } else {
            EXPECT_FALSE(r.j.has("unregister /CorvixViewer/PeakFit"));
            EXPECT_FALSE(r.j.has("clearFit"));
        }
        r.tick.requestExit();
        r.tick.tick();
        // Shutdown unregisters in every mode.
        EXPECT_TRUE(r.j.calls.back() == "terminate");
        // Shutdown adds one unregister in every mode, so mode 0 has 1 and the other modes have 2.
        EXPECT_EQ(r.count("unregister /CorvixViewer/PeakFit"), c.mode == 0 ? 1 : 2) << c.mode;
    }
}

TEST(TimerTick, DescriptionsFillTheirSlots)
{
    Rig r;
    r.host.settings.PeakFitDataSourceMode = 1;
    r.tick.tick();
    ASSERT_EQ(r.recorder.lastDescriptions.size(), 2560u);
    // EXPECT_STREQ stops at the first NUL, so each slot must end with a NUL within its 256 bytes.
    // Slot 0 holds Area, slot 5 the peak height and slot 9 the fitted TOF.
    EXPECT_STREQ(r.recorder.lastDescriptions.c_str(), "Peak fit parameter: Area");
    EXPECT_STREQ(r.recorder.lastDescriptions.c_str() + 5 * 256,
                 "Peak fit parameter: Peak height above background at fitted mass");
    EXPECT_STREQ(r.recorder.lastDescriptions.c_str() + 9 * 256, "Peak fit parameter: Fitted TOF");
}

TEST(TimerTick, MeritParserOnlyWithAllFourTexts)
{
    // missing = -1 fills all four texts, and 0 to 3 leaves that one empty. The merit parser is
    // created only in the first case.
    for (int missing = -1; missing < 4; ++missing) {
        Rig r;
        std::string *texts[] = {&r.host.settings.VoltageFlagFile, &r.host.settings.MeritFunction,
                                &r.host.settings.MeritResultFile, &r.host.settings.ResultFlagFile};
        for (int i = 0; i < 4; ++i)
            if (i != missing)
                *texts[i] = "x";
        r.tick.tick();
        EXPECT_EQ(r.j.has("createMerit"), missing == -1) << missing;
    }
}

// The journal is cleared after the first tick, so only shutdown calls are compared. closeRecorder
// appears because CloseRecorderOnExit is set and the recorder was running.
TEST(TimerTick, ShutdownOrder)
{
    Rig r;
    r.host.settings.CloseRecorderOnExit = true;
    r.recorder.running = true;
    r.tick.tick();
    r.j.calls.clear();
    r.tick.requestExit();
    r.tick.tick();
    const std::vector<std::string> expected = {
        "closeAll",   "writeSettings", "closeRecorder", "destroyMerit", "unregister /CorvixViewer/PeakFit",
        "cleanupDll", "cleanupTools",  "terminate"};
    EXPECT_EQ(r.j.calls, expected);
    // After shutdown a further tick adds no entries.
    r.tick.tick(); // a second request runs nothing twice
    EXPECT_EQ(r.j.calls, expected);
}

TEST(TimerTick, ExitBeforeFirstTickKeepsSettings)
{
    Rig r;
    r.tick.requestExit();
    r.tick.tick();
    // The settings are read before they are written back, and nothing else of the start-up runs.
    EXPECT_LT(r.j.index("readSettings"), r.j.index("writeSettings"));
    // The recorder is never queried, so start-up stops after reading the settings.
    EXPECT_FALSE(r.j.has("running?"));
    EXPECT_EQ(r.j.calls.back(), "terminate");
}

TEST(TimerTick, ExitWhileFirstTickWaits)
{
    // The file must exist, because commandLineDataFile rejects missing paths. The process id in
    // the name keeps parallel runs apart.
    const auto file =
        std::filesystem::temp_directory_path() / ("corvix-tick-" + std::to_string(::getpid()) + ".h5");
    std::ofstream(file) << "x";
    Rig r({"corvix-viewer", file.string()});
    r.host.exitDuringFileOpen = true;
    r.tick.tick();
    std::filesystem::remove(file);
    EXPECT_EQ(r.count("readSettings"), 1);
    EXPECT_EQ(r.count("writeSettings"), 1);
    EXPECT_EQ(r.count("terminate"), 1);
    // The file is opened before shutdown closes the files.
    EXPECT_LT(r.j.index("open " + file.string()), r.j.index("closeAll"));
}

TEST(TimerTick, CommandLineFile)
{
    const auto file =
        std::filesystem::temp_directory_path() / ("corvix-cmd-" + std::to_string(::getpid()) + ".h5");
    std::ofstream(file) << "x";
    // Only a single argument after the program name that names an existing file is accepted. Extra
    // arguments, no argument, a missing path or a directory all give nullopt.
    EXPECT_EQ(commandLineDataFile({"prog", file.string()}), file.string());
    EXPECT_EQ(commandLineDataFile({"prog", file.string(), "second"}), std::nullopt);
    EXPECT_EQ(commandLineDataFile({"prog"}), std::nullopt);
    EXPECT_EQ(commandLineDataFile({"prog", file.string() + ".missing"}), std::nullopt);
    EXPECT_EQ(commandLineDataFile({"prog", file.parent_path().string()}), std::nullopt);
    std::filesystem::remove(file);
}
