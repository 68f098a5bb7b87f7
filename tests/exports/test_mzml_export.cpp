// SPDX-License-Identifier: GPL-3.0-or-later
#include "data_file_access.h"
#include "datafile.h"
#include "export_test_util.h"
#include "mzml/mzml_writer.h"
#include "mzml_export.h"
#include "source_fixtures.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <regex>
#include <sstream>
#include <sys/wait.h>

namespace corvix {
namespace {

namespace fs = std::filesystem;
using test::fileText;
using test::KnownFile;
using test::putFile;
using test::TempDir;

// 2026-01-02 03:04:05 UTC in 100-ns units since 1601.
constexpr uint64_t kTimeZero = (uint64_t(1767323045) + 11644473600ULL) * 10000000ULL;

// Every spectrum read reports status 10, so the export fails on the first spectrum it asks for.
class FailingTof : public DataFileAccess
{
  public:
    int getTofSpectrum(const char *, bool, float *, int, int, int, int, int, int, bool, bool) override
    {
        return 10;
    }
};

// Runs the check through the shell with all output discarded. std::system returns 0 only when the
// command exited with 0.
bool haveCommand(const std::string &check)
{
    return std::system((check + " >/dev/null 2>&1").c_str()) == 0;
}

// The read-back script needs a python3 that can import h5py, numpy and pymzml.
bool havePymzml()
{
    return haveCommand("/usr/bin/python3 -c 'import h5py, numpy, pymzml'");
}

// command -v succeeds only when FileInfo is found on the PATH.
bool haveFileInfo()
{
    return haveCommand("command -v FileInfo");
}

// Output and exit code of a shell command.
int capture(const std::string &cmd, std::string &output)
{
    // Stderr is redirected into the pipe, so output collects both streams.
    output.clear();
    std::FILE *p = ::popen((cmd + " 2>&1").c_str(), "r");
    if (!p)
        return -1;
    std::array<char, 4096> buf;
    size_t n;
    while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0)
        output.append(buf.data(), n);
    const int status = ::pclose(p);
    // Returns -1 when popen failed or the command did not exit normally, for example when a signal
    // ended it.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// OpenMS's FileInfo: -v validates against the mzML schema (and the PSI-MS mapping rules), -c
// reads every spectrum and looks for corrupt data. The one finding allowed is the source file
// format: the vocabulary has no term for the recorder's HDF5 files.
void expectOpenMsAccepts(const std::string &file, uint64_t spectra)
{
    // LC_ALL=C fixes the locale of the messages searched for below, and offscreen lets the Qt
    // layer start without a display.
    const std::string fileInfo = "LC_ALL=C QT_QPA_PLATFORM=offscreen FileInfo -in '" + file + "' ";
    std::string out;
    capture(fileInfo + "-v", out);
    EXPECT_NE(out.find("against XML schema version 1.1.0\nSuccess - the file is valid!"), std::string::npos)
        << out;
    std::istringstream lines(out);
    // Any line that opens with Error or Warning must concern the sourceFile element. Any other
    // finding fails the test.
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("Error", 0) == 0 || line.rfind("Warning", 0) == 0) {
            EXPECT_NE(line.find("/sourceFileList/sourceFile'"), std::string::npos) << line;
        }
    // The -c pass must exit with 0, report the expected spectrum count and print no Error
    // anywhere.
    EXPECT_EQ(capture(fileInfo + "-c", out), 0) << out;
    EXPECT_NE(out.find("Number of spectra: " + std::to_string(spectra) + "\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("Error"), std::string::npos) << out;
}

// Index entries (id, offset) and the offset of the index list, read with plain text searches.
void expectIndexPointsAtSpectra(const std::string &text, uint64_t spectra)
{
    // Entries are matched in file order, so the k-th entry must point at the spectrum with index
    // k. Each offset is a byte position in the text and must land exactly on that spectrum's
    // opening tag.
    const std::regex entry("<offset idRef=\"([^\"]*)\">([0-9]+)</offset>");
    uint64_t k = 0;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), entry); it != std::sregex_iterator();
         ++it, ++k) {
        const size_t at = std::stoull((*it)[2]);
        const std::string head =
            "<spectrum index=\"" + std::to_string(k) + "\" id=\"" + (*it)[1].str() + "\"";
        EXPECT_EQ(text.compare(at, head.size(), head), 0) << head;
    }
    EXPECT_EQ(k, spectra);
    const size_t list = text.find("<indexListOffset>");
    ASSERT_NE(list, std::string::npos);
    // 17 is the length of <indexListOffset>, so stoull parses the digits that follow it. That
    // offset must land on the 11 characters "<indexList ".
    EXPECT_EQ(text.compare(std::stoull(text.substr(list + 17)), 11, "<indexList "), 0);
}

class MzmlExport : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        known.timeZero = kTimeZero;
        known.peakMasses = {25.0f, 16.0f, 36.0f}; // a peak table out of mass order
        data = dir.file("run.h5");
        ASSERT_TRUE(known.write(data));
        job.DataFile = data;
        job.Peaks = 3;
        job.Samples = 1000;
        job.Segments = 4;
        // 4 segments, 3 bufs and 2 writes make 24 spectra when the whole file is exported.
        job.Bufs = 3;
        job.Writes = 2;
        job.PeakMasses = known.peakMasses;
        job.Calib.Params[0] = 100.0;
        job.NbrWaveforms = 10;
        job.NbrBlocks = 2;
        job.NbrMemories = 1;
        job.TofPeriodNs = 2000;
        job.SoftwareVersion = "test";
    }
    void TearDown() override { VmCloseAll(); }

    ExportOutcome run(DataFileAccess &access, ExportProgress &progress)
    {
        ExportSession session(data, progress);
        return runExport(session, [&](ExportSession &s) { runMzmlExport(access, job, out, s); });
    }

    TempDir dir;
    KnownFile known;
    std::string data, out = dir.file("run.mzML");
    MzmlJob job;
    DataFileAccess access;
    SilentProgress quiet;
};

TEST_F(MzmlExport, ReadBackByOpenMsAndPymzml)
{
    struct Case
    {
        bool centroided, compressed;
        AndiSelection selection;
        uint64_t spectra;
        const char *readback; // representation, compression, selection
    };
    // The All case gives 24 = 4 × 3 × 2 spectra, and the other selections export fewer. readback
    // is passed to the script as its representation, compression and selection arguments.
    const Case cases[] = {
        {true, true, AndiSelection::All, 24, "centroid zlib all"},
        {false, true, AndiSelection::SelectedBufs, 6, "profile zlib bufs-2"},
        {false, false, AndiSelection::SelectedSegment, 4, "profile none segment-1-1"},
        {true, false, AndiSelection::AveragedSegment, 4, "centroid none avg"},
        {false, true, AndiSelection::AveragedSegment, 4, "profile zlib avg"},
    };
    job.Segment = 2;
    job.Buf = 1;
    job.Write = 1;
    // The tools are probed once. Every case still checks the index and start time, and only the
    // two read-backs depend on the tools.
    const bool pymzml = havePymzml(), openms = haveFileInfo();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.readback);
        job.Centroided = c.centroided;
        job.Compressed = c.compressed;
        job.Selection = c.selection;
        ASSERT_EQ(run(access, quiet).kind, ExportOutcome::Done);
        const std::string text = fileText(out);
        expectIndexPointsAtSpectra(text, c.spectra);
        // The known file's kTimeZero becomes the run's startTimeStamp, written in UTC.
        EXPECT_NE(text.find("startTimeStamp=\"2026-01-02T03:04:05Z\""), std::string::npos);
        if (pymzml) {
            EXPECT_EQ(std::system(
                          ("/usr/bin/python3 " CORVIX_MZML_READBACK " " + out + " " + data + " " + c.readback)
                              .c_str()),
                      0);
        }
        if (openms)
            expectOpenMsAccepts(out, c.spectra);
    }
    // The skip comes after the loop, so every check that could run has run before the test is
    // marked skipped.
    if (!pymzml || !openms)
        GTEST_SKIP() << "pymzml (python3-pymzml) and OpenMS's FileInfo (topp) are needed for the read-back";
}

TEST_F(MzmlExport, FailureAndCancelLeaveNoFile)
{
    job.Centroided = false;
    FailingTof failing;
    ExportOutcome r = run(failing, quiet);
    EXPECT_EQ(r.kind, ExportOutcome::Failed);
    EXPECT_EQ(r.message.rfind("Could not read the spectrum of segment 0, buf 0, write 0: ", 0), 0u)
        << r.message;

    // CancelAt(1) cancels at its first step, and steps must show that exactly one progress step
    // was seen.
    test::CancelAt cancel(1);
    EXPECT_EQ(run(access, cancel).kind, ExportOutcome::Cancelled);
    EXPECT_EQ(cancel.steps, 1);
    // Counting the directory entries proves the cancelled run left neither run.mzML nor any
    // partial file beside the data file.
    size_t entries = 0;
    for ([[maybe_unused]] const auto &e : fs::directory_iterator(dir.path()))
        ++entries;
    EXPECT_EQ(entries, 1u); // only run.h5

    // An old file stays when the export stops; a selection outside the file is refused.
    putFile(out, "old");
    test::CancelAt later(1);
    EXPECT_EQ(run(access, later).kind, ExportOutcome::Cancelled);
    // Segment 4 is past the last of the 4 segments (0 to 3), so this export is refused and the old
    // file stays.
    job.Selection = AndiSelection::SelectedBufs;
    job.Segment = 4;
    EXPECT_EQ(run(access, quiet).kind, ExportOutcome::Failed);
    EXPECT_EQ(fileText(out), "old");
}

TEST(MzmlWriter, TextsNumbersAndAxes)
{
    using namespace mzml;
    // The five markup characters become entities, and the control character \x01 becomes U+FFFD,
    // which is EF BF BD in UTF-8.
    EXPECT_EQ(xmlText("a<b>&\"c'\x01"), "a&lt;b&gt;&amp;&quot;c&apos;\xEF\xBF\xBD");
    EXPECT_EQ(xmlText("M\xC3\xBCller \xFC"), "M\xC3\xBCller \xEF\xBF\xBD"); // UTF-8 kept, Latin-1 replaced
    // Blanks and each byte of a non-ASCII character are percent-encoded.
    EXPECT_EQ(fileUri("/data/my runs/\xC3\xBC"), "file:///data/my%20runs/%C3%BC");
    // Inputs of 0 to 6 bytes cover both padding lengths as well as exact multiples of three.
    const char *base64[][2] = {{"", ""},
                               {"f", "Zg=="},
                               {"fo", "Zm8="},
                               {"foo", "Zm9v"},
                               {"foob", "Zm9vYg=="},
                               {"fooba", "Zm9vYmE="},
                               {"foobar", "Zm9vYmFy"}};
    for (const auto &c : base64) {
        std::string s;
        appendBase64(reinterpret_cast<const unsigned char *>(c[0]), std::strlen(c[0]), s);
        EXPECT_EQ(s, c[1]) << c[0];
    }
    EXPECT_EQ(dateTimeOfFileTime(kTimeZero), "2026-01-02T03:04:05Z");
    // A zero file time gives empty text rather than a date in 1601.
    EXPECT_EQ(dateTimeOfFileTime(0), "");
    EXPECT_EQ(numberText(0.1), "0.1"); // also under a locale with a decimal comma
    // 1e300 squared overflows to infinity, which is written as 0.
    EXPECT_EQ(numberText(1e300 * 1e300), "0");

    // Profile axes start at the first sample with a positive mass.
    MassCalibration calib;
    calib.Params[0] = 100.0;
    // Params[1] = 5.5 puts zero mass at sample 5.5. So in 1000 samples, 6 is the first sample with
    // positive mass and 999 the last.
    calib.Params[1] = 5.5;
    EXPECT_EQ(mzmlProfileSamples(calib, 1000).First, 6);
    EXPECT_EQ(mzmlProfileSamples(calib, 1000).Last, 999);
    // With Params[0] = 0, the range comes back empty, with Last below First.
    calib.Params[0] = 0.0;
    EXPECT_LT(mzmlProfileSamples(calib, 1000).Last, mzmlProfileSamples(calib, 1000).First);

    // The writer holds the file to the announced spectrum count.
    Header h;
    h.SpectrumCount = 1;
    std::string file;
    // The writer passes each piece of text to the callback, which appends it to file.
    Writer w([&](std::string_view t) { file += t; }, h);
    // One spectrum was announced but none has been written, so finishing throws.
    EXPECT_THROW(w.finish([](uint64_t) { return std::string("x"); }), MzmlError);
    EncodedArray a, b;
    const double v[] = {1.0};
    w.encode(v, 1, a);
    w.encode(v, 0, b);
    // A spectrum whose two arrays hold one value and no value is refused.
    EXPECT_THROW(w.writeSpectrum(SpectrumInfo{}, a, b), MzmlError);
}

// Builds two files with the mkdata tool (1 and 2 writes), exports both in one command-line call
// and checks each output.
TEST(CorvixExportMzml, TwoRecorderFiles)
{
    TempDir dir;
    const std::string outDir = dir.file("out");
    fs::create_directory(outDir);
    std::string list;
    for (int i = 1; i <= 2; ++i) {
        const std::string f = dir.file("noisy" + std::to_string(i) + ".h5");
        // The i-th file has i writes, so 3 segments × 2 bufs × i writes gives 6 × i spectra.
        const std::string make = std::string(CORVIX_MKDATA_PATH) + " --out " + f +
                                 " --samples 3000 --segments 3 --bufs 2 --writes " + std::to_string(i) +
                                 " --seed " + std::to_string(i) + " >/dev/null 2>&1";
        ASSERT_EQ(std::system(make.c_str()), 0);
        list += " " + f;
    }
    // Each output is named after its input with the .mzML extension. The read-back expects
    // profile, zlib and all, although this call passes no option for them.
    const std::string cmd = std::string(CORVIX_EXPORT_PATH) + " mzml --out " + outDir + list + " 2>/dev/null";
    const int status = std::system(cmd.c_str());
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    for (int i = 1; i <= 2; ++i) {
        const std::string name = "noisy" + std::to_string(i);
        const std::string mzmlFile = outDir + "/" + name + ".mzML";
        ASSERT_TRUE(fs::exists(mzmlFile));
        expectIndexPointsAtSpectra(fileText(mzmlFile), uint64_t(6 * i));
        if (havePymzml()) {
            EXPECT_EQ(std::system(("/usr/bin/python3 " CORVIX_MZML_READBACK " " + mzmlFile + " " +
                                   dir.file(name + ".h5") + " profile zlib all")
                                      .c_str()),
                      0);
        }
        if (haveFileInfo())
            expectOpenMsAccepts(mzmlFile, uint64_t(6 * i));
    }
}

} // namespace
} // namespace corvix
