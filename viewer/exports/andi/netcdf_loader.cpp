// SPDX-License-Identifier: GPL-3.0-or-later
#include "andi_writer.h"
#include "netcdf_calls.h"

#include <dlfcn.h>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace corvix::andi {

namespace {

namespace fs = std::filesystem;

// Beside the program, in the installed module folder, and for programs of the build tree (tests,
// benchmarks, corvix-export there) where the build put it. Never a build path from an installed
// program: that folder may belong to someone else by now.
std::vector<fs::path> moduleCandidates()
{
    std::error_code ec;
    const fs::path program = fs::read_symlink("/proc/self/exe", ec);
    if (ec)
        return {};
    const fs::path dir = program.parent_path();
    std::vector<fs::path> list{
        dir / CORVIX_ANDI_MODULE_FILE_NAME,
        (dir / CORVIX_ANDI_MODULE_INSTALL_DIR / CORVIX_ANDI_MODULE_FILE_NAME).lexically_normal()};
    const std::string root = fs::path(CORVIX_BUILD_ROOT).lexically_normal().string() + '/';
    if ((dir.lexically_normal().string() + '/').starts_with(root))
        list.emplace_back(CORVIX_ANDI_MODULE_BUILD_PATH);
    return list;
}

const NetcdfCalls *loadModule(std::string &error)
{
    using Entry = const NetcdfCalls *(*)();
    for (const fs::path &path : moduleCandidates()) {
        std::error_code ec;
        if (!fs::exists(path, ec))
            continue;
        // Kept loaded for the life of the process.
        void *handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) {
            const char *why = ::dlerror();
            error = why != nullptr ? why : path.string() + ": cannot be loaded";
            continue;
        }
        if (const auto entry = reinterpret_cast<Entry>(::dlsym(handle, "corvixAndiNetcdfCalls")))
            return entry();
        error = path.string() + ": no entry point";
    }
    if (error.empty())
        error = std::string("not found beside the program or in ") + CORVIX_ANDI_MODULE_INSTALL_DIR;
    return nullptr;
}

} // namespace

const NetcdfCalls &netcdfCalls()
{
    static const NetcdfCalls *calls = nullptr;
    static std::string error;
    static std::once_flag once;
    std::call_once(once, [] { calls = loadModule(error); });
    if (calls == nullptr)
        throw AndiError(std::string("the netCDF module ") + CORVIX_ANDI_MODULE_FILE_NAME +
                        " could not be loaded: " + error);
    return *calls;
}

} // namespace corvix::andi
