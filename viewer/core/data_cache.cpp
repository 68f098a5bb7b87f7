// SPDX-License-Identifier: GPL-3.0-or-later
#include "data_cache.h"

#include <algorithm>
#include <atomic>
#include <fstream>
#include <new>
#include <stdexcept>
#include <sys/resource.h>
#include <unistd.h>

namespace corvix {

namespace {

// Rule 1: an array of the wanted length keeps its content; otherwise it is emptied and set to the
// new length with zeros.
void size1(Array1 &a, int64_t n)
{
    if (int64_t(a.size()) == n)
        return;
    Array1().swap(a);
    a.assign(size_t(n), 0.0);
}

// Rule 2: unchanged when the row count matches and (no rows or row 0 already has the length);
// otherwise rebuilt row by row.
void size2(Array2 &a, int64_t rows, int64_t cols)
{
    if (int64_t(a.size()) == rows && (rows == 0 || int64_t(a[0].size()) == cols))
        return;
    Array2().swap(a);
    a.resize(size_t(rows));
    for (auto &row : a)
        row.assign(size_t(cols), 0.0);
}

// Plain resize: existing values stay, new elements are zero.
void grow(Array1 &a, int64_t n)
{
    a.resize(size_t(n), 0.0);
}

} // namespace

ImageSize imageSizeFor(const TViewerGlobals &v, int32_t imageDisplayWidth, int32_t imageDisplayHeight)
{
    const int64_t peaks = v.NbrPeaks, segs = v.NbrSegments, bufs = v.NbrBufs, writes = v.NbrWrites;
    switch (v.ImageType) {
    case 0:
    case 9:
        return {peaks, segs};
    case 1:
        return {peaks, bufs};
    case 2:
        return {peaks, writes};
    case 3:
        return {peaks, bufs * writes};
    case 4:
        return {imageDisplayWidth, imageDisplayHeight};
    case 5:
        return {segs, bufs};
    case 6:
        return {segs, writes};
    case 7:
        return {segs, bufs * writes};
    case 8:
        return {bufs, writes};
    default:
        return {0, 0};
    }
}

uint64_t cacheBytesFor(const TViewerGlobals &v, int32_t imageDisplayWidth, int32_t imageDisplayHeight)
{
    // In doubles: products of 32-bit dimensions cannot overflow, and the rounding is far below
    // anything that matters for a limit.
    using Wide = double;
    const auto n = [](int64_t x) { return Wide(x < 0 ? 0 : x); };
    const ImageSize img = imageSizeFor(v, imageDisplayWidth, imageDisplayHeight);
    const Wide samples = n(v.NbrSamples), peaks = n(v.NbrPeaks), segs = n(v.NbrSegments);
    const Wide tofs = v.HasSecondTof ? 2 : 1;
    const Wide bufPoints = v.LinkBufWrite ? n(v.NbrBufs) * n(v.NbrWrites) : n(v.NbrBufs);
    const Wide writePoints = v.LinkBufWrite ? 0 : n(v.NbrWrites);
    const Wide rows = peaks * tofs;
    // Spectra, axes and sums per TOF; both reset copies and the background.
    Wide doubles = samples * (3 * tofs + 3) + 3 * n(v.NbrRawSamples);
    // Sticks and bars per TOF; borders and the background sticks.
    doubles += peaks * (6 * tofs + 4);
    // Profiles (with the all-data segment profiles) and the row headers of their arrays.
    doubles += rows * (2 * segs + bufPoints + writePoints + 12);
    // Axes and math traces.
    doubles += Wide(1 + kMathTraceCount) * (segs + bufPoints + writePoints);
    doubles += Wide(3) * n(img.Width) * n(img.Height);
    const Wide bytes = doubles * sizeof(double);
    return bytes >= 0x1p63 ? uint64_t(INT64_MAX) : uint64_t(bytes);
}

namespace {

// A byte count in a control file ("max" or a missing file: none).
uint64_t limitFromFile(const char *path)
{
    std::ifstream in(path);
    uint64_t value = 0;
    return in >> value ? value : UINT64_MAX;
}

} // namespace

namespace {
std::atomic<uint64_t> g_cacheCeiling{0};
} // namespace

void setCacheByteCeiling(uint64_t bytes)
{
    g_cacheCeiling = bytes;
}

uint64_t cacheByteLimit()
{
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGE_SIZE);
    uint64_t memory = pages > 0 && pageSize > 0 ? uint64_t(pages) * uint64_t(pageSize) : uint64_t{8} << 30;
    // A memory limit of the control group or the process is what the allocations meet first.
    memory = std::min({memory, limitFromFile("/sys/fs/cgroup/memory.max"),
                       limitFromFile("/sys/fs/cgroup/memory/memory.limit_in_bytes")});
    for (const int resource : {RLIMIT_AS, RLIMIT_DATA}) {
        rlimit limit{};
        if (getrlimit(resource, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
            memory = std::min<uint64_t>(memory, limit.rlim_cur);
    }
    const uint64_t ceiling = g_cacheCeiling;
    return ceiling ? std::min(memory / 2, ceiling) : memory / 2;
}

bool AllocateDynamicArrays(TDataCache &c, const TViewerGlobals &v, int32_t imageDisplayWidth,
                           int32_t imageDisplayHeight)
{
    if (v.NbrSamples < 0 || v.NbrRawSamples < 0 || v.NbrPeaks < 0 || v.NbrSegments < 0 || v.NbrBufs < 0 ||
        v.NbrWrites < 0)
        return false;
    const ImageSize img = imageSizeFor(v, imageDisplayWidth, imageDisplayHeight);
    if (img.Width < 0 || img.Height < 0 || img.Width > INT32_MAX || img.Height > INT32_MAX)
        return false;
    // Refused before any array changes: sizes a file or recorder declares can be far beyond memory.
    if (cacheBytesFor(v, imageDisplayWidth, imageDisplayHeight) > cacheByteLimit())
        return false;

    // 64-bit products: dimensions from a file or the recorder may be large enough to overflow int.
    const int64_t samples = v.NbrSamples;
    const int64_t samples2 = v.HasSecondTof ? samples : 0;
    const int64_t peaks = v.NbrPeaks;
    const int64_t rows = peaks * (v.HasSecondTof ? 2 : 1);
    const int64_t bufPoints = v.LinkBufWrite ? int64_t(v.NbrBufs) * v.NbrWrites : v.NbrBufs;
    const int64_t writePoints = v.LinkBufWrite ? 0 : v.NbrWrites;

    ++c.SpecXaxisGeneration;
    ++c.SpecXaxis2Generation;
    ++c.RawXaxisGeneration;
    try {
        size1(c.SpecXaxis, samples);
        size1(c.SpecXaxis2, samples2);
        size1(c.SumSpectrum, samples);
        size1(c.SumSpectrum2, samples2);
        size1(c.TofSpectrum, samples);
        size1(c.TofSpectrum2, samples2);
        size1(c.RawXaxis, v.NbrRawSamples);
        size1(c.RawCh1, v.NbrRawSamples);
        size1(c.RawCh2, v.NbrRawSamples);
        size1(c.StickX, 3 * peaks);
        size1(c.StickY, 3 * peaks);
        size1(c.StickX2, v.HasSecondTof ? 3 * peaks : 0);
        size1(c.StickY2, v.HasSecondTof ? 3 * peaks : 0);
        size1(c.BorderX, peaks);
        size1(c.BorderY, peaks);
        size1(c.BorderHalfWidth, peaks);

        size2(c.SegmentProfiles, rows, v.NbrSegments);
        size2(c.SegmentProfilesAll, rows, v.NbrSegments);
        size1(c.SegmentXaxis, v.NbrSegments);
        size2(c.BufProfiles, rows, bufPoints);
        size1(c.BufXaxis, bufPoints);
        if (v.LinkBufWrite) {
            Array2().swap(c.WriteProfiles);
            Array1().swap(c.WriteXaxis);
        } else {
            size2(c.WriteProfiles, rows, writePoints);
            size1(c.WriteXaxis, writePoints);
        }

        // Rule 3.
        grow(c.SumSpectrumAtReset, samples);
        grow(c.SumSpectrum2AtReset, samples);
        c.SpectraAtReset = 0;
        grow(c.BackgroundSpectrum, samples);
        grow(c.BackgroundSticks, peaks);

        // Rule 4.
        for (int i = 0; i < kMathTraceCount; ++i) {
            size1(c.MathTraceSegment[size_t(i)], v.NbrSegments);
            size1(c.MathTraceBuf[size_t(i)], bufPoints);
            if (v.LinkBufWrite)
                Array1().swap(c.MathTraceWrite[size_t(i)]);
            else
                size1(c.MathTraceWrite[size_t(i)], writePoints);
        }

        // Rule 5.
        const int64_t pixels = img.Width * img.Height;
        c.ImageWidth = 0;
        c.ImageHeight = 0;
        size1(c.ImageX, pixels);
        size1(c.ImageY, pixels);
        size1(c.ImageZ, pixels);
        for (int64_t r = 0; r < img.Height; ++r)
            for (int64_t col = 0; col < img.Width; ++col) {
                const size_t k = size_t(r * img.Width + col);
                c.ImageX[k] = double(col + 1);
                c.ImageY[k] = double(r + 1);
                c.ImageZ[k] = 0.0;
            }
        c.ImageWidth = int32_t(img.Width);
        c.ImageHeight = int32_t(img.Height);
    } catch (const std::bad_alloc &) {
        return false;
    } catch (const std::length_error &) {
        return false;
    }
    return true;
}

} // namespace corvix
