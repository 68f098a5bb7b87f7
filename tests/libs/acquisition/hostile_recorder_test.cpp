// SPDX-License-Identifier: GPL-3.0-or-later
// A recorder that publishes nonsense: the library refuses it with an error code and never reads
// outside what it mapped; a recorder stuck in the middle of a write or dead there costs at most
// the time-out.
#include "acq_protocol.h"
#include "acquisition.h"
#include "session_paths.h"

#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <sys/file.h>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

using namespace corvix::acq;

namespace {

constexpr int kSamples = 100, kSegments = 2, kBufs = 3;

// Control and data segment of a fake recorder in a session of its own, announced in the session's
// lock file (no control socket).
class FakeRecorder
{
  public:
    FakeRecorder()
    {
        setenv("CORVIX_SESSION", ("hostile-" + std::to_string(getpid())).c_str(), 1);
        char tmpl[] = "/tmp/corvix-hostile-XXXXXX";
        m_runtime = mkdtemp(tmpl);
        setenv("XDG_RUNTIME_DIR", m_runtime.c_str(), 1);
        m_ctlName = controlShmName(*sessionName(), *randomToken());
        m_dataName = dataShmName(m_ctlName, 1);
        announce(m_ctlName + "\n");
        m_ctlFd = shm_open(m_ctlName.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
        flock(m_ctlFd, LOCK_EX);
        [[maybe_unused]] int r = ftruncate(m_ctlFd, sizeof(ControlHeader));
        h = static_cast<ControlHeader *>(
            mmap(nullptr, sizeof(ControlHeader), PROT_READ | PROT_WRITE, MAP_SHARED, m_ctlFd, 0));
        const int dataFd = shm_open(m_dataName.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
        r = ftruncate(dataFd, kDataSize);
        m_data =
            static_cast<uint8_t *>(mmap(nullptr, kDataSize, PROT_READ | PROT_WRITE, MAP_SHARED, dataFd, 0));
        close(dataFd);
        *reinterpret_cast<DataHeader *>(m_data) = {kDataMagic, kProtocolVersion, 1, 0, kDataSize};
        *h = ControlHeader{};
        h->magic = kControlMagic;
        h->version = kProtocolVersion;
        h->headerSize = sizeof(ControlHeader);
        h->descriptorSize = sizeof(TAcqDescriptor);
        h->totalSize = sizeof(ControlHeader);
        h->dataGeneration = 1;
        h->dataSize = kDataSize;
        TAcqDescriptor &d = h->desc;
        d.NbrSamples = kSamples;
        d.NbrWaveforms = d.NbrBlocks = d.NbrMemories = d.NbrRuns = d.NbrRepetitions = d.NbrWrites = 1;
        d.NbrSegments = kSegments;
        d.NbrBufs = kBufs;
        d.BufsPerRun = kBufs;
        d.TofPeriod = 1000;
        d.BlockPeriod = 1000000;
        d.SampleInterval = 1e-9f;
        h->arrays[static_cast<std::size_t>(ArrayId::TofData)] = {64, uint64_t{kBufs} * kSegments * kSamples};
    }
    ~FakeRecorder()
    {
        VmCleanupDll();
        if (h)
            munmap(h, sizeof(ControlHeader));
        munmap(m_data, kDataSize);
        shm_unlink(m_ctlName.c_str());
        shm_unlink(m_dataName.c_str());
        if (m_ctlFd >= 0)
            close(m_ctlFd);
        std::filesystem::remove_all(m_runtime);
        unsetenv("XDG_RUNTIME_DIR");
    }
    // Writes the session's lock file as a recorder does.
    void announce(const std::string &text)
    {
        std::ofstream(*sessionLockPath(*sessionName(), true), std::ios::trunc) << text;
    }
    void die()
    {
        // The lock goes with the last reference to the open segment, the mapping included.
        munmap(h, sizeof(ControlHeader));
        h = nullptr;
        close(m_ctlFd);
        m_ctlFd = -1;
    }

    static constexpr uint64_t kDataSize = 64 + uint64_t{kBufs} * kSegments * kSamples * 4;
    ControlHeader *h = nullptr;

    std::string m_ctlName;

  private:
    std::string m_runtime, m_dataName;
    int m_ctlFd = -1;
    uint8_t *m_data = nullptr;
};

} // namespace

TEST(HostileRecorder, SoundPublicationIsRead)
{
    FakeRecorder rec;
    ASSERT_EQ(VmCorvixRunning(), 1);
    TAcqDescriptor d{};
    EXPECT_EQ(VmGetDescriptor(&d), VM_SUCCESS);
    std::vector<float> spectrum(kSamples);
    EXPECT_EQ(VmGetTofSpectrumFromShMem(spectrum.data(), 0, 1, 2, 0), VM_SUCCESS);
}

TEST(HostileRecorder, NonsenseIsRefused)
{
    struct Case
    {
        const char *what;
        std::function<void(ControlHeader &)> spoil;
    };
    const Case cases[] = {
        {"no bufs to divide by", [](auto &h) { h.desc.NbrBufs = 0; }},
        {"negative segments", [](auto &h) { h.desc.NbrSegments = -2; }},
        {"buf counter outside", [](auto &h) { h.desc.iBuf = kBufs; }},
        {"unterminated file name", [](auto &h) { std::memset(h.desc.CurrentDataFile, 'x', 256); }},
        {"array past the segment",
         [](auto &h) { h.arrays[static_cast<std::size_t>(ArrayId::TofData)].offset = 128; }},
        {"array larger than the dimensions",
         [](auto &h) { h.arrays[static_cast<std::size_t>(ArrayId::TofData)].count *= 2; }},
        {"more samples than published", [](auto &h) { h.desc.NbrSamples = 10 * kSamples; }},
        {"data segment larger than it is", [](auto &h) { h.dataSize = 1 << 30; }},
    };
    for (const auto &c : cases) {
        FakeRecorder rec;
        c.spoil(*rec.h);
        TAcqDescriptor d{};
        TAcqShMemPointers p{};
        std::vector<float> spectrum(10 * kSamples);
        const int rd = VmGetDescriptor(&d);
        const int rs = VmGetTofSpectrumFromShMem(spectrum.data(), 0, 0, 0, 0);
        const int rp = VmGetSharedMemory(&p, 0);
        rec.h->dataEvent++;
        const int rw = VmWaitForNewData(100, &d, &p, 0);
        // A sound descriptor with a bad array still gives the descriptor; nothing else passes.
        EXPECT_NE(rs, VM_SUCCESS) << c.what;
        EXPECT_NE(rp, VM_SUCCESS) << c.what;
        EXPECT_NE(rw, VM_SUCCESS) << c.what;
        EXPECT_TRUE(rd != VM_SUCCESS || rs == VM_INVALID_VALUE) << c.what;
    }
}

TEST(HostileRecorder, StuckOrDeadInTheMiddleOfAWrite)
{
    FakeRecorder rec;
    ASSERT_EQ(VmSetTimeout(200), VM_SUCCESS);
    rec.h->seq = 1; // writing, and never finishing
    TAcqDescriptor d{};
    EXPECT_EQ(VmGetDescriptor(&d), VM_BUSY);
    rec.die();
    EXPECT_EQ(VmCorvixRunning(), 0);
    EXPECT_EQ(VmGetDescriptor(&d), VM_NOT_AVAILABLE);
    EXPECT_EQ(VmWaitForNewData(100, &d, nullptr, 0), VM_NOT_AVAILABLE);
    ASSERT_EQ(VmSetTimeout(2000), VM_SUCCESS);
}

TEST(HostileRecorder, CopiesKeepToTheDimensionsTheCallerWasGiven)
{
    FakeRecorder rec;
    TAcqDescriptor d{};
    ASSERT_EQ(VmGetDescriptor(&d), VM_SUCCESS);
    // The next acquisition publishes one buf of one segment with six times the samples.
    rec.h->desc.NbrBufs = rec.h->desc.BufsPerRun = 1;
    rec.h->desc.NbrSegments = 1;
    rec.h->desc.NbrSamples = kBufs * kSegments * kSamples;

    // Arrays sized by the descriptor handed out, each with a guard element behind it.
    std::vector<double> axis(kSamples + 1, -1.0), sum(kSamples + 1, -1.0);
    std::vector<float> spectrum(kSamples + 1, -1.0f), profile(kSegments + 1, -1.0f);
    struct Case
    {
        const char *what;
        std::function<int()> call;
    };
    const Case cases[] = {
        {"axis", [&] { return VmGetSpecXaxisFromShMem(axis.data(), 0, nullptr, 0); }},
        {"sum spectrum", [&] { return VmGetSumSpectrumFromShMem(sum.data(), 0); }},
        {"TOF spectrum", [&] { return VmGetTofSpectrumFromShMem(spectrum.data(), 0, 0, 0, 0); }},
        {"sticks", [&] { return VmGetStickSpectrumFromShMem(spectrum.data(), 0, 0, 0, 0); }},
        {"segment profile", [&] { return VmGetSegmentProfileFromShMem(profile.data(), -1, 0); }},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.call(), VM_SIZE) << c.what;
    EXPECT_EQ(axis.back(), -1.0);
    EXPECT_EQ(sum.back(), -1.0);
    EXPECT_EQ(spectrum.back(), -1.0f);
    EXPECT_EQ(profile.back(), -1.0f);

    // Once the caller has the new descriptor, it sizes its arrays from it and reads.
    ASSERT_EQ(VmGetDescriptor(&d), VM_SUCCESS);
    std::vector<float> wide(static_cast<std::size_t>(d.NbrSamples));
    EXPECT_EQ(VmGetTofSpectrumFromShMem(wide.data(), 0, 0, 0, 0), VM_SUCCESS);
}
