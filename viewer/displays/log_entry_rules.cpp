// SPDX-License-Identifier: GPL-3.0-or-later
#include "log_entry_rules.h"

#include "datafile.h"
#include "time_texts.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace corvix {

std::optional<int64_t> customTimeStamp(std::string_view text, int64_t t0, const QLocale &locale)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    // The locale's decimal separator or ".", read as ".".
    const std::string decimal = locale.decimalPoint().toStdString();
    std::string s;
    for (size_t i = 0; i < text.size();) {
        if (!decimal.empty() && text.substr(i, decimal.size()) == decimal) {
            s += '.';
            i += decimal.size();
        } else {
            s += text[i++];
        }
    }
    double seconds = 0;
    const char *begin = s.data() + (!s.empty() && s[0] == '+' ? 1 : 0);
    const auto [end, ec] = std::from_chars(begin, s.data() + s.size(), seconds);
    if (s.empty() || ec != std::errc() || end != s.data() + s.size() || !std::isfinite(seconds))
        return std::nullopt;
    // Converted only when the product is inside the 64-bit range: beyond it the conversion is
    // undefined.
    const double offset = std::round(seconds * 1e7);
    constexpr double limit = 9.2e18;
    if (!(std::fabs(offset) < limit))
        return std::nullopt;
    int64_t stamp = 0;
    if (__builtin_add_overflow(t0, int64_t(offset), &stamp) || stamp < 0)
        return std::nullopt;
    return stamp;
}

double secondsSince(int64_t t, int64_t t0)
{
    // Signed: an entry before the start (a negative custom time) lies before it, it does not wrap
    // round to the far future. Exact while the difference fits 64 bits, which any two real stamps do.
    int64_t diff = 0;
    if (!__builtin_sub_overflow(t, t0, &diff))
        return double(diff) * 1e-7;
    return (double(t) - double(t0)) * 1e-7;
}

std::string cutLogText(std::string text)
{
    if (text.size() <= kLogTextBytes)
        return text;
    size_t n = kLogTextBytes;
    // Step back over continuation bytes to the start of the character that does not fit.
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80)
        --n;
    text.resize(n);
    return text;
}

std::string logEntryText(const std::string &typed, bool customTimeGiven, const std::string &localTime)
{
    return cutLogText(customTimeGiven ? typed + " (added " + localTime + ")" : typed);
}

std::vector<StoredLogEntry> readFileLog(const std::string &path)
{
    // Blocks of entries: one library call per entry takes minutes on a long log.
    std::vector<StoredLogEntry> log;
    TH5Descriptor d{};
    if (VmGetH5Descriptor(path.c_str(), &d) != VM_SUCCESS || d.NbrLogEntries <= 0)
        return log;
    constexpr int block = 4096;
    std::vector<int64_t> stamps(size_t(std::min(d.NbrLogEntries, block)));
    std::vector<char> texts(stamps.size() * 256);
    for (int first = 0; first < d.NbrLogEntries; first += block) {
        const int n = std::min(block, d.NbrLogEntries - first);
        std::fill(texts.begin(), texts.end(), 0);
        if (VmGetAcquisitionLogBlockFromH5(path.c_str(), first, n, stamps.data(), texts.data()) != VM_SUCCESS)
            break;
        for (int i = 0; i < n; ++i) {
            char *text = &texts[size_t(i) * 256];
            text[255] = 0;
            log.push_back({stamps[size_t(i)], text});
        }
    }
    return log;
}

QString logDisplayLine(int index, int64_t stamp, const QString &text, const QLocale &locale)
{
    const QDateTime utc = fileTimeToUtc(uint64_t(std::max<int64_t>(stamp, 0)));
    return QString::number(index + 1) + QLatin1Char('\t') +
           locale.toString(utc.time(), timeFormat(locale, true)) + QLatin1Char('\t') + text;
}

} // namespace corvix
