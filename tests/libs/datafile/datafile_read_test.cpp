// SPDX-License-Identifier: GPL-3.0-or-later
#include "datafile.h"
#include "fixture_file.h"

#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>
#include <vector>

using namespace corvix::test;

namespace {

// SetUp turns on the second timebase, user data, raw data and three log entries before building
// the fixture. Each test gets its own file.
class DataFileRead : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        spec.secondTof = true;
        spec.userData = true;
        spec.raw = true;
        spec.logEntries = 3;
        ASSERT_TRUE(makeFixture(path, spec));
    }
    void TearDown() override { VmCloseAll(); }

    // The expected sum of fixture spectra over a selection (bufs x writes, or linked sequence).
    std::vector<double> expectedSum(int s1, int s2, int b1, int b2, int w1, int w2, bool linked, int *count)
    {
        std::vector<double> acc(static_cast<std::size_t>(spec.samples), 0.0);
        *count = 0;
        for (int w = w1; w <= w2; ++w)
            for (int b = 0; b < spec.bufs; ++b) {
                const bool in = linked ? (w * spec.bufs + b >= w1 * spec.bufs + b1 &&
                                          w * spec.bufs + b <= w2 * spec.bufs + b2)
                                       : (b >= b1 && b <= b2);
                if (!in)
                    continue;
                for (int s = s1; s <= s2; ++s, ++*count)
                    for (int i = 0; i < spec.samples; ++i)
                        acc[static_cast<std::size_t>(i)] += fixtureValue(w, b, s, i);
            }
        return acc;
    }

    TempDir dir;
    // Members initialise in declaration order, so dir must stay declared before path, which is
    // built from it.
    std::string path = dir.file("fixture.h5");
    FixtureSpec spec;
};

TEST_F(DataFileRead, DescriptorReportsDimensionsFlagsAndCalibration)
{
    TH5Descriptor d{};
    ASSERT_EQ(VmGetH5Descriptor(path.c_str(), &d), VM_SUCCESS);
    EXPECT_EQ(d.NbrSamples, 64);
    EXPECT_EQ(d.NbrPeaks, 4);
    EXPECT_EQ(d.NbrSegments, 3);
    EXPECT_EQ(d.NbrBufs, 4);
    EXPECT_EQ(d.NbrWrites, 3);
    EXPECT_EQ(d.NbrWaveforms, 10);
    EXPECT_EQ(d.NbrBlocks, 2);
    EXPECT_EQ(d.NbrMemories, 3);
    EXPECT_EQ(d.NbrLogEntries, 3);
    EXPECT_TRUE(d.SecondTof && d.HasSumSpectrum && d.HasBufTimes && d.HasTofData && d.HasTofData2 &&
                d.HasPeakData && d.HasPeakData2 && d.HasCh1RawData && d.HasCh2RawData);
    EXPECT_FALSE(d.HasAutoMassCalib || d.VariableNbrMemories || d.HasOtherSpectrumData);
    EXPECT_EQ(d.SegmentInterleave, 1);
    EXPECT_EQ(d.NbrCalibParams, 2);
    EXPECT_DOUBLE_EQ(d.CalibParams[0], 10.0);
    EXPECT_DOUBLE_EQ(d.CalibParams2[0], 20.0);
    EXPECT_DOUBLE_EQ(d.TofPeriod, 10000e-9);
    EXPECT_DOUBLE_EQ(d.BlockPeriod, 5e-3);
    EXPECT_FLOAT_EQ(d.SampleInterval, 1e-9f);
    // The record as raw bytes, at the offsets callers rely on.
    const auto *bytes = reinterpret_cast<const unsigned char *>(&d);
    int32_t samples = 0;
    std::memcpy(&samples, bytes, 4);
    EXPECT_EQ(samples, 64);
    EXPECT_NE(bytes[40], 0); // TofData
    double p1 = 0;
    std::memcpy(&p1, bytes + 88, 8);
    EXPECT_DOUBLE_EQ(p1, 10.0);
}

TEST_F(DataFileRead, AttributesOfEveryTypeAndMissingOnes)
{
    int i = 0;
    uint64_t u = 0;
    float f = 0;
    double x = 0;
    char text[256];
    EXPECT_EQ(VmGetIntAttributeFromH5(path.c_str(), "/", "NbrRawSamples", &i), VM_SUCCESS);
    EXPECT_EQ(i, 64);
    EXPECT_EQ(VmGetUint64AttributeFromH5(path.c_str(), "/TimingData", "AcquisitionTimeZero", &u), VM_SUCCESS);
    EXPECT_EQ(u, 133000000000000000ull);
    EXPECT_EQ(VmGetFloatAttributeFromH5(path.c_str(), "/FullSpectra", "MassCalibration R0", &f), VM_SUCCESS);
    EXPECT_EQ(VmGetDoubleAttributeFromH5(path.c_str(), "/FullSpectra", "MassCalibration a", &x), VM_SUCCESS);
    EXPECT_DOUBLE_EQ(x, 10.0);
    EXPECT_EQ(VmGetStringAttributeFromH5(path.c_str(), "/", "IonMode", text), VM_SUCCESS);
    EXPECT_STREQ(text, "positive");
    EXPECT_EQ(VmGetIntAttributeFromH5(path.c_str(), "/TimingData", "blockPulseDelay", &i), VM_SUCCESS);
    // Absent attributes, groups and wrong kinds fail without touching the value.
    i = 77;
    EXPECT_NE(VmGetIntAttributeFromH5(path.c_str(), "/", "NoSuchAttribute", &i), VM_SUCCESS);
    EXPECT_NE(VmGetIntAttributeFromH5(path.c_str(), "/NoGroup", "NbrRuns", &i), VM_SUCCESS);
    EXPECT_NE(VmGetIntAttributeFromH5(path.c_str(), "/", "IonMode", &i), VM_SUCCESS);
    EXPECT_EQ(i, 77);
    EXPECT_NE(VmGetIntAttributeFromH5(path.c_str(), nullptr, "NbrRuns", &i), VM_SUCCESS);
    EXPECT_NE(VmGetIntAttributeFromH5(dir.file("missing.h5").c_str(), "/", "NbrRuns", &i), VM_SUCCESS);
}

TEST_F(DataFileRead, TofSpectrumSumsAndMeansOverRanges)
{
    struct Case
    {
        int s1, s2, b1, b2, w1, w2;
        bool linked, normalize;
    };
    // The third case has b1 greater than b2 but is linked, so it is valid: bufs 3 of write 0 to 1
    // of write 2.
    const Case cases[] = {
        {0, 0, 0, 0, 0, 0, false, true}, {1, 2, 1, 3, 0, 2, false, false}, {0, 2, 3, 1, 0, 2, true, true},
        {2, 2, 2, 2, 1, 1, true, false}, {0, 2, 0, 3, 0, 2, false, true},
    };
    std::vector<float> got(64);
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.s1 << c.s2 << c.b1 << c.b2 << c.w1 << c.w2 << c.linked);
        ASSERT_EQ(VmGetTofSpectrumFromH5(path.c_str(), got.data(), c.s1, c.s2, c.b1, c.b2, c.w1, c.w2,
                                         c.linked, c.normalize),
                  VM_SUCCESS);
        int n = 0;
        const std::vector<double> want = expectedSum(c.s1, c.s2, c.b1, c.b2, c.w1, c.w2, c.linked, &n);
        for (int i = 0; i < 64; ++i)
            ASSERT_NEAR(got[i], want[i] / (c.normalize ? n : 1), 1e-3 * std::abs(want[i])) << i;
    }
    ASSERT_EQ(VmGetTofSpectrum2FromH5(path.c_str(), got.data(), 0, 0, 0, 0, 0, 0, false, true), VM_SUCCESS);
    // The fixture's second timebase is the first plus 0.5 in every sample.
    EXPECT_FLOAT_EQ(got[5], fixtureValue(0, 0, 0, 5) + 0.5f);
}

TEST_F(DataFileRead, BadRangesAreRefused)
{
    std::vector<float> out(64 * 4 * 3 * 4);
    struct Case
    {
        int s1, s2, b1, b2, w1, w2;
        bool linked;
    };
    // In order: a negative segment, segment 3 of 3, reversed segments, buf 4 of 4, reversed bufs
    // unlinked, write 3 of 3, reversed bufs within one linked write, reversed writes, and a
    // negative write.
    const Case cases[] = {
        {-1, 0, 0, 0, 0, 0, false}, {0, 3, 0, 0, 0, 0, false}, {1, 0, 0, 0, 0, 0, false},
        {0, 0, 0, 4, 0, 0, false},  {0, 0, 2, 1, 0, 0, false}, {0, 0, 0, 0, 0, 3, false},
        {0, 0, 2, 1, 1, 1, true},   {0, 0, 0, 0, 2, 1, true},  {0, 0, 0, 0, -5, 0, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.s1 << c.s2 << c.b1 << c.b2 << c.w1 << c.w2 << c.linked);
        EXPECT_EQ(VmGetTofSpectrumFromH5(path.c_str(), out.data(), c.s1, c.s2, c.b1, c.b2, c.w1, c.w2,
                                         c.linked, true),
                  VM_OUT_OF_BOUNDS);
        EXPECT_EQ(VmGetStickSpectrumFromH5(path.c_str(), out.data(), c.s1, c.s2, c.b1, c.b2, c.w1, c.w2,
                                           c.linked, true),
                  VM_OUT_OF_BOUNDS);
    }
    EXPECT_EQ(VmGetSegmentProfileFromH5(path.c_str(), out.data(), 4, 0, 0, 0, 0, false), VM_OUT_OF_BOUNDS);
    EXPECT_EQ(VmGetSegmentProfileFromH5(path.c_str(), out.data(), -2, 0, 0, 0, 0, false), VM_OUT_OF_BOUNDS);
    // With 64 samples, a count of 65 and a start of 60 with count 5 both run one sample past the
    // end.
    EXPECT_EQ(VmGetTofData(path.c_str(), 0, 65, 0, 1, 0, 1, 0, 1, out.data()), VM_OUT_OF_BOUNDS);
    EXPECT_EQ(VmGetTofData(path.c_str(), 60, 5, 0, 1, 0, 1, 0, 1, out.data()), VM_OUT_OF_BOUNDS);
    // Writes from 2 with count 2 need a fourth write, and a peak count of 0 is refused rather than
    // read as empty.
    EXPECT_EQ(VmGetPeakData(path.c_str(), 0, 1, 0, 1, 0, 1, 2, 2, out.data()), VM_OUT_OF_BOUNDS);
    EXPECT_EQ(VmGetPeakData(path.c_str(), 0, 0, 0, 1, 0, 1, 0, 1, out.data()), VM_OUT_OF_BOUNDS);
    EXPECT_EQ(VmGetTimingData(path.c_str(), 0, 5, 0, 1, reinterpret_cast<double *>(out.data())),
              VM_OUT_OF_BOUNDS);
    // A null output buffer is reported as VM_INVALID_PARAM before any range check.
    EXPECT_EQ(VmGetTofSpectrumFromH5(path.c_str(), nullptr, 0, 0, 0, 0, 0, 0, false, true), VM_INVALID_PARAM);
}

TEST_F(DataFileRead, SticksAndProfilesAgreeWithThePeakBlock)
{
    const int P = 4, S = 3, B = 4, W = 3;
    std::vector<float> block(static_cast<std::size_t>(P * S * B * W));
    ASSERT_EQ(VmGetPeakData(path.c_str(), 0, P, 0, S, 0, B, 0, W, block.data()), VM_SUCCESS);
    // The block is laid out peak fastest, then segment, then buf, then write.
    const auto at = [&](int w, int b, int s, int p) { return block[((w * B + b) * S + s) * P + p]; };
    // Peak values are the sums of the samples inside the borders.
    EXPECT_FLOAT_EQ(at(1, 2, 0, 0), fixtureValue(1, 2, 0, 22));
    // The fixture's borders make peak 0 one sample wide and peak 3 two.
    EXPECT_FLOAT_EQ(at(0, 0, 2, 3), fixtureValue(0, 0, 2, 52) + fixtureValue(0, 0, 2, 53));

    std::vector<float> got(static_cast<std::size_t>(P * B * W * S));
    // Peak -1 asks for all peaks, giving s*P+p values summed over bufs 1..2 and writes 0..1.
    ASSERT_EQ(VmGetSegmentProfileFromH5(path.c_str(), got.data(), -1, 1, 2, 0, 1, false), VM_SUCCESS);
    for (int s = 0; s < S; ++s)
        for (int p = 0; p < P; ++p) {
            double want = 0;
            for (int w = 0; w <= 1; ++w)
                for (int b = 1; b <= 2; ++b)
                    want += at(w, b, s, p);
            EXPECT_NEAR(got[s * P + p], want, 1e-3 * want);
        }
    ASSERT_EQ(VmGetBufProfileFromH5(path.c_str(), got.data(), 2, 0, 1, 2, 2), VM_SUCCESS);
    for (int b = 0; b < B; ++b)
        EXPECT_NEAR(got[b], at(2, b, 0, 2) + at(2, b, 1, 2), 1e-2);
    ASSERT_EQ(VmGetWriteProfileFromH5(path.c_str(), got.data(), -1, 2, 2, 3, 3), VM_SUCCESS);
    for (int w = 0; w < W; ++w)
        EXPECT_NEAR(got[w * P + 1], at(w, 3, 2, 1), 1e-2);
    ASSERT_EQ(VmGetBufWriteProfileFromH5(path.c_str(), got.data(), -1, 0, 2), VM_SUCCESS);
    // The tolerance is wider here because three segment values are summed.
    EXPECT_NEAR(got[(2 * B + 1) * P + 3], at(2, 1, 0, 3) + at(2, 1, 1, 3) + at(2, 1, 2, 3), 1e-1);
    // Linked, buf 3 of write 0 through buf 0 of write 1 are two spectra, so the normalised stick
    // is their mean.
    ASSERT_EQ(VmGetStickSpectrumFromH5(path.c_str(), got.data(), 1, 1, 3, 0, 0, 1, true, true), VM_SUCCESS);
    EXPECT_NEAR(got[0], (at(0, 3, 1, 0) + at(1, 0, 1, 0)) / 2, 1e-3);
    ASSERT_EQ(VmGetStickSpectrum2FromH5(path.c_str(), got.data(), 0, 0, 0, 0, 0, 0, false, false),
              VM_SUCCESS);
}

// Reads served from the chunk cache the prefetch filled are those of a fresh open, bit for bit;
// a file that does not open gives the prefetch the code every other call gives.
TEST_F(DataFileRead, PrefetchChangesNoReadAndNoError)
{
    const auto reads = [&] {
        std::vector<float> all;
        for (const bool second : {false, true}) {
            std::vector<float> got(static_cast<std::size_t>(4 * 4 * 3 * 3));
            EXPECT_EQ(
                (second ? VmGetPeakData2 : VmGetPeakData)(path.c_str(), 0, 4, 0, 3, 0, 4, 0, 3, got.data()),
                VM_SUCCESS);
            all.insert(all.end(), got.begin(), got.end());
            EXPECT_EQ((second ? VmGetBufWriteProfile2FromH5
                              : VmGetBufWriteProfileFromH5)(path.c_str(), got.data(), -1, 0, 2),
                      VM_SUCCESS);
            // Only the first 48 values are kept, P × B × W for the profile's layout.
            all.insert(all.end(), got.begin(), got.begin() + 4 * 4 * 3);
        }
        return all;
    };
    // Closing before each pass makes the first pass read from a fresh open and the second from the
    // state the prefetch leaves.
    VmCloseAll();
    const std::vector<float> plain = reads();
    VmCloseAll();
    ASSERT_EQ(VmPrefetchH5(path.c_str()), VM_SUCCESS);
    const std::vector<float> prefetched = reads();
    ASSERT_EQ(plain.size(), prefetched.size());
    // memcmp compares bits, so even a different rounding or a -0 in place of 0 fails.
    EXPECT_EQ(std::memcmp(plain.data(), prefetched.data(), plain.size() * sizeof(float)), 0);

    const std::string junk = dir.file("junk.h5");
    std::FILE *f = std::fopen(junk.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("not a data file", f);
    std::fclose(f);
    TH5Descriptor d{};
    // A text file, a missing file and an empty path: the prefetch must fail and give the same code
    // as the descriptor.
    for (const std::string &bad : {junk, dir.file("missing.h5"), std::string()}) {
        EXPECT_NE(VmPrefetchH5(bad.c_str()), VM_SUCCESS) << bad;
        EXPECT_EQ(VmPrefetchH5(bad.c_str()), VmGetH5Descriptor(bad.c_str(), &d)) << bad;
    }
}

TEST_F(DataFileRead, SumSpectrumAxesTimesAndPeakTable)
{
    std::vector<double> sum(64), axis(64);
    ASSERT_EQ(VmGetSumSpectrumFromH5(path.c_str(), sum.data(), true), VM_SUCCESS);
    int n = 0;
    const std::vector<double> all = expectedSum(0, 2, 0, 3, 0, 2, false, &n);
    // n is 3 segments × 4 bufs × 3 writes = 36, so the normalised sum is the mean over all
    // spectra.
    EXPECT_NEAR(sum[10], all[10] / n, 1e-6);
    ASSERT_EQ(VmGetSumSpectrum2FromH5(path.c_str(), sum.data(), false), VM_SUCCESS);
    // Unnormalised, the second timebase adds 0.5 for each of the 36 spectra.
    EXPECT_NEAR(sum[10], all[10] + 0.5 * n, 1e-6);

    char label[64];
    ASSERT_EQ(VmGetSpecXaxisFromH5(path.c_str(), axis.data(), VM_XAXIS_MASS, label, 0, 0), VM_SUCCESS);
    EXPECT_STREQ(label, "m/z [Th]");
    EXPECT_NEAR(axis[22], 4.0, 1e-9);
    ASSERT_EQ(VmGetSpecXaxisFromH5(path.c_str(), axis.data(), VM_XAXIS_MASS, nullptr, 20.0, 0), VM_SUCCESS);
    EXPECT_DOUBLE_EQ(axis[63], 20.0);
    ASSERT_EQ(VmGetSpecXaxisFromH5(path.c_str(), axis.data(), VM_XAXIS_MASS2, nullptr, 0, 0), VM_SUCCESS);
    EXPECT_NEAR(axis[41], 4.0, 1e-9);
    ASSERT_EQ(VmGetSpecXaxisFromH5(path.c_str(), axis.data(), VM_XAXIS_TOF_US, label, 0, 0), VM_SUCCESS);
    EXPECT_NEAR(axis[12], 10 * 1e-9 * 1e6, 1e-12);
    ASSERT_EQ(VmGetSpecXaxisFromH5(path.c_str(), axis.data(), VM_XAXIS_SAMPLE, label, 0, 0), VM_SUCCESS);
    EXPECT_STREQ(label, "Sample index");
    // 4 is not an axis type. A last argument of 3 is a write index past the fixture's 3 writes.
    EXPECT_EQ(VmGetSpecXaxisFromH5(path.c_str(), axis.data(), 4, label, 0, 0), VM_INVALID_PARAM);
    EXPECT_EQ(VmGetSpecXaxisFromH5(path.c_str(), axis.data(), 1, label, 0, 3), VM_OUT_OF_BOUNDS);

    std::vector<double> times(12);
    ASSERT_EQ(VmGetTimingData(path.c_str(), 0, 4, 0, 3, times.data()), VM_SUCCESS);
    // With 4 bufs per write, index 4*2+3 is buf 3 of write 2.
    EXPECT_DOUBLE_EQ(times[4 * 2 + 3], 23.0);
    double t = 0;
    ASSERT_EQ(VmGetBufTimeFromH5(path.c_str(), &t, 1, 2), VM_SUCCESS);
    EXPECT_DOUBLE_EQ(t, 21.0);

    TPeakPar peak{};
    ASSERT_EQ(VmGetPeakParametersFromH5(path.c_str(), &peak, 3), VM_SUCCESS);
    EXPECT_STREQ(peak.Label, "D");
    EXPECT_FLOAT_EQ(peak.Mass, 25.0f);
    // With 4 peaks, index 4 is out of bounds; -1 instead reads the whole table.
    EXPECT_EQ(VmGetPeakParametersFromH5(path.c_str(), &peak, 4), VM_OUT_OF_BOUNDS);
    std::vector<TPeakPar> table(4);
    ASSERT_EQ(VmGetPeakParametersFromH5(path.c_str(), table.data(), -1), VM_SUCCESS);
    EXPECT_STREQ(table[1].Label, "B");

    int mode = -1, count = 1;
    double params[16];
    // A capacity of 1 is too small, so the call reports VM_SIZE with the needed count, 2. The next
    // call passes 16.
    EXPECT_EQ(VmH5GetMassCalibPar(path.c_str(), 0, 0, 1, &mode, &count, params), VM_SIZE);
    EXPECT_EQ(count, 2);
    count = 16;
    ASSERT_EQ(VmH5GetMassCalibPar(path.c_str(), 0, 0, 1, &mode, &count, params), VM_SUCCESS);
    EXPECT_EQ(mode, 0);
    EXPECT_DOUBLE_EQ(params[1], 2.0);
}

TEST_F(DataFileRead, RawDataUserDataAndLog)
{
    int size = 0;
    EXPECT_EQ(VmReadRawData(path.c_str(), 1, 0, 0, &size, nullptr), VM_SIZE);
    // 64 × 3 × 2 = 384 bytes, which fill 192 uint16 values.
    EXPECT_EQ(size, 64 * 3 * 2); // 16-bit samples of every segment
    std::vector<uint16_t> raw(static_cast<std::size_t>(size / 2));
    ASSERT_EQ(VmReadRawData(path.c_str(), 2, 3, 2, &size, raw.data()), VM_SUCCESS);
    EXPECT_EQ(raw[70], 70);
    EXPECT_EQ(VmReadRawData(path.c_str(), 3, 0, 0, &size, raw.data()), VM_INVALID_PARAM);
    // Channel 3 is invalid, and a second selector of 4 is out of range while 3 was accepted above.
    EXPECT_EQ(VmReadRawData(path.c_str(), 1, 4, 0, &size, raw.data()), VM_OUT_OF_BOUNDS);

    int n = 0;
    // A size query first; the full call then fills 256-byte name slots and per-source arrays.
    ASSERT_EQ(VmGetRegUserDataSourcesFromH5(path.c_str(), &n, nullptr, nullptr, nullptr, nullptr), VM_SIZE);
    ASSERT_EQ(n, 2);
    std::vector<char> names(2 * 256);
    int elements[2], types[2];
    bool hasDesc[2];
    ASSERT_EQ(VmGetRegUserDataSourcesFromH5(path.c_str(), &n, names.data(), elements, hasDesc, types),
              VM_SUCCESS);
    EXPECT_STREQ(names.data(), "/Test/Pressure");
    EXPECT_STREQ(names.data() + 256, "/Test/Temperature");
    EXPECT_EQ(elements[0], 2);
    EXPECT_TRUE(hasDesc[0]);
    EXPECT_FALSE(hasDesc[1]);
    EXPECT_EQ(types[1], 1);
    double values[2];
    std::vector<char> desc(2 * 256);
    int count = 2;
    ASSERT_EQ(VmGetRegUserDataFromH5(path.c_str(), "/Test/Pressure", 3, 2, &count, values, desc.data()),
              VM_SUCCESS);
    EXPECT_DOUBLE_EQ(values[0], 2.3);
    EXPECT_STREQ(desc.data() + 256, "p2 [mbar]");
    count = 1;
    // Pressure holds 2 elements, so a capacity of 1 gives VM_SIZE and sets count to 2.
    EXPECT_EQ(VmGetRegUserDataFromH5(path.c_str(), "/Test/Pressure", 0, 0, &count, values, nullptr), VM_SIZE);
    EXPECT_EQ(count, 2);
    // count is still 2 from the call above, enough for Temperature.
    ASSERT_EQ(VmGetRegUserDataFromH5(path.c_str(), "/Test/Temperature", 3, 1, &count, values, nullptr),
              VM_SUCCESS);
    EXPECT_DOUBLE_EQ(values[0], 21.0);
    EXPECT_NE(VmGetRegUserDataFromH5(path.c_str(), "/Nope", 0, 0, &count, values, nullptr), VM_SUCCESS);

    int64_t stamp = 0;
    char text[256];
    ASSERT_EQ(VmGetAcquisitionLogFromH5(path.c_str(), 2, &stamp, text), VM_SUCCESS);
    // t0 plus 20,000,000 units, two seconds after time zero.
    EXPECT_EQ(stamp, 133000000020000000ll);
    EXPECT_STREQ(text, "entry 2");
    // Only entries 0 to 2 exist.
    EXPECT_NE(VmGetAcquisitionLogFromH5(path.c_str(), 3, &stamp, text), VM_SUCCESS);
}

} // namespace
