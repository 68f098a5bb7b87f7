// SPDX-License-Identifier: GPL-3.0-or-later
// The recorder's own log: one time-stamped line per event on standard error and, when
// configured, appended to a log file (CR LF lines). Thread-safe.
#pragma once

#include <fstream>
#include <mutex>
#include <string>

namespace corvix::sim {

class EventLog
{
  public:
    bool open(const std::string &path);
    void write(const std::string &text);

  private:
    std::mutex m_mutex;
    std::ofstream m_file;
};

} // namespace corvix::sim
