// SPDX-License-Identifier: GPL-3.0-or-later
// The recorder's control socket: one request and one reply per connection, from processes of
// the same user only.
#pragma once

#include "wire.h"

#include <functional>
#include <string>
#include <thread>

namespace corvix::sim {

class ControlServer
{
  public:
    using Handler = std::function<acq::Message(const acq::Message &)>;

    ControlServer() = default;
    ~ControlServer();
    ControlServer(const ControlServer &) = delete;
    ControlServer &operator=(const ControlServer &) = delete;

    // Binds the session's socket in a private folder and starts serving on a thread.
    bool start(const std::string &session, Handler handler, std::string &error);
    void stop();

  private:
    void run();
    void serveOne(int fd);

    Handler m_handler;
    std::string m_path;
    int m_listenFd = -1;
    int m_wakePipe[2] = {-1, -1};
    std::thread m_thread;
};

} // namespace corvix::sim
