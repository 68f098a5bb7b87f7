// SPDX-License-Identifier: GPL-3.0-or-later
#include "hdf_file_loader.h"

#include "data_file_access.h"
#include "datafile.h"
#include "debug_output.h"
#include "file_fill.h"
#include "peak_rematch.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace corvix {

namespace fs = std::filesystem;

namespace {

// Upper bounds on counts taken from a file before anything is allocated for them.
constexpr int kMaxCalibPoints = 10000;
// kMaxUserSources caps the registered source count, kMaxUserElements (1048576) the elements of one
// source.
constexpr int kMaxUserSources = 10000;
constexpr int kMaxUserElements = 1 << 20;

// Only the last path component goes into messages, e.g. /data/run.h5 gives run.h5.
std::string fileNameOnly(const std::string &path)
{
    return fs::path(path).filename().string();
}

bool samePath(const std::string &a, const std::string &b)
{
    // An empty path matches nothing, so an empty recording name never blocks an open.
    if (a.empty() || b.empty())
        return false;
    // equivalent needs both files to exist; otherwise the weakly canonical forms are compared,
    // which also resolves . and .. in a path that is not yet on disk.
    std::error_code ec;
    if (fs::equivalent(a, b, ec))
        return true;
    const fs::path ca = fs::weakly_canonical(a, ec);
    const fs::path cb = fs::weakly_canonical(b, ec);
    return !ec && ca == cb;
}

// Seconds to whole nanoseconds, truncated toward zero, kept inside the target type.
template <typename T> T nanoseconds(double seconds)
{
    // Example: 1.5 s gives 1500000000 ns; 3 s as int32_t is pinned to 2147483647; NaN or infinity
    // gives 0.
    const double ns = std::trunc(seconds * 1e9);
    if (!std::isfinite(ns))
        return 0;
    // double(max) of a 64-bit type rounds up to 2^63, which no longer fits: compare, then convert.
    if (ns >= double(std::numeric_limits<T>::max()))
        return std::numeric_limits<T>::max();
    if (ns <= double(std::numeric_limits<T>::min()))
        return std::numeric_limits<T>::min();
    return T(ns);
}

int progressCallback(double percent, void *user)
{
    // user is the host handed over as &m_host in load; the callback always returns 0.
    static_cast<FileLoadHost *>(user)->updateProgress(percent);
    return 0;
}

bool peakDataMissing(const TH5Descriptor &d)
{
    // True when spectra or raw data exist without peak data, for TOF 1 or, in a file with a second
    // TOF, for TOF 2.
    return (!d.HasPeakData && (d.HasTofData || d.HasCh1RawData || d.HasOtherSpectrumData)) ||
           (d.SecondTof && !d.HasPeakData2 && (d.HasTofData2 || d.HasCh1RawData));
}

// Whether opening the file may add peak data to it. A file the user cannot write is never
// touched, nor is one without any write permission bit: whoever made it read-only wants it kept
// as it is, even where the process could override that.
bool mayAddPeakData(const std::string &path)
{
    struct stat st = {};
    // A failed stat gives false; 0222 tests the owner, group and other write bits, access() the
    // process's own right to write.
    return ::stat(path.c_str(), &st) == 0 && (st.st_mode & 0222) != 0 && ::access(path.c_str(), W_OK) == 0;
}

} // namespace

// Both references are kept, so the access object and the host must outlive the loader.
HdfFileLoader::HdfFileLoader(DataFileAccess &access, FileLoadHost &host) : m_access(access), m_host(host) {}

void HdfFileLoader::drop(FileLoadTarget &t, bool keepLibraryFiles)
{
    // With keepLibraryFiles the library's open files stay as they are; the target loses its name
    // and validity either way.
    if (!keepLibraryFiles)
        m_access.closeAll();
    t.DataFileName.clear();
    t.FileDataValid = false;
}

// Loaded is set only after every check has passed; each failure returns the result as it was
// constructed.
FileLoadResult HdfFileLoader::load(const std::string &path, TViewerGlobals &v, FileLoadTarget &t,
                                   FileFill &fill, bool libraryHoldsOnlyPath)
{
    FileLoadResult result;
    // The previous file is closed first: nothing of it stays open, and no fill works on it from
    // here on, whether or not this file opens.
    drop(t, libraryHoldsOnlyPath && t.DataFileName.empty());
    // Registered data of the previous file is cleared even if this open fails.
    v.RegDataSources.clear();

    std::error_code ec;
    // A directory, a missing path or a stat error all land here; ec keeps the check from throwing.
    if (!fs::is_regular_file(path, ec)) {
        m_host.showMessage("Unable to open data file " + fileNameOnly(path) + ".\nFile does not exist.");
        return result;
    }
    if (samePath(m_host.fileBeingRecorded(), path)) {
        m_host.showMessage(path + " is the data file being currently recorded.");
        return result;
    }

    t.DataFileName = path;
    m_host.setBusy(true);
    // p points into t.DataFileName, so it is valid only until that string changes; every branch
    // that calls drop returns without using p again.
    const char *p = t.DataFileName.c_str();

    TH5Descriptor d{};
    bool peakDataWritten = false;
    // This first read only decides whether peak data must be created; if it fails, the second read
    // below reports the failure.
    if (m_access.getDescriptor(p, &d) == VM_SUCCESS && peakDataMissing(d)) {
        // Looking at a file writes into it here, so the user is told either way.
        const std::string name = fileNameOnly(path);
        if (!mayAddPeakData(path)) {
            debugOut("TMainForm::LoadHdfFile: file is read-only, peak data not created");
            m_host.showStatusHint("Peak data not created: " + name + " is read-only");
        } else {
            debugOut("TMainForm::LoadHdfFile: create peak data");
            // The progress window spans the whole creation; progressCallback forwards the
            // library's percentages to it.
            m_host.beginProgress("Creating peak dataset...");
            peakDataWritten = true;
            const bool created =
                m_access.changePeakTableFromFile(p, p, 4, progressCallback, &m_host) == VM_SUCCESS;
            if (!created)
                debugOut("CorvixViewer::LoadHdfFile: Error creating peak dataset(s)");
            m_host.endProgress();
            m_host.showStatusHint(created ? "Peak data created in " + name
                                          : "Peak data could not be created in " + name);
        }
    }

    // Opened again after peak data was written, to read what the file holds now.
    if (peakDataWritten)
        m_access.closeFile(p);
    // Reset so no field of the first read survives a failed second one.
    d = TH5Descriptor{};
    const int read = m_access.getDescriptor(p, &d);
    if (read != VM_SUCCESS) {
        m_host.setBusy(false);
        // A recorder still writing the file holds its lock; the file itself may be fine.
        m_host.showMessage("Unable to open data file " + fileNameOnly(path) +
                           (read == VM_BUSY ? ".\nThe file is being written by another program."
                                            : ".\nThe file cannot be read."));
        drop(t);
        return result;
    }
    // Dimensions below 1 would make every index -1.
    if (d.NbrSamples < 1 || d.NbrSegments < 1 || d.NbrBufs < 1) {
        m_host.setBusy(false);
        m_host.showMessage("Unable to open data file " + fileNameOnly(path) +
                           ".\nThe file has no samples, segments or bufs.");
        drop(t);
        return result;
    }
    // Set only after the descriptor and dimensions passed, so a failed open never marks data
    // valid.
    t.FileDataValid = true;
    t.ForceRefill = true;
    fill.fileLoaded();

    m_host.setDataSourceText(path);

    v.HasSecondTof = d.SecondTof != 0;
    // A file without a second TOF cannot keep a fit on it left from the previous file.
    if (!v.HasSecondTof)
        v.FitOnSecondTof = 0;

    v.NbrSamples = d.NbrSamples;
    // NbrRawSamples starts as NbrSamples; a negative attribute leaves it so.
    v.NbrRawSamples = d.NbrSamples;
    int value = 0;
    if (m_access.getIntAttribute(p, "/", "NbrRawSamples", &value) == VM_SUCCESS && value >= 0)
        v.NbrRawSamples = value;

    readPeakTable(p, std::max(d.NbrPeaks, 0), v);

    v.NbrWaveforms = d.NbrWaveforms;
    v.NbrSegments = d.NbrSegments;
    v.NbrBlocks = d.NbrBlocks;
    v.NbrMemories = d.NbrMemories;
    v.NbrBufs = d.NbrBufs;
    v.NbrWrites = d.NbrWrites;
    // One run when the attribute is missing; a stored value is taken as it is.
    v.NbrRuns = 1;
    if (m_access.getIntAttribute(p, "/", "NbrRuns", &value) == VM_SUCCESS)
        v.NbrRuns = value;

    v.SampleInterval = d.SampleInterval;
    // The descriptor's periods are in seconds and become whole nanoseconds, truncated and kept
    // within each field's type.
    v.TofPeriod = nanoseconds<int32_t>(d.TofPeriod);
    v.BlockPeriod = nanoseconds<int64_t>(d.BlockPeriod);
    // Reset so a file without the attribute does not inherit the previous file's delay.
    v.BlockPulseDelay = 0;
    if (m_access.getIntAttribute(p, "/TimingData", "BlockPulseDelay", &value) == VM_SUCCESS)
        v.BlockPulseDelay = int64_t(value);
    // The segment time axis and the mobility export need the block delay of the file, not the one
    // left over from the last acquisition.
    v.BlockDelay = 0;
    if (m_access.getIntAttribute(p, "/TimingData", "BlockDelay", &value) == VM_SUCCESS)
        v.BlockDelay = int64_t(value);
    v.SingleIonSignal = d.SingleIonSignal;
    v.SingleIonSignal2 = d.SingleIonSignal2;

    // The descriptor arrays hold 16 entries whatever count the file states.
    const int n1 = std::clamp(d.NbrCalibParams, 0, 16);
    const int n2 = std::clamp(d.NbrCalibParams2, 0, 16);
    // Only n1 and n2 entries are copied: a count of 20 copies 16, a count of -1 copies none.
    // Entries past them keep their earlier values.
    std::copy(d.CalibParams, d.CalibParams + n1, v.MassCalibParams);
    std::copy(d.CalibParams2, d.CalibParams2 + n2, v.MassCalibParams2);
    v.MassCalibMode = d.MassCalibMode;
    v.MassCalibMode2 = d.MassCalibMode2;
    v.NbrMassCalibParams = n1;
    v.NbrMassCalibParams2 = n2;

    // The points go into the target, not into v.
    readCalibrationPoints(p, t.MassCalibPoints);

    // A missing width attribute gives 0 rather than the value of the one read before it.
    float f = 0;
    v.MassCalibR0 =
        m_access.getFloatAttribute(p, "/FullSpectra", "MassCalibration R0", &f) == VM_SUCCESS ? f : 0.0f;
    f = 0;
    v.MassCalibDm =
        m_access.getFloatAttribute(p, "/FullSpectra", "MassCalibration dm", &f) == VM_SUCCESS ? f : 0.0f;
    f = 0;
    v.MassCalibM0 =
        m_access.getFloatAttribute(p, "/FullSpectra", "MassCalibration m0", &f) == VM_SUCCESS ? f : 0.0f;

    v.DaqHardware = d.DaqHardware;
    v.DaqHardwareMode = d.DaqHardwareMode;
    // A file that states no timing mode has plain timing: keeping the previous file's mode would
    // decode its profiles with another file's ion-mobility encoding.
    v.TimingMode = m_access.getIntAttribute(p, "/TimingData", "TimingMode", &value) == VM_SUCCESS ? value : 0;
    uint64_t t0 = 0;
    if (m_access.getUint64Attribute(p, "/TimingData", "AcquisitionTimeZero", &t0) == VM_SUCCESS)
        v.AcquisitionTimeZero = t0;

    // The ion-mobility encoding parameters are read only for these timing or hardware values.
    if (v.TimingMode == 7 || v.DaqHardware == 16)
        readImsParameters(m_access, p, v);

    // Kept at least 1, as segmentStartNs also requires of its divisor.
    v.SegmentInterleave = d.SegmentInterleave < 1 ? 1 : d.SegmentInterleave;

    // Checked after the file data was copied into v: busy is cleared before the question, and the
    // file is deleted only on a yes.
    if (d.NbrWrites < 1) {
        m_host.setBusy(false);
        const std::string file = t.DataFileName;
        const bool remove =
            m_host.askWarning("Data file " + file + " contains no complete writes. Delete permanently?");
        // The library lets go of the file before it is deleted.
        m_access.closeAll();
        // remove returns false for a file already gone, so the message follows only an actual
        // deletion.
        if (remove && fs::remove(file, ec) && !ec)
            m_host.showMessage("Deleted " + file);
        drop(t);
        // Clears the data source text set above.
        m_host.setDataSourceText(std::string());
        return result;
    }

    readRegisteredData(p, v);

    result.Loaded = true;
    // The peak table can be edited when there are spectra or raw data to fit; export also accepts
    // peak data alone.
    result.EditPeakTable = d.HasTofData || d.HasCh1RawData || d.HasOtherSpectrumData;
    result.ExportData = result.EditPeakTable || d.HasPeakData;
    result.Ch1Raw = d.HasCh1RawData != 0;
    result.Ch2Raw = d.HasCh2RawData != 0;
    return result;
}

void HdfFileLoader::readPeakTable(const char *path, int32_t nbrPeaks, TViewerGlobals &v)
{
    // The rematch is constructed before PeakList is replaced, each new peak is offered to it, and
    // apply runs once all are read.
    PeakRematch rematch(v);
    v.NbrPeaks = nbrPeaks;
    // One call for the table; peak by peak only when that fails, so each failure is named.
    v.PeakList.assign(size_t(std::max(nbrPeaks, 0)), TPeakPar{});
    // With no peaks the bulk read is skipped and counts as done.
    const bool whole =
        nbrPeaks <= 0 || m_access.getPeakTable(path, 0, nbrPeaks, v.PeakList.data()) == VM_SUCCESS;
    for (int32_t i = 0; i < nbrPeaks; ++i) {
        TPeakPar &peak = v.PeakList[size_t(i)];
        if (!whole && m_access.getPeakParameters(path, &peak, i) != VM_SUCCESS) {
            // A peak that cannot be read is left default and still offered, so indices stay
            // aligned with the file.
            peak = TPeakPar{};
            debugOut("TMainForm::LoadHdfFile: cannot read peak " + std::to_string(i));
        }
        // The label is terminated in its last byte whatever the file stored.
        peak.Label[sizeof(peak.Label) - 1] = 0;
        rematch.offer(i, peak);
    }
    rematch.apply(v);
}

void HdfFileLoader::readCalibrationPoints(const char *path, std::vector<TMassCalibPoint> &points)
{
    points.clear();
    int n = 0;
    if (m_access.getIntAttribute(path, "/FullSpectra", "MassCalibration nbrPoints", &n) != VM_SUCCESS)
        n = 0;
    // Attributes are numbered from 1: with nbrPoints 3 but only m1 and m2 stored, two points are
    // read.
    n = std::clamp(n, 0, kMaxCalibPoints);
    char label[256];
    for (int k = 1; k <= n; ++k) {
        const std::string index = std::to_string(k);
        TMassCalibPoint point;
        // The declared count is believed only as far as the points are stored.
        if (m_access.getDoubleAttribute(path, "/FullSpectra", ("MassCalibration m" + index).c_str(),
                                        &point.Mass) != VM_SUCCESS)
            break;
        // Tof, weight and label are optional; a missing one keeps the value the point was
        // constructed with.
        m_access.getDoubleAttribute(path, "/FullSpectra", ("MassCalibration t" + index).c_str(), &point.Tof);
        m_access.getDoubleAttribute(path, "/FullSpectra", ("MassCalibration w" + index).c_str(),
                                    &point.Weight);
        label[0] = 0;
        if (m_access.getStringAttribute(path, "/FullSpectra", ("MassCalibration l" + index).c_str(), label) ==
            VM_SUCCESS) {
            label[255] = 0;
            point.Label = label;
        }
        points.push_back(std::move(point));
    }
}

void HdfFileLoader::readRegisteredData(const char *path, TViewerGlobals &v)
{
    int n = 0;
    // The first call, without buffers, only reports the source count with VM_SIZE; any other
    // status, or no sources, leaves RegDataSources empty as load cleared it.
    if (m_access.getRegUserDataSources(path, &n, nullptr, nullptr, nullptr, nullptr) != VM_SIZE || n < 1)
        return;
    n = std::min(n, kMaxUserSources);
    // Names come in fixed 256-byte slots, one per source.
    std::vector<char> names(size_t(n) * 256, 0);
    std::vector<int> counts(size_t(n), 0);
    // A plain bool array, because the call takes a bool pointer and std::vector<bool> has no
    // contiguous storage to give.
    std::unique_ptr<bool[]> described(new bool[size_t(n)]());
    std::vector<int> types(size_t(n), 0);
    // room passes the capacity in and the number of filled entries out; it is clamped to n before
    // use.
    int room = n;
    if (m_access.getRegUserDataSources(path, &room, names.data(), counts.data(), described.get(),
                                       types.data()) != VM_SUCCESS)
        return;
    room = std::clamp(room, 0, n);
    for (int i = 0; i < room; ++i) {
        RegDataSourceElement e;
        names[size_t(i) * 256 + 255] = 0;
        e.Name = &names[size_t(i) * 256];
        // Element counts are clamped to 0..kMaxUserElements before the data buffer is sized.
        const int elements = std::clamp(counts[size_t(i)], 0, kMaxUserElements);
        e.Data.assign(size_t(elements), 0.0);
        e.Type = types[size_t(i)];
        // Description slots, 256 bytes each, are allocated only for sources that have
        // descriptions; otherwise a null pointer is passed.
        std::vector<char> descriptions(described[size_t(i)] ? size_t(elements) * 256 : 0, 0);
        int count = elements;
        if (m_access.getRegUserData(path, e.Name.c_str(), 0, 0, &count, e.Data.data(),
                                    descriptions.empty() ? nullptr : descriptions.data()) == VM_SUCCESS &&
            !descriptions.empty()) {
            // Descriptions are kept only when the read succeeded; the data vector is stored either
            // way.
            for (int k = 0; k < elements; ++k) {
                char *slot = &descriptions[size_t(k) * 256];
                slot[255] = 0;
                e.Descriptions.emplace_back(slot);
            }
        }
        v.RegDataSources.push_back(std::move(e));
    }
}

void clearFileData(TViewerGlobals &v, TDataCache &c)
{
    // Dimensions and selection indices go to 0, so no index refers to the closed file.
    for (int32_t *n : {&v.NbrSamples, &v.NbrRawSamples, &v.NbrPeaks, &v.NbrWaveforms, &v.NbrSegments,
                       &v.NbrBlocks, &v.NbrMemories, &v.NbrBufs, &v.NbrWrites, &v.NbrRuns})
        *n = 0;
    for (int32_t *i :
         {&v.CurrentSegment, &v.SegmentAvgEnd, &v.CurrentBuf, &v.BufAvgEnd, &v.CurrentWrite, &v.WriteAvgEnd})
        *i = 0;
    v.HasSecondTof = false;
    v.FitOnSecondTof = 0;
    v.PeakList.clear();
    v.RegDataSources.clear();

    // Swapping with a fresh Array1 leaves each cached array empty.
    for (Array1 *a :
         {&c.SpecXaxis,  &c.SpecXaxis2, &c.SumSpectrum, &c.SumSpectrum2,    &c.TofSpectrum,  &c.TofSpectrum2,
          &c.RawXaxis,   &c.RawCh1,     &c.RawCh2,      &c.StickX,          &c.StickY,       &c.StickX2,
          &c.StickY2,    &c.BorderX,    &c.BorderY,     &c.BorderHalfWidth, &c.SegmentXaxis, &c.BufXaxis,
          &c.WriteXaxis, &c.ImageX,     &c.ImageY,      &c.ImageZ})
        Array1().swap(*a);
    // The generation counters are raised so anything comparing a stored generation sees that the
    // axes changed.
    ++c.SpecXaxisGeneration;
    ++c.SpecXaxis2Generation;
    ++c.RawXaxisGeneration;
    for (Array2 *a : {&c.SegmentProfiles, &c.SegmentProfilesAll, &c.BufProfiles, &c.WriteProfiles})
        Array2().swap(*a);
    for (auto *traces : {&c.MathTraceSegment, &c.MathTraceBuf, &c.MathTraceWrite})
        for (Array1 &t : *traces)
            Array1().swap(t);
    c.ImageWidth = 0;
    c.ImageHeight = 0;
}

void readImsParameters(DataFileAccess &access, const char *path, TViewerGlobals &v)
{
    int mode = 0;
    // Without the attribute the mode is 0; only mode 2 goes on to read per-buf encoding.
    v.ImsOperationMode =
        access.getIntAttribute(path, "/TimingData", "ImsOperationMode", &mode) == VM_SUCCESS ? mode : 0;
    if (v.ImsOperationMode != 2)
        return;
    v.ImsEncUniform = true;
    // Per-buf values are read for at most kMaxImsBufs bufs; attribute names count bufs from 1.
    const int bufs = std::clamp(v.NbrBufs, 0, kMaxImsBufs);
    for (int b = 0; b < bufs; ++b) {
        const std::string buf = std::to_string(b + 1);
        int par1 = 0, par2 = 0;
        access.getIntAttribute(path, "/TimingData", ("ImsEncSeqPar1Buf" + buf).c_str(), &par1);
        // Without a stored Par2 the pair is built from the ImsEnc length, multiplier, tap and init
        // attributes; the sum is formed in 64 bits, then narrowed to int.
        if (access.getIntAttribute(path, "/TimingData", ("ImsEncSeqPar2Buf" + buf).c_str(), &par2) !=
            VM_SUCCESS) {
            int length = 0, multiplier = 0, tap = 0, init = 0;
            access.getIntAttribute(path, "/TimingData", "ImsEncSrLength", &length);
            access.getIntAttribute(path, "/TimingData", "ImsEncMultiplier", &multiplier);
            access.getIntAttribute(path, "/TimingData", ("ImsEncTap" + buf).c_str(), &tap);
            access.getIntAttribute(path, "/TimingData", ("ImsEncInitReg" + buf).c_str(), &init);
            par1 = int(int64_t(length) + 32 * int64_t(multiplier) + 2048 * int64_t(tap));
            par2 = init;
        }
        v.ImsEncSeqPar[0][b] = par1;
        v.ImsEncSeqPar[1][b] = par2;
        // Buf 0 is the reference: any buf with another pair clears ImsEncUniform.
        if (par1 != v.ImsEncSeqPar[0][0] || par2 != v.ImsEncSeqPar[1][0])
            v.ImsEncUniform = false;
    }
}

} // namespace corvix
