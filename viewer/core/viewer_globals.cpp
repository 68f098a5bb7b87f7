// SPDX-License-Identifier: GPL-3.0-or-later
#include "viewer_globals.h"

namespace corvix {

// Shared by every window; it is a plain object, with no locking.
TViewerGlobals V;

const TPeakPar *currentPeakEntry(const TViewerGlobals &v)
{
    // Both NbrPeaks and the list size bound the index, so a count ahead of the list gives null.
    if (v.CurrentPeak < 0 || v.CurrentPeak >= v.NbrPeaks || v.CurrentPeak >= int32_t(v.PeakList.size()))
        return nullptr;
    return &v.PeakList[size_t(v.CurrentPeak)];
}

const TPeakPar *selectedPeakEntry(const TViewerGlobals &v, int32_t selected)
{
    // Selected 1 addresses PeakList[0]; 0 or a negative value gives null.
    if (selected < 1 || selected > v.NbrPeaks || selected > int32_t(v.PeakList.size()))
        return nullptr;
    return &v.PeakList[size_t(selected - 1)];
}

SpectrumSelection spectrumSelection(const TViewerGlobals &v)
{
    if (v.ApplyAvgToSpectrum)
        return {v.CurrentSegment, v.SegmentAvgEnd, v.CurrentBuf, v.BufAvgEnd, v.CurrentWrite, v.WriteAvgEnd};
    // Without the flag every range is a single index.
    return {v.CurrentSegment, v.CurrentSegment, v.CurrentBuf, v.CurrentBuf, v.CurrentWrite, v.CurrentWrite};
}

} // namespace corvix
