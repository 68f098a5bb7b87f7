// SPDX-License-Identifier: GPL-3.0-or-later
#include "time_texts.h"

namespace corvix {

namespace {

QDateTime fileTimeEpoch()
{
    return QDateTime(QDate(1601, 1, 1), QTime(0, 0), QTimeZone::utc());
}

} // namespace

QDateTime fileTimeToUtc(uint64_t fileTime)
{
    // Whole seconds first: the milliseconds of a late stamp leave the range of the addition.
    return fileTimeEpoch().addSecs(qint64(fileTime / 10000000)).addMSecs(qint64(fileTime % 10000000 / 10000));
}

int64_t fileTimeOf(const QDateTime &t)
{
    return int64_t(fileTimeEpoch().msecsTo(t)) * 10000;
}

QString timeFormat(const QLocale &locale, bool twentyFourHours)
{
    // Walk the pattern outside quoted text: drop the zone ("t") and, for 24 hours, the AM/PM
    // marker ("AP", "ap", "A", "a") with the blank before it, and count hours with "H".
    const QString in = locale.timeFormat(QLocale::LongFormat);
    QString out;
    bool quoted = false;
    for (qsizetype i = 0; i < in.size(); ++i) {
        const QChar c = in[i];
        if (c == QLatin1Char('\'')) {
            quoted = !quoted;
            out += c;
            continue;
        }
        if (quoted) {
            out += c;
            continue;
        }
        const bool marker = twentyFourHours && (c == QLatin1Char('A') || c == QLatin1Char('a'));
        if (c == QLatin1Char('t') || marker) {
            if (marker && i + 1 < in.size() &&
                (in[i + 1] == QLatin1Char('P') || in[i + 1] == QLatin1Char('p')))
                ++i;
            while (out.endsWith(QLatin1Char(' ')) || out.endsWith(QChar(0x202F)) || out.endsWith(QChar(0xA0)))
                out.chop(1);
            continue;
        }
        out += twentyFourHours && c == QLatin1Char('h') ? QLatin1Char('H') : c;
    }
    return out.trimmed();
}

QString localDateTimeText(const QDateTime &t, const QLocale &locale)
{
    return locale.toString(t.date(), QLocale::ShortFormat) + QLatin1Char(' ') +
           locale.toString(t.time(), timeFormat(locale, false));
}

int utcOffsetHours(const QDateTime &utc, const QTimeZone &zone)
{
    // Integer division drops the minutes towards zero.
    return zone.offsetFromUtc(utc) / 3600;
}

std::string utcSuffix(int hours)
{
    return hours >= 0 ? " (UTC+" + std::to_string(hours) + ")" : " (UTC" + std::to_string(hours) + ")";
}

QString localStartText(uint64_t fileTime, const QTimeZone &zone, const QLocale &locale)
{
    const QDateTime utc = fileTimeToUtc(fileTime);
    return localDateTimeText(utc.toTimeZone(zone), locale) +
           QString::fromStdString(utcSuffix(utcOffsetHours(utc, zone)));
}

} // namespace corvix
