// SPDX-License-Identifier: GPL-3.0-or-later
// Payload encoding of control messages (native byte order; both ends run on one machine) and
// framed message transfer over a stream socket with a deadline.
#pragma once

#include "acq_protocol.h"

#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace corvix::acq {

class WireWriter
{
  public:
    void putI32(int32_t v) { putRaw(&v, sizeof v); }
    void putI64(int64_t v) { putRaw(&v, sizeof v); }
    void putF64(double v) { putRaw(&v, sizeof v); }
    void putString(const std::string &s);
    void putDoubles(const double *v, uint32_t n);
    const std::vector<uint8_t> &bytes() const { return m_bytes; }

  private:
    void putRaw(const void *p, std::size_t n);
    std::vector<uint8_t> m_bytes;
};

// Every getter fails (returns false) instead of reading past the end or accepting a count above
// the given limit.
class WireReader
{
  public:
    WireReader(const uint8_t *data, std::size_t size) : m_data(data), m_size(size) {}
    explicit WireReader(const std::vector<uint8_t> &v) : WireReader(v.data(), v.size()) {}
    bool getI32(int32_t &v) { return getRaw(&v, sizeof v); }
    bool getI64(int64_t &v) { return getRaw(&v, sizeof v); }
    bool getF64(double &v) { return getRaw(&v, sizeof v); }
    bool getString(std::string &s, uint32_t maxLen);
    bool getDoubles(std::vector<double> &v, uint32_t maxCount);
    bool atEnd() const { return m_pos == m_size; }

  private:
    bool getRaw(void *p, std::size_t n);
    const uint8_t *m_data;
    std::size_t m_size;
    std::size_t m_pos = 0;
};

using Deadline = std::chrono::steady_clock::time_point;

// Whole-buffer transfers on a non-blocking socket; false on error, peer close or deadline.
bool sendAll(int fd, const void *data, std::size_t n, Deadline deadline);
bool recvAll(int fd, void *data, std::size_t n, Deadline deadline);

struct Message
{
    Op op{};
    int32_t status = 0;
    std::vector<uint8_t> payload;
};

bool writeMessage(int fd, const Message &m, Deadline deadline);
// Rejects a wrong magic or version and payloads above kMaxMessage.
bool readMessage(int fd, Message &m, Deadline deadline);

// Copies text into a fixed slot, cut so that it stays NUL-terminated.
void copyToSlot(char *slot, std::size_t slotSize, const std::string &text);
// Text of a fixed slot up to its first NUL (or the whole slot).
std::string fromSlot(const char *slot, std::size_t slotSize);

} // namespace corvix::acq
