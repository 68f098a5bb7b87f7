// SPDX-License-Identifier: GPL-3.0-or-later
// C entry point of the library-search hand-off. The program is started with an argument
// vector (never through a shell), so nothing read from files or given as data can become part
// of a command.
#include "nist_handoff.h"
#include "toollib.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <new>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>

extern char **environ;

using namespace toollib::nist;

namespace {

// Upper bound on the stick count; larger n is refused with VM_INVALID_PARAM before anything is
// allocated.
constexpr int kMaxSticks = 1'000'000;
// 1 << 20 bytes (1,048,576) is the largest win.ini that is read; the whole file is loaded into
// memory, so a bigger one is refused before reading.
constexpr std::uintmax_t kMaxIniSize = 1 << 20;
const char *const kProgram = "nistms$.exe";
const char *const kSpectrumFile = "CORVIXSP.MSP";
const char *const kLocatorFile = "CORVIXFS.FIL";
const char *const kImportFile = "AUTOIMP.MSD";

// windowsFolder is text written into the locator and import files for the Windows program to read;
// folder and program are the same places as host paths.
struct Installation
{
    std::string windowsFolder; // Path32 with a trailing backslash
    std::filesystem::path folder;
    std::filesystem::path program;
};

// Each step depends on the one before: the prefix, then win.ini inside it, its size, then Path32
// of the NISTMS section, then that folder and the program inside it. Any failure gives nullopt,
// which the caller reports as VM_NOT_AVAILABLE.
std::optional<Installation> findInstallation()
{
    const auto prefix = winePrefix();
    if (!prefix)
        return std::nullopt;
    const auto iniPath = unixPath(*prefix, "C:\\windows\\win.ini");
    if (!iniPath)
        return std::nullopt;
    std::error_code ec;
    const auto size = std::filesystem::file_size(*iniPath, ec);
    if (ec || size > kMaxIniSize)
        return std::nullopt;
    std::ifstream in(*iniPath, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    auto path32 = iniValue(text.str(), "NISTMS", "Path32");
    if (!path32 || path32->empty())
        return std::nullopt;
    Installation inst;
    inst.windowsFolder = *path32;
    // The trailing backslash lets the caller append a file name directly, as in windowsFolder +
    // kSpectrumFile.
    if (inst.windowsFolder.back() != '\\')
        inst.windowsFolder += '\\';
    const auto folder = unixPath(*prefix, inst.windowsFolder);
    if (!folder || !std::filesystem::is_directory(*folder, ec))
        return std::nullopt;
    inst.folder = *folder;
    // When no entry matches, entryInFolder returns folder / name, and the is_regular_file check
    // below then rejects it.
    inst.program = entryInFolder(inst.folder, kProgram);
    if (!std::filesystem::is_regular_file(inst.program, ec))
        return std::nullopt;
    return inst;
}

// The launcher comes from CORVIX_WINE and falls back to "wine" when that is unset or empty. The
// program path becomes a single argument, so spaces in it need no quoting.
int startProgram(const Installation &inst, bool wait)
{
    const char *launcher = std::getenv("CORVIX_WINE");
    if (launcher == nullptr || *launcher == '\0')
        launcher = "wine";
    const std::string program = inst.program.string();
    std::string arg0 = launcher;
    std::string arg1 = program;
    std::string arg2 = "/INSTRUMENT";
    std::string arg3 = "/PAR=2";
    // posix_spawnp takes non-const char pointers, so the arguments are kept in local strings that
    // outlive the spawn call.
    char *argv[] = {arg0.data(), arg1.data(), arg2.data(), arg3.data(), nullptr};
    // Windows programs look for their files relative to the working folder: start it in its own.
    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0)
        return VM_IO_ERROR;
    const std::string folder = inst.folder.string();
    posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    pid_t pid = 0;
    // posix_spawnp searches PATH for a launcher given without a slash. ENOENT (launcher not found)
    // maps to VM_NOT_AVAILABLE; any other spawn error maps to VM_IO_ERROR.
    const int rc = posix_spawnp(&pid, launcher, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc == ENOENT)
        return VM_NOT_AVAILABLE;
    if (rc != 0)
        return VM_IO_ERROR;
    if (wait) {
        int status = 0;
        // waitpid is retried only when interrupted. The result is success only for a normal exit
        // with status 0; a signal or a nonzero status gives VM_ERROR.
        while (waitpid(pid, &status, 0) < 0) {
            if (errno != EINTR)
                return VM_ERROR;
        }
        return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? VM_SUCCESS : VM_ERROR;
    }
    // The program outlives this call; a detached waiter reaps it so that no zombie stays behind.
    std::thread([pid] {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return VM_SUCCESS;
}

} // namespace

// n = 0 passes the parameter check even with null arrays, but it then yields no sticks and returns
// VM_NO_DATA.
extern "C" TOOLLIB_API int VmNistLibrarySearch(int n, const double *masses, const double *heights,
                                               int startProgram_, int waitForExit)
{
    if (n < 0 || n > kMaxSticks || (n > 0 && (masses == nullptr || heights == nullptr)))
        return VM_INVALID_PARAM;
    try {
        std::vector<Stick> sticks;
        for (int i = 0; i < n; ++i) {
            if (!std::isfinite(masses[i]) || !std::isfinite(heights[i]))
                return VM_INVALID_VALUE;
            // Sticks with non-positive mass or height are dropped without error. For example,
            // masses {0, 18, 28} with heights {5, 0, 100} keep only (28, 100).
            if (heights[i] > 0.0 && masses[i] > 0.0)
                sticks.push_back({masses[i], heights[i]});
        }
        if (sticks.empty())
            return VM_NO_DATA;
        const auto inst = findInstallation();
        if (!inst)
            return VM_NOT_AVAILABLE;
        // The program reads the import file, which names the locator, which names the spectrum.
        const std::string locator = inst->windowsFolder + kSpectrumFile + " OVERWRITE\r\n";
        const std::string import = inst->windowsFolder + kLocatorFile + "\r\n";
        // The || chain stops at the first failed write. The import file, which starts the chain of
        // references, is written last, so the files it refers to already exist when it appears.
        if (!writeFileAtomically(entryInFolder(inst->folder, kSpectrumFile), spectrumRecord(sticks)) ||
            !writeFileAtomically(entryInFolder(inst->folder, kLocatorFile), locator) ||
            !writeFileAtomically(entryInFolder(inst->folder, kImportFile), import))
            return VM_IO_ERROR;
        // With startProgram_ zero, the files are written and success is returned without launching
        // anything.
        if (startProgram_ == 0)
            return VM_SUCCESS;
        return startProgram(*inst, waitForExit != 0);
    } catch (const std::bad_alloc &) {
        return VM_NO_MEMORY;
    } catch (...) {
        return VM_ERROR;
    }
}
