// SPDX-License-Identifier: GPL-3.0-or-later
#include "session_paths.h"

#include <cerrno>
#include <cstdlib>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace corvix::acq {

bool isValidSessionName(const std::string &name)
{
    if (name.empty() || name.size() > 64)
        return false;
    for (char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                        c == '-' || c == '_' || c == '.';
        if (!ok)
            return false;
    }
    return name != "." && name != "..";
}

std::optional<std::string> sessionName()
{
    const char *env = std::getenv("CORVIX_SESSION");
    std::string name = (env && *env) ? env : "default";
    if (!isValidSessionName(name))
        return std::nullopt;
    return name;
}

std::string controlShmName(const std::string &session)
{
    return "/corvixrec-" + std::to_string(geteuid()) + "-" + session;
}

std::string dataShmName(const std::string &session, uint32_t generation)
{
    // '@' cannot occur in a session name, so no session's names collide with another's.
    return controlShmName(session) + "@" + std::to_string(generation);
}

namespace {

bool isPrivateFolder(const std::string &path)
{
    struct stat st
    {
    };
    if (lstat(path.c_str(), &st) != 0)
        return false;
    return S_ISDIR(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 077) == 0;
}

std::optional<std::string> ensureFolder(const std::string &path, bool create)
{
    if (create && mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
        return std::nullopt;
    if (!isPrivateFolder(path))
        return std::nullopt;
    return path;
}

} // namespace

std::optional<std::string> socketFolder(bool create)
{
    const char *xdg = std::getenv("XDG_RUNTIME_DIR");
    if (xdg && xdg[0] == '/') {
        struct stat st
        {
        };
        if (stat(xdg, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid())
            return ensureFolder(std::string(xdg) + "/corvixrec", create);
    }
    return ensureFolder("/tmp/corvixrec-" + std::to_string(geteuid()), create);
}

std::optional<std::string> socketPath(const std::string &session, bool create)
{
    auto folder = socketFolder(create);
    if (!folder)
        return std::nullopt;
    std::string path = *folder + "/" + session + ".sock";
    if (path.size() >= sizeof(sockaddr_un::sun_path))
        return std::nullopt;
    return path;
}

} // namespace corvix::acq
