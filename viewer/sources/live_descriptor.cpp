// SPDX-License-Identifier: GPL-3.0-or-later
#include "live_descriptor.h"

#include "required_sources_check.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace corvix {

namespace {

// Timeout in milliseconds set before the recorder parameter queries below, so a recorder that does
// not answer stalls the start for at most two seconds per query.
constexpr int kParameterTimeoutMs = 2000;
// Each description takes a fixed slot of this many chars in one text buffer; slot i starts at i *
// kSlot and is cut at its first NUL or after kSlot chars.
constexpr int kSlot = 256;
// A source's element count beyond this is not believed (the recorder allows 1024).
constexpr int kMaxElements = 65536;

} // namespace

// Copies the descriptor into v field by field, reads each peak's parameters by index and then asks
// the recorder for the timing mode and, in the ion-mobility case, the per-buf encoding parameters.
void takeAcquisitionDimensions(const TAcqDescriptor &d, TViewerGlobals &v)
{
    v.HasSecondTof = d.SecondTof != 0;
    v.NbrSamples = d.NbrSamples;
    v.NbrRawSamples = d.NbrRawSamples;
    // A negative peak count becomes 0, so the loop below does not run and PeakList stays empty.
    v.NbrPeaks = std::max(d.NbrPeaks, 0);
    v.PeakList.clear();
    for (int i = 0; i < v.NbrPeaks; ++i) {
        TPeakPar peak{};
        VmGetPeakParameters(&peak, i);
        // The label is forced to end in NUL, so it reads as a C string even when the recorder
        // filled every byte.
        peak.Label[sizeof(peak.Label) - 1] = 0;
        v.PeakList.push_back(peak);
    }
    v.NbrWaveforms = d.NbrWaveforms;
    v.NbrSegments = d.NbrSegments;
    v.NbrBlocks = d.NbrBlocks;
    v.NbrMemories = d.NbrMemories;
    v.NbrBufs = d.NbrBufs;
    v.NbrWrites = d.NbrWrites;
    v.NbrRuns = d.NbrRuns;
    v.SampleInterval = d.SampleInterval;
    // At most 16 calibration parameters are copied, and the count stored is the count copied: 20
    // gives 16, -1 gives 0.
    const int params = std::clamp(d.NbrMassCalibParams, 0, 16);
    std::copy(d.MassCalibParams, d.MassCalibParams + params, v.MassCalibParams);
    v.MassCalibMode = d.MassCalibMode;
    v.NbrMassCalibParams = params;
    v.MassCalibR0 = d.MassCalibR0;
    v.MassCalibDm = d.MassCalibDm;
    v.MassCalibM0 = d.MassCalibM0;
    v.SingleIonSignal = d.SingleIonSignal;
    v.TofPeriod = d.TofPeriod;
    v.BlockPeriod = d.BlockPeriod;
    v.BlockPulseDelay = d.BlockPulseDelay;
    v.BlockDelay = d.BlockDelay;
    v.DaqHardware = d.DaqHardware;
    v.DaqHardwareMode = d.DaqHardwareMode;

    VmSetTimeout(kParameterTimeoutMs);
    v.TimingMode = VmGetDaqParameterInt("TimingMode");
    // A negative time zero is taken as 0 before the unsigned conversion, which would otherwise
    // turn it into a huge value.
    v.AcquisitionTimeZero = uint64_t(std::max<int64_t>(d.AcquisitionTimeZero, 0));
    if (v.TimingMode == 7 || v.DaqHardware == 16) {
        v.ImsOperationMode = VmGetDaqParameterInt("ImsOperationMode");
        if (v.ImsOperationMode == 2) {
            v.ImsEncUniform = true;
            // The buf count is clamped to kMaxImsBufs so n - 1 stays inside ImsEncSeqPar; names
            // are 1-based: "ImsEncSeqPar1Buf1", "ImsEncSeqPar2Buf1", "ImsEncSeqPar1Buf2" and so
            // on.
            const int bufs = std::clamp(v.NbrBufs, 0, kMaxImsBufs);
            for (int n = 1; n <= bufs; ++n) {
                for (int k = 1; k <= 2; ++k) {
                    const std::string name = "ImsEncSeqPar" + std::to_string(k) + "Buf" + std::to_string(n);
                    v.ImsEncSeqPar[k - 1][n - 1] = VmGetDaqParameterInt(name.c_str());
                }
                // ImsEncUniform stays true only when every buf has buf 1's pair; pairs (3,5),
                // (3,5), (3,6) turn it false at n = 3.
                if (v.ImsEncSeqPar[0][n - 1] != v.ImsEncSeqPar[0][0] ||
                    v.ImsEncSeqPar[1][n - 1] != v.ImsEncSeqPar[1][0])
                    v.ImsEncUniform = false;
            }
        }
    }
    // An interleave of 0 is stored as 1, so the value kept is never 0.
    v.SegmentInterleave = d.SegmentInterleave == 0 ? 1 : d.SegmentInterleave;
}

// All counts must match exactly except writes, which may be anywhere from 1 to d.NbrWrites;
// v.NbrWrites of 0 fails.
bool dimensionsTaken(const TAcqDescriptor &d, const TViewerGlobals &v)
{
    return v.NbrSamples == d.NbrSamples && v.NbrRawSamples == d.NbrRawSamples && v.NbrPeaks == d.NbrPeaks &&
           v.NbrWaveforms == d.NbrWaveforms && v.NbrSegments == d.NbrSegments && v.NbrBlocks == d.NbrBlocks &&
           v.NbrMemories == d.NbrMemories && v.NbrBufs == d.NbrBufs && v.NbrRuns == d.NbrRuns &&
           v.NbrWrites >= 1 && v.NbrWrites <= d.NbrWrites && v.HasSecondTof == (d.SecondTof != 0);
}

// Lists the registered sources with their descriptions first, then reads the current values of
// every source that has elements.
void readAcquisitionRegisteredData(TViewerGlobals &v)
{
    v.RegDataSources.clear();
    for (const RegisteredSource &s : registeredSources()) {
        RegDataSourceElement e;
        e.Name = s.Name;
        e.Type = s.Type;
        // The element count is clamped to 0..kMaxElements before sizing the value array.
        e.Data.assign(size_t(std::clamp(s.NbrElements, 0, kMaxElements)), 0.0);
        int n = int(e.Data.size());
        // At least one slot is allocated even for zero elements, so text.data() always points to
        // writable memory.
        std::vector<char> text(size_t(std::max(n, 1)) * kSlot, '\0');
        int r = VmGetRegUserDataDesc(e.Name.c_str(), &n, text.data());
        // When the library answers VM_SIZE with a count n within 1..kMaxElements, the buffer is
        // resized to n slots and the call is made once more.
        if (r == VM_SIZE && n > 0 && n <= kMaxElements) {
            text.assign(size_t(n) * kSlot, '\0');
            r = VmGetRegUserDataDesc(e.Name.c_str(), &n, text.data());
        }
        if (r == VM_SUCCESS)
            for (int i = 0; i < n && size_t(i) * kSlot < text.size(); ++i) {
                const char *slot = text.data() + size_t(i) * kSlot;
                e.Descriptions.emplace_back(slot, strnlen(slot, kSlot));
            }
        v.RegDataSources.push_back(std::move(e));
    }
    // Values are read in a second pass; sources with no elements are skipped.
    for (RegDataSourceElement &e : v.RegDataSources)
        if (!e.Data.empty())
            VmReadRegUserData(e.Name.c_str(), int(e.Data.size()), e.Data.data());
}

} // namespace corvix
