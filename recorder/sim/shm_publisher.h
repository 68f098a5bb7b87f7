// SPDX-License-Identifier: GPL-3.0-or-later
// The recorder's side of the shared memory: the session lock, the control segment (locked for the
// recorder's life, so clients can tell a live recorder from a dead one) and one data segment per
// acquisition, all under names that no other user can take first.
#pragma once

#include "acq_protocol.h"

#include <cstdint>
#include <string>

namespace corvix::sim {

class ShmPublisher
{
  public:
    ShmPublisher() = default;
    ~ShmPublisher();
    ShmPublisher(const ShmPublisher &) = delete;
    ShmPublisher &operator=(const ShmPublisher &) = delete;

    // Takes the session's lock file in the private socket folder, removes what a killed recorder
    // of the session left in shared memory, creates the control segment (mode 0600) under a
    // random name and announces that name in the lock file. Fails when another live recorder owns
    // the session or the socket folder is not private. error receives the reason.
    bool open(const std::string &session, std::string &error);
    // Makes the recorder visible to clients; called once it answers control requests.
    void announce();

    // Creates a new data segment with room for the arrays of d (counts per array; 0 = absent),
    // publishes descriptor and layout, and drops the previous segment. Arrays start zeroed.
    bool newDataSegment(const TAcqDescriptor &d, const uint64_t (&counts)[acq::kArrayCount],
                        std::string &error);

    acq::ControlHeader *header() { return m_header; }
    template <typename T> T *array(acq::ArrayId id)
    {
        const auto &a = m_header->arrays[static_cast<std::size_t>(id)];
        return a.offset ? reinterpret_cast<T *>(m_data + a.offset) : nullptr;
    }
    uint64_t count(acq::ArrayId id) const { return m_header->arrays[static_cast<std::size_t>(id)].count; }

    // Writes between these two are seen by clients as one consistent change.
    void beginWrite();
    void endWrite();
    // Wakes the clients waiting for new data.
    void signalNewData();
    void setDaqActive(bool on);
    void setManualContinue(bool on);

  private:
    bool lockSession(const std::string &session, std::string &error);
    bool createControl(const std::string &session, std::string &error);
    void dropData();
    std::string m_lockPath;
    int m_lockFd = -1;
    std::string m_ctlName;
    int m_ctlFd = -1;
    acq::ControlHeader *m_header = nullptr;
    std::size_t m_ctlSize = 0;
    std::string m_dataName;
    uint8_t *m_data = nullptr;
    std::size_t m_dataSize = 0;
    uint32_t m_generation = 0;
};

} // namespace corvix::sim
