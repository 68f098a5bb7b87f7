// SPDX-License-Identifier: GPL-3.0-or-later
#include "text_slot.h"

#include <cstring>

namespace corvix::datafile {

void copyTextSlot(char *slot, std::size_t slotSize, std::string_view text)
{
    if (!slot || slotSize == 0)
        return;
    // Nothing is written for a null or empty slot. When the text is cut and the byte at the cut is
    // a UTF-8 continuation byte, the cut moves back. Example: "aé" in 3 bytes keeps only "a".
    std::size_t n = std::min(text.size(), slotSize - 1);
    if (n < text.size()) {
        // Step back over continuation bytes so no character is split.
        while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80)
            --n;
    }
    std::memcpy(slot, text.data(), n);
    std::memset(slot + n, 0, slotSize - n);
}

std::string_view slotText(const char *slot, std::size_t slotSize)
{
    if (!slot)
        return {};
    const void *end = std::memchr(slot, 0, slotSize);
    // A slot without a NUL yields all slotSize bytes.
    return {slot, end ? static_cast<std::size_t>(static_cast<const char *>(end) - slot) : slotSize};
}

} // namespace corvix::datafile
