// SPDX-License-Identifier: GPL-3.0-or-later
// Names of a recorder session's shared-memory objects, control socket and lock file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace corvix::acq {

// Session name from CORVIX_SESSION, "default" when unset; nullopt when it holds characters
// outside [A-Za-z0-9._-] or is longer than 64 (it becomes part of object names and paths).
std::optional<std::string> sessionName();
bool isValidSessionName(const std::string &name);

// Shared memory lives under names nobody else can guess, so that no other user can take them
// first: the control segment is "/corvixrec-<uid>-<session>-<token>" with a token of 32 random
// hex digits chosen by the recorder, a data segment is "<control name>@<generation>".
std::optional<std::string> randomToken();
std::string controlShmName(const std::string &session, const std::string &token);
std::string dataShmName(const std::string &controlName, uint32_t generation);
bool isControlShmName(const std::string &session, const std::string &name);
// True for an entry of /dev/shm (no leading '/') that is a control or data segment of session.
bool isSessionShmEntry(const std::string &session, const std::string &entry);

// Checks that path is a real directory owned by us with no group or other access; create = make
// it (mode 0700) when missing. why receives the reason when it is not.
std::optional<std::string> privateFolder(const std::string &path, bool create, std::string *why = nullptr);

// The folder that holds the session sockets and lock files: $XDG_RUNTIME_DIR/corvixrec when that
// variable names an absolute folder of ours, else /tmp/corvixrec-<uid>; either way it must pass
// privateFolder(). why receives an explanation for the user when it does not.
std::optional<std::string> socketFolder(bool create, std::string *why = nullptr);
std::optional<std::string> socketPath(const std::string &session, bool create);

// The lock file beside the socket: the recorder holds an exclusive lock on it for its life (one
// recorder per session) and writes the name of its control segment into it for clients.
std::optional<std::string> sessionLockPath(const std::string &session, bool create,
                                           std::string *why = nullptr);
// currentAcquisition.ini of the session's recorder, "<folder>/<session>.currentAcquisition.ini":
// the recorder writes it, a viewer's properties window reads it. It lies in the private socket
// folder, so nobody else can have put it there.
std::optional<std::string> acquisitionIniPath(const std::string &session, bool create);

// The control segment name announced in the session's lock file; nullopt when there is none or
// it is not a control segment name of this session.
std::optional<std::string> announcedControlShm(const std::string &session);

} // namespace corvix::acq
