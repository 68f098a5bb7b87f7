// SPDX-License-Identifier: GPL-3.0-or-later
#include "andi/andi_writer.h"
#include "andi_export.h"
#include "data_file_access.h"
#include "datafile.h"
#include "export_test_util.h"
#include "source_fixtures.h"

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/resource.h>

namespace corvix {
namespace {

namespace fs = std::filesystem;
using test::fileText;
using test::KnownFile;
using test::putFile;
using test::TempDir;

// 2026-01-02 03:04:05 UTC in 100-ns units since 1601.
constexpr uint64_t kTimeZero = (uint64_t(1767323045) + 11644473600ULL) * 10000000ULL;

// Returns a nonzero status for every stick request, so the export fails on its first spectrum.
class FailingSticks : public DataFileAccess
{
  public:
    int getStickSpectrum(const char *, bool, float *, int, int, int, int, int, int, bool, bool) override
    {
        return 10;
    }
};

class AndiExport : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        known.timeZero = kTimeZero;
        // Writes the known data file into the temporary folder; the job's sizes below match that
        // file.
        data = dir.file("run.h5");
        ASSERT_TRUE(known.write(data));
        job.DataFile = data;
        job.Peaks = 3;
        job.Samples = 1000;
        job.Segments = 4;
        job.Bufs = 3;
        job.Writes = 2;
        job.PeakMasses = known.peakMasses;
        // Fills MassLow and MassHigh from the peak masses.
        andiPeakMassRange(job.PeakMasses, job.MassLow, job.MassHigh);
        job.Calib.Params[0] = 100.0;
        job.NbrWaveforms = 10;
        job.NbrBlocks = 2;
        job.NbrMemories = 1;
        job.TofPeriodNs = 2000;
    }
    void TearDown() override { VmCloseAll(); }

    ExportOutcome run(DataFileAccess &access, ExportProgress &progress)
    {
        ExportSession session(data, progress);
        // runExport runs the job and turns its ending into an ExportOutcome of Done, Failed or
        // Cancelled, which the tests check.
        return runExport(session, [&](ExportSession &s) { runAndiExport(access, job, out, s); });
    }
    // The independent reader: scipy's netCDF reader against h5py reads of the data file.
    int readBack(const std::string &mode)
    {
        // The script compares the netCDF output with the data file in the given mode and exits
        // with 0 when they agree.
        const std::string cmd = "/usr/bin/python3 " CORVIX_ANDI_READBACK " " + out + " " + data + " " + mode +
                                " 20260102030405+0000";
        return std::system(cmd.c_str());
    }

    TempDir dir;
    KnownFile known;
    // out is initialized from dir, which works only because dir is declared above it.
    std::string data, out = dir.file("run.cdf");
    AndiJob job;
    DataFileAccess access;
    SilentProgress quiet;
};

TEST_F(AndiExport, ScansReadBackByAnIndependentReader)
{
    if (std::system("/usr/bin/python3 -c 'import h5py, scipy.io, numpy' 2>/dev/null") != 0 ||
        std::system("ncdump 2>/dev/null; test $? -ne 127") != 0)
        GTEST_SKIP() << "python3 with h5py and scipy, and ncdump, are needed";
    // The stale content must be replaced when the run succeeds.
    putFile(out, "old");
    // Centroided, every segment of every buf and write.
    job.Centroided = true;
    job.Selection = AndiSelection::All;
    ASSERT_EQ(run(access, quiet).kind, ExportOutcome::Done);
    EXPECT_EQ(readBack("centroided-all"), 0);

    // Continuum, segment 2 of every buf and write, a relative minimum of 50 %.
    job.Centroided = false;
    job.Selection = AndiSelection::SelectedBufs;
    job.Segment = 2;
    job.MinRelIntensityPercent = 50;
    ASSERT_EQ(run(access, quiet).kind, ExportOutcome::Done);
    EXPECT_EQ(readBack("continuum-bufs-2-rel50"), 0);

    // Averaged segments.
    job.Centroided = true;
    job.Selection = AndiSelection::AveragedSegment;
    // The job is reused between runs, so the 50 % minimum must be cleared here while Segment stays
    // 2.
    job.MinRelIntensityPercent = 0;
    ASSERT_EQ(run(access, quiet).kind, ExportOutcome::Done);
    EXPECT_EQ(readBack("centroided-avg"), 0);
}

TEST_F(AndiExport, FailuresAndCancelKeepTheOldFile)
{
    putFile(out, "old");
    FailingSticks failing;
    const ExportOutcome r = run(failing, quiet);
    EXPECT_EQ(r.kind, ExportOutcome::Failed);
    // The failure message names the first spectrum requested, segment 0, buf 0, write 0.
    EXPECT_EQ(r.message.rfind("Could not read the spectrum of segment 0, buf 0, write 0: ", 0), 0u)
        << r.message;
    EXPECT_EQ(fileText(out), "old");

    // netCDF failing to write (a file size limit): the stage is named, the old file stays.
    {
        job.Centroided = false;
        struct rlimit old
        {
        };
        ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
        // SIGXFSZ is ignored so that passing the 8192-byte limit makes the write fail with an
        // error rather than ending the process; the limit and the handler are restored straight
        // after the run, before any expectation is checked.
        const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit small = old;
        small.rlim_cur = 8192;
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
        const ExportOutcome w = run(access, quiet);
        ::setrlimit(RLIMIT_FSIZE, &old);
        std::signal(SIGXFSZ, oldHandler);
        EXPECT_EQ(w.kind, ExportOutcome::Failed);
        EXPECT_EQ(w.message.rfind("Error ", 0), 0u) << w.message;
        EXPECT_NE(w.message.find("netCDF"), std::string::npos) << w.message;
        EXPECT_EQ(fileText(out), "old");
        job.Centroided = true;
    }

    test::CancelAt cancel(1);
    // Stopping at the first progress step leaves the old output in place.
    EXPECT_EQ(run(access, cancel).kind, ExportOutcome::Cancelled);
    EXPECT_EQ(fileText(out), "old");

    // The data file itself is never a target.
    out = data;
    const std::string before = fileText(data);
    EXPECT_EQ(run(access, quiet).kind, ExportOutcome::Failed);
    EXPECT_EQ(fileText(data), before);
    size_t entries = 0;
    for ([[maybe_unused]] const auto &e : fs::directory_iterator(dir.path()))
        ++entries;
    // A failed export leaves no extra file behind.
    EXPECT_EQ(entries, 2u); // run.h5 and run.cdf
}

TEST(AndiWriter, TimeStampsAndScanCounts)
{
    EXPECT_EQ(andi::timeStampOfFileTime(kTimeZero), "20260102030405+0000");
    // A file time of zero gives an empty stamp.
    EXPECT_EQ(andi::timeStampOfFileTime(0), "");
    EXPECT_EQ(andiScanCount(AndiSelection::All, 4, 3, 2), 24u);
    // With one segment selected the count is bufs * writes = 3 * 2.
    EXPECT_EQ(andiScanCount(AndiSelection::SelectedBufs, 4, 3, 2), 6u);
    // 100000 * 100000 * 10 = 1e11 does not fit in 32 bits, so the count must be computed in 64
    // bits.
    EXPECT_EQ(andiScanCount(AndiSelection::All, 100000, 100000, 10), 100000000000ULL);
}

TEST(AndiWriter, StopsBeforeScanIndexOverflows)
{
    TempDir dir;
    andi::OpenOptions o;
    o.ScanCount = 3;
    andi::Writer w(dir.file("x.cdf"), o);
    andi::ScanRecord s;
    s.ScanNumber = 0;
    s.Masses = s.Intensities = std::vector<float>(1000, 1.0f);
    w.writeScan(s);
    EXPECT_EQ(w.pointsWritten(), 1000);
    s.ScanNumber = 5;
    // Scan number 5 is past the announced count of 3, so the writer throws instead of writing.
    EXPECT_THROW(w.writeScan(s), andi::AndiError);
}

} // namespace
} // namespace corvix
