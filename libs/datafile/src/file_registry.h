// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "corvix_types.h"
#include "data_file.h"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>

namespace corvix::datafile {

// The files the library keeps open between calls, by canonical path.
class FileRegistry
{
  public:
    // Runs fn on the open file of that path, opening it first when needed; returns fn's code or
    // the failure of opening.
    int withFile(const char *path, const std::function<int(DataFile &)> &fn);
    // Closes the library's own handle of a path (writers must, before they open it for writing).
    void close(const std::string &path);
    void closeAll();
    // Held by writers for their whole run, so no reader reopens the file meanwhile.
    std::recursive_mutex &mutex() { return m_recursive; }

  private:
    // The key of a path as the caller spells it; the last one is remembered, since callers
    // reading element by element pass the same path many times.
    const std::string &keyOf(const char *path);
    void forgetKey();

    std::recursive_mutex m_recursive;
    std::string m_lastPath;
    std::string m_lastDir;
    std::string m_lastKey;
    std::map<std::string, std::unique_ptr<DataFile>> m_files;
};

FileRegistry &registry();

// Runs a library call so that no exception leaves it.
template <typename Fn> int guarded(Fn &&fn) noexcept
{
    try {
        return fn();
    } catch (const std::bad_alloc &) {
        return VM_NO_MEMORY;
    } catch (...) {
        return VM_ERROR;
    }
}

} // namespace corvix::datafile
