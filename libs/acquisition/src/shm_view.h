// SPDX-License-Identifier: GPL-3.0-or-later
// The client's view of a recorder session's shared memory: the control segment with its sequence
// lock and the data segment it names. Mappings are read-only; everything read is validated
// against the mapped lengths before use.
#pragma once

#include "acq_protocol.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace corvix::acq {

struct Mapping
{
    void *addr = nullptr;
    std::size_t size = 0;
    int fd = -1;
    uint32_t generation = 0;
    bool valid() const { return addr != nullptr; }
    void release();
};

class ShmView
{
  public:
    ShmView() = default;
    ~ShmView();
    ShmView(const ShmView &) = delete;
    ShmView &operator=(const ShmView &) = delete;

    // Attaches to the session's recorder when it runs; true when a live recorder is attached.
    // A dead recorder's mappings are kept as the last data (stale) until a new recorder
    // appears or reset() is called.
    bool attachLive();
    bool hasView() const { return m_ctl.valid(); }
    bool isStale() const { return m_stale; }
    const ControlHeader *header() const { return static_cast<const ControlHeader *>(m_ctl.addr); }

    // Consistent copy of the descriptor; false when it keeps changing until the deadline, when
    // the recorder died in the middle of a write, or when it fails validation.
    int readDescriptor(TAcqDescriptor &d, int timeoutMs);

    // Maps the data segment of the current generation when needed; fills layout (descriptor and
    // array table) consistent with each other. Returns a library code.
    int ensureData(int timeoutMs);

    // Runs copy() inside the sequence lock until it saw an unchanged snapshot; copy gets the
    // validated descriptor and the data segment base. Returns a library code.
    int
    readConsistent(int timeoutMs,
                   const std::function<int(const TAcqDescriptor &, const ArrayRef *, const uint8_t *)> &copy);

    void fillPointers(TAcqShMemPointers &p) const;
    const TAcqDescriptor &layoutDescriptor() const { return m_layoutDesc; }

    uint32_t dataEvent() const;
    bool recorderAlive() const;

    // Retired mappings (of an earlier acquisition or recorder) stay mapped until the next call
    // that hands out pointers, and while the caller holds pointers.
    void hold() { ++m_holds; }
    int holds() const { return m_holds; }
    void release();
    void dropRetired();
    void reset();
    // Grows by one whenever a (new) recorder was attached.
    uint64_t attachSerial() const { return m_attachSerial; }

  private:
    bool openControl();
    void retireCurrent();
    int mapData(uint32_t generation, uint64_t size);

    Mapping m_ctl;
    std::string m_ctlName; // of m_ctl; data segments are named after it
    Mapping m_data;
    bool m_stale = false;
    int m_holds = 0;
    std::vector<Mapping> m_retired;
    TAcqDescriptor m_layoutDesc{};
    ArrayRef m_layout[kArrayCount]{};
    bool m_layoutValid = false;
    uint64_t m_attachSerial = 0;
};

} // namespace corvix::acq
