// SPDX-License-Identifier: GPL-3.0-or-later
// Runs corvixrec-sim as a child process in a session of its own, with its socket folder, data
// folder and log in a fresh temporary folder. The test process joins the same session. Whatever
// the recorder left (it may have been killed) is removed with the harness.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

class SimHarness
{
  public:
    // config: the body of the simulator's configuration file ([Files] is appended).
    explicit SimHarness(const std::string &config);
    ~SimHarness();
    SimHarness(const SimHarness &) = delete;
    SimHarness &operator=(const SimHarness &) = delete;

    // Starts the recorder and waits until the library sees it; false when it did not come up.
    bool start();
    // Before start(): the recorder runs in folder()/data and writes its files into its current
    // folder, as when it is started by hand without a data folder configured.
    void runInDataFolder();
    // Before start(): an environment variable of the recorder process only.
    void setChildEnvironment(const std::string &name, const std::string &value);
    // Starts a second recorder in the same session; returns its exit code.
    int runSecondInstance();
    void kill(int signal);
    // Stops the recorder (SIGSTOP) and returns once it is really stopped.
    bool suspend();
    // Waits for the child to end; its exit status, or -1 after the deadline.
    int waitExit(std::chrono::milliseconds limit);

    const std::string &folder() const { return m_folder; }
    const std::string &session() const { return m_session; }
    std::string logText() const;
    // Names in /dev/shm that belong to this session.
    std::vector<std::string> sharedMemoryObjects() const;
    // Removes the session's shared memory of ours (what a killed recorder left); the destructor
    // does it once the recorder has ended.
    void removeLeftovers();

  private:
    std::string m_folder;
    std::string m_session;
    std::string m_configPath;
    std::string m_config;
    std::string m_workingFolder;
    std::vector<std::pair<std::string, std::string>> m_environment;
    pid_t m_pid = -1;
};

// Polls cond every few milliseconds until it holds or limit passes.
bool waitFor(const std::function<bool()> &cond, std::chrono::milliseconds limit);
