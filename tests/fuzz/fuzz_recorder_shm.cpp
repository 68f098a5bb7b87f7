// SPDX-License-Identifier: GPL-3.0-or-later
// A hostile recorder's shared memory: a sound publication of a small acquisition, then the
// input overwrites fields of the control header (descriptor, sizes, array table) and of the data
// segment header, and supplies the array contents. The library's reads must refuse what does not
// fit and never read outside what it mapped; every pointer it hands out is read to the end of
// its stated length.
#include "acq_protocol.h"
#include "acquisition.h"
#include "session_paths.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <fuzzer/FuzzedDataProvider.h>
#include <optional>
#include <string>
#include <sys/file.h>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

using namespace corvix::acq;

namespace {

// The shape of the sound acquisition. readEverything draws segment, buffer and peak indices from
// -1 up to these counts, one past the last index the publication holds.
constexpr int kSamples = 100, kSegments = 2, kBufs = 3, kPeaks = 4;

// Places each array after the DataHeader in the data segment. Every offset is rounded up to a
// multiple of 8; for example, a running size of 13 puts the next array at 16.
struct Layout
{
    uint64_t offset[kArrayCount] = {};
    uint64_t count[kArrayCount] = {};
    // Starts just past the header; after the last add it is the total byte size of the data
    // segment.
    uint64_t size = sizeof(DataHeader);
    void add(ArrayId id, uint64_t n)
    {
        const auto i = static_cast<std::size_t>(id);
        size = (size + 7) / 8 * 8;
        offset[i] = size;
        count[i] = n;
        size += n * kArrayElemSize[i];
    }
};

// Built once in LLVMFuzzerInitialize. It sizes both the data mapping and the array table that
// publishSound writes.
Layout g_layout;
std::string g_ctlName, g_dataName, g_lockPath;
// Writable shared mappings of the same segments the library maps for reading.
ControlHeader *g_ctl = nullptr;
uint8_t *g_data = nullptr;

// Rewrites both segments from scratch before every input, so patches from the previous input never
// carry over. The control header is zeroed first, so any field not set here is zero.
void publishSound()
{
    *g_ctl = ControlHeader{};
    ControlHeader &h = *g_ctl;
    h.magic = kControlMagic;
    h.version = kProtocolVersion;
    h.headerSize = sizeof(ControlHeader);
    h.descriptorSize = sizeof(TAcqDescriptor);
    // The control segment holds only the header, as its ftruncate size shows.
    h.totalSize = sizeof(ControlHeader);
    h.dataGeneration = 1;
    // Must equal the size given to ftruncate for the data segment, or the sound case would already
    // claim more than is mapped.
    h.dataSize = g_layout.size;
    h.recorderPid = getpid();
    h.sumExtractions = h.sumExtractions2 = 10;
    h.nbrMassCalibParams2 = 2;
    h.massCalibParams2[0] = 500;
    TAcqDescriptor &d = h.desc;
    d.NbrSamples = d.NbrRawSamples = kSamples;
    d.NbrPeaks = kPeaks;
    d.NbrWaveforms = d.NbrBlocks = d.NbrMemories = d.NbrRuns = d.NbrRepetitions = d.NbrWrites = 1;
    d.NbrSegments = kSegments;
    d.NbrBufs = kBufs;
    d.BufsPerRun = kBufs;
    d.TofPeriod = 1000;
    d.BlockPeriod = 1000000;
    d.SampleInterval = 1e-9f;
    d.SingleIonSignal = 1;
    d.NbrMassCalibParams = 2;
    d.MassCalibParams[0] = 500;
    d.TofSpectrumReady = 4;
    // Arrays never added to g_layout keep offset and count zero in the table.
    for (std::size_t i = 0; i < kArrayCount; ++i)
        h.arrays[i] = {g_layout.offset[i], g_layout.count[i]};
    std::memset(g_data, 0, g_layout.size);
    *reinterpret_cast<DataHeader *>(g_data) = {kDataMagic, kProtocolVersion, 1, 0, g_layout.size};
}

// Overwrites 1, 2, 4 or 8 bytes at an offset of the region with a value from the input.
void patch(FuzzedDataProvider &in, uint8_t *region, std::size_t size)
{
    // The offset runs from 0 to size minus width, then is rounded down to a multiple of width, so
    // each write is aligned and in bounds. For example, width 4 and a draw of 13 give offset 12.
    const std::size_t width = in.PickValueInArray({1u, 2u, 4u, 8u});
    const std::size_t at = in.ConsumeIntegralInRange<std::size_t>(0, size - width) / width * width;
    uint64_t value = 0;
    // Picks boundary values, a small count that may be negative, or anything. A -1 cast to
    // uint64_t and written at width 4 becomes 0xffffffff.
    switch (in.ConsumeIntegralInRange(0, 3)) {
    case 0:
        value = in.PickValueInArray<uint64_t>(
            {0, 1, 0x7fffffff, 0x80000000, 0xffffffff, ~uint64_t{0}, uint64_t{1} << 40, 0x7ff8000000000000});
        break;
    case 1:
        value = static_cast<uint64_t>(in.ConsumeIntegralInRange<int>(-4, 512));
        break;
    default:
        value = in.ConsumeIntegral<uint64_t>();
    }
    // Copies the first width bytes of value's representation; on a little-endian host these are
    // its low-order bytes.
    std::memcpy(region + at, &value, width);
}

// Reads every element through a volatile, so the loads are not optimised away. Any element past
// the mapping is then caught by the sanitizer or a fault. A null pointer reads nothing, whatever n
// says.
template <typename T> void touch(const T *p, int64_t n)
{
    volatile T sink{};
    for (int64_t i = 0; p && i < n; ++i)
        sink = p[i];
    (void)sink;
}

// Nothing else is tried when the descriptor is refused.
void readEverything(FuzzedDataProvider &in)
{
    VmCorvixRunning();
    VmDaqActive();
    TAcqDescriptor d{};
    if (VmGetDescriptor(&d) != VM_SUCCESS)
        return;
    TAcqShMemPointers p{};
    if (VmGetSharedMemory(&p, in.ConsumeBool()) == VM_SUCCESS) {
        touch(p.SumSpectrum, p.SumSpectrumLen);
        touch(p.SumSpectrum2, p.SumSpectrum2Len);
        touch(p.TofData, p.TofDataLen);
        touch(p.TofData2, p.TofData2Len);
        touch(p.PeakData, p.PeakDataLen);
        touch(p.PeakData2, p.PeakData2Len);
        touch(p.BufTimes, p.BufTimesLen);
        touch(p.RawData32Ch1, p.RawData32Ch1Len);
        touch(p.RawData16Ch1, p.RawData16Ch1Len);
        touch(p.RawData8Ch1, p.RawData8Ch1Len);
        touch(p.RawData32Ch2, p.RawData32Ch2Len);
        touch(p.RawData16Ch2, p.RawData16Ch2Len);
        touch(p.RawData8Ch2, p.RawData8Ch2Len);
        // Released only after a successful get.
        VmReleaseSharedMemory();
    }
    // Arrays sized from the descriptor the library handed out, as the viewer sizes them.
    const int64_t samples = d.NbrSamples, peaks = d.NbrPeaks, segments = d.NbrSegments;
    if (samples <= 0 || samples > 1 << 20 || peaks < 0 || peaks > 1 << 16 || segments <= 0 ||
        segments > 1 << 16)
        return;
    std::vector<double> axis(static_cast<std::size_t>(samples));
    std::vector<float> spectrum(static_cast<std::size_t>(samples));
    // Adding one keeps the buffer non-empty when peaks is 0.
    std::vector<float> sticks(static_cast<std::size_t>(peaks) + 1);
    std::vector<float> profile(static_cast<std::size_t>(segments * (peaks + 1)));
    std::vector<TPeakPar> table(static_cast<std::size_t>(peaks) + 1);
    const int seg = in.ConsumeIntegralInRange(-1, kSegments), buf = in.ConsumeIntegralInRange(-1, kBufs);
    const int norm = in.ConsumeBool();
    char label[64];
    // Tries every x-axis type from -1 to 3.
    for (int type = -1; type <= 3; ++type)
        VmGetSpecXaxisFromShMem(axis.data(), type, label, in.ConsumeBool() ? 0.0 : 200.0);
    VmGetSumSpectrumFromShMem(axis.data(), norm);
    VmGetSumSpectrum2FromShMem(axis.data(), norm);
    VmGetTofSpectrumFromShMem(spectrum.data(), 0, static_cast<int>(segments - 1), buf, norm);
    VmGetTofSpectrum2FromShMem(spectrum.data(), seg, seg, buf, norm);
    VmGetStickSpectrumFromShMem(sticks.data(), norm, 0, static_cast<int>(segments - 1), buf);
    VmGetStickSpectrum2FromShMem(sticks.data(), norm, seg, seg, buf);
    VmGetSegmentProfileFromShMem(profile.data(), -1, buf);
    VmGetSegmentProfileFromShMem(profile.data(), in.ConsumeIntegralInRange(-1, kPeaks), buf);
    VmGetPeakParameters(table.data(), -1);
    VmGetPeakParameters(table.data(), in.ConsumeIntegralInRange(-1, kPeaks));
    double time = 0;
    VmGetBufTimeFromShMem(&time, buf, in.ConsumeIntegralInRange(-1, 1));
    // Advances dataEvent before the wait, so VmWaitForNewData meets a changed counter.
    g_ctl->dataEvent++;
    VmWaitForNewData(0, &d, &p, 0);
}

} // namespace

// A per-process session name keeps parallel runs apart.
extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    setenv("CORVIX_SESSION", ("fuzz-shm-" + std::to_string(getpid())).c_str(), 1);
    // The order of these calls fixes the offsets. Arrays not listed here stay absent, with a zero
    // count.
    g_layout.add(ArrayId::SumSpectrum, kSamples);
    g_layout.add(ArrayId::SumSpectrum2, kSamples);
    // 3 buffers × 2 segments × 100 samples = 600 elements.
    g_layout.add(ArrayId::TofData, kBufs * kSegments * kSamples);
    g_layout.add(ArrayId::TofData2, kBufs * kSegments * kSamples);
    g_layout.add(ArrayId::PeakData, kBufs * kSegments * kPeaks);
    g_layout.add(ArrayId::BufTimes, kBufs);
    g_layout.add(ArrayId::BufWaveforms, kBufs);
    g_layout.add(ArrayId::MassAxis, kSamples);
    g_layout.add(ArrayId::PeakTable, kPeaks);
    g_layout.add(ArrayId::Raw16Ch1, kSegments * kSamples);
    // A recorder's segments live under a random name that the session's lock file announces.
    const std::string session = *sessionName();
    g_ctlName = controlShmName(session, *randomToken());
    g_dataName = dataShmName(g_ctlName, 1);
    const std::optional<std::string> lockPath = sessionLockPath(session, true);
    if (!lockPath)
        std::abort();
    g_lockPath = *lockPath;
    // The lock file names the control segment on one line.
    std::ofstream(g_lockPath, std::ios::trunc) << g_ctlName << "\n";
    // O_TRUNC discards any contents left behind by an earlier process.
    const int ctl = shm_open(g_ctlName.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    const int data = shm_open(g_dataName.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    if (ctl < 0 || data < 0 || ftruncate(ctl, sizeof(ControlHeader)) != 0 ||
        ftruncate(data, static_cast<off_t>(g_layout.size)) != 0)
        std::abort();
    flock(ctl, LOCK_EX); // held for as long as the process runs: the recorder is alive
    g_ctl = static_cast<ControlHeader *>(
        mmap(nullptr, sizeof(ControlHeader), PROT_READ | PROT_WRITE, MAP_SHARED, ctl, 0));
    g_data =
        static_cast<uint8_t *>(mmap(nullptr, g_layout.size, PROT_READ | PROT_WRITE, MAP_SHARED, data, 0));
    // The data descriptor can be closed once it is mapped. The control descriptor stays open,
    // because closing it would drop the flock.
    close(data);
    std::atexit([] {
        shm_unlink(g_ctlName.c_str());
        shm_unlink(g_dataName.c_str());
        unlink(g_lockPath.c_str());
    });
    // A short timeout keeps each wait-based call from stalling the fuzzer.
    VmSetTimeout(20);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t size)
{
    FuzzedDataProvider in(bytes, size);
    // Every input starts from the same sound publication.
    publishSound();
    const int patches = in.ConsumeIntegralInRange(0, 6);
    for (int i = 0; i < patches; ++i) {
        // About one patch in eight hits the data header; the rest hit the control header.
        if (in.ConsumeIntegralInRange(0, 7) == 7)
            patch(in, g_data, sizeof(DataHeader));
        else
            patch(in, reinterpret_cast<uint8_t *>(g_ctl), sizeof(ControlHeader));
    }
    g_ctl->seq &= ~1u; // a writer stuck mid-publication only costs the time-out; tested elsewhere
    // Input shorter than the array region leaves the rest as the zeros publishSound wrote.
    const std::vector<uint8_t> contents = in.ConsumeBytes<uint8_t>(g_layout.size - sizeof(DataHeader));
    if (!contents.empty())
        std::memcpy(g_data + sizeof(DataHeader), contents.data(), contents.size());
    readEverything(in);
    VmCleanupDll();
    return 0;
}
