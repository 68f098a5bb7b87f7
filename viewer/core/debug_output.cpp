// SPDX-License-Identifier: GPL-3.0-or-later
#include "debug_output.h"

#include <cstdio>

namespace corvix {

namespace {
// Empty until setDebugSink is called, so output goes to standard error by default.
DebugSink g_sink;
} // namespace

void debugOut(std::string_view text)
{
    if (g_sink) {
        // A sink receives the text exactly as given; no newline is added for it.
        g_sink(text);
        return;
    }
    std::fwrite(text.data(), 1, text.size(), stderr);
    // Adds a newline only when the text does not already end in one. Empty text writes a single
    // blank line.
    if (text.empty() || text.back() != '\n')
        std::fputc('\n', stderr);
}

void setDebugSink(DebugSink s)
{
    g_sink = std::move(s);
}

DebugCapture::DebugCapture()
{
    // The lambda captures this, so the destructor must reset the sink before m_lines goes away.
    setDebugSink([this](std::string_view t) { m_lines.emplace_back(t); });
}

DebugCapture::~DebugCapture()
{
    setDebugSink({});
}

bool DebugCapture::contains(std::string_view text) const
{
    for (const auto &l : m_lines)
        if (l.find(text) != std::string::npos)
            return true;
    return false;
}

} // namespace corvix
