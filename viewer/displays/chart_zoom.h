// SPDX-License-Identifier: GPL-3.0-or-later
// The zoom arithmetic of the chart interaction every display shares: mouse-wheel zoom around a
// point, the history of views a key press walks back, the cursor readout text and the file names
// proposed for chart pictures. Widget-free.
#pragma once

#include "axis_scaling.h"
#include "display_host.h"
#include "number_format.h"
#include "text_export.h"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace corvix {

// Span factor of a wheel turn (angle delta in eighths of a degree, 120 per notch): below 1 zooms
// in (wheel turned away from the user), above 1 out. Absurd deltas count as a few notches.
double wheelZoomFactor(int angleDelta);

// The axis range scaled by factor around anchor, which keeps its place on the axis. A log axis
// scales in decades. Empty when the result would be unusable: not finite, a span too small for
// doubles to resolve, a log end at or below 0, or beyond 1e300.
std::optional<AxisRange> zoomAround(const AxisRange &axis, double anchor, double factor, bool logAxis);

// What a chart shows: its x and y ranges.
struct ChartView
{
    AxisRange X, Y;
    bool operator==(const ChartView &) const = default;
};

// Views a chart showed, newest last; "back" returns to them one at a time. Keeps at most
// kMaxViews; an entry equal to the newest is not added twice.
class ZoomHistory
{
  public:
    static constexpr size_t kMaxViews = 50;
    void push(const ChartView &view);
    // The newest entry, taken off the history; empty when there is none.
    std::optional<ChartView> back();
    size_t size() const { return m_views.size(); }
    void clear() { m_views.clear(); }

  private:
    std::vector<ChartView> m_views;
};

// Decimals that resolve one pixel of an axis of the given span and pixel count (0 to 10).
int readoutDecimals(double span, int pixels);
// A readout number: fixed with the decimals, exponent notation for very large or small values.
std::string readoutNumber(double value, int decimals, const NumberSeparators &sep);
// A data value: six significant digits, no trailing zeros.
std::string readoutValue(double value, const NumberSeparators &sep);
// The status-bar readout: "<x axis title>: <x>", then "   <trace>: <y> <y axis title>" when a
// trace is near. Titles may be empty.
std::string cursorReadoutText(const std::string &xTitle, const std::string &xText, const std::string &trace,
                              const std::string &yText, const std::string &yTitle);

// The proposed name of a chart picture of the display, the text exports' naming: the data file's
// folder and name joined to a suffix telling the display and the selection; without a data file
// the suffix alone. The extension is not included.
ProposedExportFile proposedChartFile(DisplayKind kind, const TViewerGlobals &v,
                                     const std::string &dataFileName);

} // namespace corvix
