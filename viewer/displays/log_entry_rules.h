// SPDX-License-Identifier: GPL-3.0-or-later
// Rules of the log-entry dialog and the log display, without widgets: the custom time, the time
// relative to the acquisition start, the text cut to what the libraries store, and the lines of
// the log display. Time stamps are 100-ns units since 1601-01-01 UTC.
#pragma once

#include <QLocale>
#include <QString>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvix {

// The most bytes of log text the libraries keep (their buffers hold 256 with the terminator).
inline constexpr size_t kLogTextBytes = 254;

// The custom time typed by the user: seconds since the acquisition start, with "." or the
// locale's decimal separator. The stamp t0 + seconds, or nothing when the text is not a finite
// number or the stamp does not fit (before 1601 or past the 64-bit range).
std::optional<int64_t> customTimeStamp(std::string_view text, int64_t t0, const QLocale &locale);

// (t - t0) in seconds, negative when t lies before t0.
double secondsSince(int64_t t, int64_t t0);

// At most kLogTextBytes bytes of UTF-8, cut before a character that would not fit whole.
std::string cutLogText(std::string text);

// The text stored for an entry: the typed text and, with a custom time, " (added " + the dialog's
// local time + ")"; then cut.
std::string logEntryText(const std::string &typed, bool customTimeGiven, const std::string &localTime);

// The acquisition log of a data file as stamps and texts, in the file's order; empty when the file
// has none or cannot be read.
struct StoredLogEntry
{
    int64_t Stamp = 0;
    std::string Text;
};
std::vector<StoredLogEntry> readFileLog(const std::string &path);

// One line of the log display: number, time of day (UTC, 24-hour) and text, tab-separated.
QString logDisplayLine(int index, int64_t stamp, const QString &text, const QLocale &locale);

} // namespace corvix
