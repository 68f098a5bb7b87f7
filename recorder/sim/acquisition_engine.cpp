// SPDX-License-Identifier: GPL-3.0-or-later
#include "acquisition_engine.h"

#include "data_file_writer.h"
#include "shm_sync.h"
#include "toollib.h"
#include "wire.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <sys/stat.h>

namespace corvix::sim {

using namespace corvix::acq;
using Clock = std::chrono::steady_clock;

namespace {

// 100-ns units since 1601-01-01 UTC.
int64_t fileTimeNow()
{
    // Truncates to 100-ns units since 1970, then adds the 1601-to-1970 offset in the same units.
    const auto since1970 = std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::system_clock::now().time_since_epoch());
    return since1970.count() / 100 + 116444736000000000LL;
}

// Has one-second resolution, so two files opened within the same second get the same stamp;
// openRunFile adds a numeric suffix for that case.
std::string utcStamp()
{
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y.%m.%d-%Hh%Mm%Ss", &tm);
    return buf;
}

// Any path that stat succeeds on counts, directories included.
bool fileExists(const std::string &path)
{
    struct stat st
    {
    };
    return stat(path.c_str(), &st) == 0;
}

// A positive configured period wins. Otherwise the period is segments x waveforms x TOF period
// plus the block delay; for example, 1 x 1000 x 10000 ns + 0 gives 10 ms.
int64_t blockPeriodOf(const SimConfig &c)
{
    if (c.blockPeriodNs > 0)
        return c.blockPeriodNs;
    return static_cast<int64_t>(c.nbrSegments) * c.nbrWaveforms * c.tofPeriodNs + c.blockDelayNs;
}

// A negative setting means as many raw samples as spectrum samples; 0 turns the raw arrays off in
// makeRawWaveforms.
int rawSamplesOf(const SimConfig &c)
{
    return c.nbrRawSamples < 0 ? c.nbrSamples : c.nbrRawSamples;
}

// Integration borders of each peak in samples under a calibration; first = -1 outside.
void peakBorders(const std::vector<TPeakPar> &peaks, int mode, const std::vector<double> &params,
                 int nbrSamples, std::vector<int> &first, std::vector<int> &last)
{
    // Borders are sorted after conversion because a calibration may map them in either order. The
    // window is rounded inward to whole samples: 99.2 .. 101.7 becomes 100 .. 101. A window
    // holding no whole sample gives f > l and keeps -1.
    first.assign(peaks.size(), -1);
    last.assign(peaks.size(), -1);
    for (std::size_t p = 0; p < peaks.size(); ++p) {
        const double a = VmMass2Tof(peaks[p].LowBorder, mode, params.data());
        const double b = VmMass2Tof(peaks[p].HighBorder, mode, params.data());
        const double lo = std::min(a, b), hi = std::max(a, b);
        if (!std::isfinite(lo) || !std::isfinite(hi) || hi < 0 || lo > nbrSamples - 1)
            continue;
        const int f = static_cast<int>(std::max(0.0, std::ceil(lo)));
        const int l = static_cast<int>(std::min<double>(nbrSamples - 1, std::floor(hi)));
        if (f <= l) {
            first[p] = f;
            last[p] = l;
        }
    }
}

} // namespace

// Nothing runs yet: the source is initialised and the thread created only by start().
AcquisitionEngine::AcquisitionEngine(const SimConfig &cfg, ShmPublisher &shm, UserDataRegistry &userData,
                                     EventLog &log)
    : m_cfg(cfg), m_shm(shm), m_userData(userData), m_log(log), m_source(m_cfg)
{
}

// stop() wakes any wait in the acquisition thread so that run() can finish.
AcquisitionEngine::~AcquisitionEngine()
{
    stop();
    join();
}

// Joins only a thread that has finished, so this never blocks on a running acquisition.
void AcquisitionEngine::join()
{
    if (m_thread.joinable() && !m_running.load())
        m_thread.join();
}

// Returns 1 if already running. The order matters: the shared memory segment is set up first (it
// fixes time zero), the request flags are reset, the first file is opened, and the descriptor with
// the file name is published before the thread starts.
int AcquisitionEngine::start()
{
    if (m_running.load())
        return 1;
    join();
    std::string error;
    if (!m_sourceReady) {
        if (!m_source.init(error)) {
            log("cannot start: " + error);
            return VM_ERROR;
        }
        m_sourceReady = true;
        std::lock_guard<std::mutex> lock(m_mutex);
        // A calibration set through setMassCalibration before the first start is kept; otherwise
        // the source's calibration for TOF 1 is taken.
        if (m_calibParams.empty()) {
            m_calibMode = m_source.calibMode();
            m_calibParams = m_source.calibParams(1);
        }
    }
    // Creates the shared data segment, sized from the configuration.
    if (!setUpShm(error)) {
        log("cannot start: " + error);
        return VM_NO_MEMORY;
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopRequested = false;
        m_continueRequested = false;
        m_waitingForContinue = false;
        m_pendingLogs.clear();
    }
    // The first run's file exists before the start is answered, so its name is known at once.
    if (!openRunFile(0, error)) {
        log("cannot write the data file: " + error);
        return VM_IO_ERROR;
    }
    // Published again because openRunFile filled CurrentDataFile after setUpShm wrote the
    // descriptor.
    m_shm.beginWrite();
    std::memcpy(&m_shm.header()->desc, &m_desc, sizeof m_desc);
    m_shm.endWrite();
    // Set before the thread starts so that start and join treat the acquisition as running; run()
    // clears it as its last step.
    m_running.store(true);
    // Without a start delay the acquisition is active before the start request is answered.
    if (m_cfg.startDelayMs == 0)
        m_shm.setDaqActive(true);
    m_thread = std::thread([this] { run(); });
    log("acquisition started");
    return VM_SUCCESS;
}

// The flag is set under the mutex and every waiter is woken, so waitUntil and waitForContinue both
// see it. It stays set until the next start, and the call succeeds whether or not anything runs.
int AcquisitionEngine::stop()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopRequested = true;
    }
    m_cv.notify_all();
    if (m_running.load())
        log("stop requested");
    return VM_SUCCESS;
}

// Valid only while run() waits in waitForContinue; at any other time the request is refused, not
// stored.
int AcquisitionEngine::continueAcquisition()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_waitingForContinue)
            return VM_ERROR;
        m_continueRequested = true;
    }
    m_cv.notify_all();
    return VM_SUCCESS;
}

// Two steps: action 0 arms, and any other action fires, but only once armed and only in peak
// update mode 3 while running. Firing only sets a flag; the acquisition thread does the fit in
// applyPendingRequests after its next memory.
int AcquisitionEngine::onDemandCalibration(int action)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_running.load() || m_cfg.peakUpdateMode != 3)
        return VM_NOT_AVAILABLE;
    if (action == 0) {
        m_armed = true;
        return VM_SUCCESS;
    }
    if (!m_armed)
        return VM_INVALID_VALUE;
    m_armed = false;
    m_calibrateNow = true;
    return VM_SUCCESS;
}

// The parameter count for the mode comes from VmGetMassCalibInfo. Given points are fitted;
// otherwise at least that many finite parameters are required. While running, the acquisition
// thread publishes the result after its next memory. When idle, only the mode and count go into
// m_desc, and setUpShm copies the parameters at the next start.
int AcquisitionEngine::setMassCalibration(int mode, const std::vector<double> &params,
                                          const std::vector<CalibrationPoint> &points)
{
    int count = 0;
    if (VmGetMassCalibInfo(mode, nullptr, &count) != VM_SUCCESS || count < 1 || count > 16)
        return VM_INVALID_PARAM;
    std::vector<double> result(static_cast<std::size_t>(count));
    if (!points.empty()) {
        std::vector<double> m, t, w;
        for (const auto &p : points) {
            m.push_back(p.mass);
            t.push_back(p.timebin);
            w.push_back(p.weight);
        }
        // n passes the capacity of result in and gets back the number of parameters written.
        int n = count;
        const int r = VmMassCalibrate(mode, static_cast<int>(points.size()), m.data(), t.data(), w.data(), &n,
                                      result.data(), nullptr, nullptr);
        if (r != VM_SUCCESS)
            return r;
    } else {
        if (static_cast<int>(params.size()) < count)
            return VM_INVALID_PARAM;
        std::copy_n(params.begin(), count, result.begin());
        for (double v : result)
            if (!std::isfinite(v))
                return VM_INVALID_VALUE;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    m_calibMode = mode;
    m_calibParams = result;
    m_calibPoints = points;
    m_calibrationChanged = true;
    if (!m_running.load()) {
        m_desc.MassCalibMode = mode;
        m_desc.NbrMassCalibParams = count;
    }
    return VM_SUCCESS;
}

// At most 10000 entries wait; beyond that VM_BUSY. The acquisition thread writes them after its
// next memory or when the file is closed.
int AcquisitionEngine::addLogEntry(const std::string &text, int64_t timeStamp)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_running.load())
        return VM_NOT_AVAILABLE;
    if (m_pendingLogs.size() >= 10000)
        return VM_BUSY;
    m_pendingLogs.push_back({timeStamp, text});
    return VM_SUCCESS;
}

// Boolean settings come out as 0 or 1, and ImsOperationMode is always 0. For an unknown name value
// is left unchanged and the result is false.
bool AcquisitionEngine::parameterInt(const std::string &name, int &value) const
{
    const std::pair<const char *, int> table[] = {
        {"TimingMode", m_cfg.timingMode},
        {"ImsOperationMode", 0},
        {"DaqHardware", m_cfg.daqHardware},
        {"PeakUpdateMode", m_cfg.peakUpdateMode},
        {"NbrSamples", m_cfg.nbrSamples},
        {"NbrSegments", m_cfg.nbrSegments},
        {"NbrBufs", m_cfg.nbrBufs},
        {"NbrWrites", m_cfg.nbrWrites},
        {"ManualContinue", m_cfg.manualContinue},
        {"SaveData", m_cfg.writeDataFile},
    };
    for (const auto &[key, v] : table)
        if (name == key) {
            value = v;
            return true;
        }
    return false;
}

// Arrays left at 0 elements, such as the second-TOF arrays without a second TOF, get no storage;
// later code tests each array pointer before use.
bool AcquisitionEngine::setUpShm(std::string &error)
{
    const SimConfig &c = m_cfg;
    const auto np = m_source.peakTable().size();
    const uint64_t ns = static_cast<uint64_t>(c.nbrSamples);
    const uint64_t nraw = static_cast<uint64_t>(rawSamplesOf(c)) * static_cast<uint64_t>(c.nbrSegments);
    uint64_t counts[kArrayCount]{};
    auto set = [&](ArrayId id, uint64_t n) { counts[static_cast<std::size_t>(id)] = n; };
    // One slot per buf index: a buf's spectra stay until the same buf of the next write overwrites
    // them. For example, 2 bufs x 1 segment x 20000 samples gives 40000 floats.
    const uint64_t tof = static_cast<uint64_t>(c.nbrBufs) * c.nbrSegments * ns;
    const uint64_t peaks = static_cast<uint64_t>(c.nbrBufs) * c.nbrSegments * np;
    set(ArrayId::SumSpectrum, ns);
    set(ArrayId::TofData, tof);
    set(ArrayId::PeakData, peaks);
    set(ArrayId::BufTimes, static_cast<uint64_t>(c.nbrWrites) * c.nbrBufs);
    set(ArrayId::BufWaveforms, static_cast<uint64_t>(c.nbrBufs));
    set(ArrayId::MassAxis, ns);
    set(ArrayId::PeakTable, np);
    set(ArrayId::Raw32Ch1, nraw);
    set(ArrayId::Raw16Ch1, nraw);
    set(ArrayId::Raw8Ch1, nraw);
    if (c.secondTof) {
        set(ArrayId::SumSpectrum2, ns);
        set(ArrayId::TofData2, tof);
        set(ArrayId::PeakData2, peaks);
        set(ArrayId::MassAxis2, ns);
        set(ArrayId::Raw32Ch2, nraw);
        set(ArrayId::Raw16Ch2, nraw);
        set(ArrayId::Raw8Ch2, nraw);
    }

    TAcqDescriptor d{};
    d.NbrSamples = c.nbrSamples;
    d.NbrRawSamples = rawSamplesOf(c);
    d.NbrPeaks = static_cast<int32_t>(np);
    d.NbrWaveforms = c.nbrWaveforms;
    d.NbrSegments = c.nbrSegments;
    d.NbrBlocks = c.nbrBlocks;
    d.NbrMemories = c.nbrMemories;
    d.NbrBufs = c.nbrBufs;
    d.NbrWrites = c.nbrWrites;
    d.NbrRuns = c.nbrRuns;
    d.BufsPerRun = c.nbrBufs * c.nbrWrites;
    // Clipped so that a very large raw array still fits the 32-bit field.
    d.RawDataOffset = static_cast<int32_t>(std::min<uint64_t>(nraw, INT32_MAX));
    d.SampleInterval = static_cast<float>(c.sampleIntervalNs * 1e-9);
    d.TofPeriod = c.tofPeriodNs;
    d.NbrRepetitions = c.nbrRepetitions;
    d.BlockPeriod = blockPeriodOf(c);
    d.BlockPulseDelay = c.blockPulseDelayNs;
    d.BlockDelay = c.blockDelayNs;
    d.SingleIonSignal = static_cast<float>(c.singleIonSignal);
    d.MassCalibR0 = static_cast<float>(c.resolutionR0);
    d.MassCalibDm = static_cast<float>(c.resolutionDm);
    d.MassCalibM0 = static_cast<float>(c.resolutionM0);
    d.SecondTof = c.secondTof ? 1 : 0;
    d.SegmentInterleave = static_cast<uint8_t>(c.segmentInterleave);
    d.DaqHardware = c.daqHardware;
    d.DaqHardwareMode = c.daqHardwareMode;
    d.PeakUpdateMode = c.peakUpdateMode;
    // Time zero is taken on the wall clock for the file, and m_t0 at the same moment on the steady
    // clock, so buf times are not affected by clock adjustments.
    d.AcquisitionTimeZero = fileTimeNow();
    m_t0 = Clock::now(); // the same moment on the steady clock, for buf times
    d.TofSpectrumReady = 4;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        d.MassCalibMode = m_calibMode;
        d.NbrMassCalibParams = static_cast<int32_t>(m_calibParams.size());
        std::copy(m_calibParams.begin(), m_calibParams.end(), d.MassCalibParams);
        // The calibration now travels in d, so a change made before the start needs no further
        // publishing.
        m_calibrationChanged = false;
    }
    if (!m_shm.newDataSegment(d, counts, error))
        return false;
    // m_desc is replaced only once the segment exists.
    m_desc = d;
    // TOF 1 is integrated under the current, changeable calibration; TOF 2 always uses the
    // source's own calibration, which publishCalibration never changes.
    peakBorders(m_source.peakTable(), d.MassCalibMode,
                std::vector<double>(d.MassCalibParams, d.MassCalibParams + 16), c.nbrSamples, m_peakFirst,
                m_peakLast);
    peakBorders(m_source.peakTable(), m_source.calibMode(), m_source.calibParams(2), c.nbrSamples,
                m_peakFirst2, m_peakLast2);
    // Header, peak table and mass axes are written as one update between beginWrite and endWrite.
    m_shm.beginWrite();
    std::memcpy(&m_shm.header()->desc, &m_desc, sizeof m_desc);
    if (auto *table = m_shm.array<TPeakPar>(ArrayId::PeakTable))
        std::copy(m_source.peakTable().begin(), m_source.peakTable().end(), table);
    if (auto *axis2 = m_shm.array<double>(ArrayId::MassAxis2)) {
        const auto &p2 = m_source.calibParams(2);
        m_shm.header()->massCalibMode2 = m_source.calibMode();
        m_shm.header()->nbrMassCalibParams2 = static_cast<int32_t>(p2.size());
        std::copy(p2.begin(), p2.end(), m_shm.header()->massCalibParams2);
        m_shm.header()->massZeroSample2 = VmMass2Tof(0.0, m_source.calibMode(), p2.data());
        for (int i = 0; i < c.nbrSamples; ++i)
            axis2[i] = VmTof2Mass(i, m_source.calibMode(), p2.data());
    }
    // The time bin of mass 0 under the published calibration.
    m_shm.header()->massZeroSample = VmMass2Tof(0.0, m_desc.MassCalibMode, m_desc.MassCalibParams);
    if (auto *axis = m_shm.array<double>(ArrayId::MassAxis))
        for (int i = 0; i < c.nbrSamples; ++i)
            axis[i] = VmTof2Mass(i, m_desc.MassCalibMode, m_desc.MassCalibParams);
    m_shm.endWrite();
    return true;
}

// Returns false if a stop was requested before or during the wait. Wake-ups for a continue
// re-check the predicate and keep waiting.
bool AcquisitionEngine::waitUntil(Clock::time_point t)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_cv.wait_until(lock, t, [&] { return m_stopRequested; });
    return !m_stopRequested;
}

// The flags are set under the lock, and m_cv.wait releases it while sleeping, so
// continueAcquisition can get in. The return value tells stop from continue.
bool AcquisitionEngine::waitForContinue()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_waitingForContinue = true;
    m_continueRequested = false;
    m_shm.setManualContinue(true);
    log("waiting for continue");
    m_cv.wait(lock, [&] { return m_stopRequested || m_continueRequested; });
    m_waitingForContinue = false;
    m_shm.setManualContinue(false);
    return !m_stopRequested;
}

// The per-file user-data sources and their snapshot are reset, and CurrentDataFile is cleared, so
// without file writing the published name stays empty.
bool AcquisitionEngine::openRunFile(int run, std::string &error)
{
    m_fileSources.clear();
    m_sourcesAtStart = m_userData.all();
    std::memset(m_desc.CurrentDataFile, 0, sizeof m_desc.CurrentDataFile);
    if (!m_cfg.writeDataFile)
        return true;
    // Clients run in folders of their own: the published name must not depend on ours.
    std::error_code ec;
    const std::filesystem::path folder =
        std::filesystem::absolute(m_cfg.dataFolder.empty() ? "." : m_cfg.dataFolder, ec).lexically_normal();
    if (ec) {
        error = "cannot resolve the data folder: " + ec.message();
        return false;
    }
    // With several runs each file name carries its run number, counted from 1.
    std::string base = (folder / ("CorvixSim_" + utcStamp())).string();
    if (m_cfg.nbrRuns > 1)
        base += "_run" + std::to_string(run + 1);
    std::string path = base + ".h5";
    // An existing name gets a suffix from _2 up, trying at most up to _999.
    for (int k = 2; fileExists(path) && k < 1000; ++k)
        path = base + "_" + std::to_string(k) + ".h5";
    if (path.size() >= sizeof m_desc.CurrentDataFile) {
        error = "data file path longer than 255 characters";
        return false;
    }
    datafile::DataFileSettings s;
    const SimConfig &c = m_cfg;
    s.nbrSamples = c.nbrSamples;
    // The file gets no raw waveforms.
    s.nbrRawSamples = 0;
    s.nbrSegments = c.nbrSegments;
    s.nbrBufs = c.nbrBufs;
    s.nbrWaveforms = c.nbrWaveforms;
    s.nbrBlocks = c.nbrBlocks;
    s.nbrMemories = c.nbrMemories;
    s.nbrRuns = c.nbrRuns;
    s.currentRun = run + 1;
    // The writes of a run are known up front: allocating them at once keeps every complete write
    // readable should the recorder be killed.
    s.plannedWrites = std::max(c.nbrWrites, 0);
    s.secondTof = c.secondTof;
    s.daqHardware = c.daqHardware;
    s.daqHardwareMode = c.daqHardwareMode;
    s.segmentInterleave = c.segmentInterleave;
    s.timingMode = c.timingMode;
    // Every run of one acquisition shares the time zero set by setUpShm at start.
    s.acquisitionTimeZero = static_cast<uint64_t>(m_desc.AcquisitionTimeZero);
    s.sampleInterval = c.sampleIntervalNs * 1e-9;
    s.tofPeriodNs = c.tofPeriodNs;
    s.blockPeriodNs = m_desc.BlockPeriod;
    s.blockDelayNs = static_cast<int32_t>(std::min<int64_t>(c.blockDelayNs, INT32_MAX));
    s.blockPulseDelayNs = static_cast<int32_t>(std::min<int64_t>(c.blockPulseDelayNs, INT32_MAX));
    s.singleIonSignal = static_cast<float>(c.singleIonSignal);
    s.singleIonSignal2 = static_cast<float>(c.singleIonSignal);
    s.calibMode = m_desc.MassCalibMode;
    s.calibParams.assign(m_desc.MassCalibParams, m_desc.MassCalibParams + m_desc.NbrMassCalibParams);
    s.calibMode2 = m_source.calibMode();
    s.calibParams2 = m_source.calibParams(2);
    s.resolutionR0 = static_cast<float>(c.resolutionR0);
    s.resolutionDm = static_cast<float>(c.resolutionDm);
    s.resolutionM0 = static_cast<float>(c.resolutionM0);
    s.daqHardwareText = "Corvix simulated digitizer";
    s.timingController = "none";
    s.configurationFile = "corvixrec-sim";
    m_file = datafile::DataFileWriter::create(path, s, &error);
    if (!m_file)
        return false;
    // A failed peak table discards the whole file.
    if (!m_source.peakTable().empty() && !m_file->setPeakTable(m_source.peakTable())) {
        error = "cannot write the peak table";
        m_file.reset();
        return false;
    }
    // m_fileSources runs parallel to m_sourcesAtStart; sources registered after this point are not
    // in this file.
    for (const auto &src : m_sourcesAtStart)
        m_fileSources.push_back(m_file->addUserDataSource(src.name, static_cast<int>(src.values.size()),
                                                          src.type == VM_REGDATA_PER_WRITE,
                                                          src.descriptions));
    m_file->addLogEntry(m_desc.AcquisitionTimeZero, "Acquisition started");
    // The file gets its name only now, with all of the above in it.
    if (!m_file->publish()) {
        error = "cannot move the data file to " + path;
        m_file.reset();
        return false;
    }
    // The path length was checked above, so the full path fits.
    copyToSlot(m_desc.CurrentDataFile, sizeof m_desc.CurrentDataFile, path);
    log("writing " + path);
    return true;
}

// Without a file (writing off or failed), entries still reach the event log.
void AcquisitionEngine::writeLogEntries(const std::deque<PendingLog> &logs)
{
    for (const auto &e : logs) {
        if (m_file)
            m_file->addLogEntry(e.timeStamp, e.text);
        log("log entry: " + e.text);
    }
}

// run() calls this twice at its end; the second call finds m_file already reset and only drains
// entries queued in between.
void AcquisitionEngine::closeRunFile()
{
    // Entries accepted while the acquisition waited for a continue, or just before it stopped,
    // belong to this file: they were answered as added.
    std::deque<PendingLog> logs;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        logs.swap(m_pendingLogs);
    }
    writeLogEntries(logs);
    if (m_file) {
        m_file->close();
        m_file.reset();
    }
}

// Takes every pending request under the mutex in one go, then works without the lock, so clients
// are never blocked by a fit or a publish. Called after every memory.
void AcquisitionEngine::applyPendingRequests()
{
    std::deque<PendingLog> logs;
    bool calibrate = false;
    bool changed = false;
    std::vector<CalibrationPoint> points;
    std::string calibrationNote;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        logs.swap(m_pendingLogs);
        calibrate = m_calibrateNow;
        m_calibrateNow = false;
        changed = m_calibrationChanged;
        m_calibrationChanged = false;
        points = m_calibPoints;
    }
    writeLogEntries(logs);
    // A fit needs a run sum that already holds data.
    if (calibrate && !m_runSum.empty() && m_runExtractions > 0) {
        // Centroid of every peak of the table in the run's sum spectrum, then a fit of the
        // current calibration mode through these points.
        std::vector<int> first, last;
        const auto &peaks = m_source.peakTable();
        // Borders use the published calibration, the one the run sum was recorded under.
        peakBorders(peaks, m_desc.MassCalibMode,
                    std::vector<double>(m_desc.MassCalibParams, m_desc.MassCalibParams + 16),
                    m_cfg.nbrSamples, first, last);
        std::vector<double> masses, timebins, weights;
        std::vector<std::string> labels;
        for (std::size_t p = 0; p < peaks.size(); ++p) {
            if (first[p] < 0)
                continue;
            double sw = 0, sx = 0;
            for (int i = first[p]; i <= last[p]; ++i) {
                // Negative values are left out. The centroid is sum(v i) / sum(v) and the weight
                // sqrt(sum v), as for counted ions.
                const double v = std::max(0.0, m_runSum[static_cast<std::size_t>(i)]);
                sw += v;
                sx += v * i;
            }
            if (sw > 0) {
                masses.push_back(peaks[p].Mass);
                timebins.push_back(sx / sw);
                weights.push_back(std::sqrt(sw));
                labels.push_back(fromSlot(peaks[p].Label, sizeof peaks[p].Label));
            }
        }
        // n passes the capacity of params in and gets back the number of fitted parameters.
        int n = 16;
        double params[16]{};
        const int r = VmMassCalibrate(m_desc.MassCalibMode, static_cast<int>(masses.size()), masses.data(),
                                      timebins.data(), weights.data(), &n, params, nullptr, nullptr);
        if (r == VM_SUCCESS) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_calibParams.assign(params, params + n);
            changed = true;
            // The fitted points replace any earlier ones, so the file records the points of this
            // fit.
            points.clear();
            for (std::size_t i = 0; i < masses.size(); ++i)
                points.push_back({masses[i], timebins[i], weights[i], labels[i]});
            m_calibPoints = points;
        }
        calibrationNote = std::string("on-demand mass calibration ") + (r == VM_SUCCESS ? "done" : "failed") +
                          " with " + std::to_string(masses.size()) + " peaks";
        if (m_file)
            m_file->addLogEntry(fileTimeNow(), r == VM_SUCCESS ? "On-demand mass calibration"
                                                               : "On-demand mass calibration failed");
    }
    // Also publishes changes made through setMassCalibration while running.
    if (changed)
        publishCalibration();
    // A calibration given as plain parameters has no points, so none are written.
    if (changed && m_file && !points.empty()) {
        std::vector<double> m, t, w;
        std::vector<std::string> labels;
        for (const auto &p : points) {
            m.push_back(p.mass);
            t.push_back(p.timebin);
            w.push_back(p.weight);
            labels.push_back(p.label);
        }
        m_file->setCalibrationPoints(m, t, w, labels);
    }
    // Reported once the result is published.
    if (!calibrationNote.empty())
        log(calibrationNote);
}

// Copies mode and parameters under the lock, zero-fills the unused parameter slots, and recomputes
// the TOF 1 borders so later bufs integrate under the new calibration. It rewrites the header's
// calibration, zero sample and mass axis, but not the file's calibration.
void AcquisitionEngine::publishCalibration()
{
    int mode = 0;
    std::vector<double> params;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        mode = m_calibMode;
        params = m_calibParams;
    }
    m_desc.MassCalibMode = mode;
    m_desc.NbrMassCalibParams = static_cast<int32_t>(params.size());
    std::fill(std::begin(m_desc.MassCalibParams), std::end(m_desc.MassCalibParams), 0.0);
    std::copy(params.begin(), params.end(), m_desc.MassCalibParams);
    peakBorders(m_source.peakTable(), mode, params, m_cfg.nbrSamples, m_peakFirst, m_peakLast);
    m_shm.beginWrite();
    m_shm.header()->desc.MassCalibMode = m_desc.MassCalibMode;
    m_shm.header()->desc.NbrMassCalibParams = m_desc.NbrMassCalibParams;
    std::copy(std::begin(m_desc.MassCalibParams), std::end(m_desc.MassCalibParams),
              m_shm.header()->desc.MassCalibParams);
    m_shm.header()->massZeroSample = VmMass2Tof(0.0, mode, params.data());
    if (auto *axis = m_shm.array<double>(ArrayId::MassAxis))
        for (int i = 0; i < m_cfg.nbrSamples; ++i)
            axis[i] = VmTof2Mass(i, mode, params.data());
    m_shm.endWrite();
    log("mass calibration changed (mode " + std::to_string(mode) + ")");
}

// Thread body, nested as runs > writes > bufs > repetitions > memories > TOFs. Each memory adds
// the source's spectra times the extractions per memory to the buf sums and is paced by a deadline
// that moves one memory period at a time.
void AcquisitionEngine::run()
{
    const SimConfig &c = m_cfg;
    const auto ns = static_cast<std::size_t>(c.nbrSamples);
    const auto nseg = static_cast<std::size_t>(c.nbrSegments);
    const auto np = m_source.peakTable().size();
    const int extractionsPerMemory = c.nbrWaveforms * c.nbrBlocks;
    const auto memoryPeriod = std::chrono::nanoseconds(blockPeriodOf(c) * c.nbrBlocks);
    // Working buffers are sized once per acquisition.
    m_bufSum.assign(nseg * ns, 0.0f);
    m_memSum.assign(nseg * ns, 0.0f);
    for (auto &m : m_lastMemory)
        m.assign(nseg * ns, 0.0f);
    m_mean.assign(nseg * ns, 0.0f);
    m_bufPeaks.assign(nseg * np, 0.0f);
    if (c.secondTof)
        m_bufSum2.assign(nseg * ns, 0.0f);
    m_totalBufs = 0;

    // A stop during the start delay ends the thread at once, without opening or closing files.
    if (c.startDelayMs > 0 && !waitUntil(Clock::now() + std::chrono::milliseconds(c.startDelayMs))) {
        m_shm.setDaqActive(false);
        m_running.store(false);
        return;
    }
    m_shm.setDaqActive(true);
    auto deadline = Clock::now();
    double bufTime = 0; // s since the acquisition's time zero, at the end of the buf
    bool stopped = false;

    for (int run = 0; run < c.nbrRuns && !stopped; ++run) {
        std::string error;
        // Run 0's file was opened by start().
        if (run > 0 && !openRunFile(run, error)) {
            log("cannot write the data file: " + error);
            break;
        }
        // Sums restart with each run, so SumSpectrum and the on-demand calibration only see the
        // current run.
        m_runSum.assign(ns, 0.0);
        m_runSum2.assign(c.secondTof ? ns : 0, 0.0);
        m_runExtractions = 0;
        m_bufsInRun = 0;
        m_desc.iRun = run;
        m_desc.BufsInRun = 0;
        m_desc.BufsCompleted = 0;
        for (int write = 0; write < c.nbrWrites && !stopped; ++write) {
            for (int buf = 0; buf < c.nbrBufs && !stopped; ++buf) {
                std::fill(m_bufSum.begin(), m_bufSum.end(), 0.0f);
                std::fill(m_bufSum2.begin(), m_bufSum2.end(), 0.0f);
                m_bufExtractions = 0;
                for (int rep = 0; rep < c.nbrRepetitions && !stopped; ++rep) {
                    for (int mem = 0; mem < c.nbrMemories && !stopped; ++mem) {
                        for (int tof = 1; tof <= (c.secondTof ? 2 : 1); ++tof) {
                            auto &sum = tof == 1 ? m_bufSum : m_bufSum2;
                            // Multiplying by the extractions per memory makes the buf sums totals,
                            // not means. The swap keeps the latest memory for makeRawWaveforms
                            // without copying, and m_memSum is refilled on the next call.
                            m_source.memorySpectra(tof, write, buf, m_memSum.data());
                            const float w = static_cast<float>(extractionsPerMemory);
                            for (std::size_t i = 0; i < sum.size(); ++i)
                                sum[i] += m_memSum[i] * w;
                            m_lastMemory[tof - 1].swap(m_memSum);
                        }
                        m_bufExtractions += extractionsPerMemory;
                        deadline += memoryPeriod;
                        // Behind by more than a memory: drop the lag instead of racing to make it up.
                        if (const auto now = Clock::now(); deadline < now - memoryPeriod)
                            deadline = now;
                        // A stop here leaves the buf unfinished: it is neither completed in shared
                        // memory nor written to the file.
                        if (!waitUntil(deadline)) {
                            stopped = true;
                            break;
                        }
                        const bool bufDone = rep == c.nbrRepetitions - 1 && mem == c.nbrMemories - 1;
                        // Requests are applied between memories, so a new calibration can take
                        // effect in the middle of a buf.
                        applyPendingRequests();
                        // The first memory of a buf is published only when it also completes the
                        // buf. For example, with 3 memories and 1 repetition, memory 0 is skipped,
                        // memory 1 is published as partial and memory 2 as done.
                        if (bufDone || rep > 0 || mem > 0) {
                            bufTime = std::chrono::duration<double>(Clock::now() - m_t0).count();
                            publishMemory(buf, write, rep, mem, bufDone, bufTime);
                        }
                    }
                }
                if (stopped)
                    break;
                // The file gets the buf only after its completed memory has been published.
                finishBuf(buf, write, bufTime);
            }
            if (stopped)
                break;
            finishWrite(write);
            const bool last = run == c.nbrRuns - 1 && write == c.nbrWrites - 1;
            // Waits for a continue between writes, but not after the very last one. The deadline
            // restarts so that the waiting time is not made up afterwards.
            if (c.manualContinue && !last) {
                if (!waitForContinue()) {
                    stopped = true;
                    break;
                }
                deadline = Clock::now();
            }
        }
        closeRunFile();
    }
    closeRunFile();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // An arming left over from this acquisition cannot fire in the next one.
        m_armed = false;
    }
    m_shm.setManualContinue(false);
    m_shm.setDaqActive(false);
    log(stopped ? "acquisition stopped" : "acquisition finished");
    // Cleared last, so join() only joins once files and flags are settled.
    m_running.store(false);
}

void AcquisitionEngine::publishMemory(int buf, int write, int rep, int memory, bool bufDone, double bufTime)
{
    const SimConfig &c = m_cfg;
    const auto ns = static_cast<std::size_t>(c.nbrSamples);
    const auto nseg = static_cast<std::size_t>(c.nbrSegments);
    const auto np = m_source.peakTable().size();
    // Offset of this buf's rows in the buf-major arrays.
    const std::size_t slot = static_cast<std::size_t>(buf) * nseg;

    if (bufDone) {
        // Peak values in ions per extraction from the buf's mean spectra, each TOF under its own
        // calibration.
        const double scale = c.sampleIntervalNs / c.singleIonSignal / m_bufExtractions;
        auto integrate = [&](const std::vector<float> &sums, const std::vector<int> &first,
                             const std::vector<int> &last, std::vector<float> &peaks) {
            // Peaks with no window under the calibration stay 0.
            peaks.assign(nseg * np, 0.0f);
            for (std::size_t s = 0; s < nseg; ++s)
                for (std::size_t p = 0; p < np; ++p) {
                    double v = 0;
                    if (first[p] >= 0)
                        for (int i = first[p]; i <= last[p]; ++i)
                            v += sums[s * ns + static_cast<std::size_t>(i)];
                    peaks[s * np + p] = static_cast<float>(v * scale);
                }
        };
        integrate(m_bufSum, m_peakFirst, m_peakLast, m_bufPeaks);
        // m_bufSum2 is empty without a second TOF.
        if (!m_bufSum2.empty())
            integrate(m_bufSum2, m_peakFirst2, m_peakLast2, m_bufPeaks2);
        // The run sum adds all segments together, so m_runExtractions counts the extractions of
        // every segment.
        for (std::size_t seg = 0; seg < nseg; ++seg) {
            const float *row = m_bufSum.data() + seg * ns;
            for (std::size_t i = 0; i < ns; ++i)
                m_runSum[i] += row[i];
            if (!m_bufSum2.empty()) {
                const float *row2 = m_bufSum2.data() + seg * ns;
                for (std::size_t i = 0; i < ns; ++i)
                    m_runSum2[i] += row2[i];
            }
        }
        m_runExtractions += m_bufExtractions * static_cast<double>(nseg);
        ++m_totalBufs;
        ++m_bufsInRun;
        m_desc.iWaveform = m_desc.iBlock = m_desc.iMemory = 0;
        m_desc.RepetitionCounter = 0;
        m_desc.TotalBufsProcessed = static_cast<int32_t>(std::min<int64_t>(m_totalBufs, INT32_MAX));
        m_desc.BufsInRun = static_cast<int32_t>(m_bufsInRun);
        m_desc.BufsCompleted = static_cast<int32_t>(m_bufsInRun);
    } else {
        // A partial buf: the descriptor points at the last waveform and block of the current
        // memory.
        m_desc.iWaveform = c.nbrWaveforms - 1;
        m_desc.iBlock = c.nbrBlocks - 1;
        m_desc.iMemory = memory;
        m_desc.RepetitionCounter = static_cast<uint16_t>(rep);
    }
    m_desc.iBuf = buf;
    m_desc.iWrite = write;
    makeRawWaveforms();

    m_shm.beginWrite();
    ControlHeader *h = m_shm.header();
    // TofData gets the running sums, partial or complete, not means.
    if (float *tof = m_shm.array<float>(ArrayId::TofData))
        std::memcpy(tof + slot * ns, m_bufSum.data(), nseg * ns * sizeof(float));
    if (float *tof2 = m_shm.array<float>(ArrayId::TofData2))
        std::memcpy(tof2 + slot * ns, m_bufSum2.data(), nseg * ns * sizeof(float));
    if (double *wf = m_shm.array<double>(ArrayId::BufWaveforms))
        wf[buf] = m_bufExtractions;
    for (int ch = 0; ch < 2; ++ch) {
        const Raw &raw = m_raw[ch];
        // Only channels that makeRawWaveforms filled are copied.
        if (raw.v32.empty())
            continue;
        std::memcpy(m_shm.array<uint32_t>(ch == 0 ? ArrayId::Raw32Ch1 : ArrayId::Raw32Ch2), raw.v32.data(),
                    raw.v32.size() * sizeof(uint32_t));
        std::memcpy(m_shm.array<uint16_t>(ch == 0 ? ArrayId::Raw16Ch1 : ArrayId::Raw16Ch2), raw.v16.data(),
                    raw.v16.size() * sizeof(uint16_t));
        std::memcpy(m_shm.array<int8_t>(ch == 0 ? ArrayId::Raw8Ch1 : ArrayId::Raw8Ch2), raw.v8.data(),
                    raw.v8.size());
    }
    if (bufDone) {
        if (float *pk = m_shm.array<float>(ArrayId::PeakData))
            std::memcpy(pk + slot * np, m_bufPeaks.data(), nseg * np * sizeof(float));
        if (float *pk2 = m_shm.array<float>(ArrayId::PeakData2))
            std::memcpy(pk2 + slot * np, m_bufPeaks2.data(), nseg * np * sizeof(float));
        if (double *sum = m_shm.array<double>(ArrayId::SumSpectrum))
            std::memcpy(sum, m_runSum.data(), ns * sizeof(double));
        if (double *sum2 = m_shm.array<double>(ArrayId::SumSpectrum2))
            std::memcpy(sum2, m_runSum2.data(), ns * sizeof(double));
        h->sumExtractions = m_runExtractions;
        h->sumExtractions2 = m_runSum2.empty() ? 0 : m_runExtractions;
        if (double *times = m_shm.array<double>(ArrayId::BufTimes))
            times[static_cast<std::size_t>(write) * c.nbrBufs + buf] = bufTime;
    }
    // The descriptor goes in last, in the same update as the arrays it describes; readers are
    // signalled only after the update ends.
    std::memcpy(&h->desc, &m_desc, sizeof m_desc);
    m_shm.endWrite();
    m_shm.signalNewData();
}

void AcquisitionEngine::makeRawWaveforms()
{
    // The last block of every segment as the digitizer delivered it: sums of the block's
    // waveforms (32 and 16 bit) and one waveform of an 8-bit digitizer with negative signals.
    // Channel 2 carries TOF 2.
    const auto ns = static_cast<std::size_t>(m_cfg.nbrSamples);
    const auto nraw = static_cast<std::size_t>(rawSamplesOf(m_cfg));
    const auto nseg = static_cast<std::size_t>(m_cfg.nbrSegments);
    const float w = static_cast<float>(m_cfg.nbrWaveforms);
    for (int ch = 0; ch < 2; ++ch) {
        const ArrayId id = ch == 0 ? ArrayId::Raw32Ch1 : ArrayId::Raw32Ch2;
        Raw &raw = m_raw[ch];
        // A channel is skipped when raw samples are off, when its shared array is missing or
        // differently sized (channel 2 without a second TOF), or when it has no last memory.
        if (nraw == 0 || m_shm.count(id) != nseg * nraw || m_lastMemory[ch].size() != nseg * ns) {
            raw.v32.clear();
            continue;
        }
        raw.v32.resize(nseg * nraw);
        raw.v16.resize(nseg * nraw);
        raw.v8.resize(nseg * nraw);
        for (std::size_t s = 0; s < nseg; ++s)
            for (std::size_t i = 0; i < nraw; ++i) {
                // Raw samples beyond the spectrum length are 0.
                const float mean = i < ns ? m_lastMemory[ch][s * ns + i] : 0.0f;
                // The block sum is the mean times the waveforms, rounded and clamped to 0 .. 4e9
                // so that it fits 32 bits.
                const float block = std::min(std::max(mean * w + 0.5f, 0.0f), 4.0e9f);
                const auto v = static_cast<uint32_t>(block);
                const std::size_t k = s * nraw + i;
                raw.v32[k] = v;
                raw.v16[k] = static_cast<uint16_t>(std::min<uint32_t>(v, 65535u));
                // One inverted waveform: 127 - round(mean), clipped, so mean 0 gives 127, mean 10
                // gives 117 and 255 or more gives -128.
                raw.v8[k] = static_cast<int8_t>(
                    127 - static_cast<int>(std::min(std::max(mean + 0.5f, 0.0f), 255.0f)));
            }
    }
}

// Does nothing without a file. The file gets the buf's means per extraction, then the per-buf user
// data.
void AcquisitionEngine::finishBuf(int buf, int write, double bufTime)
{
    if (!m_file)
        return;
    const auto ns = static_cast<std::size_t>(m_cfg.nbrSamples);
    const auto nseg = static_cast<std::size_t>(m_cfg.nbrSegments);
    const float scale = static_cast<float>(1.0 / m_bufExtractions);
    for (std::size_t i = 0; i < nseg * ns; ++i)
        m_mean[i] = m_bufSum[i] * scale;
    std::vector<float> mean2;
    if (m_cfg.secondTof) {
        mean2.resize(nseg * ns);
        for (std::size_t i = 0; i < nseg * ns; ++i)
            mean2[i] = m_bufSum2[i] * scale;
    }
    if (!m_file->writeBuf(write, buf, m_mean.data(), mean2.empty() ? nullptr : mean2.data(), bufTime,
                          m_cfg.nbrMemories))
        log("writing buf " + std::to_string(buf) + " of write " + std::to_string(write) + " failed");
    for (std::size_t k = 0; k < m_sourcesAtStart.size(); ++k) {
        // Skips sources whose registration in the file failed, and per-write sources, which
        // finishWrite handles.
        if (m_fileSources[k] < 0 || m_sourcesAtStart[k].type == VM_REGDATA_PER_WRITE)
            continue;
        auto current = m_userData.find(m_sourcesAtStart[k].name);
        // Current values are used only if the source still exists with the same count; otherwise
        // the values from the start are written.
        const auto &values = current && current->values.size() == m_sourcesAtStart[k].values.size()
                                 ? current->values
                                 : m_sourcesAtStart[k].values;
        m_file->writeUserData(m_fileSources[k], write, buf, values.data());
    }
}

// Per-write sources are written under buf 0 before the write is marked complete in the file.
void AcquisitionEngine::finishWrite(int write)
{
    if (!m_file)
        return;
    for (std::size_t k = 0; k < m_sourcesAtStart.size(); ++k) {
        if (m_fileSources[k] < 0 || m_sourcesAtStart[k].type != VM_REGDATA_PER_WRITE)
            continue;
        auto current = m_userData.find(m_sourcesAtStart[k].name);
        const auto &values = current && current->values.size() == m_sourcesAtStart[k].values.size()
                                 ? current->values
                                 : m_sourcesAtStart[k].values;
        m_file->writeUserData(m_fileSources[k], write, 0, values.data());
    }
    if (!m_file->completeWrite(write))
        log("completing write " + std::to_string(write) + " failed");
}

} // namespace corvix::sim
