// SPDX-License-Identifier: GPL-3.0-or-later
// What a client accepts from shared memory: a descriptor it can divide by and whose counters lie
// inside their dimensions, and arrays inside the mapping with the sizes the dimensions give.
#include "layout_check.h"

#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <limits>

using namespace corvix::acq;

namespace {

TAcqDescriptor goodDescriptor()
{
    TAcqDescriptor d{};
    d.NbrSamples = 100;
    d.NbrRawSamples = 100;
    d.NbrPeaks = 3;
    d.NbrWaveforms = 5;
    d.NbrSegments = 2;
    d.NbrBlocks = 1;
    d.NbrMemories = 1;
    d.NbrBufs = 4;
    d.NbrWrites = 3;
    d.NbrRuns = 1;
    d.NbrRepetitions = 1;
    // 12 is NbrBufs 4 times NbrWrites 3; the case setting BufsInRun to 13 puts it one past this
    // count.
    d.BufsPerRun = 12;
    d.TofPeriod = 20000;
    d.BlockPeriod = 200000;
    d.SampleInterval = 1e-9f;
    // Two parameters pass; the case with 17 must be refused.
    d.NbrMassCalibParams = 2;
    // The name is NUL-terminated here; the "file name without NUL" case fills the whole array with
    // 'a' so no terminator is left.
    std::strcpy(d.CurrentDataFile, "/tmp/x.h5");
    return d;
}

} // namespace

TEST(LayoutCheck, DescriptorFaultsAreRefused)
{
    struct Case
    {
        const char *what;
        std::function<void(TAcqDescriptor &)> spoil;
    };
    const Case cases[] = {
        {"no samples", [](auto &d) { d.NbrSamples = 0; }},
        {"no waveforms", [](auto &d) { d.NbrWaveforms = 0; }},
        {"no segments", [](auto &d) { d.NbrSegments = 0; }},
        {"negative blocks", [](auto &d) { d.NbrBlocks = -1; }},
        {"no memories", [](auto &d) { d.NbrMemories = 0; }},
        {"no bufs", [](auto &d) { d.NbrBufs = 0; }},
        {"no writes", [](auto &d) { d.NbrWrites = 0; }},
        {"no runs", [](auto &d) { d.NbrRuns = 0; }},
        {"no repetitions", [](auto &d) { d.NbrRepetitions = 0; }},
        {"no bufs per run", [](auto &d) { d.BufsPerRun = 0; }},
        {"zero TOF period", [](auto &d) { d.TofPeriod = 0; }},
        {"zero block period", [](auto &d) { d.BlockPeriod = 0; }},
        {"negative peaks", [](auto &d) { d.NbrPeaks = -1; }},
        {"buf counter at its dimension", [](auto &d) { d.iBuf = 4; }},
        {"negative write counter", [](auto &d) { d.iWrite = -1; }},
        {"waveform counter beyond", [](auto &d) { d.iWaveform = 5; }},
        {"repetition counter beyond", [](auto &d) { d.RepetitionCounter = 1; }},
        {"run counter beyond", [](auto &d) { d.iRun = 1; }},
        {"bufs in run beyond a run", [](auto &d) { d.BufsInRun = 13; }},
        {"negative total", [](auto &d) { d.TotalBufsProcessed = -5; }},
        {"17 calibration parameters", [](auto &d) { d.NbrMassCalibParams = 17; }},
        {"NaN sample interval", [](auto &d) { d.SampleInterval = std::numeric_limits<float>::quiet_NaN(); }},
        {"zero sample interval", [](auto &d) { d.SampleInterval = 0; }},
        {"file name without NUL",
         [](auto &d) { std::memset(d.CurrentDataFile, 'a', sizeof d.CurrentDataFile); }},
    };
    // Without this check a base descriptor that already failed would make every EXPECT_FALSE below
    // pass for the wrong reason.
    ASSERT_TRUE(validateDescriptor(goodDescriptor()));
    for (const auto &c : cases) {
        // A fresh copy for each case, so exactly one field is wrong and a refusal can only come
        // from that field.
        TAcqDescriptor d = goodDescriptor();
        c.spoil(d);
        EXPECT_FALSE(validateDescriptor(d)) << c.what;
    }
}

TEST(LayoutCheck, ArraysMustFitTheMappingAndTheDimensions)
{
    const TAcqDescriptor d = goodDescriptor();
    // 4 bufs times 2 segments times 100 samples gives 800 elements; the mapping holds a 64-byte
    // header plus 800 floats of 4 bytes, 3264 bytes.
    const uint64_t tofCount = 4 * 2 * 100;
    const uint64_t mapped = 64 + tofCount * 4;
    // Every entry but TofData is value-initialised to offset 0 and count 0, the form an absent
    // array takes.
    auto table = [&](uint64_t offset, uint64_t count) {
        struct Table
        {
            ArrayRef a[kArrayCount]{};
        } t;
        t.a[static_cast<std::size_t>(ArrayId::TofData)] = {offset, count};
        return t;
    };
    // Offset 64 plus 3200 bytes ends at 3264, exactly the mapped size, which still passes.
    EXPECT_TRUE(validateArrays(table(64, tofCount).a, d, mapped));
    EXPECT_TRUE(validateArrays(table(0, 0).a, d, mapped)) << "absent array";
    // Offset 72 plus 3200 ends at 3272, 8 bytes past the mapping.
    EXPECT_FALSE(validateArrays(table(72, tofCount).a, d, mapped)) << "ends past the mapping";
    EXPECT_FALSE(validateArrays(table(64, tofCount - 1).a, d, mapped)) << "count not from the dimensions";
    EXPECT_FALSE(validateArrays(table(8, tofCount).a, d, mapped)) << "overlaps the data header";
    // The mapping is enlarged by 8 so that 66 plus 3200, 3266, still fits and only the offset not
    // being a multiple of 4 can cause the refusal.
    EXPECT_FALSE(validateArrays(table(66, tofCount).a, d, mapped + 8)) << "misaligned";
    EXPECT_FALSE(validateArrays(table(0, 5).a, d, mapped)) << "count without offset";
    // max minus 7 plus 3200 bytes wraps past zero to a small end, which must not count as inside
    // the mapping.
    EXPECT_FALSE(validateArrays(table(std::numeric_limits<uint64_t>::max() - 7, tofCount).a, d, mapped))
        << "offset overflow";

    // Raw arrays have no fixed count but must still fit; a huge count must not wrap around.
    auto raw = table(0, 0);
    // max/4 is 2^62-1, plus 2 gives 2^62+1; times 4 bytes that is 2^64+4, which wraps to 4 bytes
    // and would fit if the product were not checked.
    raw.a[static_cast<std::size_t>(ArrayId::Raw32Ch1)] = {64, (std::numeric_limits<uint64_t>::max() / 4) + 2};
    EXPECT_FALSE(validateArrays(raw.a, d, mapped));

    // TOF-2 data without a second TOF.
    auto second = table(0, 0);
    second.a[static_cast<std::size_t>(ArrayId::TofData2)] = {64, tofCount};
    // The same table is refused while SecondTof is 0 and accepted once it is set.
    EXPECT_FALSE(validateArrays(second.a, d, mapped));
    TAcqDescriptor d2 = d;
    d2.SecondTof = 1;
    EXPECT_TRUE(validateArrays(second.a, d2, mapped));
}
