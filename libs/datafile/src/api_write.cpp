// SPDX-License-Identifier: GPL-3.0-or-later
// Writing calls of the data-file library. Each one changes only the groups it owns, writes new
// derived data completely before it replaces the old, and never rewrites TOF data.
#include "block_reader.h"
#include "calibration_attrs.h"
#include "datafile.h"
#include "dataset_factory.h"
#include "file_layout.h"
#include "file_registry.h"
#include "h5_util.h"
#include "log_entry.h"
#include "peak_fitter.h"
#include "peak_integrator.h"
#include "raw_rows.h"
#include "text_slot.h"
#include "write_session.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace corvix::datafile;

namespace {

// These limits apply to caller-supplied sizes: peak table length, calibration points and
// statistics per write. Requests above them are rejected as invalid parameters.
constexpr int maxPeaks = 1 << 20;
constexpr int maxPoints = 1 << 16;
constexpr int maxStats = 1 << 20;
// Suffix of the datasets that changePeakTable builds beside the current ones; they take the plain
// names only after a commit.
constexpr const char *newSuffix = ".new";

// True when all n values are finite. A count of zero or less reads nothing and gives true, so a
// null pointer with a zero count passes.
bool allFinite(const double *values, int n)
{
    for (int i = 0; i < n; ++i)
        if (!std::isfinite(values[i]))
            return false;
    return true;
}

// Opens the group at path, creating it with default properties when it does not exist yet; an
// empty handle reports failure.
H5Handle openOrCreateGroup(hid_t file, const char *path)
{
    if (pathExists(file, path))
        return openGroup(file, path);
    return groupHandle(H5Gcreate2(file, path, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT));
}

// True when no link of that name is reported or the link was deleted; false only when the delete
// itself fails.
bool unlinkIfExists(hid_t group, const std::string &name)
{
    return H5Lexists(group, name.c_str(), H5P_DEFAULT) <= 0 ||
           H5Ldelete(group, name.c_str(), H5P_DEFAULT) >= 0;
}

// Makes the peak values of one write from (table, calibration mode and parameters, samples, sample
// interval, single-ion signal).
using MakerFactory = std::function<std::unique_ptr<PeakValueMaker>(
    const std::vector<TPeakPar> &, int, const std::vector<double> &, int, double, double)>;

// Default factory of changePeakTable: plain peak sums by PeakIntegrator, the one maker
// integrateInto can feed with packed rows.
std::unique_ptr<PeakValueMaker> sumMaker(const std::vector<TPeakPar> &table, int mode,
                                         const std::vector<double> &params, int samples, double interval,
                                         double signal)
{
    return std::make_unique<PeakIntegrator>(table, mode, params, samples, interval, signal);
}

// The plain peak sums of one write from rows read straight from the file, each row's peak windows
// gathered into packedRow first; false (nothing to trust) when a row's chunk is not stored plainly.
template <typename RowPeaks>
bool sumMappedWrite(RawRows &raw, int write, int bufs, int segments, PeakIntegrator &sums,
                    std::vector<float> &packedRow, const RowPeaks &rowPeaks)
{
    // One buffer of packedSamples floats, reused for every row of the write.
    packedRow.resize(static_cast<std::size_t>(sums.packedSamples()));
    for (int b = 0; b < bufs; ++b)
        for (int s = 0; s < segments; ++s) {
            const unsigned char *row = raw.row(write, b, s);
            // A null row means this row cannot be taken straight from the file; returning false
            // makes the caller redo the whole write through the library reader.
            if (!row)
                return false;
            float *to = packedRow.data();
            // Spans are copied back to back. For example, spans starting at sample 100 with 5
            // samples and at 300 with 3 give a packed row of samples 100..104 followed by
            // 300..302.
            for (const SampleSpan &span : sums.spans()) {
                std::memcpy(to, row + static_cast<std::size_t>(span.first) * sizeof(float),
                            static_cast<std::size_t>(span.count()) * sizeof(float));
                to += span.count();
            }
            sums.integratePacked(packedRow.data(), rowPeaks(b, s));
        }
    return true;
}

// Integrates every complete write's spectra of one TOF into a new peak-data dataset.
int integrateInto(WriteSession &session, bool second, hid_t target, const std::vector<TPeakPar> &table,
                  const MakerFactory &factory, int64_t &done, int64_t total, VmProgressCallback callback,
                  void *user)
{
    DataFile &f = session.file();
    const TH5Descriptor &d = f.descriptor();
    const hid_t tof = f.tofData(second);
    if (tof < 0)
        return VM_NO_DATA;
    const int P = static_cast<int>(table.size());
    const std::size_t N = static_cast<std::size_t>(d.NbrSamples);
    std::vector<float> block;
    std::vector<float> peaks;
    std::vector<float> packedRow;
    RawRows raw;
    // Whether raw rows can be read from the file's pages is decided once per TOF; each row is
    // still checked inside sumMappedWrite.
    const bool mapped = raw.open(session.id(), tof);
    for (int w = 0; w < d.NbrWrites; ++w) {
        int mode = 0;
        std::vector<double> params;
        // Each write is integrated with its own calibration, so a fresh maker is built for every
        // write.
        int rc = f.calibration(second, w, mode, params);
        if (rc != VM_SUCCESS)
            return rc;
        const std::unique_ptr<PeakValueMaker> integrator =
            factory(table, mode, params, d.NbrSamples, f.sampleInterval(),
                    second ? d.SingleIonSignal2 : d.SingleIonSignal);
        // One write at a time, bounded blocks of bufs; the peak block of the write is written at once.
        // Every row of it is overwritten below, so it is sized once and never cleared.
        peaks.resize(static_cast<std::size_t>(d.NbrBufs) * d.NbrSegments * P);
        // The values of buf b, segment s start at (b * segments + s) * P; with 4 segments and 10
        // peaks, buf 1, segment 2 starts at 60.
        const auto rowPeaks = [&](int b, int s) {
            return peaks.data() + (static_cast<std::size_t>(b) * d.NbrSegments + s) * P;
        };
        // Only plain sums can work on packed rows; any other maker, such as a fitter, gets whole
        // spectra in the last branch.
        auto *sums = dynamic_cast<PeakIntegrator *>(integrator.get());
        // With no bufs, segments, samples or peaks, or with no peak window inside the spectrum,
        // the write's block is all zeros.
        if (d.NbrBufs <= 0 || d.NbrSegments <= 0 || N == 0 || P == 0 || (sums && sums->spans().empty())) {
            std::fill(peaks.begin(), peaks.end(), 0.0f); // no peak inside the spectrum
        } else if (sums && mapped &&
                   sumMappedWrite(raw, w, d.NbrBufs, d.NbrSegments, *sums, packedRow, rowPeaks)) {
            // done straight from the file's pages
        } else if (sums) {
            // Plain sums need only the samples inside the peak windows.
            rc = forEachPackedRow(
                tof, w, d.NbrBufs, d.NbrSegments, sums->spans(), static_cast<hsize_t>(sums->packedSamples()),
                block, [&](int b, int s, const float *row) { sums->integratePacked(row, rowPeaks(b, s)); });
            if (rc != VM_SUCCESS)
                return rc;
        } else {
            // Whole rows of every buf and segment of write w, samples 0 to N.
            const std::vector<BufRun> runs{{w, 0, d.NbrBufs - 1}};
            rc =
                forEachRow(tof, runs, {0, d.NbrSegments - 1}, 0, N, [&](int, int b, int s, const float *row) {
                    integrator->integrate(row, rowPeaks(b, s));
                });
            if (rc != VM_SUCCESS)
                return rc;
        }
        // An empty block (no peaks or no rows) writes nothing, but the write still counts toward
        // progress.
        if (!peaks.empty()) {
            const hsize_t start[4] = {hsize_t(w), 0, 0, 0};
            // The block fills write w of the target, laid out [writes][bufs][segments][peaks], in
            // a single write.
            const hsize_t count[4] = {1, hsize_t(d.NbrBufs), hsize_t(d.NbrSegments), hsize_t(P)};
            H5Handle fileSpace = spaceHandle(H5Dget_space(target));
            H5Handle memSpace = spaceHandle(H5Screate_simple(4, count, nullptr));
            if (H5Sselect_hyperslab(fileSpace.get(), H5S_SELECT_SET, start, nullptr, count, nullptr) < 0 ||
                H5Dwrite(target, H5T_NATIVE_FLOAT, memSpace.get(), fileSpace.get(), H5P_DEFAULT,
                         peaks.data()) < 0)
                return VM_IO_ERROR;
        }
        ++done;
        // Progress runs over both TOFs. With 10 writes and two TOFs, total is 20, so the fifth
        // write of the second TOF reports 15 of 20, that is 75 percent.
        if (callback &&
            callback(total > 0 ? 100.0 * static_cast<double>(done) / static_cast<double>(total) : 100.0,
                     user) != 0)
            return VM_ERROR; // the caller asked to stop; the old peak data stay
    }
    return VM_SUCCESS;
}

// Replaces the peak table and the peak data of each present TOF. It builds suffixed datasets,
// fills them through integrateInto, commits, and then moves each one onto its plain name.
// keepLayout reuses the creation properties of existing peak data.
int changePeakTable(const char *path, std::vector<TPeakPar> table, int options, VmProgressCallback callback,
                    void *user, const MakerFactory &factory = sumMaker, bool keepLayout = false)
{
    // The compression level is the masked part of options; only 0 to 9 are accepted.
    const int level = options & VM_OPT_COMPRESSION_MASK;
    if (level > 9)
        return VM_INVALID_PARAM;
    for (TPeakPar &p : table) {
        if (!std::isfinite(p.Mass) || !std::isfinite(p.LowBorder) || !std::isfinite(p.HighBorder))
            return VM_INVALID_VALUE;
        // Each label is read as slot text and copied back, so the stored field is exactly what
        // copyTextSlot writes for that text.
        copyTextSlot(p.Label, sizeof p.Label, slotText(p.Label, sizeof p.Label));
    }
    WriteSession session;
    int rc = session.open(path);
    if (rc != VM_SUCCESS)
        return rc;
    const TH5Descriptor d = session.file().descriptor();
    if (!d.HasTofData && !d.HasTofData2)
        return VM_NO_DATA;
    H5Handle group = openOrCreateGroup(session.id(), layout::peakGroup);
    if (!group)
        return VM_IO_ERROR;
    // Index 0 is the table, and 1 and 2 are the peak data of the first and second TOF, matching
    // which in the loop below.
    const std::string names[3] = {layout::peakTable, layout::peakData, layout::peakData2};
    // Leftovers of an interrupted run go first, on their own commit.
    for (const std::string &name : names)
        if (!unlinkIfExists(group.get(), name + newSuffix))
            return VM_IO_ERROR;
    if ((rc = session.commit()) != VM_SUCCESS)
        return rc;

    const hsize_t n[1] = {hsize_t(table.size())};
    H5Handle space = spaceHandle(H5Screate_simple(1, n, nullptr));
    H5Handle type = peakParType();
    H5Handle tableDs = datasetHandle(H5Dcreate2(group.get(), (names[0] + newSuffix).c_str(), type.get(),
                                                space.get(), H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT));
    // An empty table still gets its zero-length dataset; only the write is skipped.
    if (!tableDs || (!table.empty() &&
                     H5Dwrite(tableDs.get(), type.get(), H5S_ALL, H5S_ALL, H5P_DEFAULT, table.data()) < 0))
        return VM_IO_ERROR;
    const Dims4 dims{hsize_t(d.NbrWrites), hsize_t(d.NbrBufs), hsize_t(d.NbrSegments), hsize_t(table.size())};
    const bool tofs[2] = {d.HasTofData != 0, d.HasTofData2 != 0};
    // Writes times the number of present TOFs; done is shared by both calls of integrateInto so
    // progress is continuous.
    const int64_t total = int64_t{d.NbrWrites} * ((tofs[0] ? 1 : 0) + (tofs[1] ? 1 : 0));
    int64_t done = 0;
    for (int which = 0; which < 2; ++which) {
        if (!tofs[which])
            continue;
        H5Handle ds;
        // The old creation property list is used only with keepLayout and an existing dataset of
        // that name; otherwise the new dataset is made from options.
        H5Handle old = keepLayout ? openDataset(group.get(), names[1 + which]) : H5Handle();
        H5Handle oldDcpl = old ? propertyHandle(H5Dget_create_plist(old.get())) : H5Handle();
        if (oldDcpl) {
            // Same table, so the old chunking and filters fit the new values.
            const hsize_t maxDims[4] = {H5S_UNLIMITED, H5S_UNLIMITED, H5S_UNLIMITED, H5S_UNLIMITED};
            H5Handle blockSpace = spaceHandle(H5Screate_simple(4, dims.data(), maxDims));
            ds = datasetHandle(H5Dcreate2(group.get(), (names[1 + which] + newSuffix).c_str(), H5T_IEEE_F32LE,
                                          blockSpace.get(), H5P_DEFAULT, oldDcpl.get(), H5P_DEFAULT));
        } else {
            ds = createBlockDataset(group.get(), names[1 + which] + newSuffix, dims, peakChunk(options, dims),
                                    level, H5T_IEEE_F32LE);
        }
        if (!ds)
            return VM_IO_ERROR;
        rc = integrateInto(session, which == 1, ds.get(), table, factory, done, total, callback, user);
        // On an error or a stop request the function returns before the swap, so the old datasets
        // keep their plain names. Suffixed leftovers are removed at the start of the next run.
        if (rc != VM_SUCCESS)
            return rc;
    }
    tableDs.reset();
    // The new datasets are complete in the file before the old ones are replaced.
    if ((rc = session.commit()) != VM_SUCCESS)
        return rc;
    // For each of the three names the old dataset is unlinked and the new one moved onto the name.
    // A TOF that is absent has no suffixed dataset, so its old peak data are removed without
    // replacement.
    for (int i = 0; i < 3; ++i) {
        const std::string fresh = names[i] + newSuffix;
        if (!unlinkIfExists(group.get(), names[i]))
            return VM_IO_ERROR;
        if (H5Lexists(group.get(), fresh.c_str(), H5P_DEFAULT) > 0 &&
            H5Lmove(group.get(), fresh.c_str(), group.get(), names[i].c_str(), H5P_DEFAULT, H5P_DEFAULT) < 0)
            return VM_IO_ERROR;
    }
    group.reset();
    return session.close();
}

} // namespace

namespace {

// The table of per-write calibrations, rows of (parameter count, p1 .. p16), created with one row
// per write (fill -1: no calibration of its own) or grown to the writes of the file.
int openWriteCalibTable(hid_t file, int writes, H5Handle &group, H5Handle &ds)
{
    group = openOrCreateGroup(file, layout::calibGroup);
    if (!group)
        return VM_IO_ERROR;
    constexpr hsize_t width = 1 + layout::maxCalibParams;
    // An existing table must be two-dimensional with the expected width. It is grown to the file's
    // writes and never shrunk.
    if (H5Lexists(group.get(), layout::writeCalib, H5P_DEFAULT) > 0) {
        ds = openDataset(group.get(), layout::writeCalib);
        const std::vector<hsize_t> dims = ds ? datasetDims(ds.get()) : std::vector<hsize_t>{};
        if (dims.size() != 2 || dims[1] != width)
            return VM_FILE_CORRUPT;
        if (dims[0] < hsize_t(writes)) {
            const hsize_t grown[2] = {hsize_t(writes), width};
            if (H5Dset_extent(ds.get(), grown) < 0)
                return VM_IO_ERROR;
        }
    } else {
        const hsize_t dims[2] = {hsize_t(writes), width}, maxDims[2] = {H5S_UNLIMITED, width};
        // Chunks hold up to 1024 rows, and at least 1 even for a file with no writes.
        const hsize_t chunk[2] = {std::max<hsize_t>(1, std::min<hsize_t>(hsize_t(writes), 1024)), width};
        H5Handle space = spaceHandle(H5Screate_simple(2, dims, maxDims));
        H5Handle dcpl = propertyHandle(H5Pcreate(H5P_DATASET_CREATE));
        const double fill = -1.0;
        H5Pset_chunk(dcpl.get(), 2, chunk);
        H5Pset_fill_value(dcpl.get(), H5T_NATIVE_DOUBLE, &fill);
        // The fill is applied at allocation, so every unwritten row reads -1 as its count, meaning
        // the write has no calibration of its own.
        H5Pset_fill_time(dcpl.get(), H5D_FILL_TIME_ALLOC);
        ds = datasetHandle(H5Dcreate2(group.get(), layout::writeCalib, H5T_IEEE_F64LE, space.get(),
                                      H5P_DEFAULT, dcpl.get(), H5P_DEFAULT));
    }
    return ds ? VM_SUCCESS : VM_IO_ERROR;
}

// Stores the calibrations of a run of writes, given as rows of (parameter count, p1 .. p16) with
// a count below 1 for a write that keeps its calibration, and the fit statistics of each stored
// write (replaced as a whole; none: count 0). The rows go into the parameter table in one write,
// the statistics into the statistics table (a row per write: count, then the values) in another:
// a dataset per write cost more to create or remove than all the fitting of that write.
// Statistics datasets of single writes, from files written before the table, are removed for
// the writes stored, so a write never has two sets.
class WriteCalibStore
{
  public:
    // Row width of both the parameter table and the caller's rows: a count plus the maximum number
    // of parameters.
    static constexpr hsize_t width = 1 + layout::maxCalibParams;

    WriteCalibStore(hid_t group, hid_t table, int nbrStats)
        : m_group(group), m_table(table), m_nbrStats(nbrStats)
    {
    }

    // The order matters. prepare notes the single-write statistics datasets, the rows are written,
    // those datasets are then deleted only for stored rows, and the statistics table is written
    // last. The first failure skips every later step.
    int store(int firstWrite, int count, const double *rows, const double *stats)
    {
        if (!prepare(firstWrite, count))
            return VM_IO_ERROR;
        int rc = storeRows(firstWrite, count, rows);
        for (int k = 0; k < count && rc == VM_SUCCESS; ++k)
            if (rows[static_cast<std::size_t>(k) * width] >= 1 && m_hasLegacyStats[std::size_t(k)] &&
                H5Ldelete(m_group, legacyName(firstWrite + k).c_str(), H5P_DEFAULT) < 0)
                rc = VM_IO_ERROR;
        return rc == VM_SUCCESS ? storeStats(firstWrite, count, rows, stats) : rc;
    }

  private:
    // Name of the single-write statistics dataset of a write: the table's name followed by the
    // write number.
    static std::string legacyName(int write)
    {
        return std::string(layout::writeCalibStats) + std::to_string(write);
    }

    // Notes which writes of firstWrite .. firstWrite + count - 1 have a statistics dataset of their
    // own: names of the form WriteStatistics<w>, w written as std::to_string does (other names,
    // the table among them, are not such datasets).
    bool prepare(int firstWrite, int count)
    {
        // The flags are reset on each call, one per row of the run; a negative count gives no
        // flags.
        m_first = firstWrite;
        m_hasLegacyStats.assign(std::size_t(std::max(count, 0)), false);
        const auto collect = [](hid_t, const char *name, const H5L_info_t *, void *data) -> herr_t {
            auto &self = *static_cast<WriteCalibStore *>(data);
            const std::size_t prefix = std::strlen(layout::writeCalibStats);
            const std::size_t length = std::strlen(name);
            // This skips the table itself (a name equal to the prefix), names with another start,
            // and numbers with a leading zero such as the prefix followed by 012. Only names
            // legacyName could produce are matched.
            if (length <= prefix || std::strncmp(name, layout::writeCalibStats, prefix) != 0 ||
                (name[prefix] == '0' && length > prefix + 1))
                return 0;
            int write = 0;
            const auto [end, ec] = std::from_chars(name + prefix, name + length, write);
            // from_chars must consume the whole rest of the name. Numbers outside the run, or too
            // large for int, are ignored.
            if (ec == std::errc() && end == name + length && write >= self.m_first &&
                write - self.m_first < int(self.m_hasLegacyStats.size()))
                self.m_hasLegacyStats[std::size_t(write - self.m_first)] = true;
            return 0;
        };
        return H5Literate(m_group, H5_INDEX_NAME, H5_ITER_NATIVE, nullptr, collect, this) >= 0;
    }

    // Selects, in a space of rows, the runs of stored rows (count >= 1) over columns [0, columns).
    static bool selectStoredRows(hid_t space, int firstWrite, int count, const double *rows, hsize_t columns)
    {
        // Starting from an empty selection, each run of stored rows is OR-ed in. For example,
        // counts 2, 0, 5 at firstWrite 10 select rows 10 and 12 as two separate runs.
        if (H5Sselect_none(space) < 0)
            return false;
        for (int k = 0; k < count;) {
            if (rows[static_cast<std::size_t>(k) * width] < 1) {
                ++k;
                continue;
            }
            const int begin = k;
            while (k < count && rows[static_cast<std::size_t>(k) * width] >= 1)
                ++k;
            const hsize_t start[2] = {hsize_t(firstWrite + begin), 0},
                          block[2] = {hsize_t(k - begin), columns};
            if (H5Sselect_hyperslab(space, H5S_SELECT_OR, start, nullptr, block, nullptr) < 0)
                return false;
        }
        return true;
    }

    // The stored rows, unused parameters zero, written as one selection of runs of rows.
    int storeRows(int firstWrite, int count, const double *rows)
    {
        // Rows are packed in the same order as the selection, so the k-th packed row lands on the
        // k-th selected file row. Counts 2 and 5 give 2, p1, p2, then zeros, and 5, p1 .. p5, then
        // zeros.
        std::vector<double> packed;
        H5Handle fileSpace = spaceHandle(H5Dget_space(m_table));
        if (!fileSpace || !selectStoredRows(fileSpace.get(), firstWrite, count, rows, width))
            return VM_IO_ERROR;
        for (int k = 0; k < count; ++k) {
            const double *row = rows + static_cast<std::size_t>(k) * width;
            if (row[0] < 1)
                continue;
            const int n = static_cast<int>(row[0]);
            packed.push_back(n);
            packed.insert(packed.end(), row + 1, row + 1 + n);
            packed.insert(packed.end(), width - 1 - n, 0.0);
        }
        // When no row is stored nothing is written, and the empty selection is never used.
        if (packed.empty())
            return VM_SUCCESS;
        const hsize_t memCount[2] = {packed.size() / width, width};
        H5Handle memSpace = spaceHandle(H5Screate_simple(2, memCount, nullptr));
        return memSpace && H5Dwrite(m_table, H5T_NATIVE_DOUBLE, memSpace.get(), fileSpace.get(), H5P_DEFAULT,
                                    packed.data()) >= 0
                   ? VM_SUCCESS
                   : VM_IO_ERROR;
    }

    // The statistics table: float64 [writes][columns], both extendible, fill 0 (a write without
    // statistics has count 0). Created on the first statistics; without statistics and without a
    // table there is nothing to clear.
    H5Handle statsTable(hsize_t columns, bool create)
    {
        const std::vector<hsize_t> params = datasetDims(m_table);
        // The statistics table takes its row count from the parameter table.
        const hsize_t writes = params.empty() ? 0 : params[0];
        if (H5Lexists(m_group, layout::writeCalibStats, H5P_DEFAULT) > 0) {
            H5Handle ds = openDataset(m_group, layout::writeCalibStats);
            const std::vector<hsize_t> dims = ds ? datasetDims(ds.get()) : std::vector<hsize_t>{};
            if (dims.size() != 2 || dims[1] < 1)
                return {};
            // An existing table is only ever grown, never narrowed, so a wider table from earlier,
            // longer statistics keeps its columns.
            if (dims[0] < writes || dims[1] < columns) {
                const hsize_t grown[2] = {std::max(dims[0], writes), std::max(dims[1], columns)};
                if (H5Dset_extent(ds.get(), grown) < 0)
                    return {};
            }
            return ds;
        }
        if (!create)
            return {};
        const hsize_t dims[2] = {writes, columns}, maxDims[2] = {H5S_UNLIMITED, H5S_UNLIMITED};
        // Chunks are up to 256 rows by 16 columns.
        const hsize_t chunk[2] = {std::max<hsize_t>(1, std::min<hsize_t>(writes, 256)), 16};
        H5Handle space = spaceHandle(H5Screate_simple(2, dims, maxDims));
        H5Handle dcpl = propertyHandle(H5Pcreate(H5P_DATASET_CREATE));
        const double fill = 0.0;
        if (!space || !dcpl || H5Pset_chunk(dcpl.get(), 2, chunk) < 0 ||
            H5Pset_fill_value(dcpl.get(), H5T_NATIVE_DOUBLE, &fill) < 0)
            return {};
        return datasetHandle(H5Dcreate2(m_group, layout::writeCalibStats, H5T_IEEE_F64LE, space.get(),
                                        H5P_DEFAULT, dcpl.get(), H5P_DEFAULT));
    }

    // Count and values of every stored write in one write of the table, each row zero-padded to
    // the table's width so nothing of longer statistics stored before is left behind.
    int storeStats(int firstWrite, int count, const double *rows, const double *stats)
    {
        // Only stored rows (count >= 1) get a statistics row; rows that keep their calibration
        // keep their statistics too.
        int stored = 0;
        for (int k = 0; k < count; ++k)
            stored += rows[static_cast<std::size_t>(k) * width] >= 1;
        if (stored == 0)
            return VM_SUCCESS;
        const bool exists = H5Lexists(m_group, layout::writeCalibStats, H5P_DEFAULT) > 0;
        // With neither a table nor statistics there is nothing to clear. With a table, stored rows
        // are rewritten, with count 0 when there are no statistics.
        if (!exists && m_nbrStats == 0)
            return VM_SUCCESS;
        H5Handle ds = statsTable(1 + hsize_t(m_nbrStats), true);
        const std::vector<hsize_t> dims = ds ? datasetDims(ds.get()) : std::vector<hsize_t>{};
        // A failure on an existing table is reported as a corrupt file; a failure to create a new
        // one is reported as an I/O error.
        if (dims.size() != 2)
            return exists ? VM_FILE_CORRUPT : VM_IO_ERROR;
        const hsize_t columns = dims[1];
        // Rows are zero-filled to the table's width. For example, 3 statistics in a 6-column table
        // give the count 3, the three values, then two zeros.
        std::vector<double> packed(static_cast<std::size_t>(stored) * columns, 0.0);
        double *row = packed.data();
        for (int k = 0; k < count; ++k) {
            if (rows[static_cast<std::size_t>(k) * width] < 1)
                continue;
            row[0] = m_nbrStats;
            if (m_nbrStats > 0)
                std::copy_n(stats + static_cast<std::size_t>(k) * m_nbrStats, m_nbrStats, row + 1);
            row += columns;
        }
        H5Handle fileSpace = spaceHandle(H5Dget_space(ds.get()));
        if (!fileSpace || !selectStoredRows(fileSpace.get(), firstWrite, count, rows, columns))
            return VM_IO_ERROR;
        const hsize_t memCount[2] = {hsize_t(stored), columns};
        H5Handle memSpace = spaceHandle(H5Screate_simple(2, memCount, nullptr));
        return memSpace && H5Dwrite(ds.get(), H5T_NATIVE_DOUBLE, memSpace.get(), fileSpace.get(), H5P_DEFAULT,
                                    packed.data()) >= 0
                   ? VM_SUCCESS
                   : VM_IO_ERROR;
    }

    // Group and parameter table are ids borrowed from the caller's handles, which must stay open
    // while the store is used.
    hid_t m_group;
    hid_t m_table;
    int m_nbrStats;
    int m_first = 0;
    std::vector<bool> m_hasLegacyStats; // by write from m_first
};

} // namespace

extern "C" {

// Validates the count and pointer, then replaces the peak table with a copy of the given peaks and
// recomputes the peak sums of every write.
int VmChangePeakTable2(const char *path, const TPeakPar *peaks, int nbrPeaks, int options,
                       VmProgressCallback callback, void *user)
{
    if (nbrPeaks < 0 || nbrPeaks > maxPeaks || (nbrPeaks > 0 && !peaks))
        return VM_INVALID_PARAM;
    return guarded([&]() -> int {
        return changePeakTable(path, std::vector<TPeakPar>(peaks, peaks + nbrPeaks), options, callback, user);
    });
}

// Reads the peak table of another file through the registry, then applies it to path the same way
// as VmChangePeakTable2.
int VmChangePeakTableFromFile2(const char *path, const char *sourcePath, int options,
                               VmProgressCallback callback, void *user)
{
    if (!sourcePath)
        return VM_INVALID_PARAM;
    return guarded([&]() -> int {
        std::vector<TPeakPar> table;
        const int rc = registry().withFile(sourcePath, [&](DataFile &f) -> int {
            table = f.peakTable();
            return VM_SUCCESS;
        });
        if (rc != VM_SUCCESS)
            return rc;
        return changePeakTable(path, std::move(table), options, callback, user);
    });
}

// Rebuilds the peak data with a PeakFitter per write, keeping the current table and the old
// dataset layout. Only the low eight bits are allowed, and the two lowest may not both be set. A
// file without a peak table gives VM_NO_DATA.
int VmMultiPeakFitIntegration(const char *path, int options, VmProgressCallback callback, void *user)
{
    // options are the multi-peak fit's option bits (shape, asymmetry, what to optimise, constraints).
    if ((options & ~0xFF) != 0 || (options & 3) == 3)
        return VM_INVALID_PARAM;
    return guarded([&]() -> int {
        std::vector<TPeakPar> table;
        const int rc = registry().withFile(path, [&](DataFile &f) -> int {
            if (!f.descriptor().HasPeakTable)
                return VM_NO_DATA;
            table = f.peakTable();
            return VM_SUCCESS;
        });
        if (rc != VM_SUCCESS)
            return rc;
        const MakerFactory fitter = [options](const std::vector<TPeakPar> &t, int mode,
                                              const std::vector<double> &p, int samples, double interval,
                                              double signal) {
            return std::unique_ptr<PeakValueMaker>(
                std::make_unique<PeakFitter>(t, mode, p, samples, interval, signal, options));
        };
        // Fixed options are passed to changePeakTable in place of the fit bits, which reach the
        // fitter only through the factory.
        return changePeakTable(path, std::move(table), 4, callback, user, fitter, true);
    });
}

// Appends one entry with its time stamp and text to the log dataset. On first use it creates the
// group and an empty extendible dataset.
int VmH5AddLogEntry(const char *path, const char *text, int64_t timeStamp)
{
    if (!text)
        return VM_INVALID_PARAM;
    return guarded([&]() -> int {
        WriteSession session;
        int rc = session.open(path);
        if (rc != VM_SUCCESS)
            return rc;
        H5Handle group = openOrCreateGroup(session.id(), layout::logGroup);
        if (!group)
            return VM_IO_ERROR;
        H5Handle type = logEntryType();
        H5Handle ds;
        if (H5Lexists(group.get(), layout::logEntries, H5P_DEFAULT) > 0) {
            ds = openDataset(group.get(), layout::logEntries);
            H5Handle fileType = ds ? typeHandle(H5Dget_type(ds.get())) : H5Handle();
            // An existing log must have exactly the entry type and one dimension; anything else is
            // treated as a corrupt file.
            if (!fileType || H5Tequal(fileType.get(), type.get()) <= 0 || datasetDims(ds.get()).size() != 1)
                return VM_FILE_CORRUPT;
        } else {
            const hsize_t zero[1] = {0}, unlimited[1] = {H5S_UNLIMITED}, chunk[1] = {64};
            H5Handle space = spaceHandle(H5Screate_simple(1, zero, unlimited));
            H5Handle dcpl = propertyHandle(H5Pcreate(H5P_DATASET_CREATE));
            H5Pset_chunk(dcpl.get(), 1, chunk);
            ds = datasetHandle(H5Dcreate2(group.get(), layout::logEntries, type.get(), space.get(),
                                          H5P_DEFAULT, dcpl.get(), H5P_DEFAULT));
        }
        if (!ds)
            return VM_IO_ERROR;
        LogEntry entry{};
        entry.timeStamp = timeStamp;
        copyTextSlot(entry.text, sizeof entry.text, text);
        // The dataset is grown by one row and the entry is written into the new last row, so a log
        // of 7 entries gets its entry at row 7.
        const hsize_t old = datasetDims(ds.get())[0];
        const hsize_t grown[1] = {old + 1};
        const hsize_t start[1] = {old}, count[1] = {1};
        if (H5Dset_extent(ds.get(), grown) < 0)
            return VM_IO_ERROR;
        H5Handle fileSpace = spaceHandle(H5Dget_space(ds.get()));
        H5Handle memSpace = spaceHandle(H5Screate_simple(1, count, nullptr));
        if (H5Sselect_hyperslab(fileSpace.get(), H5S_SELECT_SET, start, nullptr, count, nullptr) < 0 ||
            H5Dwrite(ds.get(), type.get(), memSpace.get(), fileSpace.get(), H5P_DEFAULT, &entry) < 0)
            return VM_IO_ERROR;
        ds.reset();
        group.reset();
        rc = session.close();
        return rc;
    });
}

// Writes the calibration attributes and points of the full spectra. nbrParams 0 leaves the
// attributes as they are and changes only the points. Every number must be finite.
int VmH5SetMassCalibEx(const char *path, int mode, int nbrParams, const double *params, int nbrPoints,
                       const double *masses, const double *timebins, const double *weights,
                       const char *labels)
{
    if (nbrParams < 0 || nbrParams > layout::maxCalibParams || (nbrParams > 0 && !params) || nbrPoints < 0 ||
        nbrPoints > maxPoints || (nbrPoints > 0 && (!masses || !timebins || !weights)))
        return VM_INVALID_PARAM;
    // allFinite with a zero count accepts the null pointers that the checks above allow.
    if (!allFinite(params, nbrParams) || !allFinite(masses, nbrPoints) || !allFinite(timebins, nbrPoints) ||
        !allFinite(weights, nbrPoints))
        return VM_INVALID_VALUE;
    return guarded([&]() -> int {
        WriteSession session;
        int rc = session.open(path);
        if (rc != VM_SUCCESS)
            return rc;
        H5Handle group = openOrCreateGroup(session.id(), layout::fullSpectra);
        if (!group)
            return VM_IO_ERROR;
        // Without parameters only the points change (the recorder form of this call).
        if (nbrParams > 0 && !writeCalibAttrs(group.get(), mode, params, nbrParams))
            return VM_IO_ERROR;
        if (!writeCalibPoints(group.get(), nbrPoints, masses, timebins, weights, labels))
            return VM_IO_ERROR;
        group.reset();
        return session.close();
    });
}

// Stores the three resolution values as float attributes of the full-spectra group; non-finite
// input is refused before the file is opened.
int VmH5SetResolutionParams(const char *path, float R0, float m0, float dm)
{
    if (!std::isfinite(R0) || !std::isfinite(m0) || !std::isfinite(dm))
        return VM_INVALID_VALUE;
    return guarded([&]() -> int {
        WriteSession session;
        int rc = session.open(path);
        if (rc != VM_SUCCESS)
            return rc;
        H5Handle group = openOrCreateGroup(session.id(), layout::fullSpectra);
        if (!group)
            return VM_IO_ERROR;
        if (!writeFloatAttr(group.get(), "MassCalibration R0", R0) ||
            !writeFloatAttr(group.get(), "MassCalibration m0", m0) ||
            !writeFloatAttr(group.get(), "MassCalibration dm", dm))
            return VM_IO_ERROR;
        group.reset();
        return session.close();
    });
}

// Stores one write's calibration and statistics through WriteCalibStore as a run of one row;
// segment and buf must both be -1.
int VmH5SetMassCalibDynamic(const char *path, int segment, int buf, int write, int nbrParams,
                            const double *params, int nbrStats, const double *stats)
{
    if (segment != -1 || buf != -1)
        return VM_INVALID_PARAM; // calibrations are kept per write
    if (nbrParams < 1 || nbrParams > layout::maxCalibParams || !params || nbrStats < 0 ||
        nbrStats > maxStats || (nbrStats > 0 && !stats))
        return VM_INVALID_PARAM;
    if (!allFinite(params, nbrParams) || !allFinite(stats, nbrStats))
        return VM_INVALID_VALUE;
    return guarded([&]() -> int {
        WriteSession session;
        int rc = session.open(path);
        if (rc != VM_SUCCESS)
            return rc;
        const int writes = session.file().nbrWrites();
        if (write < 0 || write >= writes)
            return VM_OUT_OF_BOUNDS;
        H5Handle group, table;
        rc = openWriteCalibTable(session.id(), writes, group, table);
        if (rc == VM_SUCCESS) {
            // Parameters after nbrParams stay zero. The count column is at least 1, so the row is
            // always stored.
            double row[WriteCalibStore::width] = {double(nbrParams)};
            std::copy(params, params + nbrParams, row + 1);
            rc = WriteCalibStore(group.get(), table.get(), nbrStats).store(write, 1, row, stats);
        }
        if (rc != VM_SUCCESS)
            return rc;
        table.reset();
        group.reset();
        return session.close();
    });
}

// Stores the calibrations of writes firstWrite .. firstWrite + count - 1, given as rows of width
// columns, with nbrStats statistics per row.
int VmH5SetMassCalibDynamicBlock(const char *path, int firstWrite, int count, const double *rows,
                                 int nbrStats, const double *stats)
{
    constexpr int width = 1 + layout::maxCalibParams;
    if (count < 0 || (count > 0 && !rows) || nbrStats < 0 || nbrStats > maxStats || (nbrStats > 0 && !stats))
        return VM_INVALID_PARAM;
    for (int k = 0; k < count; ++k) {
        const double *row = rows + static_cast<std::size_t>(k) * width;
        // The count column must be finite and at most the parameter maximum. Counts below 1,
        // including negatives and fractions such as 0.5, mean keep; a count of 1 or more must be
        // whole, so 2.5 is refused.
        if (!std::isfinite(row[0]) || row[0] > layout::maxCalibParams)
            return VM_INVALID_PARAM;
        const int n = row[0] >= 1 ? static_cast<int>(row[0]) : 0;
        if (n != row[0] && n > 0)
            return VM_INVALID_PARAM;
        // Parameters and statistics are checked only for rows that will be stored.
        if (n > 0 && (!allFinite(row + 1, n) ||
                      (nbrStats > 0 && !allFinite(stats + static_cast<std::size_t>(k) * nbrStats, nbrStats))))
            return VM_INVALID_VALUE;
    }
    return guarded([&]() -> int {
        WriteSession session;
        int rc = session.open(path);
        if (rc != VM_SUCCESS)
            return rc;
        const int writes = session.file().nbrWrites();
        // An empty block changes nothing, but the file is still opened and closed.
        if (count == 0)
            return session.close();
        // The test is written as count > writes - firstWrite so that firstWrite + count cannot
        // overflow.
        if (firstWrite < 0 || firstWrite >= writes || count > writes - firstWrite)
            return VM_OUT_OF_BOUNDS;
        H5Handle group, table;
        rc = openWriteCalibTable(session.id(), writes, group, table);
        if (rc == VM_SUCCESS)
            rc = WriteCalibStore(group.get(), table.get(), nbrStats).store(firstWrite, count, rows, stats);
        if (rc != VM_SUCCESS)
            return rc;
        table.reset();
        group.reset();
        return session.close();
    });
}

} // extern "C"
