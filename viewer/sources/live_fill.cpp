// SPDX-License-Identifier: GPL-3.0-or-later
#include "live_fill.h"

#include "debug_output.h"
#include "fill_rules.h"
#include "live_descriptor.h"
#include "live_rules.h"
#include "math_trace_hook.h"
#include "toollib.h"

#include <algorithm>
#include <exception>
#include <string>

namespace corvix {

namespace {

// Negative counts become 0, so sizes built from them never wrap.
size_t count(int32_t n)
{
    return size_t(std::max(n, 0));
}

// The same condition under which takeAcquisitionDimensions read the per-buf encoding parameters;
// only then are profiles decoded.
bool imsEncoded(const TViewerGlobals &v)
{
    return (v.TimingMode == 7 || v.DaqHardware == 16) && v.ImsOperationMode == 2;
}

// Element i of a raw buffer, 0 outside it.
template <typename T> double at(const T *p, int64_t len, int64_t i)
{
    // A null pointer or an index outside 0..len-1 gives 0: with len 100, index 100 gives 0 instead
    // of a read past the end.
    return p && i >= 0 && i < len ? double(p[i]) : 0.0;
}

} // namespace

// Per-fill state: fill builds a fresh one each call and passes it to the steps that follow.
struct LiveFill::Context
{
    bool Completed = false; // the shown buf is complete
    bool Held = false;      // the shared memory was taken by this fill and must be released
    // Number of segments averaged, CurrentSegment through SegmentAvgEnd, never below 1.
    int32_t SegmentCount = 1;
    // Factor turning summed counts into a mean per waveform and segment.
    double SpectrumScale = 1;
};

// Resets everything one acquisition leaves behind, so the next fill forms points from buf 0 and
// peakBlock reads afresh.
void LiveFill::loopStarted()
{
    // Pointers of an earlier acquisition may name memory the library has let go of.
    m_ptrs = TAcqShMemPointers{};
    // With 0 processed bufs, the next fill treats every buf up to TotalBufsProcessed as new.
    m_lastProcessedBufs = 0;
    m_segmentAverageCount = 0;
    // -1 matches no buf, so the next peakBlock call reads from the shared memory.
    m_blockBuf = -1;
}

// Like loopStarted but keeps the shared-memory pointers: only the counters tied to the old
// dimensions are reset.
void LiveFill::dimensionsRetaken()
{
    m_lastProcessedBufs = 0;
    m_segmentAverageCount = 0;
    m_blockBuf = -1;
}

// Takes the data, checks the dimensions, follows the acquisition, clamps the selection, then fills
// spectra, segment profiles, points, image and registered values in that order; the shared memory
// taken by takeData is released on every return after that.
LiveFillResult LiveFill::fill(TViewerGlobals &v, LiveFillTarget &t, const LiveFillWindows &w)
{
    // Without at least one sample, segment, buf and write there is nothing to index, so nothing is
    // read.
    if (v.NbrSamples < 1 || v.NbrSegments < 1 || v.NbrBufs < 1 || v.NbrWrites < 1)
        return LiveFillResult::NothingRead;
    Context ctx;
    if (!takeData(w, ctx))
        return LiveFillResult::NothingRead;
    // The library writes as many values as the data have: data of other dimensions than the
    // cache's must not be read into it.
    if (!dimensionsTaken(m_desc, v)) {
        if (ctx.Held)
            VmReleaseSharedMemory();
        // The cache is left untouched; reading into it with other dimensions could write past its
        // arrays.
        return LiveFillResult::DimensionsChanged;
    }
    if (!followAcquisition(v, ctx)) {
        if (ctx.Held)
            VmReleaseSharedMemory();
        // Nothing is new since the last fill: same memory, buf, repetition and write.
        return LiveFillResult::NothingRead;
    }
    // Forces peakBlock to read this fill's data instead of a block cached in an earlier fill.
    m_blockBuf = -1;
    const TAcqDescriptor &d = m_desc;

    // A selection typed while data arrive may point anywhere; every read below stays inside.
    v.CurrentSegment = std::clamp(v.CurrentSegment, 0, std::max(v.NbrSegments - 1, 0));
    // SegmentAvgEnd is kept between CurrentSegment and the last segment: with 10 segments and
    // CurrentSegment 4, an end of 2 becomes 4 and an end of 15 becomes 9.
    v.SegmentAvgEnd =
        std::clamp(v.SegmentAvgEnd, v.CurrentSegment, std::max(v.NbrSegments - 1, v.CurrentSegment));
    v.CurrentBuf = std::clamp(v.CurrentBuf, 0, std::max(v.NbrBufs - 1, 0));
    v.CurrentWrite = std::clamp(v.CurrentWrite, 0, std::max(v.NbrWrites - 1, 0));

    // Spectra are means per waveform: the waveforms summed so far into the shown buf, over the
    // selected segments.
    ctx.SegmentCount = std::max(v.SegmentAvgEnd - v.CurrentSegment + 1, 1);
    // The shown buf is still filling only when it is incomplete and is the very buf and write
    // being acquired; then only the waveforms summed so far divide it.
    const bool inProgress = !ctx.Completed && v.CurrentBuf == d.iBuf && v.CurrentWrite == d.iWrite;
    const int64_t waveforms = inProgress ? waveformsSummed(d) : waveformsPerBuf(d);
    // With 1000 waveforms and segments 4 to 6 selected, the scale is 1 / 3000.
    ctx.SpectrumScale = 1.0 / (double(waveforms) * ctx.SegmentCount);
    t.Cache.SpectraTotal = spectraTotal(d);

    if (!fillSpectra(v, t, w, ctx)) {
        if (ctx.Held)
            VmReleaseSharedMemory();
        // Spectra failed with an exception; the steps after them are skipped, yet the fill counts
        // as done.
        return LiveFillResult::Filled;
    }
    if (m_ptrs.PeakData && m_ptrs.PeakDataLen > 0 && v.NbrPeaks > 0 && v.NbrSegments > 0 && v.NbrBufs > 0) {
        try {
            fillSegmentData(v, t.Cache, w, ctx);
        } catch (const std::exception &) {
            debugOut("Exception while filling Chart2 arrays from shared memory.");
            if (ctx.Held)
                VmReleaseSharedMemory();
            return LiveFillResult::Filled;
        }
    }
    // Points and image are filled only with peak data present; registered values are read in
    // either case, inside the same try.
    try {
        if (m_ptrs.PeakData && m_ptrs.PeakDataLen > 0 && v.NbrPeaks > 0 && v.NbrSegments > 0 &&
            v.NbrBufs > 0) {
            fillPoints(v, t.Cache, ctx);
            fillImage(v, t.Cache, w, ctx);
        }
        readRegisteredData(v);
    } catch (const std::exception &) {
        debugOut("Exception while filling Chart3/4 arrays from shared memory.");
        if (ctx.Held)
            VmReleaseSharedMemory();
        return LiveFillResult::Filled;
    }
    if (ctx.Held)
        VmReleaseSharedMemory();
    // The next fill forms points from here on.
    m_lastProcessedBufs = d.TotalBufsProcessed;
    return LiveFillResult::Filled;
}

// Inside a running loop the pointers and descriptor kept in m_ptrs and m_desc are used as they
// stand; otherwise both are read here and the shared memory stays held.
bool LiveFill::takeData(const LiveFillWindows &w, Context &ctx)
{
    if (w.LoopRunning && VmCorvixRunning())
        return true;
    // Outside the loop (the last acquired write, or a recorder that has gone) the user's
    // selection is shown from what the shared memory holds now, which need not be what the
    // loop saw last.
    if (VmGetSharedMemory(&m_ptrs, 1) != VM_SUCCESS) {
        // Released even on failure, since the request may have taken it.
        VmReleaseSharedMemory();
        return false;
    }
    TAcqDescriptor d{};
    if (VmGetDescriptor(&d) != VM_SUCCESS) {
        VmReleaseSharedMemory();
        return false;
    }
    m_desc = d;
    ctx.Held = true;
    // Data read outside the loop are taken as complete, so the full-buf scale applies.
    ctx.Completed = true;
    return true;
}

// Outside the loop the user's selection is kept; inside it the selection moves to the buf and
// write the acquisition reports, and false means nothing changed since the last fill.
bool LiveFill::followAcquisition(TViewerGlobals &v, Context &ctx)
{
    if (ctx.Held)
        return true;
    const TAcqDescriptor &d = m_desc;
    if (d.iMemory == v.AcqMemoryCounter && d.iBuf == v.CurrentBuf &&
        int32_t(d.RepetitionCounter) == v.AcqRepetitionCounter && d.iWrite == v.CurrentWrite)
        return false;
    const bool bufRange = v.BufAvgEnd != v.CurrentBuf;
    const bool writeRange = v.WriteAvgEnd != v.CurrentWrite;
    v.AcqMemoryCounter = d.iMemory;
    v.AcqRepetitionCounter = d.RepetitionCounter;
    const FollowedSelection s = followedSelection(d);
    v.CurrentBuf = s.Buf;
    v.CurrentWrite = s.Write;
    // Without a range the ends move with the selection; a range keeps its end.
    v.BufAvgEnd = bufRange ? std::max(v.BufAvgEnd, v.CurrentBuf) : v.CurrentBuf;
    v.WriteAvgEnd = writeRange ? std::max(v.WriteAvgEnd, v.CurrentWrite) : v.CurrentWrite;
    ctx.Completed = completedBuf(d);
    return true;
}

// Fills x axes, sum spectra, TOF spectra, stick bars and raw waveforms; returns false only when
// one of them throws.
bool LiveFill::fillSpectra(TViewerGlobals &v, LiveFillTarget &t, const LiveFillWindows &w, const Context &ctx)
{
    TDataCache &c = t.Cache;
    const TAcqDescriptor &d = m_desc;
    const size_t n = count(v.NbrSamples);
    try {
        t.TofSpectrumSum = 0;
        // Written again at every fill: the recorder's calibration may have moved.
        ++c.SpecXaxisGeneration;
        ++c.SpecXaxis2Generation;
        // The library writes n values, so an axis array shorter than n is skipped rather than
        // overrun.
        if (c.SpecXaxis.size() >= n) {
            VmGetSpecXaxisFromShMem(c.SpecXaxis.data(), v.XAxisType, v.XAxisLabel, v.MaxMass);
            v.XAxisLabel[sizeof(v.XAxisLabel) - 1] = 0;
        }
        // The second axis is written without a label.
        if (v.HasSecondTof && c.SpecXaxis2.size() >= n)
            VmGetSpecXaxisFromShMem(c.SpecXaxis2.data(), v.XAxisType == 1 ? -1 : v.XAxisType, nullptr,
                                    v.MaxMass);

        // Sum spectra: the average since the last reset of the spectrum display. Just after a
        // reset nothing was added yet and the last average stays; a reset taken in an earlier
        // run no longer applies.
        const int64_t total = c.SpectraTotal;
        const int64_t atReset = c.SpectraAtReset;
        // A reset count above the total belongs to an earlier run and counts as 0; when sumScale
        // gives no scale, the loop does not run and the sum spectra keep their last values.
        const std::optional<double> scale = sumScale(total, atReset > total ? 0 : atReset);
        // The reset spectrum is subtracted only when the reset lies strictly between 0 and the
        // total.
        const bool baseline = atReset > 0 && atReset < total;
        std::vector<double> raw(n);
        for (int tof = 1; tof <= (v.HasSecondTof ? 2 : 1) && scale; ++tof) {
            Array1 &out = tof == 1 ? c.SumSpectrum : c.SumSpectrum2;
            const Array1 &reset = tof == 1 ? c.SumSpectrumAtReset : c.SumSpectrum2AtReset;
            if (out.size() < n)
                continue;
            const int r = tof == 1 ? VmGetSumSpectrumFromShMem(raw.data(), 0)
                                   : VmGetSumSpectrum2FromShMem(raw.data(), 0);
            if (r != VM_SUCCESS)
                continue;
            const bool useReset = baseline && reset.size() >= n;
            const bool useBackground = tof == 1 && c.BackgroundSpectrum.size() >= n;
            // out = (raw - reset) * scale - background, the background subtracted from the first
            // TOF only.
            for (size_t i = 0; i < n; ++i)
                out[i] = (raw[i] - (useReset ? reset[i] : 0.0)) * *scale -
                         (useBackground ? c.BackgroundSpectrum[i] : 0.0);
        }

        // TOF spectra are refreshed only when TofSpectrumReady equals 4; otherwise they keep their
        // previous values.
        if (d.TofSpectrumReady == 4) {
            std::vector<float> spectrum(n);
            // The last four samples of that hardware carry no spectrum.
            const size_t used = v.DaqHardware == 15 ? n - std::min<size_t>(n, 4) : n;
            for (int tof = 1; tof <= (v.HasSecondTof ? 2 : 1); ++tof) {
                Array1 &out = tof == 1 ? c.TofSpectrum : c.TofSpectrum2;
                if (out.size() < n)
                    continue;
                const int r = tof == 1 ? VmGetTofSpectrumFromShMem(spectrum.data(), v.CurrentSegment,
                                                                   v.SegmentAvgEnd, v.CurrentBuf, 0)
                                       : VmGetTofSpectrum2FromShMem(spectrum.data(), v.CurrentSegment,
                                                                    v.SegmentAvgEnd, v.CurrentBuf, 0);
                if (r != VM_SUCCESS)
                    continue;
                const bool useBackground = tof == 1 && c.BackgroundSpectrum.size() >= n;
                double sum = 0;
                // The sum is taken before the background is subtracted and becomes TofSpectrumSum
                // for the first TOF.
                for (size_t i = 0; i < used; ++i) {
                    const double value = double(spectrum[i]) * ctx.SpectrumScale;
                    sum += value;
                    out[i] = value - (useBackground ? c.BackgroundSpectrum[i] : 0.0);
                }
                for (size_t i = used; i < n; ++i)
                    out[i] = 0;
                if (tof == 1)
                    t.TofSpectrumSum = sum;
            }
        }

        const size_t peaks = count(v.NbrPeaks);
        // Sticks are read only while the spectrum display is open.
        if (peaks > 0 && w.SpectrumDisplayOpen) {
            std::vector<float> sticks(peaks);
            // Sticks are already per waveform, so they are divided by the segment count only.
            const double stickScale = 1.0 / ctx.SegmentCount;
            if (VmGetStickSpectrumFromShMem(sticks.data(), 0, v.CurrentSegment, v.SegmentAvgEnd,
                                            v.CurrentBuf) == VM_SUCCESS)
                buildBars(v, sticks.data(), stickScale, false, c);
            if (v.HasSecondTof && VmGetStickSpectrum2FromShMem(sticks.data(), 0, v.CurrentSegment,
                                                               v.SegmentAvgEnd, v.CurrentBuf) == VM_SUCCESS)
                buildBars(v, sticks.data(), stickScale, true, c);
        }
        fillRawWaveforms(v, c, ctx);
    } catch (const std::exception &) {
        debugOut("Exception while filling Chart1 arrays from shared memory.");
        return false;
    }
    return true;
}

// Each peak becomes three points (b, 0), (b, y), (b, 0), so one polyline draws a vertical bar per
// peak; the count is bounded by the peak list and a third of each array.
void LiveFill::buildBars(const TViewerGlobals &v, const float *sticks, double scale, bool second,
                         TDataCache &c) const
{
    Array1 &xs = second ? c.StickX2 : c.StickX;
    Array1 &ys = second ? c.StickY2 : c.StickY;
    const size_t peaks = std::min({count(v.NbrPeaks), v.PeakList.size(), xs.size() / 3, ys.size() / 3});
    for (size_t i = 0; i < peaks; ++i) {
        const double mass = v.PeakList[i].Mass;
        const double b = stickAxisPosition(v, mass, second);
        const double background = !second && i < c.BackgroundSticks.size() ? c.BackgroundSticks[i] : 0.0;
        xs[3 * i] = xs[3 * i + 1] = xs[3 * i + 2] = b;
        ys[3 * i] = 0;
        ys[3 * i + 1] = double(sticks[i]) * scale - background;
        ys[3 * i + 2] = 0;
    }
}

// Copies raw channel samples into RawCh1 and RawCh2 by hardware kind, then writes x values; a kind
// not listed, or case 1 in a mode other than 1, returns before writing anything.
void LiveFill::fillRawWaveforms(const TViewerGlobals &v, TDataCache &c, const Context &ctx) const
{
    const TAcqShMemPointers &p = m_ptrs;
    const TAcqDescriptor &d = m_desc;
    const RawOffsets off = rawOffsets(d);
    // The length is the smallest of the raw sample count and the three destination arrays.
    const int64_t raw = std::min<int64_t>({int64_t(count(v.NbrRawSamples)), int64_t(c.RawCh1.size()),
                                           int64_t(c.RawCh2.size()), int64_t(c.RawXaxis.size())});
    const int64_t segBase = int64_t(v.CurrentSegment) * v.NbrSamples;
    const int64_t nw = std::max(d.NbrWaveforms, 1);
    const int64_t nb = std::max(d.NbrBlocks, 1);
    // The scale also multiplies by the number of memories, at least 1.
    const double scaled = ctx.SpectrumScale * std::max(v.NbrMemories, 1);
    bool ch1 = false, ch2 = false;
    enum { CopyX, SpecX, IndexX, SpecXIfWider } xAxis = CopyX;
    for (int64_t i = 0; i < raw; ++i) {
        double a = 0, b = 0;
        bool hasA = false, hasB = false;
        const int64_t segA = segBase + off.A + i, segB = segBase + off.B + i;
        switch (v.DaqHardware) {
        case 1:
            if (v.DaqHardwareMode != 1)
                return;
            // Case 1 reads like 8 and 12, then adds its 16-bit channel 1 samples.
            [[fallthrough]];
        case 8:
        case 12:
            a = at(p.RawData32Ch1, p.RawData32Ch1Len, segA) * scaled;
            b = at(p.RawData32Ch2, p.RawData32Ch2Len, segA) * scaled;
            if (v.DaqHardware == 1)
                a += at(p.RawData16Ch1, p.RawData16Ch1Len, segA) * scaled;
            hasA = p.RawData32Ch1 != nullptr;
            hasB = p.RawData32Ch2 != nullptr;
            break;
        case 2:
            // 8-bit samples are stored as 127 minus the sample.
            a = 127.0 - at(p.RawData8Ch1, p.RawData8Ch1Len, segB);
            b = 127.0 - at(p.RawData8Ch2, p.RawData8Ch2Len, segB);
            hasA = p.RawData8Ch1 != nullptr;
            hasB = p.RawData8Ch2 != nullptr;
            break;
        case 5:
            // These kinds index from off.A alone, without the segment offset.
            a = at(p.RawData32Ch1, p.RawData32Ch1Len, off.A + i);
            hasA = p.RawData32Ch1 != nullptr;
            xAxis = SpecX;
            break;
        case 6:
            if (v.DaqHardwareMode < 2) {
                a = 127.0 - at(p.RawData8Ch1, p.RawData8Ch1Len, segA);
                b = 127.0 - at(p.RawData8Ch2, p.RawData8Ch2Len, segA);
                hasA = p.RawData8Ch1 != nullptr;
                hasB = p.RawData8Ch2 != nullptr;
            } else {
                a = at(p.RawData32Ch1, p.RawData32Ch1Len, segA) * ctx.SpectrumScale;
                b = at(p.RawData32Ch2, p.RawData32Ch2Len, segA) * ctx.SpectrumScale;
                hasA = p.RawData32Ch1 != nullptr;
                hasB = p.RawData32Ch2 != nullptr;
            }
            break;
        case 7:
            a = at(p.RawData32Ch1, p.RawData32Ch1Len, off.A + i);
            b = at(p.RawData32Ch2, p.RawData32Ch2Len, off.A + i);
            hasA = p.RawData32Ch1 != nullptr;
            hasB = p.RawData32Ch2 != nullptr;
            xAxis = IndexX;
            break;
        case 9:
        case 10:
            a = at(p.RawData16Ch1, p.RawData16Ch1Len, segB);
            b = at(p.RawData16Ch2, p.RawData16Ch2Len, segB);
            hasA = p.RawData16Ch1 != nullptr;
            hasB = p.RawData16Ch2 != nullptr;
            break;
        case 11:
            // The 16-bit samples are superseded by the 32-bit block sums of the same waveform.
            a = at(p.RawData32Ch1, p.RawData32Ch1Len, off.A + i / (4 * nw));
            hasA = p.RawData32Ch1 != nullptr;
            break;
        case 13:
            a = at(p.RawData32Ch1, p.RawData32Ch1Len, off.A + i / nw);
            hasA = p.RawData32Ch1 != nullptr;
            break;
        case 14:
        case 18:
            a = at(p.RawData32Ch1, p.RawData32Ch1Len, off.A + i / (nw * nb));
            hasA = p.RawData32Ch1 != nullptr;
            break;
        case 15:
            a = at(p.RawData32Ch1, p.RawData32Ch1Len, off.A + i / (4 * nw * nb));
            hasA = p.RawData32Ch1 != nullptr;
            break;
        case 17:
            a = at(p.RawData32Ch1, p.RawData32Ch1Len, off.A + i / (nw * nb));
            b = at(p.RawData32Ch2, p.RawData32Ch2Len, off.A + i / (nw * nb));
            hasA = p.RawData32Ch1 != nullptr;
            hasB = p.RawData32Ch2 != nullptr;
            break;
        case 20:
            a = at(p.RawData32Ch1, p.RawData32Ch1Len, off.A + i / (4 * nw));
            b = at(p.RawData32Ch2, p.RawData32Ch2Len, off.A + i / (4 * nw));
            hasA = p.RawData32Ch1 != nullptr;
            hasB = p.RawData32Ch2 != nullptr;
            xAxis = SpecXIfWider;
            break;
        default:
            return;
        }
        // A channel without data keeps the values it held before.
        if (hasA)
            c.RawCh1[size_t(i)] = a;
        if (hasB)
            c.RawCh2[size_t(i)] = b;
        ch1 = ch1 || hasA;
        ch2 = ch2 || hasB;
    }
    // No channel written: the x axis and its generation stay as they were.
    if (!ch1 && !ch2)
        return;
    const size_t n = size_t(std::max<int64_t>(raw, 0));
    const bool sameLength = v.NbrSamples == v.NbrRawSamples;
    // The generation rises whenever a channel was written, even when the chosen case writes no x
    // value.
    ++c.RawXaxisGeneration;
    // Raw sample i lies at spectrum sample i; its x value comes from the display's conversion.
    for (size_t i = 0; i < n; ++i) {
        switch (xAxis) {
        case CopyX:
            if (sameLength)
                c.RawXaxis[i] = rawAxisValue(v, int64_t(i));
            break;
        case SpecX:
        case IndexX:
            c.RawXaxis[i] = rawAxisValue(v, int64_t(i));
            break;
        case SpecXIfWider:
            if (v.NbrSamples >= v.NbrRawSamples)
                c.RawXaxis[i] = rawAxisValue(v, int64_t(i));
            break;
        }
    }
}

// Reads the peaks × segments block of the current buf per TOF, subtracts the background, updates
// the running average, writes the segment axis, decodes ion mobility and evaluates math traces per
// segment.
void LiveFill::fillSegmentData(TViewerGlobals &v, TDataCache &c, const LiveFillWindows &w, const Context &)
{
    const TAcqDescriptor &d = m_desc;
    const size_t peaks = count(v.NbrPeaks);
    const size_t segments = count(v.NbrSegments);
    // Rows 0 to peaks - 1 hold TOF 1 and rows peaks to 2 * peaks - 1 TOF 2, bounded by the rows
    // the cache holds.
    const size_t rows = std::min(c.SegmentProfiles.size(), peaks * (v.HasSecondTof ? 2 : 1));
    std::vector<float> block(peaks * segments);
    for (int tof = 1; tof <= (v.HasSecondTof ? 2 : 1); ++tof) {
        const int r = tof == 1 ? VmGetSegmentProfileFromShMem(block.data(), -1, v.CurrentBuf)
                               : VmGetSegmentProfile2FromShMem(block.data(), -1, v.CurrentBuf);
        if (r != VM_SUCCESS)
            continue;
        const size_t first = tof == 1 ? 0 : peaks;
        for (size_t p = 0; p < peaks && first + p < rows; ++p) {
            Array1 &row = c.SegmentProfiles[first + p];
            const double background = tof == 1 && p < c.BackgroundSticks.size() ? c.BackgroundSticks[p] : 0.0;
            for (size_t s = 0; s < segments && s < row.size(); ++s)
                row[s] = double(block[s * peaks + p]) - background;
        }
    }

    // Running average over the bufs of this acquisition, once per completed buf.
    if (d.TotalBufsProcessed != m_lastProcessedBufs) {
        // Each completed buf adds one step of a running mean: with n = 2, an average of 4 and a
        // new value of 7 give (8 + 7) / 3 = 5.
        const double n = double(m_segmentAverageCount);
        const size_t allRows = std::min(rows, c.SegmentProfilesAll.size());
        for (size_t r = 0; r < allRows; ++r) {
            Array1 &all = c.SegmentProfilesAll[r];
            const Array1 &now = c.SegmentProfiles[r];
            for (size_t s = 0; s < all.size() && s < now.size(); ++s)
                all[s] = (all[s] * n + now[s]) / (n + 1);
        }
        ++m_segmentAverageCount;
    }

    for (size_t s = 0; s < c.SegmentXaxis.size() && s < segments; ++s)
        c.SegmentXaxis[s] = segmentAxisValue(int64_t(s), v);

    if (imsEncoded(v)) {
        // The divisor, blocks times memories, scales the correlation threshold down.
        decodeIms(v, c.SegmentProfiles, int64_t(std::max(v.NbrBlocks, 1)) * std::max(v.NbrMemories, 1));
        // The averaged profiles mix bufs, so they are decoded with the current buf's parameters
        // only when every buf has the same ones.
        if (v.ImsEncUniform)
            decodeIms(v, c.SegmentProfilesAll, imsAllDataCount(d, v.CurrentWrite, v.CurrentBuf));
    }
    // Traces follow whichever profiles the segment display shows.
    const Array2 &source = w.SegmentAllData ? c.SegmentProfilesAll : c.SegmentProfiles;
    for (size_t s = 0; s < segments; ++s)
        evaluateTraces(v, source, c.MathTraceSegment, s);
}

// Hands every row to the library as one set of pointers; rows of unequal length, a buf outside the
// parameter table or parameters that do not fit the segment count leave the profiles as they are.
void LiveFill::decodeIms(const TViewerGlobals &v, Array2 &rows, int64_t divisor) const
{
    if (v.CurrentBuf < 0 || v.CurrentBuf >= kMaxImsBufs || rows.empty())
        return;
    divisor = std::max<int64_t>(divisor, 1);
    std::vector<double *> pointers;
    for (Array1 &row : rows) {
        if (row.size() != rows.front().size())
            return;
        pointers.push_back(row.data());
    }
    const int32_t par1 = v.ImsEncSeqPar[0][v.CurrentBuf], par2 = v.ImsEncSeqPar[1][v.CurrentBuf];
    if (!imsSequenceFits(par1, par2, int64_t(rows.front().size()))) {
        debugOut("TMainForm::FillDynamicArraysFromShMem(): encoding parameters of buf " +
                 std::to_string(v.CurrentBuf) + " do not match the segment count, profiles not decoded");
        return;
    }
    // A threshold of 100 with divisor 4 gives 25.
    const float threshold = float(double(v.CorrelateThreshold) / double(divisor));
    const int r =
        VmEncImsCorrelateMultiProfiles(pointers.data(), 4, int(pointers.size()), v.CalculationMethod,
                                       threshold, v.ImsOperationMode, par1, par2);
    if (r != VM_SUCCESS)
        debugOut("TMainForm::FillDynamicArraysFromShMem(): ion-mobility decoding failed: " +
                 std::to_string(r));
}

// Collects each peak's value at point from rows and evaluates every trace there; only the first
// NbrPeaks rows are passed, so second-TOF rows never enter.
void LiveFill::evaluateTraces(const TViewerGlobals &v, const Array2 &rows,
                              std::array<Array1, kMathTraceCount> &traces, size_t point) const
{
    if (!m_mathTraces)
        return;
    const int n = std::min(m_mathTraces->traceCount(), kMathTraceCount);
    std::vector<double> values(count(v.NbrPeaks), 0.0);
    for (size_t p = 0; p < values.size() && p < rows.size(); ++p)
        values[p] = point < rows[p].size() ? rows[p][point] : 0.0;
    for (int i = 0; i < n; ++i) {
        Array1 &trace = traces[size_t(i)];
        if (point >= trace.size())
            continue;
        // An evaluation giving no value leaves the trace point as it was.
        if (auto value = evaluateTracePoint(*m_mathTraces, i, values.data(), v.NbrPeaks))
            trace[point] = *value;
    }
}

// Forms a point for each buf processed since the last fill; k counts bufs over the whole
// acquisition, so with 10 bufs k = 23 is buf 3 of write 2.
void LiveFill::fillPoints(TViewerGlobals &v, TDataCache &c, const Context &ctx)
{
    const TAcqDescriptor &d = m_desc;
    const BufRange range = bufsSinceLastFill(m_lastProcessedBufs, d.TotalBufsProcessed, v.NbrBufs);
    if (range.First >= range.Last)
        return;
    const size_t peaks = count(v.NbrPeaks);
    const int32_t bufs = v.NbrBufs;
    const double nS = ctx.SegmentCount;
    const double day0 = dateTimeZero(uint64_t(std::max<int64_t>(d.AcquisitionTimeZero, 0)));
    std::vector<float> sticks(peaks), sticks2(peaks);

    // Sticks of buf b over the selected segments, per segment; false when unreadable.
    auto readSticks = [&](int32_t b) {
        if (VmGetStickSpectrumFromShMem(sticks.data(), 0, v.CurrentSegment, v.SegmentAvgEnd, b) != VM_SUCCESS)
            return false;
        if (v.HasSecondTof && VmGetStickSpectrum2FromShMem(sticks2.data(), 0, v.CurrentSegment,
                                                           v.SegmentAvgEnd, b) != VM_SUCCESS)
            std::fill(sticks2.begin(), sticks2.end(), 0.0f);
        return true;
    };
    auto storePoint = [&](Array2 &rows, size_t k) {
        for (size_t p = 0; p < peaks; ++p) {
            const double background = p < c.BackgroundSticks.size() ? c.BackgroundSticks[p] : 0.0;
            if (p < rows.size() && k < rows[p].size())
                rows[p][k] = (double(sticks[p]) - background) / nS;
            if (v.HasSecondTof && peaks + p < rows.size() && k < rows[peaks + p].size())
                rows[peaks + p][k] = double(sticks2[p]) / nS;
        }
    };
    auto bufTime = [&](int32_t b, int32_t w, double &t) {
        return VmGetBufTimeFromShMem(&t, b, w) == VM_SUCCESS;
    };

    // Unlinked, the buf range is clamped to the data and CurrentBuf kept no later than its end.
    if (!v.LinkBufWrite) {
        v.BufAvgEnd = std::clamp(v.BufAvgEnd, 0, std::max(bufs - 1, 0));
        v.CurrentBuf = std::min(v.CurrentBuf, v.BufAvgEnd);
    }
    for (int64_t k = range.First; k < range.Last; ++k) {
        const int32_t b = int32_t(k % bufs);
        const int32_t w = int32_t(k / bufs);
        // Later runs count on beyond the writes of the data: such points have no place.
        if (w >= v.NbrWrites)
            continue;
        if (!readSticks(b))
            continue;
        // Linked, each buf of the acquisition gets its own point at k, timed from the acquisition
        // start.
        if (v.LinkBufWrite) {
            const size_t kk = size_t(k);
            if (kk >= c.BufXaxis.size())
                continue;
            storePoint(c.BufProfiles, kk);
            double t = 0;
            if (bufTime(b, w, t))
                c.BufXaxis[kk] = v.DateTimeAxis ? t / 86400.0 + day0 : t;
            evaluateTraces(v, c.BufProfiles, c.MathTraceBuf, kk);
            continue;
        }
        if (size_t(b) < c.BufXaxis.size()) {
            storePoint(c.BufProfiles, size_t(b));
            double t = 0, t0 = 0;
            if (bufTime(b, w, t) && bufTime(0, w, t0))
                c.BufXaxis[size_t(b)] = t - t0;
            evaluateTraces(v, c.BufProfiles, c.MathTraceBuf, size_t(b));
        }
        // A write point is formed only when the last buf of the selected range arrives and the
        // write fits the axis.
        if (b != v.BufAvgEnd || size_t(w) >= c.WriteXaxis.size())
            continue;
        // The write point: the mean of the selected bufs of this write.
        std::vector<double> sum(peaks, 0.0), sum2(peaks, 0.0);
        int n = 0;
        for (int32_t j = v.CurrentBuf; j <= v.BufAvgEnd; ++j) {
            if (!readSticks(j))
                continue;
            for (size_t p = 0; p < peaks; ++p) {
                sum[p] += double(sticks[p]) / nS;
                // sticks2 is zeroed by readSticks when unreadable; sum2 is gathered even without a
                // second TOF but stored only with one.
                sum2[p] += double(sticks2[p]) / nS;
            }
            ++n;
        }
        if (n == 0)
            continue;
        for (size_t p = 0; p < peaks; ++p) {
            if (p < c.WriteProfiles.size() && size_t(w) < c.WriteProfiles[p].size())
                c.WriteProfiles[p][size_t(w)] = sum[p] / n;
            if (v.HasSecondTof && peaks + p < c.WriteProfiles.size() &&
                size_t(w) < c.WriteProfiles[peaks + p].size())
                c.WriteProfiles[peaks + p][size_t(w)] = sum2[p] / n;
        }
        double t0 = 0;
        if (bufTime(0, w, t0))
            c.WriteXaxis[size_t(w)] = t0;
        evaluateTraces(v, c.WriteProfiles, c.MathTraceWrite, size_t(w));
    }
}

// Caches the block of one buf for the image, returning null for a buf outside the data or a failed
// read; m_blockBuf is cleared before the read so a failed read is never reused.
const float *LiveFill::peakBlock(const TViewerGlobals &v, int32_t buf)
{
    if (buf < 0 || buf >= v.NbrBufs)
        return nullptr;
    if (buf == m_blockBuf)
        return m_block.data();
    m_block.assign(count(v.NbrPeaks) * count(v.NbrSegments), 0.0f);
    m_blockBuf = -1;
    if (VmGetSegmentProfileFromShMem(m_block.data(), -1, buf) != VM_SUCCESS)
        return nullptr;
    m_blockBuf = buf;
    return m_block.data();
}

// Fills ImageZ by ImageType from the peak blocks or the averaged profiles; nothing happens when
// the image display is closed or ImageZ is smaller than width × height.
void LiveFill::fillImage(const TViewerGlobals &v, TDataCache &c, const LiveFillWindows &w, const Context &)
{
    if (!w.ImageDisplayOpen)
        return;
    const TAcqDescriptor &d = m_desc;
    const int64_t width = c.ImageWidth, height = c.ImageHeight;
    if (width < 1 || height < 1 || int64_t(c.ImageZ.size()) < width * height)
        return;
    const int64_t peaks = v.NbrPeaks, segments = v.NbrSegments, bufs = v.NbrBufs;
    const bool loop = w.LoopRunning;
    const BufRange since = bufsSinceLastFill(m_lastProcessedBufs, d.TotalBufsProcessed, v.NbrBufs);
    // With 10 bufs and 25 processed, the row is (25 + 1) / 10 = 2, kept within the writes.
    const int64_t writeRow = bufs < 1 ? 0
                                      : std::clamp<int64_t>((int64_t(d.TotalBufsProcessed) + 1) / bufs, 0,
                                                            std::max(v.NbrWrites - 1, 0));

    // value(peak, segment, buf) from the shared memory; 0 outside the data.
    auto value = [&](int64_t peak, int64_t segment, int64_t buf) -> double {
        if (peak < 0 || peak >= peaks || segment < 0 || segment >= segments)
            return 0.0;
        const float *block = peakBlock(v, int32_t(buf));
        return block ? double(block[segment * peaks + peak]) : 0.0;
    };
    auto setRow = [&](int64_t r, const auto &pixel) {
        if (r < 0 || r >= height)
            return;
        for (int64_t col = 0; col < width; ++col)
            c.ImageZ[size_t(r * width + col)] = pixel(r, col);
    };
    auto allRows = [&](const auto &pixel) {
        for (int64_t r = 0; r < height; ++r)
            setRow(r, pixel);
    };
    // Rows of types 1 and 5: the bufs since the last fill while following, else every buf.
    auto bufRows = [&](const auto &pixel) {
        if (loop)
            for (int64_t k = since.First; k < since.Last; ++k)
                setRow(k % std::max<int64_t>(bufs, 1), pixel);
        else
            for (int64_t r = 0; r < bufs; ++r)
                setRow(r, pixel);
    };
    // Rows of types 3 and 7: one row per buf of the acquisition, or the last write's rows.
    auto acquisitionRows = [&](const auto &pixel) {
        if (loop)
            for (int64_t k = since.First; k < since.Last; ++k)
                setRow(k, pixel);
        else
            for (int64_t r = int64_t(std::max(v.NbrWrites - 1, 0)) * bufs; r < int64_t(v.NbrWrites) * bufs;
                 ++r)
                setRow(r, pixel);
    };
    // While following, rows of types 2 and 6 show buf 0; otherwise the selected buf.
    const int64_t rowBuf = loop ? 0 : v.CurrentBuf;
    const int64_t cb = v.CurrentBuf, cs = v.CurrentSegment, cp = v.CurrentPeak;
    const int64_t nbufs = std::max<int64_t>(bufs, 1);
    switch (v.ImageType) {
    case 0:
        allRows([&](int64_t r, int64_t col) { return value(col, r, cb); });
        break;
    case 1:
        bufRows([&](int64_t r, int64_t col) { return value(col, cs, r); });
        break;
    case 2:
        setRow(writeRow, [&](int64_t, int64_t col) { return value(col, cs, rowBuf); });
        break;
    case 3:
        acquisitionRows([&](int64_t r, int64_t col) { return value(col, cs, r % nbufs); });
        break;
    case 4:
        allRows([&](int64_t r, int64_t col) {
            // Segments are folded into rows of width columns: with width 8, row 2 column 3 is
            // segment 19; columns past the last segment stay 0.
            const int64_t i = r * width + col;
            return i < segments ? value(cp, i, cb) : 0.0;
        });
        break;
    case 5:
        bufRows([&](int64_t r, int64_t col) { return value(cp, col, r); });
        break;
    case 6:
        setRow(writeRow, [&](int64_t, int64_t col) { return value(cp, col, rowBuf); });
        break;
    case 7:
        // A processed count that went back means a new acquisition, so the image is cleared before
        // rows are drawn.
        if (loop && d.TotalBufsProcessed < m_lastProcessedBufs)
            std::fill(c.ImageZ.begin(), c.ImageZ.end(), 0.0);
        acquisitionRows([&](int64_t r, int64_t col) { return value(cp, col, r % nbufs); });
        break;
    case 8:
        setRow(writeRow, [&](int64_t, int64_t col) { return value(cp, cs, col); });
        break;
    case 9:
        // Column selects a row of SegmentProfilesAll and image row selects the segment; missing
        // values show 0.
        allRows([&](int64_t r, int64_t col) {
            const size_t pc = size_t(col), sr = size_t(r);
            return pc < c.SegmentProfilesAll.size() && sr < c.SegmentProfilesAll[pc].size()
                       ? c.SegmentProfilesAll[pc][sr]
                       : 0.0;
        });
        break;
    default:
        break;
    }
}

// Refreshes the values of the sources already listed; the list itself comes from
// readAcquisitionRegisteredData.
void LiveFill::readRegisteredData(TViewerGlobals &v) const
{
    for (RegDataSourceElement &s : v.RegDataSources)
        if (!s.Data.empty())
            VmReadRegUserData(s.Name.c_str(), int(s.Data.size()), s.Data.data());
}

} // namespace corvix
