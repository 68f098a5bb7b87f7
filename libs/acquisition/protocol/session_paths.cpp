// SPDX-License-Identifier: GPL-3.0-or-later
#include "session_paths.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace corvix::acq {

namespace {

// This is the token length in characters; randomToken draws half as many random bytes.
constexpr std::size_t kTokenLength = 32;

// True when s holds 32 lowercase hex digits starting at pos. The first test guards the unsigned
// subtraction when pos lies past the end. Characters after the token are not examined.
bool isToken(const std::string &s, std::size_t pos)
{
    if (pos > s.size() || s.size() - pos < kTokenLength)
        return false;
    for (std::size_t i = pos; i < pos + kTokenLength; ++i)
        if (!((s[i] >= '0' && s[i] <= '9') || (s[i] >= 'a' && s[i] <= 'f')))
            return false;
    return true;
}

// "corvixrec-<uid>-<session>-": the token follows. Sessions cannot hold '@', and the token has a
// fixed length, so the objects of one session never match the pattern of another.
std::string sessionPrefix(const std::string &session)
{
    return "corvixrec-" + std::to_string(geteuid()) + "-" + session + "-";
}

} // namespace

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
    // "." and ".." pass the character test, so they are refused separately.
    return name != "." && name != "..";
}

std::optional<std::string> sessionName()
{
    const char *env = std::getenv("CORVIX_SESSION");
    // An empty CORVIX_SESSION counts as unset. An invalid name is refused rather than replaced by
    // "default".
    std::string name = (env && *env) ? env : "default";
    if (!isValidSessionName(name))
        return std::nullopt;
    return name;
}

// Writes each of 16 random bytes as two lowercase hex digits, high nibble first, so byte 0x3f
// becomes "3f" and the result passes isToken.
std::optional<std::string> randomToken()
{
    unsigned char bytes[kTokenLength / 2];
    std::size_t got = 0;
    // getrandom may deliver fewer bytes than asked, so the loop continues. It retries on EINTR and
    // gives up on 0 or any other error; there is no fallback source.
    while (got < sizeof bytes) {
        const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return std::nullopt;
        got += static_cast<std::size_t>(n);
    }
    constexpr char hex[] = "0123456789abcdef";
    std::string token;
    for (unsigned char b : bytes) {
        token += hex[b >> 4];
        token += hex[b & 15];
    }
    return token;
}

std::string controlShmName(const std::string &session, const std::string &token)
{
    // The leading slash is the form shm_open names take. isSessionShmEntry works on /dev/shm
    // entries, which have no slash.
    return "/" + sessionPrefix(session) + token;
}

std::string dataShmName(const std::string &controlName, uint32_t generation)
{
    // For example, generation 7 appends "@7" to the control name.
    return controlName + "@" + std::to_string(generation);
}

bool isControlShmName(const std::string &session, const std::string &name)
{
    const std::string prefix = "/" + sessionPrefix(session);
    // The exact length is required, so anything after the token, such as a data-segment suffix, is
    // refused.
    return name.size() == prefix.size() + kTokenLength && name.compare(0, prefix.size(), prefix) == 0 &&
           isToken(name, prefix.size());
}

bool isSessionShmEntry(const std::string &session, const std::string &entry)
{
    const std::string prefix = sessionPrefix(session);
    // On an entry shorter than the prefix, compare just returns nonzero, so nothing is read past
    // its end.
    if (entry.compare(0, prefix.size(), prefix) != 0 || !isToken(entry, prefix.size()))
        return false;
    const std::size_t end = prefix.size() + kTokenLength;
    if (entry.size() == end)
        return true;
    // After the token, only '@' followed by one or more decimal digits and nothing else is
    // accepted. "<token>@12" passes, but "<token>@" and "<token>@1a" do not.
    return entry[end] == '@' && entry.size() > end + 1 &&
           entry.find_first_not_of("0123456789", end + 1) == std::string::npos;
}

std::optional<std::string> privateFolder(const std::string &path, bool create, std::string *why)
{
    auto refuse = [&](const std::string &reason) -> std::optional<std::string> {
        if (why)
            *why = reason;
        return std::nullopt;
    };
    // mkdir's mode is further narrowed by the umask. An existing entry is not an error here,
    // because the checks below decide whether it is usable.
    if (create && mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
        return refuse("cannot create " + path + ": " + std::strerror(errno));
    struct stat st
    {
    };
    // lstat is used instead of stat, so a symbolic link in place of the folder is reported rather
    // than followed.
    if (lstat(path.c_str(), &st) != 0)
        return refuse(path + " is missing");
    if (S_ISLNK(st.st_mode))
        return refuse(path + " is a symbolic link");
    if (!S_ISDIR(st.st_mode))
        return refuse(path + " is not a folder");
    if (st.st_uid != geteuid())
        return refuse(path + " belongs to user " + std::to_string(st.st_uid) + ", not to user " +
                      std::to_string(geteuid()));
    // Any group or other permission bit causes refusal. The reason shows the full mode, for
    // example "mode 0755".
    if ((st.st_mode & 077) != 0) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
        return refuse(path + " grants access to group or others (mode " + mode + ")");
    }
    return path;
}

std::optional<std::string> socketFolder(bool create, std::string *why)
{
    const char *xdg = std::getenv("XDG_RUNTIME_DIR");
    // The runtime folder is used only when it is absolute, a directory and owned by us. stat
    // follows links here; only the corvixrec subfolder itself must not be one.
    if (xdg && xdg[0] == '/') {
        struct stat st
        {
        };
        // Once the runtime folder qualifies, the subfolder's result is returned as it is, failure
        // included, with no fallback to /tmp.
        if (stat(xdg, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid())
            return privateFolder(std::string(xdg) + "/corvixrec", create, why);
    }
    auto folder = privateFolder("/tmp/corvixrec-" + std::to_string(geteuid()), create, why);
    // The hint is appended only when the /tmp folder fails.
    if (!folder && why)
        *why +=
            "; remove it, or set XDG_RUNTIME_DIR to a private folder of user " + std::to_string(geteuid());
    return folder;
}

std::optional<std::string> socketPath(const std::string &session, bool create)
{
    auto folder = socketFolder(create);
    if (!folder)
        return std::nullopt;
    std::string path = *folder + "/" + session + ".sock";
    // sun_path must also hold the terminating NUL, hence the >= test. A path that is too long is
    // refused rather than truncated.
    if (path.size() >= sizeof(sockaddr_un::sun_path))
        return std::nullopt;
    return path;
}

std::optional<std::string> sessionLockPath(const std::string &session, bool create, std::string *why)
{
    auto folder = socketFolder(create, why);
    if (!folder)
        return std::nullopt;
    return *folder + "/" + session + ".lock";
}

std::optional<std::string> acquisitionIniPath(const std::string &session, bool create)
{
    auto folder = socketFolder(create);
    if (!folder)
        return std::nullopt;
    return *folder + "/" + session + ".currentAcquisition.ini";
}

std::optional<std::string> announcedControlShm(const std::string &session)
{
    auto path = sessionLockPath(session, false);
    if (!path)
        return std::nullopt;
    // The folder is private, so only we can have put the file there; still read it as a plain file
    // of ours and accept nothing but a control segment name of this session.
    const int fd = open(path->c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    struct stat st
    {
    };
    char buf[160];
    ssize_t n = -1;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid())
        n = pread(fd, buf, sizeof buf, 0);
    close(fd);
    if (n <= 0)
        return std::nullopt;
    std::string name(buf, static_cast<std::size_t>(n));
    // n > 0 here, so back() is valid. Only one trailing newline is removed.
    if (name.back() == '\n')
        name.pop_back();
    if (!isControlShmName(session, name))
        return std::nullopt;
    return name;
}

} // namespace corvix::acq
