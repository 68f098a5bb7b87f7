// SPDX-License-Identifier: GPL-3.0-or-later
#include "control_channel.h"

#include "session_paths.h"

#include <cerrno>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace corvix::acq {

namespace {

class SocketFd
{
  public:
    explicit SocketFd(int fd) : m_fd(fd) {}
    ~SocketFd()
    {
        if (m_fd >= 0)
            close(m_fd);
    }
    SocketFd(const SocketFd &) = delete;
    SocketFd &operator=(const SocketFd &) = delete;
    int get() const { return m_fd; }

  private:
    int m_fd;
};

} // namespace

int controlRequest(Op op, const std::vector<uint8_t> &payload, int timeoutMs, Message &reply,
                   bool waitForReply)
{
    // One deadline covers the connect retries, the write and the read, so timeoutMs bounds the
    // whole request rather than each step.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    auto session = sessionName();
    if (!session)
        return VM_NOT_AVAILABLE;
    auto path = socketPath(*session, false);
    if (!path)
        return VM_NOT_AVAILABLE;
    // The socket is non-blocking, so connecting to a listener whose backlog is full fails at once
    // instead of waiting; the SocketFd wrapper closes it on every return path below.
    SocketFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (fd.get() < 0)
        return VM_ERROR;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // At most sizeof sun_path - 1 bytes are copied and addr was zeroed, so the path stays
    // NUL-terminated; a longer path is cut, not overrun.
    path->copy(addr.sun_path, sizeof addr.sun_path - 1);
    // A full backlog answers EAGAIN: the recorder is busy, try again until the deadline.
    for (;;) {
        if (connect(fd.get(), reinterpret_cast<const sockaddr *>(&addr), sizeof addr) == 0)
            break;
        // A signal only restarts the attempt; it does not count against the deadline.
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN && !waitForReply)
            return VM_BUSY;
        // Any error other than EAGAIN means nobody listens (VM_NOT_AVAILABLE); EAGAIN past the
        // deadline gives VM_TIMEOUT.
        if (errno != EAGAIN || std::chrono::steady_clock::now() >= deadline)
            return errno == EAGAIN ? VM_TIMEOUT : VM_NOT_AVAILABLE;
        // With 1 ms between attempts, a timeoutMs of 50 allows about 50 connect tries.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Talk only to a recorder of our own user.
    ucred cred{};
    socklen_t len = sizeof cred;
    if (getsockopt(fd.get(), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != geteuid())
        return VM_NOT_AVAILABLE;
    Message request;
    request.op = op;
    request.payload = payload;
    if (!writeMessage(fd.get(), request, deadline))
        return std::chrono::steady_clock::now() >= deadline ? VM_TIMEOUT : VM_NOT_AVAILABLE;
    if (!waitForReply)
        return VM_SUCCESS;
    if (!readMessage(fd.get(), reply, deadline))
        return std::chrono::steady_clock::now() >= deadline ? VM_TIMEOUT : VM_NOT_AVAILABLE;
    // A reply to another op than the one sent is treated as a protocol error rather than passed
    // on.
    if (reply.op != op)
        return VM_ERROR;
    // Otherwise the recorder's status field is returned unchanged, so any library code can come
    // back.
    return reply.status;
}

} // namespace corvix::acq
