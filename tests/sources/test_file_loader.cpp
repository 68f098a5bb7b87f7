// SPDX-License-Identifier: GPL-3.0-or-later
#include "datafile.h"
#include "debug_output.h"
#include "hdf5.h"
#include "load_fixture.h"
#include "source_fixtures.h"

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <limits>
#include <sys/wait.h>
#include <unistd.h>

using namespace corvix;
using namespace corvix::test;

namespace {

namespace fs = std::filesystem;

// The command line for the data generator. CORVIX_MKDATA overrides the program name; otherwise
// "corvix-mkdata" is looked up on PATH.
std::string mkdata(const std::string &args)
{
    const char *exe = std::getenv("CORVIX_MKDATA");
    return std::string(exe ? exe : "corvix-mkdata") + " " + args;
}

class FileLoaderTest : public ::testing::Test
{
  protected:
    TempDir dir;
    TViewerGlobals v;
    Loaded f;
};

TEST_F(FileLoaderTest, SelectionsFollowTheirPeaksByCentre)
{
    KnownFile a;
    a.peakMasses = {16, 25, 36, 49};
    ASSERT_TRUE(a.write(dir.file("a.h5")));
    KnownFile b;
    // CurrentPeak is 0-based, while SelectedPeak2..5 are 1-based with 0 kept as 0. Each moves to
    // the peak of b whose centre is nearest. For example, 25 is nearest to 30 (distance 5, against
    // 8.8 to 16.2), so SelectedPeak4 becomes 3.
    b.peakMasses = {9, 16.2f, 30, 36.1f, 48.5f}; // 16 -> index 1, 36 -> 3, 49 -> 4, 25 -> 30 nearest
    ASSERT_TRUE(b.write(dir.file("b.h5")));

    ASSERT_TRUE(f.load(dir.file("a.h5"), v).Loaded);
    v.CurrentPeak = 2;   // 36
    v.SelectedPeak2 = 1; // 16
    v.SelectedPeak3 = 4; // 49
    v.SelectedPeak4 = 2; // 25
    v.SelectedPeak5 = 0;
    ASSERT_TRUE(f.load(dir.file("b.h5"), v).Loaded);
    EXPECT_EQ(v.NbrPeaks, 5);
    EXPECT_EQ(v.CurrentPeak, 3);
    EXPECT_EQ(v.SelectedPeak2, 2);
    EXPECT_EQ(v.SelectedPeak3, 5);
    EXPECT_EQ(v.SelectedPeak4, 3);
    EXPECT_EQ(v.SelectedPeak5, 0);

    // Profile 1 on the first peak stays on index 0; the same file again keeps everything.
    v.CurrentPeak = 0;
    f.access.clear();
    ASSERT_TRUE(f.load(dir.file("a.h5"), v).Loaded);
    EXPECT_EQ(v.CurrentPeak, 0);
    EXPECT_EQ(v.SelectedPeak2, 1);
    // The table comes in one call, not one per peak.
    EXPECT_EQ(f.access.count("VmGetPeakTableFromH5"), 1);
    EXPECT_EQ(f.access.count("VmGetPeakParametersFromH5"), 0);
    ASSERT_EQ(v.PeakList.size(), 4u);
    EXPECT_FLOAT_EQ(v.PeakList[3].Mass, 49.0f);
}

// As checked here, an out-of-range CurrentPeak is clamped to the last index, while out-of-range
// selections 2..5 are reset to 0.
TEST_F(FileLoaderTest, SelectionsOutsideTheNewTableAreMadeValid)
{
    KnownFile a;
    ASSERT_TRUE(a.write(dir.file("a.h5")));
    v.CurrentPeak = 9;    // from a settings file
    v.SelectedPeak2 = 12; // beyond the three peaks
    v.SelectedPeak3 = -2;
    ASSERT_TRUE(f.load(dir.file("a.h5"), v).Loaded);
    EXPECT_EQ(v.CurrentPeak, 2);
    EXPECT_EQ(v.SelectedPeak2, 0);
    EXPECT_EQ(v.SelectedPeak3, 0);
}

TEST_F(FileLoaderTest, ZeroWritesPromptsAndOnlyYesDeletes)
{
    KnownFile k;
    k.completeWrites = false;
    const std::string path = dir.file("empty.h5");
    // The file is rewritten before each pass because answering yes deletes it.
    for (bool yes : {false, true}) {
        SCOPED_TRACE(yes ? "yes" : "no");
        ASSERT_TRUE(k.write(path));
        f.host.answer = yes;
        f.host.messages.clear();
        f.host.questions.clear();
        EXPECT_FALSE(f.load(path, v).Loaded);
        ASSERT_EQ(f.host.questions.size(), 1u);
        EXPECT_EQ(f.host.questions[0],
                  "Data file " + path + " contains no complete writes. Delete permanently?");
        EXPECT_EQ(fs::exists(path), !yes);
        EXPECT_EQ(f.host.messages,
                  yes ? std::vector<std::string>{"Deleted " + path} : std::vector<std::string>{});
        // A refused load clears the file name, validity flag and label even after a previous
        // success.
        EXPECT_FALSE(f.fileDataValid);
        EXPECT_TRUE(f.fileName.empty());
        EXPECT_TRUE(f.host.label.empty());
    }
}

TEST_F(FileLoaderTest, RefusedFilesLeaveNoFileOpen)
{
    ASSERT_TRUE(KnownFile{}.write(dir.file("a.h5")));
    ASSERT_TRUE(f.load(dir.file("a.h5"), v).Loaded);
    ASSERT_TRUE(f.fileDataValid);

    // Missing file.
    EXPECT_FALSE(f.load(dir.file("missing.h5"), v).Loaded);
    EXPECT_EQ(f.host.messages.back(), "Unable to open data file missing.h5.\nFile does not exist.");
    EXPECT_FALSE(f.fileDataValid);
    EXPECT_TRUE(f.fileName.empty());

    // The file being recorded, named by another path to the same file.
    f.host.recording = (dir.path() / "." / "a.h5").string();
    EXPECT_FALSE(f.load(dir.file("a.h5"), v).Loaded);
    EXPECT_EQ(f.host.messages.back(), dir.file("a.h5") + " is the data file being currently recorded.");
    EXPECT_FALSE(f.fileDataValid);
    f.host.recording.clear();

    // Not a data file at all.
    {
        // The temporary stream closes at the end of the statement, so the junk bytes are on disk
        // before the load.
        std::ofstream(dir.file("junk.h5")) << "not hdf5";
    }
    EXPECT_FALSE(f.load(dir.file("junk.h5"), v).Loaded);
    EXPECT_FALSE(f.fileDataValid);
    EXPECT_TRUE(f.fileName.empty());

    // 2^24 - 1 writes declared, two stored: refused at open, before anything is sized by them.
    const std::string writes = dir.file("writes.h5");
    ASSERT_TRUE(KnownFile{}.write(writes));
    {
        const hid_t file = H5Fopen(writes.c_str(), H5F_ACC_RDWR, H5P_DEFAULT);
        const int declared = (1 << 24) - 1;
        // The data sets are extended along the write dimension to match the attribute, so the
        // declared count agrees across all three.
        for (const char *path : {"/FullSpectra/TofData", "/PeakData/PeakData", "/TimingData/BufTimes"}) {
            const hid_t ds = H5Dopen2(file, path, H5P_DEFAULT);
            const hid_t space = H5Dget_space(ds);
            hsize_t dims[4] = {};
            H5Sget_simple_extent_dims(space, dims, nullptr);
            dims[0] = hsize_t(declared);
            EXPECT_GE(H5Dset_extent(ds, dims), 0) << path;
            H5Sclose(space);
            H5Dclose(ds);
        }
        const hid_t attr = H5Aopen_by_name(file, "/", "NbrWrites", H5P_DEFAULT, H5P_DEFAULT);
        H5Awrite(attr, H5T_NATIVE_INT, &declared);
        H5Aclose(attr);
        H5Fclose(file);
    }
    EXPECT_FALSE(f.load(writes, v).Loaded);
    EXPECT_FALSE(f.fileDataValid);
    // The declared count never reaches the globals.
    EXPECT_LT(v.NbrWrites, 3);
}

// A recorder in another process still writing the file holds its lock: the user is told so
// instead of hearing that the file cannot be read, and the file opens once the writer is done.
TEST_F(FileLoaderTest, FileHeldByAWriterInAnotherProcessIsReportedAsBeingWritten)
{
    const std::string path = dir.file("recording.h5");
    ASSERT_TRUE(KnownFile{}.write(path));
    // The parent closes its own handles so that the child is the one holding the file opened for
    // writing.
    VmCloseAll();
    int ready[2], release[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(release), 0);
    const pid_t writer = ::fork();
    ASSERT_GE(writer, 0);
    // The child closes the pipe ends it does not use, so closing release[1] in the parent gives it
    // end-of-file. It reports whether the open worked, then blocks until released and exits with
    // _exit, without closing the file handle itself.
    if (writer == 0) {
        ::close(ready[0]);
        ::close(release[1]);
        const hid_t file = H5Fopen(path.c_str(), H5F_ACC_RDWR, H5P_DEFAULT);
        char c = file >= 0 ? '1' : '0';
        if (::write(ready[1], &c, 1) != 1 || ::read(release[0], &c, 1) < 0)
            ::_exit(1);
        ::_exit(0); // holds the file until the test lets it go
    }
    ::close(ready[1]);
    ::close(release[0]);
    char opened = 0;
    ASSERT_EQ(::read(ready[0], &opened, 1), 1);
    ::close(ready[0]);
    EXPECT_EQ(opened, '1');

    // While the child still holds the file, the load is refused with the being-written message.
    EXPECT_FALSE(f.load(path, v).Loaded);
    ASSERT_FALSE(f.host.messages.empty());
    EXPECT_EQ(f.host.messages.back(),
              "Unable to open data file recording.h5.\nThe file is being written by another program.");
    EXPECT_FALSE(f.fileDataValid);

    ::close(release[1]);
    int status = 0;
    ASSERT_EQ(::waitpid(writer, &status, 0), writer);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_TRUE(f.load(path, v).Loaded);
}

// A descriptor with hostile values, everything else read from a real file.
class HostileDescriptor : public CountingAccess
{
  public:
    int segments = 0;
    int calibParams = 40;
    // The real file is read first, then the chosen fields are overwritten.
    int getDescriptor(const char *path, TH5Descriptor *d) override
    {
        const int r = CountingAccess::getDescriptor(path, d);
        d->NbrSegments = segments;
        d->NbrCalibParams = calibParams;
        d->NbrCalibParams2 = -3;
        d->SegmentInterleave = -2;
        d->BlockPeriod = 1e10; // seconds: beyond the 64-bit nanosecond range
        return r;
    }
};

TEST_F(FileLoaderTest, DescriptorValuesAreCheckedBeforeUse)
{
    ASSERT_TRUE(KnownFile{}.write(dir.file("a.h5")));
    HostileDescriptor access;
    RecordingHost host;
    HdfFileLoader loader(access, host);
    FileFill fill(access);
    std::string name;
    bool valid = false, force = false;
    std::vector<TMassCalibPoint> points;
    FileLoadTarget t{name, valid, force, points};

    // With zero segments the descriptor is refused before anything is sized.
    EXPECT_FALSE(loader.load(dir.file("a.h5"), v, t, fill).Loaded);
    EXPECT_EQ(host.messages.back(),
              "Unable to open data file a.h5.\nThe file has no samples, segments or bufs.");
    EXPECT_FALSE(valid);

    // With four segments the load goes on, and each remaining field is brought into range. 40
    // calibration parameters become 16, -3 becomes 0, interleave -2 becomes 1, and 1e10 s, which
    // is 1e19 ns and beyond int64, saturates to the maximum.
    access.segments = 4;
    ASSERT_TRUE(loader.load(dir.file("a.h5"), v, t, fill).Loaded);
    EXPECT_EQ(v.NbrMassCalibParams, 16);
    EXPECT_EQ(v.NbrMassCalibParams2, 0);
    EXPECT_EQ(v.SegmentInterleave, 1);
    EXPECT_EQ(v.BlockPeriod, std::numeric_limits<int64_t>::max());

    // Calibration points are believed only as far as they are stored.
    VmCloseAll();
    {
        const hid_t file = H5Fopen(dir.file("a.h5").c_str(), H5F_ACC_RDWR, H5P_DEFAULT);
        ASSERT_GE(file, 0);
        if (H5Aexists_by_name(file, "/FullSpectra", "MassCalibration nbrPoints", H5P_DEFAULT) > 0)
            H5Adelete_by_name(file, "/FullSpectra", "MassCalibration nbrPoints", H5P_DEFAULT);
        const hid_t space = H5Screate(H5S_SCALAR);
        const hid_t attr = H5Acreate_by_name(file, "/FullSpectra", "MassCalibration nbrPoints",
                                             H5T_NATIVE_INT, space, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
        const int declared = 1000000;
        H5Awrite(attr, H5T_NATIVE_INT, &declared);
        H5Aclose(attr);
        H5Sclose(space);
        H5Fclose(file);
    }
    access.clear();
    ASSERT_TRUE(loader.load(dir.file("a.h5"), v, t, fill).Loaded);
    // The file stores 32 calibration slots: a million declared points read those and stop.
    EXPECT_EQ(points.size(), 32u);
    // Three reads per stored slot plus one more.
    EXPECT_EQ(access.count("VmGetDoubleAttributeFromH5"), 3 * 32 + 1);
}

TEST_F(FileLoaderTest, AttributesAndFallbacks)
{
    const std::string path = dir.file("m.h5");
    ASSERT_EQ(std::system(mkdata("--out " + path +
                                 " --samples 2000 --segments 3 --bufs 4 --writes 2 --tof2 "
                                 "--userdata --no-noise")
                              .c_str()),
              0);
    v.FitOnSecondTof = 1;
    // A preset value, which the file's own block delay must replace.
    v.BlockDelay = 777; // left by a live acquisition
    const FileLoadResult r = f.load(path, v);
    ASSERT_TRUE(r.Loaded);
    EXPECT_TRUE(v.HasSecondTof);
    EXPECT_EQ(v.FitOnSecondTof, 1);
    EXPECT_EQ(v.NbrSamples, 2000);
    EXPECT_EQ(v.NbrRawSamples, 2000);
    EXPECT_EQ(v.NbrRuns, 1);
    EXPECT_EQ(v.BlockPulseDelay, 500);
    EXPECT_EQ(v.BlockDelay, 1000); // the file's, not a stale live value
    EXPECT_EQ(v.TimingMode, 1);
    EXPECT_GT(v.AcquisitionTimeZero, 0u);
    EXPECT_EQ(v.TofPeriod, 2000);
    EXPECT_FLOAT_EQ(v.MassCalibR0, 4000.0f);
    EXPECT_FLOAT_EQ(v.MassCalibM0, 20.0f);
    EXPECT_FLOAT_EQ(v.MassCalibDm, 10.0f);
    EXPECT_FALSE(f.points.empty());
    EXPECT_FALSE(f.points[0].Label.empty());
    ASSERT_EQ(v.RegDataSources.size(), 2u);
    EXPECT_EQ(v.RegDataSources[0].Descriptions.size(), 2u);
    EXPECT_TRUE(r.EditPeakTable);
    EXPECT_TRUE(r.ExportData);
    EXPECT_EQ(f.host.label, path);
}

TEST_F(FileLoaderTest, MissingPeakDataIsCreatedWithProgress)
{
    const std::string path = dir.file("nopeaks.h5");
    ASSERT_EQ(
        std::system(
            mkdata("--out " + path + " --samples 1000 --segments 2 --bufs 2 --writes 1 --no-peaks").c_str()),
        0);
    // The capture must be in place before the load to catch the creation message.
    DebugCapture capture;
    ASSERT_TRUE(f.load(path, v).Loaded);
    EXPECT_TRUE(capture.contains("TMainForm::LoadHdfFile: create peak data"));
    EXPECT_EQ(f.host.progress, (std::vector<std::string>{"begin Creating peak dataset...", "end"}));
    EXPECT_EQ(f.access.count("VmChangePeakTableFromFile2"), 1);
}

TEST_F(FileLoaderTest, PeakDataIsAddedOnlyToFilesTheUserMayWrite)
{
    struct Case
    {
        const char *name;
        fs::perms mode;
        bool created;
        const char *hint;
    };
    const Case cases[] = {
        {"writable", fs::perms::owner_read | fs::perms::owner_write, true, "Peak data created in c0.h5"},
        // Without any write bit, even where the process could override that.
        {"read-only", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read, false,
         "Peak data not created: c1.h5 is read-only"},
    };
    // The counter gives each case its own file name, which the hints then contain.
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file("c" + std::to_string(n++) + ".h5");
        ASSERT_EQ(std::system(
                      mkdata("--out " + path + " --samples 1000 --segments 2 --bufs 2 --writes 1 --no-peaks")
                          .c_str()),
                  0);
        // Size and modification time are recorded so the read-only case can show the file was not
        // touched at all.
        fs::permissions(path, c.mode);
        const auto sizeBefore = fs::file_size(path);
        const auto timeBefore = fs::last_write_time(path);
        // A fresh Loaded per case, so counts, progress and hints start empty.
        Loaded load;
        TViewerGlobals seen;
        // The open goes on either way.
        ASSERT_TRUE(load.load(path, seen).Loaded);
        EXPECT_TRUE(load.fileDataValid);
        EXPECT_EQ(load.fileName, path);
        EXPECT_EQ(load.access.count("VmChangePeakTableFromFile2"), c.created ? 1 : 0);
        EXPECT_EQ(load.host.progress.empty(), !c.created);
        EXPECT_EQ(load.host.hints, std::vector<std::string>{c.hint});
        // Closes the fixture's handles, then checks the file through the library itself for peak
        // data.
        load.access.closeAll();
        TH5Descriptor d{};
        ASSERT_EQ(VmGetH5Descriptor(path.c_str(), &d), VM_SUCCESS);
        EXPECT_EQ(d.HasPeakData != 0, c.created);
        VmCloseAll();
        if (!c.created) {
            EXPECT_EQ(fs::file_size(path), sizeBefore);
            EXPECT_EQ(fs::last_write_time(path), timeBefore);
            EXPECT_EQ(fs::status(path).permissions(), c.mode);
        }
        // A file that has its peak data is left alone, and nothing is said.
        if (c.created) {
            // A second, fresh fixture opens the file that now has its peak data.
            Loaded again;
            ASSERT_TRUE(again.load(path, seen).Loaded);
            EXPECT_EQ(again.access.count("VmChangePeakTableFromFile2"), 0);
            EXPECT_TRUE(again.host.hints.empty());
        }
    }
}

TEST_F(FileLoaderTest, BothIonMobilityAttributeFormsGiveTheSameParameters)
{
    TViewerGlobals forms[2];
    const char *options[2] = {"--ims", "--ims-legacy"};
    for (int k = 0; k < 2; ++k) {
        const std::string path = dir.file(std::string("ims") + std::to_string(k) + ".h5");
        ASSERT_EQ(std::system(mkdata("--out " + path + " --samples 500 --segments 31 --bufs 5 --writes 1 " +
                                     options[k])
                                  .c_str()),
                  0);
        ASSERT_TRUE(f.load(path, forms[k]).Loaded);
        EXPECT_EQ(forms[k].TimingMode, 7);
        EXPECT_EQ(forms[k].ImsOperationMode, 2);
    }
    // Both attribute forms must give identical per-buf parameters for all five bufs.
    for (int b = 0; b < 5; ++b) {
        EXPECT_EQ(forms[0].ImsEncSeqPar[0][b], forms[1].ImsEncSeqPar[0][b]) << b;
        EXPECT_EQ(forms[0].ImsEncSeqPar[1][b], forms[1].ImsEncSeqPar[1][b]) << b;
    }
    // 31 segments: a 5-bit register with a tap mask of full period.
    EXPECT_EQ(forms[0].ImsEncSeqPar[0][0], 5 + 32 + 2048 * 5);
    EXPECT_FALSE(forms[0].ImsEncUniform); // the initial registers differ per buf
}

TEST_F(FileLoaderTest, FileWithoutTimingModeDoesNotInheritTheEncoding)
{
    const std::string encoded = dir.file("encoded.h5"), plain = dir.file("plain.h5");
    ASSERT_EQ(
        std::system(
            mkdata("--out " + encoded + " --samples 300 --segments 31 --bufs 2 --writes 1 --ims").c_str()),
        0);
    ASSERT_EQ(
        std::system(mkdata("--out " + plain + " --samples 300 --segments 31 --bufs 2 --writes 1").c_str()),
        0);
    // An older recorder wrote no timing mode at all.
    const hid_t file = H5Fopen(plain.c_str(), H5F_ACC_RDWR, H5P_DEFAULT);
    ASSERT_GE(file, 0);
    ASSERT_GE(H5Adelete_by_name(file, "/TimingData", "TimingMode", H5P_DEFAULT), 0);
    H5Fclose(file);

    ASSERT_TRUE(f.load(encoded, v).Loaded);
    ASSERT_EQ(v.TimingMode, 7);
    ASSERT_EQ(v.ImsOperationMode, 2);
    // The plain file is loaded right after the encoded one, with the same globals, so a stale
    // TimingMode of 7 would show here.
    ASSERT_TRUE(f.load(plain, v).Loaded);
    EXPECT_EQ(v.TimingMode, 0);
    DebugCapture capture;
    f.forceRefill = true;
    f.refill(v);
    EXPECT_FALSE(capture.contains("ion-mobility"));
    EXPECT_FALSE(capture.contains("profiles not decoded"));
}

TEST_F(FileLoaderTest, EncodedSegmentProfilesDecodeToThePlainOnes)
{
    // The same acquisition recorded with and without the encoded ion gate.
    const std::string args = " --samples 400 --segments 31 --bufs 3 --writes 1 --no-noise";
    const std::string plain = dir.file("plain.h5"), encoded = dir.file("encoded.h5");
    ASSERT_EQ(std::system(mkdata("--out " + plain + args).c_str()), 0);
    ASSERT_EQ(std::system(mkdata("--out " + encoded + args + " --ims").c_str()), 0);
    Array2 profiles[2];
    const std::string *paths[2] = {&plain, &encoded};
    for (int k = 0; k < 2; ++k) {
        TViewerGlobals sel;
        ASSERT_TRUE(f.load(*paths[k], sel).Loaded);
        ASSERT_GT(sel.NbrPeaks, 0);
        // Both files are compared at buf 2, segment 0, each freshly filled.
        sel.CurrentBuf = sel.BufAvgEnd = 2;
        sel.CurrentSegment = sel.SegmentAvgEnd = 0;
        DebugCapture capture;
        f.forceRefill = true;
        f.refill(sel);
        EXPECT_FALSE(capture.contains("ion-mobility decoding failed"));
        profiles[k] = f.cache.SegmentProfiles;
    }
    ASSERT_EQ(profiles[0].size(), profiles[1].size());
    // The tolerance is relative, 1e-3 times one plus the plain value, so large profile values are
    // not held to an absolute 1e-3.
    for (size_t p = 0; p < profiles[0].size(); ++p)
        for (size_t s = 0; s < profiles[0][p].size(); ++s)
            ASSERT_NEAR(profiles[1][p][s], profiles[0][p][s], 1e-3 * (1 + std::abs(profiles[0][p][s])))
                << "peak " << p << " segment " << s;
}

} // namespace
