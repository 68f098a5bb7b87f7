// SPDX-License-Identifier: GPL-3.0-or-later
// The C entry points. Every call runs under one lock, checks its arguments, and never lets an
// exception out.
#include "acquisition.h"
#include "control_channel.h"
#include "session_paths.h"
#include "shm_sync.h"
#include "shm_view.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>

using namespace corvix::acq;

// Each static_assert fixes one field offset, and the first fixes the total size, at compile time.
// Reordering, resizing or padding a field of TAcqDescriptor fails the build here instead of
// shifting the fields read by both ends.
static_assert(sizeof(TAcqDescriptor) == 568, "descriptor layout is part of the protocol");
static_assert(offsetof(TAcqDescriptor, SampleInterval) == 84);
static_assert(offsetof(TAcqDescriptor, BlockPeriod) == 96);
static_assert(offsetof(TAcqDescriptor, MassCalibParams) == 136);
static_assert(offsetof(TAcqDescriptor, SecondTof) == 276);
static_assert(offsetof(TAcqDescriptor, CurrentDataFile) == 277);
static_assert(offsetof(TAcqDescriptor, RepetitionCounter) == 534);
static_assert(offsetof(TAcqDescriptor, AcquisitionTimeZero) == 552);
static_assert(offsetof(TAcqDescriptor, TofSpectrumReady) == 560);

namespace {

// Upper bound in milliseconds (600000, ten minutes) for VmSetTimeout and for clamping the waits in
// VmWaitForNewData.
constexpr int kMaxTimeoutMs = 600000;

// Process-wide client state. Every Vm entry point reaches it only through guarded, so its fields
// are read and written under the mutex. The helpers in this namespace assume that the lock is
// already held.
struct ClientState
{
    std::mutex mutex;
    ShmView view;
    // Time-out used for control requests and consistent reads. It changes only through
    // VmSetTimeout, which keeps it within 1..kMaxTimeoutMs.
    int timeoutMs = 2000;
    // The dataEvent value last reported by VmWaitForNewData. Any different value counts as new
    // data.
    uint32_t lastEvent = 0;
    uint64_t eventSerial = 0; // attach serial for which lastEvent holds
    // The dimensions of the descriptor last handed out: callers size their arrays from it.
    bool shapeKnown = false;
    // Meaningful only while shapeKnown is true. They are set by noteShape and cleared in effect by
    // VmCleanupDll.
    int32_t shapeSamples = 0, shapePeaks = 0, shapeSegments = 0;
};

// The single instance shared by all threads of the process.
ClientState g_client;

// Called only after a descriptor has been copied to the caller (VmGetDescriptor, or
// VmWaitForNewData with desc), so the recorded shape is the one the caller sized its arrays from.
void noteShape(const TAcqDescriptor &d)
{
    g_client.shapeKnown = true;
    g_client.shapeSamples = d.NbrSamples;
    g_client.shapePeaks = d.NbrPeaks;
    g_client.shapeSegments = d.NbrSegments;
}

// The copies below write as many values as the current dimensions give. When these are no longer
// those of the descriptor the caller was handed (a new acquisition, a restarted recorder), the
// caller's arrays are sized for other data: refuse rather than write past them.
bool shapeHolds(const TAcqDescriptor &d)
{
    // Until a descriptor has been handed out, or after VmCleanupDll, any shape passes. Example:
    // the caller got NbrSamples 1000, then the recorder restarts with 2000; copies return VM_SIZE
    // until the caller fetches the new descriptor.
    return !g_client.shapeKnown ||
           (d.NbrSamples == g_client.shapeSamples && d.NbrPeaks == g_client.shapePeaks &&
            d.NbrSegments == g_client.shapeSegments);
}

// The lock is taken inside the try, so a failing lock and any exception from f both become
// VM_ERROR. The mutex is not recursive, so f must not call another guarded entry point.
template <typename F> int guarded(F &&f)
{
    try {
        std::lock_guard<std::mutex> lock(g_client.mutex);
        return f();
    } catch (...) {
        return VM_ERROR;
    }
}

// A live recorder, or the last data of an ended one while the caller holds them.
bool usable()
{
    // Tries a live recorder first. Otherwise it falls back to a view kept from an earlier
    // attachment, but only while the caller has a hold on it.
    if (g_client.view.attachLive())
        return true;
    return g_client.view.hasView() && g_client.view.holds() > 0;
}

// strnlen is bounded by kTextSlot, so at most kTextSlot bytes of the name are read. Only names of
// 1..kTextSlot-1 characters pass, so each fits a slot together with its NUL.
bool validName(const char *name)
{
    if (!name)
        return false;
    const std::size_t n = strnlen(name, kTextSlot);
    return n > 0 && n < static_cast<std::size_t>(kTextSlot);
}

// The reply status from controlRequest is returned as the call's result. The payload is left in
// reply for the caller to decode.
int request(Op op, const WireWriter &w, Message &reply)
{
    return controlRequest(op, w.bytes(), g_client.timeoutMs, reply);
}

// The reply payload is discarded and only the status matters. The default writer sends an empty
// payload.
int simpleRequest(Op op, const WireWriter &w = WireWriter())
{
    Message reply;
    return request(op, w, reply);
}

// Indexes the array table by the enum value. The id must name an entry of the table.
const ArrayRef &arrayOf(const ArrayRef *arrays, ArrayId id)
{
    return arrays[static_cast<std::size_t>(id)];
}

// An offset of 0 marks an array that is absent. Callers turn the resulting nullptr into
// VM_NO_DATA.
template <typename T> const T *arrayData(const uint8_t *base, const ArrayRef *arrays, ArrayId id)
{
    const ArrayRef &a = arrayOf(arrays, id);
    return a.offset ? reinterpret_cast<const T *>(base + a.offset) : nullptr;
}

// The segment range is inclusive on both ends. With NbrSegments 4, segStart 0 and segEnd 3 pass,
// while segEnd 4 is rejected. buf must lie within NbrBufs.
bool segmentRangeOk(const TAcqDescriptor &d, int segStart, int segEnd, int buf)
{
    return segStart >= 0 && segStart <= segEnd && segEnd < d.NbrSegments && buf >= 0 && buf < d.NbrBufs;
}

// out must hold NbrSamples doubles. With normalize set, each value is divided by the header's
// extraction count, for example 100 over 50 extractions gives 2. A count of 0 leaves the values
// unscaled.
int sumSpectrum(double *out, int normalize, bool second)
{
    if (!out)
        return VM_INVALID_PARAM;
    if (!usable())
        return VM_NOT_AVAILABLE;
    const ControlHeader *h = g_client.view.header();
    return g_client.view.readConsistent(
        g_client.timeoutMs, [&](const TAcqDescriptor &d, const ArrayRef *arrays, const uint8_t *base) -> int {
            if (!shapeHolds(d))
                return VM_SIZE;
            const double *src =
                arrayData<double>(base, arrays, second ? ArrayId::SumSpectrum2 : ArrayId::SumSpectrum);
            if (!src)
                return VM_NO_DATA;
            // The count is read from the shared header through h, which was fetched before the
            // read began.
            const double n = second ? h->sumExtractions2 : h->sumExtractions;
            const double scale = (normalize && n > 0) ? 1.0 / n : 1.0;
            for (int32_t i = 0; i < d.NbrSamples; ++i)
                out[i] = src[i] * scale;
            return VM_SUCCESS;
        });
}

// Sums rows segStart..segEnd of one buffer. TofData is laid out as buffer, then segment, then
// sample. With NbrSegments 4 and 1000 samples, buf 2 and segment 1 start at float offset
// (2*4+1)*1000 = 9000.
int tofSpectrum(float *out, int segStart, int segEnd, int buf, int normalize, bool second)
{
    if (!out)
        return VM_INVALID_PARAM;
    if (!usable())
        return VM_NOT_AVAILABLE;
    // assign zeroes the accumulator at the start of every callback run, so a repeated run does not
    // add to stale sums. Doubles keep precision while many float rows are added.
    std::vector<double> acc;
    return g_client.view.readConsistent(
        g_client.timeoutMs, [&](const TAcqDescriptor &d, const ArrayRef *arrays, const uint8_t *base) -> int {
            if (!shapeHolds(d))
                return VM_SIZE;
            if (!segmentRangeOk(d, segStart, segEnd, buf))
                return VM_INVALID_PARAM;
            const float *src = arrayData<float>(base, arrays, second ? ArrayId::TofData2 : ArrayId::TofData);
            if (!src)
                return VM_NO_DATA;
            const auto ns = static_cast<std::size_t>(d.NbrSamples);
            acc.assign(ns, 0.0);
            for (int s = segStart; s <= segEnd; ++s) {
                const float *row = src + (static_cast<std::size_t>(buf) * d.NbrSegments + s) * ns;
                for (std::size_t i = 0; i < ns; ++i)
                    acc[i] += row[i];
            }
            // Normalization divides by the buffer's waveform count times the number of segments
            // summed. Example: wf[buf] 10 and segments 1..3 give w = 30 and scale 1/30. A missing
            // array or a zero count leaves the values unscaled.
            double scale = 1.0;
            if (normalize) {
                const double *wf = arrayData<double>(base, arrays, ArrayId::BufWaveforms);
                const double w = wf ? wf[buf] * (segEnd - segStart + 1) : 0.0;
                scale = w > 0 ? 1.0 / w : 1.0;
            }
            for (std::size_t i = 0; i < ns; ++i)
                out[i] = static_cast<float>(acc[i] * scale);
            return VM_SUCCESS;
        });
}

// Peak data is laid out as buffer, then segment, then peak. Each output value sums one peak over
// the segment range. Normalization divides only by the number of segments.
int stickSpectrum(float *out, int normalize, int segStart, int segEnd, int buf, bool second)
{
    if (!usable())
        return VM_NOT_AVAILABLE;
    return g_client.view.readConsistent(
        g_client.timeoutMs, [&](const TAcqDescriptor &d, const ArrayRef *arrays, const uint8_t *base) -> int {
            if (!shapeHolds(d))
                return VM_SIZE;
            if (!segmentRangeOk(d, segStart, segEnd, buf))
                return VM_INVALID_PARAM;
            // Checked before out, so with zero peaks the call succeeds, writes nothing and accepts
            // a null pointer.
            if (d.NbrPeaks == 0)
                return VM_SUCCESS;
            if (!out)
                return VM_INVALID_PARAM;
            const float *src =
                arrayData<float>(base, arrays, second ? ArrayId::PeakData2 : ArrayId::PeakData);
            if (!src)
                return VM_NO_DATA;
            const auto np = static_cast<std::size_t>(d.NbrPeaks);
            const double scale = normalize ? 1.0 / (segEnd - segStart + 1) : 1.0;
            for (std::size_t p = 0; p < np; ++p) {
                double sum = 0;
                for (int s = segStart; s <= segEnd; ++s)
                    sum += src[(static_cast<std::size_t>(buf) * d.NbrSegments + s) * np + p];
                out[p] = static_cast<float>(sum * scale);
            }
            return VM_SUCCESS;
        });
}

// peak -1 copies the whole block of the buffer, which needs NbrSegments*NbrPeaks floats. A single
// peak yields one value per segment, so NbrSegments floats. Example: with 5 peaks, peak 2 in
// segment 3 is block[17].
int segmentProfile(float *out, int peak, int buf, bool second)
{
    if (!out)
        return VM_INVALID_PARAM;
    if (!usable())
        return VM_NOT_AVAILABLE;
    return g_client.view.readConsistent(
        g_client.timeoutMs, [&](const TAcqDescriptor &d, const ArrayRef *arrays, const uint8_t *base) -> int {
            if (!shapeHolds(d))
                return VM_SIZE;
            if (peak < -1 || peak >= d.NbrPeaks || buf < 0 || buf >= d.NbrBufs)
                return VM_INVALID_PARAM;
            const float *src =
                arrayData<float>(base, arrays, second ? ArrayId::PeakData2 : ArrayId::PeakData);
            if (!src)
                return VM_NO_DATA;
            const auto np = static_cast<std::size_t>(d.NbrPeaks);
            const float *block = src + static_cast<std::size_t>(buf) * d.NbrSegments * np;
            if (peak == -1) {
                std::memcpy(out, block, static_cast<std::size_t>(d.NbrSegments) * np * sizeof(float));
            } else {
                for (int s = 0; s < d.NbrSegments; ++s)
                    out[s] = block[static_cast<std::size_t>(s) * np + static_cast<std::size_t>(peak)];
            }
            return VM_SUCCESS;
        });
}

// The payload holds a count, then for each entry a name, an element count and a type. *count
// passes the caller's capacity in and always comes back as the real count, even with VM_SIZE, so
// the caller can retry with larger arrays.
int listFromReply(const Message &reply, int *count, char *names, int *nbrElements, int *types)
{
    WireReader r(reply.payload);
    int32_t n = 0;
    if (!r.getI32(n) || n < 0 || n > kMaxSources)
        return VM_ERROR;
    // Capacity is saved before *count is overwritten with the reply's count.
    const int capacity = *count;
    *count = n;
    if (n == 0)
        return VM_SUCCESS;
    if (!names || !nbrElements || !types || capacity < n)
        return VM_SIZE;
    for (int i = 0; i < n; ++i) {
        std::string name;
        int32_t elements = 0, type = 0;
        if (!r.getString(name, kTextSlot - 1) || !r.getI32(elements) || !r.getI32(type))
            return VM_ERROR;
        // Names land in consecutive kTextSlot-byte slots and stay NUL-terminated.
        copyToSlot(names + static_cast<std::size_t>(i) * kTextSlot, kTextSlot, name);
        nbrElements[i] = elements;
        types[i] = type;
    }
    return VM_SUCCESS;
}

// The payload goes out in this order: name, element count, type, compression level (0..9),
// description count, then the descriptions. descriptions is read as nbrElements consecutive
// kTextSlot-byte slots, each cut to kTextSlot-1 characters.
int registerSource(const char *name, int nbrElements, const char *descriptions, int compressionLevel,
                   int type)
{
    if (!validName(name) || nbrElements < 1 || nbrElements > kMaxElements || compressionLevel < 0 ||
        compressionLevel > 9)
        return VM_INVALID_PARAM;
    WireWriter w;
    w.putString(name);
    w.putI32(nbrElements);
    w.putI32(type);
    w.putI32(compressionLevel);
    // The count precedes the strings. It is 0, with no strings following, when descriptions is
    // null.
    w.putI32(descriptions ? nbrElements : 0);
    if (descriptions)
        for (int i = 0; i < nbrElements; ++i)
            w.putString(fromSlot(descriptions + static_cast<std::size_t>(i) * kTextSlot, kTextSlot - 1));
    return simpleRequest(Op::Register, w);
}

} // namespace

extern "C" {

// Tries to attach on every call and reports 1 or 0, not a status code.
int VmCorvixRunning(void)
{
    return guarded([]() -> int { return g_client.view.attachLive() ? 1 : 0; });
}

int VmDaqActive(void)
{
    return guarded([]() -> int {
        // Short-circuit evaluation keeps the header from being touched unless attaching succeeded.
        // The flag is read with an acquire load.
        return g_client.view.attachLive() && loadAcquire(&g_client.view.header()->daqActive) ? 1 : 0;
    });
}

// size counts the terminating NUL. A path of 20 characters needs size of at least 21, otherwise
// VM_SIZE and nothing is written.
int VmGetAcquisitionIniPath(char *path, int size)
{
    return guarded([&]() -> int {
        if (path == nullptr || size < 1)
            return VM_INVALID_PARAM;
        // Without a session name there is no path, and the call returns VM_NOT_AVAILABLE.
        const auto session = sessionName();
        const auto ini = session ? acquisitionIniPath(*session, false) : std::nullopt;
        if (!ini)
            return VM_NOT_AVAILABLE;
        if (ini->size() >= size_t(size))
            return VM_SIZE;
        std::memcpy(path, ini->c_str(), ini->size() + 1);
        return VM_SUCCESS;
    });
}

int VmManualContinueNeeded(void)
{
    return guarded([]() -> int {
        return g_client.view.attachLive() && loadAcquire(&g_client.view.header()->manualContinue) ? 1 : 0;
    });
}

// A value out of range is rejected and the previous time-out stays in force.
int VmSetTimeout(int timeoutMs)
{
    return guarded([&]() -> int {
        if (timeoutMs < 1 || timeoutMs > kMaxTimeoutMs)
            return VM_INVALID_PARAM;
        g_client.timeoutMs = timeoutMs;
        return VM_SUCCESS;
    });
}

// Returns 0 for an invalid name, a failed request or a short reply. A genuine value of 0 cannot be
// told apart from these.
int VmGetDaqParameterInt(const char *name)
{
    return guarded([&]() -> int {
        if (!validName(name))
            return 0;
        WireWriter w;
        w.putString(name);
        Message reply;
        if (request(Op::GetParamInt, w, reply) != VM_SUCCESS)
            return 0;
        WireReader r(reply.payload);
        int32_t v = 0;
        return r.getI32(v) ? v : 0;
    });
}

// Forgets the view, the event base and the recorded shape. The next wait rebases on the current
// counter, and the next copies accept any shape.
int VmCleanupDll(void)
{
    return guarded([]() -> int {
        g_client.view.reset();
        g_client.eventSerial = 0;
        g_client.shapeKnown = false;
        return VM_SUCCESS;
    });
}

// The descriptor is read into a local first, so the caller's copy and the recorded shape change
// only on success.
int VmGetDescriptor(TAcqDescriptor *desc)
{
    return guarded([&]() -> int {
        if (!desc)
            return VM_INVALID_PARAM;
        if (!usable())
            return VM_NOT_AVAILABLE;
        TAcqDescriptor d{};
        const int r = g_client.view.readDescriptor(d, g_client.timeoutMs);
        if (r == VM_SUCCESS) {
            *desc = d;
            noteShape(d);
        }
        return r;
    });
}

// Waits until the shared data counter differs from lastEvent. After a new attachment, or after
// VmCleanupDll zeroes eventSerial, lastEvent is rebased on the current counter, so only a later
// change counts as new data.
int VmWaitForNewData(int timeoutMs, TAcqDescriptor *desc, TAcqShMemPointers *ptrs, int hold)
{
    return guarded([&]() -> int {
        ShmView &view = g_client.view;
        if (!view.attachLive())
            return VM_NOT_AVAILABLE;
        if (g_client.eventSerial != view.attachSerial()) {
            g_client.eventSerial = view.attachSerial();
            g_client.lastEvent = view.dataEvent();
        }
        // A negative time-out becomes 0, meaning one check of the counter followed by VM_TIMEOUT.
        const int ms = std::clamp(timeoutMs, 0, kMaxTimeoutMs);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            const uint32_t ev = view.dataEvent();
            if (ev != g_client.lastEvent) {
                // Reading is bounded by what is left of this call's time-out (at least 1 ms).
                const auto leftMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                                        deadline - std::chrono::steady_clock::now())
                                        .count();
                TAcqDescriptor d{};
                const int r =
                    view.readDescriptor(d, static_cast<int>(std::clamp<long long>(leftMs, 1, kMaxTimeoutMs)));
                if (r != VM_SUCCESS)
                    return r;
                // lastEvent advances only after the descriptor was read, so a failed read leaves
                // the same event to be reported by the next call.
                g_client.lastEvent = ev;
                if (desc) {
                    *desc = d;
                    noteShape(d);
                }
                // Pointers are filled, and a hold taken, only when ptrs is given. Without ptrs the
                // hold flag has no effect. dropRetired runs before the pointers are filled.
                if (ptrs) {
                    view.dropRetired();
                    view.fillPointers(*ptrs);
                    if (hold)
                        view.hold();
                }
                return VM_SUCCESS;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  deadline - std::chrono::steady_clock::now())
                                  .count();
            // The time-out is checked after the counter, so data that is already pending is
            // reported even with a time-out of 0.
            if (left <= 0)
                return VM_TIMEOUT;
            // Sleep in slices so that a recorder that dies meanwhile is noticed.
            futexWait(&view.header()->dataEvent, ev, static_cast<int>(std::min<long long>(left, 100)));
            // Checked after each slice of at most 100 ms, so a dead recorder ends the wait within
            // about that long.
            if (!view.recorderAlive())
                return VM_NOT_AVAILABLE;
        }
    });
}

// The result of attachLive is ignored. Any view, including one kept from an ended recorder, is
// enough to go on to ensureData.
int VmGetSharedMemory(TAcqShMemPointers *ptrs, int hold)
{
    return guarded([&]() -> int {
        if (!ptrs)
            return VM_INVALID_PARAM;
        ShmView &view = g_client.view;
        view.attachLive();
        if (!view.hasView())
            return VM_NOT_AVAILABLE;
        const int r = view.ensureData(g_client.timeoutMs);
        if (r != VM_SUCCESS)
            return r;
        view.dropRetired();
        view.fillPointers(*ptrs);
        if (hold)
            view.hold();
        return VM_SUCCESS;
    });
}

// Always reports success, whatever state the view is in.
int VmReleaseSharedMemory(void)
{
    return guarded([]() -> int {
        g_client.view.release();
        return VM_SUCCESS;
    });
}

// Copies one peak entry. The index is checked against the descriptor being read. No shape check is
// needed, because only one struct is written.
int VmGetPeakParameters(TPeakPar *peak, int index)
{
    return guarded([&]() -> int {
        if (!peak)
            return VM_INVALID_PARAM;
        if (!usable())
            return VM_NOT_AVAILABLE;
        return g_client.view.readConsistent(
            g_client.timeoutMs,
            [&](const TAcqDescriptor &d, const ArrayRef *arrays, const uint8_t *base) -> int {
                if (index < 0 || index >= d.NbrPeaks)
                    return VM_INVALID_PARAM;
                const auto *table = arrayData<TPeakPar>(base, arrays, ArrayId::PeakTable);
                if (!table)
                    return VM_NO_DATA;
                std::memcpy(peak, table + index, sizeof(TPeakPar));
                // The caller's copy of the label is forced to end in a NUL, even if the shared
                // entry fills the field.
                peak->Label[sizeof peak->Label - 1] = '\0';
                return VM_SUCCESS;
            });
    });
}

// type selects the axis: 1 and -1 give the first and second mass axes, 0 the sample index, 2
// flight time in µs, and 3 frequency in kHz. A positive maxMass caps the mass values. label
// receives up to 64 bytes.
int VmGetSpecXaxisFromShMem(double *axis, int type, char *label, double maxMass)
{
    return guarded([&]() -> int {
        if (!axis || type < -1 || type > 3)
            return VM_INVALID_PARAM;
        if (!usable())
            return VM_NOT_AVAILABLE;
        return g_client.view.readConsistent(
            g_client.timeoutMs,
            [&](const TAcqDescriptor &d, const ArrayRef *arrays, const uint8_t *base) -> int {
                if (!shapeHolds(d))
                    return VM_SIZE;
                const int32_t n = d.NbrSamples;
                const double dt = static_cast<double>(d.SampleInterval);
                const char *text = "Sample index";
                if (type == 1 || type == -1) {
                    const double *mass =
                        arrayData<double>(base, arrays, type == 1 ? ArrayId::MassAxis : ArrayId::MassAxis2);
                    if (!mass)
                        return VM_NO_DATA;
                    for (int32_t i = 0; i < n; ++i)
                        axis[i] = (maxMass > 0 && mass[i] > maxMass) ? maxMass : mass[i];
                    text = "m/z [Th]";
                } else if (type == 0) {
                    for (int32_t i = 0; i < n; ++i)
                        axis[i] = i;
                } else if (type == 2) {
                    // Flight time counts from the sample of mass 0, as in data files.
                    const double t0 = g_client.view.header()->massZeroSample;
                    // Example: with t0 10 and an interval of 1e-9 s, sample 110 maps to
                    // 100*1e-9*1e6 = 0.1 µs.
                    for (int32_t i = 0; i < n; ++i)
                        axis[i] = (i - t0) * dt * 1e6;
                    text = "Time of flight [\xC2\xB5s]";
                } else {
                    if (n < 2)
                        return VM_INVALID_VALUE;
                    // The axis spans 0 up to 1/(2*dt), expressed in kHz. With n 1001 and dt 1e-9
                    // s, the scale is 500, so the last point is 500000 kHz. n below 2 would divide
                    // by zero, which is why it is rejected.
                    const double scale = 0.001 / ((n - 1) * 2.0 * dt);
                    for (int32_t i = 0; i < n; ++i)
                        axis[i] = i * scale;
                    text = "Frequency [kHz]";
                }
                if (label)
                    copyToSlot(label, 64, text);
                return VM_SUCCESS;
            });
    });
}

int VmGetSumSpectrumFromShMem(double *spectrum, int normalize)
{
    return guarded([&]() -> int { return sumSpectrum(spectrum, normalize, false); });
}

int VmGetSumSpectrum2FromShMem(double *spectrum, int normalize)
{
    return guarded([&]() -> int { return sumSpectrum(spectrum, normalize, true); });
}

int VmGetTofSpectrumFromShMem(float *spectrum, int segStart, int segEnd, int buf, int normalize)
{
    return guarded([&]() -> int { return tofSpectrum(spectrum, segStart, segEnd, buf, normalize, false); });
}

int VmGetTofSpectrum2FromShMem(float *spectrum, int segStart, int segEnd, int buf, int normalize)
{
    return guarded([&]() -> int { return tofSpectrum(spectrum, segStart, segEnd, buf, normalize, true); });
}

int VmGetStickSpectrumFromShMem(float *sticks, int normalize, int segStart, int segEnd, int buf)
{
    return guarded([&]() -> int { return stickSpectrum(sticks, normalize, segStart, segEnd, buf, false); });
}

int VmGetStickSpectrum2FromShMem(float *sticks, int normalize, int segStart, int segEnd, int buf)
{
    return guarded([&]() -> int { return stickSpectrum(sticks, normalize, segStart, segEnd, buf, true); });
}

int VmGetSegmentProfileFromShMem(float *profile, int peak, int buf)
{
    return guarded([&]() -> int { return segmentProfile(profile, peak, buf, false); });
}

int VmGetSegmentProfile2FromShMem(float *profile, int peak, int buf)
{
    return guarded([&]() -> int { return segmentProfile(profile, peak, buf, true); });
}

// Buffer times are laid out as write, then buffer. With NbrBufs 8, write 2 and buf 3 read
// times[19].
int VmGetBufTimeFromShMem(double *time, int buf, int write)
{
    return guarded([&]() -> int {
        if (!time)
            return VM_INVALID_PARAM;
        if (!usable())
            return VM_NOT_AVAILABLE;
        return g_client.view.readConsistent(
            g_client.timeoutMs,
            [&](const TAcqDescriptor &d, const ArrayRef *arrays, const uint8_t *base) -> int {
                if (buf < 0 || buf >= d.NbrBufs || write < 0 || write >= d.NbrWrites)
                    return VM_INVALID_PARAM;
                const double *times = arrayData<double>(base, arrays, ArrayId::BufTimes);
                if (!times)
                    return VM_NO_DATA;
                *time = times[static_cast<std::size_t>(write) * d.NbrBufs + buf];
                return VM_SUCCESS;
            });
    });
}

// A VM_NOT_AVAILABLE reply is turned into 0. Any other failure status passes through unchanged.
int VmStartAcquisition(void)
{
    return guarded([]() -> int {
        const int r = simpleRequest(Op::Start);
        if (r == VM_NOT_AVAILABLE)
            return 0;
        if (r != VM_SUCCESS)
            return r;
        // The recorder raises the active flag before it answers; without it the start is pending.
        return g_client.view.attachLive() && loadAcquire(&g_client.view.header()->daqActive)
                   ? VM_SUCCESS
                   : VM_ACQ_START_PENDING;
    });
}

int VmStopAcquisition(void)
{
    return guarded([]() -> int { return simpleRequest(Op::Stop); });
}

int VmContinueAcquisition(void)
{
    return guarded([]() -> int { return simpleRequest(Op::Continue); });
}

int VmCloseCorvixRec(void)
{
    return guarded([]() -> int { return simpleRequest(Op::Close); });
}

// Takes the lock itself, which is why the window wrappers below call it directly. which runs from
// 0 to 5, one value per wrapper.
static int showWindow(int which)
{
    return guarded([&]() -> int {
        WireWriter w;
        w.putI32(which);
        return simpleRequest(Op::Show, w);
    });
}

int VmShowDaqWindow(void)
{
    return showWindow(0);
}
int VmShowBasicTiming(void)
{
    return showWindow(1);
}
int VmShowAdvTiming(void)
{
    return showWindow(2);
}
int VmShowFilesPaths(void)
{
    return showWindow(3);
}
int VmShowMassCalib(void)
{
    return showWindow(4);
}
int VmShowHdf5Config(void)
{
    return showWindow(5);
}

// Only actions 0 and 1 are accepted.
int VmOnDemandMassCalibration(int action)
{
    return guarded([&]() -> int {
        if (action != 0 && action != 1)
            return VM_INVALID_PARAM;
        WireWriter w;
        w.putI32(action);
        return simpleRequest(Op::OnDemandCalib, w);
    });
}

// Either calibration points are given (nbrPoints > 0, with masses and timebins), or only
// parameters (nbrPoints 0, with params). Parameters are sent only in the second case, and an empty
// array otherwise. Missing weights default to 1.0.
int VmSetMassCalibEx(int mode, int nbrParams, const double *params, int nbrPoints, const double *masses,
                     const double *timebins, const double *weights, const char *labels)
{
    return guarded([&]() -> int {
        if (nbrPoints < 0 || nbrPoints > kMaxCalibPoints || nbrParams < 0 || nbrParams > 16)
            return VM_INVALID_PARAM;
        if (nbrPoints > 0 && (!masses || !timebins))
            return VM_INVALID_PARAM;
        if (nbrPoints == 0 && (nbrParams == 0 || !params))
            return VM_INVALID_PARAM;
        const auto n = static_cast<uint32_t>(nbrPoints);
        WireWriter w;
        w.putI32(mode);
        w.putDoubles(nbrPoints == 0 ? params : nullptr,
                     nbrPoints == 0 ? static_cast<uint32_t>(nbrParams) : 0);
        w.putDoubles(masses, n);
        w.putDoubles(timebins, n);
        // ones stays alive until putDoubles has read it within this scope.
        std::vector<double> ones;
        if (!weights)
            ones.assign(n, 1.0);
        w.putDoubles(weights ? weights : ones.data(), n);
        w.putI32(labels ? nbrPoints : 0);
        if (labels)
            for (uint32_t i = 0; i < n; ++i)
                w.putString(fromSlot(labels + static_cast<std::size_t>(i) * kTextSlot, kTextSlot - 1));
        return simpleRequest(Op::SetMassCalib, w);
    });
}

// The text is cut to kTextSlot-1 characters. The time stamp is sent unchanged.
int VmAddLogEntry(const char *text, int64_t timeStamp)
{
    return guarded([&]() -> int {
        if (!text)
            return VM_INVALID_PARAM;
        WireWriter w;
        w.putString(fromSlot(text, kTextSlot - 1));
        w.putI64(timeStamp);
        return simpleRequest(Op::AddLog, w);
    });
}

int VmRegisterUserDataBuf(const char *name, int nbrElements, const char *descriptions, int compressionLevel)
{
    return guarded([&]() -> int {
        return registerSource(name, nbrElements, descriptions, compressionLevel, VM_REGDATA_PER_BUF);
    });
}

int VmRegisterUserDataWrite(const char *name, int nbrElements, const char *descriptions, int compressionLevel)
{
    return guarded([&]() -> int {
        return registerSource(name, nbrElements, descriptions, compressionLevel, VM_REGDATA_PER_WRITE);
    });
}

int VmUnregisterUserData(const char *name)
{
    return guarded([&]() -> int {
        if (!validName(name))
            return VM_INVALID_PARAM;
        WireWriter w;
        w.putString(name);
        return simpleRequest(Op::Unregister, w);
    });
}

// nbrElements must lie in 1..kMaxElements and data must be non-null. The payload is the name
// followed by the values.
int VmUpdateUserData(const char *name, int nbrElements, const double *data)
{
    return guarded([&]() -> int {
        if (!validName(name) || !data || nbrElements < 1 || nbrElements > kMaxElements)
            return VM_INVALID_PARAM;
        WireWriter w;
        w.putString(name);
        w.putDoubles(data, static_cast<uint32_t>(nbrElements));
        // Publishing must not wait for the recorder: the values are delivered, not confirmed.
        Message reply;
        return controlRequest(Op::Update, w.bytes(), g_client.timeoutMs, reply, false);
    });
}

// Copies as many values as both sides have. Example: a source of 5 values and nbrElements 3 fill 3
// and return VM_SIZE. A larger buffer gets all the values and returns VM_INVALID_PARAM.
int VmReadRegUserData(const char *name, int nbrElements, double *data)
{
    return guarded([&]() -> int {
        if (!validName(name) || !data || nbrElements < 1)
            return VM_INVALID_PARAM;
        WireWriter w;
        w.putString(name);
        Message reply;
        const int r = request(Op::Read, w, reply);
        if (r != VM_SUCCESS)
            return r;
        WireReader rd(reply.payload);
        std::vector<double> values;
        if (!rd.getDoubles(values, kMaxElements))
            return VM_ERROR;
        const std::size_t n = std::min(values.size(), static_cast<std::size_t>(nbrElements));
        std::copy_n(values.begin(), n, data);
        if (static_cast<std::size_t>(nbrElements) < values.size())
            return VM_SIZE;
        return static_cast<std::size_t>(nbrElements) == values.size() ? VM_SUCCESS : VM_INVALID_PARAM;
    });
}

// Follows the count protocol of listFromReply. names receives kTextSlot-byte slots.
int VmGetRegUserDataSources(int *count, char *names, int *nbrElements, int *types)
{
    return guarded([&]() -> int {
        if (!count)
            return VM_INVALID_PARAM;
        Message reply;
        const int r = request(Op::ListSources, WireWriter(), reply);
        if (r != VM_SUCCESS)
            return r;
        return listFromReply(reply, count, names, nbrElements, types);
    });
}

// *count works as in the source list: capacity in, real count out even on VM_SIZE. Each
// description fills one kTextSlot-byte slot.
int VmGetRegUserDataDesc(const char *name, int *count, char *descriptions)
{
    return guarded([&]() -> int {
        if (!validName(name) || !count)
            return VM_INVALID_PARAM;
        WireWriter w;
        w.putString(name);
        Message reply;
        const int r = request(Op::GetDesc, w, reply);
        if (r != VM_SUCCESS)
            return r;
        WireReader rd(reply.payload);
        int32_t n = 0;
        if (!rd.getI32(n) || n < 0 || n > kMaxElements)
            return VM_ERROR;
        const int capacity = *count;
        *count = n;
        if (n == 0)
            return VM_SUCCESS;
        if (!descriptions || capacity < n)
            return VM_SIZE;
        for (int i = 0; i < n; ++i) {
            std::string text;
            if (!rd.getString(text, kTextSlot - 1))
                return VM_ERROR;
            copyToSlot(descriptions + static_cast<std::size_t>(i) * kTextSlot, kTextSlot, text);
        }
        return VM_SUCCESS;
    });
}

} // extern "C"
