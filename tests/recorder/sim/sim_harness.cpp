// SPDX-License-Identifier: GPL-3.0-or-later
#include "sim_harness.h"

#include "acquisition.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Sessions and folders of the harnesses this process made: after the whole suite nothing of
// theirs may be left in /dev/shm or in a socket folder, whatever the tests did to the recorders.
std::vector<std::pair<std::string, std::string>> g_sessions;

// For example, euid 1000 and session "t42-abc" give "corvixrec-1000-t42-abc". The match is by
// prefix, so every object name that starts with it counts.
std::string shmPrefix(const std::string &session)
{
    return "corvixrec-" + std::to_string(geteuid()) + "-" + session;
}

std::vector<std::string> shmEntries(const std::string &session)
{
    std::vector<std::string> found;
    std::error_code ec;
    // The error_code overload turns a missing /dev/shm into an empty list rather than an
    // exception.
    for (const auto &e : fs::directory_iterator("/dev/shm", ec)) {
        const std::string name = e.path().filename().string();
        if (name.compare(0, shmPrefix(session).size(), shmPrefix(session)) == 0)
            found.push_back(name);
    }
    return found;
}

// Runs once after the whole suite, so it also sees harnesses of tests that failed or returned
// early.
class LeftoverCheck : public ::testing::Environment
{
  public:
    void TearDown() override
    {
        // Socket and lock files are also checked under /tmp/corvixrec-<euid>/, apart from the
        // harness folder that served as XDG_RUNTIME_DIR.
        const std::string fallback = "/tmp/corvixrec-" + std::to_string(geteuid()) + "/";
        for (const auto &[session, folder] : g_sessions) {
            EXPECT_FALSE(fs::exists(folder)) << "left behind: " << folder;
            for (const char *ext : {".sock", ".lock"})
                EXPECT_FALSE(fs::exists(fallback + session + ext))
                    << "left behind: " << fallback << session << ext;
            for (const auto &name : shmEntries(session))
                ADD_FAILURE() << "left behind: /dev/shm/" << name;
        }
    }
};

// Registration happens during static initialisation, before the tests run; googletest owns the
// object from then on.
[[maybe_unused]] const ::testing::Environment *const g_leftoverCheck =
    ::testing::AddGlobalTestEnvironment(new LeftoverCheck);

} // namespace

bool waitFor(const std::function<bool()> &cond, std::chrono::milliseconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (cond())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // One last check after the deadline, so a condition that became true during the final sleep
    // still counts; a zero limit means exactly one check.
    return cond();
}

SimHarness::SimHarness(const std::string &config)
{
    char tmpl[] = "/tmp/corvixsim-test-XXXXXX";
    m_folder = mkdtemp(tmpl);
    // The session is "t", the test's pid and the temporary folder's suffix, so two harnesses of
    // one process differ.
    const std::string session = "t" + std::to_string(getpid()) + "-" + fs::path(m_folder).filename().string();
    m_session = session;
    g_sessions.emplace_back(session, m_folder);
    // Set in the test process itself, so the library here joins the session, and forked recorders
    // inherit it. A later harness overwrites both variables.
    setenv("CORVIX_SESSION", session.c_str(), 1);
    setenv("XDG_RUNTIME_DIR", m_folder.c_str(), 1);
    fs::create_directory(m_folder + "/data");
    m_configPath = m_folder + "/sim.ini";
    m_config = config;
    std::ofstream(m_configPath) << config << "\n[Files]\nDataFolder=" << m_folder
                                << "/data\nIniFolder=" << m_folder << "\nLogFile=" << m_folder
                                << "/sim.log\n";
}

void SimHarness::runInDataFolder()
{
    m_workingFolder = m_folder + "/data";
    // The config is rewritten without DataFolder; spawn then changes into m_workingFolder before
    // the exec.
    std::ofstream(m_configPath) << m_config << "\n[Files]\nIniFolder=" << m_folder << "\nLogFile=" << m_folder
                                << "/sim.log\n";
}

SimHarness::~SimHarness()
{
    // Terminate gently, and after 5 seconds kill and reap, so the steps below never run against a
    // live recorder.
    if (m_pid > 0) {
        ::kill(m_pid, SIGTERM);
        if (waitExit(std::chrono::seconds(5)) == -1) {
            ::kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
    }
    VmCleanupDll();
    removeLeftovers();
    std::error_code ec;
    fs::remove_all(m_folder, ec);
}

void SimHarness::removeLeftovers()
{
    // A killed recorder leaves its segments until the next recorder of the session starts.
    for (const auto &name : shmEntries(m_session)) {
        struct stat st
        {
        };
        // Only objects whose owner is this euid are unlinked; the leading "/" gives the POSIX name
        // of the /dev/shm entry.
        if (lstat(("/dev/shm/" + name).c_str(), &st) == 0 && st.st_uid == geteuid())
            shm_unlink(("/" + name).c_str());
    }
}

std::vector<std::string> SimHarness::sharedMemoryObjects() const
{
    return shmEntries(m_session);
}

void SimHarness::setChildEnvironment(const std::string &name, const std::string &value)
{
    m_environment.emplace_back(name, value);
}

static pid_t spawn(const std::string &config, const std::string &workingFolder = {},
                   const std::vector<std::pair<std::string, std::string>> &environment = {})
{
    const pid_t pid = fork();
    if (pid == 0) {
        // A failed chdir exits with 127, the same code as a failed exec.
        if (!workingFolder.empty() && chdir(workingFolder.c_str()) != 0)
            _exit(127);
        for (const auto &[name, value] : environment)
            setenv(name.c_str(), value.c_str(), 1);
        execl(CORVIXREC_SIM_PATH, CORVIXREC_SIM_PATH, "--config", config.c_str(),
              static_cast<char *>(nullptr));
        _exit(127);
    }
    return pid;
}

bool SimHarness::start()
{
    // The 10-second wait ends when the library in this process reports the recorder running.
    m_pid = spawn(m_configPath, m_workingFolder, m_environment);
    return m_pid > 0 && waitFor([] { return VmCorvixRunning() == 1; }, std::chrono::seconds(10));
}

int SimHarness::runSecondInstance()
{
    // No working folder and no child variables; the session still comes from the inherited
    // environment.
    const pid_t pid = spawn(m_configPath);
    int status = 0;
    if (pid <= 0 || waitpid(pid, &status, 0) != pid)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void SimHarness::kill(int signal)
{
    if (m_pid > 0)
        ::kill(m_pid, signal);
}

bool SimHarness::suspend()
{
    int status = 0;
    // WUNTRACED makes waitpid report the stop, so true means the child is really stopped.
    return m_pid > 0 && ::kill(m_pid, SIGSTOP) == 0 && waitpid(m_pid, &status, WUNTRACED) == m_pid &&
           WIFSTOPPED(status);
}

int SimHarness::waitExit(std::chrono::milliseconds limit)
{
    int status = 0;
    const bool ended = waitFor(
        [&] {
            const pid_t r = waitpid(m_pid, &status, WNOHANG);
            // ECHILD also ends the wait; status then stays 0, so the result is 0.
            return r == m_pid || (r < 0 && errno == ECHILD);
        },
        limit);
    if (!ended)
        return -1;
    // The pid is forgotten so that the destructor does not signal a process that has already been
    // reaped.
    m_pid = -1;
    // A signal death maps to 128 + signal, so SIGKILL gives 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::string SimHarness::logText() const
{
    // Binary mode reads the log unchanged; a missing log gives an empty string.
    std::ifstream in(m_folder + "/sim.log", std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}
