// SPDX-License-Identifier: GPL-3.0-or-later
// The data-file library on files built from the fuzz bytes (fuzzed_data_file.h): every public
// read an open makes - descriptor, attributes, peak table, spectra, profiles, log, registered
// data - with buffers sized from the descriptor as the viewer sizes them.
#include "datafile.h"
#include "fuzzed_data_file.h"

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fuzzer/FuzzedDataProvider.h>
#include <hdf5.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Path of the one HDF5 file that each fuzz input is written to and read back from. It is set once
// in LLVMFuzzerInitialize.
std::string g_path;

// Elements a harness buffer may hold; a viewer would need as much memory for a larger file.
constexpr int64_t kMaxElements = int64_t{1} << 21;

// True only when every dimension is positive and the product stays within kMaxElements. The
// division test runs before the multiply, so the product never overflows int64_t. For {1024,
// 4096}, the second step tests 1024 > 2097152 / 4096 = 512 and fails.
bool fits(std::initializer_list<int64_t> dims)
{
    int64_t total = 1;
    for (int64_t d : dims) {
        if (d <= 0)
            return false;
        if (total > kMaxElements / d)
            return false;
        total *= d;
    }
    return true;
}

// Allocates the product of the dimensions plus one spare element. Callers check fits first, so the
// product is positive and bounded.
template <typename T> std::vector<T> buffer(std::initializer_list<int64_t> dims)
{
    int64_t total = 1;
    for (int64_t d : dims)
        total *= d;
    return std::vector<T>(static_cast<std::size_t>(total) + 1);
}

// The reads of an open: descriptor, attributes, peak table, spectra, profiles, log, user data.
void readFile(FuzzedDataProvider &in)
{
    const char *p = g_path.c_str();
    char text[256];
    int i = 0;
    uint64_t u = 0;
    float f = 0;
    double d = 0;
    // The attribute reads run before the descriptor, and their statuses are ignored. text has room
    // for 256 characters.
    VmGetStringAttributeFromH5(p, "/", "IonMode", text);
    VmGetStringAttributeFromH5(p, "/FullSpectra", "MassCalibration l1", text);
    VmGetIntAttributeFromH5(p, "/TimingData", "TimingMode", &i);
    VmGetUint64AttributeFromH5(p, "/TimingData", "AcquisitionTimeZero", &u);
    VmGetFloatAttributeFromH5(p, "/FullSpectra", "SingleIonSignal", &f);
    VmGetDoubleAttributeFromH5(p, "/FullSpectra", "SampleInterval", &d);

    TH5Descriptor desc{};
    // Without a readable descriptor there are no sizes to build buffers from, so nothing more is
    // read.
    if (VmGetH5Descriptor(p, &desc) != VM_SUCCESS)
        return;
    const int64_t n = desc.NbrSamples, s = desc.NbrSegments, b = desc.NbrBufs, w = desc.NbrWrites;
    const int64_t np = desc.NbrPeaks;
    // Ranges: the whole file, or a corner the input picks (possibly outside).
    const int seg = in.ConsumeIntegralInRange<int>(-1, static_cast<int>(std::min<int64_t>(s, 8)));
    const int buf = in.ConsumeIntegralInRange<int>(-1, static_cast<int>(std::min<int64_t>(b, 8)));
    const int wr = in.ConsumeIntegralInRange<int>(-1, static_cast<int>(std::min<int64_t>(w, 8)));
    const bool linked = in.ConsumeBool(), normalize = in.ConsumeBool();
    // With a zero count these become -1, which gives the whole-file reads an empty range.
    const int sLast = static_cast<int>(s - 1), bLast = static_cast<int>(b - 1),
              wLast = static_cast<int>(w - 1);

    if (fits({n})) {
        auto spectrum = buffer<float>({n});
        auto axis = buffer<double>({n});
        char label[64];
        // Each read gets the whole-file range first and then the single corner the input picked.
        VmGetTofSpectrumFromH5(p, spectrum.data(), 0, sLast, 0, bLast, 0, wLast, linked, normalize);
        VmGetTofSpectrumFromH5(p, spectrum.data(), seg, seg, buf, buf, wr, wr, linked, normalize);
        if (desc.SecondTof)
            VmGetTofSpectrum2FromH5(p, spectrum.data(), 0, sLast, 0, bLast, 0, wLast, linked, normalize);
        VmGetSumSpectrumFromH5(p, axis.data(), normalize);
        // The loop also passes type -1, and the input chooses 0 or 100 for the next argument.
        for (int type = -1; type <= 3; ++type)
            VmGetSpecXaxisFromH5(p, axis.data(), type, label, in.ConsumeBool() ? 0.0 : 100.0, wr);
        // The TOF block buffer is sized n × s.
        if (fits({n, s}))
            VmGetTofData(p, 0, static_cast<int>(n), 0, static_cast<int>(s), buf, 1, wr, 1,
                         buffer<float>({n, s}).data());
    }
    if (np > 0 && fits({np})) {
        auto table = buffer<TPeakPar>({np});
        VmGetPeakParametersFromH5(p, table.data(), -1);
        VmGetPeakParametersFromH5(p, table.data(), static_cast<int>(np - 1));
        auto sticks = buffer<float>({np});
        VmGetStickSpectrumFromH5(p, sticks.data(), 0, sLast, 0, bLast, 0, wLast, linked, normalize);
        VmGetStickSpectrumFromH5(p, sticks.data(), seg, seg, buf, buf, wr, wr, linked, normalize);
        const int peak = in.ConsumeIntegralInRange<int>(-1, static_cast<int>(std::min<int64_t>(np, 8)));
        // Each profile buffer is sized as the profiled dimension times np.
        if (fits({s, np}))
            VmGetSegmentProfileFromH5(p, buffer<float>({s, np}).data(), peak, 0, bLast, 0, wLast, linked);
        if (fits({b, np}))
            VmGetBufProfileFromH5(p, buffer<float>({b, np}).data(), peak, 0, sLast, 0, wLast);
        if (fits({w, np}))
            VmGetWriteProfileFromH5(p, buffer<float>({w, np}).data(), peak, 0, sLast, 0, bLast);
        if (fits({w, b, np}))
            VmGetBufWriteProfileFromH5(p, buffer<float>({w, b, np}).data(), peak, 0, sLast);
        if (fits({s, np}))
            VmGetPeakData(p, 0, static_cast<int>(np), 0, static_cast<int>(s), buf, 1, wr, 1,
                          buffer<float>({s, np}).data());
    }
    if (fits({w, b})) {
        auto times = buffer<double>({w, b});
        VmGetTimingData(p, 0, static_cast<int>(b), 0, static_cast<int>(w), times.data());
        VmGetBufTimeFromH5(p, &d, buf, wr);
    }
    int mode = 0, count = 16;
    double params[16];
    // count is both input and output. The first call may change it, so it is reset to the 16 slots
    // of params before the second call.
    VmH5GetMassCalibPar(p, -1, -1, -1, &mode, &count, params);
    count = 16;
    VmH5GetMassCalibPar(p, seg, buf, wr, &mode, &count, params);

    int bytes = 0;
    // A first call with a null buffer asks for the size. Only sizes from 1 to kMaxElements bytes
    // are then read.
    if (VmReadRawData(p, 1, buf, wr, &bytes, nullptr) == VM_SIZE && bytes > 0 && bytes <= kMaxElements) {
        std::vector<char> raw(static_cast<std::size_t>(bytes));
        VmReadRawData(p, 1, buf, wr, &bytes, raw.data());
    }

    int64_t stamp = 0;
    const int entries = desc.NbrLogEntries;
    // The log indices 0, 1, the last, one past the last and an arbitrary value cover both ends and
    // beyond.
    for (int e : {0, 1, entries - 1, entries, in.ConsumeIntegral<int>()})
        VmGetAcquisitionLogFromH5(p, e, &stamp, text);

    int sources = 0;
    if (VmGetRegUserDataSourcesFromH5(p, &sources, nullptr, nullptr, nullptr, nullptr) == VM_SIZE &&
        sources > 0 && sources <= 4096) {
        // Each source name takes a 256-byte slot.
        std::vector<char> names(static_cast<std::size_t>(sources) * 256);
        std::vector<int> elements(static_cast<std::size_t>(sources)),
            types(static_cast<std::size_t>(sources));
        // std::vector<bool> has no data(), so the flags are kept as bytes and passed as bool. The
        // static_assert ties that to a one-byte bool.
        std::vector<uint8_t> described(static_cast<std::size_t>(sources));
        static_assert(sizeof(bool) == sizeof(uint8_t));
        // room starts at the queried count, and the loop then walks room entries.
        int room = sources;
        if (VmGetRegUserDataSourcesFromH5(p, &room, names.data(), elements.data(),
                                          reinterpret_cast<bool *>(described.data()),
                                          types.data()) == VM_SUCCESS) {
            for (int k = 0; k < room; ++k) {
                const char *name = names.data() + static_cast<std::size_t>(k) * 256;
                int values = 0;
                // Each source gets a size query first, and sizes outside 1 to 65536 are skipped.
                if (VmGetRegUserDataFromH5(p, name, buf, wr, &values, nullptr, nullptr) != VM_SIZE ||
                    values <= 0 || values > 1 << 16)
                    continue;
                std::vector<double> data(static_cast<std::size_t>(values));
                std::vector<char> descriptions(static_cast<std::size_t>(values) * 256);
                VmGetRegUserDataFromH5(p, name, buf, wr, &values, data.data(), descriptions.data());
            }
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // Turns off HDF5's automatic printing of its error stack, which broken files would otherwise
    // trigger on nearly every read.
    H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
    const char *dir = std::getenv("CORVIX_FUZZ_TMP");
    // The process id keeps parallel fuzz workers on separate files, and CORVIX_FUZZ_TMP can move
    // them away from /tmp.
    g_path = std::string(dir ? dir : "/tmp") + "/corvix-fuzz-" + std::to_string(getpid()) + ".h5";
    // Removes the shared file when the process exits.
    std::atexit([] { std::remove(g_path.c_str()); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzedDataProvider in(data, size);
    // The file takes its bytes from the provider first, and readFile draws its index and flag
    // choices from what is left.
    corvix::fuzz::writeFuzzedDataFile(in, g_path);
    readFile(in);
    // Closes what the reads opened before the next input rewrites the same path.
    VmCloseAll();
    return 0;
}
