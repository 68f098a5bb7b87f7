// SPDX-License-Identifier: GPL-3.0-or-later
// The process-wide diagnostic channel: one line per call on standard error. Tests install a
// sink to read what was written.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace corvix {

void debugOut(std::string_view text);

using DebugSink = std::function<void(std::string_view)>;
// Replaces the output target (standard error) until reset with an empty sink.
void setDebugSink(DebugSink sink);

// Collects every line written while it is alive; for tests.
class DebugCapture
{
  public:
    DebugCapture();
    ~DebugCapture();
    DebugCapture(const DebugCapture &) = delete;
    DebugCapture &operator=(const DebugCapture &) = delete;

    const std::vector<std::string> &lines() const { return m_lines; }
    bool contains(std::string_view text) const;
    void clear() { m_lines.clear(); }

  private:
    std::vector<std::string> m_lines;
};

} // namespace corvix
