// SPDX-License-Identifier: GPL-3.0-or-later
#include "datafile.h"
#include "debug_output.h"
#include "hdf5.h"
#include "load_fixture.h"
#include "math_trace_eval.h"
#include "math_trace_hook.h"
#include "source_fixtures.h"

#include <cmath>
#include <gtest/gtest.h>

using namespace corvix;
using namespace corvix::test;

namespace {

// Each test gets a fresh temp folder, fresh globals and a fresh Loaded.
class FileFillTest : public ::testing::Test
{
  protected:
    TempDir dir;
    TViewerGlobals v;
    Loaded f;

    // LinkBufWrite is set before loading so the load and the first full fill use the chosen mode.
    // The counts are cleared afterwards so a test sees only the reads of its own later fills.
    void open(const KnownFile &known, bool linked = false, const std::string &name = "known.h5")
    {
        const std::string path = dir.file(name);
        ASSERT_TRUE(known.write(path));
        v.LinkBufWrite = linked;
        ASSERT_TRUE(f.load(path, v).Loaded);
        f.refill(v);
        f.access.clear();
    }
};

// Which reads one step of a selector, or a peak change, causes; the mass axis's generation moves
// with its reads.
TEST_F(FileFillTest, EachChangeReadsOnlyWhatItNeeds)
{
    // Read by every refill, whatever changed.
    const std::set<std::string> always = {"VmH5GetMassCalibPar", "VmGetSumSpectrumFromH5"};
    // Read whenever the selected spectrum changes, which is every step except peak and nothing.
    const std::set<std::string> spectrum = {"VmGetTofSpectrumFromH5", "VmGetStickSpectrumFromH5",
                                            "VmGetH5Descriptor"};
    struct Step
    {
        const char *name;
        void (*change)(TViewerGlobals &);
        std::set<std::string> separate; // reads beyond the above with separate bufs and writes
        std::set<std::string> linked;   // the same with linked bufs and writes
    };
    // Steps run in order and each keeps the earlier changes. So "buf" runs with segment 1 already
    // chosen, and "write" with segment 1 and buf 1.
    const Step steps[] = {
        {"peak", [](TViewerGlobals &g) { g.CurrentPeak = 2; }, {}, {}},
        {"segment",
         [](TViewerGlobals &g) { g.CurrentSegment = g.SegmentAvgEnd = 1; },
         {"VmGetBufProfileFromH5", "VmGetWriteProfileFromH5", "VmGetTimingData"},
         {"VmGetBufWriteProfileFromH5", "VmGetTimingData"}},
        {"buf",
         [](TViewerGlobals &g) { g.CurrentBuf = g.BufAvgEnd = 1; },
         {"VmGetSegmentProfileFromH5", "VmGetWriteProfileFromH5", "VmGetTimingData"},
         {"VmGetSegmentProfileFromH5"}},
        {"write",
         [](TViewerGlobals &g) { g.CurrentWrite = g.WriteAvgEnd = 1; },
         {"VmGetSpecXaxisFromH5", "VmGetSegmentProfileFromH5", "VmGetBufProfileFromH5", "VmGetTimingData"},
         {"VmGetSpecXaxisFromH5", "VmGetSegmentProfileFromH5"}},
        {"nothing", [](TViewerGlobals &) {}, {}, {}},
    };
    // The whole sequence runs once per mode. Globals are reset and a file under another name is
    // opened, so the second pass does not start from the first pass's selections.
    for (bool linked : {false, true}) {
        SCOPED_TRACE(linked ? "linked" : "separate");
        v = TViewerGlobals{};
        // An open spectrum display makes the mass axis and spectra part of the fill.
        f.windows.SpectrumDisplayOpen = true;
        open(KnownFile{}, linked, linked ? "linked.h5" : "separate.h5");
        for (const Step &s : steps) {
            SCOPED_TRACE(s.name);
            s.change(v);
            f.access.clear();
            const uint64_t axis = f.cache.SpecXaxisGeneration;
            f.refill(v);
            // A display keeps what it derived from the mass axis until a fill rewrites it.
            EXPECT_EQ(f.cache.SpecXaxisGeneration != axis,
                      f.access.names().count("VmGetSpecXaxisFromH5") == 1);
            std::set<std::string> want = always;
            // Neither a peak change nor no change moves the selected spectrum.
            if (std::string(s.name) != "peak" && std::string(s.name) != "nothing")
                want.insert(spectrum.begin(), spectrum.end());
            const auto &extra = linked ? s.linked : s.separate;
            want.insert(extra.begin(), extra.end());
            EXPECT_EQ(f.access.names(), want);
        }
    }
}

TEST_F(FileFillTest, PeakChangeKeepsSpectrumAndRereadsImage)
{
    // With the image display open and ImageType 5, a peak change must rebuild the image from peak
    // data.
    f.windows.ImageDisplayOpen = true;
    v.ImageType = 5;
    open(KnownFile{});
    // Allocating again makes BackgroundSpectrum NbrSamples long before it is set to 0.25.
    // forceRefill makes the next fill read the spectrum again with the background taken off:
    // sample 400 of (0,0,0) is 10, so 9.75 is expected.
    AllocateDynamicArrays(f.cache, v);
    f.cache.BackgroundSpectrum.assign(size_t(v.NbrSamples), 0.25);
    f.forceRefill = true;
    f.refill(v);
    const double at400 = f.cache.TofSpectrum[400];
    EXPECT_DOUBLE_EQ(at400, KnownFile::value(0, 0, 0, 400) - 0.25);
    const double sum10 = f.cache.SumSpectrum[10];

    v.CurrentPeak = 1;
    f.access.clear();
    f.refill(v);
    // Only the peak changed, so the spectrum is not read again and the peak data are read once for
    // the image.
    EXPECT_EQ(f.access.count("VmGetTofSpectrumFromH5"), 0);
    EXPECT_EQ(f.access.count("VmGetPeakData"), 1);
    EXPECT_DOUBLE_EQ(f.cache.TofSpectrum[400], at400); // background not taken off twice
    EXPECT_DOUBLE_EQ(f.cache.SumSpectrum[10], sum10);
    // Image of peak 1 (sample 500 = 1 + s*b) over segments x bufs, summed over write 0.
    KnownFile k;
    // Cells are stored buf-major with 4 segments per buf. Sample 500 alone lies in peak 1, so cell
    // (b=2, s=3) is 1+3*2 = 7.
    for (int b = 0; b < 3; ++b)
        for (int s = 0; s < 4; ++s)
            EXPECT_FLOAT_EQ(float(f.cache.ImageZ[size_t(b * 4 + s)]), k.peakValue(0, b, s, 1));
}

// Builds its own loader and fill, because Loaded's CountingAccess cannot be swapped for the
// failing one.
TEST_F(FileFillTest, FailedSumReadKeepsLastSumWithoutSubtractingAgain)
{
    class FailingSum : public CountingAccess
    {
      public:
        bool fail = false;
        // When failing, the override still records the call name so the counts include failed
        // reads, and it returns VM_IO_ERROR without writing to out.
        int getSumSpectrum(const char *path, bool second, double *out, bool normalize) override
        {
            if (!fail)
                return CountingAccess::getSumSpectrum(path, second, out, normalize);
            onCall("VmGetSumSpectrumFromH5");
            return VM_IO_ERROR;
        }
    };
    const std::string path = dir.file("sum.h5");
    ASSERT_TRUE(KnownFile{}.write(path));
    FailingSum access;
    RecordingHost host;
    HdfFileLoader loader(access, host);
    FileFill fill(access);
    // This fill does not come from Loaded, so its pause is replaced here directly.
    fill.setPause([](int) {});
    std::string name;
    bool valid = false, force = false;
    std::vector<TMassCalibPoint> points;
    FileLoadTarget lt{name, valid, force, points};
    ASSERT_TRUE(loader.load(path, v, lt, fill).Loaded);
    TDataCache cache;
    ASSERT_TRUE(AllocateDynamicArrays(cache, v));
    cache.BackgroundSpectrum.assign(size_t(v.NbrSamples), 0.5);
    double sum = 0;
    std::vector<FileLogEntry> log;
    FileFillTarget t{cache, sum, log, force};
    // Empty windows, so only what every fill reads is read.
    fill.fill(name, v, t, {});
    const double good = cache.SumSpectrum[10];

    access.fail = true;
    DebugCapture capture;
    access.clear();
    fill.fill(name, v, t, {});
    EXPECT_TRUE(capture.contains("Error getting sum spec"));
    // The counts pin down the pattern: six sum reads with five closes between them.
    EXPECT_EQ(access.count("VmGetSumSpectrumFromH5"), 6);
    EXPECT_EQ(access.count("VmCloseH5"), 5);
    EXPECT_DOUBLE_EQ(good, 1.0 - 0.5); // sample 10 is 1 in every spectrum
    // A failed read leaves the last sum as it was; the background is not taken off again.
    EXPECT_DOUBLE_EQ(cache.SumSpectrum[10], good);
}

// Write 7 is beyond the two writes in the file. The fill clamps it to the last write, 1, and logs
// the clamped value.
TEST_F(FileFillTest, ProfilesMatchTheSpectraAndStepsAreClamped)
{
    open(KnownFile{});
    v.CurrentSegment = 1;
    v.SegmentAvgEnd = 2;
    v.CurrentBuf = 0;
    v.BufAvgEnd = 1;
    v.CurrentWrite = 7;
    v.WriteAvgEnd = 7;
    DebugCapture capture;
    f.refill(v);
    EXPECT_EQ(v.CurrentWrite, 1);
    EXPECT_TRUE(capture.contains("TMainForm::FillDynamicArraysFromFile(): V.CurrentWrite out of range: 1"));
    KnownFile k;
    // A segment profile of peak p sums write 1 over bufs 0..1. For peak 0 (sample 400), segment 0,
    // that is (10+0+0+7)+(10+0+2+7) = 36.
    for (size_t p = 0; p < 3; ++p)
        for (int s = 0; s < 4; ++s) {
            float want = 0;
            for (int b = 0; b <= 1; ++b)
                want += k.peakValue(1, b, s, p);
            EXPECT_FLOAT_EQ(float(f.cache.SegmentProfiles[p][size_t(s)]), want)
                << "peak " << p << " seg " << s;
        }
    // A buf profile sums segments 1..2 for each buf of write 1.
    for (size_t p = 0; p < 3; ++p)
        for (int b = 0; b < 3; ++b) {
            float want = 0;
            for (int s = 1; s <= 2; ++s)
                want += k.peakValue(1, b, s, p);
            EXPECT_FLOAT_EQ(float(f.cache.BufProfiles[p][size_t(b)]), want);
            // Buf times are taken relative to the first buf of the write: 1.5*b.
            EXPECT_DOUBLE_EQ(f.cache.BufXaxis[size_t(b)], k.bufTime(1, b) - k.bufTime(1, 0));
        }
    // Write times stay absolute: bufTime(0,0)=0 and bufTime(1,0)=4.5.
    for (int w = 0; w < 2; ++w)
        EXPECT_DOUBLE_EQ(f.cache.WriteXaxis[size_t(w)], k.bufTime(w, 0));
}

TEST_F(FileFillTest, LinkedBufsAndWritesGiveOneAxisAndADateAxis)
{
    KnownFile known;
    known.timeZero = 116444736000000000ull; // 1970-01-01
    known.logTexts = {"Acquisition started", "valve open", "valve closed"};
    // DateTimeAxis turns the axis into days, so the buf time in seconds is divided by 86400 and
    // added to the expected offset.
    v.DateTimeAxis = true;
    open(known, true);
    // Two writes of three bufs, linked, give one axis of six points. Index 4 is (write 1, buf 1),
    // at 6 s.
    ASSERT_EQ(f.cache.BufXaxis.size(), 6u);
    EXPECT_NEAR(f.cache.BufXaxis[4], 25569.0 + known.bufTime(1, 1) / 86400.0, 1e-9);
    EXPECT_TRUE(f.cache.WriteProfiles.empty());
    // The log was read on the first fill, against the end of the buf times in seconds.
    ASSERT_EQ(f.log.size(), 2u);
    EXPECT_EQ(f.log[0].Text, "valve open");
    EXPECT_DOUBLE_EQ(f.log[1].Seconds, known.bufTime(0, 2));
}

// A long log is read in blocks; a log declaring 2^30 entries it does not store reads none.
TEST_F(FileFillTest, AcquisitionLogIsReadInBlocks)
{
    // Entry k is stamped at bufTime(0,k). With linked bufs the six buf times cover entries 0..5,
    // so only six of the 5000 are kept.
    KnownFile known;
    known.timeZero = 116444736000000000ull;
    known.logTexts.assign(5000, "note");
    known.logTexts[1] = "valve open";
    const std::string path = dir.file("log.h5");
    ASSERT_TRUE(known.write(path));
    v.LinkBufWrite = true;
    ASSERT_TRUE(f.load(path, v).Loaded);
    f.access.clear();
    f.refill(v);
    EXPECT_EQ(f.access.count("VmGetAcquisitionLogBlockFromH5"), 2);
    EXPECT_EQ(f.access.count("VmGetAcquisitionLogFromH5"), 0);
    // Entry k lies at the buf time of (0, k); the buf times end at entry 5.
    ASSERT_EQ(f.log.size(), 6u);
    EXPECT_EQ(f.log[1].Text, "valve open");

    // The library's handles are closed first, so the raw HDF5 edit and the reload do not meet a
    // handle left open on the file.
    VmCloseAll();
    const hid_t file = H5Fopen(path.c_str(), H5F_ACC_RDWR, H5P_DEFAULT);
    const hid_t log = H5Dopen2(file, "/AcquisitionLog/Log", H5P_DEFAULT);
    // The dataset is only declared this long; no entries are written into the new extent.
    const hsize_t declared[1] = {hsize_t{1} << 30};
    EXPECT_GE(H5Dset_extent(log, declared), 0);
    H5Dclose(log);
    H5Fclose(file);
    ASSERT_TRUE(f.load(path, v).Loaded);
    f.access.clear();
    f.refill(v);
    EXPECT_TRUE(f.log.empty());
    EXPECT_EQ(f.access.count("VmGetAcquisitionLogBlockFromH5"), 0);
    EXPECT_EQ(f.access.count("VmGetAcquisitionLogFromH5"), 0);
}

// One segment and an empty peak table leave nothing to profile.
TEST_F(FileFillTest, OneSegmentAndNoPeaksReadNoProfiles)
{
    KnownFile known;
    known.segments = 1;
    known.peakMasses.clear();
    open(known);
    // A marker value in the segment axis. It must survive the forced fill, showing the axis is not
    // rewritten.
    f.cache.SegmentXaxis.assign(1, 42.0);
    f.forceRefill = true;
    f.access.clear();
    f.refill(v);
    EXPECT_EQ(f.access.count("VmGetSegmentProfileFromH5"), 0);
    EXPECT_EQ(f.access.count("VmGetBufProfileFromH5"), 0);
    EXPECT_EQ(f.access.count("VmGetTofSpectrumFromH5"), 1);
    EXPECT_EQ(f.cache.SegmentXaxis[0], 42.0);
    // No background was set, so sample 10 keeps its stored value of 1.
    EXPECT_DOUBLE_EQ(f.cache.TofSpectrum[10], 1.0);
}

TEST_F(FileFillTest, MaxMassClampsTheMassAxis)
{
    // With sample = 100*sqrt(mass), sample 999 would sit near mass 99.8. MaxMass stops the axis at
    // 50, while sample 500 still maps to 25.
    v.MaxMass = 50;
    open(KnownFile{});
    EXPECT_DOUBLE_EQ(f.cache.SpecXaxis[999], 50.0);
    EXPECT_NEAR(f.cache.SpecXaxis[500], 25.0, 1e-9);
}

// Trace 0 is a constant far below 1e-18, trace 1 scales the first value by -5, and trace 2 always
// reports a parser error.
TEST_F(FileFillTest, MathTracesAreClampedAndParserErrorsSkipThePoint)
{
    class Traces : public MathTraceHook
    {
      public:
        int traceCount() const override { return 3; }
        bool evaluate(int trace, const double *values, int, double &value, std::string &error) override
        {
            if (trace == 0)
                value = 1e-30;
            else if (trace == 1)
                value = -5 * values[0];
            else {
                error = "Unexpected token";
                return false;
            }
            return true;
        }
    } traces;
    f.fill.setMathTraceHook(&traces);
    DebugCapture capture;
    open(KnownFile{});
    // As checked here, 1e-30 is raised to 1e-18.
    EXPECT_DOUBLE_EQ(f.cache.MathTraceSegment[0][1], 1e-18);
    EXPECT_DOUBLE_EQ(f.cache.MathTraceBuf[1][0], -5 * f.cache.BufProfiles[0][0]);
    EXPECT_TRUE(capture.contains("Parser exception: Unexpected token"));
    // Points where evaluation failed are left at zero.
    EXPECT_EQ(f.cache.MathTraceWrite[2][0], 0.0);
}

// The dialog's evaluators: a file with more peaks than at "OK" binds the new peak variables
// instead of writing past the old ones.
TEST_F(FileFillTest, MathTraceEvaluatorsFollowThePeakCountOfTheOpenedFile)
{
    // The expected buf trace shows A evaluating to 2, the first entry of peakFit. With three
    // peaks, p3 has no binding, so the second expression fails to parse.
    const double peakFit[10] = {2, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    const double segmentFit[5] = {};
    MathTraceEvaluator traces({"(p0+p1)*A", "p3"}, {peakFit, segmentFit});
    f.fill.setMathTraceHook(&traces);
    DebugCapture capture;
    open(KnownFile{});
    ASSERT_EQ(v.NbrPeaks, 3);
    ASSERT_GT(f.cache.BufProfiles[1].size(), 1u);
    EXPECT_DOUBLE_EQ(f.cache.MathTraceBuf[0][1], (f.cache.BufProfiles[0][1] + f.cache.BufProfiles[1][1]) * 2);
    EXPECT_TRUE(capture.contains("Parser exception: Unexpected token \"p3\" found at position 0."))
        << (capture.lines().empty() ? std::string() : capture.lines().front());

    KnownFile more;
    // Repeated masses still give five separate peaks, so p3 now names peak index 3.
    more.peakMasses = {16.0f, 25.0f, 36.0f, 25.0f, 16.0f};
    open(more, false, "more.h5");
    ASSERT_EQ(v.NbrPeaks, 5);
    EXPECT_EQ(traces.boundPeakCount(), 5);
    ASSERT_GT(f.cache.BufProfiles[3].size(), 1u);
    EXPECT_NE(f.cache.BufProfiles[3][1], 0.0);
    EXPECT_DOUBLE_EQ(f.cache.MathTraceBuf[1][1], f.cache.BufProfiles[3][1]);
    EXPECT_DOUBLE_EQ(f.cache.MathTraceWrite[1][0], f.cache.WriteProfiles[3][0]);
}

// The inlet source has a value per buf, and the temperature source one per write.
TEST_F(FileFillTest, RegisteredDataPerWriteSourcesSkipBufSteps)
{
    KnownFile known;
    known.userData = true;
    open(known);
    ASSERT_EQ(v.RegDataSources.size(), 2u);
    // Changing only the buf reads the per-buf source alone. Its first value is w*100+b = 2.
    v.CurrentBuf = v.BufAvgEnd = 2;
    f.access.clear();
    f.refill(v);
    EXPECT_EQ(f.access.count("VmGetRegUserDataFromH5"), 1);
    EXPECT_DOUBLE_EQ(v.RegDataSources[0].Data[0], 2.0);
    v.CurrentWrite = v.WriteAvgEnd = 1;
    f.access.clear();
    f.refill(v);
    // Changing the write also reads the per-write source: inlet 1*100+2 = 102, temperature 20+1 =
    // 21.
    EXPECT_EQ(f.access.count("VmGetRegUserDataFromH5"), 2);
    EXPECT_DOUBLE_EQ(v.RegDataSources[0].Data[0], 102.0);
    EXPECT_DOUBLE_EQ(v.RegDataSources[1].Data[0], 21.0);
}

TEST_F(FileFillTest, RawWaveformsAreIndexedByTheRawSampleCount)
{
    datafile::DataFileSettings s;
    s.nbrSamples = 200;
    s.nbrRawSamples = 50; // shorter than the spectra
    s.nbrSegments = 3;
    s.nbrBufs = 2;
    s.nbrWaveforms = 10;
    s.nbrBlocks = 2; // 20 extractions: 16-bit samples
    const std::string path = dir.file("raw.h5");
    {
        auto writer = datafile::DataFileWriter::create(path, s);
        ASSERT_TRUE(writer);
        ASSERT_TRUE(writer->rawWidth16());
        std::vector<float> spectra(200 * 3, 1.0f);
        // Raw waveforms are 50 samples per segment, written only for channel 1, write 0.
        std::vector<uint16_t> raw(50 * 3);
        for (int b = 0; b < 2; ++b) {
            ASSERT_TRUE(writer->writeBuf(0, b, spectra.data()));
            for (int seg = 0; seg < 3; ++seg)
                for (int i = 0; i < 50; ++i)
                    raw[size_t(seg * 50 + i)] = uint16_t(1000 * seg + 100 * b + i);
            ASSERT_TRUE(writer->writeRawData(1, 0, b, raw.data()));
        }
        ASSERT_TRUE(writer->completeWrite(0));
        ASSERT_TRUE(writer->close());
    }
    ASSERT_TRUE(f.load(path, v).Loaded);
    ASSERT_EQ(v.NbrRawSamples, 50);
    ASSERT_EQ(f.cache.RawCh1.size(), 50u);
    v.CurrentSegment = v.SegmentAvgEnd = 2;
    v.CurrentBuf = v.BufAvgEnd = 1;
    f.refill(v);
    for (int i = 0; i < 50; ++i) {
        // Raw counts are divided by the 20 extractions. For example, segment 2, buf 1, sample 0
        // gives 2100/20 = 105. The raw axis reuses the first 50 points of the mass axis.
        EXPECT_DOUBLE_EQ(f.cache.RawCh1[size_t(i)], (2000 + 100 + i) / 20.0) << i;
        EXPECT_DOUBLE_EQ(f.cache.RawXaxis[size_t(i)], f.cache.SpecXaxis[size_t(i)]);
    }
}

TEST_F(FileFillTest, IonMobilityProfilesAreDecodedOnlyWithParametersForTheBuf)
{
    KnownFile known;
    known.segments = 31;
    // The writer stores encoding parameters for the first 64 bufs only, so buf 65 has none while
    // buf 0 does.
    known.bufs = 66;
    known.writes = 1;
    known.ims = true;
    const std::string path = dir.file("ims.h5");
    ASSERT_TRUE(known.write(path));
    ASSERT_TRUE(f.load(path, v).Loaded);
    ASSERT_EQ(v.ImsOperationMode, 2);
    std::vector<float> raw(size_t(v.NbrPeaks) * 31);
    // Reads the stored profiles of one buf directly, bypassing the fill. The layout is
    // segment-major with NbrPeaks values per segment, so index 10*NbrPeaks is segment 10 of peak
    // 0.
    const auto encoded = [&](int buf) {
        VmGetSegmentProfileFromH5(path.c_str(), raw.data(), -1, buf, buf, 0, 0, false);
        return double(raw[size_t(10 * v.NbrPeaks)]);
    };
    for (int buf : {0, 65}) {
        SCOPED_TRACE(buf);
        v.CurrentBuf = v.BufAvgEnd = buf;
        DebugCapture capture;
        f.refill(v);
        const bool skipped = capture.contains(
            "TMainForm::FillDynamicArraysFromFile(): no encoding parameters for buf 65, profiles "
            "not decoded");
        EXPECT_EQ(skipped, buf == 65);
        EXPECT_FALSE(capture.contains("ion-mobility decoding failed"));
        // Decoded profiles differ from what the file holds; undecoded ones are stored as read.
        EXPECT_EQ(f.cache.SegmentProfiles[0][10] == encoded(buf), buf == 65);
    }
}

TEST_F(FileFillTest, IonMobilityParametersForOtherSegmentCountsAreNotDecoded)
{
    // The parameters describe 31 segments; the decoder must never run over 30-segment profiles.
    KnownFile known;
    // The parameters written are the same ones the 31-segment files use.
    known.segments = 30;
    known.bufs = 2;
    known.writes = 1;
    known.ims = true;
    const std::string path = dir.file("ims30.h5");
    ASSERT_TRUE(known.write(path));
    ASSERT_TRUE(f.load(path, v).Loaded);
    v.CurrentBuf = v.BufAvgEnd = 0;
    DebugCapture capture;
    f.refill(v);
    EXPECT_TRUE(
        capture.contains("encoding parameters of buf 0 do not match 30 segments, profiles not decoded"));
    EXPECT_FALSE(capture.contains("ion-mobility decoding failed"));
}

} // namespace
