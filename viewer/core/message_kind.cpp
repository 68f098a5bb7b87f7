// SPDX-License-Identifier: GPL-3.0-or-later
#include "message_kind.h"

#include "data_cache.h"

namespace corvix {

MessageKind messageKindOf(std::string_view text)
{
    // The copy note must match exactly, while any text that begins with "Deleted " counts as a
    // success note.
    if (text == "Data file successfully copied" || text.starts_with("Deleted "))
        return MessageKind::Information;
    // The text must be equal to the allocation-failure text of data_cache.h.
    if (text == kAllocationFailureText)
        return MessageKind::Critical;
    return MessageKind::Warning;
}

} // namespace corvix
