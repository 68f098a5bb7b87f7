// SPDX-License-Identifier: GPL-3.0-or-later
// Rules the profile displays share: series colours by selected profile, the titles of profile
// and math-trace series, and the point a shift-click reports.
#pragma once

#include "number_format.h"
#include "viewer_globals.h"

#include <cstdint>
#include <string>
#include <vector>

namespace corvix {

// Colours as 0xRRGGBB.
inline constexpr uint32_t kProfileColours[5] = {0xFF0000, 0x0000FF, 0xFF00FF, 0x008080, 0x800000};
inline constexpr uint32_t kProfileColoursTof2[5] = {0xFF8080, 0x8080FF, 0xFF80FF, 0x00E6E6, 0xD20000};
inline constexpr uint32_t kPeakColour = 0x008000;
inline constexpr uint32_t kPeakColourTof2 = 0x80FF80;

// One colour per profile row: NbrPeaks rows, twice as many with a second TOF (row p + NbrPeaks is
// peak p of TOF 2). A peak selected by two profiles takes the colour of the higher profile.
std::vector<uint32_t> profileRowColours(const TViewerGlobals &v);

// "<label>\nm/z <mass>" ("<label> (second TOF)\nm/z <mass>" for TOF 2 rows).
std::string profileSeriesTitle(const TPeakPar &peak, bool secondTof, const NumberSeparators &sep = {});

// "Math trace <k> : <expression>", or "... : long function" from 31 characters on.
std::string mathTraceTitle(int index, const std::string &expression);

// The point under a click: i, or i + 1 when the click lies nearer to it (and it exists).
size_t clickedPointIndex(const std::vector<double> &x, size_t i, double clickX);

// Title, line break, position text, and y with three decimals followed by " ions/ex.".
std::string shiftClickMessage(const std::string &title, const std::string &positionText, double y,
                              const NumberSeparators &sep = {});

// The export popup of a profile display.
enum class ProfileDisplayKind {
    Segment,
    Buf,
    BufWrite,
};
struct ProfileExportMenu
{
    bool Open = false;        // no menu during a live acquisition
    bool ThisProfile = false; // "Export this profile to text file"
    bool AllVisible = false;  // "Export all visible profiles to text file"
    bool AllMasses = false;   // "Export profiles of all masses to text file"
};
// onSeries: the right-click hit a profile series; tof1Visible: at least one TOF-1 profile series
// is shown; seriesCount: series the chart holds.
ProfileExportMenu profileExportMenu(ProfileDisplayKind kind, bool liveAcquisition, bool onSeries,
                                    bool tof1Visible, int seriesCount);

} // namespace corvix
