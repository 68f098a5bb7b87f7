// SPDX-License-Identifier: GPL-3.0-or-later
#include "shm_view.h"

#include "layout_check.h"
#include "session_paths.h"
#include "shm_sync.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace corvix::acq {

// Unmaps and closes what is held, then clears every field, so a second call does nothing and
// valid() turns false.
void Mapping::release()
{
    if (addr)
        munmap(addr, size);
    if (fd >= 0)
        close(fd);
    addr = nullptr;
    size = 0;
    fd = -1;
    generation = 0;
}

ShmView::~ShmView()
{
    // reset() zeroes the hold count first, so the destructor unmaps retired segments even while
    // holds are outstanding.
    reset();
}

namespace {

// Opens a shared-memory object of ours read-only: owner must be us and nobody else may write.
int openOwned(const std::string &name, struct stat &st)
{
    int fd = shm_open(name.c_str(), O_RDONLY | O_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    // The mask 022 rejects group- or world-writable objects: mode 0600 or 0644 passes, 0664 fails;
    // a failed fstat also closes the descriptor.
    if (fstat(fd, &st) != 0 || st.st_uid != geteuid() || (st.st_mode & 022) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// A shared non-blocking lock succeeds only when nobody holds the exclusive one; it is dropped at
// once so the probe leaves no lock behind. Errors other than EWOULDBLOCK also give false.
bool lockedByRecorder(int fd)
{
    // The recorder holds an exclusive lock on the control segment for its whole life; the
    // kernel drops it when the recorder dies, however it dies.
    if (flock(fd, LOCK_SH | LOCK_NB) == 0) {
        flock(fd, LOCK_UN);
        return false;
    }
    return errno == EWOULDBLOCK;
}

} // namespace

bool ShmView::recorderAlive() const
{
    return m_ctl.valid() && !m_stale && lockedByRecorder(m_ctl.fd);
}

bool ShmView::attachLive()
{
    // A live, still-locked control segment is kept without reopening; a stale one is never probed
    // again and always leads to openControl().
    if (m_ctl.valid() && !m_stale) {
        if (lockedByRecorder(m_ctl.fd))
            return true;
        m_stale = true; // keep its last data readable for holders
    }
    return openControl();
}

bool ShmView::openControl()
{
    auto session = sessionName();
    if (!session)
        return false;
    // The recorder names its segment in the session's lock file, in our private socket folder.
    auto name = announcedControlShm(*session);
    if (!name)
        return false;
    struct stat st
    {
    };
    int fd = openOwned(*name, st);
    if (fd < 0)
        return false;
    // The lock is checked before mapping, so a leftover segment whose recorder has died is not
    // attached.
    if (!lockedByRecorder(fd) || static_cast<uint64_t>(st.st_size) < sizeof(ControlHeader)) {
        close(fd);
        return false;
    }
    void *addr = mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ, MAP_SHARED, fd, 0);
    if (addr == MAP_FAILED) {
        close(fd);
        return false;
    }
    const auto *h = static_cast<const ControlHeader *>(addr);
    // totalSize must equal the object's size exactly, so every later offset check against
    // m_ctl.size uses the length the recorder announced.
    if (h->magic != kControlMagic || h->version != kProtocolVersion ||
        h->headerSize != sizeof(ControlHeader) || h->descriptorSize != sizeof(TAcqDescriptor) ||
        h->totalSize != static_cast<uint64_t>(st.st_size)) {
        munmap(addr, static_cast<std::size_t>(st.st_size));
        close(fd);
        return false;
    }
    // The current mappings are retired only after the new segment passed every check, so a failed
    // attach leaves the old (possibly stale) view readable.
    retireCurrent();
    m_ctl.addr = addr;
    m_ctl.size = static_cast<std::size_t>(st.st_size);
    m_ctl.fd = fd;
    m_ctlName = *name;
    m_stale = false;
    // The layout is cleared so that fillPointers() hands out nulls until readConsistent() succeeds
    // on the new recorder.
    m_layoutValid = false;
    ++m_attachSerial;
    return true;
}

void ShmView::retireCurrent()
{
    // Mappings go to m_retired instead of being unmapped, because a caller may still hold pointers
    // into them.
    if (m_data.valid())
        m_retired.push_back(m_data);
    if (m_ctl.valid())
        m_retired.push_back(m_ctl);
    m_data = Mapping{};
    m_ctl = Mapping{};
    m_layoutValid = false;
}

void ShmView::dropRetired()
{
    // While any hold is outstanding, retired mappings stay mapped; the last release() frees them.
    if (m_holds > 0)
        return;
    for (auto &m : m_retired)
        m.release();
    m_retired.clear();
}

void ShmView::release()
{
    // The count never drops below zero, so an extra release() only triggers the cleanup.
    if (m_holds > 0)
        --m_holds;
    dropRetired();
}

void ShmView::reset()
{
    m_holds = 0;
    retireCurrent();
    dropRetired();
    m_stale = false;
}

uint32_t ShmView::dataEvent() const
{
    // Without a control segment this reads 0 instead of dereferencing a null header.
    return m_ctl.valid() ? loadAcquire(&header()->dataEvent) : 0;
}

int ShmView::mapData(uint32_t generation, uint64_t size)
{
    struct stat st
    {
    };
    // Each generation has its own segment, named from the control segment's name, so a new
    // acquisition never rewrites a mapping that readers hold.
    int fd = openOwned(dataShmName(m_ctlName, generation), st);
    // An object that cannot be opened gives VM_NOT_AVAILABLE, which readConsistent() takes as a
    // sign the header has moved on and retries.
    if (fd < 0)
        return VM_NOT_AVAILABLE;
    // The object must cover the size the header announced, and that size must at least hold a
    // DataHeader, before anything is mapped.
    if (static_cast<uint64_t>(st.st_size) < size || size < sizeof(DataHeader)) {
        close(fd);
        return VM_INVALID_VALUE;
    }
    void *addr = mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ, MAP_SHARED, fd, 0);
    if (addr == MAP_FAILED) {
        close(fd);
        return VM_NO_MEMORY;
    }
    const auto *dh = static_cast<const DataHeader *>(addr);
    if (dh->magic != kDataMagic || dh->version != kProtocolVersion || dh->generation != generation ||
        dh->size != size) {
        munmap(addr, static_cast<std::size_t>(st.st_size));
        close(fd);
        return VM_INVALID_VALUE;
    }
    // As with the control segment, the previous data mapping is retired rather than unmapped.
    if (m_data.valid())
        m_retired.push_back(m_data);
    m_data.addr = addr;
    m_data.size = static_cast<std::size_t>(st.st_size);
    m_data.fd = fd;
    m_data.generation = generation;
    return VM_SUCCESS;
}

int ShmView::readConsistent(
    int timeoutMs, const std::function<int(const TAcqDescriptor &, const ArrayRef *, const uint8_t *)> &copy)
{
    if (!m_ctl.valid())
        return VM_NOT_AVAILABLE;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    const ControlHeader *h = header();
    TAcqDescriptor desc{};
    ArrayRef arrays[kArrayCount]{};
    // Bounded in count as well as in time: a writer that never finishes cannot keep us here.
    for (int attempt = 0; attempt < 100000; ++attempt) {
        if (attempt > 0) {
            if (std::chrono::steady_clock::now() >= deadline)
                return VM_BUSY;
            std::this_thread::sleep_for(std::chrono::microseconds(attempt < 10 ? 20 : 200));
        }
        const uint32_t s1 = loadAcquire(&h->seq);
        // An odd sequence number means a write is in progress; it is waited out while the recorder
        // still holds its lock.
        if (s1 & 1u) {
            // A dead writer leaves the lock odd for ever: its last data are torn.
            if (m_stale || !lockedByRecorder(m_ctl.fd))
                return VM_NOT_AVAILABLE;
            continue;
        }
        // Fields are copied first and judged only after the sequence number is confirmed
        // unchanged, since a torn copy could fail validation spuriously.
        std::memcpy(&desc, &h->desc, sizeof desc);
        std::memcpy(arrays, h->arrays, sizeof arrays);
        const uint32_t generation = h->dataGeneration;
        const uint64_t dataSize = h->dataSize;
        fenceAcquire();
        if (loadAcquire(&h->seq) != s1)
            continue;
        if (!validateDescriptor(desc))
            return VM_INVALID_VALUE;
        if (generation == 0)
            return VM_NO_DATA;
        // A stale view never maps a new data segment, because no recorder is left to guarantee its
        // contents.
        if (generation != m_data.generation || !m_data.valid()) {
            if (m_stale)
                return VM_NOT_AVAILABLE;
            int r = mapData(generation, dataSize);
            if (r == VM_NOT_AVAILABLE)
                continue; // replaced meanwhile; the header names the new one
            if (r != VM_SUCCESS)
                return r;
        }
        // Array offsets and counts are checked against the mapped length, so copy() cannot read
        // past the data segment.
        if (!validateArrays(arrays, desc, m_data.size))
            return VM_INVALID_VALUE;
        // copy() reads live shared memory and may run several times before the sequence number
        // holds still, so it must tolerate being repeated and having its output overwritten.
        const int r = copy(desc, arrays, static_cast<const uint8_t *>(m_data.addr));
        fenceAcquire();
        if (loadAcquire(&h->seq) != s1)
            continue;
        // The layout is stored only on success, keeping fillPointers() tied to a snapshot that
        // passed every check.
        if (r == VM_SUCCESS) {
            m_layoutDesc = desc;
            std::memcpy(m_layout, arrays, sizeof arrays);
            m_layoutValid = true;
        }
        return r;
    }
    return VM_BUSY;
}

int ShmView::readDescriptor(TAcqDescriptor &d, int timeoutMs)
{
    return readConsistent(timeoutMs,
                          [&](const TAcqDescriptor &desc, const ArrayRef *, const uint8_t *) -> int {
                              d = desc;
                              return VM_SUCCESS;
                          });
}

int ShmView::ensureData(int timeoutMs)
{
    // The empty copy leaves only the side effects: mapping the current generation and storing a
    // consistent layout.
    return readConsistent(timeoutMs, [](const TAcqDescriptor &, const ArrayRef *, const uint8_t *) -> int {
        return VM_SUCCESS;
    });
}

void ShmView::fillPointers(TAcqShMemPointers &p) const
{
    // Every pointer and length starts at null and zero, which is all the caller gets without a
    // valid layout.
    p = TAcqShMemPointers{};
    if (!m_layoutValid || !m_data.valid())
        return;
    const auto *base = static_cast<const uint8_t *>(m_data.addr);
    auto at = [&](ArrayId id, int64_t &len) -> const void * {
        const ArrayRef &a = m_layout[static_cast<std::size_t>(id)];
        len = static_cast<int64_t>(a.count);
        // Offset 0 marks an absent array and gives a null pointer; the length is still taken from
        // the table's count.
        return a.offset ? base + a.offset : nullptr;
    };
    p.SumSpectrum = static_cast<const double *>(at(ArrayId::SumSpectrum, p.SumSpectrumLen));
    p.SumSpectrum2 = static_cast<const double *>(at(ArrayId::SumSpectrum2, p.SumSpectrum2Len));
    p.TofData = static_cast<const float *>(at(ArrayId::TofData, p.TofDataLen));
    p.TofData2 = static_cast<const float *>(at(ArrayId::TofData2, p.TofData2Len));
    p.PeakData = static_cast<const float *>(at(ArrayId::PeakData, p.PeakDataLen));
    p.PeakData2 = static_cast<const float *>(at(ArrayId::PeakData2, p.PeakData2Len));
    p.BufTimes = static_cast<const double *>(at(ArrayId::BufTimes, p.BufTimesLen));
    p.RawData32Ch1 = static_cast<const uint32_t *>(at(ArrayId::Raw32Ch1, p.RawData32Ch1Len));
    p.RawData16Ch1 = static_cast<const uint16_t *>(at(ArrayId::Raw16Ch1, p.RawData16Ch1Len));
    p.RawData8Ch1 = static_cast<const int8_t *>(at(ArrayId::Raw8Ch1, p.RawData8Ch1Len));
    p.RawData32Ch2 = static_cast<const uint32_t *>(at(ArrayId::Raw32Ch2, p.RawData32Ch2Len));
    p.RawData16Ch2 = static_cast<const uint16_t *>(at(ArrayId::Raw16Ch2, p.RawData16Ch2Len));
    p.RawData8Ch2 = static_cast<const int8_t *>(at(ArrayId::Raw8Ch2, p.RawData8Ch2Len));
}

} // namespace corvix::acq
