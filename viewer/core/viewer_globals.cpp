// SPDX-License-Identifier: GPL-3.0-or-later
#include "viewer_globals.h"

#include <algorithm>

namespace corvix {

TViewerGlobals V;

const TPeakPar *currentPeakEntry(const TViewerGlobals &v)
{
    if (v.CurrentPeak < 0 || v.CurrentPeak >= v.NbrPeaks || v.CurrentPeak >= int32_t(v.PeakList.size()))
        return nullptr;
    return &v.PeakList[size_t(v.CurrentPeak)];
}

const TPeakPar *selectedPeakEntry(const TViewerGlobals &v, int32_t selected)
{
    if (selected < 1 || selected > v.NbrPeaks || selected > int32_t(v.PeakList.size()))
        return nullptr;
    return &v.PeakList[size_t(selected - 1)];
}

namespace {
// Lower bound first so that an empty dimension (bound 0) still leaves a valid-looking 0.
int32_t clampIndex(int32_t value, int32_t bound)
{
    return std::max(0, std::min(value, bound - 1));
}
} // namespace

void normaliseRanges(TViewerGlobals &v)
{
    v.CurrentSegment = clampIndex(v.CurrentSegment, v.NbrSegments);
    v.SegmentAvgEnd = clampIndex(v.SegmentAvgEnd, v.NbrSegments);
    v.CurrentBuf = clampIndex(v.CurrentBuf, v.NbrBufs);
    v.BufAvgEnd = clampIndex(v.BufAvgEnd, v.NbrBufs);
    v.CurrentWrite = clampIndex(v.CurrentWrite, v.NbrWrites);
    v.WriteAvgEnd = clampIndex(v.WriteAvgEnd, v.NbrWrites);
    if (v.BufAvgEnd < v.CurrentBuf)
        v.BufAvgEnd = v.CurrentBuf;
    if (v.WriteAvgEnd < v.CurrentWrite)
        v.WriteAvgEnd = v.CurrentWrite;
}

SpectrumSelection spectrumSelection(const TViewerGlobals &v)
{
    if (v.ApplyAvgToSpectrum)
        return {v.CurrentSegment, v.SegmentAvgEnd, v.CurrentBuf, v.BufAvgEnd, v.CurrentWrite, v.WriteAvgEnd};
    return {v.CurrentSegment, v.CurrentSegment, v.CurrentBuf, v.CurrentBuf, v.CurrentWrite, v.CurrentWrite};
}

} // namespace corvix
