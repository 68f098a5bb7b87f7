// SPDX-License-Identifier: GPL-3.0-or-later
#include "control_server.h"

#include "session_paths.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace corvix::sim {

using namespace corvix::acq;

ControlServer::~ControlServer()
{
    stop();
}

// Takes over the socket path of the session, listens on it and starts the thread that serves
// requests one at a time.
bool ControlServer::start(const std::string &session, Handler handler, std::string &error)
{
    m_handler = std::move(handler);
    std::string why;
    if (!socketFolder(true, &why)) {
        error = "socket folder refused: " + why;
        return false;
    }
    auto path = socketPath(session, true);
    if (!path) {
        error = "socket path too long for session " + session;
        return false;
    }
    m_path = *path;
    // We own the session (the shared-memory lock says so): a socket file left there is stale.
    struct stat st
    {
    };
    // lstat does not follow a symlink, so only an actual socket file is removed; any other file at
    // the path stops the start.
    if (lstat(m_path.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode)) {
            error = m_path + " exists and is not a socket";
            return false;
        }
        unlink(m_path.c_str());
    }
    m_listenFd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // addr is zero-initialised and at most size-1 bytes are copied, so sun_path stays terminated.
    m_path.copy(addr.sun_path, sizeof addr.sun_path - 1);
    // Mode 0600 lets only the owner connect, and the wake pipe that stop() uses is created before
    // the thread starts.
    if (m_listenFd < 0 || bind(m_listenFd, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) != 0 ||
        chmod(m_path.c_str(), 0600) != 0 || listen(m_listenFd, 64) != 0 ||
        pipe2(m_wakePipe, O_CLOEXEC) != 0) {
        error = "cannot listen on " + m_path + ": " + std::strerror(errno);
        return false;
    }
    m_thread = std::thread([this] { run(); });
    return true;
}

// The byte written to the pipe wakes the thread's poll so that join returns. The thread is joined
// before the descriptors it polls are closed.
void ControlServer::stop()
{
    if (m_thread.joinable()) {
        const char c = 'x';
        [[maybe_unused]] ssize_t w = write(m_wakePipe[1], &c, 1);
        m_thread.join();
    }
    if (m_listenFd >= 0) {
        close(m_listenFd);
        unlink(m_path.c_str());
        m_listenFd = -1;
    }
    for (int &fd : m_wakePipe)
        if (fd >= 0) {
            close(fd);
            fd = -1;
        }
}

void ControlServer::run()
{
    for (;;) {
        // poll waits with no timeout. An interrupted call is retried, and any other error ends the
        // thread.
        pollfd fds[2] = {{m_listenFd, POLLIN, 0}, {m_wakePipe[0], POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        // Any event on the wake pipe ends the loop, even when a connection is waiting.
        if (fds[1].revents)
            return;
        if (!(fds[0].revents & POLLIN))
            continue;
        int fd = accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0)
            continue;
        // Clients are served in turn on this thread, one request and one reply for each
        // connection.
        serveOne(fd);
        close(fd);
    }
}

void ControlServer::serveOne(int fd)
{
    ucred cred{};
    socklen_t len = sizeof cred;
    // Only a peer running under this process's effective uid is answered. Any other peer is closed
    // with no reply.
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != geteuid())
        return;
    // A client that does not finish its request in time loses the connection.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    Message request;
    if (!readMessage(fd, request, deadline))
        return;
    Message reply;
    // An exception from the handler becomes an error reply, so it cannot end the server thread.
    try {
        reply = m_handler(request);
    } catch (...) {
        reply = Message{};
        reply.status = VM_ERROR;
    }
    // The reply always carries the request's op, whatever the handler set.
    reply.op = request.op;
    writeMessage(fd, reply, std::chrono::steady_clock::now() + std::chrono::seconds(2));
}

} // namespace corvix::sim
