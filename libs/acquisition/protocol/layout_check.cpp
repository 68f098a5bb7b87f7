// SPDX-License-Identifier: GPL-3.0-or-later
#include "layout_check.h"

#include <cmath>

namespace corvix::acq {

namespace {

// True only when i is a valid zero-based index below n, so a negative i fails, and so does any i
// when n is 0.
bool inCounter(int32_t i, int32_t n)
{
    return i >= 0 && i < n;
}

// Multiplies the factors in 64-bit unsigned arithmetic. A negative factor or a step that overflows
// gives nullopt, and an empty list gives 1. Example: {4, 2, 0} gives 0, while {-1, 5} gives
// nullopt.
std::optional<uint64_t> product(std::initializer_list<int64_t> factors)
{
    uint64_t r = 1;
    for (int64_t f : factors) {
        if (f < 0)
            return std::nullopt;
        if (__builtin_mul_overflow(r, static_cast<uint64_t>(f), &r))
            return std::nullopt;
    }
    return r;
}

} // namespace

bool validateDescriptor(const TAcqDescriptor &d)
{
    // Dimensions the caller divides and takes remainders by.
    for (int32_t n : {d.NbrSamples, d.NbrWaveforms, d.NbrSegments, d.NbrBlocks, d.NbrMemories, d.NbrBufs,
                      d.NbrWrites, d.NbrRuns, d.NbrRepetitions, d.BufsPerRun, d.TofPeriod})
        if (n < 1)
            return false;
    // Unlike the dimensions above, these two may be 0.
    if (d.NbrPeaks < 0 || d.NbrRawSamples < 0)
        return false;
    // Each position counter must lie inside its dimension. For example, iBuf 3 with NbrBufs 3 is
    // refused.
    if (!inCounter(d.iWaveform, d.NbrWaveforms) || !inCounter(d.iBlock, d.NbrBlocks) ||
        !inCounter(d.iMemory, d.NbrMemories) || !inCounter(d.iBuf, d.NbrBufs) ||
        !inCounter(d.iWrite, d.NbrWrites) || !inCounter(d.iRun, d.NbrRuns) ||
        d.RepetitionCounter >= d.NbrRepetitions)
        return false;
    if (d.TotalBufsProcessed < 0 || d.BufsCompleted < 0 || d.BufsInRun < 0 || d.BufsInRun > d.BufsPerRun ||
        d.RawDataOffset < 0)
        return false;
    if (d.NbrMassCalibParams < 0 || d.NbrMassCalibParams > 16)
        return false;
    // The negated comparison turns away zero and negative intervals; isfinite already excludes NaN
    // and infinities.
    if (!std::isfinite(d.SampleInterval) || !(d.SampleInterval > 0.0f))
        return false;
    if (d.BlockPeriod < 1 || d.BlockDelay < 0 || d.BlockPulseDelay < 0)
        return false;
    // Sizes the caller allocates from these dimensions must be representable.
    if (!product({d.NbrBufs, d.NbrWrites, d.NbrSegments, d.NbrSamples}) ||
        !product({d.NbrBufs, d.NbrWrites, d.NbrSegments, d.NbrPeaks}))
        return false;
    // The 256-byte file name must contain a NUL, so reading it as a C string stays inside the
    // field.
    bool terminated = false;
    for (char c : d.CurrentDataFile)
        if (c == '\0') {
            terminated = true;
            break;
        }
    return terminated;
}

// Counts follow the layouts of acquisition.h. Example: TofData with 3 bufs, 5 segments and 1000
// samples expects 15000 elements. Raw arrays fall to the default and get nullopt.
std::optional<uint64_t> expectedCount(ArrayId id, const TAcqDescriptor &d)
{
    switch (id) {
    case ArrayId::SumSpectrum:
    case ArrayId::SumSpectrum2:
    case ArrayId::MassAxis:
    case ArrayId::MassAxis2:
        return product({d.NbrSamples});
    case ArrayId::TofData:
    case ArrayId::TofData2:
        return product({d.NbrBufs, d.NbrSegments, d.NbrSamples});
    case ArrayId::PeakData:
    case ArrayId::PeakData2:
        return product({d.NbrBufs, d.NbrSegments, d.NbrPeaks});
    case ArrayId::BufTimes:
        return product({d.NbrWrites, d.NbrBufs});
    case ArrayId::BufWaveforms:
        return product({d.NbrBufs});
    case ArrayId::PeakTable:
        return product({d.NbrPeaks});
    default:
        return std::nullopt;
    }
}

bool validateArrays(const ArrayRef (&arrays)[kArrayCount], const TAcqDescriptor &d, uint64_t mappedSize)
{
    for (std::size_t i = 0; i < kArrayCount; ++i) {
        const ArrayRef &a = arrays[i];
        const auto id = static_cast<ArrayId>(i);
        // This relies on the raw arrays being the last ArrayId values before Count. They are only
        // bounds-checked, since no count is fixed for them.
        const bool raw = id >= ArrayId::Raw32Ch1;
        // An offset of 0 marks an absent array, which must then also carry count 0.
        if (a.offset == 0) {
            if (a.count != 0)
                return false;
            continue;
        }
        if (!raw) {
            auto want = expectedCount(id, d);
            if (!want || a.count != *want)
                return false;
        }
        const uint32_t elem = kArrayElemSize[i];
        uint64_t bytes = 0;
        uint64_t end = 0;
        // The offset must lie past the DataHeader and be 8-aligned so doubles land aligned, and
        // bytes and end are computed with overflow checks. Example: a PeakTable of 10 entries at
        // offset 24 takes 760 bytes and ends at 784, which must not exceed mappedSize.
        if (a.offset < sizeof(DataHeader) || a.offset % 8 != 0 ||
            __builtin_mul_overflow(a.count, elem, &bytes) || __builtin_add_overflow(a.offset, bytes, &end) ||
            end > mappedSize)
            return false;
    }
    // Second-TOF arrays only come with a second TOF.
    if (!d.SecondTof)
        for (ArrayId id : {ArrayId::SumSpectrum2, ArrayId::TofData2, ArrayId::PeakData2, ArrayId::MassAxis2})
            if (arrays[static_cast<std::size_t>(id)].offset != 0)
                return false;
    // Reached only when every array and the second-TOF rule passed.
    return true;
}

} // namespace corvix::acq
