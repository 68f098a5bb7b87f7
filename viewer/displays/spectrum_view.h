// SPDX-License-Identifier: GPL-3.0-or-later
// What the mass spectrum display computes from V and the cache besides the peak evaluation:
// caption and TIC texts, the border marks, the visible y range, the scroll bar, the background
// and the peak-shape code of its menu.
#pragma once

#include "axis_scaling.h"
#include "data_cache.h"
#include "number_format.h"
#include "viewer_globals.h"

#include <optional>
#include <string>
#include <vector>

namespace corvix {

// "Spectrum # <k> / <total>".
std::string spectrumCaption(const TViewerGlobals &v);

struct TicTexts
{
    std::string PerExtraction; // "<n> ions/ex."
    std::string PerSecond;     // "<n> cps"
};
// Empty when SingleIonSignal or TofPeriod is not > 0: the labels keep their texts then.
std::optional<TicTexts> ticTexts(const TViewerGlobals &v, double tofSpectrumSum, const NumberSeparators &sep);

// Fills cache.BorderX/BorderY/BorderHalfWidth for every peak and returns the mark texts.
// axis is the left-axis range, logScale whether it is logarithmic.
std::vector<std::string> computeBorders(const TViewerGlobals &v, TDataCache &cache, const AxisRange &axis,
                                        bool logScale, const NumberSeparators &sep);

// One trace taking part in the visible y range (x values are only needed for sticks).
struct VisibleTrace
{
    const std::vector<double> *X = nullptr;
    const std::vector<double> *Y = nullptr;
    bool Sticks = false;
};
// Over the samples in view: smallest y (from 1e50), largest y (from -1e50) and smallest y > 0
// (from 1e50). Traces are the shown spectra and, when shown, the sticks.
YExtent visibleYRange(const TViewerGlobals &v, const AxisRange &bottomAxis,
                      const std::vector<VisibleTrace> &traces);

struct ScrollBarState
{
    int32_t Position = 0;
    int32_t PageSize = 0;
    int32_t LargeStep = 0;
    int32_t SmallStep = 1;
    int32_t Maximum = 1;
};
ScrollBarState scrollBarFor(const TViewerGlobals &v, const AxisRange &bottomAxis);

struct ScrollMove
{
    AxisRange Axis;
    int32_t PageSize = 1;
};
// The bottom axis after moving the scroll bar to position p, keeping the span.
ScrollMove scrollTo(const TViewerGlobals &v, const AxisRange &bottomAxis, int32_t p);

// "Use this spectrum as background". trace holds the shown values, which already lack the
// current background: the stored background is the trace plus the old background, so that
// setting it again does not bring the old one back.
void useAsBackground(const TViewerGlobals &v, TDataCache &cache, const std::vector<double> &trace);
void resetBackground(TDataCache &cache);

// Peak-shape code from the menu: shape + 3 x baseline + 6 x asymmetric, and back.
int32_t peakTypeCode(int shape, bool fitBaseline, bool asymmetric);
struct PeakTypeTicks
{
    int Shape = 0;
    bool FitBaseline = false;
    bool Asymmetric = false;
};
PeakTypeTicks peakTypeTicks(int32_t code);

} // namespace corvix
