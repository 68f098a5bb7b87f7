// SPDX-License-Identifier: GPL-3.0-or-later
// Axis rules shared by the chart displays: the X and Y scaling buttons, the log-scale box and the
// chart extents. Pure functions on ranges; the windows read their chart and apply the result.
#pragma once

#include <optional>
#include <vector>

namespace corvix {

struct AxisRange
{
    double Min = 0;
    double Max = 0;
    bool operator==(const AxisRange &) const = default;
};

// What one series contributes to the chart extents: its visibility, whether it has points, and
// the smallest and largest x and y and the smallest y above 0 of its points (when it has one).
struct SeriesExtent
{
    bool Visible = false;
    bool HasPoints = false;
    double XMin = 0, XMax = 0;
    double YMin = 0, YMax = 0;
    std::optional<double> YMinPositive;
};

struct YExtent
{
    double YMin = 1e50;
    double YMax = 0;
    double YMinPositive = 0; // 0 when no value > 0 exists
};

// Over the visible series: smallest series minimum x (from 1e50), largest maximum x (from 0).
AxisRange chartXExtent(const std::vector<SeriesExtent> &series);
// Over the visible series with points: smallest y (from 1e50), largest y (from 0), smallest
// y > 0 (0 when none).
YExtent chartYExtent(const std::vector<SeriesExtent> &series);

// "<<   X  >>": the data range with 2 % margins.
AxisRange xFullRange(const AxisRange &extent);
// "/2" and "*2": nothing (empty) unless the axis has a positive span.
std::optional<AxisRange> xHalf(const AxisRange &axis);
std::optional<AxisRange> xDouble(const AxisRange &axis);

enum class YRuleKind {
    Profile,  // segment, buf and buf/write displays
    Spectrum, // mass spectrum display
};

// "Y". The profile rule substitutes 1 for a zero yMax or yMinPositive and on a linear axis
// switches to a zero-based range when the fitted range is already shown. Empty result: the axis
// stays as it is.
std::optional<AxisRange> yFit(YRuleKind kind, bool logAxis, const YExtent &data, const AxisRange &axis);
// "*2" and "/2" on the current axis; yMin is the data minimum.
AxisRange yDouble(YRuleKind kind, bool logAxis, double yMin, const AxisRange &axis);
AxisRange yHalf(YRuleKind kind, bool logAxis, double yMin, const AxisRange &axis);
// The range applied when the log box is switched on.
std::optional<AxisRange> yLogSwitchOn(YRuleKind kind, const YExtent &data, const AxisRange &axis);

} // namespace corvix
