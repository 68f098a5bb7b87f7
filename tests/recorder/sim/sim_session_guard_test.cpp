// SPDX-License-Identifier: GPL-3.0-or-later
// Another local user cannot keep a recorder from starting or pass itself off as one: names taken
// first in /dev/shm are ignored, and a socket folder under /tmp that is not private to the user is
// refused with an explanation instead of a silent failure.
#include "acq_protocol.h"
#include "acquisition.h"
#include "sim_harness.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <sstream>
#include <string>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

constexpr uid_t kNobody = 65534;

const std::string kConfig = "[Dimensions]\nNbrSamples=1000\nNbrBufs=2\nNbrWrites=1000\n"
                            "[Timing]\nBlockPeriodNs=10000000\n";

// Sends text through fd and ends the forked child.
[[noreturn]] void reportAndExit(int fd, const std::string &text)
{
    [[maybe_unused]] ssize_t n = write(fd, text.data(), text.size());
    _exit(0);
}

std::string readAll(int fd)
{
    std::string text;
    char buf[512];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0)
        text.append(buf, static_cast<std::size_t>(n));
    return text;
}

// A shared-memory object made by the current (other) user, open to everybody, that looks like a
// recorder's control segment.
bool takeName(const std::string &name)
{
    const int fd = shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0666);
    if (fd < 0)
        return false;
    corvix::acq::ControlHeader h{};
    h.magic = corvix::acq::kControlMagic;
    h.version = corvix::acq::kProtocolVersion;
    h.headerSize = sizeof h;
    h.descriptorSize = sizeof(TAcqDescriptor);
    h.totalSize = sizeof h;
    const bool ok = fchmod(fd, 0666) == 0 && write(fd, &h, sizeof h) == static_cast<ssize_t>(sizeof h);
    close(fd);
    return ok;
}

struct Entry
{
    std::string name;
    uid_t owner;
};

std::vector<Entry> shmEntries(const std::string &prefix)
{
    std::vector<Entry> found;
    for (const auto &e : fs::directory_iterator("/dev/shm")) {
        const std::string name = e.path().filename().string();
        struct stat st
        {
        };
        if (name.compare(0, prefix.size(), prefix) == 0 && lstat(e.path().c_str(), &st) == 0)
            found.push_back({name, st.st_uid});
    }
    return found;
}

} // namespace

TEST(RecorderSessionGuard, NamesTakenFirstByAnotherUserNeitherBlockNorHijack)
{
    // The recorder and its client run as nobody; root, the other user here, takes the names the
    // recorder's objects used to have before it starts. Root could remove anything, so it must
    // not be the victim.
    if (geteuid() != 0)
        GTEST_SKIP() << "acting as two users needs root";
    int result[2];
    ASSERT_EQ(pipe(result), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        close(result[0]);
        std::ostringstream failures;
        {
            SimHarness sim(kConfig);
            const std::string old = "/corvixrec-" + std::to_string(kNobody) + "-" + sim.session();
            for (const std::string &name : {old, old + "@1", old + "@2"})
                if (!takeName(name))
                    reportAndExit(result[1], "cannot take " + name);
            std::error_code ec;
            for (const auto &e : fs::recursive_directory_iterator(sim.folder(), ec))
                lchown(e.path().c_str(), kNobody, kNobody);
            lchown(sim.folder().c_str(), kNobody, kNobody);
            if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0)
                reportAndExit(result[1], "cannot become nobody");

            if (VmCorvixRunning() != 0)
                failures << "a foreign segment passes for the recorder; ";
            TAcqDescriptor d{};
            if (!sim.start())
                failures << "the recorder did not start; " << sim.logText();
            else if (VmStartAcquisition() != VM_SUCCESS)
                failures << "no acquisition; ";
            else if (VmWaitForNewData(5000, &d, nullptr, 0) != VM_SUCCESS || d.NbrSamples != 1000)
                failures << "no data of the recorder; ";
            if (VmCloseCorvixRec() != VM_SUCCESS || sim.waitExit(5s) != 0)
                failures << "the recorder did not close; ";
        }
        reportAndExit(result[1], failures.str());
    }
    close(result[1]);
    const std::string failures = readAll(result[0]);
    close(result[0]);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_EQ(failures, "");

    // The names taken first are still there, untouched; the recorder left nothing of its own.
    const auto entries =
        shmEntries("corvixrec-" + std::to_string(kNobody) + "-t" + std::to_string(pid) + "-");
    std::size_t foreign = 0;
    for (const auto &e : entries) {
        EXPECT_NE(e.owner, kNobody) << "left behind: " << e.name;
        foreign += e.owner == geteuid();
        shm_unlink(("/" + e.name).c_str());
    }
    EXPECT_EQ(foreign, 3u);
}

namespace {

struct FallbackRun
{
    int exitCode = -1; // -1: did not end in time
    std::string errors;
};

// Runs the recorder with XDG_RUNTIME_DIR unset in a mount namespace of its own whose /tmp is an
// empty tmpfs, after prepare() set up /tmp there. A recorder that gets ready is ended with
// SIGTERM. nullopt when this system gives no mount namespace.
std::optional<FallbackRun> runWithTmpFallback(const std::function<bool()> &prepare)
{
    SimHarness sim(kConfig); // for the session, and to clear what a failed run leaves
    int err[2];
    if (pipe(err) != 0)
        return std::nullopt;
    const pid_t pid = fork();
    if (pid == 0) {
        close(err[0]);
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("tmpfs", "/tmp", "tmpfs", 0, "mode=1777") != 0)
            _exit(77);
        if (!prepare())
            _exit(78);
        std::ofstream("/tmp/sim.ini") << kConfig << "[Files]\nDataFolder=/tmp\nIniFolder=/tmp\n";
        unsetenv("XDG_RUNTIME_DIR");
        dup2(err[1], 2);
        execl(CORVIXREC_SIM_PATH, CORVIXREC_SIM_PATH, "--config", "/tmp/sim.ini",
              static_cast<char *>(nullptr));
        _exit(127);
    }
    close(err[1]);
    FallbackRun run;
    const auto end = std::chrono::steady_clock::now() + 10s;
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        pollfd p{err[0], POLLIN, 0};
        if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0)
            break;
        char buf[512];
        const ssize_t n = read(err[0], buf, sizeof buf);
        if (n <= 0)
            break;
        run.errors.append(buf, static_cast<std::size_t>(n));
        if (run.errors.find("ready in session") != std::string::npos)
            kill(pid, SIGTERM);
    }
    close(err[0]);
    int status = 0;
    if (!waitFor([&] { return waitpid(pid, &status, WNOHANG) == pid; }, 5s)) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        return run;
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 77)
        return std::nullopt;
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return run;
}

} // namespace

TEST(RecorderSessionGuard, TmpSocketFolderMustBePrivate)
{
    const std::string folder = "/tmp/corvixrec-" + std::to_string(geteuid());
    struct Case
    {
        const char *what;
        std::function<bool()> prepare; // sets up /tmp of the recorder's namespace
        const char *refusal;           // nullptr: the recorder runs
    };
    const Case cases[] = {
        {"missing: made private", [] { return true; }, nullptr},
        {"ours and private", [&] { return mkdir(folder.c_str(), 0700) == 0; }, nullptr},
        {"another user's",
         [&] { return mkdir(folder.c_str(), 0700) == 0 && chown(folder.c_str(), kNobody, kNobody) == 0; },
         "belongs to user 65534"},
        {"open to the group",
         [&] { return mkdir(folder.c_str(), 0700) == 0 && chmod(folder.c_str(), 0770) == 0; },
         "grants access to group or others (mode 0770)"},
        {"a link to a private folder",
         [&] { return mkdir("/tmp/elsewhere", 0700) == 0 && symlink("/tmp/elsewhere", folder.c_str()) == 0; },
         "is a symbolic link"},
    };
    for (const auto &c : cases) {
        const auto run = runWithTmpFallback(c.prepare);
        if (!run)
            GTEST_SKIP() << "no mount namespace for a private /tmp (needs root)";
        if (!c.refusal) {
            EXPECT_EQ(run->exitCode, 0) << c.what << ": " << run->errors;
            continue;
        }
        EXPECT_EQ(run->exitCode, 1) << c.what << ": " << run->errors;
        EXPECT_NE(run->errors.find("socket folder refused: " + folder), std::string::npos)
            << c.what << ": " << run->errors;
        EXPECT_NE(run->errors.find(c.refusal), std::string::npos) << c.what << ": " << run->errors;
        EXPECT_NE(run->errors.find("set XDG_RUNTIME_DIR"), std::string::npos) << c.what;
    }
}
