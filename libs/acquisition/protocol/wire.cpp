// SPDX-License-Identifier: GPL-3.0-or-later
#include "wire.h"

#include <cerrno>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace corvix::acq {

// Appends n bytes, as they lie in memory, to the message being built.
void WireWriter::putRaw(const void *p, std::size_t n)
{
    const auto *b = static_cast<const uint8_t *>(p);
    m_bytes.insert(m_bytes.end(), b, b + n);
}

void WireWriter::putString(const std::string &s)
{
    // The length goes out as a 32-bit prefix followed by the bytes, with no terminator; getString
    // reads the same layout.
    putI32(static_cast<int32_t>(s.size()));
    putRaw(s.data(), s.size());
}

void WireWriter::putDoubles(const double *v, uint32_t n)
{
    // A count prefix is followed by the doubles in host byte order, so both ends must share that
    // order.
    putI32(static_cast<int32_t>(n));
    if (n > 0)
        putRaw(v, n * sizeof(double));
}

bool WireReader::getRaw(void *p, std::size_t n)
{
    // Written as a subtraction so that m_pos + n cannot overflow. This relies on m_pos never
    // exceeding m_size, which every advance keeps true.
    if (n > m_size - m_pos)
        return false;
    std::memcpy(p, m_data + m_pos, n);
    m_pos += n;
    return true;
}

bool WireReader::getString(std::string &s, uint32_t maxLen)
{
    int32_t len = 0;
    // Before anything is copied, this rejects a negative length, one above maxLen, or one longer
    // than the bytes left.
    if (!getI32(len) || len < 0 || static_cast<uint32_t>(len) > maxLen ||
        static_cast<std::size_t>(len) > m_size - m_pos)
        return false;
    s.assign(reinterpret_cast<const char *>(m_data + m_pos), static_cast<std::size_t>(len));
    m_pos += static_cast<std::size_t>(len);
    return true;
}

bool WireReader::getDoubles(std::vector<double> &v, uint32_t maxCount)
{
    int32_t n = 0;
    // The byte count is checked against the remaining payload before resize, so an oversized count
    // cannot cause a large allocation.
    if (!getI32(n) || n < 0 || static_cast<uint32_t>(n) > maxCount ||
        static_cast<std::size_t>(n) * sizeof(double) > m_size - m_pos)
        return false;
    v.resize(static_cast<std::size_t>(n));
    return n == 0 || getRaw(v.data(), v.size() * sizeof(double));
}

namespace {

// Returns 0 once the deadline has passed, which waitFor treats as timed out.
int remainingMs(Deadline deadline)
{
    // Rounded up, so that a poll that times out has really reached the deadline.
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left <= Deadline::duration::zero())
        return 0;
    // The value is rounded up: for example, 1.2 ms left gives 2 ms.
    return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
}

bool waitFor(int fd, short events, Deadline deadline)
{
    for (;;) {
        pollfd p{fd, events, 0};
        const int ms = remainingMs(deadline);
        if (ms == 0)
            return false;
        // A poll that times out returns 0 and the loop re-reads the clock; EINTR loops as well.
        // Any readiness, including error or hang-up flags, returns true and leaves the next send
        // or recv to report the error.
        const int r = poll(&p, 1, ms);
        if (r > 0)
            return true;
        if (r < 0 && errno != EINTR)
            return false;
    }
}

} // namespace

bool sendAll(int fd, const void *data, std::size_t n, Deadline deadline)
{
    const auto *p = static_cast<const uint8_t *>(data);
    while (n > 0) {
        // MSG_NOSIGNAL turns a closed peer into an EPIPE failure instead of SIGPIPE. MSG_DONTWAIT
        // keeps each send from blocking, so all waiting happens in poll, bounded by the deadline.
        ssize_t w = send(fd, p, n, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (w > 0) {
            p += w;
            n -= static_cast<std::size_t>(w);
            continue;
        }
        if (w < 0 && errno == EINTR)
            continue;
        if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!waitFor(fd, POLLOUT, deadline))
                return false;
            continue;
        }
        // A return of 0 or any other error ends the send as failed.
        return false;
    }
    return true;
}

bool recvAll(int fd, void *data, std::size_t n, Deadline deadline)
{
    auto *p = static_cast<uint8_t *>(data);
    while (n > 0) {
        ssize_t r = recv(fd, p, n, MSG_DONTWAIT);
        if (r > 0) {
            p += r;
            n -= static_cast<std::size_t>(r);
            continue;
        }
        // A return of 0 means the peer closed before all n bytes arrived.
        if (r == 0)
            return false;
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            if (!waitFor(fd, POLLIN, deadline))
                return false;
            continue;
        }
        return false;
    }
    return true;
}

bool writeMessage(int fd, const Message &m, Deadline deadline)
{
    if (m.payload.size() > kMaxMessage)
        return false;
    MessageHeader h{kMessageMagic, static_cast<uint16_t>(kProtocolVersion), static_cast<uint16_t>(m.op),
                    m.status, static_cast<uint32_t>(m.payload.size())};
    // Header and payload are packed into one buffer and sent by a single sendAll.
    std::vector<uint8_t> buf(sizeof h + m.payload.size());
    std::memcpy(buf.data(), &h, sizeof h);
    if (!m.payload.empty())
        std::memcpy(buf.data() + sizeof h, m.payload.data(), m.payload.size());
    return sendAll(fd, buf.data(), buf.size(), deadline);
}

bool readMessage(int fd, Message &m, Deadline deadline)
{
    MessageHeader h{};
    if (!recvAll(fd, &h, sizeof h, deadline))
        return false;
    // Magic, version and the kMaxMessage cap are checked before the payload is sized from the
    // length field.
    if (h.magic != kMessageMagic || h.version != kProtocolVersion || h.length > kMaxMessage)
        return false;
    m.op = static_cast<Op>(h.op);
    m.status = h.status;
    m.payload.resize(h.length);
    return h.length == 0 || recvAll(fd, m.payload.data(), h.length, deadline);
}

void copyToSlot(char *slot, std::size_t slotSize, const std::string &text)
{
    if (slotSize == 0)
        return;
    // One byte is kept free for the NUL. Example: "é" (bytes C3 A9) in a 2-byte slot gives n = 1,
    // text[1] is a continuation byte, so n becomes 0 and the slot is left all zero.
    std::size_t n = text.size() < slotSize - 1 ? text.size() : slotSize - 1;
    // Do not split a UTF-8 sequence: step back over continuation bytes.
    if (n < text.size())
        while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80)
            --n;
    std::memcpy(slot, text.data(), n);
    // The rest of the slot is zero-filled, so it is always NUL-terminated and no earlier bytes
    // remain.
    std::memset(slot + n, 0, slotSize - n);
}

std::string fromSlot(const char *slot, std::size_t slotSize)
{
    std::size_t n = 0;
    // Stops at the first NUL or at slotSize, so an unterminated slot yields all slotSize bytes.
    while (n < slotSize && slot[n] != '\0')
        ++n;
    return std::string(slot, n);
}

} // namespace corvix::acq
