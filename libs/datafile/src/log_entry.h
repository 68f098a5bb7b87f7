// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>

namespace corvix::datafile {

// One row of the acquisition log as stored in the file.
struct LogEntry
{
    int64_t timeStamp; // 100-ns units since 1601-01-01 UTC
    char text[256];    // NUL-terminated
};

} // namespace corvix::datafile
