// SPDX-License-Identifier: GPL-3.0-or-later
#include "profile_rules.h"

#include <algorithm>
#include <cstring>

namespace corvix {

// Every row starts with the plain peak colour of its TOF, and the rows of peaks that the five
// profiles select are then recoloured. A negative NbrPeaks counts as zero rows, so the result is
// empty.
std::vector<uint32_t> profileRowColours(const TViewerGlobals &v)
{
    const int32_t peaks = std::max(v.NbrPeaks, 0);
    const int32_t rows = v.HasSecondTof ? 2 * peaks : peaks;
    std::vector<uint32_t> c(static_cast<size_t>(rows));
    for (int32_t r = 0; r < rows; ++r)
        c[size_t(r)] = r < peaks ? kPeakColour : kPeakColourTof2;
    // Profile k addresses a 0-based peak (or none); later profiles overwrite earlier ones.
    const int32_t selected[5] = {v.CurrentPeak, v.SelectedPeak2 - 1, v.SelectedPeak3 - 1, v.SelectedPeak4 - 1,
                                 v.SelectedPeak5 - 1};
    for (int k = 0; k < 5; ++k) {
        const int32_t p = selected[k];
        // A selection outside 0 to peaks - 1 changes no row, so c is never indexed out of range;
        // for example, SelectedPeak2 = 0 gives -1 and is skipped. With 3 peaks and a second TOF,
        // profile 1 on peak 2 sets rows 2 and 5.
        if (p < 0 || p >= peaks)
            continue;
        c[size_t(p)] = kProfileColours[k];
        if (v.HasSecondTof)
            c[size_t(p + peaks)] = kProfileColoursTof2[k];
    }
    return c;
}

ProfileExportMenu profileExportMenu(ProfileDisplayKind kind, bool liveAcquisition, bool onSeries,
                                    bool tof1Visible, int seriesCount)
{
    ProfileExportMenu m;
    if (liveAcquisition)
        return m;
    m.Open = true;
    if (onSeries) {
        m.ThisProfile = m.AllVisible = m.AllMasses = true;
        return m;
    }
    m.AllVisible = tof1Visible;
    // A segment display needs more than two series before "all masses" is offered; the other kinds
    // need more than one.
    m.AllMasses = seriesCount > (kind == ProfileDisplayKind::Segment ? 2 : 1);
    return m;
}

std::string profileSeriesTitle(const TPeakPar &peak, bool secondTof, const NumberSeparators &sep)
{
    // strnlen stops at the end of the fixed label array when the label has no terminating zero.
    std::string t(peak.Label, strnlen(peak.Label, sizeof peak.Label));
    if (secondTof)
        t += " (second TOF)";
    return t + "\nm/z " + fixedP(peak.Mass, 7, 4, sep);
}

std::string mathTraceTitle(int index, const std::string &expression)
{
    const std::string head = "Math trace " + std::to_string(index) + " : ";
    // Expressions of up to 30 characters are shown in full.
    return expression.size() < 31 ? head + expression : head + "long function";
}

size_t clickedPointIndex(const std::vector<double> &x, size_t i, double clickX)
{
    // i + 1 is taken only when the click lies strictly past the midpoint of x[i] and x[i + 1], so
    // a tie keeps i. With x = {0, 10} and i = 0, a click at 6 gives 1 and a click at 5 gives 0.
    if (i + 1 < x.size() && clickX - x[i] > x[i + 1] - clickX)
        return i + 1;
    return i;
}

std::string shiftClickMessage(const std::string &title, const std::string &positionText, double y,
                              const NumberSeparators &sep)
{
    return title + "\n" + positionText + fixedP(y, 6, 3, sep) + " ions/ex.";
}

} // namespace corvix
