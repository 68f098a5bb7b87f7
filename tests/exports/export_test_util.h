// SPDX-License-Identifier: GPL-3.0-or-later
// Helpers of the export tests: whole files as text, and progress that cancels on request.
#pragma once

#include "export_runner.h"

#include <fstream>
#include <sstream>
#include <string>

namespace corvix::test {

inline std::string fileText(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void putFile(const std::string &path, const std::string &text)
{
    std::ofstream(path, std::ios::binary) << text;
}

// Cancels at the given step (1-based; 0 = never) and counts the steps.
class CancelAt : public ExportProgress
{
  public:
    explicit CancelAt(int at = 0) : m_at(at) {}
    bool step(const std::string &caption) override
    {
        last = caption;
        return ++steps != m_at;
    }
    int steps = 0;
    std::string last;

  private:
    int m_at;
};

} // namespace corvix::test
