// SPDX-License-Identifier: GPL-3.0-or-later
#include "file_fill.h"

#include "data_file_access.h"
#include "datafile.h"
#include "debug_output.h"
#include "fill_rules.h"
#include "toollib.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

namespace corvix {

namespace {

// Handed to clampSelection at the start of every fill.
constexpr const char *kPrefix = "TMainForm::FillDynamicArraysFromFile(): ";
// Counting the first read, the sum spectrum is read at most six times. The file is closed and a
// 100 ms pause taken before each retry, so a steady failure costs about half a second.
constexpr int kSumSpectrumRetries = 5;
constexpr int kSumSpectrumPauseMs = 100;

// One pass over a spectrum read as floats: out = in - bg (bg may be null) and the sum of in, in
// blocks of eight that the compiler turns into vector instructions and independent running sums.
// Spectra are long and this runs on every refresh.
double widenAndSum(const float *__restrict in, const double *__restrict bg, double *__restrict out, size_t n)
{
    // Eight partial sums break the chain between additions so the loop can be vectorized; elements
    // after the last full block of eight go into acc[0]. For n = 19, indices 0..15 run in two
    // blocks and 16..18 in the tail. The sum is of the input before the background is taken off.
    double acc[8] = {};
    size_t i = 0;
    if (bg) {
        for (; i + 8 <= n; i += 8)
            for (size_t k = 0; k < 8; ++k) {
                acc[k] += double(in[i + k]);
                out[i + k] = double(in[i + k]) - bg[i + k];
            }
        for (; i < n; ++i) {
            acc[0] += double(in[i]);
            out[i] = double(in[i]) - bg[i];
        }
    } else {
        for (; i + 8 <= n; i += 8)
            for (size_t k = 0; k < 8; ++k) {
                acc[k] += double(in[i + k]);
                out[i + k] = double(in[i + k]);
            }
        for (; i < n; ++i) {
            acc[0] += double(in[i]);
            out[i] = double(in[i]);
        }
    }
    // Combining in a fixed pairwise order means the same input always gives the same sum.
    return ((acc[0] + acc[1]) + (acc[2] + acc[3])) + ((acc[4] + acc[5]) + (acc[6] + acc[7]));
}

// True when no background is set: the usual case, where subtracting it would only cost time.
bool allZero(const Array1 &values, size_t n)
{
    // OR-ing the raw bits tests for exact +0.0 only: -0.0 and NaN set bits and count as a
    // background. memcpy reads the bits without breaking aliasing rules, and n is capped at the
    // array size.
    n = std::min(n, values.size());
    const double *v = values.data();
    uint64_t acc[8] = {};
    size_t i = 0;
    for (; i + 8 <= n; i += 8)
        for (size_t k = 0; k < 8; ++k) {
            uint64_t b;
            std::memcpy(&b, v + i + k, sizeof b);
            acc[k] |= b;
        }
    for (; i < n; ++i) {
        uint64_t b;
        std::memcpy(&b, v + i, sizeof b);
        acc[0] |= b;
    }
    return ((acc[0] | acc[1]) | (acc[2] | acc[3]) | (acc[4] | acc[5]) | (acc[6] | acc[7])) == 0;
}

} // namespace

// m_pause defaults to sleeping the calling thread for the given milliseconds; readSumSpectra waits
// through it between retries.
FileFill::FileFill(DataFileAccess &access)
    : m_access(access), m_pause([](int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); })
{
}

// Call after a new file is opened. The background is examined again, the spectrum is reread
// whatever the selection, and the remembered indices restart from their defaults.
void FileFill::fileLoaded()
{
    m_backgroundKnown = false;
    m_last = Indices{};
    m_spectrumStale = true;
    m_segmentProfilesAllDone = false;
}

// Grows only, never shrinks, and the pointer stays valid until a call asks for more. readSpectra
// reuses this one buffer for the TOF spectrum, the second spectrum and the sticks in turn, each
// after the previous one has been consumed.
float *FileFill::scratch(size_t n)
{
    if (m_scratch.size() < n)
        m_scratch.resize(n);
    return m_scratch.data();
}

// The steps compare against m_last, which keeps the previous fill's indices until the block at the
// end, so every change test below sees the last completed fill. An empty path or a zero count
// returns early and leaves ForceRefill set.
void FileFill::fill(const std::string &path, TViewerGlobals &v, FileFillTarget &t, const FileFillWindows &w)
{
    if (path.empty())
        return;
    const char *p = path.c_str();
    const bool force = t.ForceRefill;

    clampSelection(v, kPrefix);
    // A file without samples, segments, bufs or writes is never opened; should one slip through,
    // there is nothing to index.
    if (v.NbrSamples < 1 || v.NbrSegments < 1 || v.NbrBufs < 1 || v.NbrWrites < 1)
        return;

    // The background changes only together with a forced refill (as the spectrum does).
    if (force || !m_backgroundKnown) {
        // The background counts only when the cached array covers all samples and holds a non-zero
        // value among them; otherwise spectra and sums are copied without subtraction.
        m_backgroundSet = t.Cache.BackgroundSpectrum.size() >= size_t(v.NbrSamples) &&
                          !allZero(t.Cache.BackgroundSpectrum, size_t(v.NbrSamples));
        m_backgroundKnown = true;
    }
    readMassCalibration(p, v);
    if (force || v.XAxisType != m_last.XAxisType || v.CurrentWrite != m_last.Write)
        readXaxes(p, v, t.Cache);
    readSpectra(p, v, t, w);
    readSumSpectra(p, v, t.Cache);
    // The log of another file, or of the same file before, never survives a forced refill.
    if (force)
        t.AcquisitionLog.clear();
    if (v.NbrPeaks > 0)
        readProfiles(p, v, t, w, force);
    // bufChanged and writeChanged are taken against m_last before the block below overwrites it.
    readRegisteredData(p, v, v.CurrentBuf != m_last.Buf, v.CurrentWrite != m_last.Write, force);

    // Cleared only after all reads, so the reads above still see the forced state and later fills
    // are incremental.
    t.ForceRefill = false;
    m_last.Segment = v.CurrentSegment;
    m_last.SegmentEnd = v.SegmentAvgEnd;
    m_last.Buf = v.CurrentBuf;
    m_last.BufEnd = v.BufAvgEnd;
    m_last.Write = v.CurrentWrite;
    m_last.WriteEnd = v.WriteAvgEnd;
    m_last.XAxisType = v.XAxisType;
    m_last.SegmentAxisMode = v.SegmentAxisMode;
}

void FileFill::readMassCalibration(const char *path, TViewerGlobals &v)
{
    // count goes in as the capacity of params, with segment and buf fixed at 0 and the current
    // write passed. On failure the previous calibration in v stays as it is.
    int mode = 0;
    int count = 16;
    double params[16] = {};
    if (m_access.getMassCalibPar(path, 0, 0, v.CurrentWrite, &mode, &count, params) != VM_SUCCESS)
        return;
    // A count outside 0..16 is cut to the array's range before copying, so 20 becomes 16.
    count = std::clamp(count, 0, 16);
    v.MassCalibMode = mode;
    v.NbrMassCalibParams = count;
    if (count > 0)
        std::copy(params, params + count, v.MassCalibParams);
}

void FileFill::readXaxes(const char *path, TViewerGlobals &v, TDataCache &c)
{
    const size_t n = size_t(v.NbrSamples);
    // Both generations are bumped before any read, whether or not a read succeeds or an array is
    // large enough.
    ++c.SpecXaxisGeneration;
    ++c.SpecXaxis2Generation;
    if (c.SpecXaxis.size() >= n) {
        if (m_access.getSpecXaxis(path, c.SpecXaxis.data(), v.XAxisType, v.XAxisLabel, v.MaxMass,
                                  v.CurrentWrite) != VM_SUCCESS)
            debugOut("Error getting spectrum x axis");
        // Terminates the label even when the read failed, so it is always a valid C string.
        v.XAxisLabel[sizeof(v.XAxisLabel) - 1] = 0;
    }
    if (v.HasSecondTof && c.SpecXaxis2.size() >= n) {
        // Axis type 1 becomes VM_XAXIS_MASS2 for the second spectrum, and any other type passes
        // through unchanged.
        const int type = v.XAxisType == 1 ? VM_XAXIS_MASS2 : v.XAxisType;
        if (m_access.getSpecXaxis(path, c.SpecXaxis2.data(), type, nullptr, v.MaxMass, v.CurrentWrite) !=
            VM_SUCCESS)
            debugOut("Error getting spectrum 2 x axis");
    }
    // Only the first axis is capped, and only for axis type 1 with a positive MaxMass: with
    // MaxMass 500, a value of 612.3 becomes 500.
    if (v.XAxisType == 1 && v.MaxMass > 0)
        for (double &x : c.SpecXaxis)
            x = std::min(x, v.MaxMass);
}

void FileFill::readSpectra(const char *path, TViewerGlobals &v, FileFillTarget &t, const FileFillWindows &w)
{
    const SpectrumSelection r = spectrumSelection(v);
    // Skips the read when the ranges, linking and axis type match the last read and the spectrum
    // display was not just opened. Opening the display forces a read because the bars are built
    // only while it is open.
    const bool same = !m_spectrumStale && !t.ForceRefill && r.SegmentFirst == m_last.S1 &&
                      r.SegmentLast == m_last.S2 && r.BufFirst == m_last.B1 && r.BufLast == m_last.B2 &&
                      r.WriteFirst == m_last.W1 && r.WriteLast == m_last.W2 &&
                      v.LinkBufWrite == m_last.Linked && v.XAxisType == m_last.XAxisType &&
                      !(w.SpectrumDisplayOpen && !m_last.SpectrumDisplayOpen);
    if (same)
        return;
    TDataCache &c = t.Cache;
    const size_t n = size_t(v.NbrSamples);

    // A cache array shorter than the sample count is left alone with no message.
    if (c.TofSpectrum.size() >= n) {
        float *buf = scratch(n);
        // Reset first, so a failed read leaves the sum at 0 while TofSpectrum keeps its last
        // contents.
        t.TofSpectrumSum = 0;
        if (m_access.getTofSpectrum(path, false, buf, r.SegmentFirst, r.SegmentLast, r.BufFirst, r.BufLast,
                                    r.WriteFirst, r.WriteLast, v.LinkBufWrite, true) == VM_SUCCESS) {
            // Only the first spectrum loses the background; the second is widened as read and its
            // sum discarded.
            const double *bg = m_backgroundSet ? c.BackgroundSpectrum.data() : nullptr;
            t.TofSpectrumSum = widenAndSum(buf, bg, c.TofSpectrum.data(), n);
        } else {
            debugOut("Error reading TOF spectrum");
        }
    }
    if (v.HasSecondTof && c.TofSpectrum2.size() >= n) {
        float *buf = scratch(n);
        if (m_access.getTofSpectrum(path, true, buf, r.SegmentFirst, r.SegmentLast, r.BufFirst, r.BufLast,
                                    r.WriteFirst, r.WriteLast, v.LinkBufWrite, true) == VM_SUCCESS)
            widenAndSum(buf, nullptr, c.TofSpectrum2.data(), n);
        else
            debugOut("Error reading TOF spectrum 2");
    }

    readRawWaveforms(path, v, c);

    // A negative peak count reads as none.
    const size_t peaks = size_t(std::max(v.NbrPeaks, 0));
    if (peaks > 0) {
        float *sticks = scratch(peaks);
        if (m_access.getStickSpectrum(path, false, sticks, r.SegmentFirst, r.SegmentLast, r.BufFirst,
                                      r.BufLast, r.WriteFirst, r.WriteLast, v.LinkBufWrite,
                                      true) == VM_SUCCESS) {
            if (w.SpectrumDisplayOpen)
                buildBars(v, sticks, false, c);
        } else {
            debugOut("CorvixViewer::FillDynamicArraysFromFile::VmGetStickSpectrumFromH5 failed");
        }
        if (v.HasSecondTof) {
            if (m_access.getStickSpectrum(path, true, sticks, r.SegmentFirst, r.SegmentLast, r.BufFirst,
                                          r.BufLast, r.WriteFirst, r.WriteLast, v.LinkBufWrite,
                                          true) == VM_SUCCESS) {
                if (w.SpectrumDisplayOpen)
                    buildBars(v, sticks, true, c);
            } else {
                debugOut("CorvixViewer::FillDynamicArraysFromFile::VmGetStickSpectrum2FromH5 failed");
            }
        }
    }

    // The selection is remembered even when a read failed, so the read is tried again only once
    // the selection changes, the display opens, or a refill is forced.
    m_spectrumStale = false;
    m_last.S1 = r.SegmentFirst;
    m_last.S2 = r.SegmentLast;
    m_last.B1 = r.BufFirst;
    m_last.B2 = r.BufLast;
    m_last.W1 = r.WriteFirst;
    m_last.W2 = r.WriteLast;
    m_last.Linked = v.LinkBufWrite;
    m_last.SpectrumDisplayOpen = w.SpectrumDisplayOpen;
}

void FileFill::readRawWaveforms(const char *path, const TViewerGlobals &v, TDataCache &c)
{
    TH5Descriptor d{};
    // Raw waveforms are read only when the descriptor reports channel-1 raw data and DaqHardware
    // equals 1; otherwise the raw arrays are left untouched.
    if (m_access.getDescriptor(path, &d) != VM_SUCCESS || !d.HasCh1RawData || d.DaqHardware != 1)
        return;
    const int64_t rawSamples = std::max(v.NbrRawSamples, 0);
    const int64_t segments = std::max(d.NbrSegments, 0);
    // Samples are 2 bytes wide when NbrWaveforms times NbrBlocks is below 256, else 4. wanted
    // covers every segment: 1000 raw samples, 4 segments and width 2 give 8000 bytes.
    const int64_t width = int64_t(d.NbrWaveforms) * d.NbrBlocks < 256 ? 2 : 4;
    const int64_t wanted = rawSamples * segments * width;
    // The cap keeps the size within the int byteSize the library takes.
    if (wanted <= 0 || wanted > INT32_MAX)
        return;
    // Each sample is divided by NbrWaveforms times NbrBlocks; a product of 0 yields 0 rather than
    // a division by zero.
    const double divisor = double(int64_t(d.NbrWaveforms) * d.NbrBlocks);
    const int channels = d.HasCh2RawData ? 2 : 1;
    ++c.RawXaxisGeneration;
    std::vector<unsigned char> bytes(static_cast<size_t>(wanted));
    for (int channel = 1; channel <= channels; ++channel) {
        Array1 &out = channel == 1 ? c.RawCh1 : c.RawCh2;
        // Reset for each channel, since the library overwrites it with the count returned.
        int byteSize = int(wanted);
        if (m_access.readRawData(path, channel, v.CurrentBuf, v.CurrentWrite, &byteSize, bytes.data()) !=
            VM_SUCCESS)
            continue;
        // Index by the raw sample count and never beyond what the library returned.
        const int64_t returned = std::clamp<int64_t>(byteSize, 0, wanted) / width;
        const int64_t base = int64_t(v.CurrentSegment) * rawSamples;
        const int64_t n = std::min<int64_t>({rawSamples, int64_t(out.size()), int64_t(c.RawXaxis.size()),
                                             std::max<int64_t>(returned - base, 0)});
        for (int64_t i = 0; i < n; ++i) {
            const size_t k = size_t(base + i);
            double sample;
            if (width == 2) {
                uint16_t s;
                // memcpy reads possibly unaligned values in the host's byte order.
                std::memcpy(&s, bytes.data() + k * 2, 2);
                sample = s;
            } else {
                uint32_t s;
                std::memcpy(&s, bytes.data() + k * 4, 4);
                sample = s;
            }
            out[size_t(i)] = divisor > 0 ? sample / divisor : 0.0;
            c.RawXaxis[size_t(i)] = rawAxisValue(v, i);
        }
    }
}

// Each peak becomes three points at one x with y at 0, the stick height, then 0, so a connected
// line draws a separate vertical bar per peak. For example, peak 0 fills xs[0..2] with its axis
// position and ys[0..2] with 0, height, 0.
void FileFill::buildBars(const TViewerGlobals &v, const float *sticks, bool second, TDataCache &c) const
{
    Array1 &xs = second ? c.StickX2 : c.StickX;
    Array1 &ys = second ? c.StickY2 : c.StickY;
    // Taking the smallest of the peak count, the peak list and a third of each output array keeps
    // every index inside all of them. readSpectra calls this only with NbrPeaks above 0.
    const size_t peaks = std::min({size_t(v.NbrPeaks), v.PeakList.size(), xs.size() / 3, ys.size() / 3});
    for (size_t i = 0; i < peaks; ++i) {
        const double mass = v.PeakList[i].Mass;
        const double b = stickAxisPosition(v, mass, second);
        // A missing background stick counts as 0.
        const double background = i < c.BackgroundSticks.size() ? c.BackgroundSticks[i] : 0.0;
        xs[3 * i] = xs[3 * i + 1] = xs[3 * i + 2] = b;
        ys[3 * i] = 0;
        ys[3 * i + 1] = double(sticks[i]) - background;
        ys[3 * i + 2] = 0;
    }
}

void FileFill::readSumSpectra(const char *path, const TViewerGlobals &v, TDataCache &c)
{
    const size_t n = size_t(v.NbrSamples);
    if (c.SumSpectrum.size() >= n) {
        int result = m_access.getSumSpectrum(path, false, c.SumSpectrum.data(), true);
        // Each failed read closes the file and pauses before the next try, for up to
        // kSumSpectrumRetries extra reads.
        for (int attempt = 0; result != VM_SUCCESS && attempt < kSumSpectrumRetries; ++attempt) {
            m_access.closeFile(path);
            m_pause(kSumSpectrumPauseMs);
            result = m_access.getSumSpectrum(path, false, c.SumSpectrum.data(), true);
        }
        if (result != VM_SUCCESS) {
            debugOut("Error getting sum spec");
        } else if (m_backgroundSet) {
            // Only a freshly read sum loses the background; a failed read keeps the last result.
            double *sum = c.SumSpectrum.data();
            const double *bg = c.BackgroundSpectrum.data();
            for (size_t i = 0; i < n; ++i)
                sum[i] -= bg[i];
        }
    }
    // The second sum gets a single read, with no retries and no background.
    if (v.HasSecondTof && c.SumSpectrum2.size() >= n)
        if (m_access.getSumSpectrum(path, true, c.SumSpectrum2.data(), true) != VM_SUCCESS)
            debugOut("Error getting sum spec 2");
}

void FileFill::readRegisteredData(const char *path, TViewerGlobals &v, bool bufChanged, bool writeChanged,
                                  bool force)
{
    // Nothing is read when neither buf nor write changed and no refill is forced.
    if (!bufChanged && !writeChanged && !force)
        return;
    // When only the buf changed, sources of Type 1 are left as they are; a write change or a
    // forced refill reads every source.
    const bool onlyBuf = bufChanged && !writeChanged && !force;
    for (RegDataSourceElement &s : v.RegDataSources) {
        if (onlyBuf && s.Type == 1)
            continue;
        // count goes in as the capacity of Data, and a source with no elements is skipped;
        // descriptions are not requested.
        int count = int(s.Data.size());
        if (count == 0)
            continue;
        if (m_access.getRegUserData(path, s.Name.c_str(), v.CurrentBuf, v.CurrentWrite, &count, s.Data.data(),
                                    nullptr) != VM_SUCCESS)
            debugOut("CorvixViewer::FillDynamicArraysFromFile: failed to update registered data source data "
                     "of source " +
                     s.Name);
    }
}

} // namespace corvix
