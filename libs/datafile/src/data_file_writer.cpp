// SPDX-License-Identifier: GPL-3.0-or-later
#include "data_file_writer.h"

#include "calibration_attrs.h"
#include "datafile.h"
#include "dataset_factory.h"
#include "file_layout.h"
#include "file_registry.h"
#include "h5_util.h"
#include "log_entry.h"
#include "peak_integrator.h"
#include "text_slot.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <random>
#include <unistd.h>

namespace corvix::datafile {

namespace {

// Builds an HDF5 path such as "group/name"; used for the sum-spectrum path and each user source's
// group.
std::string join(const char *group, const char *name)
{
    return std::string(group) + "/" + name;
}

// Grows dim 0 of a dataset to at least n.
bool growTo(hid_t ds, hsize_t n)
{
    // Reads the current shape first. An empty result means the shape could not be read, which
    // counts as failure.
    std::vector<hsize_t> dims = datasetDims(ds);
    if (dims.empty())
        return false;
    // This function only grows a dataset and never shrinks it, so a repeated or older write index
    // leaves the extent alone. For example, dims {3,B,S,N} with n = 5 become {5,B,S,N}.
    if (dims[0] >= n)
        return true;
    dims[0] = n;
    // Only chunked datasets with unlimited maxima can be extended. A fixed dataset from
    // createFixed already covers every planned write, so the check above returns early for it.
    return H5Dset_extent(ds, dims.data()) >= 0;
}

// Writes one rectangular block of count elements at start. The file space selects the block, and
// the memory space describes the caller's buffer as a dense array of the same shape.
bool writeSlab(hid_t ds, int rank, const hsize_t *start, const hsize_t *count, hid_t memType,
               const void *data)
{
    H5Handle fileSpace = spaceHandle(H5Dget_space(ds));
    H5Handle memSpace = spaceHandle(H5Screate_simple(rank, count, nullptr));
    // The && chain stops at the first failing step. Both dataspaces are closed by their handles on
    // return either way.
    return fileSpace && memSpace &&
           H5Sselect_hyperslab(fileSpace.get(), H5S_SELECT_SET, start, nullptr, count, nullptr) >= 0 &&
           H5Dwrite(ds, memType, memSpace.get(), fileSpace.get(), H5P_DEFAULT, data) >= 0;
}

// Every dimension may grow without limit, so the initial dims (usually 0 rows) only set the
// starting size.
H5Handle createGrowing(hid_t loc, const std::string &name, hid_t type, std::vector<hsize_t> dims,
                       std::vector<hsize_t> chunk)
{
    std::vector<hsize_t> maxDims(dims.size(), H5S_UNLIMITED);
    // HDF5 rejects zero-sized chunk dimensions, so each one is raised to at least 1. For example,
    // chunk {1, B} with B = 0 becomes {1, 1}.
    for (auto &c : chunk)
        c = std::max<hsize_t>(c, 1);
    H5Handle space =
        spaceHandle(H5Screate_simple(static_cast<int>(dims.size()), dims.data(), maxDims.data()));
    H5Handle dcpl = propertyHandle(H5Pcreate(H5P_DATASET_CREATE));
    H5Pset_chunk(dcpl.get(), static_cast<int>(chunk.size()), chunk.data());
    return datasetHandle(
        H5Dcreate2(loc, name.c_str(), type, space.get(), H5P_DEFAULT, dcpl.get(), H5P_DEFAULT));
}

// A dataset of fixed size, contiguous and allocated at once: writing into it never changes any
// metadata, so an interrupted recording cannot damage what it holds.
H5Handle createFixed(hid_t loc, const std::string &name, hid_t type, const std::vector<hsize_t> &dims)
{
    // Passing no maximum dims makes the maximum equal to dims, so the dataset can never be
    // extended.
    H5Handle space = spaceHandle(H5Screate_simple(static_cast<int>(dims.size()), dims.data(), nullptr));
    H5Handle dcpl = propertyHandle(H5Pcreate(H5P_DATASET_CREATE));
    H5Pset_layout(dcpl.get(), H5D_CONTIGUOUS);
    H5Pset_alloc_time(dcpl.get(), H5D_ALLOC_TIME_EARLY);
    H5Pset_fill_time(dcpl.get(), H5D_FILL_TIME_NEVER); // unwritten space reads as zeros (sparse file)
    return datasetHandle(
        H5Dcreate2(loc, name.c_str(), type, space.get(), H5P_DEFAULT, dcpl.get(), H5P_DEFAULT));
}

// Creates an empty file of a new name beside path, ".name.XXXXXX.tmp", with O_EXCL and mode 0666
// so that the user's umask applies as to any file made by the program. A leftover of a killed run
// has a name of its own and never blocks the next one. Empty on failure, with the reason in error.
std::string createTemporaryBeside(const std::string &path, std::string &error)
{
    // This per-process counter is mixed into the seed, so two calls made close together in one
    // process still draw different names.
    static std::atomic<unsigned> serial{0};
    const std::filesystem::path target(path);
    const std::string stem = "." + target.filename().string() + ".";
    // The seed combines the system's random device, the process id and the counter.
    std::mt19937 rng(std::random_device{}() ^ (static_cast<unsigned>(getpid()) << 8) ^ serial.fetch_add(1));
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    // Only a name collision (EEXIST) leads to another try. Any other error stops at once, and the
    // loop gives up after 100 collisions.
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = stem;
        for (int i = 0; i < 6; ++i)
            name += letters[rng() % (sizeof letters - 1)];
        // For example, a path of "/data/run.h5" gives a name like "/data/.run.h5.aB3xYz.tmp" in
        // the same directory, so the later rename stays within one file system.
        const std::string temp = (target.parent_path() / (name + ".tmp")).string();
        const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            ::close(fd);
            return temp;
        }
        if (errno != EEXIST) {
            error = "cannot create " + temp + ": " + std::strerror(errno);
            return {};
        }
    }
    error = "cannot find a free temporary name beside " + path;
    return {};
}

} // namespace

// Holds all writer state. Every public method reaches it under the registry lock.
class DataFileWriter::Impl
{
  public:
    DataFileSettings s;
    H5Handle file;
    H5Handle tof[2];
    H5Handle peak[2];
    H5Handle bufTimes;
    H5Handle memories;
    H5Handle raw[2];
    H5Handle log;
    // userData, userPerWrite and userElements are parallel vectors indexed by the source number
    // that addUserDataSource returns.
    std::vector<H5Handle> userData;
    std::vector<bool> userPerWrite;
    std::vector<int> userElements;
    std::vector<TPeakPar> peakTable;
    // Each integrator exists only after setPeakTable has created that TOF's peak dataset.
    std::optional<PeakIntegrator> integrator[2];
    // sum holds the summed spectrum of committed writes. pendingSum collects the bufs of the write
    // in progress until completeWrite folds it in.
    std::vector<double> sum[2], pendingSum[2];
    std::vector<float> peakRow;
    // Writes below this count are committed. writeBuf and writeRawData refuse them.
    int completeWrites = 0;
    std::string target;    // the file's name
    std::string temporary; // its name until it is complete enough to be published; empty after

    bool open(const std::string &path, std::string &error);
    bool structure(std::string &error);
    // Moves the committed file to its name; true when it is there.
    bool publish()
    {
        // Already published, or never given a temporary name, so there is nothing to move.
        if (temporary.empty())
            return true;
        // If the rename fails, temporary stays set, so the destructor still removes the
        // unpublished file.
        if (std::rename(temporary.c_str(), target.c_str()) != 0)
            return false;
        temporary.clear();
        return true;
    }
    // Per-write data: fixed size when the number of writes is known, else growing by chunks.
    H5Handle perWrite(hid_t loc, const std::string &name, hid_t type, std::vector<hsize_t> dims,
                      std::vector<hsize_t> chunk)
    {
        // With a known number of writes, the leading dimension is set to that count and the chunk
        // shape is not used.
        if (s.plannedWrites > 0) {
            dims[0] = hsize_t(s.plannedWrites);
            return createFixed(loc, name, type, dims);
        }
        return createGrowing(loc, name, type, std::move(dims), std::move(chunk));
    }
    bool writeSpectra(int which, int write, int buf, const float *spectra);
};

bool DataFileWriter::Impl::open(const std::string &path, std::string &error)
{
    quietHdf5();
    const int S = s.nbrSegments, B = s.nbrBufs, N = s.nbrSamples;
    // Negative sizes are rejected. Each TOF accepts at most 16 calibration parameters.
    if (N < 0 || S < 0 || B < 0 || s.nbrRawSamples < 0 || s.calibParams.size() > 16 ||
        s.calibParams2.size() > 16) {
        error = "invalid dimensions";
        return false;
    }
    // The file is made under a temporary name and gets its own name only when its structure is
    // complete (publish), so a file of that name always opens.
    target = path;
    // On failure createTemporaryBeside has already filled in error.
    temporary = createTemporaryBeside(path, error);
    if (temporary.empty())
        return false;
    if (structure(error))
        return true;
    // The HDF5 file is closed before the half-built temporary file is deleted.
    file.reset();
    std::remove(temporary.c_str());
    temporary.clear();
    return false;
}

bool DataFileWriter::Impl::structure(std::string &error)
{
    const int S = s.nbrSegments, B = s.nbrBufs, N = s.nbrSamples;
    // Metadata reaches the file only at commits (creation and each completed write), so a recorder
    // killed in the middle of a write leaves the file as it was after the last complete one.
    H5Handle fapl = writerAccessList(true);
    // Truncates the empty placeholder made by createTemporaryBeside.
    file = fileHandle(H5Fcreate(temporary.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, fapl.get()));
    if (!file) {
        error = "cannot create " + temporary;
        return false;
    }
    const hid_t f = file.get();
    H5Handle root = groupHandle(H5Gopen2(f, "/", H5P_DEFAULT));
    // ok gathers every result. Later groups and datasets are still attempted after a failure, but
    // the function then reports failure.
    bool ok =
        writeIntAttr(root.get(), layout::attrVersion, layout::formatVersion) &&
        writeIntAttr(root.get(), layout::attrNbrSamples, N) &&
        writeIntAttr(root.get(), layout::attrNbrRawSamples, s.nbrRawSamples > 0 ? s.nbrRawSamples : N) &&
        writeIntAttr(root.get(), layout::attrNbrSegments, S) &&
        writeIntAttr(root.get(), layout::attrNbrBufs, B) &&
        writeIntAttr(root.get(), layout::attrNbrWrites, 0) &&
        writeIntAttr(root.get(), layout::attrNbrWaveforms, s.nbrWaveforms) &&
        writeIntAttr(root.get(), layout::attrNbrBlocks, s.nbrBlocks) &&
        writeIntAttr(root.get(), layout::attrNbrMemories, s.nbrMemories) &&
        writeIntAttr(root.get(), layout::attrNbrRuns, s.nbrRuns) &&
        writeIntAttr(root.get(), layout::attrCurrentRun, s.currentRun) &&
        writeIntAttr(root.get(), layout::attrDaqHardware, s.daqHardware) &&
        writeIntAttr(root.get(), layout::attrDaqHardwareMode, s.daqHardwareMode) &&
        writeIntAttr(root.get(), layout::attrSegmentInterleave, s.segmentInterleave) &&
        writeStringAttr(root.get(), "DAQ Hardware", s.daqHardwareText) &&
        writeFloatAttr(root.get(), "Corvix Version", s.softwareVersion) &&
        writeStringAttr(root.get(), "Corvix Build Date", s.buildDate) &&
        writeStringAttr(root.get(), "Timing Controller", s.timingController) &&
        writeStringAttr(root.get(), "Configuration File", s.configurationFile) &&
        writeStringAttr(root.get(), "IonMode", s.ionMode);

    H5Handle timing = groupHandle(H5Gcreate2(f, layout::timing, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT));
    ok = ok && timing && writeIntAttr(timing.get(), "TimingMode", s.timingMode) &&
         writeUint64Attr(timing.get(), "AcquisitionTimeZero", s.acquisitionTimeZero) &&
         writeIntAttr(timing.get(), layout::attrTofPeriod, s.tofPeriodNs) &&
         writeInt64Attr(timing.get(), layout::attrBlockPeriod, s.blockPeriodNs) &&
         writeIntAttr(timing.get(), "BlockDelay", s.blockDelayNs) &&
         writeIntAttr(timing.get(), "BlockPulseDelay", s.blockPulseDelayNs) &&
         writeIntAttr(timing.get(), "blockPulseDelay", s.blockPulseDelayNs) &&
         writeIntAttr(timing.get(), "BlockPulseWidth", s.blockPulseWidthNs) &&
         writeIntAttr(timing.get(), "StartDelay", s.startDelayNs) &&
         writeIntAttr(timing.get(), "HV1Width", s.hv1WidthNs) &&
         writeIntAttr(timing.get(), "HV2Width", s.hv2WidthNs);
    // Buf times form a {writes, B} array, chunked one write row at a time.
    bufTimes = perWrite(timing.get(), layout::bufTimes, H5T_IEEE_F64LE, {0, hsize_t(B)}, {1, hsize_t(B)});
    ok = ok && bufTimes;
    // Without variable memories no dataset is made, and writeBuf then skips the per-buf memory
    // count.
    if (s.variableMemories) {
        memories =
            perWrite(timing.get(), layout::nbrMemories, H5T_STD_I32LE, {0, hsize_t(B)}, {1, hsize_t(B)});
        ok = ok && memories;
    }

    const Dims4 tofDims{0, hsize_t(B), hsize_t(S), hsize_t(N)};
    // Builds one group for TOF 1 and, when secondTof is set, a second one for TOF 2, each with its
    // own calibration and single-ion signal.
    for (int which = 0; which < (s.secondTof ? 2 : 1); ++which) {
        const char *groupName = which ? layout::fullSpectra2 : layout::fullSpectra;
        H5Handle g = groupHandle(H5Gcreate2(f, groupName, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT));
        const auto &params = which ? s.calibParams2 : s.calibParams;
        ok = ok && g && writeDoubleAttr(g.get(), layout::attrSampleInterval, s.sampleInterval) &&
             writeFloatAttr(g.get(), layout::attrSingleIonSignal,
                            which ? s.singleIonSignal2 : s.singleIonSignal) &&
             writeCalibAttrs(g.get(), which ? s.calibMode2 : s.calibMode, params.data(),
                             static_cast<int>(params.size())) &&
             writeFloatAttr(g.get(), "MassCalibration R0", s.resolutionR0) &&
             writeFloatAttr(g.get(), "MassCalibration dm", s.resolutionDm) &&
             writeFloatAttr(g.get(), "MassCalibration m0", s.resolutionM0) &&
             writeCalibPoints(g.get(), 0, nullptr, nullptr, nullptr, nullptr);
        // Uncompressed spectra with a known number of writes get a fixed contiguous dataset. Every
        // other case gets a chunked block dataset with the chosen compression.
        tof[which] = s.plannedWrites > 0 && s.tofCompression == 0
                         ? perWrite(g.get(), layout::tofData, H5T_IEEE_F32LE,
                                    {0, hsize_t(B), hsize_t(S), hsize_t(N)}, {})
                         : createBlockDataset(g.get(), layout::tofData, tofDims, tofChunk(tofDims),
                                              s.tofCompression, H5T_IEEE_F32LE);
        // The in-memory sums are zeroed to N values for each TOF.
        sum[which].assign(static_cast<std::size_t>(N), 0.0);
        pendingSum[which].assign(static_cast<std::size_t>(N), 0.0);
        // Allocated now: rewriting the sum at each complete write then changes no metadata.
        const hsize_t sumDims[1] = {hsize_t(N)};
        H5Handle space = spaceHandle(H5Screate_simple(1, sumDims, nullptr));
        H5Handle sumDcpl = propertyHandle(H5Pcreate(H5P_DATASET_CREATE));
        H5Pset_alloc_time(sumDcpl.get(), H5D_ALLOC_TIME_EARLY);
        // The sum dataset's handle closes at the end of this loop iteration. completeWrite reopens
        // it by path each time.
        H5Handle sumDs = datasetHandle(H5Dcreate2(g.get(), layout::sumSpectrum, H5T_IEEE_F64LE, space.get(),
                                                  H5P_DEFAULT, sumDcpl.get(), H5P_DEFAULT));
        ok = ok && tof[which] && sumDs;
    }

    if (s.nbrRawSamples > 0) {
        H5Handle g = groupHandle(H5Gcreate2(f, layout::rawGroup, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT));
        // The 64-bit product cannot overflow. For example, 10 waveforms × 20 blocks = 200 gives
        // 16-bit samples. rawWidth16 applies the same rule, so the two must stay equal.
        const hid_t type =
            (static_cast<int64_t>(s.nbrWaveforms) * s.nbrBlocks < 256) ? H5T_STD_U16LE : H5T_STD_U32LE;
        // Each buf row holds all segments' raw samples back to back. For example, S = 2 and 1000
        // raw samples give 2000 values.
        const hsize_t len = hsize_t(S) * hsize_t(s.nbrRawSamples);
        for (int ch = 0; ch < (s.rawCh2 ? 2 : 1); ++ch) {
            raw[ch] = perWrite(g.get(), ch ? layout::rawCh2 : layout::rawCh1, type, {0, hsize_t(B), len},
                               {1, 1, len});
            ok = ok && raw[ch];
        }
    }

    // Every group that gets children later (here or through the library's writers) exists from the
    // start: the root group then never changes after the first commit.
    for (const char *group : {layout::peakGroup, layout::userGroup, layout::calibGroup}) {
        H5Handle g = groupHandle(H5Gcreate2(f, group, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT));
        ok = ok && g;
    }
    H5Handle logGroup = groupHandle(H5Gcreate2(f, layout::logGroup, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT));
    H5Handle logType = logEntryType();
    // The log starts empty and grows one entry per addLogEntry call, with chunks of 64 entries.
    log = createGrowing(logGroup.get(), layout::logEntries, logType.get(), {0}, {64});
    ok = ok && log;
    // The first commit makes the full structure durable before the file can be published.
    ok = ok && commitFile(f);
    if (!ok)
        error = "cannot write the file structure";
    return ok;
}

// spectra holds S × N floats, segment by segment. This step writes them to the [write][buf] row,
// adds them to the pending sum and, when peaks are set up, stores their integrals.
bool DataFileWriter::Impl::writeSpectra(int which, int write, int buf, const float *spectra)
{
    const hsize_t S = hsize_t(s.nbrSegments), N = hsize_t(s.nbrSamples);
    // The dataset is grown to include this write before the slab is selected, because a selection
    // outside the extent would fail.
    if (!growTo(tof[which].get(), hsize_t(write) + 1))
        return false;
    const hsize_t start[4] = {hsize_t(write), hsize_t(buf), 0, 0};
    const hsize_t count[4] = {1, 1, S, N};
    // With no segments or no samples there is nothing to write, and the empty selection is
    // skipped.
    if (S * N > 0 && !writeSlab(tof[which].get(), 4, start, count, H5T_NATIVE_FLOAT, spectra))
        return false;
    std::vector<double> &acc = pendingSum[which];
    // Every segment of the buf is added into the same N-bin pending sum.
    for (hsize_t seg = 0; seg < S; ++seg)
        for (hsize_t i = 0; i < N; ++i)
            acc[i] += spectra[seg * N + i];
    // Runs only after setPeakTable; before that, no peak data are produced.
    if (integrator[which] && peak[which]) {
        const hsize_t P = hsize_t(peakTable.size());
        // peakRow holds P integrals for each segment, laid out like the spectra: S rows of P.
        peakRow.resize(S * P);
        for (hsize_t seg = 0; seg < S; ++seg)
            integrator[which]->integrate(spectra + seg * N, peakRow.data() + seg * P);
        if (!growTo(peak[which].get(), hsize_t(write) + 1))
            return false;
        const hsize_t pcount[4] = {1, 1, S, P};
        if (S * P > 0 && !writeSlab(peak[which].get(), 4, start, pcount, H5T_NATIVE_FLOAT, peakRow.data()))
            return false;
    }
    return true;
}

DataFileWriter::DataFileWriter(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}

DataFileWriter::~DataFileWriter()
{
    // The lock is held because destroying Impl closes HDF5 handles.
    const std::lock_guard lock(registry().mutex());
    // A file never published is an abandoned start: it goes with its writer.
    const std::string temporary = m_impl->temporary;
    m_impl.reset();
    // The file is removed only after its handles are closed.
    if (!temporary.empty())
        std::remove(temporary.c_str());
}

std::unique_ptr<DataFileWriter> DataFileWriter::create(const std::string &path,
                                                       const DataFileSettings &settings, std::string *error)
{
    // HDF5 is built without thread safety: every use goes through the library's lock.
    const std::lock_guard lock(registry().mutex());
    auto impl = std::make_unique<Impl>();
    impl->s = settings;
    std::string reason;
    // On failure the reason goes to error only when the caller gave a place for it. The result is
    // then null.
    if (!impl->open(path, reason)) {
        if (error)
            *error = reason;
        return nullptr;
    }
    return std::unique_ptr<DataFileWriter>(new DataFileWriter(std::move(impl)));
}

const DataFileSettings &DataFileWriter::settings() const
{
    return m_impl->s;
}

bool DataFileWriter::setPeakTable(const std::vector<TPeakPar> &peaks)
{
    const std::lock_guard lock(registry().mutex());
    Impl &d = *m_impl;
    // Only one peak table is accepted, and only before the first complete write.
    if (d.peak[0] || d.completeWrites > 0)
        return false; // the table is fixed once peak data exist
    H5Handle g = openGroup(d.file.get(), layout::peakGroup);
    if (!g)
        return false;
    d.peakTable = peaks;
    // Each label is rewritten through the text-slot helpers, so the stored field holds exactly the
    // text they produce.
    for (TPeakPar &p : d.peakTable)
        copyTextSlot(p.Label, sizeof p.Label, slotText(p.Label, sizeof p.Label));
    // The table dataset is created even for an empty peak list. In that case there is no data to
    // write.
    const hsize_t n[1] = {hsize_t(peaks.size())};
    H5Handle space = spaceHandle(H5Screate_simple(1, n, nullptr));
    H5Handle type = peakParType();
    H5Handle table = datasetHandle(H5Dcreate2(g.get(), layout::peakTable, type.get(), space.get(),
                                              H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT));
    if (!table || (!peaks.empty() &&
                   H5Dwrite(table.get(), type.get(), H5S_ALL, H5S_ALL, H5P_DEFAULT, d.peakTable.data()) < 0))
        return false;
    // Peak data form {writes, B, S, P} arrays, one value for each peak of each segment.
    const Dims4 dims{0, hsize_t(d.s.nbrBufs), hsize_t(d.s.nbrSegments), hsize_t(peaks.size())};
    // The compression level comes from the masked bits of peakOptions. A level of 0 with known
    // writes allows the fixed layout.
    const int level = d.s.peakOptions & VM_OPT_COMPRESSION_MASK;
    for (int which = 0; which < (d.s.secondTof ? 2 : 1); ++which) {
        const char *name = which ? layout::peakData2 : layout::peakData;
        d.peak[which] = d.s.plannedWrites > 0 && level == 0
                            ? d.perWrite(g.get(), name, H5T_IEEE_F32LE, {0, dims[1], dims[2], dims[3]}, {})
                            : createBlockDataset(g.get(), name, dims, peakChunk(d.s.peakOptions, dims), level,
                                                 H5T_IEEE_F32LE);
        if (!d.peak[which])
            return false;
        // The integrator is built from the rewritten table and that TOF's calibration, sample
        // count, sample interval and single-ion signal.
        d.integrator[which].emplace(d.peakTable, which ? d.s.calibMode2 : d.s.calibMode,
                                    which ? d.s.calibParams2 : d.s.calibParams, d.s.nbrSamples,
                                    d.s.sampleInterval, which ? d.s.singleIonSignal2 : d.s.singleIonSignal);
    }
    return true;
}

bool DataFileWriter::writeBuf(int write, int buf, const float *spectra, const float *spectra2, double bufTime,
                              int nbrMemories)
{
    const std::lock_guard lock(registry().mutex());
    Impl &d = *m_impl;
    // The 64-bit product avoids overflow. When there are no segments or no samples, the spectra
    // pointers may be null.
    const bool empty = static_cast<int64_t>(d.s.nbrSegments) * d.s.nbrSamples == 0;
    // A committed write cannot change. The buf must lie in [0, nbrBufs), and TOF 2 data are
    // required only with a second TOF.
    if (write < d.completeWrites || buf < 0 || buf >= d.s.nbrBufs ||
        (!empty && (!spectra || (d.s.secondTof && !spectra2))))
        return false;
    // TOF 1 is written before TOF 2. A failure in either ends the call, and what was already
    // written for this write stays uncommitted.
    if (!d.writeSpectra(0, write, buf, spectra) ||
        (d.s.secondTof && !d.writeSpectra(1, write, buf, spectra2)))
        return false;
    // Buf time and memory count each fill one cell of a {writes, B} array.
    const hsize_t start[2] = {hsize_t(write), hsize_t(buf)};
    const hsize_t count[2] = {1, 1};
    if (!growTo(d.bufTimes.get(), hsize_t(write) + 1) ||
        !writeSlab(d.bufTimes.get(), 2, start, count, H5T_NATIVE_DOUBLE, &bufTime))
        return false;
    if (d.memories) {
        // A count of 0 or less falls back to the memory count in the settings.
        const int32_t m = nbrMemories > 0 ? nbrMemories : d.s.nbrMemories;
        if (!growTo(d.memories.get(), hsize_t(write) + 1) ||
            !writeSlab(d.memories.get(), 2, start, count, H5T_NATIVE_INT32, &m))
            return false;
    }
    return true;
}

bool DataFileWriter::rawWidth16() const
{
    return static_cast<int64_t>(m_impl->s.nbrWaveforms) * m_impl->s.nbrBlocks < 256;
}

bool DataFileWriter::writeRawData(int channel, int write, int buf, const void *samples)
{
    const std::lock_guard lock(registry().mutex());
    Impl &d = *m_impl;
    // channel is 1-based. A missing dataset means no raw data were set up, or channel 2 was not
    // enabled.
    if (channel < 1 || channel > 2 || !d.raw[channel - 1] || write < d.completeWrites || buf < 0 ||
        buf >= d.s.nbrBufs || !samples)
        return false;
    const hid_t ds = d.raw[channel - 1].get();
    const hsize_t start[3] = {hsize_t(write), hsize_t(buf), 0};
    const hsize_t count[3] = {1, 1, hsize_t(d.s.nbrSegments) * hsize_t(d.s.nbrRawSamples)};
    // Each call writes one whole buf row. The sample width follows rawWidth16, matching the type
    // chosen in structure.
    return growTo(ds, hsize_t(write) + 1) &&
           writeSlab(ds, 3, start, count, rawWidth16() ? H5T_NATIVE_UINT16 : H5T_NATIVE_UINT32, samples);
}

bool DataFileWriter::completeWrite(int write)
{
    const std::lock_guard lock(registry().mutex());
    Impl &d = *m_impl;
    // Committed writes cannot be completed again. A higher index may skip ahead, and the count
    // then jumps to write + 1.
    if (write < d.completeWrites)
        return false;
    // Every dataset must cover the write before readers are told about it.
    const auto grow = [&](H5Handle &h) { return !h || growTo(h.get(), hsize_t(write) + 1); };
    if (!grow(d.tof[0]) || !grow(d.tof[1]) || !grow(d.peak[0]) || !grow(d.peak[1]) || !grow(d.bufTimes) ||
        !grow(d.memories) || !grow(d.raw[0]) || !grow(d.raw[1]))
        return false;
    for (std::size_t i = 0; i < d.userData.size(); ++i)
        if (!growTo(d.userData[i].get(), hsize_t(write) + 1))
            return false;
    // The pending sums are folded into the committed sums and cleared. The whole sum spectrum is
    // then rewritten in place, with no new allocation.
    for (int which = 0; which < (d.s.secondTof ? 2 : 1); ++which) {
        for (std::size_t i = 0; i < d.sum[which].size(); ++i) {
            d.sum[which][i] += d.pendingSum[which][i];
            d.pendingSum[which][i] = 0;
        }
        H5Handle ds = openDataset(
            d.file.get(), join(which ? layout::fullSpectra2 : layout::fullSpectra, layout::sumSpectrum));
        if (!ds || (!d.sum[which].empty() && H5Dwrite(ds.get(), H5T_NATIVE_DOUBLE, H5S_ALL, H5S_ALL,
                                                      H5P_DEFAULT, d.sum[which].data()) < 0))
            return false;
    }
    // Two commits: the write's data and indexes first, then the count that makes it visible. An
    // interruption in the first leaves the write invisible, one in the second only the count.
    if (!commitFile(d.file.get()))
        return false;
    H5Handle root = groupHandle(H5Gopen2(d.file.get(), "/", H5P_DEFAULT));
    // NbrWrites becomes write + 1. For example, completing write 4 makes 5 writes visible.
    d.completeWrites = write + 1;
    return writeIntAttr(root.get(), layout::attrNbrWrites, d.completeWrites) && commitFile(d.file.get());
}

bool DataFileWriter::addLogEntry(int64_t timeStamp, const std::string &text)
{
    const std::lock_guard lock(registry().mutex());
    Impl &d = *m_impl;
    // The entry is zero-initialised, so unused bytes of the text slot are stored as zeros.
    LogEntry entry{};
    entry.timeStamp = timeStamp;
    copyTextSlot(entry.text, sizeof entry.text, text);
    const std::vector<hsize_t> dims = datasetDims(d.log.get());
    // The log must be one-dimensional. It is grown by exactly one entry.
    if (dims.size() != 1 || !growTo(d.log.get(), dims[0] + 1))
        return false;
    H5Handle type = logEntryType();
    // The new entry goes at the old length. For example, with 3 entries it is written at index 3.
    const hsize_t start[1] = {dims[0]};
    const hsize_t count[1] = {1};
    return writeSlab(d.log.get(), 1, start, count, type.get(), &entry);
}

int DataFileWriter::addUserDataSource(const std::string &name, int nbrElements, bool perWrite,
                                      const std::vector<std::string> &descriptions)
{
    const std::lock_guard lock(registry().mutex());
    Impl &d = *m_impl;
    // Returns -1 on bad input: a negative count, a name that is empty or over 255 characters, or
    // descriptions that are neither empty nor one per element.
    if (nbrElements < 0 || name.empty() || name.size() > 255 ||
        (!descriptions.empty() && descriptions.size() != static_cast<std::size_t>(nbrElements)))
        return -1;
    if (!pathExists(d.file.get(), layout::userGroup)) {
        H5Handle g =
            groupHandle(H5Gcreate2(d.file.get(), layout::userGroup, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT));
        if (!g)
            return -1;
    }
    char child[32];
    // Groups are named by their future index. For example, the third source becomes "Source0002".
    std::snprintf(child, sizeof child, "Source%04zu", d.userData.size());
    H5Handle g = groupHandle(H5Gcreate2(d.file.get(), join(layout::userGroup, child).c_str(), H5P_DEFAULT,
                                        H5P_DEFAULT, H5P_DEFAULT));
    if (!g || !writeStringAttr(g.get(), layout::attrSourceName, name) ||
        !writeIntAttr(g.get(), layout::attrSourceType, perWrite ? 1 : 0))
        return -1;
    const hsize_t E = hsize_t(nbrElements), B = hsize_t(d.s.nbrBufs);
    // Per-write sources are {writes, E} arrays. Others are {writes, B, E} arrays with one row per
    // buf.
    H5Handle data = perWrite ? d.perWrite(g.get(), layout::userData, H5T_IEEE_F64LE, {0, E}, {1, E})
                             : d.perWrite(g.get(), layout::userData, H5T_IEEE_F64LE, {0, B, E}, {1, B, E});
    if (!data)
        return -1;
    if (!descriptions.empty()) {
        // Descriptions are packed into zero-filled slots of layout::textSlot bytes each, and
        // stored as a fixed-length string array.
        std::vector<char> slots(descriptions.size() * layout::textSlot, 0);
        for (std::size_t i = 0; i < descriptions.size(); ++i)
            copyTextSlot(slots.data() + i * layout::textSlot, layout::textSlot, descriptions[i]);
        H5Handle type = fixedStringType(layout::textSlot);
        const hsize_t n[1] = {E};
        H5Handle space = spaceHandle(H5Screate_simple(1, n, nullptr));
        H5Handle info = datasetHandle(H5Dcreate2(g.get(), layout::userInfo, type.get(), space.get(),
                                                 H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT));
        if (!info || H5Dwrite(info.get(), type.get(), H5S_ALL, H5S_ALL, H5P_DEFAULT, slots.data()) < 0)
            return -1;
    }
    // The source is recorded only after every step has succeeded, so the returned index matches
    // its group name.
    d.userData.push_back(std::move(data));
    d.userPerWrite.push_back(perWrite);
    d.userElements.push_back(nbrElements);
    return static_cast<int>(d.userData.size()) - 1;
}

bool DataFileWriter::writeUserData(int source, int write, int buf, const double *values)
{
    const std::lock_guard lock(registry().mutex());
    Impl &d = *m_impl;
    // The buf bound uses at least 1, so buf 0 is accepted even when there are no bufs. Per-write
    // sources use buf only in this check.
    if (source < 0 || static_cast<std::size_t>(source) >= d.userData.size() || write < 0 || buf < 0 ||
        buf >= std::max(d.s.nbrBufs, 1) || !values)
        return false;
    const hid_t ds = d.userData[static_cast<std::size_t>(source)].get();
    const hsize_t E = hsize_t(d.userElements[static_cast<std::size_t>(source)]);
    // A source with no elements accepts any call without writing.
    if (E == 0)
        return true;
    if (!growTo(ds, hsize_t(write) + 1))
        return false;
    if (d.userPerWrite[static_cast<std::size_t>(source)]) {
        const hsize_t start[2] = {hsize_t(write), 0};
        const hsize_t count[2] = {1, E};
        return writeSlab(ds, 2, start, count, H5T_NATIVE_DOUBLE, values);
    }
    const hsize_t start[3] = {hsize_t(write), hsize_t(buf), 0};
    const hsize_t count[3] = {1, 1, E};
    return writeSlab(ds, 3, start, count, H5T_NATIVE_DOUBLE, values);
}

bool DataFileWriter::setCalibrationPoints(const std::vector<double> &masses,
                                          const std::vector<double> &timebins,
                                          const std::vector<double> &weights,
                                          const std::vector<std::string> &labels)
{
    const std::lock_guard lock(registry().mutex());
    const std::size_t n = masses.size();
    // All four lists must have the same length, and an empty set is allowed.
    if (timebins.size() != n || weights.size() != n || labels.size() != n)
        return false;
    std::vector<char> slots(n * layout::textSlot, 0);
    for (std::size_t i = 0; i < n; ++i)
        copyTextSlot(slots.data() + i * layout::textSlot, layout::textSlot, labels[i]);
    // Calibration points are written only to the TOF 1 group.
    H5Handle g = groupHandle(H5Gopen2(m_impl->file.get(), layout::fullSpectra, H5P_DEFAULT));
    return g && writeCalibPoints(g.get(), static_cast<int>(n), masses.data(), timebins.data(), weights.data(),
                                 slots.data());
}

bool DataFileWriter::setIntAttribute(const std::string &group, const std::string &name, int32_t value)
{
    const std::lock_guard lock(registry().mutex());
    // group is an HDF5 path to an existing group. The call fails when the group cannot be opened.
    H5Handle g = openGroup(m_impl->file.get(), group);
    return g && writeIntAttr(g.get(), name, value);
}

bool DataFileWriter::setStringAttribute(const std::string &group, const std::string &name,
                                        const std::string &value)
{
    const std::lock_guard lock(registry().mutex());
    H5Handle g = openGroup(m_impl->file.get(), group);
    return g && writeStringAttr(g.get(), name, value);
}

bool DataFileWriter::publish()
{
    const std::lock_guard lock(registry().mutex());
    // Commits first, so the file that appears under its final name holds the latest committed
    // state.
    return m_impl->file && commitFile(m_impl->file.get()) && m_impl->publish();
}

bool DataFileWriter::flush()
{
    const std::lock_guard lock(registry().mutex());
    // Commits pending metadata without renaming or closing the file.
    return m_impl->file && commitFile(m_impl->file.get());
}

bool DataFileWriter::close()
{
    const std::lock_guard lock(registry().mutex());
    Impl &d = *m_impl;
    // Every dataset handle is released before the file, so closing the file leaves no open objects
    // behind.
    for (auto &h : d.tof)
        h.reset();
    for (auto &h : d.peak)
        h.reset();
    for (auto &h : d.raw)
        h.reset();
    d.bufTimes.reset();
    d.memories.reset();
    d.log.reset();
    d.userData.clear();
    // Closing again after the file is gone reports success.
    if (!d.file)
        return true;
    const bool committed = commitFile(d.file.get());
    // Commit, close and publish all run even when an earlier step has failed, and the result is
    // true only if all three succeed.
    const bool closed = d.file.close();
    // A file still unpublished appears only now, complete and closed.
    return closed && committed && d.publish();
}

} // namespace corvix::datafile
