// SPDX-License-Identifier: GPL-3.0-or-later
#include "file_prefetch.h"

#include "datafile.h"

#include <filesystem>
#include <mutex>
#include <thread>

namespace corvix {

namespace {

struct Prefetch
{
    std::mutex Mutex;
    std::string Path;
    std::thread Worker;
    bool Started = false;
    bool Taken = false;

    // Last resort for a program that never called waitForFilePrefetch().
    ~Prefetch()
    {
        if (Worker.joinable())
            Worker.join();
    }
};

Prefetch &prefetch()
{
    static Prefetch p;
    return p;
}

} // namespace

void startFilePrefetch(const std::string &path)
{
    Prefetch &p = prefetch();
    const std::lock_guard lock(p.Mutex);
    // Only a regular file: opening anything else (a pipe) might never return.
    std::error_code ec;
    if (p.Started || path.empty() || !std::filesystem::is_regular_file(path, ec))
        return;
    p.Started = true;
    p.Path = path;
    p.Worker = std::thread([file = path] { VmPrefetchH5(file.c_str()); });
}

bool takeFilePrefetch(const std::string &path)
{
    Prefetch &p = prefetch();
    const std::lock_guard lock(p.Mutex);
    if (!p.Started || p.Taken || path != p.Path)
        return false;
    p.Taken = true;
    if (p.Worker.joinable())
        p.Worker.join();
    return true;
}

void waitForFilePrefetch()
{
    Prefetch &p = prefetch();
    const std::lock_guard lock(p.Mutex);
    if (p.Worker.joinable())
        p.Worker.join();
}

} // namespace corvix
