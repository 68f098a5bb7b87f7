// SPDX-License-Identifier: GPL-3.0-or-later
// Time stamps of the data (100-ns units since 1601-01-01 UTC) as dates and times in the user's
// locale, and the UTC offset in force at an instant. Widget-free.
#pragma once

#include <QDateTime>
#include <QLocale>
#include <QString>
#include <QTimeZone>
#include <cstdint>
#include <string>

namespace corvix {

// The stamp as a UTC date and time; the stamp of a date and time (negative before 1601).
QDateTime fileTimeToUtc(uint64_t fileTime);
int64_t fileTimeOf(const QDateTime &t);

// The locale's time format with seconds, without the zone name; with twentyFourHours the hours run
// 0..23 and the AM/PM marker is dropped.
QString timeFormat(const QLocale &locale, bool twentyFourHours);
// Short date and the time above, as the locale writes them.
QString localDateTimeText(const QDateTime &t, const QLocale &locale);

// Whole hours of the zone's offset from UTC in force at that instant, minutes dropped
// (UTC+5:30 gives 5, UTC-3:30 gives -3).
int utcOffsetHours(const QDateTime &utc, const QTimeZone &zone);
// " (UTC+h)" or " (UTC-h)".
std::string utcSuffix(int hours);
// The instant in the zone, followed by the zone's UTC offset at that instant.
QString localStartText(uint64_t fileTime, const QTimeZone &zone, const QLocale &locale);

} // namespace corvix
