// SPDX-License-Identifier: GPL-3.0-or-later
#include "chart_zoom.h"

#include "buf_rules.h"
#include "segment_rules.h"
#include "spectrum_export.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace corvix {

namespace {

// Span change of one wheel notch.
constexpr double kNotchFactor = 0.8;
// Notches one event counts at most (a free-spinning wheel or a hostile delta).
constexpr double kMaxNotches = 10;
// Largest magnitude a linear axis end may take; a zoom that would pass it is refused.
constexpr double kLargest = 1e300;

} // namespace

double wheelZoomFactor(int angleDelta)
{
    // One notch is 120, so 240 gives 0.8^2 = 0.64 (in) and -120 gives 1.25 (out); anything past
    // ±1200 counts as 10 notches.
    const double notches = std::clamp(angleDelta / 120.0, -kMaxNotches, kMaxNotches);
    return std::pow(kNotchFactor, notches);
}

std::optional<AxisRange> zoomAround(const AxisRange &axis, double anchor, double factor, bool logAxis)
{
    // The negated comparisons also reject NaN; an empty or reversed range cannot be zoomed.
    if (!std::isfinite(anchor) || !(factor > 0) || !std::isfinite(factor) || !(axis.Max > axis.Min))
        return std::nullopt;
    if (logAxis) {
        if (!(axis.Min > 0) || !(anchor > 0))
            return std::nullopt;
        // Zooms the exponents linearly. For example, [1, 1000] at anchor 10 with factor 0.5
        // becomes [0, 3] around 1, then [0.5, 2], then [3.16, 100].
        const auto r =
            zoomAround({std::log10(axis.Min), std::log10(axis.Max)}, std::log10(anchor), factor, false);
        // The ±300 exponent bound matches kLargest and keeps pow inside double range.
        if (!r || r->Min < -300 || r->Max > 300)
            return std::nullopt;
        return AxisRange{std::pow(10.0, r->Min), std::pow(10.0, r->Max)};
    }
    // Each end moves toward the anchor by the factor. For example, [0, 10] at anchor 2 with factor
    // 0.5 gives [1, 6], and the anchor stays at a fifth of the span.
    const AxisRange r{anchor - (anchor - axis.Min) * factor, anchor + (axis.Max - anchor) * factor};
    if (!std::isfinite(r.Min) || !std::isfinite(r.Max) || std::abs(r.Min) > kLargest ||
        std::abs(r.Max) > kLargest)
        return std::nullopt;
    // A span of a few units in the last place cannot be drawn or labelled any more.
    const double magnitude = std::max(std::abs(r.Min), std::abs(r.Max));
    // Relative floor: ends near 1e6 need a span above 1e-6. The absolute 1e-300 covers ranges
    // around zero.
    if (!(r.Max - r.Min > std::max(magnitude * 1e-12, 1e-300)))
        return std::nullopt;
    return r;
}

void ZoomHistory::push(const ChartView &view)
{
    // Pushing an unchanged view adds nothing, so repeated notes of one view cost no history.
    if (!m_views.empty() && m_views.back() == view)
        return;
    // When full, the oldest view is dropped.
    if (m_views.size() == kMaxViews)
        m_views.erase(m_views.begin());
    m_views.push_back(view);
}

std::optional<ChartView> ZoomHistory::back()
{
    if (m_views.empty())
        return std::nullopt;
    const ChartView v = m_views.back();
    m_views.pop_back();
    return v;
}

int readoutDecimals(double span, int pixels)
{
    if (!(span > 0) || !std::isfinite(span) || pixels < 1)
        return 0;
    const double perPixel = span / pixels;
    // 10 units over 500 pixels is 0.02 per pixel, and ceil(1.7) gives 2 decimals. 5000 units give
    // 10 per pixel, so -1 is clamped to 0.
    return std::clamp(int(std::ceil(-std::log10(perPixel))), 0, 10);
}

std::string readoutNumber(double value, int decimals, const NumberSeparators &sep)
{
    if (!std::isfinite(value))
        return "-";
    const double a = std::abs(value);
    // Tiny nonzero values only switch to an exponent when more than 8 decimals are asked for.
    if (a >= 1e9 || (a > 0 && a < 1e-4 && decimals > 8))
        return exponentP(value, 6, 1, sep);
    // Locale-independent, so the separator below is the only one.
    char buf[400];
    const auto end =
        std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, std::clamp(decimals, 0, 10))
            .ptr;
    std::string s(buf, end);
    // Fixed output has at most one dot, replaced by the separator, which may be longer than one
    // character.
    if (const auto dot = s.find('.'); dot != std::string::npos)
        s.replace(dot, 1, sep.Decimal);
    return s;
}

std::string readoutValue(double value, const NumberSeparators &sep)
{
    if (!std::isfinite(value))
        return "-";
    char buf[64];
    // With %g-style rounding, 1234567 becomes 1.23457e+06.
    const auto end = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::general, 6).ptr;
    std::string s(buf, end);
    if (const auto dot = s.find('.'); dot != std::string::npos)
        s.replace(dot, 1, sep.Decimal);
    return s;
}

std::string cursorReadoutText(const std::string &xTitle, const std::string &xText, const std::string &trace,
                              const std::string &yText, const std::string &yTitle)
{
    // "t", "12.5", "Sum", "340", "ions" give "t: 12.5   Sum: 340 ions"; with no trace name, "y" is
    // used.
    std::string s = xTitle.empty() ? xText : xTitle + ": " + xText;
    if (yText.empty())
        return s;
    s += "   " + (trace.empty() ? std::string("y") : trace) + ": " + yText;
    if (!yTitle.empty())
        s += " " + yTitle;
    return s;
}

ProposedExportFile proposedChartFile(DisplayKind kind, const TViewerGlobals &v,
                                     const std::string &dataFileName)
{
    std::string suffix;
    switch (kind) {
    case DisplayKind::Spectrum:
        suffix = spectrumExportSuffix(v, {{"Spectrum", nullptr}});
        break;
    case DisplayKind::Segment:
        suffix = segmentExportSuffix(v, false, {});
        break;
    case DisplayKind::Write:
        suffix = bufExportSuffix(v, {});
        break;
    case DisplayKind::Buf: {
        // As the buf/write export, without its "Write".
        suffix = bufExportSuffix(v, {});
        // Only the first "BufWrite" is renamed; a suffix without it stays as the buf/write one.
        const std::string word = "BufWrite";
        if (const auto at = suffix.find(word); at != std::string::npos)
            suffix.replace(at, word.size(), "Buf");
        break;
    }
    case DisplayKind::Image:
        // Segment 2, buf 0, write 5 give "_Image_S2_B0_W5".
        suffix = "_Image_S" + std::to_string(v.CurrentSegment) + "_B" + std::to_string(v.CurrentBuf) + "_W" +
                 std::to_string(v.CurrentWrite);
        break;
    }
    return proposedExportFile(dataFileName, suffix);
}

} // namespace corvix
