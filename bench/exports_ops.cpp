// SPDX-License-Identifier: GPL-3.0-or-later
// Timed runs of the exports and of their bare peers, driven by bench/exports.sh. Each prints
// "<name> <seconds>".
//   exports_ops andi FILE OUT MIN_INTENSITY       our continuum ANDI/MS export of every spectrum
//   exports_ops andi-peer FILE OUT MIN_INTENSITY  the same spectra read bare and written with netCDF
//   exports_ops mdf FILE OUTDIR                   our MDF export in TOF mode, one file per buf/write
#include "andi_export.h"
#include "data_file_access.h"
#include "datafile.h"
#include "export_runner.h"
#include "mdf_export.h"
#include "toollib.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <netcdf.h>
#include <string>
#include <vector>

namespace {

using namespace corvix;
using Clock = std::chrono::steady_clock;

// Elapsed steady-clock time since t0, in seconds as a double; for example, 1.25 s elapsed gives
// 1.25.
double seconds(Clock::time_point t0)
{
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// On any netCDF status other than NC_NOERR, prints the step label and the library's error text,
// then ends the whole process with status 1. The peer therefore stops at its first failing netCDF
// call, and the open file is not closed first.
void ok(int r, const char *what)
{
    if (r != NC_NOERR) {
        std::fprintf(stderr, "%s: %s\n", what, nc_strerror(r));
        std::exit(1);
    }
}

std::vector<float> peakMasses(const char *path, int peaks)
{
    // The table is sized to max(peaks, 0), so a negative count gives an empty vector instead of a
    // huge size_t. The library is asked for the table only when there is at least one peak.
    std::vector<TPeakPar> table(size_t(std::max(peaks, 0)));
    if (peaks > 0)
        VmGetPeakTableFromH5(path, 0, peaks, table.data());
    // Only the Mass of each peak entry is kept, in table order.
    std::vector<float> m;
    for (const auto &p : table)
        m.push_back(p.Mass);
    return m;
}

int andiOurs(const char *path, const char *out, double minIntensity)
{
    TH5Descriptor d{};
    // Any result other than 4 ends the run with status 1 before anything is timed.
    if (VmGetH5Descriptor(path, &d) != 4)
        return 1;
    AndiJob job;
    job.DataFile = path;
    job.Peaks = d.NbrPeaks;
    job.Samples = d.NbrSamples;
    job.Segments = d.NbrSegments;
    job.Bufs = d.NbrBufs;
    job.Writes = d.NbrWrites;
    // Continuum, not centroided: every kept sample of each spectrum is written, as the netCDF peer
    // does.
    job.Centroided = false;
    job.PeakMasses = peakMasses(path, d.NbrPeaks);
    // MassLow and MassHigh come from the peak masses. The peer takes the min and max of the same
    // list, so both keep the same mass window.
    andiPeakMassRange(job.PeakMasses, job.MassLow, job.MassHigh);
    job.MinIntensity = minIntensity;
    job.Calib.Mode = d.MassCalibMode;
    std::copy(std::begin(d.CalibParams), std::end(d.CalibParams), job.Calib.Params);
    job.NbrWaveforms = d.NbrWaveforms;
    job.NbrBlocks = d.NbrBlocks;
    job.NbrMemories = d.NbrMemories;
    // The descriptor's TofPeriod is multiplied by 1e9 for the job's nanosecond field.
    job.TofPeriodNs = d.TofPeriod * 1e9;
    DataFileAccess access;
    SilentProgress quiet;
    // The clock starts after the descriptor and peak table are read, so it covers building the
    // session and the export itself.
    const auto t0 = Clock::now();
    ExportSession session(path, quiet);
    // The outcome decides the exit status. On anything other than Done its message goes to stderr
    // and no time is printed.
    const ExportOutcome r = runExport(session, [&](ExportSession &s) { runAndiExport(access, job, out, s); });
    const double t = seconds(t0);
    if (r.kind != ExportOutcome::Done) {
        std::fprintf(stderr, "%s\n", r.message.c_str());
        return 1;
    }
    std::printf("andi %.6f\n", t);
    return 0;
}

// The same spectra, the same filter and the same scan variables, with the netCDF library alone.
int andiPeer(const char *path, const char *out, double minIntensity)
{
    TH5Descriptor d{};
    if (VmGetH5Descriptor(path, &d) != 4)
        return 1;
    const auto masses0 = peakMasses(path, d.NbrPeaks);
    const double low = *std::min_element(masses0.begin(), masses0.end());
    const double high = *std::max_element(masses0.begin(), masses0.end());
    const size_t n = size_t(d.NbrSamples);
    std::vector<float> mass(n), read(n), km, ki;
    // The mass axis is computed once, outside the timing, by calibrating each sample index i as a
    // time-of-flight index.
    for (size_t i = 0; i < n; ++i)
        mass[i] = float(VmTof2Mass(double(i), d.MassCalibMode, d.CalibParams));
    // From here on, the spectrum reads, the filtering and all netCDF writes are timed.
    const auto t0 = Clock::now();
    int id, scanDim, pointDim;
    ok(nc_create(out, NC_CLOBBER, &id), "create");
    // There is one scan per segment, buf and write; for example, 2 segments, 10 bufs and 3 writes
    // give 60 scans.
    const size_t scans = size_t(d.NbrSegments) * size_t(d.NbrBufs) * size_t(d.NbrWrites);
    ok(nc_def_dim(id, "scan_number", scans, &scanDim), "dim");
    // point_number is unlimited because the number of kept points is known only after every
    // spectrum has been filtered.
    ok(nc_def_dim(id, "point_number", NC_UNLIMITED, &pointDim), "dim");
    int vTime, vTotal, vIndex, vCount, vMass, vInt;
    ok(nc_def_var(id, "scan_acquisition_time", NC_DOUBLE, 1, &scanDim, &vTime), "var");
    ok(nc_def_var(id, "total_intensity", NC_DOUBLE, 1, &scanDim, &vTotal), "var");
    ok(nc_def_var(id, "scan_index", NC_INT, 1, &scanDim, &vIndex), "var");
    ok(nc_def_var(id, "point_count", NC_INT, 1, &scanDim, &vCount), "var");
    ok(nc_def_var(id, "mass_values", NC_FLOAT, 1, &pointDim, &vMass), "var");
    ok(nc_def_var(id, "intensity_values", NC_FLOAT, 1, &pointDim, &vInt), "var");
    // The file must leave define mode before any values can be put.
    ok(nc_enddef(id), "enddef");
    size_t points = 0, k = 0;
    // Writes are the outermost loop and segments the innermost, and k counts scans in that order,
    // so it is the scan's index along scan_number.
    for (int w = 0; w < d.NbrWrites; ++w)
        for (int b = 0; b < d.NbrBufs; ++b)
            for (int s = 0; s < d.NbrSegments; ++s, ++k) {
                // Each call reads one spectrum, with a range of one segment, one buf and one
                // write. Any result other than 4 returns 1 with the file still open.
                if (VmGetTofSpectrumFromH5(path, read.data(), s, s, b, b, w, w, true, true) != 4)
                    return 1;
                float top = 0;
                for (size_t i = 0; i < n; ++i)
                    if (mass[i] >= low && mass[i] <= high)
                        top = std::max(top, read[i]);
                km.clear();
                ki.clear();
                double total = 0;
                // A sample is kept only if it lies inside [low, high] and its intensity is at
                // least minIntensity. total sums only the kept intensities.
                for (size_t i = 0; i < n; ++i)
                    if (read[i] >= minIntensity && mass[i] >= low && mass[i] <= high) {
                        km.push_back(mass[i]);
                        ki.push_back(read[i]);
                        total += read[i];
                    }
                // The acquisition time is the scan counter itself, so the third scan gets 2.0.
                const double time = double(k);
                // first is the running offset into the point arrays. For example, if the first
                // scan keeps 5 points and the second keeps 3, the second scan gets index 5 and
                // count 3.
                const int first = int(points), count = int(km.size());
                ok(nc_put_var1_double(id, vTime, &k, &time), "put");
                ok(nc_put_var1_double(id, vTotal, &k, &total), "put");
                ok(nc_put_var1_int(id, vIndex, &k, &first), "put");
                ok(nc_put_var1_int(id, vCount, &k, &count), "put");
                // Scans with no kept points still get their index and count, but no point data is
                // written for them.
                if (count > 0) {
                    const size_t start = points, cnt = km.size();
                    ok(nc_put_vara_float(id, vInt, &start, &cnt, ki.data()), "put");
                    ok(nc_put_vara_float(id, vMass, &start, &cnt, km.data()), "put");
                }
                // The next scan's points start right after this one's.
                points += km.size();
            }
    // Closing is inside the timing, so the final flush to disk counts toward the time.
    ok(nc_close(id), "close");
    std::printf("andi %.6f\n", seconds(t0));
    return 0;
}

int mdfOurs(const char *path, const char *outDir)
{
    TH5Descriptor d{};
    if (VmGetH5Descriptor(path, &d) != 4)
        return 1;
    // Follows the same pattern as the ANDI run, but with an MdfJob; files are written under OUTDIR
    // with the base name "ours".
    MdfJob job;
    job.DataFile = path;
    job.Counts = {uint32_t(d.NbrPeaks),
                  uint32_t(d.NbrSamples),
                  uint32_t(d.NbrSegments),
                  uint32_t(d.NbrBufs),
                  uint32_t(d.NbrWrites),
                  true,
                  true};
    job.Mode = MdfJob::TofPerFile;
    // The sample range is inclusive, from the first sample to the last.
    job.Samples = {0, d.NbrSamples - 1};
    job.BasePath = std::string(outDir) + "/ours";
    DataFileAccess access;
    SilentProgress quiet;
    const auto t0 = Clock::now();
    ExportSession session(path, quiet);
    const ExportOutcome r = runExport(session, [&](ExportSession &s) { runMdfExport(access, job, s); });
    const double t = seconds(t0);
    // Unlike the ANDI run, a failed export prints nothing and only sets status 1.
    if (r.kind != ExportOutcome::Done)
        return 1;
    std::printf("mdf %.6f\n", t);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    // Fewer than four arguments gives status 2. Both ANDI modes need exactly five arguments; mdf
    // accepts four or more.
    if (argc < 4)
        return 2;
    const std::string mode = argv[1];
    // r stays 2 for an unknown mode or a wrong argument count.
    int r = 2;
    if (mode == "andi" && argc == 5)
        r = andiOurs(argv[2], argv[3], std::atof(argv[4]));
    else if (mode == "andi-peer" && argc == 5)
        r = andiPeer(argv[2], argv[3], std::atof(argv[4]));
    else if (mode == "mdf")
        r = mdfOurs(argv[2], argv[3]);
    // Reached on every path after argument checking, including failed runs.
    VmCloseAll();
    return r;
}
