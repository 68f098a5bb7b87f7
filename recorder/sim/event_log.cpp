// SPDX-License-Identifier: GPL-3.0-or-later
#include "event_log.h"

#include <chrono>
#include <cstdio>
#include <ctime>

namespace corvix::sim {

// Opening is done under the same mutex as write, so a concurrent write never uses a half-opened
// stream. A false return leaves write logging to standard error only.
bool EventLog::open(const std::string &path)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_file.open(path, std::ios::binary | std::ios::app);
    return static_cast<bool>(m_file);
}

void EventLog::write(const std::string &text)
{
    // The stamp is formatted before the lock is taken, so a slow clock or format call never blocks
    // other writers.
    const auto now = std::chrono::system_clock::now();
    const std::time_t t = std::chrono::system_clock::to_time_t(now);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &tm);
    const std::string line = std::string(stamp) + " corvixrec-sim: " + text;
    std::lock_guard<std::mutex> lock(m_mutex);
    std::fprintf(stderr, "%s\n", line.c_str());
    if (m_file.is_open()) {
        m_file << line << "\r\n";
        // Each line is flushed, so the file holds every event written before the process is
        // killed.
        m_file.flush();
    }
}

} // namespace corvix::sim
