// SPDX-License-Identifier: GPL-3.0-or-later
#include "data_file_access.h"
#include "datafile.h"
#include "export_test_util.h"
#include "mobility_export.h"
#include "source_fixtures.h"

#include <gtest/gtest.h>

namespace corvix {
namespace {

using test::fileText;
using test::KnownFile;
using test::putFile;
using test::TempDir;

// Every TOF read reports status 10. The export treats that nonzero status as a failure, and the
// message names the first buf and write it tried.
class FailingTofData : public DataFileAccess
{
  public:
    int getTofData(const char *, int, int, int, int, int, int, int, int, float *) override { return 10; }
};

TEST(MobilityExport, BufsAndWritesOfEachChoice)
{
    using P = std::pair<int32_t, int32_t>;
    struct Case
    {
        BufWriteChoice choice;
        BufWriteSelection sel;
        std::vector<P> items;
    };
    // Items are (buf, write) pairs, and the buf changes fastest. The linear index of a pair is
    // write × bufs + buf, so with 4 bufs (3, 0) is 3 and (0, 1) is 4. Unlinked, the buf range 1 to
    // 2 repeats within each write. With Current, the range ends are ignored and only (1, 1) comes
    // back.
    const Case cases[] = {
        {BufWriteChoice::Current, {4, 2, 1, 3, 1, 1, false}, {{1, 1}}},
        // Linked: buf 3 of write 0 to buf 1 of write 1 covers linear indices 3, 4, 5.
        {BufWriteChoice::Selection, {4, 2, 3, 1, 0, 1, true}, {{3, 0}, {0, 1}, {1, 1}}},
        {BufWriteChoice::Selection, {4, 2, 1, 2, 0, 1, false}, {{1, 0}, {2, 0}, {1, 1}, {2, 1}}},
        {BufWriteChoice::All, {2, 2, 0, 0, 0, 0, false}, {{0, 0}, {1, 0}, {0, 1}, {1, 1}}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(mobilityBufWrites(c.choice, c.sel).Items, c.items);
}

class MobilityFile : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        known.blockDelayNs = 5000;
        known.blockPeriodNs = 100000;
        data = dir.file("ims.h5");
        ASSERT_TRUE(known.write(data));
        job.DataFile = data;
        job.VersionText = "1.2.3";
        job.SavedOn = "13.12.2026 07:00:00";
        job.Samples = 1000;
        job.Segments = 4;
        job.NbrWaveforms = 10;
        job.NbrBlocks = 2;
        job.NbrMemories = 1;
        job.TofPeriodNs = 2000;
        job.BlockPeriodNs = 100000;
        job.SampleInterval = 1e-9f;
        job.Calib.Params[0] = 100.0;
        job.SegFirst = 1;
        job.SegLast = 2;
        // Samples 399 to 401 make the 3-cell histogram. With Params[0] = 100, their masses are
        // (399/100)^2 = 15.920, 16.000 and 16.080.
        job.SampleFirst = 399;
        job.SampleLast = 401;
        // With 3 bufs, buf 2 of write 0 through buf 0 of write 1, linked, covers linear indices 2
        // and 3, which gives two extractions.
        job.BufWrites = mobilityBufWrites(BufWriteChoice::Selection, {3, 2, 2, 0, 0, 1, true});
    }
    void TearDown() override { VmCloseAll(); }

    // Each call opens a fresh session on the data file, so one test can run several exports in a
    // row to the same output path.
    ExportOutcome run(DataFileAccess &access)
    {
        ExportSession session(data, quiet);
        return runExport(session, [&](ExportSession &s) { runMobilityExport(access, job, out, s); });
    }

    TempDir dir;
    KnownFile known;
    // out is initialised from dir, which works only because dir is declared, and so constructed,
    // before it.
    std::string data, out = dir.file("ims.txt");
    MobilityJob job;
    SilentProgress quiet;
    DataFileAccess access;
};

TEST_F(MobilityFile, HeaderAndSummedCellsAsWritten)
{
    // Resolution is the 1 ns sample interval and active time is 1000 samples × 1 ns. Extraction
    // frequency is 1 / 2000 ns = 500 kHz, pulse width is the 2000 ns TOF period, and laser
    // frequency is 1 / 100000 ns = 10000 Hz.
    ASSERT_EQ(run(access).kind, ExportOutcome::Done);
    // Buf 2 of write 0 and buf 0 of write 1; the drift times use the file's block delay.
    EXPECT_EQ(fileText(out), "Mobility v2.2 data format exported from CorvixViewer 1.2.3\r\n"
                             "This data was saved on 13.12.2026 07:00:00\r\n"
                             "ID: " +
                                 data +
                                 "\r\n"
                                 "# of Extractions = 2 ; # of Interleaves = 1\r\n"
                                 "TDC Resolution: 1.000 nsec\r\n"
                                 "TDC Active Time: 1.000 usec\r\n"
                                 "Drift Time = 0.025 msec\r\n"
                                 "Histogram length: 3 cells\r\n"
                                 "TOF start delay = 0.0 usec\r\n"
                                 "Extraction Frequency = 500.0 kHz\r\n"
                                 "Extraction Pulse Width = 2.00 usec ; # of Laser Pulses = 4\r\n"
                                 "Laser Frequency = 10000 Hz\r\n"
                                 "Mass1: 35.080 Time1: 7.3890\r\n"
                                 "Mass2: 299.100 Time2: 21.1370\r\n"
                                 " 0.025 0.045\r\n"
                                 " 15.920 0 0\r\n"
                                 " 16.000 33.00 35.00\r\n"
                                 " 16.080 0 0\r\n");
}

TEST_F(MobilityFile, UnknownPeriodsFailedReadsAndBadRanges)
{
    // Zero periods are printed as 0 frequencies instead of being divided by.
    job.BlockPeriodNs = 0;
    job.TofPeriodNs = 0;
    ASSERT_EQ(run(access).kind, ExportOutcome::Done);
    const std::string text = fileText(out);
    EXPECT_NE(text.find("Laser Frequency = 0 Hz\r\n"), std::string::npos);
    EXPECT_NE(text.find("Extraction Frequency = 0.0 kHz\r\n"), std::string::npos);

    // The placeholder content shows that a failed export leaves an existing output file as it was.
    putFile(out, "old");
    FailingTofData failing;
    const ExportOutcome r = run(failing);
    EXPECT_EQ(r.kind, ExportOutcome::Failed);
    EXPECT_EQ(r.message.rfind("Could not read the TOF data of buf 2, write 0: ", 0), 0u) << r.message;
    EXPECT_EQ(fileText(out), "old");

    // In a 1000-sample file the last sample is 999, so sample 1000 is out of range and the export
    // is refused without touching the old output.
    job.SampleLast = 1000;
    EXPECT_EQ(run(access).kind, ExportOutcome::Failed);
    EXPECT_EQ(fileText(out), "old");
}

TEST(MobilityStart, FirstSampleWithARisingMass)
{
    // One sample earlier, at 55, the mass rises only from 0.0016 to 0.0025, a step of 0.0009, so
    // 55 is not chosen.
    MassCalibration c;
    c.Params[0] = 100.0;
    c.Params[1] = 50.0; // mass ((t - 50) / 100)^2 is 0 up to sample 50 and then rises slowly
    EXPECT_EQ(mobilityStartIndex(1000, c), 56); // 0.0036 - 0.0025 is the first step above 0.001
}

} // namespace
} // namespace corvix
