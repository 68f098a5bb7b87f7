// SPDX-License-Identifier: GPL-3.0-or-later
// Names of a recorder session's shared-memory objects and control socket.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace corvix::acq {

// Session name from CORVIX_SESSION, "default" when unset; nullopt when it holds characters
// outside [A-Za-z0-9._-] or is longer than 64 (it becomes part of object names and paths).
std::optional<std::string> sessionName();
bool isValidSessionName(const std::string &name);

std::string controlShmName(const std::string &session);
std::string dataShmName(const std::string &session, uint32_t generation);

// The folder that holds the session sockets: $XDG_RUNTIME_DIR/corvixrec when that variable names
// an absolute folder of ours, else /tmp/corvixrec-<uid>. create = make it (mode 0700) when
// missing. Either way the folder must be a real directory owned by us with no group or other
// access; nullopt otherwise.
std::optional<std::string> socketFolder(bool create);
std::optional<std::string> socketPath(const std::string &session, bool create);

} // namespace corvix::acq
