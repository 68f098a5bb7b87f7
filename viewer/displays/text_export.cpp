// SPDX-License-Identifier: GPL-3.0-or-later
#include "text_export.h"

#include <cstdint>
#include <fstream>

namespace corvix {

ProposedExportFile proposedExportFile(const std::string &dataFileName, const std::string &suffix)
{
    // Without a data file the Folder stays empty and the name is the suffix alone.
    if (dataFileName.empty())
        return {"", suffix};
    const auto slash = dataFileName.find_last_of('/');
    // A bare file name has no folder to propose.
    if (slash == std::string::npos)
        return {"", dataFileName + "_" + suffix};
    // A file directly under "/" keeps "/" as its folder. "/data/run.h5" with suffix "S1" gives
    // {"/data", "run.h5_S1"}; the extension stays in the name.
    return {dataFileName.substr(0, slash == 0 ? 1 : slash), dataFileName.substr(slash + 1) + "_" + suffix};
}

namespace {

// Code points of the bytes 80..9F in Windows-1252 (0 = unassigned).
constexpr uint16_t kHigh[32] = {0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
                                0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

char encode(uint32_t cp)
{
    // ASCII and A0..FF have the same code points in Windows-1252, so they pass through unchanged.
    if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF))
        return char(cp);
    // Linear search of the 32-entry table. Unassigned slots hold 0 and never match, and any other
    // code point becomes '?'.
    for (int i = 0; i < 32; ++i)
        if (kHigh[i] != 0 && kHigh[i] == cp)
            return char(0x80 + i);
    return '?';
}

} // namespace

std::string toWindows1252(std::string_view s)
{
    std::string out;
    out.reserve(s.size());
    size_t i = 0;
    while (i < s.size()) {
        const auto c = uint8_t(s[i]);
        uint32_t cp = 0;
        size_t len = 1;
        // The lead byte gives the sequence length and its payload bits. For "µ", C2 B5 gives 0x02,
        // then (0x02 << 6) | 0x35 = 0xB5.
        if (c < 0x80) {
            cp = c;
        } else if ((c & 0xE0) == 0xC0) {
            cp = c & 0x1F;
            len = 2;
        } else if ((c & 0xF0) == 0xE0) {
            cp = c & 0x0F;
            len = 3;
        } else if ((c & 0xF8) == 0xF0) {
            cp = c & 0x07;
            len = 4;
        } else {
            // A stray continuation byte or an invalid lead byte becomes one '?'.
            out.push_back('?');
            ++i;
            continue;
        }
        bool ok = i + len <= s.size();
        for (size_t k = 1; ok && k < len; ++k) {
            const auto cc = uint8_t(s[i + k]);
            if ((cc & 0xC0) != 0x80)
                ok = false;
            else
                cp = (cp << 6) | (cc & 0x3F);
        }
        // A sequence that is cut short or has a bad continuation byte yields one '?', and decoding
        // resumes at the next byte so the valid characters after it still decode.
        if (!ok) {
            out.push_back('?');
            ++i;
            continue;
        }
        out.push_back(encode(cp));
        i += len;
    }
    return out;
}

void TextExportLines::addHeader(const std::string &title, const std::string &rule,
                                const std::string &dataSource)
{
    add(title);
    add(rule);
    add("Data source: " + dataSource);
}

std::string TextExportLines::bytes() const
{
    std::string out;
    for (const auto &l : m_lines) {
        out += toWindows1252(l);
        // Every line, the last one included, ends with CR LF.
        out += "\r\n";
    }
    return out;
}

bool writeExportFile(const std::string &path, const std::string &bytes)
{
    // Binary mode prevents newline translation, so the CR LF bytes are written as they are. trunc
    // replaces any existing file.
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    if (!f)
        return false;
    f.write(bytes.data(), std::streamsize(bytes.size()));
    f.close();
    // close flushes the stream, so checking fail afterwards also catches errors from the final
    // write.
    return !f.fail();
}

} // namespace corvix
