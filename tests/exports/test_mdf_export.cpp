// SPDX-License-Identifier: GPL-3.0-or-later
#include "data_file_access.h"
#include "datafile.h"
#include "export_test_util.h"
#include "mdf_export.h"
#include "source_fixtures.h"

#include <filesystem>
#include <gtest/gtest.h>

namespace corvix {
namespace {

namespace fs = std::filesystem;
using test::fileText;
using test::KnownFile;
using test::putFile;
using test::TempDir;

// Joins each field with a trailing tab and ends the line with CRLF; for example {"0", "1"} gives
// 0, tab, 1, tab, CR, LF.
std::string tabs(const std::vector<std::string> &fields)
{
    std::string line;
    for (const auto &f : fields)
        line += f + "\t";
    return line + "\r\n";
}

// A data-file access whose n-th TOF read fails.
class FailingAccess : public DataFileAccess
{
  public:
    // FailingAccess counts the calls to getTofSpectrum; the failAt-th call returns 10 without
    // reading, and every other call is passed on to the real access.
    explicit FailingAccess(int failAt) : m_failAt(failAt) {}
    int getTofSpectrum(const char *path, bool second, float *out, int s1, int s2, int b1, int b2, int w1,
                       int w2, bool linked, bool normalize) override
    {
        // Counted before comparing, so failAt 1 makes the very first call fail.
        if (++m_calls == m_failAt)
            return 10;
        return DataFileAccess::getTofSpectrum(path, second, out, s1, s2, b1, b2, w1, w2, linked, normalize);
    }

  private:
    int m_failAt, m_calls = 0;
};

// Each test writes the known file and exports into files named from the base path out, within a
// session that protects the data file.
class MdfExport : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        data = dir.file("run.h5");
        ASSERT_TRUE(known.write(data));
        job.DataFile = data;
        // 3 peaks, 1000 samples, 4 segments, 3 bufs and 2 writes, with both flags set.
        job.Counts = {3, 1000, 4, 3, 2, true, true};
        job.BasePath = dir.file("out");
        // Calibration with a first parameter of 100, used to turn masses into sample numbers.
        calib.Params[0] = 100.0;
    }
    void TearDown() override { VmCloseAll(); }

    ExportOutcome run(DataFileAccess &access, ExportProgress &progress)
    {
        ExportSession session(data, progress);
        return runExport(session, [&](ExportSession &s) { runMdfExport(access, job, s); });
    }

    TempDir dir;
    KnownFile known;
    std::string data;
    MdfJob job;
    MassCalibration calib;
    DataFileAccess access;
    SilentProgress quiet;
};

TEST_F(MdfExport, PeakValuesOneFilePerBufAndWrite)
{
    job.Mode = MdfJob::PeakValues;
    ASSERT_EQ(run(access, quiet).kind, ExportOutcome::Done);
    for (int w = 0; w < 2; ++w)
        for (int b = 0; b < 3; ++b) {
            // Files are numbered with the buf varying fastest: buf 1 of write 1 is file 1 + 3 x 1
            // = 4.
            const int n = b + 3 * w;
            // The header line holds the file number followed by the segment numbers.
            std::string expected = tabs({std::to_string(n), "0", "1", "2", "3"});
            for (size_t p = 0; p < 3; ++p) {
                std::vector<std::string> f{std::to_string(p)};
                for (int s = 0; s < 4; ++s)
                    f.push_back(std::to_string(int(known.peakValue(w, b, s, p))));
                expected += tabs(f);
            }
            EXPECT_EQ(fileText(mdfFileName(job.BasePath, uint64_t(n))), expected) << n;
        }
    // File numbers have at least four digits and grow wider when they need more.
    EXPECT_EQ(mdfFileName("/d/x", 1), "/d/x_0001.mdf");
    EXPECT_EQ(mdfFileName("/d/x", 12345), "/d/x_12345.mdf");
}

TEST_F(MdfExport, TofSamplesOfAMassRangePerFileAndSummed)
{
    job.Mode = MdfJob::TofPerFile;
    job.Samples = mdfSampleRange(15.9, 16.1, 1000, calib); // samples 398..401
    ASSERT_EQ(job.Samples.First, 398);
    ASSERT_EQ(job.Samples.Last, 401);
    ASSERT_EQ(run(access, quiet).kind, ExportOutcome::Done);
    std::string expected = tabs({"4", "0", "1", "2", "3"});
    // File 4 holds buf 1 of write 1, hence value(1, 1, s, t).
    for (int t = 398; t <= 401; ++t) {
        std::vector<std::string> f{std::to_string(t)};
        for (int s = 0; s < 4; ++s)
            f.push_back(std::to_string(int(KnownFile::value(1, 1, s, t))));
        expected += tabs(f);
    }
    EXPECT_EQ(fileText(mdfFileName(job.BasePath, 4)), expected);

    // Summed over the 6 bufs and writes, added as they are read.
    job.Mode = MdfJob::TofSummed;
    ASSERT_EQ(run(access, quiet).kind, ExportOutcome::Done);
    expected = tabs({"summedBufsWrites", "0", "1", "2", "3"});
    for (int t = 398; t <= 401; ++t) {
        std::vector<std::string> f{std::to_string(t)};
        for (int s = 0; s < 4; ++s) {
            double sum = 0;
            for (int w = 0; w < 2; ++w)
                for (int b = 0; b < 3; ++b)
                    sum += KnownFile::value(w, b, s, t);
            f.push_back(std::to_string(int(sum)));
        }
        expected += tabs(f);
    }
    EXPECT_EQ(fileText(job.BasePath + "_allbufswritessummed.mdf"), expected);

    // A low mass above the high one: the header line alone.
    job.Mode = MdfJob::TofPerFile;
    // A low mass above the high one gives an empty range, so only the header line is written.
    job.Samples = mdfSampleRange(20, 16, 1000, calib);
    ASSERT_EQ(run(access, quiet).kind, ExportOutcome::Done);
    EXPECT_EQ(fileText(mdfFileName(job.BasePath, 0)), tabs({"0", "0", "1", "2", "3"}));
}

TEST_F(MdfExport, SampleRangeIsClampedToTheFile)
{
    // Masses outside the file are clamped to samples 0 and 999.
    const SampleRange r = mdfSampleRange(-5, 1e6, 1000, calib);
    EXPECT_EQ(r.First, 0);
    EXPECT_EQ(r.Last, 999);
}

TEST_F(MdfExport, FailedReadOrCancelLeavesTheOldOutputs)
{
    job.Mode = MdfJob::TofPerFile;
    // Samples 0 to 999, the whole spectrum.
    job.Samples = {0, 999};
    const std::string first = mdfFileName(job.BasePath, 0);
    putFile(first, "old");

    // Each file takes 4 segment reads, so call 6 is the second read of file 1, which is segment 1
    // of buf 1, write 0, as the message states.
    FailingAccess failing(6); // the second file's second segment
    const ExportOutcome r = run(failing, quiet);
    EXPECT_EQ(r.kind, ExportOutcome::Failed);
    EXPECT_EQ(r.message.rfind("Could not read the TOF spectrum of segment 1, buf 1, write 0: ", 0), 0u)
        << r.message;
    EXPECT_EQ(fileText(first), "old");

    // Cancelled at the third step, so the old first file stays as it was.
    test::CancelAt cancel(3);
    EXPECT_EQ(run(access, cancel).kind, ExportOutcome::Cancelled);
    EXPECT_EQ(fileText(first), "old");
    size_t files = 0;
    for (const auto &e : fs::directory_iterator(dir.path()))
        files += e.path().extension() == ".mdf" || e.path().filename().string()[0] == '.';
    EXPECT_EQ(files, 1u);
}

// Which items each dimension list offers depends on the counts; the third list depends on the
// second dimension chosen.
TEST(MdfLists, DimensionItems)
{
    struct Case
    {
        MdfCounts counts;
        std::vector<std::string> first, second, thirdOfFirstSecond;
    };
    const Case cases[] = {
        {{3, 1000, 4, 3, 2, true, true},
         {"Peaks (3)", "Time of flight (1000)"},
         {"Segments (4)", "Bufs (3)"},
         {"Bufs (3)", "Writes (2)", "Bufs/writes (6)"}},
        // One peak and no peak data: no "Peaks"; one segment and one buf: writes alone.
        {{1, 500, 1, 1, 7, true, false}, {"Time of flight (500)"}, {"Writes (7)"}, {}},
        {{5, 500, 1, 4, 1, false, true}, {"Peaks (5)"}, {"Bufs (4)"}, {}},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(mdfFirstDimItems(c.counts), c.first);
        const auto second = mdfSecondDimItems(c.counts);
        EXPECT_EQ(second, c.second);
        // The third list is asked for the first second-dimension item, or for an empty name when
        // the second list is empty.
        EXPECT_EQ(mdfThirdDimItems(c.counts, second.empty() ? "" : second.front()), c.thirdOfFirstSecond);
    }
}

} // namespace
} // namespace corvix
