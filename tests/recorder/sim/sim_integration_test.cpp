// SPDX-License-Identifier: GPL-3.0-or-later
// Whole acquisitions of corvixrec-sim driven through the acquisition library: data arriving,
// counters and data matching the written file, manual continue, stop, registered data, log
// entries, calibration requests, and a recorder that hangs or dies in the middle of a run.
#include "acquisition.h"
#include "datafile.h"
#include "session_paths.h"
#include "sim_harness.h"

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace std::chrono_literals;

namespace {

// Small and fast: a buf every 10 ms.
std::string config(const std::string &extra = {}, int writes = 3, int bufs = 3)
{
    return "[Dimensions]\nNbrSamples=20000\nNbrSegments=2\nNbrWaveforms=10\nNbrBufs=" + std::to_string(bufs) +
           "\nNbrWrites=" + std::to_string(writes) +
           "\n[Timing]\nTofPeriodNs=20000\nBlockPeriodNs=10000000\n"
           "[Calibration]\nMaxMass=100\nResolutionR0=1000\n"
           "[Compounds]\nCompound=N2, 50\nCompound=O2, 20\nCompound=Ar, 5\nCompound=CO2, 3\n" +
           extra;
}

// Polls VmDaqActive until it reports 0 and returns the waitFor result, so a caller's ASSERT_TRUE
// fails if the recorder is still acquiring after the limit (20 s by default).
bool waitAcquisitionEnd(std::chrono::milliseconds limit = 20s)
{
    return waitFor([] { return VmDaqActive() == 0; }, limit);
}

// Gives an empty string when the descriptor cannot be fetched. The same empty string is what a run
// without a data file publishes, which BufsInProgressCountTheirExtractions checks.
std::string currentFile()
{
    TAcqDescriptor d{};
    if (VmGetDescriptor(&d) != VM_SUCCESS)
        return {};
    return d.CurrentDataFile;
}

mode_t modeOf(const std::string &path)
{
    struct stat st
    {
    };
    // Masking with 07777 keeps the permission, setuid, setgid and sticky bits and drops the
    // file-type bits, so the result can be compared with 0700 or 0600 directly. A failed stat
    // gives 0, which matches none of the expected modes.
    return stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// The tolerance scales with the largest magnitude in b: with maxAbs 1000 each element may differ
// by 1e-5·1000 + 1e-6 = 0.010001. The absolute 1e-6 term keeps an all-zero spectrum from needing
// exact equality. A failed ASSERT here returns only from this helper, not from the calling test.
void expectNear(const std::vector<float> &a, const std::vector<float> &b, const char *what)
{
    ASSERT_EQ(a.size(), b.size()) << what;
    double maxAbs = 0;
    for (float v : b)
        maxAbs = std::max(maxAbs, std::fabs(static_cast<double>(v)));
    for (std::size_t i = 0; i < a.size(); ++i)
        ASSERT_NEAR(a[i], b[i], 1e-5 * maxAbs + 1e-6) << what << " at " << i;
}

} // namespace

TEST(RecorderSim, AcquisitionPublishesWhatItWrites)
{
    // Turns on SecondTof, so the checks below can expect TofData2 to be as long as TofData and the
    // TOF 2 reads to succeed.
    SimHarness sim(config("[Acquisition]\nSecondTof=1\n"));
    ASSERT_TRUE(sim.start());
    EXPECT_EQ(VmCorvixRunning(), 1);
    EXPECT_EQ(VmDaqActive(), 0);

    // Only the user may reach the session.
    const std::string session = std::getenv("CORVIX_SESSION");
    EXPECT_EQ(modeOf(sim.folder() + "/corvixrec"), 0700u);
    EXPECT_EQ(modeOf(sim.folder() + "/corvixrec/" + session + ".sock"), 0600u);
    EXPECT_EQ(modeOf(sim.folder() + "/corvixrec/" + session + ".lock"), 0600u);
    // The announced segment name already begins with '/', because it is appended straight to
    // "/dev/shm" on the next line.
    const auto segment = corvix::acq::announcedControlShm(session);
    ASSERT_TRUE(segment.has_value());
    EXPECT_EQ(modeOf("/dev/shm" + *segment), 0600u);
    std::ifstream ini(sim.folder() + "/currentAcquisition.ini", std::ios::binary);
    std::string first;
    std::getline(ini, first);
    // The file is opened in binary mode and getline splits only on '\n', so a CRLF line ending
    // leaves the trailing '\r' in the text.
    EXPECT_EQ(first, "[TOFParameter]\r");

    ASSERT_EQ(VmStartAcquisition(), VM_SUCCESS);
    EXPECT_EQ(VmDaqActive(), 1);

    int32_t lastTotal = 0;
    int arrivals = 0;
    TAcqDescriptor d{};
    TAcqShMemPointers p{};
    // The cap of 1000 arrivals keeps the loop finite if the recorder never ends. A result other
    // than VM_SUCCESS, such as the 500 ms wait passing, only retries.
    while (VmDaqActive() && arrivals < 1000) {
        const int r = VmWaitForNewData(500, &d, &p, 0);
        if (r != VM_SUCCESS)
            continue;
        ++arrivals;
        EXPECT_GE(d.TotalBufsProcessed, lastTotal);
        lastTotal = d.TotalBufsProcessed;
        // Three bufs of two segments of 20000 samples each: 3 × 2 × 20000 = 120000 values. Peak
        // data use the same 3 × 2 layout with NbrPeaks values in place of samples.
        EXPECT_EQ(p.TofDataLen, int64_t{3} * 2 * 20000);
        EXPECT_EQ(p.SumSpectrumLen, 20000);
        EXPECT_EQ(p.PeakDataLen, int64_t{3} * 2 * d.NbrPeaks);
        EXPECT_EQ(p.TofData2Len, p.TofDataLen);
        // One buf of raw data for two segments: 2 × 20000 = 40000 values.
        EXPECT_EQ(p.RawData32Ch2Len, int64_t{2} * 20000);
        ASSERT_NE(p.RawData32Ch1, nullptr);
        EXPECT_GT(*std::max_element(p.RawData32Ch1, p.RawData32Ch1 + p.RawData32Ch1Len), 0u)
            << "raw waveforms";
    }
    EXPECT_GE(arrivals, 2);
    ASSERT_TRUE(waitAcquisitionEnd());

    ASSERT_EQ(VmGetDescriptor(&d), VM_SUCCESS);
    // Three writes of three bufs give 9 bufs in all. The zero-based buf and write indices end on
    // the last ones, 2 and 2.
    EXPECT_EQ(d.TotalBufsProcessed, 9);
    EXPECT_EQ(d.BufsInRun, 9);
    EXPECT_EQ(d.BufsPerRun, 9);
    EXPECT_EQ(d.iBuf, 2);
    EXPECT_EQ(d.iWrite, 2);
    EXPECT_EQ(d.iMemory, 0);
    EXPECT_EQ(d.TofSpectrumReady, 4);
    ASSERT_GT(d.NbrPeaks, 0);
    const std::string path = d.CurrentDataFile;
    ASSERT_FALSE(path.empty());
    ASSERT_TRUE(std::filesystem::exists(path));

    TH5Descriptor f{};
    ASSERT_EQ(VmGetH5Descriptor(path.c_str(), &f), VM_SUCCESS);
    EXPECT_EQ(f.NbrWrites, 3);
    EXPECT_EQ(f.NbrBufs, 3);
    EXPECT_EQ(f.NbrSegments, 2);
    EXPECT_EQ(f.NbrSamples, 20000);
    EXPECT_EQ(f.NbrPeaks, d.NbrPeaks);

    // The shared memory holds the bufs of the last write; the file holds them too.
    const auto np = static_cast<std::size_t>(d.NbrPeaks);
    // Each buf of the last write is read live from shared memory and from the file, where the
    // range arguments pick segments 0 to 1, buf b only and write 2. The live and file buffers are
    // reused for the TOF 2 reads, because the two kinds of data have the same sizes.
    for (int b = 0; b < 3; ++b) {
        std::vector<float> live(20000), file(20000);
        ASSERT_EQ(VmGetTofSpectrumFromShMem(live.data(), 0, 1, b, 1), VM_SUCCESS);
        ASSERT_EQ(VmGetTofSpectrumFromH5(path.c_str(), file.data(), 0, 1, b, b, 2, 2, false, true),
                  VM_SUCCESS);
        expectNear(live, file, "TOF spectrum");
        std::vector<float> liveSticks(np), fileSticks(np);
        ASSERT_EQ(VmGetStickSpectrumFromShMem(liveSticks.data(), 1, 0, 1, b), VM_SUCCESS);
        ASSERT_EQ(VmGetStickSpectrumFromH5(path.c_str(), fileSticks.data(), 0, 1, b, b, 2, 2, false, true),
                  VM_SUCCESS);
        expectNear(liveSticks, fileSticks, "sticks");
        ASSERT_EQ(VmGetStickSpectrum2FromShMem(liveSticks.data(), 1, 0, 1, b), VM_SUCCESS);
        ASSERT_EQ(VmGetStickSpectrum2FromH5(path.c_str(), fileSticks.data(), 0, 1, b, b, 2, 2, false, true),
                  VM_SUCCESS);
        expectNear(liveSticks, fileSticks, "TOF 2 sticks");
        ASSERT_EQ(VmGetTofSpectrum2FromShMem(live.data(), 1, 1, b, 1), VM_SUCCESS);
        ASSERT_EQ(VmGetTofSpectrum2FromH5(path.c_str(), file.data(), 1, 1, b, b, 2, 2, false, true),
                  VM_SUCCESS);
        expectNear(live, file, "TOF 2 spectrum");
        // The two start values differ, so a call that leaves its output untouched cannot pass the
        // comparison.
        double tLive = -1, tFile = -2;
        ASSERT_EQ(VmGetBufTimeFromShMem(&tLive, b, 2), VM_SUCCESS);
        ASSERT_EQ(VmGetBufTimeFromH5(path.c_str(), &tFile, b, 2), VM_SUCCESS);
        EXPECT_NEAR(tLive, tFile, 1e-9);
    }
    std::vector<double> axisLive(20000), axisFile(20000);
    char label[64];
    ASSERT_EQ(VmGetSpecXaxisFromShMem(axisLive.data(), 1, label, 0), VM_SUCCESS);
    ASSERT_EQ(VmGetSpecXaxisFromH5(path.c_str(), axisFile.data(), 1, nullptr, 0, 2), VM_SUCCESS);
    // Only every 997th sample is compared, indices 0 to 19940, which is 21 points. The tolerance
    // is relative, 1e-9 × (1 + axis value).
    for (std::size_t i = 0; i < axisLive.size(); i += 997)
        EXPECT_NEAR(axisLive[i], axisFile[i], 1e-9 * (1 + axisFile[i]));
    for (int i = 0; i < d.NbrPeaks; ++i) {
        TPeakPar a{}, b{};
        ASSERT_EQ(VmGetPeakParameters(&a, i), VM_SUCCESS);
        ASSERT_EQ(VmGetPeakParametersFromH5(path.c_str(), &b, i), VM_SUCCESS);
        EXPECT_STREQ(a.Label, b.Label);
        EXPECT_FLOAT_EQ(a.Mass, b.Mass);
    }
    // The segment profile of one peak is what the peak data hold for it.
    std::vector<float> profile(2), all(2 * np);
    // Peak 0's profile has one value per segment. Index -1 asks for the profiles of all peaks.
    ASSERT_EQ(VmGetSegmentProfileFromShMem(profile.data(), 0, 1), VM_SUCCESS);
    ASSERT_EQ(VmGetSegmentProfileFromShMem(all.data(), -1, 1), VM_SUCCESS);
    // all[np] is segment 1 of peak 0. This holds when the all-peaks layout puts each segment in a
    // block of np values, with the peak index varying fastest.
    EXPECT_EQ(profile[1], all[np]);
    VmCloseAll();
}

TEST(RecorderSim, ManualContinueAndStop)
{
    // Five writes of ten bufs, with ManualContinue set. The checks below show the recorder pausing
    // after each write of ten bufs until it is continued.
    SimHarness sim(config("[Acquisition]\nManualContinue=1\n", 5, 10));
    ASSERT_TRUE(sim.start());
    ASSERT_EQ(VmStartAcquisition(), VM_SUCCESS);
    // Before the first write has completed there is no pause, so continue is refused.
    EXPECT_NE(VmContinueAcquisition(), VM_SUCCESS) << "nothing to continue yet";
    ASSERT_TRUE(waitFor([] { return VmManualContinueNeeded() == 1; }, 20s));
    TAcqDescriptor d{};
    ASSERT_EQ(VmGetDescriptor(&d), VM_SUCCESS);
    EXPECT_EQ(d.TotalBufsProcessed, 10);
    EXPECT_EQ(VmDaqActive(), 1);

    ASSERT_EQ(VmContinueAcquisition(), VM_SUCCESS);
    // After one continue the next pause comes at 20 bufs, two full writes. Both conditions must
    // hold together, so an earlier pause cannot satisfy the wait.
    ASSERT_TRUE(waitFor(
        [] {
            TAcqDescriptor x{};
            return VmManualContinueNeeded() == 1 && VmGetDescriptor(&x) == VM_SUCCESS &&
                   x.TotalBufsProcessed == 20;
        },
        20s));
    // Stopping during the pause ends the run after two of its five writes. That is why the file
    // reports NbrWrites 2.
    EXPECT_EQ(VmStopAcquisition(), VM_SUCCESS);
    ASSERT_TRUE(waitAcquisitionEnd(5s));
    EXPECT_EQ(VmManualContinueNeeded(), 0);

    // Stopped after two complete writes: the file holds exactly those.
    const std::string path = currentFile();
    TH5Descriptor f{};
    ASSERT_EQ(VmGetH5Descriptor(path.c_str(), &f), VM_SUCCESS);
    EXPECT_EQ(f.NbrWrites, 2);
    VmCloseAll();
}

TEST(RecorderSim, RegisteredDataLogEntriesAndRequests)
{
    SimHarness sim(config({}, 2, 3));
    ASSERT_TRUE(sim.start());
    const char *fit = "/CorvixViewer/PeakFit";
    // Ten 256-byte slots, zero-filled so each snprintf text is terminated inside its slot. The
    // same 256-byte stride is used for source names and descriptions read back below.
    std::vector<char> descriptions(10 * 256, '\0');
    for (int i = 0; i < 10; ++i)
        std::snprintf(&descriptions[static_cast<std::size_t>(i) * 256], 256, "Peak fit parameter %d", i);
    // The last argument is a compression level: 4 is accepted here, while 10 is refused in
    // BadArgumentsAreRefused.
    ASSERT_EQ(VmRegisterUserDataBuf(fit, 10, descriptions.data(), 4), VM_SUCCESS);
    ASSERT_EQ(VmRegisterUserDataWrite("/Other/Pressure", 2, nullptr, 0), VM_SUCCESS);

    int count = 0;
    // With null buffers the call only reports how many sources exist, returning VM_SIZE and
    // setting count to 2.
    ASSERT_EQ(VmGetRegUserDataSources(&count, nullptr, nullptr, nullptr), VM_SIZE);
    ASSERT_EQ(count, 2);
    std::vector<char> names(2 * 256);
    int elements[2] = {}, types[2] = {};
    // Names come back in the order they were registered, each in its own 256-byte slot.
    ASSERT_EQ(VmGetRegUserDataSources(&count, names.data(), elements, types), VM_SUCCESS);
    EXPECT_STREQ(names.data(), fit);
    EXPECT_STREQ(names.data() + 256, "/Other/Pressure");
    EXPECT_EQ(elements[0], 10);
    EXPECT_EQ(elements[1], 2);
    EXPECT_EQ(types[0], VM_REGDATA_PER_BUF);
    EXPECT_EQ(types[1], VM_REGDATA_PER_WRITE);

    int nDesc = 0;
    ASSERT_EQ(VmGetRegUserDataDesc(fit, &nDesc, nullptr), VM_SIZE);
    ASSERT_EQ(nDesc, 10);
    std::vector<char> back(10 * 256);
    ASSERT_EQ(VmGetRegUserDataDesc(fit, &nDesc, back.data()), VM_SUCCESS);
    EXPECT_STREQ(&back[3 * 256], "Peak fit parameter 3");

    const double values[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    ASSERT_EQ(VmUpdateUserData(fit, 10, values), VM_SUCCESS);
    const double pressure[2] = {1013.25, 21.5};
    ASSERT_EQ(VmUpdateUserData("/Other/Pressure", 2, pressure), VM_SUCCESS);
    double read[10] = {};
    ASSERT_EQ(VmReadRegUserData(fit, 10, read), VM_SUCCESS);
    EXPECT_EQ(read[9], 10.0);
    // Asking for fewer elements than were registered (5 of 10) gives VM_SIZE rather than a partial
    // read.
    EXPECT_EQ(VmReadRegUserData(fit, 5, read), VM_SIZE);
    const double wrong[3] = {-1, -1, -1};
    // The ignored result is checked indirectly: read[0] staying 1.0 shows the update with three
    // elements changed nothing.
    VmUpdateUserData(fit, 3, wrong); // the wrong element count is dropped
    ASSERT_EQ(VmReadRegUserData(fit, 10, read), VM_SUCCESS);
    EXPECT_EQ(read[0], 1.0);
    EXPECT_NE(VmReadRegUserData("/No/Such", 1, read), VM_SUCCESS);

    // A log entry is refused while no acquisition runs. The same call is accepted once
    // VmStartAcquisition succeeds.
    EXPECT_NE(VmAddLogEntry("too early", 0), VM_SUCCESS) << "no acquisition running";
    ASSERT_EQ(VmStartAcquisition(), VM_SUCCESS);
    // The stamp is stored as given; the log read-back below expects exactly this value.
    const int64_t stamp = 133000000000000000LL;
    EXPECT_EQ(VmAddLogEntry("operator note", stamp), VM_SUCCESS);
    for (auto show : {VmShowDaqWindow, VmShowBasicTiming, VmShowAdvTiming, VmShowFilesPaths, VmShowMassCalib,
                      VmShowHdf5Config})
        EXPECT_EQ(show(), VM_SUCCESS);
    EXPECT_EQ(VmGetDaqParameterInt("NbrBufs"), 3);
    // An unknown parameter name gives 0 rather than an error code.
    EXPECT_EQ(VmGetDaqParameterInt("NoSuchParameter"), 0);
    // The path is taken while the run is still active, before waiting for it to end.
    const std::string path = currentFile();
    ASSERT_TRUE(waitAcquisitionEnd());

    // The file carries both sources with the values current during the acquisition, and the log.
    int fileCount = 0;
    // With null buffers the count query against the file also returns VM_SIZE, after setting
    // fileCount.
    ASSERT_EQ(VmGetRegUserDataSourcesFromH5(path.c_str(), &fileCount, nullptr, nullptr, nullptr, nullptr),
              VM_SIZE);
    EXPECT_EQ(fileCount, 2);
    int n = 10;
    double stored[10] = {};
    // Both sources hold in the file the values set before the acquisition started: 1 to 10 for the
    // per-buf fit and 1013.25 for the per-write pressure.
    ASSERT_EQ(VmGetRegUserDataFromH5(path.c_str(), fit, 2, 1, &n, stored, nullptr), VM_SUCCESS);
    EXPECT_EQ(stored[0], 1.0);
    EXPECT_EQ(stored[9], 10.0);
    n = 2;
    ASSERT_EQ(VmGetRegUserDataFromH5(path.c_str(), "/Other/Pressure", 0, 1, &n, stored, nullptr), VM_SUCCESS);
    EXPECT_EQ(stored[0], 1013.25);
    bool noteFound = false;
    // Log entries are read by index until a read fails, with 100 as the upper bound. Only the
    // entry whose text matches the note must carry the stamp.
    for (int i = 0; i < 100; ++i) {
        int64_t t = 0;
        char text[256];
        if (VmGetAcquisitionLogFromH5(path.c_str(), i, &t, text) != VM_SUCCESS)
            break;
        if (std::string(text) == "operator note") {
            noteFound = true;
            EXPECT_EQ(t, stamp);
        }
    }
    EXPECT_TRUE(noteFound);
    VmCloseAll();

    const std::string log = sim.logText();
    // Two of the six show requests issued during the run are looked up in the recorder's log.
    EXPECT_NE(log.find("show DAQ configuration requested"), std::string::npos);
    EXPECT_NE(log.find("show HDF5 settings requested"), std::string::npos);

    // Unregistering still works after VmCloseAll.
    ASSERT_EQ(VmUnregisterUserData(fit), VM_SUCCESS);
    ASSERT_EQ(VmUnregisterUserData("/Other/Pressure"), VM_SUCCESS);
    // count starts at 5 so that a reported 0 proves the call wrote it.
    count = 5;
    EXPECT_EQ(VmGetRegUserDataSources(&count, nullptr, nullptr, nullptr), VM_SUCCESS);
    EXPECT_EQ(count, 0);
    // A second unregister of the same name is refused.
    EXPECT_NE(VmUnregisterUserData(fit), VM_SUCCESS);
}

TEST(RecorderSim, CalibrationRequests)
{
    // 1000 writes keep the run going for longer than the test, which stops it itself at the end.
    SimHarness sim(config("[Acquisition]\nPeakUpdateMode=3\n", 1000));
    ASSERT_TRUE(sim.start());
    // On-demand calibration is refused with VM_NOT_AVAILABLE until an acquisition runs.
    EXPECT_EQ(VmOnDemandMassCalibration(0), VM_NOT_AVAILABLE) << "only during an acquisition";
    ASSERT_EQ(VmStartAcquisition(), VM_SUCCESS);
    TAcqDescriptor d{};
    ASSERT_EQ(VmWaitForNewData(5000, &d, nullptr, 0), VM_SUCCESS);
    EXPECT_EQ(d.PeakUpdateMode, 3);
    const double p1 = d.MassCalibParams[0], p2 = d.MassCalibParams[1];

    // A calibration from points, one sample off the true one.
    const double masses[3] = {28.0, 32.0, 40.0};
    double timebins[3];
    for (int i = 0; i < 3; ++i)
        timebins[i] = p1 * std::sqrt(masses[i]) + p2 + 1.0;
    std::vector<char> labels(3 * 256, '\0');
    // The labels are empty, zero-filled 256-byte slots, one for each of the three points.
    ASSERT_EQ(VmSetMassCalibEx(0, 0, nullptr, 3, masses, timebins, nullptr, labels.data()), VM_SUCCESS);
    ASSERT_TRUE(waitFor(
        [&] {
            // The wait passes only once the recorder has applied the shifted offset, p2 + 1,
            // within 1e-6.
            return VmGetDescriptor(&d) == VM_SUCCESS && std::fabs(d.MassCalibParams[1] - (p2 + 1.0)) < 1e-6;
        },
        5s));

    // On demand: execute needs arming first; afterwards the calibration moves back to the peaks.
    EXPECT_NE(VmOnDemandMassCalibration(1), VM_SUCCESS);
    ASSERT_EQ(VmOnDemandMassCalibration(0), VM_SUCCESS);
    ASSERT_EQ(VmOnDemandMassCalibration(1), VM_SUCCESS);
    ASSERT_TRUE(waitFor(
        [&] { return sim.logText().find("on-demand mass calibration done") != std::string::npos; }, 10s));
    // Where the calibration puts N2 (mode 0: i = p1 sqrt(m) + p2) is back within half a sample.
    ASSERT_EQ(VmGetDescriptor(&d), VM_SUCCESS);
    const double n2 = std::sqrt(28.0);
    // The check compares the sample positions given for N2 at √28 by the new and the original
    // parameters, not the parameters themselves.
    EXPECT_LT(std::fabs(d.MassCalibParams[0] * n2 + d.MassCalibParams[1] - (p1 * n2 + p2)), 0.5);
    EXPECT_EQ(VmStopAcquisition(), VM_SUCCESS);
    ASSERT_TRUE(waitAcquisitionEnd(5s));
}

TEST(RecorderSim, HungThenKilledRecorder)
{
    SimHarness sim(config({}, 1000));
    ASSERT_TRUE(sim.start());
    ASSERT_EQ(VmStartAcquisition(), VM_SUCCESS);
    TAcqDescriptor d{};
    TAcqShMemPointers p{};
    ASSERT_EQ(VmWaitForNewData(5000, &d, &p, 0), VM_SUCCESS);
    // Holding the shared memory keeps p's pointers readable after the recorder is gone, until
    // VmReleaseSharedMemory further down.
    ASSERT_EQ(VmGetSharedMemory(&p, 1), VM_SUCCESS);

    // A recorder that stops answering: every call returns within its time-out.
    ASSERT_EQ(VmSetTimeout(300), VM_SUCCESS);
    ASSERT_TRUE(sim.suspend());
    // A zero wait with null outputs discards data that arrived before the suspend, so the next
    // wait can only time out.
    VmWaitForNewData(0, nullptr, nullptr, 0); // drop what arrived before the stop
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(VmWaitForNewData(300, &d, nullptr, 0), VM_TIMEOUT);
    EXPECT_EQ(VmStopAcquisition(), VM_TIMEOUT);
    const double value = 1;
    // Publishing user data succeeds even though the suspended recorder cannot answer.
    EXPECT_EQ(VmUpdateUserData("/CorvixViewer/PeakFit", 1, &value), VM_SUCCESS) << "publishing does not wait";
    // All three calls together must finish in under 5 s, which bounds each by the 300 ms time-out
    // rather than an unbounded wait.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);

    // Killed: no crash, no hang, the recorder is reported gone; the held last data stay readable.
    sim.kill(SIGKILL);
    EXPECT_NE(sim.waitExit(5s), -1);
    EXPECT_EQ(VmCorvixRunning(), 0);
    EXPECT_EQ(VmDaqActive(), 0);
    EXPECT_EQ(VmManualContinueNeeded(), 0);
    t0 = std::chrono::steady_clock::now();
    // Once the recorder is gone, waits, requests and queries return promptly with
    // VM_NOT_AVAILABLE; the 5 s check below bounds all of them.
    EXPECT_EQ(VmWaitForNewData(2000, &d, &p, 0), VM_NOT_AVAILABLE);
    EXPECT_EQ(VmStartAcquisition(), 0);
    int count = 0;
    EXPECT_EQ(VmGetRegUserDataSources(&count, nullptr, nullptr, nullptr), VM_NOT_AVAILABLE);
    EXPECT_EQ(VmAddLogEntry("late", 0), VM_NOT_AVAILABLE);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
    ASSERT_NE(p.SumSpectrum, nullptr);
    // Reading the last sum-spectrum value shows the held mapping is still readable after the
    // process died.
    EXPECT_TRUE(std::isfinite(p.SumSpectrum[p.SumSpectrumLen - 1]));
    EXPECT_EQ(VmReleaseSharedMemory(), VM_SUCCESS);

    // A new recorder takes the session over and removes what the killed one left.
    const auto left = sim.sharedMemoryObjects();
    // The killed recorder leaves exactly two shared-memory objects, its control and data segments.
    EXPECT_EQ(left.size(), 2u) << "control and data segment";
    ASSERT_TRUE(sim.start());
    // Each leftover name is checked after the new recorder starts, showing that starting in the
    // same session removed them.
    for (const auto &name : left)
        EXPECT_FALSE(std::filesystem::exists("/dev/shm/" + name)) << name;
    EXPECT_EQ(VmDaqActive(), 0);
    // Restores a 2000 ms time-out in place of the 300 ms set above.
    ASSERT_EQ(VmSetTimeout(2000), VM_SUCCESS);
}

TEST(RecorderSim, OneRecorderPerSession)
{
    SimHarness sim(config());
    ASSERT_TRUE(sim.start());
    // A second recorder in the same session gives 1, and the first one keeps running.
    EXPECT_EQ(sim.runSecondInstance(), 1);
    EXPECT_EQ(VmCorvixRunning(), 1);
    EXPECT_EQ(VmCloseCorvixRec(), VM_SUCCESS);
    // Closing through the library ends the recorder with exit status 0.
    EXPECT_EQ(sim.waitExit(5s), 0);
    EXPECT_EQ(VmCorvixRunning(), 0);
}

TEST(RecorderSim, BufsInProgressCountTheirExtractions)
{
    // Two memories, two repetitions: published after (memory 1, rep 0), (memory 0, rep 1) and the
    // completed buf; no data file.
    SimHarness sim(config("[Dimensions]\nNbrMemories=2\nNbrRepetitions=2\n[Files]\nWriteDataFile=0\n", 2, 2));
    ASSERT_TRUE(sim.start());
    ASSERT_EQ(VmStartAcquisition(), VM_SUCCESS);
    EXPECT_EQ(currentFile(), "");
    std::vector<float> sum(20000), mean(20000);
    int partial = 0, complete = 0;
    TAcqDescriptor d{};
    while (complete < 3 && VmWaitForNewData(2000, &d, nullptr, 0) == VM_SUCCESS) {
        // Both counters back at 0 mark a completed buf. In that case buf is the last completed
        // one: with TotalBufsProcessed 3 and NbrBufs 2 it is (3 − 1) % 2 = 0.
        const bool done = d.iMemory == 0 && d.RepetitionCounter == 0;
        // Memories summed so far: memory 1 of rep 0 gives 1 + 1 + 0·2 = 2, memory 0 of rep 1 gives
        // 0 + 1 + 1·2 = 3, and a completed buf gives 2 × 2 = 4.
        const int memories = done ? 4 : d.iMemory + 1 + d.RepetitionCounter * d.NbrMemories;
        const int buf = done ? (d.TotalBufsProcessed - 1) % d.NbrBufs : d.iBuf;
        // The data may move on between two calls; compare only when they stay put.
        TAcqDescriptor before{}, after{};
        // Descriptors taken before and after both reads must match each other and the one that
        // came with the data. Otherwise the sum and mean may come from different states, and the
        // round is skipped.
        VmGetDescriptor(&before);
        const int r1 = VmGetTofSpectrumFromShMem(sum.data(), 0, 1, buf, 0);
        const int r2 = VmGetTofSpectrumFromShMem(mean.data(), 0, 1, buf, 1);
        VmGetDescriptor(&after);
        if (r1 != VM_SUCCESS || r2 != VM_SUCCESS || std::memcmp(&before, &after, sizeof before) != 0 ||
            std::memcmp(&before, &d, sizeof d) != 0)
            continue;
        (done ? complete : partial)++;
        // The number of extractions is 2 segments × NbrWaveforms × NbrBlocks × memories. The mean
        // at a sample should then equal the sum divided by this number.
        const double extractions = 2.0 * d.NbrWaveforms * d.NbrBlocks * memories; // two segments
        std::size_t peak = 0;
        // The largest sample of the sum is compared, so the relative tolerance is not applied to a
        // value near zero; on ties the first index wins.
        for (std::size_t i = 1; i < sum.size(); ++i)
            if (sum[i] > sum[peak])
                peak = i;
        EXPECT_NEAR(mean[peak], sum[peak] / extractions, 1e-4 * sum[peak] / extractions)
            << "memories " << memories;
    }
    EXPECT_GE(partial, 1);
    EXPECT_GE(complete, 1);
    EXPECT_EQ(VmStopAcquisition(), VM_SUCCESS);
    ASSERT_TRUE(waitAcquisitionEnd(5s));
}

TEST(RecorderSim, BadArgumentsAreRefused)
{
    SimHarness sim(config({}, 1000));
    ASSERT_TRUE(sim.start());
    ASSERT_EQ(VmStartAcquisition(), VM_SUCCESS);
    // A second start while the run is active is refused with 1.
    EXPECT_EQ(VmStartAcquisition(), 1) << "already running";
    TAcqDescriptor d{};
    ASSERT_EQ(VmWaitForNewData(5000, &d, nullptr, 0), VM_SUCCESS);
    std::vector<float> spectrum(20000);
    // A 300-character name, longer than the 256-byte name slots used for sources.
    const std::string longName(300, 'x');
    struct Case
    {
        const char *what;
        int result;
    };
    // The calls run while the array is built, in the order listed, before any result is checked.
    const Case cases[] = {
        {"buf beyond", VmGetTofSpectrumFromShMem(spectrum.data(), 0, 0, 3, 0)},
        {"segments reversed", VmGetTofSpectrumFromShMem(spectrum.data(), 1, 0, 0, 0)},
        {"segment beyond", VmGetStickSpectrumFromShMem(spectrum.data(), 0, 0, 2, 0)},
        {"null spectrum", VmGetTofSpectrumFromShMem(nullptr, 0, 0, 0, 0)},
        {"peak beyond", VmGetSegmentProfileFromShMem(spectrum.data(), d.NbrPeaks, 0)},
        {"write beyond", VmGetBufTimeFromShMem(reinterpret_cast<double *>(spectrum.data()), 0, 1000)},
        {"peak index beyond", VmGetPeakParameters(reinterpret_cast<TPeakPar *>(spectrum.data()), -1)},
        {"axis type", VmGetSpecXaxisFromShMem(reinterpret_cast<double *>(spectrum.data()), 4, nullptr, 0)},
        {"no TOF 2",
         VmGetSumSpectrum2FromShMem(reinterpret_cast<double *>(spectrum.data()), 0) == VM_SUCCESS},
        {"time-out 0", VmSetTimeout(0)},
        {"calibration action", VmOnDemandMassCalibration(2)},
        {"long source name", VmRegisterUserDataBuf(longName.c_str(), 1, nullptr, 0)},
        {"no elements", VmRegisterUserDataBuf("/a", 0, nullptr, 0)},
        {"compression level", VmRegisterUserDataWrite("/a", 1, nullptr, 10)},
        {"null name", VmUnregisterUserData(nullptr)},
        {"no points, no parameters", VmSetMassCalibEx(0, 0, nullptr, 0, nullptr, nullptr, nullptr, nullptr)},
        {"unknown calibration mode",
         VmSetMassCalibEx(99, 2, std::vector<double>{1, 2}.data(), 0, nullptr, nullptr, nullptr, nullptr)},
        {"null descriptor", VmGetDescriptor(nullptr)},
    };
    for (const auto &c : cases)
        EXPECT_NE(c.result, VM_SUCCESS) << c.what;
    EXPECT_EQ(VmStopAcquisition(), VM_SUCCESS);
    ASSERT_TRUE(waitAcquisitionEnd(5s));
}

TEST(RecorderSim, DataFileIsPublishedByItsAbsolutePath)
{
    // Started by hand in a folder of its own, without a data folder configured: clients in other
    // folders must still find the file.
    SimHarness sim(config({}, 1, 1));
    // The recorder is started from a folder of its own with no data folder configured, per the
    // comment above.
    sim.runInDataFolder();
    ASSERT_TRUE(sim.start());
    ASSERT_EQ(VmStartAcquisition(), VM_SUCCESS);
    // The path is taken while the run is active; the file it names must exist after the run ends.
    const std::filesystem::path path = currentFile();
    ASSERT_TRUE(waitAcquisitionEnd());
    EXPECT_TRUE(path.is_absolute()) << path;
    // The file lands in a data folder under the harness folder, and the name is published as an
    // absolute path.
    EXPECT_EQ(path.parent_path(), std::filesystem::path(sim.folder()) / "data");
    EXPECT_TRUE(std::filesystem::is_regular_file(path)) << path;
}
