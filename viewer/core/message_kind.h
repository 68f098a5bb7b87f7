// SPDX-License-Identifier: GPL-3.0-or-later
// Which icon a message box gets: messages that report a failure are warnings (critical when the
// program cannot go on with the data), success notes are information.
#pragma once

#include <string_view>

namespace corvix {

enum class MessageKind { Information, Warning, Critical };

// For a hook that carries both failures and success notes as plain text (the data-file source):
// the notes "Data file successfully copied" and "Deleted FILE" are information, the allocation
// failure is critical, everything else reports a failure.
MessageKind messageKindOf(std::string_view text);

} // namespace corvix
