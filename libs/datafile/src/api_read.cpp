// SPDX-License-Identifier: GPL-3.0-or-later
// Reading calls of the data-file library.
#include "block_reader.h"
#include "calibration.h"
#include "datafile.h"
#include "file_layout.h"
#include "file_registry.h"
#include "h5_util.h"
#include "log_entry.h"
#include "text_slot.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

using namespace corvix::datafile;

namespace {

// Builds an in-file path such as "group/name" by joining the two parts with one slash. The parts
// are not checked, so a null pointer must be rejected before this is called.
std::string join(const char *group, const char *name)
{
    return std::string(group) + "/" + name;
}

// Runs fn on the DataFile that the registry holds for path, inside guarded, and returns fn's
// return code. Every exported call below goes through this helper or calls guarded directly.
template <typename Fn> int withFile(const char *path, Fn &&fn)
{
    return guarded([&]() -> int { return registry().withFile(path, fn); });
}

// Checks the pointers before the file is opened, so a null group, name or value returns
// VM_INVALID_PARAM without touching the registry. reader returns an optional-like result, and an
// empty result becomes VM_NOT_AVAILABLE. *value is written only when the read succeeds.
template <typename T, typename Reader>
int readAttribute(const char *path, const char *group, const char *name, T *value, Reader reader)
{
    if (!group || !name || !value)
        return VM_INVALID_PARAM;
    return withFile(path, [&](DataFile &f) -> int {
        const auto v = reader(f.id(), group, name);
        if (!v)
            return VM_NOT_AVAILABLE;
        *value = *v;
        return VM_SUCCESS;
    });
}

// Writes acc.size() floats, so out must hold that many. Each sum is scaled in double before it is
// narrowed to float.
void storeFloats(float *out, const std::vector<double> &acc, double scale)
{
    for (std::size_t i = 0; i < acc.size(); ++i)
        out[i] = static_cast<float>(acc[i] * scale);
}

// Sum (or mean) of the spectra or peak rows of a selection.
int readSelectionSum(const char *path, float *out, bool second, bool peaks, IndexRange segs, IndexRange bufs,
                     IndexRange writes, bool linked, bool normalize)
{
    // Rejects a null output before the file is opened; out must hold one float per column of the
    // chosen dataset.
    if (!out)
        return VM_INVALID_PARAM;
    return withFile(path, [&](DataFile &f) -> int {
        // peaks picks the peak (stick) dataset instead of the TOF dataset, and second picks the
        // second channel of either one. A negative id means the file has no such dataset.
        const hid_t ds = peaks ? f.peakData(second) : f.tofData(second);
        if (ds < 0)
            return VM_NO_DATA;
        // A row is one spectrum, with one value per sample for TOF data or one per peak for stick
        // data.
        const int width = peaks ? f.nbrPeaks() : f.nbrSamples();
        if (width <= 0)
            return VM_NO_DATA;
        // Only the segment range is checked here. The buf and write ranges are checked by
        // selectBufs, and an empty run list means they select nothing valid.
        if (!rangeValid(segs, f.nbrSegments()))
            return VM_OUT_OF_BOUNDS;
        const std::vector<BufRun> runs = selectBufs(f.nbrBufs(), f.nbrWrites(), bufs, writes, linked);
        if (runs.empty())
            return VM_OUT_OF_BOUNDS;
        // Sums are kept in double so that adding many float rows loses less precision before the
        // final narrowing.
        std::vector<double> acc(static_cast<std::size_t>(width), 0.0);
        const std::size_t n = acc.size();
        // Visits every selected row, columns 0 to n-1, and adds it into acc. Any read failure code
        // is passed back unchanged.
        const int rc = forEachRow(ds, runs, segs, 0, n,
                                  [&](int, int, int, const float *row) { addRow(acc.data(), row, n); });
        if (rc != VM_SUCCESS)
            return rc;
        // The normalising divisor is the number of spectra added. For example, runs covering 20
        // bufs over a range of 4 segments give 80, so each sum is multiplied by 1/80.
        const double spectra = static_cast<double>(bufCount(runs)) * segs.count();
        storeFloats(out, acc, normalize ? 1.0 / spectra : 1.0);
        return VM_SUCCESS;
    });
}

// out must hold NbrSamples doubles. Every size and flag comes from the cached descriptor rather
// than from the datasets.
int readSumSpectrum(const char *path, double *out, bool second, bool normalize)
{
    if (!out)
        return VM_INVALID_PARAM;
    return withFile(path, [&](DataFile &f) -> int {
        const TH5Descriptor &d = f.descriptor();
        const int n = d.NbrSamples;
        // Counts every spectrum in the file: writes times bufs times segments.
        const double spectra = static_cast<double>(d.NbrWrites) * d.NbrBufs * d.NbrSegments;
        // Scale is 1 when normalising is off or when the file holds no spectra, which avoids a
        // division by zero.
        const double scale = normalize && spectra > 0 ? 1.0 / spectra : 1.0;
        // Uses the precomputed sum dataset when the descriptor says the file stores one for this
        // channel.
        if (second ? d.HasSumSpectrum2 : d.HasSumSpectrum) {
            H5Handle ds = openDataset(
                f.id(), join(second ? layout::fullSpectra2 : layout::fullSpectra, layout::sumSpectrum));
            // With zero samples, nothing is read and nothing is scaled.
            if (!ds ||
                (n > 0 && H5Dread(ds.get(), H5T_NATIVE_DOUBLE, H5S_ALL, H5S_ALL, H5P_DEFAULT, out) < 0))
                return VM_IO_ERROR;
            for (int i = 0; i < n; ++i)
                out[i] *= scale;
            return VM_SUCCESS;
        }
        // Without a stored sum, add up the TOF data of the complete writes.
        const hid_t tof = f.tofData(second);
        // Without a stored sum and without TOF data, there is nothing to add up.
        if (tof < 0 || n <= 0)
            return VM_NO_DATA;
        // The buffer is zeroed first because addRow accumulates into it. An empty file therefore
        // returns an all-zero spectrum with VM_SUCCESS.
        std::fill(out, out + n, 0.0);
        if (spectra <= 0)
            return VM_SUCCESS;
        // Selects every buf of every write, unlinked, so that the fallback covers the same spectra
        // that the divisor counts.
        const std::vector<BufRun> runs =
            selectBufs(d.NbrBufs, d.NbrWrites, {0, d.NbrBufs - 1}, {0, d.NbrWrites - 1}, false);
        const int rc = forEachRow(tof, runs, {0, d.NbrSegments - 1}, 0, static_cast<hsize_t>(n),
                                  [&](int, int, int, const float *row) { addRow(out, row, n); });
        if (rc != VM_SUCCESS)
            return rc;
        for (int i = 0; i < n; ++i)
            out[i] *= scale;
        return VM_SUCCESS;
    });
}

// Names the dimension that becomes the profile's point axis. The other dimensions are summed over
// the caller's ranges.
enum class ProfileKind { Segment, Buf, Write, BufWrite };

// Profiles: the peak rows summed over the collapsed ranges, one block of peaks per point.
int readProfile(const char *path, float *out, bool second, int peak, ProfileKind kind, IndexRange segs,
                IndexRange bufs, IndexRange writes, bool linked)
{
    // out must hold points × width floats, where width is the peak count when peak is -1 and 1
    // otherwise.
    if (!out)
        return VM_INVALID_PARAM;
    return withFile(path, [&](DataFile &f) -> int {
        const hid_t ds = f.peakData(second);
        if (ds < 0 || f.nbrPeaks() <= 0)
            return VM_NO_DATA;
        // peak -1 means all peaks, giving one block of nbrPeaks values per point. Any other value
        // must be a valid peak index.
        if (peak < -1 || peak >= f.nbrPeaks())
            return VM_OUT_OF_BOUNDS;
        const int nbrBufs = f.nbrBufs();
        const int nbrWrites = f.nbrWrites();
        int points = 0;
        // The point dimension always spans its full range, and the caller's value for it is
        // overwritten. Only Segment profiles keep the caller's linked flag; the other kinds force
        // it off.
        switch (kind) {
        case ProfileKind::Segment:
            segs = {0, f.nbrSegments() - 1};
            points = f.nbrSegments();
            break;
        case ProfileKind::Buf:
            bufs = {0, nbrBufs - 1};
            points = nbrBufs;
            linked = false;
            break;
        case ProfileKind::Write:
            writes = {0, nbrWrites - 1};
            points = nbrWrites;
            linked = false;
            break;
        case ProfileKind::BufWrite:
            bufs = {0, nbrBufs - 1};
            writes = {0, nbrWrites - 1};
            // Points are ordered write-major, matching the index that the row callback computes
            // below.
            points = nbrBufs * nbrWrites;
            linked = false;
            break;
        }
        if (!rangeValid(segs, f.nbrSegments()))
            return VM_OUT_OF_BOUNDS;
        const std::vector<BufRun> runs = selectBufs(nbrBufs, nbrWrites, bufs, writes, linked);
        if (runs.empty() || points <= 0)
            return VM_OUT_OF_BOUNDS;
        // Only one column is read when a single peak is asked for.
        const std::size_t width = peak < 0 ? static_cast<std::size_t>(f.nbrPeaks()) : 1;
        // Caps the accumulator at 2^27 doubles, which is 1 GiB. The product is computed in double
        // so that a large peak or point count cannot overflow size_t.
        if (static_cast<double>(points) * static_cast<double>(width) >
            static_cast<double>(std::size_t{1} << 27))
            return VM_NO_MEMORY;
        std::vector<double> acc(static_cast<std::size_t>(points) * width, 0.0);
        // Reading starts at the chosen peak's column, or at column 0 when all peaks are read.
        const int rc = forEachRow(ds, runs, segs, peak < 0 ? 0 : static_cast<hsize_t>(peak), width,
                                  [&](int w, int b, int s, const float *row) {
                                      // The callback receives the write, buf and segment of each
                                      // row, and the profile kind decides which of them picks the
                                      // output point.
                                      std::size_t point = 0;
                                      switch (kind) {
                                      case ProfileKind::Segment:
                                          point = s;
                                          break;
                                      case ProfileKind::Buf:
                                          point = b;
                                          break;
                                      case ProfileKind::Write:
                                          point = w;
                                          break;
                                      case ProfileKind::BufWrite:
                                          // Write-major index. For example, with 5 bufs, write 2
                                          // and buf 3 map to point 13.
                                          point = static_cast<std::size_t>(w) * nbrBufs + b;
                                          break;
                                      }
                                      // Each point owns a contiguous block of width sums, and rows
                                      // that map to the same point add up there.
                                      addRow(acc.data() + point * width, row, width);
                                  });
        if (rc != VM_SUCCESS)
            return rc;
        // Profiles are returned as plain sums and are never normalised.
        storeFloats(out, acc, 1.0);
        return VM_SUCCESS;
    });
}

// A block [writes][bufs][segments][columns] by offsets and counts, straight into the caller's buffer.
int readBlock(const char *path, bool second, bool peaks, int colOffset, int colCount, int segOffset,
              int segCount, int bufOffset, int bufCount, int writeOffset, int writeCount, float *out)
{
    // out must hold writeCount × bufCount × segCount × colCount floats. The data is read directly,
    // with no summing.
    if (!out)
        return VM_INVALID_PARAM;
    return withFile(path, [&](DataFile &f) -> int {
        const hid_t ds = peaks ? f.peakData(second) : f.tofData(second);
        if (ds < 0)
            return VM_NO_DATA;
        const int columns = peaks ? f.nbrPeaks() : f.nbrSamples();
        // Accepts offset and count only when count is at least 1 and offset + count does not
        // exceed bound. It is written as offset <= bound - count so that the addition cannot
        // overflow. For example, with bound 10, offset 7 and count 3 pass, while offset 8 and
        // count 3 fail.
        const auto inside = [](int offset, int count, int bound) {
            return offset >= 0 && count >= 1 && count <= bound && offset <= bound - count;
        };
        if (!inside(colOffset, colCount, columns) || !inside(segOffset, segCount, f.nbrSegments()) ||
            !inside(bufOffset, bufCount, f.nbrBufs()) || !inside(writeOffset, writeCount, f.nbrWrites()))
            return VM_OUT_OF_BOUNDS;
        // The index order must match the dataset's [writes][bufs][segments][columns] layout.
        const hsize_t start[4] = {hsize_t(writeOffset), hsize_t(bufOffset), hsize_t(segOffset),
                                  hsize_t(colOffset)};
        const hsize_t count[4] = {hsize_t(writeCount), hsize_t(bufCount), hsize_t(segCount),
                                  hsize_t(colCount)};
        H5Handle fileSpace = spaceHandle(H5Dget_space(ds));
        // The memory space has exactly the shape of the selection, so the block lands packed in
        // out with columns varying fastest.
        H5Handle memSpace = spaceHandle(H5Screate_simple(4, count, nullptr));
        if (!fileSpace || !memSpace ||
            H5Sselect_hyperslab(fileSpace.get(), H5S_SELECT_SET, start, nullptr, count, nullptr) < 0 ||
            H5Dread(ds, H5T_NATIVE_FLOAT, memSpace.get(), fileSpace.get(), H5P_DEFAULT, out) < 0)
            return VM_IO_ERROR;
        return VM_SUCCESS;
    });
}

// A hyperslab of a rank-2 double dataset [writes][bufs].
int readWriteBufDoubles(DataFile &f, const std::string &dsPath, int bufOffset, int bufCount, int writeOffset,
                        int writeCount, double *out)
{
    // The dataset is opened before the ranges are checked, so a missing dataset returns VM_NO_DATA
    // even when the ranges are also bad.
    H5Handle ds = openDataset(f.id(), dsPath);
    if (!ds)
        return VM_NO_DATA;
    const auto inside = [](int offset, int count, int bound) {
        return offset >= 0 && count >= 1 && count <= bound && offset <= bound - count;
    };
    // Uses the same overflow-safe bounds test as readBlock, against the file's buf and write
    // counts.
    if (!inside(bufOffset, bufCount, f.nbrBufs()) || !inside(writeOffset, writeCount, f.nbrWrites()))
        return VM_OUT_OF_BOUNDS;
    const hsize_t start[2] = {hsize_t(writeOffset), hsize_t(bufOffset)};
    const hsize_t count[2] = {hsize_t(writeCount), hsize_t(bufCount)};
    H5Handle fileSpace = spaceHandle(H5Dget_space(ds.get()));
    H5Handle memSpace = spaceHandle(H5Screate_simple(2, count, nullptr));
    // out receives writeCount × bufCount doubles, ordered write-major.
    if (H5Sselect_hyperslab(fileSpace.get(), H5S_SELECT_SET, start, nullptr, count, nullptr) < 0 ||
        H5Dread(ds.get(), H5T_NATIVE_DOUBLE, memSpace.get(), fileSpace.get(), H5P_DEFAULT, out) < 0)
        return VM_IO_ERROR;
    return VM_SUCCESS;
}

// Log entries offset .. offset + count - 1, read in slices so the scratch stays small.
int readLogEntries(const char *path, int offset, int count, int64_t *timeStamps, char *texts)
{
    // timeStamps and texts must hold count entries; texts holds count slots of layout::textSlot
    // bytes each.
    return withFile(path, [&](DataFile &f) -> int {
        const int stored = f.descriptor().NbrLogEntries;
        // offset may equal stored only together with count 0. The test count > stored - offset
        // avoids overflowing offset + count.
        if (offset < 0 || offset > stored || count > stored - offset)
            return VM_OUT_OF_BOUNDS;
        // An empty request succeeds without opening the log dataset.
        if (count == 0)
            return VM_SUCCESS;
        H5Handle ds = openDataset(f.id(), join(layout::logGroup, layout::logEntries));
        if (!ds)
            return VM_NO_DATA;
        H5Handle type = logEntryType();
        H5Handle fileSpace = spaceHandle(H5Dget_space(ds.get()));
        if (!type || !fileSpace)
            return VM_IO_ERROR;
        // Reads at most 1024 entries per pass, and the scratch vector is sized to the smaller of
        // count and that limit. For example, count 2500 is read as 1024, 1024 and 452.
        constexpr int slice = 1024;
        std::vector<LogEntry> entries(static_cast<std::size_t>(std::min(count, slice)));
        for (int done = 0; done < count;) {
            const int n = std::min(count - done, slice);
            const hsize_t start[1] = {hsize_t(offset + done)};
            const hsize_t size[1] = {hsize_t(n)};
            // A new memory space is made for each slice because the last slice can be shorter than
            // the others.
            H5Handle memSpace = spaceHandle(H5Screate_simple(1, size, nullptr));
            if (!memSpace ||
                H5Sselect_hyperslab(fileSpace.get(), H5S_SELECT_SET, start, nullptr, size, nullptr) < 0 ||
                H5Dread(ds.get(), type.get(), memSpace.get(), fileSpace.get(), H5P_DEFAULT, entries.data()) <
                    0)
                return VM_IO_ERROR;
            for (int i = 0; i < n; ++i) {
                const LogEntry &e = entries[static_cast<std::size_t>(i)];
                timeStamps[done + i] = e.timeStamp;
                // Each text goes into its own fixed-stride slot. slotText takes the text from the
                // entry's fixed-size field before it is copied.
                copyTextSlot(texts + static_cast<std::size_t>(done + i) * layout::textSlot, layout::textSlot,
                             slotText(e.text, sizeof e.text));
            }
            done += n;
        }
        return VM_SUCCESS;
    });
}

} // namespace

extern "C" {

// Opens or reuses the file through the registry and asks it to load its peak data ahead of later
// reads.
int VmPrefetchH5(const char *path)
{
    return withFile(path, [](DataFile &f) -> int {
        f.warmPeakData();
        return VM_SUCCESS;
    });
}

// Copies the whole cached descriptor into the caller's struct.
int VmGetH5Descriptor(const char *path, TH5Descriptor *descriptor)
{
    if (!descriptor)
        return VM_INVALID_PARAM;
    return withFile(path, [&](DataFile &f) -> int {
        *descriptor = f.descriptor();
        return VM_SUCCESS;
    });
}

int VmGetIntAttributeFromH5(const char *path, const char *group, const char *name, int *value)
{
    int rcRange = VM_SUCCESS;
    // readIntAttr returns a wider value, which is narrowed only when it fits in int. An
    // out-of-range value sets rcRange and yields an empty result.
    const int rc = readAttribute(path, group, name, value, [&](hid_t f, const char *g, const char *n) {
        const auto v = readIntAttr(f, g, n);
        if (v && (*v < std::numeric_limits<int>::min() || *v > std::numeric_limits<int>::max())) {
            rcRange = VM_INVALID_VALUE;
            return std::optional<int>{};
        }
        return v ? std::optional<int>(static_cast<int>(*v)) : std::nullopt;
    });
    // A range failure makes the lambda return VM_NOT_AVAILABLE, so rcRange is checked first to
    // report VM_INVALID_VALUE instead.
    return rcRange != VM_SUCCESS ? rcRange : rc;
}

int VmGetUint64AttributeFromH5(const char *path, const char *group, const char *name, uint64_t *value)
{
    return readAttribute(path, group, name, value,
                         [](hid_t f, const char *g, const char *n) { return readUintAttr(f, g, n); });
}

int VmGetFloatAttributeFromH5(const char *path, const char *group, const char *name, float *value)
{
    return readAttribute(path, group, name, value,
                         [](hid_t f, const char *g, const char *n) { return readFloatAttr(f, g, n); });
}

int VmGetDoubleAttributeFromH5(const char *path, const char *group, const char *name, double *value)
{
    return readAttribute(path, group, name, value,
                         [](hid_t f, const char *g, const char *n) { return readDoubleAttr(f, g, n); });
}

int VmGetStringAttributeFromH5(const char *path, const char *group, const char *name, char *value)
{
    if (!group || !name || !value)
        return VM_INVALID_PARAM;
    return withFile(path, [&](DataFile &f) -> int {
        // The string is read with a length limit of 65536, then copied into the caller's buffer as
        // one slot of layout::textSlot bytes, which the buffer must hold.
        const auto text = readStringAttr(f.id(), group, name, 1 << 16);
        if (!text)
            return VM_NOT_AVAILABLE;
        copyTextSlot(value, layout::textSlot, *text);
        return VM_SUCCESS;
    });
}

int VmGetTofSpectrumFromH5(const char *path, float *spectrum, int segStart, int segEnd, int bufStart,
                           int bufEnd, int writeStart, int writeEnd, bool linked, bool normalize)
{
    // Sums or averages TOF spectra of the first channel over the selection; spectrum must hold one
    // float per sample.
    return readSelectionSum(path, spectrum, false, false, {segStart, segEnd}, {bufStart, bufEnd},
                            {writeStart, writeEnd}, linked, normalize);
}

int VmGetTofSpectrum2FromH5(const char *path, float *spectrum, int segStart, int segEnd, int bufStart,
                            int bufEnd, int writeStart, int writeEnd, bool linked, bool normalize)
{
    return readSelectionSum(path, spectrum, true, false, {segStart, segEnd}, {bufStart, bufEnd},
                            {writeStart, writeEnd}, linked, normalize);
}

// Sums or averages stick (peak) rows, so sticks must hold one float per peak.
int VmGetStickSpectrumFromH5(const char *path, float *sticks, int segStart, int segEnd, int bufStart,
                             int bufEnd, int writeStart, int writeEnd, bool linked, bool normalize)
{
    return readSelectionSum(path, sticks, false, true, {segStart, segEnd}, {bufStart, bufEnd},
                            {writeStart, writeEnd}, linked, normalize);
}

int VmGetStickSpectrum2FromH5(const char *path, float *sticks, int segStart, int segEnd, int bufStart,
                              int bufEnd, int writeStart, int writeEnd, bool linked, bool normalize)
{
    return readSelectionSum(path, sticks, true, true, {segStart, segEnd}, {bufStart, bufEnd},
                            {writeStart, writeEnd}, linked, normalize);
}

int VmGetSumSpectrumFromH5(const char *path, double *spectrum, bool normalize)
{
    // spectrum must hold NbrSamples doubles.
    return readSumSpectrum(path, spectrum, false, normalize);
}

int VmGetSumSpectrum2FromH5(const char *path, double *spectrum, bool normalize)
{
    return readSumSpectrum(path, spectrum, true, normalize);
}

int VmGetSpecXaxisFromH5(const char *path, double *axis, int type, char *label, double maxMass, int write)
{
    // Rejects types outside the span from VM_XAXIS_MASS2 to VM_XAXIS_FREQUENCY_KHZ before the file
    // is opened. The default case below catches any value inside that span that has no case.
    if (!axis || type < VM_XAXIS_MASS2 || type > VM_XAXIS_FREQUENCY_KHZ)
        return VM_INVALID_PARAM;
    return withFile(path, [&](DataFile &f) -> int {
        const int n = f.nbrSamples();
        if (n <= 0)
            return VM_NO_DATA;
        // write -1 is accepted and passed on to the calibration lookup.
        if (write < -1 || write >= f.nbrWrites())
            return VM_OUT_OF_BOUNDS;
        int mode = 0;
        std::vector<double> params;
        // Only the MASS2 axis asks for the second calibration. Every axis type fetches a
        // calibration, so a failure there stops even the sample-index axis.
        int rc = f.calibration(type == VM_XAXIS_MASS2, write, mode, params);
        if (rc != VM_SUCCESS)
            return rc;
        const double dt = f.sampleInterval();
        const char *text = "Sample index";
        switch (type) {
        case VM_XAXIS_SAMPLE:
            for (int i = 0; i < n; ++i)
                axis[i] = i;
            break;
        case VM_XAXIS_MASS:
        case VM_XAXIS_MASS2:
            text = "m/z [Th]";
            for (int i = 0; i < n; ++i) {
                const double m = sampleToMass(i, mode, params);
                // A positive maxMass caps each mass, while zero or a negative value leaves masses
                // unbounded.
                axis[i] = (maxMass > 0 && m > maxMass) ? maxMass : m;
            }
            break;
        case VM_XAXIS_TOF_US: {
            // Flight time counts from the sample of mass 0, as the spectrum display converts units.
            text = "Time of flight [\xC2\xB5s]";
            // t0 is the possibly fractional sample position of mass 0. Times before it come out
            // negative.
            const double t0 = massToSample(0.0, mode, params);
            for (int i = 0; i < n; ++i)
                axis[i] = (i - t0) * dt * 1e6;
            break;
        }
        case VM_XAXIS_FREQUENCY_KHZ: {
            text = "Frequency [kHz]";
            if (!(dt > 0) || n < 2)
                return VM_INVALID_VALUE;
            // Spreads frequencies linearly so that the last point, n-1, lands on 0.001 / (2·dt).
            // For example, with dt = 1e-9 this is 500000 kHz, half the sample rate, if dt is in
            // seconds.
            const double scale = 0.001 / ((n - 1) * 2.0 * dt);
            for (int i = 0; i < n; ++i)
                axis[i] = i * scale;
            break;
        }
        default:
            return VM_INVALID_PARAM;
        }
        // The label is optional. When given, it receives the unit text in a slot of
        // layout::labelSlot bytes.
        if (label)
            copyTextSlot(label, layout::labelSlot, text);
        return VM_SUCCESS;
    });
}

int VmGetSegmentProfileFromH5(const char *path, float *profile, int peak, int bufStart, int bufEnd,
                              int writeStart, int writeEnd, bool linked)
{
    // The empty segment range is replaced by the full range inside readProfile, giving one point
    // per segment.
    return readProfile(path, profile, false, peak, ProfileKind::Segment, {}, {bufStart, bufEnd},
                       {writeStart, writeEnd}, linked);
}

int VmGetSegmentProfile2FromH5(const char *path, float *profile, int peak, int bufStart, int bufEnd,
                               int writeStart, int writeEnd, bool linked)
{
    return readProfile(path, profile, true, peak, ProfileKind::Segment, {}, {bufStart, bufEnd},
                       {writeStart, writeEnd}, linked);
}

int VmGetBufProfileFromH5(const char *path, float *profile, int peak, int segStart, int segEnd,
                          int writeStart, int writeEnd)
{
    // Buf profiles always pass linked as false, since readProfile would force it off anyway.
    return readProfile(path, profile, false, peak, ProfileKind::Buf, {segStart, segEnd}, {},
                       {writeStart, writeEnd}, false);
}

int VmGetBufProfile2FromH5(const char *path, float *profile, int peak, int segStart, int segEnd,
                           int writeStart, int writeEnd)
{
    return readProfile(path, profile, true, peak, ProfileKind::Buf, {segStart, segEnd}, {},
                       {writeStart, writeEnd}, false);
}

int VmGetWriteProfileFromH5(const char *path, float *profile, int peak, int segStart, int segEnd,
                            int bufStart, int bufEnd)
{
    return readProfile(path, profile, false, peak, ProfileKind::Write, {segStart, segEnd}, {bufStart, bufEnd},
                       {}, false);
}

int VmGetWriteProfile2FromH5(const char *path, float *profile, int peak, int segStart, int segEnd,
                             int bufStart, int bufEnd)
{
    return readProfile(path, profile, true, peak, ProfileKind::Write, {segStart, segEnd}, {bufStart, bufEnd},
                       {}, false);
}

int VmGetBufWriteProfileFromH5(const char *path, float *profile, int peak, int segStart, int segEnd)
{
    // profile must hold nbrBufs × nbrWrites points, ordered write-major, each of one or nbrPeaks
    // floats.
    return readProfile(path, profile, false, peak, ProfileKind::BufWrite, {segStart, segEnd}, {}, {}, false);
}

int VmGetBufWriteProfile2FromH5(const char *path, float *profile, int peak, int segStart, int segEnd)
{
    return readProfile(path, profile, true, peak, ProfileKind::BufWrite, {segStart, segEnd}, {}, {}, false);
}

int VmGetPeakData(const char *path, int peakOffset, int peakCount, int segOffset, int segCount, int bufOffset,
                  int bufCount, int writeOffset, int writeCount, float *data)
{
    // Reads a raw block of peak values; data must hold the product of the four counts.
    return readBlock(path, false, true, peakOffset, peakCount, segOffset, segCount, bufOffset, bufCount,
                     writeOffset, writeCount, data);
}

int VmGetPeakData2(const char *path, int peakOffset, int peakCount, int segOffset, int segCount,
                   int bufOffset, int bufCount, int writeOffset, int writeCount, float *data)
{
    return readBlock(path, true, true, peakOffset, peakCount, segOffset, segCount, bufOffset, bufCount,
                     writeOffset, writeCount, data);
}

int VmGetTofData(const char *path, int sampleOffset, int sampleCount, int segOffset, int segCount,
                 int bufOffset, int bufCount, int writeOffset, int writeCount, float *data)
{
    // Reads a raw block of TOF samples, using the same layout and size rules as VmGetPeakData.
    return readBlock(path, false, false, sampleOffset, sampleCount, segOffset, segCount, bufOffset, bufCount,
                     writeOffset, writeCount, data);
}

int VmGetTofData2(const char *path, int sampleOffset, int sampleCount, int segOffset, int segCount,
                  int bufOffset, int bufCount, int writeOffset, int writeCount, float *data)
{
    return readBlock(path, true, false, sampleOffset, sampleCount, segOffset, segCount, bufOffset, bufCount,
                     writeOffset, writeCount, data);
}

int VmReadRawData(const char *path, int channel, int buf, int write, int *byteSize, void *buffer)
{
    // channel selects one of the two raw datasets; byteSize is both input and output.
    if (!byteSize || (channel != 1 && channel != 2))
        return VM_INVALID_PARAM;
    return withFile(path, [&](DataFile &f) -> int {
        H5Handle ds =
            openDataset(f.id(), join(layout::rawGroup, channel == 1 ? layout::rawCh1 : layout::rawCh2));
        if (!ds)
            return VM_NO_DATA;
        const std::vector<hsize_t> dims = datasetDims(ds.get());
        H5Handle type = typeHandle(H5Dget_type(ds.get()));
        const std::size_t width = type ? H5Tget_size(type.get()) : 0;
        // The raw dataset must be integer, 2 or 4 bytes wide, shaped [writes][bufs][samples] with
        // the file's buf count. The sample count is capped at INT_MAX/4 so that the byte size
        // below fits in an int.
        if (dims.size() != 3 || dims[1] != static_cast<hsize_t>(f.nbrBufs()) ||
            H5Tget_class(type.get()) != H5T_INTEGER || (width != 2 && width != 4) ||
            dims[2] > static_cast<hsize_t>(std::numeric_limits<int>::max() / 4))
            return VM_FILE_CORRUPT;
        // Callers allocate the size of a buf: at least one buf's worth must be stored.
        if (storedElements(ds.get()) < dims[2])
            return VM_FILE_CORRUPT;
        // write is checked both against the descriptor's write count and against the dataset's
        // first dimension.
        if (buf < 0 || buf >= f.nbrBufs() || write < 0 || write >= f.nbrWrites() ||
            static_cast<hsize_t>(write) >= dims[0])
            return VM_OUT_OF_BOUNDS;
        const int needed = static_cast<int>(dims[2] * width);
        // Size query: with a null buffer or too small a byteSize, the needed byte count is written
        // back with VM_SIZE, so callers can ask first and then allocate.
        if (!buffer || *byteSize < needed) {
            *byteSize = needed;
            return VM_SIZE;
        }
        *byteSize = needed;
        if (needed == 0)
            return VM_SUCCESS;
        const hsize_t start[3] = {hsize_t(write), hsize_t(buf), 0};
        const hsize_t count[3] = {1, 1, dims[2]};
        H5Handle fileSpace = spaceHandle(H5Dget_space(ds.get()));
        H5Handle memSpace = spaceHandle(H5Screate_simple(3, count, nullptr));
        // The samples are read as native unsigned integers of the same width as the stored type.
        const hid_t memType = width == 2 ? H5T_NATIVE_UINT16 : H5T_NATIVE_UINT32;
        if (H5Sselect_hyperslab(fileSpace.get(), H5S_SELECT_SET, start, nullptr, count, nullptr) < 0 ||
            H5Dread(ds.get(), memType, memSpace.get(), fileSpace.get(), H5P_DEFAULT, buffer) < 0)
            return VM_IO_ERROR;
        return VM_SUCCESS;
    });
}

int VmGetTimingData(const char *path, int bufOffset, int bufCount, int writeOffset, int writeCount,
                    double *times)
{
    if (!times)
        return VM_INVALID_PARAM;
    return withFile(path, [&](DataFile &f) -> int {
        // times receives writeCount × bufCount doubles, ordered write-major.
        return readWriteBufDoubles(f, join(layout::timing, layout::bufTimes), bufOffset, bufCount,
                                   writeOffset, writeCount, times);
    });
}

int VmGetBufTimeFromH5(const char *path, double *time, int buf, int write)
{
    // Reads the time of a single buf of a single write into *time.
    return VmGetTimingData(path, buf, 1, write, 1, time);
}

int VmGetPeakParametersFromH5(const char *path, TPeakPar *peak, int index)
{
    if (!peak)
        return VM_INVALID_PARAM;
    return withFile(path, [&](DataFile &f) -> int {
        const std::vector<TPeakPar> &table = f.peakTable();
        // index -1 copies the whole table, so peak must hold one entry per peak.
        if (index == -1) {
            std::copy(table.begin(), table.end(), peak);
            return VM_SUCCESS;
        }
        if (index < 0 || static_cast<std::size_t>(index) >= table.size())
            return VM_OUT_OF_BOUNDS;
        *peak = table[static_cast<std::size_t>(index)];
        return VM_SUCCESS;
    });
}

int VmH5GetMassCalibPar(const char *path, int segment, int buf, int write, int *mode, int *count,
                        double *params)
{
    if (!mode || !count)
        return VM_INVALID_PARAM;
    return withFile(path, [&](DataFile &f) -> int {
        // -1 and 0 are always accepted for segment and buf, and larger values must lie inside the
        // file's counts.
        if (segment < -1 || (segment > 0 && segment >= f.nbrSegments()) || buf < -1 ||
            (buf > 0 && buf >= f.nbrBufs()))
            return VM_OUT_OF_BOUNDS;
        int m = 0;
        std::vector<double> p;
        // Always reads the first calibration for the given write.
        const int rc = f.calibration(false, write, m, p);
        if (rc != VM_SUCCESS)
            return rc;
        const int n = static_cast<int>(p.size());
        *mode = m;
        // Uses the same size protocol as VmReadRawData. *mode is set even when VM_SIZE is
        // returned.
        if (!params || *count < n) {
            *count = n;
            return VM_SIZE;
        }
        *count = n;
        std::copy(p.begin(), p.end(), params);
        return VM_SUCCESS;
    });
}

int VmGetAcquisitionLogFromH5(const char *path, int index, int64_t *timeStamp, char *text)
{
    if (!timeStamp || !text)
        return VM_INVALID_PARAM;
    // Reads one entry; text must hold layout::textSlot bytes.
    return readLogEntries(path, index, 1, timeStamp, text);
}

int VmGetAcquisitionLogBlockFromH5(const char *path, int offset, int count, int64_t *timeStamps, char *texts)
{
    // A zero count allows null output pointers, since readLogEntries returns before writing
    // anything.
    if (count < 0 || (count > 0 && (!timeStamps || !texts)))
        return VM_INVALID_PARAM;
    return readLogEntries(path, offset, count, timeStamps, texts);
}

int VmGetPeakTableFromH5(const char *path, int offset, int count, TPeakPar *peaks)
{
    if (count < 0 || (count > 0 && !peaks))
        return VM_INVALID_PARAM;
    return withFile(path, [&](DataFile &f) -> int {
        const std::vector<TPeakPar> &table = f.peakTable();
        // offset may equal the table size only when count is 0, and the subtraction form avoids
        // overflowing offset + count.
        if (offset < 0 || static_cast<std::size_t>(offset) > table.size() ||
            static_cast<std::size_t>(count) > table.size() - static_cast<std::size_t>(offset))
            return VM_OUT_OF_BOUNDS;
        std::copy_n(table.begin() + offset, count, peaks);
        return VM_SUCCESS;
    });
}

int VmCloseH5(const char *path)
{
    if (!path)
        return VM_INVALID_PARAM;
    return guarded([&]() -> int {
        // Closes only this path's entry in the registry; the other open files stay registered.
        registry().close(path);
        return VM_SUCCESS;
    });
}

int VmCloseAll(void)
{
    return guarded([]() -> int {
        // Drops every file the registry holds, so later calls must reopen them.
        registry().closeAll();
        return VM_SUCCESS;
    });
}

} // extern "C"
