// SPDX-License-Identifier: GPL-3.0-or-later
#include "segment_rules.h"

#include "debug_output.h"
#include "number_text.h"
#include "text_export.h"
#include "toollib_fit.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace corvix {

namespace {

// Segment length in ns as the axis uses it: NbrWaveforms x TofPeriod / SegmentInterleave.
double segmentStepNs(const TViewerGlobals &v)
{
    // The interleave is clamped to at least 1 so the division is defined. For example, 10
    // waveforms × 25000 ns / 2 gives 125000 ns, which is 0.125 ms per segment.
    const double interleave = std::max<int32_t>(v.SegmentInterleave, 1);
    return double(int64_t(v.NbrWaveforms) * int64_t(v.TofPeriod)) / interleave;
}

// The same in whole ns, as the block offsets are counted.
int64_t segmentStepWholeNs(const TViewerGlobals &v)
{
    const int64_t interleave = std::max<int32_t>(v.SegmentInterleave, 1);
    // Integer division truncates. For example, 10 × 25001 / 4 gives 62502 here, while
    // segmentStepNs gives 62502.5.
    return int64_t(v.NbrWaveforms) * int64_t(v.TofPeriod) / interleave;
}

double axisOffsetMs(const TViewerGlobals &v, int32_t mode)
{
    // Mode 1 starts the axis at BlockDelay and mode 2 at BlockPeriod − BlockDelay. Both are
    // converted from ns to ms, and mode 0 has no offset.
    if (mode == 1)
        return double(v.BlockDelay) * 1e-6;
    if (mode == 2)
        return double(v.BlockPeriod - v.BlockDelay) * 1e-6;
    return 0;
}

// Truncation of a double into an int64 range, NaN as 0.
int64_t truncClamped(double x, double lo, double hi)
{
    // +inf maps to hi and -inf to lo; finite values are clamped before truncation toward zero.
    if (!std::isfinite(x))
        return std::isnan(x) ? 0 : (x < 0 ? int64_t(lo) : int64_t(hi));
    return int64_t(std::clamp(x, lo, hi));
}

std::string peakLabel(const TViewerGlobals &v, int32_t peak)
{
    if (peak < 0 || size_t(peak) >= v.PeakList.size())
        return {};
    const char *l = v.PeakList[size_t(peak)].Label;
    // strnlen stops at the field size, so a label filling its whole array still yields a bounded
    // string.
    return std::string(l, strnlen(l, sizeof v.PeakList[0].Label));
}

float peakMass(const TViewerGlobals &v, int32_t peak)
{
    if (peak < 0 || size_t(peak) >= v.PeakList.size())
        return 0;
    return v.PeakList[size_t(peak)].Mass;
}

} // namespace

int32_t segmentAxisMode(bool timeScale, bool wrap)
{
    // 0 is segment index, 1 is time and 2 is wrapped time. Wrap is ignored without the time scale.
    return timeScale ? (wrap ? 2 : 1) : 0;
}

std::string segmentAxisTitle(int32_t mode)
{
    return mode == 0 ? "segment index" : "time (ms)";
}

std::string segmentPositionText(int64_t pointIndex)
{
    return "\nSegment index: " + std::to_string(pointIndex) + "\n";
}

bool segmentIndexAt(const TViewerGlobals &v, int32_t mode, double x, int32_t &index)
{
    const int32_t last = std::max(v.NbrSegments - 1, 0);
    double s = 0;
    if (mode == 0) {
        // Adding 0.5 before truncation rounds to the nearest index: x = 2.6 gives 3.1, which
        // becomes segment 3.
        s = x + 0.5;
    } else {
        const double stepMs = segmentStepNs(v) * 1e-6;
        // A step that is zero or NaN fails the lookup, so the caller skips the fit.
        if (!(stepMs > 0))
            return false;
        // A hair of tolerance so a view edge on a segment's own axis value maps to that segment.
        s = (x - axisOffsetMs(v, mode)) / stepMs + 1e-9;
    }
    // The index is clamped to 0..NbrSegments−1. For example, in mode 1 with a 1 ms delay, a 0.125
    // ms step and x = 1.25 the index is 2.
    index = int32_t(truncClamped(s, 0, last));
    return true;
}

int64_t segmentExtractionCount(const TViewerGlobals &v, bool average, bool fileData, int64_t liveAverageCount)
{
    const int64_t memories = v.NbrMemories;
    // The averaged profile counts every memory of every buf and write from a file, or the live
    // average count times the memories.
    if (average)
        return memories * (fileData ? int64_t(v.NbrWrites) * v.NbrBufs : liveAverageCount);
    const int64_t writes = int64_t(v.WriteAvgEnd) - v.CurrentWrite;
    const int64_t bufSpan = int64_t(v.BufAvgEnd) - v.CurrentBuf;
    const int64_t bufs = std::max<int64_t>(
        v.LinkBufWrite ? writes * v.NbrBufs + bufSpan + 1 : (writes + 1) * (bufSpan + 1), 1);
    if (fileData)
        return bufs * memories;
    // Live data counts only the memories acquired so far in the last buf.
    return (bufs - 1) * memories + v.AcqMemoryCounter + 1;
}

SegmentFitOutcome evaluateSegmentPeak(const TViewerGlobals &v, const SegmentFitInput &in,
                                      const NumberSeparators &sep)
{
    SegmentFitOutcome out;
    const int32_t mode = v.SegmentAxisMode;
    if (v.NbrPeaks <= 0 || v.CurrentPeak < 0 || v.CurrentPeak >= v.NbrPeaks || v.NbrSegments <= 0)
        return out;
    const int64_t stepWhole = segmentStepWholeNs(v);
    if (mode != 0 && stepWhole <= 0)
        return out;
    int32_t b = 0, c = 0;
    if (!segmentIndexAt(v, mode, in.XMin, b) || !segmentIndexAt(v, mode, in.XMax, c))
        return out;
    // c is capped to the last segment the profile holds. The fit takes segments b..c−1, so n
    // counts those, and fewer than 3 points skip the fit.
    c = std::min<int32_t>(c, int32_t(std::min<size_t>(in.Y.size(), size_t(v.NbrSegments))) - 1);
    const int32_t n = c - b;
    if (n < 3)
        return out;

    std::vector<double> xs(static_cast<size_t>(n)), ys(static_cast<size_t>(n));
    for (int32_t k = 0; k < n; ++k) {
        xs[size_t(k)] = b + k;
        ys[size_t(k)] = in.Y[size_t(b + k)];
    }
    double p[7] = {0, 0, 0, 0, 0, 0, 0}; // offset, slope, amplitude, wl, wr, position, mu
    const int rc = VmFitSinglePeak(n, ys.data(), xs.data(), v.SegmentPeakType, &p[0], &p[1], &p[2], &p[3],
                                   &p[4], &p[5], &p[6]);
    // A failed fit is logged, but the outcome is still filled from the parameters p.
    out.FitConverged = rc == 4;
    if (!out.FitConverged)
        debugOut("TSegmentDisplay::EvaluateSegmentPeak: peak fit failed");
    const double wl = p[3], wr = p[4], position = p[5], mu = p[6];

    // Offset of the wrapped axis in whole segments.
    const int64_t f = mode == 2 ? (v.BlockPeriod - v.BlockDelay) / stepWhole : 0;
    const double pos = position + double(f);
    const double h = (wl + wr) / 2;
    // R is the shifted position divided by h, the mean of the left and right widths.
    const float r = float(pos) / float(h);
    // The area combines amplitude, mean width and a factor that grows linearly with mu. The counts
    // scale it by waveforms, blocks and extractions.
    const double area = p[2] * (wl + wr) / 2 * (mu * 0.5063293073636704 + 1.0644670194312262);
    const double extractions =
        double(v.NbrWaveforms) * double(v.NbrBlocks) *
        double(segmentExtractionCount(v, in.Average, in.FileData, in.LiveAverageCount));
    const double counts = extractions * area;
    const double msPerSegment = segmentStepNs(v) * 1e-6;

    out.Evaluated = true;
    // Result order: area, R, position in ms, mu, then (wr−wl)/h, or wr−wl when h is 0.
    out.Result = {area, double(r), pos * msPerSegment, mu, h == 0 ? wr - wl : (wr - wl) / h};
    out.Caption = "R = " + fixedP(r, 5, 2, sep) + " (" + fixedP(pos * msPerSegment, 4, 3, sep) + " ms/" +
                  fixedP(h * msPerSegment, 4, 3, sep) + " ms)   counts: " + exponentP(counts, 6, 1, sep);

    // Fit curve, five samples per segment over about 8 widths around the position.
    const double span = (wl + wr) * 40;
    // No curve is built for non-finite widths or position, or for a span below one sample.
    if (!std::isfinite(span) || !std::isfinite(position) || span < 1)
        return out;
    // m is capped at 200000 samples.
    const int64_t m = truncClamped(span, 0, 200000);
    const double centre = double(truncClamped(position, -1e15, 1e15));
    const double offsetMs = axisOffsetMs(v, mode);
    // The curve is centred on the unshifted fit position. For example, m = 10 gives j from −6 to
    // 3, which is ten samples from centre−1.2 to centre+0.6 at 0.2-segment steps.
    for (int64_t j = int64_t(-(double(m) / 2 + 1)); double(j) < double(m) / 2 - 1; ++j) {
        const double q = centre + 0.2 * double(j);
        out.CurveY.push_back(VmEvalSinglePeak(q, p));
        // In time modes each sample is converted to ms and moved by the axis offset.
        out.CurveX.push_back(mode == 0 ? q : q * msPerSegment + offsetMs);
    }
    return out;
}

SegmentCursorMove segmentCursor1Drag(int64_t k, int32_t current, int32_t avgEnd, bool avgActive,
                                     int32_t upDownPosition, int32_t segments)
{
    SegmentCursorMove mv{false, current, avgEnd, avgActive};
    // Landing on the current segment, or outside 0..segments−1, changes nothing.
    if (k == current || k < 0 || k >= segments)
        return mv;
    mv.Change = true;
    mv.Segment = int32_t(k);
    // With the average active, the end moves with the cursor by k − upDownPosition. It never falls
    // below k and is clamped to the last segment. For example, with 100 segments, end 20, position
    // 10 and k 95, the end would be 105 and becomes 99.
    if (avgActive) {
        const int64_t end = k + int64_t(avgEnd) - upDownPosition;
        if (end > segments - 1) {
            mv.AvgEnd = segments - 1;
            // Moving onto the last segment leaves no room for a range, so the average is switched
            // off.
            if (k == segments - 1)
                mv.AvgActive = false;
        } else {
            mv.AvgEnd = int32_t(std::max<int64_t>(end, k));
        }
    }
    return mv;
}

SegmentCursorMove segmentCursor2Drag(int64_t k, int32_t current, int32_t avgEnd, bool avgActive,
                                     int32_t segments)
{
    SegmentCursorMove mv{false, current, avgEnd, avgActive};
    // The end may not move before the current segment or past the last one. Landing on the current
    // segment ends the average.
    if (k == avgEnd || k < current || k >= segments)
        return mv;
    mv.Change = true;
    mv.AvgEnd = int32_t(k);
    if (k == current)
        mv.AvgActive = false;
    return mv;
}

std::string segmentExportSuffix(const TViewerGlobals &v, bool summed,
                                const std::vector<SegmentExportRow> &rows)
{
    const bool one = rows.size() == 1;
    // A single row is named by its peak label. Several rows get only the plural suffix.
    std::string s = one ? peakLabel(v, rows[0].Peak) + "_SegmentProfile" : "_SegmentProfiles";
    if (summed)
        return s + "_Average";
    return s + "_Buf" + std::to_string(v.CurrentBuf) + "_Write" + std::to_string(v.CurrentWrite);
}

std::string segmentExportText(const TViewerGlobals &v, const std::string &dataSource, bool summed,
                              bool fileData, int64_t liveAverageCount,
                              const std::vector<SegmentExportRow> &rows)
{
    TextExportLines out;
    out.addHeader("Segment profile", "===============", dataSource);
    if (summed) {
        // The summed header counts profiles as bufs × writes for file data, or as the live average
        // count.
        const int64_t profiles = fileData ? int64_t(v.NbrBufs) * v.NbrWrites : liveAverageCount;
        out.add("Average over all bufs/writes (" + std::to_string(profiles) + " profiles)");
    } else {
        out.add("Buf: start index: " + std::to_string(v.CurrentBuf));
        out.add("Buf: end index: " + std::to_string(v.BufAvgEnd));
        out.add("Write: start index: " + std::to_string(v.CurrentWrite));
        out.add("Write: end index: " + std::to_string(v.WriteAvgEnd));
        out.add(std::string("Buf/Write indices linked: ") + (v.LinkBufWrite ? "yes" : "no"));
        const int64_t writes = int64_t(v.WriteAvgEnd) - v.CurrentWrite;
        const int64_t bufs = int64_t(v.BufAvgEnd) - v.CurrentBuf;
        // The same linked and unlinked buf counting as segmentExtractionCount, without its lower
        // bound of 1.
        const int64_t total = v.LinkBufWrite ? writes * v.NbrBufs + bufs + 1 : (writes + 1) * (bufs + 1);
        out.add("Total bufs in average: " + std::to_string(total));
    }
    out.add("Number of profiles (masses): " + std::to_string(rows.size()));
    const int64_t segments = std::max(v.NbrSegments, 0);
    const double msPerSegment = segmentStepNs(v) * 1e-6;
    out.add("Segment length: " + std::to_string(segments) + " points (" +
            formatG(double(segments) * msPerSegment) + " ms)");
    out.add("");
    std::string titles = "index\ttime (ms)";
    for (const SegmentExportRow &r : rows)
        titles += "\t" + peakLabel(v, r.Peak) + " mass " + formatG(peakMass(v, r.Peak));
    out.add(titles);
    const double delayMs = double(v.BlockDelay) * 1e-6;
    // The time column always adds BlockDelay, whatever axis mode is shown. A row shorter than the
    // segment count leaves its cells empty.
    for (int64_t s = 0; s < segments; ++s) {
        std::string line = std::to_string(s) + "\t" + formatG(double(s) * msPerSegment + delayMs);
        for (const SegmentExportRow &r : rows) {
            line += "\t";
            if (r.Y && size_t(s) < r.Y->size())
                line += formatG((*r.Y)[size_t(s)]);
        }
        out.add(line);
    }
    return out.bytes();
}

} // namespace corvix
