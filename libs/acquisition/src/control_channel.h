// SPDX-License-Identifier: GPL-3.0-or-later
// One control request to the session's recorder: connect, send, wait for the reply, close.
#pragma once

#include "wire.h"

#include <vector>

namespace corvix::acq {

// Returns VM_NOT_AVAILABLE when no recorder listens (or the socket folder or peer is not ours),
// VM_TIMEOUT when the reply does not come in time, else the recorder's return code; the reply
// payload goes to reply. Without waitForReply the request is only delivered (VM_SUCCESS once
// sent; VM_BUSY at once when the recorder's queue is full).
int controlRequest(Op op, const std::vector<uint8_t> &payload, int timeoutMs, Message &reply,
                   bool waitForReply = true);

} // namespace corvix::acq
