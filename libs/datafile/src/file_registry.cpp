// SPDX-License-Identifier: GPL-3.0-or-later
#include "file_registry.h"

#include <filesystem>

namespace corvix::datafile {

namespace {

// Open handles are capped so that a caller walking through many files cannot run out of them.
constexpr std::size_t maxOpenFiles = 32;

FileRegistry g_registry;

// One key per file, however the caller spells its path.
std::string fileKey(const std::string &path)
{
    std::error_code ec;
    const std::filesystem::path canonical = std::filesystem::weakly_canonical(path, ec);
    return ec ? path : canonical.string();
}

} // namespace

FileRegistry &registry()
{
    return g_registry;
}

int FileRegistry::withFile(const char *path, const std::function<int(DataFile &)> &fn)
{
    if (!path || !*path)
        return VM_INVALID_PARAM;
    std::lock_guard lock(m_recursive);
    const std::string key = keyOf(path);
    auto it = m_files.find(key);
    if (it == m_files.end()) {
        std::unique_ptr<DataFile> file;
        const int rc = DataFile::open(path, file);
        if (rc != VM_SUCCESS) {
            forgetKey();
            return rc;
        }
        if (m_files.size() >= maxOpenFiles)
            m_files.clear();
        it = m_files.emplace(key, std::move(file)).first;
    }
    return fn(*it->second);
}

const std::string &FileRegistry::keyOf(const char *path)
{
    // A relative path names another file after a change of directory, so the directory it was
    // resolved in is part of what is remembered.
    std::string dir;
    if (path[0] != '/') {
        std::error_code ec;
        dir = std::filesystem::current_path(ec).string();
    }
    if (m_lastKey.empty() || m_lastPath != path || m_lastDir != dir) {
        m_lastKey = fileKey(path);
        m_lastPath = path;
        m_lastDir = std::move(dir);
    }
    return m_lastKey;
}

void FileRegistry::close(const std::string &path)
{
    std::lock_guard lock(m_recursive);
    m_files.erase(fileKey(path));
    forgetKey();
}

void FileRegistry::closeAll()
{
    std::lock_guard lock(m_recursive);
    m_files.clear();
    forgetKey();
}

void FileRegistry::forgetKey()
{
    // A closed path may name another file (or resolve differently) when it is opened again.
    m_lastPath.clear();
    m_lastDir.clear();
    m_lastKey.clear();
}

} // namespace corvix::datafile
