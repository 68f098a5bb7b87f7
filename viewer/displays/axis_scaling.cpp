// SPDX-License-Identifier: GPL-3.0-or-later
#include "axis_scaling.h"

#include "safe_math.h"

#include <algorithm>
#include <cmath>

namespace corvix {

// Starts from {1e50, 0}. With no visible series that has points the result stays {1e50, 0}, with
// Min above Max. If every x is negative, Max stays 0.
AxisRange chartXExtent(const std::vector<SeriesExtent> &series)
{
    AxisRange r{1e50, 0};
    for (const auto &s : series) {
        if (!s.Visible || !s.HasPoints)
            continue;
        r.Min = std::min(r.Min, s.XMin);
        r.Max = std::max(r.Max, s.XMax);
    }
    return r;
}

// Same skipping as chartXExtent. YMin and YMax start from YExtent's defaults of 1e50 and 0.
YExtent chartYExtent(const std::vector<SeriesExtent> &series)
{
    YExtent e;
    double minPos = 1e50;
    for (const auto &s : series) {
        if (!s.Visible || !s.HasPoints)
            continue;
        e.YMin = std::min(e.YMin, s.YMin);
        e.YMax = std::max(e.YMax, s.YMax);
        if (s.YMinPositive)
            minPos = std::min(minPos, *s.YMinPositive);
    }
    // The 1e50 start value left untouched means no series had a positive y; that case becomes 0.
    e.YMinPositive = minPos < 1e50 ? minPos : 0;
    return e;
}

AxisRange xFullRange(const AxisRange &extent)
{
    const double w = extent.Max - extent.Min;
    // A single x (one segment, one buf) would give an empty range, which the chart ignores: the
    // point is centred in a small one instead.
    if (w == 0) {
        // x = 0 pads by 0.5 on each side. x = 10 pads by 0.2, giving 9.8 to 10.2. For |x| of 25 or
        // more the pad stays 0.5.
        const double pad = extent.Min == 0 ? 0.5 : std::min(0.5, 0.02 * std::fabs(extent.Min));
        return {extent.Min - pad, extent.Max + pad};
    }
    // 2 % of the width on each side: data 10 to 60 gives 9 to 61.
    return {extent.Min - 0.02 * w, extent.Max + 0.02 * w};
}

std::optional<AxisRange> xHalf(const AxisRange &axis)
{
    // The negated test also rejects a NaN span, not only zero or reversed ones.
    if (!(axis.Max > axis.Min))
        return std::nullopt;
    const double w = axis.Max - axis.Min;
    // The centre stays and the width halves: 0 to 100 becomes 25 to 75. xDouble below turns 0 to
    // 100 into -25 to 125.
    return AxisRange{axis.Min + w / 4, axis.Max - w / 4};
}

std::optional<AxisRange> xDouble(const AxisRange &axis)
{
    if (!(axis.Max > axis.Min))
        return std::nullopt;
    const double w = axis.Max - axis.Min;
    return AxisRange{axis.Min - w / 4, axis.Max + w / 4};
}

namespace {

AxisRange logFit(double yMax, double yMinPositive)
{
    // The ratio is rounded to float precision. A ratio below 11, or NaN, is raised to 11, so the
    // factor f never shrinks the range.
    double r = float(yMax / yMinPositive);
    if (!(r >= 11))
        r = 11;
    const double f = safeLog10(r);
    // Both ends move by the same factor f: the bottom is divided by it and the top multiplied.
    return {yMinPositive / f, yMax * f};
}

} // namespace

std::optional<AxisRange> yFit(YRuleKind kind, bool logAxis, const YExtent &data, const AxisRange &axis)
{
    double yMax = data.YMax;
    double yMinPos = data.YMinPositive;
    // With the substitutions, a profile with no positive data still gets a log range from 1 to 1
    // widened by the factor.
    if (kind == YRuleKind::Profile) {
        if (yMax == 0)
            yMax = 1;
        if (yMinPos == 0)
            yMinPos = 1;
    }
    if (logAxis) {
        // A log axis needs two positive ends; without positive data there is nothing to fit.
        if (!(yMax > 0) || !(yMinPos > 0))
            return std::nullopt;
        return logFit(yMax, yMinPos);
    }
    // Fails with no data, because YMin keeps its 1e50 start value above yMax.
    if (!(yMax >= data.YMin))
        return std::nullopt;
    // One value only (a single point, a flat profile): a span around it, so that it comes into view.
    const double span = yMax > data.YMin ? yMax - data.YMin : yMax == 0 ? 20 : 2 * std::fabs(yMax);
    AxisRange r{data.YMin - 0.05 * span, yMax + 0.05 * span};
    // Pressing "Y" again on an already fitted profile switches to zero-based. Data 10 to 20 first
    // fit 9.5 to 20.5; the second press gives 0 to about 21.53.
    if (kind == YRuleKind::Profile && r == axis)
        r = {0, r.Max * 1.05};
    return r;
}

// Linear, axis below the data minimum: the gap under yMin doubles along with the width, so axis 0
// to 10 with yMin 2 becomes -2 to 18. Otherwise half the width is added on each side: 5 to 15
// becomes 0 to 20.
AxisRange yDouble(YRuleKind kind, bool logAxis, double yMin, const AxisRange &axis)
{
    if (logAxis)
        return {axis.Min * (kind == YRuleKind::Profile ? 0.1 : 0.5), axis.Max};
    const double w = axis.Max - axis.Min;
    if (axis.Min < yMin) {
        const double lo = axis.Min - (yMin - axis.Min);
        return {lo, lo + 2 * w};
    }
    return {axis.Min - w / 2, axis.Max + w / 2};
}

// Log: over more than a decade the bottom rises by f, otherwise the top rises by f. Linear: axis 0
// to 10 with yMin 2 becomes 1 to 6; otherwise 0 to 20 becomes 5 to 15.
AxisRange yHalf(YRuleKind kind, bool logAxis, double yMin, const AxisRange &axis)
{
    if (logAxis) {
        const double f = kind == YRuleKind::Profile ? 10 : 2;
        if (axis.Min * 10 < axis.Max)
            return {axis.Min * f, axis.Max};
        return {axis.Min, axis.Max * f};
    }
    const double w = axis.Max - axis.Min;
    if (axis.Min < yMin) {
        const double lo = axis.Min + (yMin - axis.Min) / 2;
        return {lo, lo + w / 2};
    }
    return {axis.Min + w / 4, axis.Max - w / 4};
}

std::optional<AxisRange> yLogSwitchOn(YRuleKind kind, const YExtent &data, const AxisRange &axis)
{
    // A spectrum without positive data gets the fixed range 0.001 to 1. A profile goes through
    // yFit, which substitutes 1 for zero values.
    if (kind == YRuleKind::Spectrum && (!(data.YMax > 0) || !(data.YMinPositive > 0)))
        return AxisRange{0.001, 1};
    return yFit(kind, true, data, axis);
}

} // namespace corvix
