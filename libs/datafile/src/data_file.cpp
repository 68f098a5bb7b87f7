// SPDX-License-Identifier: GPL-3.0-or-later
#include "data_file.h"

#include "file_layout.h"
#include "h5_util.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <limits>

namespace corvix::datafile {

namespace {

// Sanity limits: beyond these a file is taken as damaged rather than sized for callers to allocate.
constexpr int64_t maxSamples = int64_t{1} << 24;
constexpr int64_t maxPeaks = int64_t{1} << 20;
constexpr int64_t maxIndex = int64_t{1} << 24;
constexpr int64_t maxCount = int64_t{1} << 30;

// Chunk cache per dataset: enough for several spectra or a write's peak block.
constexpr std::size_t chunkCacheBytes = std::size_t{32} << 20;
constexpr std::size_t tofCacheBytes = 0;
// Hash slots of a dataset's chunk cache (a prime well above the chunks of a usual read).
constexpr std::size_t chunkCacheSlots = 1021;

std::string join(const char *group, const char *name)
{
    return std::string(group) + "/" + name;
}

// An attribute that must be a non-negative count below the limit; absent gives the fallback.
bool countAttr(hid_t file, const char *group, const char *name, int64_t limit, int64_t fallback, int32_t &out)
{
    const auto value = readIntAttr(file, group, name);
    const int64_t v = value.value_or(fallback);
    if (v < 0 || v > limit)
        return false;
    out = static_cast<int32_t>(v);
    return true;
}

void readCalibration(hid_t file, const char *group, int32_t &mode, int32_t &count, double *params)
{
    mode = static_cast<int32_t>(readIntAttr(file, group, layout::attrCalibMode).value_or(0));
    const int64_t n = readIntAttr(file, group, layout::attrCalibNbrParams).value_or(0);
    count = static_cast<int32_t>(std::clamp<int64_t>(n, 0, layout::maxCalibParams));
    for (int i = 0; i < count; ++i) {
        const auto p = readDoubleAttr(file, group, layout::attrCalibParamPrefix + std::to_string(i + 1));
        params[i] = p.value_or(0.0);
    }
}

} // namespace

int DataFile::open(const std::string &path, std::unique_ptr<DataFile> &file)
{
    quietHdf5();
    if (H5Fis_hdf5(path.c_str()) <= 0)
        return VM_IO_ERROR;
    std::unique_ptr<DataFile> f(new DataFile());
    f->m_file = fileHandle(H5Fopen(path.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT));
    // A file a writer holds open is busy, not unreadable.
    if (!f->m_file)
        return openRefusedByWriter(path) ? VM_BUSY : VM_IO_ERROR;
    // Inside one process HDF5 shares an open file instead of locking it: a file that a writer of
    // this process holds is not read while it is being written.
    if (H5Fget_obj_count(f->m_file.get(), H5F_OBJ_FILE) > 1)
        return VM_BUSY;
    const int rc = f->readDescriptor();
    if (rc != VM_SUCCESS)
        return rc;
    file = std::move(f);
    return VM_SUCCESS;
}

int DataFile::attach(hid_t fileId, std::unique_ptr<DataFile> &file)
{
    std::unique_ptr<DataFile> f(new DataFile());
    f->m_borrowed = fileId;
    const int rc = f->readDescriptor();
    if (rc != VM_SUCCESS)
        return rc;
    file = std::move(f);
    return VM_SUCCESS;
}

int DataFile::checkDataset(const char *path, int rank, const hsize_t *expected, hsize_t *first,
                           hsize_t storedRows, uint8_t &flag)
{
    flag = 0;
    if (!pathExists(id(), path))
        return VM_SUCCESS;
    H5Handle ds = openDataset(id(), path);
    if (!ds)
        return VM_FILE_CORRUPT;
    const std::vector<hsize_t> dims = datasetDims(ds.get());
    if (static_cast<int>(dims.size()) != rank)
        return VM_FILE_CORRUPT;
    for (int i = 0; i < rank; ++i) {
        if (i == 0 && first) {
            *first = dims[0];
            continue;
        }
        if (dims[i] != expected[i])
            return VM_FILE_CORRUPT;
    }
    // The rows callers will read must have been written: a file can declare a huge extent
    // that no stored data backs.
    hsize_t needed = first ? std::min(storedRows, dims[0]) : dims[0];
    for (int i = 1; i < rank; ++i) {
        if (dims[i] != 0 && needed > std::numeric_limits<hsize_t>::max() / dims[i])
            return VM_FILE_CORRUPT;
        needed *= dims[i];
    }
    if (needed > 0 && storedElements(ds.get()) < needed)
        return notStored;
    flag = 1;
    return VM_SUCCESS;
}

int DataFile::readDescriptor()
{
    TH5Descriptor &d = m_descriptor;
    std::memset(&d, 0, sizeof d);
    const hid_t f = id();

    // Peak table first: it fixes the peak count. Peak tables and peak data are derived from the
    // TOF data and can be rebuilt, so a damaged one counts as absent rather than failing the file.
    if (readPeakTable() != VM_SUCCESS) {
        m_peakTable.clear();
        d.NbrPeaks = 0;
        d.HasPeakTable = 0;
    }

    if (!countAttr(f, layout::root, layout::attrNbrSamples, maxSamples, 0, d.NbrSamples) ||
        !countAttr(f, layout::root, layout::attrNbrSegments, maxIndex, 0, d.NbrSegments) ||
        !countAttr(f, layout::root, layout::attrNbrBufs, maxIndex, 0, d.NbrBufs) ||
        !countAttr(f, layout::root, layout::attrNbrWrites, maxIndex, 0, d.NbrWrites) ||
        !countAttr(f, layout::root, layout::attrNbrWaveforms, maxCount, 0, d.NbrWaveforms) ||
        !countAttr(f, layout::root, layout::attrNbrBlocks, maxCount, 0, d.NbrBlocks) ||
        !countAttr(f, layout::root, layout::attrNbrMemories, maxCount, 0, d.NbrMemories))
        return VM_FILE_CORRUPT;
    // Callers size buffers by these products (a buf/write profile has bufs x writes points). Each
    // count may be near 2^31, so the product saturates instead of overflowing.
    const auto product = [](std::initializer_list<int64_t> factors) {
        int64_t p = 1;
        for (int64_t factor : factors)
            if (__builtin_mul_overflow(p, factor, &p))
                return std::numeric_limits<int64_t>::max();
        return p;
    };
    if (product({d.NbrSamples, d.NbrSegments, d.NbrBufs}) > (int64_t{1} << 40) ||
        product({d.NbrBufs, d.NbrWrites}) > (int64_t{1} << 30))
        return VM_FILE_CORRUPT;

    // Every dataset must agree with the dimensions; the write extent may exceed the complete writes.
    const auto checkWrites = [&](hsize_t extent) { return extent >= static_cast<hsize_t>(d.NbrWrites); };
    hsize_t writes = 0;
    const hsize_t tofDims[4] = {0, hsize_t(d.NbrBufs), hsize_t(d.NbrSegments), hsize_t(d.NbrSamples)};
    const hsize_t peakDims[4] = {0, hsize_t(d.NbrBufs), hsize_t(d.NbrSegments), hsize_t(d.NbrPeaks)};
    struct Check
    {
        std::string path;
        int rank;
        const hsize_t *dims;
        uint8_t *flag;
    };
    const hsize_t sumDims[1] = {hsize_t(d.NbrSamples)};
    const hsize_t bufDims[2] = {0, hsize_t(d.NbrBufs)};
    uint8_t memoriesFlag = 0;
    const Check checks[] = {
        {join(layout::fullSpectra, layout::tofData), 4, tofDims, &d.HasTofData},
        {join(layout::fullSpectra2, layout::tofData), 4, tofDims, &d.HasTofData2},
        {join(layout::peakGroup, layout::peakData), 4, peakDims, &d.HasPeakData},
        {join(layout::peakGroup, layout::peakData2), 4, peakDims, &d.HasPeakData2},
        {join(layout::timing, layout::bufTimes), 2, bufDims, &d.HasBufTimes},
        {join(layout::timing, layout::nbrMemories), 2, bufDims, &memoriesFlag},
    };
    for (const Check &c : checks) {
        writes = 0;
        const int rc = checkDataset(c.path.c_str(), c.rank, c.dims, &writes, hsize_t(d.NbrWrites), *c.flag);
        if (rc == VM_SUCCESS && (!*c.flag || checkWrites(writes)))
            continue;
        *c.flag = 0;
        // Derived data is rebuilt by the peak-table writers; anything else damages the file.
        if (c.flag != &d.HasPeakData && c.flag != &d.HasPeakData2)
            return VM_FILE_CORRUPT;
    }
    if (!d.HasPeakTable)
        d.HasPeakData = d.HasPeakData2 = 0;
    const std::string sumPaths[2] = {join(layout::fullSpectra, layout::sumSpectrum),
                                     join(layout::fullSpectra2, layout::sumSpectrum)};
    // A sum spectrum that was never written counts as absent: it is added up from the TOF data.
    for (int k = 0; k < 2; ++k) {
        uint8_t &flag = k == 0 ? d.HasSumSpectrum : d.HasSumSpectrum2;
        const int rc = checkDataset(sumPaths[k].c_str(), 1, sumDims, nullptr, 0, flag);
        if (rc != VM_SUCCESS && rc != notStored)
            return VM_FILE_CORRUPT;
    }
    d.VariableNbrMemories = memoriesFlag;

    d.SecondTof = (d.HasTofData2 || d.HasPeakData2 || pathExists(f, layout::fullSpectra2)) ? 1 : 0;
    d.HasCh1RawData = pathExists(f, join(layout::rawGroup, layout::rawCh1)) ? 1 : 0;
    d.HasCh2RawData = pathExists(f, join(layout::rawGroup, layout::rawCh2)) ? 1 : 0;
    d.HasRawDataDesc = pathExists(f, join(layout::rawGroup, layout::rawDesc)) ? 1 : 0;
    d.HasOtherSpectrumData = pathExists(f, layout::otherSpectra) ? 1 : 0;
    d.HasAutoMassCalib = pathExists(f, join(layout::calibGroup, layout::writeCalib)) ? 1 : 0;

    const std::string logPath = join(layout::logGroup, layout::logEntries);
    if (pathExists(f, logPath)) {
        H5Handle ds = openDataset(f, logPath);
        const std::vector<hsize_t> dims = ds ? datasetDims(ds.get()) : std::vector<hsize_t>{};
        // The log is an annotation: a damaged one, or one declaring more entries than it stores,
        // counts as empty rather than failing the file.
        if (dims.size() == 1 && dims[0] <= static_cast<hsize_t>(maxCount) &&
            storedElements(ds.get()) >= dims[0])
            d.NbrLogEntries = static_cast<int32_t>(dims[0]);
    }

    const int64_t interleave = readIntAttr(f, layout::root, layout::attrSegmentInterleave).value_or(1);
    d.SegmentInterleave = static_cast<int16_t>(std::clamp<int64_t>(interleave, 0, 32767));
    d.DaqHardware = static_cast<int32_t>(readIntAttr(f, layout::root, layout::attrDaqHardware).value_or(0));
    d.DaqHardwareMode =
        static_cast<int32_t>(readIntAttr(f, layout::root, layout::attrDaqHardwareMode).value_or(0));
    readCalibration(f, layout::fullSpectra, d.MassCalibMode, d.NbrCalibParams, d.CalibParams);
    readCalibration(f, layout::fullSpectra2, d.MassCalibMode2, d.NbrCalibParams2, d.CalibParams2);
    d.TofPeriod =
        static_cast<double>(readIntAttr(f, layout::timing, layout::attrTofPeriod).value_or(0)) * 1e-9;
    d.BlockPeriod =
        static_cast<double>(readIntAttr(f, layout::timing, layout::attrBlockPeriod).value_or(0)) * 1e-9;
    m_sampleInterval = readDoubleAttr(f, layout::fullSpectra, layout::attrSampleInterval).value_or(0.0);
    d.SampleInterval = static_cast<float>(m_sampleInterval);
    d.SingleIonSignal = readFloatAttr(f, layout::fullSpectra, layout::attrSingleIonSignal).value_or(0.0f);
    d.SingleIonSignal2 = readFloatAttr(f, layout::fullSpectra2, layout::attrSingleIonSignal).value_or(0.0f);
    return VM_SUCCESS;
}

int DataFile::readPeakTable()
{
    TH5Descriptor &d = m_descriptor;
    const std::string tablePath = join(layout::peakGroup, layout::peakTable);
    if (!pathExists(id(), tablePath))
        return VM_SUCCESS;
    H5Handle ds = openDataset(id(), tablePath);
    const std::vector<hsize_t> dims = ds ? datasetDims(ds.get()) : std::vector<hsize_t>{};
    if (dims.size() != 1 || dims[0] > static_cast<hsize_t>(maxPeaks) || storedElements(ds.get()) < dims[0])
        return VM_FILE_CORRUPT;
    H5Handle fileType = typeHandle(H5Dget_type(ds.get()));
    if (!fileType || H5Tget_class(fileType.get()) != H5T_COMPOUND)
        return VM_FILE_CORRUPT;
    H5Handle type = peakParType();
    m_peakTable.resize(static_cast<std::size_t>(dims[0]));
    if (!m_peakTable.empty() &&
        H5Dread(ds.get(), type.get(), H5S_ALL, H5S_ALL, H5P_DEFAULT, m_peakTable.data()) < 0)
        return VM_FILE_CORRUPT;
    for (TPeakPar &p : m_peakTable)
        p.Label[sizeof p.Label - 1] = 0;
    d.NbrPeaks = static_cast<int32_t>(dims[0]);
    d.HasPeakTable = 1;
    return VM_SUCCESS;
}

hid_t DataFile::tofData(bool second)
{
    H5Handle &ds = m_tof[second ? 1 : 0];
    const bool present = second ? m_descriptor.HasTofData2 : m_descriptor.HasTofData;
    if (!ds && present) {
        // Uncompressed spectra are read straight into the caller's buffer when chunks bypass the
        // cache; compressed ones need it.
        H5Handle dapl = propertyHandle(H5Pcreate(H5P_DATASET_ACCESS));
        H5Pset_chunk_cache(dapl.get(), chunkCacheSlots, tofCacheBytes, 0.75);
        ds = openDataset(id(), join(second ? layout::fullSpectra2 : layout::fullSpectra, layout::tofData),
                         dapl.get());
    }
    return ds.get();
}

hid_t DataFile::peakData(bool second)
{
    H5Handle &ds = m_peak[second ? 1 : 0];
    const bool present = second ? m_descriptor.HasPeakData2 : m_descriptor.HasPeakData;
    if (!ds && present) {
        H5Handle dapl = propertyHandle(H5Pcreate(H5P_DATASET_ACCESS));
        H5Pset_chunk_cache(dapl.get(), chunkCacheSlots, chunkCacheBytes, 0.75);
        ds = openDataset(id(), join(layout::peakGroup, second ? layout::peakData2 : layout::peakData),
                         dapl.get());
    }
    return ds.get();
}

void DataFile::warmPeakData()
{
    for (const bool second : {false, true}) {
        if (second && !m_descriptor.SecondTof)
            break;
        const hid_t ds = peakData(second);
        if (ds < 0)
            continue;
        H5Handle dcpl = propertyHandle(H5Dget_create_plist(ds));
        H5Handle space = spaceHandle(H5Dget_space(ds));
        hsize_t chunk[4] = {};
        hsize_t dims[4] = {};
        if (!dcpl || !space || H5Pget_layout(dcpl.get()) != H5D_CHUNKED ||
            H5Pget_chunk(dcpl.get(), 4, chunk) != 4 || H5Sget_simple_extent_ndims(space.get()) != 4 ||
            H5Sget_simple_extent_dims(space.get(), dims, nullptr) != 4)
            continue;
        // The chunks a cache over three quarters full would not evict, in whole writes. HDF5 keeps
        // a chunk below 4 GB, so its size in bytes cannot overflow.
        hsize_t chunkBytes = sizeof(float);
        for (const hsize_t c : chunk)
            chunkBytes *= c;
        if (chunkBytes == 0 || dims[0] == 0)
            continue;
        const hsize_t maxChunks = std::min<hsize_t>(chunkCacheSlots, chunkCacheBytes / chunkBytes) * 3 / 4;
        hsize_t count[4] = {(dims[0] + chunk[0] - 1) / chunk[0], 0, 0, 0};
        hsize_t chunksPerWrite = 1;
        for (int i = 1; i < 4 && chunksPerWrite <= maxChunks; ++i) {
            count[i] = (dims[i] + chunk[i] - 1) / chunk[i];
            chunksPerWrite *= count[i];
        }
        if (chunksPerWrite == 0 || chunksPerWrite > maxChunks)
            continue;
        count[0] = std::min<hsize_t>(count[0], maxChunks / chunksPerWrite);
        const hsize_t start[4] = {0, 0, 0, 0};
        const hsize_t total[1] = {count[0] * chunksPerWrite};
        std::vector<float> sink(static_cast<std::size_t>(total[0]));
        H5Handle memSpace = spaceHandle(H5Screate_simple(1, total, nullptr));
        // A failed read leaves nothing behind: the reads that follow meet the fault themselves.
        if (memSpace && H5Sselect_hyperslab(space.get(), H5S_SELECT_SET, start, chunk, count, nullptr) >= 0)
            H5Dread(ds, H5T_NATIVE_FLOAT, memSpace.get(), space.get(), H5P_DEFAULT, sink.data());
    }
}

int DataFile::calibration(bool second, int write, int &mode, std::vector<double> &params)
{
    const TH5Descriptor &d = m_descriptor;
    mode = second ? d.MassCalibMode2 : d.MassCalibMode;
    const double *global = second ? d.CalibParams2 : d.CalibParams;
    params.assign(global, global + (second ? d.NbrCalibParams2 : d.NbrCalibParams));
    if (write < -1 || write >= d.NbrWrites)
        return VM_OUT_OF_BOUNDS;
    if (write < 0 || second || !d.HasAutoMassCalib)
        return VM_SUCCESS;
    constexpr hsize_t width = 1 + layout::maxCalibParams;
    if (!m_writeCalib) {
        // Rows of (count, p1 .. p16); a count below 0 means the write has no calibration of its own.
        H5Handle ds = openDataset(id(), join(layout::calibGroup, layout::writeCalib));
        const std::vector<hsize_t> dims = ds ? datasetDims(ds.get()) : std::vector<hsize_t>{};
        if (dims.size() != 2 || dims[1] != width || dims[0] > static_cast<hsize_t>(maxIndex))
            return VM_FILE_CORRUPT;
        m_writeCalibRows = dims[0];
        m_writeCalib = std::move(ds);
    }
    // Only the row of the write is read: the table may declare far more rows than the file holds.
    if (static_cast<hsize_t>(write) >= m_writeCalibRows)
        return VM_SUCCESS;
    double row[width] = {};
    const hsize_t start[2] = {static_cast<hsize_t>(write), 0};
    const hsize_t count[2] = {1, width};
    H5Handle fileSpace = spaceHandle(H5Dget_space(m_writeCalib.get()));
    H5Handle memSpace = spaceHandle(H5Screate_simple(2, count, nullptr));
    if (!fileSpace || !memSpace ||
        H5Sselect_hyperslab(fileSpace.get(), H5S_SELECT_SET, start, nullptr, count, nullptr) < 0 ||
        H5Dread(m_writeCalib.get(), H5T_NATIVE_DOUBLE, memSpace.get(), fileSpace.get(), H5P_DEFAULT, row) < 0)
        return VM_IO_ERROR;
    const double n = row[0];
    if (!(n >= 1 && n <= layout::maxCalibParams))
        return VM_SUCCESS;
    params.assign(row + 1, row + 1 + static_cast<std::size_t>(n));
    return VM_SUCCESS;
}

} // namespace corvix::datafile
