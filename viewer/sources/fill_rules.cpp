// SPDX-License-Identifier: GPL-3.0-or-later
#include "fill_rules.h"

#include "debug_output.h"
#include "math_trace_hook.h"
#include "spectrum_units.h"
#include "toollib.h"

#include <algorithm>
#include <string>

namespace corvix {

namespace {

// Clamps one index; the debug line carries the value before the correction when reportBefore is
// set, else the corrected value.
void clampOne(int32_t &value, int32_t bound, const char *prefix, const char *name, bool reportBefore)
{
    // A value inside [0, bound) returns untouched with no debug line. Below 0 it becomes 0; at or
    // above the bound it becomes bound - 1, e.g. 12 with bound 10 gives 9. With bound 0 every
    // value, even 0, counts as out of range and ends at 0.
    const int32_t before = value;
    if (value < 0)
        value = 0;
    else if (value >= bound)
        value = std::max(bound - 1, 0);
    else
        return;
    debugOut(std::string(prefix) + "V." + name +
             " out of range: " + std::to_string(reportBefore ? before : value));
}

} // namespace

void clampSelection(TViewerGlobals &v, const char *prefix)
{
    // Segment lines report the old value, buf and write lines the clamped one; all six clamps run
    // first so the range checks below compare in-range indices.
    clampOne(v.CurrentSegment, v.NbrSegments, prefix, "CurrentSegment", true);
    clampOne(v.SegmentAvgEnd, v.NbrSegments, prefix, "SegmentAvgEnd", true);
    clampOne(v.CurrentBuf, v.NbrBufs, prefix, "CurrentBuf", false);
    clampOne(v.BufAvgEnd, v.NbrBufs, prefix, "BufAvgEnd", false);
    clampOne(v.CurrentWrite, v.NbrWrites, prefix, "CurrentWrite", false);
    clampOne(v.WriteAvgEnd, v.NbrWrites, prefix, "WriteAvgEnd", false);
    if (v.SegmentAvgEnd < v.CurrentSegment) {
        v.SegmentAvgEnd = v.CurrentSegment;
        debugOut(std::string(prefix) + "V.SegmentAvgEnd < V.CurrentSegment, adjusted");
    }
    if (v.WriteAvgEnd < v.CurrentWrite)
        v.WriteAvgEnd = v.CurrentWrite;
    // Without the link the bufs add nothing to the position, so only buf indices are compared.
    // Linked, with NbrBufs 10: start (1, 8) is 18 and end (2, 3) is 23, so the range is kept.
    const int64_t bufs = v.LinkBufWrite ? v.NbrBufs : 0;
    const int64_t first = int64_t(v.CurrentWrite) * bufs + v.CurrentBuf;
    const int64_t last = int64_t(v.WriteAvgEnd) * bufs + v.BufAvgEnd;
    if (last < first) {
        // The write end is lowered only with the link; unlinked, the write order was already
        // settled above.
        if (v.LinkBufWrite)
            v.WriteAvgEnd = v.CurrentWrite;
        v.BufAvgEnd = v.CurrentBuf;
        debugOut(std::string(prefix) + "V.BufAvgEnd < V.CurrentBuf, adjusted");
    }
}

int64_t bufsInSelection(const TViewerGlobals &v)
{
    const int64_t writes = int64_t(v.WriteAvgEnd) - v.CurrentWrite;
    const int64_t bufs = int64_t(v.BufAvgEnd) - v.CurrentBuf;
    // Linked, from (1, 8) to (2, 3) with NbrBufs 10: 1 * 10 - 5 + 1 = 6 bufs (8, 9, 0, 1, 2, 3).
    // Unlinked, 2 bufs by 3 writes also give 6.
    const int64_t n = v.LinkBufWrite ? writes * v.NbrBufs + bufs + 1 : (bufs + 1) * (writes + 1);
    return std::max<int64_t>(n, 1);
}

int64_t segmentStartNs(int64_t s, const TViewerGlobals &v)
{
    const int64_t interleave = std::max<int64_t>(v.SegmentInterleave, 1);
    // Multiplying before dividing keeps the remainder out of the product: s 3, NbrWaveforms 4,
    // TofPeriod 20000, interleave 2 give 120000 ns.
    return s * int64_t(v.NbrWaveforms) * int64_t(v.TofPeriod) / interleave;
}

double segmentAxisValue(int64_t s, const TViewerGlobals &v)
{
    switch (v.SegmentAxisMode) {
    case 1:
        // Nanoseconds times 1e-6 give ms; BlockDelay is scaled the same way before it is added.
        return double(segmentStartNs(s, v)) * 1e-6 + double(v.BlockDelay) * 1e-6;
    case 2:
        return double(segmentStartNs(s, v)) * 1e-6 + double(v.BlockPeriod - v.BlockDelay) * 1e-6;
    default:
        return double(s);
    }
}

double dateTimeZero(uint64_t acquisitionTimeZero)
{
    // 1e-7 turns 100-ns ticks into seconds and 86400 seconds make one day; the constant moves the
    // count to the epoch the header names.
    return double(acquisitionTimeZero) * 1e-7 / 86400.0 - 109205.0;
}

bool imsSequenceFits(int32_t seqPar1, int32_t seqPar2, int64_t segments)
{
    int length = 0;
    // A null buffer asks only for the length, which comes with VM_SIZE; any other status gives
    // false.
    if (VmEncImsGetSequence(seqPar1, seqPar2, &length, nullptr) != VM_SIZE)
        return false;
    return length > 0 && int64_t(length) == segments;
}

std::optional<double> evaluateTracePoint(MathTraceHook &hook, int trace, const double *peakValues,
                                         int nbrPeaks)
{
    constexpr double kTraceMax = 1e18;
    constexpr double kTraceMin = 1e-18;
    double value = 0;
    std::string error;
    if (!hook.evaluate(trace, peakValues, nbrPeaks, value, error)) {
        debugOut("Parser exception: " + error);
        return std::nullopt;
    }
    // Values above 1e18 are capped and positive ones below 1e-18 raised to it; zero and negative
    // values pass unchanged.
    if (value > kTraceMax)
        return kTraceMax;
    if (value > 0 && value < kTraceMin)
        return kTraceMin;
    return value;
}

double stickAxisPosition(const TViewerGlobals &v, double mass, bool second)
{
    return ConvertSpectrumX(v, mass, XUnitMass, v.XAxisType, second ? 1 : 0);
}

double rawAxisValue(const TViewerGlobals &v, int64_t sample)
{
    const double x = ConvertSpectrumX(v, double(sample), XUnitSampleIndex, v.XAxisType, 0);
    // The same ceiling as the spectrum's mass axis, so the raw trace ends where the spectrum does.
    if (v.XAxisType == XUnitMass && v.MaxMass > 0 && x > v.MaxMass)
        return v.MaxMass;
    return x;
}

} // namespace corvix
