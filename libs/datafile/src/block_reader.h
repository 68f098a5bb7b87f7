// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "corvix_types.h"
#include "h5_handle.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace corvix::datafile {

// An inclusive index range.
struct IndexRange
{
    int first = 0;
    int last = 0;
    int count() const { return last - first + 1; }
};

// Bufs first..last of one write.
struct BufRun
{
    int write = 0;
    int firstBuf = 0;
    int lastBuf = 0;
};

// True when 0 <= first <= last < bound.
inline bool rangeValid(IndexRange range, int bound)
{
    return range.first >= 0 && range.last >= range.first && range.last < bound;
}

// The (write, buf) runs of a selection: the rectangle bufs x writes, or with linked bufs and writes
// the sequence from (writes.first, bufs.first) to (writes.last, bufs.last). Empty when the
// selection is not valid for the dimensions.
std::vector<BufRun> selectBufs(int nbrBufs, int nbrWrites, IndexRange bufs, IndexRange writes, bool linked);

// Number of (write, buf) pairs in the runs.
int64_t bufCount(const std::vector<BufRun> &runs);

// Largest temporary block read at once, in floats.
inline constexpr std::size_t maxBlockFloats = std::size_t{4} << 20;

// Reads the float dataset [writes][bufs][segments][columns] over the runs, the segment range and
// columns [column0, column0 + nbrColumns) in bounded blocks, and hands every row of columns to
// sink(write, buf, segment, const float *row).
template <typename Sink>
int forEachRow(hid_t dataset, const std::vector<BufRun> &runs, IndexRange segments, hsize_t column0,
               hsize_t nbrColumns, Sink &&sink)
{
    if (dataset < 0 || nbrColumns == 0)
        return VM_INVALID_PARAM;
    H5Handle fileSpace = spaceHandle(H5Dget_space(dataset));
    if (!fileSpace)
        return VM_IO_ERROR;
    const std::size_t rowFloats = static_cast<std::size_t>(nbrColumns);
    // Segments per block: all of them when a buf's block fits, else as many as fit (at least one).
    const std::size_t segsPerBlock =
        std::max<std::size_t>(1, std::min<std::size_t>(segments.count(), maxBlockFloats / rowFloats));
    const std::size_t bufsPerBlock =
        segsPerBlock < static_cast<std::size_t>(segments.count())
            ? 1
            : std::max<std::size_t>(1, maxBlockFloats / (rowFloats * segsPerBlock));
    std::vector<float> block;
    for (const BufRun &run : runs) {
        for (int b0 = run.firstBuf; b0 <= run.lastBuf;) {
            const int nb = static_cast<int>(std::min<std::size_t>(bufsPerBlock, run.lastBuf - b0 + 1));
            for (int s0 = segments.first; s0 <= segments.last;) {
                const int ns = static_cast<int>(std::min<std::size_t>(segsPerBlock, segments.last - s0 + 1));
                const hsize_t start[4] = {static_cast<hsize_t>(run.write), static_cast<hsize_t>(b0),
                                          static_cast<hsize_t>(s0), column0};
                const hsize_t count[4] = {1, static_cast<hsize_t>(nb), static_cast<hsize_t>(ns), nbrColumns};
                block.resize(static_cast<std::size_t>(nb) * ns * rowFloats);
                H5Handle memSpace = spaceHandle(H5Screate_simple(4, count, nullptr));
                if (H5Sselect_hyperslab(fileSpace.get(), H5S_SELECT_SET, start, nullptr, count, nullptr) <
                        0 ||
                    H5Dread(dataset, H5T_NATIVE_FLOAT, memSpace.get(), fileSpace.get(), H5P_DEFAULT,
                            block.data()) < 0)
                    return VM_IO_ERROR;
                const float *row = block.data();
                for (int b = 0; b < nb; ++b)
                    for (int s = 0; s < ns; ++s, row += rowFloats)
                        sink(run.write, b0 + b, s0 + s, row);
                s0 += ns;
            }
            b0 += nb;
        }
    }
    return VM_SUCCESS;
}

// Like forEachRow over all segments of bufs 0..nbrBufs-1 of one write, but reads only the columns
// of the disjoint ascending spans [first, last] (one selection per block) and hands each row packed:
// the columns of the spans one after the other, packedColumns in all.
template <typename Span, typename Sink>
int forEachPackedRow(hid_t dataset, int write, int nbrBufs, int nbrSegments, const std::vector<Span> &spans,
                     hsize_t packedColumns, std::vector<float> &block, Sink &&sink)
{
    if (dataset < 0 || spans.empty() || packedColumns == 0 || nbrBufs <= 0 || nbrSegments <= 0)
        return VM_INVALID_PARAM;
    H5Handle fileSpace = spaceHandle(H5Dget_space(dataset));
    if (!fileSpace)
        return VM_IO_ERROR;
    const std::size_t rowFloats = static_cast<std::size_t>(packedColumns);
    const std::size_t segsPerBlock =
        std::max<std::size_t>(1, std::min<std::size_t>(nbrSegments, maxBlockFloats / rowFloats));
    const std::size_t bufsPerBlock =
        segsPerBlock < static_cast<std::size_t>(nbrSegments)
            ? 1
            : std::max<std::size_t>(1, maxBlockFloats / (rowFloats * segsPerBlock));
    for (int b0 = 0; b0 < nbrBufs;) {
        const int nb = static_cast<int>(std::min<std::size_t>(bufsPerBlock, nbrBufs - b0));
        for (int s0 = 0; s0 < nbrSegments;) {
            const int ns = static_cast<int>(std::min<std::size_t>(segsPerBlock, nbrSegments - s0));
            H5S_seloper_t op = H5S_SELECT_SET;
            for (const Span &span : spans) {
                const hsize_t start[4] = {static_cast<hsize_t>(write), static_cast<hsize_t>(b0),
                                          static_cast<hsize_t>(s0), static_cast<hsize_t>(span.first)};
                const hsize_t count[4] = {1, static_cast<hsize_t>(nb), static_cast<hsize_t>(ns),
                                          static_cast<hsize_t>(span.last - span.first + 1)};
                if (H5Sselect_hyperslab(fileSpace.get(), op, start, nullptr, count, nullptr) < 0)
                    return VM_IO_ERROR;
                op = H5S_SELECT_OR;
            }
            const hsize_t total[1] = {static_cast<hsize_t>(nb) * static_cast<hsize_t>(ns) * packedColumns};
            // Sized once for the largest block: no fill of the buffer per read.
            if (block.size() < total[0])
                block.resize(total[0]);
            H5Handle memSpace = spaceHandle(H5Screate_simple(1, total, nullptr));
            if (!memSpace || H5Dread(dataset, H5T_NATIVE_FLOAT, memSpace.get(), fileSpace.get(), H5P_DEFAULT,
                                     block.data()) < 0)
                return VM_IO_ERROR;
            const float *row = block.data();
            for (int b = 0; b < nb; ++b)
                for (int s = 0; s < ns; ++s, row += rowFloats)
                    sink(b0 + b, s0 + s, row);
            s0 += ns;
        }
        b0 += nb;
    }
    return VM_SUCCESS;
}

// Adds a row of floats into a row of doubles. Eight independent lanes per step, so the compiler
// turns the conversions and additions into vector instructions at the library's optimisation level
// (a plain loop stays scalar there); each element still gets one addition per row, in row order.
inline void addRow(double *__restrict acc, const float *__restrict row, std::size_t n)
{
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        double *a = acc + i;
        const float *r = row + i;
        a[0] += r[0];
        a[1] += r[1];
        a[2] += r[2];
        a[3] += r[3];
        a[4] += r[4];
        a[5] += r[5];
        a[6] += r[6];
        a[7] += r[7];
    }
    for (; i < n; ++i)
        acc[i] += row[i];
}

} // namespace corvix::datafile
