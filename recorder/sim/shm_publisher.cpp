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

ShmPublisher::~ShmPublisher()
{
    dropData();
    if (m_header) {
        storeRelease(&m_header->daqActive, 0);
        munmap(m_header, m_ctlSize);
    }
    if (m_ctlFd >= 0) {
        shm_unlink(m_ctlName.c_str());
        close(m_ctlFd); // releases the lock last
    }
}

namespace {

// Data segments left behind by a recorder of this session that was killed.
void unlinkStaleData(const std::string &ctlName)
{
    const std::string prefix = ctlName.substr(1) + "@";
    DIR *dir = opendir("/dev/shm");
    if (!dir)
        return;
    while (dirent *e = readdir(dir)) {
        const std::string name = e->d_name;
        if (name.size() > prefix.size() && name.compare(0, prefix.size(), prefix) == 0 &&
            name.find_first_not_of("0123456789", prefix.size()) == std::string::npos)
            shm_unlink(("/" + name).c_str());
    }
    closedir(dir);
}

} // namespace

bool ShmPublisher::open(const std::string &session, std::string &error)
{
    m_session = session;
    m_ctlName = controlShmName(session);
    // A segment left by a dead recorder is replaced, never reused: clients may still map it.
    int old = shm_open(m_ctlName.c_str(), O_RDONLY | O_CLOEXEC, 0);
    if (old >= 0) {
        const bool live = flock(old, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
        close(old);
        if (live) {
            error = "another recorder runs in session " + session;
            return false;
        }
        shm_unlink(m_ctlName.c_str());
    }
    int fd = shm_open(m_ctlName.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        error = "cannot create shared memory " + m_ctlName + ": " + std::strerror(errno);
        return false;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        close(fd);
        error = "another recorder runs in session " + session;
        return false;
    }
    unlinkStaleData(m_ctlName);
    m_ctlSize = sizeof(ControlHeader);
    if (ftruncate(fd, static_cast<off_t>(m_ctlSize)) != 0) {
        close(fd);
        error = "cannot size shared memory";
        return false;
    }
    void *addr = mmap(nullptr, m_ctlSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (addr == MAP_FAILED) {
        close(fd);
        error = "cannot map shared memory";
        return false;
    }
    m_ctlFd = fd;
    m_header = static_cast<ControlHeader *>(addr);
    std::memset(m_header, 0, m_ctlSize);
    m_header->version = kProtocolVersion;
    m_header->headerSize = sizeof(ControlHeader);
    m_header->descriptorSize = sizeof(TAcqDescriptor);
    m_header->totalSize = m_ctlSize;
    m_header->recorderPid = static_cast<int32_t>(getpid());
    return true;
}

void ShmPublisher::announce()
{
    fenceRelease();
    storeRelease(&m_header->magic, kControlMagic);
}

void ShmPublisher::dropData()
{
    if (m_data) {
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
    uint64_t offset = (sizeof(DataHeader) + 63) / 64 * 64;
    for (std::size_t i = 0; i < kArrayCount; ++i) {
        if (counts[i] == 0)
            continue;
        arrays[i].offset = offset;
        arrays[i].count = counts[i];
        offset += (counts[i] * kArrayElemSize[i] + 63) / 64 * 64;
    }
    const uint32_t generation = m_generation + 1;
    const std::string name = dataShmName(m_session, generation);
    shm_unlink(name.c_str());
    int fd = shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        error = "cannot create shared memory " + name + ": " + std::strerror(errno);
        return false;
    }
    if (ftruncate(fd, static_cast<off_t>(offset)) != 0) {
        close(fd);
        shm_unlink(name.c_str());
        error = "cannot size shared memory (" + std::to_string(offset) + " bytes)";
        return false;
    }
    void *addr = mmap(nullptr, offset, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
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
