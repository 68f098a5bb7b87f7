// SPDX-License-Identifier: GPL-3.0-or-later
#include "shm_publisher.h"

#include "session_paths.h"
#include "shm_sync.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace corvix::sim {

using namespace corvix::acq;

// Teardown order: drop the data segment, mark the acquisition inactive, unmap the control segment,
// unlink its name and close it, then remove the lock file.
ShmPublisher::~ShmPublisher()
{
    dropData();
    if (m_header) {
        // Cleared while the segment is still mapped, so a client that keeps its mapping sees the
        // acquisition as ended.
        storeRelease(&m_header->daqActive, 0);
        munmap(m_header, m_ctlSize);
    }
    if (m_ctlFd >= 0) {
        shm_unlink(m_ctlName.c_str());
        close(m_ctlFd); // releases the liveness lock
    }
    if (m_lockFd >= 0) {
        // Unlinked while still locked: a recorder that opened it meanwhile sees the path gone and
        // takes a new file.
        unlink(m_lockPath.c_str());
        close(m_lockFd);
    }
}

namespace {

// Segments of this session left by recorders that were killed. Only the owner of the session lock
// calls this, so every such object of ours is dead; clients that still map one keep reading it.
void unlinkStaleSegments(const std::string &session)
{
    // POSIX shared memory names are listed as files in /dev/shm on Linux. If it cannot be read,
    // nothing is removed.
    DIR *dir = opendir("/dev/shm");
    if (!dir)
        return;
    while (dirent *e = readdir(dir)) {
        const std::string name = e->d_name;
        struct stat st
        {
        };
        // Only this session's entries owned by the effective user are unlinked, and the entries
        // are checked without following symlinks.
        if (isSessionShmEntry(session, name) &&
            fstatat(dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_uid == geteuid())
            shm_unlink(("/" + name).c_str());
    }
    closedir(dir);
}

} // namespace

bool ShmPublisher::lockSession(const std::string &session, std::string &error)
{
    std::string why;
    auto path = sessionLockPath(session, true, &why);
    if (!path) {
        error = "socket folder refused: " + why;
        return false;
    }
    // A recorder that ends unlinks its lock file; one that started meanwhile may hold the unlinked
    // file, so retry until the locked file is the one the path names.
    for (int attempt = 0; attempt < 10; ++attempt) {
        // O_NOFOLLOW refuses a symlink placed at the path. A new file is created with mode 0600.
        const int fd = ::open(path->c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            error = "cannot open " + *path + ": " + std::strerror(errno);
            return false;
        }
        struct stat held
        {
        }, named{};
        // A file that exists but is not a regular file owned by us is refused rather than locked.
        if (fstat(fd, &held) != 0 || !S_ISREG(held.st_mode) || held.st_uid != geteuid()) {
            close(fd);
            error = *path + " is not a lock file of ours";
            return false;
        }
        // The lock is non-blocking, so a session held by a live recorder fails at once instead of
        // waiting.
        if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
            close(fd);
            error = "another recorder runs in session " + session;
            return false;
        }
        // Matching device and inode prove that the locked file is still the one the path names.
        // Otherwise an ending recorder unlinked it between open and flock, and the loop tries
        // again, up to 10 times.
        if (stat(path->c_str(), &named) == 0 && named.st_dev == held.st_dev && named.st_ino == held.st_ino) {
            m_lockFd = fd;
            m_lockPath = *path;
            return true;
        }
        close(fd);
    }
    error = "cannot lock " + *path;
    return false;
}

bool ShmPublisher::createControl(const std::string &session, std::string &error)
{
    // A random name cannot be taken first by anybody; a clash is retried with a new one.
    int fd = -1;
    // O_EXCL fails with EEXIST on a name clash, which is retried with a new token, up to 8 times.
    // Any other error ends the loop.
    for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
        auto token = randomToken();
        if (!token) {
            error = std::string("no random numbers: ") + std::strerror(errno);
            return false;
        }
        m_ctlName = controlShmName(session, *token);
        fd = shm_open(m_ctlName.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0) {
        error = "cannot create shared memory " + m_ctlName + ": " + std::strerror(errno);
        return false;
    }
    m_ctlSize = sizeof(ControlHeader);
    void *addr = MAP_FAILED;
    // The flock on the control segment is held for the recorder's life. Clients tell a live
    // recorder by this lock.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0 || ftruncate(fd, static_cast<off_t>(m_ctlSize)) != 0 ||
        (addr = mmap(nullptr, m_ctlSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0)) == MAP_FAILED) {
        error = "cannot set up shared memory " + m_ctlName + ": " + std::strerror(errno);
        // On failure the new name is removed so nothing of this attempt is left in shared memory.
        shm_unlink(m_ctlName.c_str());
        close(fd);
        return false;
    }
    m_ctlFd = fd;
    m_header = static_cast<ControlHeader *>(addr);
    // Zeroing leaves the magic at 0, so clients treat the segment as incomplete until announce.
    std::memset(m_header, 0, m_ctlSize);
    m_header->version = kProtocolVersion;
    m_header->headerSize = sizeof(ControlHeader);
    m_header->descriptorSize = sizeof(TAcqDescriptor);
    m_header->totalSize = m_ctlSize;
    m_header->recorderPid = static_cast<int32_t>(getpid());
    return true;
}

bool ShmPublisher::open(const std::string &session, std::string &error)
{
    if (!lockSession(session, error))
        return false;
    unlinkStaleSegments(session);
    if (!createControl(session, error))
        return false;
    // Clients find the segment through the lock file; it is complete once the magic is set.
    const std::string text = m_ctlName + "\n";
    // The file is truncated first, so it holds exactly the control name and a newline.
    if (ftruncate(m_lockFd, 0) != 0 ||
        pwrite(m_lockFd, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size())) {
        error = "cannot write " + m_lockPath + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

void ShmPublisher::announce()
{
    // The fence and the release store make every header field written earlier visible before the
    // magic.
    fenceRelease();
    storeRelease(&m_header->magic, kControlMagic);
}

void ShmPublisher::dropData()
{
    if (m_data) {
        // Clients that already map the old segment keep its pages after the unlink.
        munmap(m_data, m_dataSize);
        shm_unlink(m_dataName.c_str());
        m_data = nullptr;
        m_dataSize = 0;
    }
}

bool ShmPublisher::newDataSegment(const TAcqDescriptor &d, const uint64_t (&counts)[kArrayCount],
                                  std::string &error)
{
    ArrayRef arrays[kArrayCount]{};
    // The header and each array start on a 64-byte boundary. For example, 1000 elements of 4 bytes
    // take 4000 bytes, rounded up to 4032.
    uint64_t offset = (sizeof(DataHeader) + 63) / 64 * 64;
    for (std::size_t i = 0; i < kArrayCount; ++i) {
        // An absent array keeps offset 0, which array() turns into a null pointer.
        if (counts[i] == 0)
            continue;
        arrays[i].offset = offset;
        arrays[i].count = counts[i];
        offset += (counts[i] * kArrayElemSize[i] + 63) / 64 * 64;
    }
    const uint32_t generation = m_generation + 1;
    const std::string name = dataShmName(m_ctlName, generation);
    int fd = shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        error = "cannot create shared memory " + name + ": " + std::strerror(errno);
        return false;
    }
    // A newly sized shared memory object reads as zeros, so every array starts zeroed.
    if (ftruncate(fd, static_cast<off_t>(offset)) != 0) {
        close(fd);
        shm_unlink(name.c_str());
        error = "cannot size shared memory (" + std::to_string(offset) + " bytes)";
        return false;
    }
    void *addr = mmap(nullptr, offset, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    // The mapping keeps the segment alive, so the descriptor is not needed after mmap.
    close(fd);
    if (addr == MAP_FAILED) {
        shm_unlink(name.c_str());
        error = "cannot map shared memory";
        return false;
    }
    auto *dh = static_cast<DataHeader *>(addr);
    dh->magic = kDataMagic;
    dh->version = kProtocolVersion;
    dh->generation = generation;
    dh->size = offset;

    // Descriptor, layout and generation change inside one write section, so a client never pairs
    // the new layout with the old segment.
    beginWrite();
    dropData();
    m_data = static_cast<uint8_t *>(addr);
    m_dataSize = offset;
    m_dataName = name;
    m_generation = generation;
    m_header->desc = d;
    std::memcpy(m_header->arrays, arrays, sizeof arrays);
    m_header->dataGeneration = generation;
    m_header->dataSize = offset;
    m_header->sumExtractions = 0;
    m_header->sumExtractions2 = 0;
    endWrite();
    return true;
}

void ShmPublisher::beginWrite()
{
    seqBeginWrite(&m_header->seq);
}
void ShmPublisher::endWrite()
{
    seqEndWrite(&m_header->seq);
}

void ShmPublisher::signalNewData()
{
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    __atomic_store_n(&m_header->publishTimeNs,
                     std::chrono::duration_cast<std::chrono::nanoseconds>(now).count(), __ATOMIC_RELEASE);
    // Waiters sleep on this counter's address. The counter changes before the wake, so a waiter
    // that read the old value returns.
    storeRelease(&m_header->dataEvent, loadAcquire(&m_header->dataEvent) + 1);
    futexWakeAll(&m_header->dataEvent);
}

void ShmPublisher::setDaqActive(bool on)
{
    storeRelease(&m_header->daqActive, on ? 1 : 0);
}
void ShmPublisher::setManualContinue(bool on)
{
    storeRelease(&m_header->manualContinue, on ? 1 : 0);
}

} // namespace corvix::sim
