// SPDX-License-Identifier: GPL-3.0-or-later
// Preloaded into a writing process by the fault tests. It lets CORVIX_KILL_AFTER_WRITES calls that
// change files (pwrite, ftruncate, rename) through and kills the process with SIGKILL at the next
// one, before it reaches the file. With CORVIX_COUNT_WRITES_TO set, the number of such calls and
// the number made before the first rename are written to that file when the process ends normally.
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <sys/types.h>
#include <unistd.h>

namespace {

std::atomic<long> g_count{0};
std::atomic<long> g_beforeRename{-1};

long limit()
{
    static const long value = [] {
        const char *text = std::getenv("CORVIX_KILL_AFTER_WRITES");
        return text ? std::atol(text) : -1;
    }();
    return value;
}

void countWrite(bool rename = false)
{
    const long before = g_count.fetch_add(1);
    long none = -1;
    if (rename)
        g_beforeRename.compare_exchange_strong(none, before);
    if (limit() >= 0 && before >= limit())
        kill(getpid(), SIGKILL);
}

template <typename F> F next(const char *name)
{
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

struct Report
{
    ~Report()
    {
        if (const char *path = std::getenv("CORVIX_COUNT_WRITES_TO"))
            if (FILE *f = std::fopen(path, "w")) {
                std::fprintf(f, "%ld %ld\n", g_count.load(), g_beforeRename.load());
                std::fclose(f);
            }
    }
} g_report;

} // namespace

extern "C" {

ssize_t pwrite(int fd, const void *buf, size_t count, off_t offset)
{
    countWrite();
    static const auto real = next<ssize_t (*)(int, const void *, size_t, off_t)>("pwrite");
    return real(fd, buf, count, offset);
}

ssize_t pwrite64(int fd, const void *buf, size_t count, off_t offset)
{
    countWrite();
    static const auto real = next<ssize_t (*)(int, const void *, size_t, off_t)>("pwrite64");
    return real(fd, buf, count, offset);
}

int ftruncate(int fd, off_t length) noexcept
{
    countWrite();
    static const auto real = next<int (*)(int, off_t)>("ftruncate");
    return real(fd, length);
}

int ftruncate64(int fd, off_t length) noexcept
{
    countWrite();
    static const auto real = next<int (*)(int, off_t)>("ftruncate64");
    return real(fd, length);
}

int rename(const char *from, const char *to) noexcept
{
    countWrite(true);
    static const auto real = next<int (*)(const char *, const char *)>("rename");
    return real(from, to);
}

} // extern "C"
