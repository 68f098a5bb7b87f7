// SPDX-License-Identifier: GPL-3.0-or-later
// The profile blocks of the file fill: segment, all-data segment, buf, write and linked buf/write
// profiles with their axes and math traces, the acquisition log and the image.
#include "data_file_access.h"
#include "datafile.h"
#include "debug_output.h"
#include "file_fill.h"
#include "fill_rules.h"
#include "math_trace_hook.h"
#include "toollib.h"

#include <algorithm>

namespace corvix {

namespace {

// Counts the writes from CurrentWrite through WriteAvgEnd, both included, and never returns less
// than 1. With CurrentWrite 3 and WriteAvgEnd 5 it gives 3; with WriteAvgEnd below CurrentWrite it
// gives 1. The int64 cast keeps the subtraction from overflowing int32.
int64_t writesInSelection(const TViewerGlobals &v)
{
    return std::max<int64_t>(int64_t(v.WriteAvgEnd) - v.CurrentWrite + 1, 1);
}

} // namespace

// The library block is point-major and rows are peak-major: the value for peak p at point k is
// block[k * peaks + p]. With 3 peaks, point 2 of peak 1 comes from block[7]. Each row takes at
// most its own size in points.
void FileFill::storeRows(Array2 &rows, size_t rowOffset, const float *block, size_t points, size_t peaks,
                         const Array1 *background)
{
    // If there are too few rows for the whole block, nothing is written, so rows are never left
    // half updated.
    if (rows.size() < rowOffset + peaks)
        return;
    for (size_t p = 0; p < peaks; ++p) {
        Array1 &row = rows[rowOffset + p];
        const size_t n = std::min(points, row.size());
        // A peak with no background entry, or a call without a background, subtracts 0.
        const double bg = background && p < background->size() ? (*background)[p] : 0.0;
        for (size_t k = 0; k < n; ++k)
            row[k] = double(block[k * peaks + p]) - bg;
    }
}

// Decoding needs timing mode 7 or hardware 16 together with IMS operation mode 2. It then applies
// either to an unlinked selection of exactly one buf (CurrentBuf == BufAvgEnd) or to any selection
// when the encoding is uniform.
bool FileFill::imsDecodingApplies(const TViewerGlobals &v) const
{
    if (!(v.TimingMode == 7 || v.DaqHardware == 16) || v.ImsOperationMode != 2)
        return false;
    return (!v.LinkBufWrite && v.CurrentBuf == v.BufAvgEnd) || v.ImsEncUniform;
}

void FileFill::decodeIms(const TViewerGlobals &v, float *profiles, double counts) const
{
    // The encoding parameters are kept per buf. A buf outside the table, or parameters that do not
    // fit NbrSegments, leaves the profiles as read and only logs a debug message.
    if (v.CurrentBuf < 0 || v.CurrentBuf >= kMaxImsBufs) {
        debugOut("TMainForm::FillDynamicArraysFromFile(): no encoding parameters for buf " +
                 std::to_string(v.CurrentBuf) + ", profiles not decoded");
        return;
    }
    const int32_t par1 = v.ImsEncSeqPar[0][v.CurrentBuf], par2 = v.ImsEncSeqPar[1][v.CurrentBuf];
    if (!imsSequenceFits(par1, par2, v.NbrSegments)) {
        debugOut("TMainForm::FillDynamicArraysFromFile(): encoding parameters of buf " +
                 std::to_string(v.CurrentBuf) + " do not match " + std::to_string(v.NbrSegments) +
                 " segments, profiles not decoded");
        return;
    }
    // The threshold is scaled to a single spectrum: CorrelateThreshold 100 with counts 50 gives 2.
    // Counts are clamped to at least 1 so zero or negative counts cannot divide.
    const double n = std::max(counts, 1.0);
    const float threshold = float(double(v.CorrelateThreshold) / n);
    const int result = VmEncImsCorrelateMultiProfiles(profiles, 2, v.NbrPeaks, v.CalculationMethod, threshold,
                                                      v.ImsOperationMode, par1, par2);
    // Only a result of 4 is taken as success. Any other result is logged, and the buffer keeps
    // whatever the library left in it.
    if (result != 4)
        debugOut("TMainForm::FillDynamicArraysFromFile(): ion-mobility decoding failed: " +
                 std::to_string(result));
}

void FileFill::evaluateTraces(const TViewerGlobals &v, const Array2 &rows,
                              std::array<Array1, kMathTraceCount> &traces, size_t points) const
{
    // Without a hook, the traces keep their previous contents.
    if (!m_mathTraces)
        return;
    const int count = std::min(m_mathTraces->traceCount(), kMathTraceCount);
    // Only the first NbrPeaks rows feed the expressions, so second-TOF rows stored after them are
    // never seen. Value slots with no row stay 0.
    const size_t peaks = std::min(size_t(v.NbrPeaks), rows.size());
    std::vector<double> values(size_t(v.NbrPeaks), 0.0);
    for (int i = 0; i < count; ++i) {
        Array1 &trace = traces[size_t(i)];
        // resize keeps existing values. A point whose evaluation yields nothing therefore keeps
        // its old value; only newly added points start at 0.
        trace.resize(points, 0.0);
        for (size_t k = 0; k < points; ++k) {
            for (size_t p = 0; p < peaks; ++p)
                values[p] = k < rows[p].size() ? rows[p][k] : 0.0;
            if (auto value = evaluateTracePoint(*m_mathTraces, i, values.data(), v.NbrPeaks))
                trace[k] = *value;
        }
    }
}

// Each block is re-read only when an index it depends on has changed since the last fill. Segment
// profiles depend on the buf/write selection; buf and write profiles depend on the segment
// selection and on each other's range. A force flag runs every block.
void FileFill::readProfiles(const char *path, TViewerGlobals &v, FileFillTarget &t, const FileFillWindows &w,
                            bool force)
{
    TDataCache &c = t.Cache;
    // The flag is captured here because it is cleared below, after every trace block has had its
    // chance to use it.
    const bool traces = m_mathTracesChanged;
    const bool bufsOrWrites = force || v.CurrentBuf != m_last.Buf || v.BufAvgEnd != m_last.BufEnd ||
                              v.CurrentWrite != m_last.Write || v.WriteAvgEnd != m_last.WriteEnd;
    const bool segments = force || v.CurrentSegment != m_last.Segment || v.SegmentAvgEnd != m_last.SegmentEnd;

    // With a single segment there is no segment profile to show.
    if (v.NbrSegments > 1) {
        if (bufsOrWrites) {
            readSegmentProfiles(path, v, c);
            fillSegmentAxis(v, c);
        } else if (v.SegmentAxisMode != m_last.SegmentAxisMode) {
            // A new axis unit needs no read.
            fillSegmentAxis(v, c);
        }
        // Also for an image of summed segments without a segment display, which would stay empty.
        const bool summedImage = v.ImageType == 9 && (w.SegmentDisplayOpen || w.ImageDisplayOpen);
        // The all-data profile does not depend on the selection, so it is read once per file.
        // fileLoaded() clears the done flag so the next file reads it again.
        if (!m_segmentProfilesAllDone && ((w.SegmentDisplayOpen && w.SegmentAllData) || summedImage))
            readSegmentProfilesAll(path, v, c);
        // The traces follow whichever segment profile the display shows.
        if (bufsOrWrites || traces)
            evaluateTraces(v, w.SegmentAllData ? c.SegmentProfilesAll : c.SegmentProfiles, c.MathTraceSegment,
                           size_t(v.NbrSegments));
    }

    // In linked mode bufs and writes form one axis of NbrBufs × NbrWrites points, read in one
    // block that depends only on the segment selection.
    if (v.LinkBufWrite) {
        if (segments || traces) {
            readLinkedProfiles(path, v, c);
            evaluateTraces(v, c.BufProfiles, c.MathTraceBuf, c.BufXaxis.size());
        }
    } else {
        const bool writes = force || v.CurrentWrite != m_last.Write || v.WriteAvgEnd != m_last.WriteEnd;
        const bool bufs = force || v.CurrentBuf != m_last.Buf || v.BufAvgEnd != m_last.BufEnd;
        if (segments || writes || traces) {
            readBufProfiles(path, v, c);
            evaluateTraces(v, c.BufProfiles, c.MathTraceBuf, c.BufXaxis.size());
        }
        if (segments || bufs || traces) {
            readWriteProfiles(path, v, c);
            evaluateTraces(v, c.WriteProfiles, c.MathTraceWrite, c.WriteXaxis.size());
        }
    }
    m_mathTracesChanged = false;

    // On a forced fill the profile blocks above have already run. This means the end-of-data time
    // that the log needs (m_lastBufSeconds or WriteXaxis) comes from this fill's timing read.
    if (force && v.AcquisitionTimeZero != 0)
        readAcquisitionLog(path, v, t);
    // The image is not guarded by remembered indices: it is rebuilt on every fill while its
    // display is open.
    if (w.ImageDisplayOpen)
        readImage(path, v, c);
}

void FileFill::readSegmentProfiles(const char *path, const TViewerGlobals &v, TDataCache &c)
{
    const size_t peaks = size_t(v.NbrPeaks);
    const size_t points = size_t(v.NbrSegments);
    // One scratch buffer of NbrPeaks × NbrSegments floats serves both TOFs in turn. The first TOF
    // is stored before the second read overwrites it.
    float *buf = scratch(peaks * points);
    if (m_access.getSegmentProfile(path, false, buf, -1, v.CurrentBuf, v.BufAvgEnd, v.CurrentWrite,
                                   v.WriteAvgEnd, v.LinkBufWrite) == VM_SUCCESS) {
        // Counts are the spectra behind each value: 10 blocks × 2 memories × 3 selected bufs gives
        // 60.
        if (imsDecodingApplies(v))
            decodeIms(v, buf, double(v.NbrBlocks) * v.NbrMemories * bufsInSelection(v));
        storeRows(c.SegmentProfiles, 0, buf, points, peaks, &c.BackgroundSticks);
    } else {
        debugOut("TMainForm::FillDynamicArraysFromFile(): Error reading segment profiles");
    }
    if (v.HasSecondTof) {
        if (m_access.getSegmentProfile(path, true, buf, -1, v.CurrentBuf, v.BufAvgEnd, v.CurrentWrite,
                                       v.WriteAvgEnd, v.LinkBufWrite) == VM_SUCCESS) {
            if (imsDecodingApplies(v))
                decodeIms(v, buf, double(v.NbrBlocks) * v.NbrMemories * bufsInSelection(v));
            // Second-TOF rows follow the first NbrPeaks rows and get no background subtraction.
            storeRows(c.SegmentProfiles, peaks, buf, points, peaks, nullptr);
        } else {
            debugOut("TMainForm::FillDynamicArraysFromFile(): Error reading segment profiles 2");
        }
    }
}

void FileFill::readSegmentProfilesAll(const char *path, const TViewerGlobals &v, TDataCache &c)
{
    const size_t peaks = size_t(v.NbrPeaks);
    const size_t points = size_t(v.NbrSegments);
    float *buf = scratch(peaks * points);
    // All bufs are always covered here, so only uniform encoding allows decoding; the single-buf
    // case of imsDecodingApplies cannot occur.
    const bool decode =
        v.ImsEncUniform && (v.TimingMode == 7 || v.DaqHardware == 16) && v.ImsOperationMode == 2;
    // Every spectrum of the file lies behind the all-data profile: blocks × memories × bufs ×
    // writes.
    const double counts = double(v.NbrBlocks) * v.NbrMemories * v.NbrBufs * v.NbrWrites;
    for (int tof = 0; tof < (v.HasSecondTof ? 2 : 1); ++tof) {
        if (m_access.getSegmentProfile(path, tof == 1, buf, -1, 0, v.NbrBufs - 1, 0, v.NbrWrites - 1,
                                       v.LinkBufWrite) != VM_SUCCESS) {
            debugOut("TMainForm::FillDynamicArraysFromFile(): Error reading all-data segment profiles");
            continue;
        }
        if (decode)
            decodeIms(v, buf, counts);
        storeRows(c.SegmentProfilesAll, tof == 0 ? 0 : peaks, buf, points, peaks,
                  tof == 0 ? &c.BackgroundSticks : nullptr);
    }
    // This is set even when a read failed, so the profile is not read again until fileLoaded().
    m_segmentProfilesAllDone = true;
}

void FileFill::fillSegmentAxis(const TViewerGlobals &v, TDataCache &c) const
{
    // At most the axis size and at most NbrSegments values are written.
    const size_t n = std::min(c.SegmentXaxis.size(), size_t(v.NbrSegments));
    for (size_t s = 0; s < n; ++s)
        c.SegmentXaxis[s] = segmentAxisValue(int64_t(s), v);
}

void FileFill::readLinkedProfiles(const char *path, const TViewerGlobals &v, TDataCache &c)
{
    const size_t peaks = size_t(v.NbrPeaks);
    // Point count for the linked axis: 5 bufs × 4 writes gives 20 points per peak.
    const size_t points = size_t(v.NbrBufs) * size_t(v.NbrWrites);
    float *buf = scratch(peaks * points);
    for (int tof = 0; tof < (v.HasSecondTof ? 2 : 1); ++tof) {
        if (m_access.getBufWriteProfile(path, tof == 1, buf, -1, v.CurrentSegment, v.SegmentAvgEnd) !=
            VM_SUCCESS) {
            debugOut("TMainForm::FillDynamicArraysFromFile(): Error reading buf/write profiles");
            continue;
        }
        storeRows(c.BufProfiles, tof == 0 ? 0 : peaks, buf, points, peaks,
                  tof == 0 ? &c.BackgroundSticks : nullptr);
    }
    // A short axis keeps its old values, while the profiles above are already stored.
    if (c.BufXaxis.size() < points)
        return;
    // Buf times of every write in one read: writes outer, bufs inner, as the axis wants them.
    if (m_access.getTimingData(path, 0, v.NbrBufs, 0, v.NbrWrites, c.BufXaxis.data()) != VM_SUCCESS) {
        debugOut("TMainForm::FillDynamicArraysFromFile(): Error reading buf times");
        return;
    }
    // The last point is the last buf of the last write. It is kept in seconds because
    // readAcquisitionLog needs it after any date conversion below.
    m_lastBufSeconds = points > 0 ? c.BufXaxis[points - 1] : 0.0;
    // A date axis counts in days: seconds / 86400 are added to the day number of the acquisition
    // start, so 43200 s becomes t0 + 0.5.
    if (v.DateTimeAxis) {
        const double t0 = dateTimeZero(v.AcquisitionTimeZero);
        for (size_t k = 0; k < points; ++k)
            c.BufXaxis[k] = c.BufXaxis[k] / 86400.0 + t0;
    }
}

void FileFill::readBufProfiles(const char *path, const TViewerGlobals &v, TDataCache &c)
{
    const size_t peaks = size_t(v.NbrPeaks);
    const size_t points = size_t(v.NbrBufs);
    float *buf = scratch(peaks * points);
    for (int tof = 0; tof < (v.HasSecondTof ? 2 : 1); ++tof) {
        if (m_access.getBufProfile(path, tof == 1, buf, -1, v.CurrentSegment, v.SegmentAvgEnd, v.CurrentWrite,
                                   v.WriteAvgEnd) != VM_SUCCESS) {
            debugOut("TMainForm::FillDynamicArraysFromFile(): Error reading buf profiles");
            continue;
        }
        storeRows(c.BufProfiles, tof == 0 ? 0 : peaks, buf, points, peaks,
                  tof == 0 ? &c.BackgroundSticks : nullptr);
    }
    if (c.BufXaxis.size() < points)
        return;
    // The times of every buf of CurrentWrite only.
    if (m_access.getTimingData(path, 0, v.NbrBufs, v.CurrentWrite, 1, c.BufXaxis.data()) != VM_SUCCESS) {
        debugOut("TMainForm::FillDynamicArraysFromFile(): Error reading buf times");
        return;
    }
    // Shifted so the first buf sits at 0: times 12.5 and 13.0 become 0 and 0.5.
    const double first = c.BufXaxis[0];
    for (size_t k = 0; k < points; ++k)
        c.BufXaxis[k] -= first;
}

void FileFill::readWriteProfiles(const char *path, const TViewerGlobals &v, TDataCache &c)
{
    const size_t peaks = size_t(v.NbrPeaks);
    const size_t points = size_t(v.NbrWrites);
    float *buf = scratch(peaks * points);
    for (int tof = 0; tof < (v.HasSecondTof ? 2 : 1); ++tof) {
        if (m_access.getWriteProfile(path, tof == 1, buf, -1, v.CurrentSegment, v.SegmentAvgEnd, v.CurrentBuf,
                                     v.BufAvgEnd) != VM_SUCCESS) {
            debugOut("TMainForm::FillDynamicArraysFromFile(): Error reading write profiles");
            continue;
        }
        storeRows(c.WriteProfiles, tof == 0 ? 0 : peaks, buf, points, peaks,
                  tof == 0 ? &c.BackgroundSticks : nullptr);
    }
    // Buf 0 of each write gives that write's time, stored unshifted in seconds since the
    // acquisition start. readAcquisitionLog uses its last value as the end of the data.
    if (c.WriteXaxis.size() >= points &&
        m_access.getTimingData(path, 0, 1, 0, v.NbrWrites, c.WriteXaxis.data()) != VM_SUCCESS)
        debugOut("TMainForm::FillDynamicArraysFromFile(): Error reading write times");
}

void FileFill::readAcquisitionLog(const char *path, const TViewerGlobals &v, FileFillTarget &t)
{
    // Cleared first: if the descriptor cannot be read or there are no entries, the log stays
    // empty.
    t.AcquisitionLog.clear();
    const uint64_t t0 = v.AcquisitionTimeZero;
    // The end of the data in seconds, taken before a date-time axis changed the buf times.
    double lastSeconds = 0;
    if (v.LinkBufWrite)
        lastSeconds = m_lastBufSeconds;
    else if (!t.Cache.WriteXaxis.empty())
        lastSeconds = t.Cache.WriteXaxis.back();
    // Log stamps are in 100-ns units, so 2.5 s of data ends at t0 + 25,000,000.
    const double end = double(t0) + lastSeconds * 1e7;
    // The stored entries in blocks: one library call per entry costs minutes on a long log.
    TH5Descriptor d{};
    if (m_access.getDescriptor(path, &d) != VM_SUCCESS || d.NbrLogEntries <= 0)
        return;
    constexpr int block = 4096;
    // The buffers are sized once for the largest block, at most 4096 entries of 256 text bytes
    // each.
    std::vector<int64_t> stamps(size_t(std::min(d.NbrLogEntries, block)));
    std::vector<char> texts(stamps.size() * 256);
    for (int first = 0; first < d.NbrLogEntries; first += block) {
        const int n = std::min(block, d.NbrLogEntries - first);
        // A failed block read stops the loop, and the entries already taken are kept.
        if (m_access.getAcquisitionLogBlock(path, first, n, stamps.data(), texts.data()) != VM_SUCCESS)
            break;
        for (int i = 0; i < n; ++i) {
            const int64_t stamp = stamps[size_t(i)];
            char *text = &texts[size_t(i) * 256];
            // Terminates the text in case the library filled all 256 bytes.
            text[255] = 0;
            // Entries before the start, after the end of the data, or with the start marker text
            // are left out.
            if (stamp < 0 || uint64_t(stamp) < t0 || double(stamp) > end ||
                std::string_view(text) == "Acquisition started")
                continue;
            // Seconds since start, for example stamp t0 + 15,000,000 gives 1.5.
            t.AcquisitionLog.push_back({uint64_t(stamp), double(uint64_t(stamp) - t0) * 1e-7, text});
        }
    }
}

void FileFill::readImage(const char *path, const TViewerGlobals &v, TDataCache &c)
{
    const int64_t segs = v.NbrSegments, bufs = v.NbrBufs, writes = v.NbrWrites, peaks = v.NbrPeaks;
    // Every image type shows CurrentPeak, so a peak outside the table draws nothing.
    if (v.CurrentPeak < 0 || v.CurrentPeak >= v.NbrPeaks)
        return;
    // Each type needs ImageZ at least as large as its pixel count. If it is smaller, the old image
    // is left untouched.
    const auto fits = [&](int64_t pixels) { return int64_t(c.ImageZ.size()) >= pixels; };
    switch (v.ImageType) {
    // Segments × bufs summed over the selected writes in one read. The buffer holds one plane per
    // write, so with 4 segments and 3 bufs write 1 starts at 12.
    case 5: {
        if (!fits(segs * bufs))
            return;
        const int64_t nW = writesInSelection(v);
        float *buf = scratch(size_t(segs * bufs * nW));
        // Zeroed before the read, so a failed read leaves a blank image rather than a stale one.
        std::fill(c.ImageZ.begin(), c.ImageZ.begin() + segs * bufs, 0.0);
        if (m_access.getPeakData(path, v.CurrentPeak, 1, 0, int(segs), 0, int(bufs), v.CurrentWrite, int(nW),
                                 buf) != VM_SUCCESS)
            return;
        for (int64_t w = 0; w < nW; ++w)
            for (int64_t k = 0; k < segs * bufs; ++k)
                c.ImageZ[size_t(k)] += buf[w * segs * bufs + k];
        return;
    }
    // One segments × bufs plane per write, each write read on its own. A failed write keeps its
    // zeroed plane, and the loop goes on.
    case 7: {
        if (!fits(segs * bufs * writes))
            return;
        float *buf = scratch(size_t(segs * bufs));
        std::fill(c.ImageZ.begin(), c.ImageZ.begin() + segs * bufs * writes, 0.0);
        for (int64_t w = 0; w < writes; ++w) {
            if (m_access.getPeakData(path, v.CurrentPeak, 1, 0, int(segs), 0, int(bufs), int(w), 1, buf) !=
                VM_SUCCESS)
                continue;
            for (int64_t k = 0; k < segs * bufs; ++k)
                c.ImageZ[size_t(w * segs * bufs + k)] += buf[k];
        }
        return;
    }
    // Bufs × writes summed over the selected segments: segment 2 through 4 gives nS = 3. The read
    // returns nS values per buf, so buf b sums buf[b * nS .. b * nS + nS - 1].
    case 8: {
        if (!fits(bufs * writes))
            return;
        const int64_t nS = std::max<int64_t>(int64_t(v.SegmentAvgEnd) - v.CurrentSegment + 1, 1);
        float *buf = scratch(size_t(nS * bufs));
        std::fill(c.ImageZ.begin(), c.ImageZ.begin() + bufs * writes, 0.0);
        for (int64_t w = 0; w < writes; ++w) {
            if (m_access.getPeakData(path, v.CurrentPeak, 1, v.CurrentSegment, int(nS), 0, int(bufs), int(w),
                                     1, buf) != VM_SUCCESS)
                continue;
            for (int64_t b = 0; b < bufs; ++b)
                for (int64_t s = 0; s < nS; ++s)
                    c.ImageZ[size_t(b + w * bufs)] += buf[b * nS + s];
        }
        return;
    }
    // No read here: the image copies the all-data segment profiles, which is why readProfiles
    // reads them for image type 9. Pixels with no source value keep their previous value.
    case 9: {
        if (!fits(segs * peaks))
            return;
        for (int64_t s = 0; s < segs; ++s)
            for (int64_t p = 0; p < peaks; ++p)
                if (size_t(p) < c.SegmentProfilesAll.size() &&
                    size_t(s) < c.SegmentProfilesAll[size_t(p)].size())
                    c.ImageZ[size_t(s * peaks + p)] = c.SegmentProfilesAll[size_t(p)][size_t(s)];
        return;
    }
    // Used only for decodable IMS data in unlinked mode. It reads the segment profile of
    // CurrentBuf alone over the selected writes.
    case 0: {
        const bool ims = (v.TimingMode == 7 || v.DaqHardware == 16) && v.ImsOperationMode == 2;
        if (!ims || v.LinkBufWrite || !fits(segs * peaks))
            return;
        float *buf = scratch(size_t(segs * peaks));
        if (m_access.getSegmentProfile(path, false, buf, -1, v.CurrentBuf, v.CurrentBuf, v.CurrentWrite,
                                       v.WriteAvgEnd, false) != VM_SUCCESS)
            return;
        const double n = double(v.NbrBlocks) * v.NbrMemories * writesInSelection(v);
        decodeIms(v, buf, n);
        // Negative decoded values become 0, and the rest are multiplied by the spectrum count n.
        // ImageZ is not zeroed here, so a failed read keeps the previous image.
        for (int64_t k = 0; k < segs * peaks; ++k)
            c.ImageZ[size_t(k)] = buf[k] < 0 ? 0.0 : n * buf[k];
        return;
    }
    default:
        // The other image types get no values from a file.
        return;
    }
}

} // namespace corvix
