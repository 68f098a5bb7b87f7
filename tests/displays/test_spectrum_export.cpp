// SPDX-License-Identifier: GPL-3.0-or-later
#include "debug_output.h"
#include "spectrum_export.h"
#include "spectrum_view.h"
#include "text_export.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

using namespace corvix;

namespace {

// Builds a peak entry; because p is value-initialized and at most sizeof Label - 1 bytes are
// copied, the label always ends in a zero byte and longer labels are cut short.
TPeakPar peak(const char *label, float mass, float lo, float hi)
{
    TPeakPar p{};
    std::strncpy(p.Label, label, sizeof p.Label - 1);
    p.Mass = mass;
    p.LowBorder = lo;
    p.HighBorder = hi;
    return p;
}

// Three samples of 1 ns; mass = (i / 1000)^2.
TViewerGlobals smallGlobals()
{
    TViewerGlobals v;
    v.NbrSamples = 3;
    v.SampleInterval = 1e-9f;
    v.MassCalibMode = 0;
    v.MassCalibParams[0] = 1000;
    v.CurrentSegment = 1;
    v.SegmentAvgEnd = 2;
    v.CurrentBuf = 3;
    v.BufAvgEnd = 4;
    v.CurrentWrite = 0;
    v.WriteAvgEnd = 1;
    v.PeakList = {peak("H2O+", 18.0106f, 17.99f, 18.03f), peak("O2+", 31.9898f, 31.97f, 32.01f)};
    v.NbrPeaks = 2;
    return v;
}

std::string readFile(const std::filesystem::path &p)
{
    // Binary mode keeps the CRLF line ends that the export writes, so the comparison is byte for
    // byte.
    std::ifstream f(p, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

} // namespace

TEST(SpectrumExport, SpectrumFileByteForByte)
{
    const TViewerGlobals v = smallGlobals();
    // The last value checks the six-significant-digit format: 1234567 is written as 1.23457e+06.
    const std::vector<double> ch1 = {1.5, -2.25, 1234567.0};
    // Rows past the end of Ch2 still get its tab, leaving an empty cell, as the expected text
    // shows.
    const std::vector<double> ch2 = {0.001}; // shorter than the spectrum
    const std::vector<ExportTrace> traces = {{"Ch1", &ch1}, {"Ch2", &ch2}};
    const std::string expected = "mass spectrum\r\n"
                                 "=============\r\n"
                                 "Data source: /data/Data\xB5.h5\r\n"
                                 "Segment start index: 1\r\n"
                                 "Segment end index: 2\r\n"
                                 "Buf start index: 3\r\n"
                                 "Buf end index: 4\r\n"
                                 "Write start index: 0\r\n"
                                 "Write end index: 1\r\n"
                                 "Spectrum length: 3 points (0.003 \xB5s)\r\n"
                                 "\r\n"
                                 "mass\ttof (\xB5s)\tCh1\tCh2\r\n"
                                 "0\t0\t1.5\t0.001\r\n"
                                 "1e-06\t0.001\t-2.25\t\r\n"
                                 "4e-06\t0.002\t1.23457e+06\t\r\n";
    // The path goes in as a multi-byte sequence and appears in the header as the single byte that
    // toWindows1252 produces in the TextExport test; the end indices come from the Avg End fields
    // because "use avg. settings" is true.
    EXPECT_EQ(spectrumExportText(v, "/data/Data\xC2\xB5.h5", true, traces), expected);
    // Without "use avg. settings" the end indices are the start indices.
    const std::string single = spectrumExportText(v, "x", false, traces);
    EXPECT_NE(single.find("Segment end index: 1\r\nBuf start index: 3\r\nBuf end index: 3\r\n"),
              std::string::npos);
    EXPECT_NE(single.find("Write end index: 0\r\n"), std::string::npos);
    // The suffix joins the trace names, then the current segment, buf and write (S1, B3, W0).
    EXPECT_EQ(spectrumExportSuffix(v, traces), "_Ch1_Ch2_S1_B3_W0");
}

TEST(SpectrumExport, StickFileWithAndWithoutSecondTof)
{
    TViewerGlobals v = smallGlobals();
    TDataCache c;
    c.StickY = {0, 12.5, 0, 0, 0.25, 0};
    c.StickY2 = {0, 3, 0, 0, 4, 0};
    const std::string head = "stick spectrum\r\n=============\r\nData source: live\r\n"
                             "Segment start index: 1\r\nSegment end index: 1\r\nBuf start index: 3\r\n"
                             "Buf end index: 3\r\nWrite start index: 0\r\nWrite end index: 0\r\n";
    // With use-avg false, every end index in the header equals its start index; there is one row
    // per entry of PeakList, carrying that peak's mass.
    EXPECT_EQ(stickExportText(v, c, "live", false),
              head + "stickMass / Th\tstickIntensity / ion/ex.\r\n18.0106\t12.5\r\n31.9898\t0.25\r\n");
    // Setting HasSecondTof adds a third column filled from StickY2.
    v.HasSecondTof = true;
    EXPECT_EQ(stickExportText(v, c, "live", false),
              head + "stickMass / Th\tstickIntensity / ion/ex.\tstickIntensity 2nd TOF / ion/ex.\r\n"
                     "18.0106\t12.5\t3\r\n31.9898\t0.25\t4\r\n");
    EXPECT_EQ(stickExportSuffix(v), "_S1_B3_W0");
}

TEST(TextExport, ProposedNamesAndEncoding)
{
    struct Case
    {
        const char *file, *suffix, *folder, *name;
    } cases[] = {{"/data/run/Data.h5", "_Ch1_Ch2_S0_B3_W1", "/data/run", "Data.h5__Ch1_Ch2_S0_B3_W1"},
                 {"", "_S0_B0_W0", "", "_S0_B0_W0"},
                 {"/Data.h5", "_S0_B0_W0", "/", "Data.h5__S0_B0_W0"}};
    for (const auto &c : cases) {
        const auto p = proposedExportFile(c.file, c.suffix);
        EXPECT_EQ(p.Folder, c.folder);
        EXPECT_EQ(p.Name, c.name);
    }
    // The first two multi-byte sequences have single-byte forms; the last three-byte sequence has
    // none and becomes '?', and so does the truncated lead byte in the next case.
    EXPECT_EQ(toWindows1252("a\xC2\xB5\xE2\x82\xAC\xE4\xB8\xAD"), "a\xB5\x80?");
    EXPECT_EQ(toWindows1252("bad \xC3"), "bad ?");
}

TEST(TextExport, WritingReportsFailure)
{
    // The process id in the folder name keeps parallel test runs from sharing one folder.
    const auto dir = std::filesystem::temp_directory_path() / ("corvix_export_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const auto ok = dir / "out.txt";
    EXPECT_TRUE(writeExportFile(ok.string(), "a\r\nb\r\n"));
    EXPECT_EQ(readFile(ok), "a\r\nb\r\n");
    // A missing parent folder is not created, so the write fails and reports false.
    EXPECT_FALSE(writeExportFile((dir / "missing" / "out.txt").string(), "x"));
    EXPECT_FALSE(writeExportFile(dir.string(), "x")); // a folder
    std::filesystem::remove_all(dir);
}

TEST(SpectrumBackground, SettingTwiceKeepsTheFirstBackground)
{
    TViewerGlobals v;
    v.NbrSamples = 6;
    v.SampleInterval = 1e-9f;
    v.SingleIonSignal = 2;
    v.MassCalibMode = 0;
    v.MassCalibParams[0] = 1;                // mass = i^2
    // Mass = i^2, so the borders 3.9 and 9.1 cover samples 1 through 3, the ones whose values 2, 3
    // and 4 are summed below.
    v.PeakList = {peak("a", 4, 3.9f, 9.1f)}; // samples 1 and 3 (trunc(1.97) .. trunc(3.02))
    TDataCache c;
    c.BackgroundSpectrum.assign(6, 0);
    c.BackgroundSticks.assign(1, 0);
    const std::vector<double> raw = {1, 2, 3, 4, 5, 6};
    useAsBackground(v, c, raw);
    EXPECT_EQ(c.BackgroundSpectrum, raw);
    // The stick is the summed counts times the sample interval in ns divided by SingleIonSignal,
    // i.e. 9 / 2; the last factor allows for 1e-9 being stored as a float.
    EXPECT_DOUBLE_EQ(c.BackgroundSticks[0], (2 + 3 + 4) * 1e-9 * 1e9 / 2 * (double(1e-9f) / 1e-9));
    // The refill subtracts the background: the shown trace is now zero. Using it again must not
    // bring the raw spectrum back.
    std::vector<double> shown(6);
    for (size_t i = 0; i < 6; ++i)
        shown[i] = raw[i] - c.BackgroundSpectrum[i];
    useAsBackground(v, c, shown);
    EXPECT_EQ(c.BackgroundSpectrum, raw);
    resetBackground(c);
    // Reset zeroes both caches but keeps their sizes.
    EXPECT_EQ(c.BackgroundSpectrum, std::vector<double>(6, 0));
    EXPECT_EQ(c.BackgroundSticks, std::vector<double>(1, 0));
}

TEST(SpectrumView, CaptionTicBordersAndScrollBar)
{
    TViewerGlobals v = smallGlobals();
    v.NbrSegments = 4;
    v.NbrBufs = 5;
    v.NbrWrites = 2;
    v.CurrentWrite = 1;
    // The index is (CurrentWrite * NbrBufs + CurrentBuf) * NbrSegments + CurrentSegment + 1 =
    // (1*5+3)*4+1+1 = 34; the total is 4 * 5 * 2 = 40.
    EXPECT_EQ(spectrumCaption(v), "Spectrum # 34 / 40"); // (1*5+3)*4+1 + 1

    // Until SingleIonSignal is set, as it is on the next line, no text is produced.
    EXPECT_FALSE(ticTexts(v, 1000, {}));
    v.SingleIonSignal = 0.5f;
    v.TofPeriod = 20000;
    v.SegmentInterleave = 2;
    const auto tic = ticTexts(v, 10, {});
    ASSERT_TRUE(tic);
    EXPECT_EQ(tic->PerExtraction, "20 ions/ex."); // 10 * 1 ns / 0.5
    // 20 ions per 20000 ns extraction period is 1,000,000 per second, doubled by the interleave of
    // 2, and written with thousands separators.
    EXPECT_EQ(tic->PerSecond, "2,000,000 cps");   // per 20 us, times 2 interleaved
    v.XAxisType = 1;
    TDataCache c;
    const auto marks = computeBorders(v, c, {0, 100}, false, {});
    ASSERT_EQ(marks.size(), 2u);
    EXPECT_EQ(marks[0], "H2O+");
    // On a linear 0..100 axis the two marks sit at 60 and 40.
    EXPECT_DOUBLE_EQ(c.BorderY[0], 60);
    EXPECT_DOUBLE_EQ(c.BorderY[1], 40);
    // The x position is the middle of the borders 17.99 and 18.03, and the half width is half
    // their span.
    EXPECT_NEAR(c.BorderX[0], 18.01, 1e-5);
    EXPECT_NEAR(c.BorderHalfWidth[0], 0.02, 1e-5);
    v.XAxisType = 0;
    // On the x axis of type 0 the mark text is the peak mass with three decimals instead of the
    // label.
    EXPECT_EQ(computeBorders(v, c, {1, 100}, true, {})[1], "m/q 31.990");
    EXPECT_DOUBLE_EQ(c.BorderY[0], 12);
    {
        // A log axis reaching down to 0 puts the marks at 0 and reports the math error.
        DebugCapture capture;
        computeBorders(v, c, {0, 100}, true, {});
        EXPECT_EQ(c.BorderY[0], 0.0);
        EXPECT_TRUE(capture.contains("trapped singularity math error for function log10 with argument 0"));
    }

    v.NbrSamples = 1000;
    const auto st = scrollBarFor(v, {100, 300});
    EXPECT_EQ(st.Position, 100);
    EXPECT_EQ(st.PageSize, 200);
    EXPECT_EQ(st.SmallStep, 5);
    const auto clipped = scrollBarFor(v, {-50, 5000});
    EXPECT_EQ(clipped.Position, 0);
    // The range is clipped to the samples: it starts at 0 and the page spans at most NbrSamples -
    // 1.
    EXPECT_EQ(clipped.PageSize, 999);
    const auto moved = scrollTo(v, {100, 300}, 400);
    // Scrolling keeps the width of 200 and moves the start to the new position.
    EXPECT_EQ(moved.Axis, (AxisRange{400, 600}));
    EXPECT_EQ(moved.PageSize, 200);

    // Visible y range: samples s0 <= i < s1 of each trace, sticks by their x.
    const std::vector<double> y = {5, -1, 7, 0.5, 9};
    const std::vector<double> sx = {3, 3, 3}, sy = {0, 20, 0};
    v.NbrSamples = 5;
    const YExtent e = visibleYRange(v, {1, 4}, {{nullptr, &y, false}});
    // Samples 1 to 3 are -1, 7 and 0.5; the 9 at index 4 lies outside because the end is
    // exclusive.
    EXPECT_EQ(e.YMin, -1);
    EXPECT_EQ(e.YMax, 7);
    EXPECT_EQ(e.YMinPositive, 0.5);
    // The sticks all sit at x = 3, inside 1..4, so their peak of 20 raises the maximum.
    EXPECT_EQ(visibleYRange(v, {1, 4}, {{nullptr, &y, false}, {&sx, &sy, true}}).YMax, 20);
}

TEST(SpectrumView, PeakTypeCodes)
{
    for (int shape = 0; shape < 3; ++shape)
        for (bool base : {false, true})
            for (bool asym : {false, true}) {
                const int32_t code = peakTypeCode(shape, base, asym);
                const auto t = peakTypeTicks(code);
                EXPECT_EQ(t.Shape, shape);
                EXPECT_EQ(t.FitBaseline, base);
                EXPECT_EQ(t.Asymmetric, asym);
            }
    // The round trip covers all 12 combinations; this fixed value pins the encoding itself.
    EXPECT_EQ(peakTypeCode(2, true, true), 11);
}
