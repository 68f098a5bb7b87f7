// SPDX-License-Identifier: GPL-3.0-or-later
// Timed runs of the mzML export and of its peers, driven by bench/mzml.sh. Each prints
// "<name> <seconds>". All work on every segment of every buf and write, TOF spectra (profile).
//   mzml_ops mzml FILE OUT   our mzML export (zlib arrays, index, checksums)
//   mzml_ops peer FILE       the bare library reads of the same spectra, the intensities as 64-bit
//                            floats compressed with zlib at the same level; the m/z array, the
//                            same for every spectrum, compressed once, as the export does
//   mzml_ops andi FILE OUT   the continuum ANDI/MS export of the same spectra (no filter)
#include "andi_export.h"
#include "data_file_access.h"
#include "datafile.h"
#include "export_runner.h"
#include "mzml/mzml_writer.h"
#include "mzml_export.h"
#include "toollib.h"

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>
#include <zlib.h>

namespace {

using namespace corvix;
using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point t0)
{
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

bool describe(const char *path, TH5Descriptor &d)
{
    if (VmGetH5Descriptor(path, &d) != 4 || d.NbrSamples <= 0) {
        std::fprintf(stderr, "cannot read %s\n", path);
        return false;
    }
    return true;
}

template <class Job> void fill(Job &job, const char *path, const TH5Descriptor &d)
{
    job.DataFile = path;
    job.Peaks = d.NbrPeaks;
    job.Samples = d.NbrSamples;
    job.Segments = d.NbrSegments;
    job.Bufs = d.NbrBufs;
    job.Writes = d.NbrWrites;
    job.Centroided = false;
    job.Selection = AndiSelection::All;
    job.Calib.Mode = d.MassCalibMode;
    std::copy(std::begin(d.CalibParams), std::end(d.CalibParams), job.Calib.Params);
    job.NbrWaveforms = d.NbrWaveforms;
    job.NbrBlocks = d.NbrBlocks;
    job.NbrMemories = d.NbrMemories;
    job.TofPeriodNs = d.TofPeriod * 1e9;
}

int report(const char *name, const ExportOutcome &r, double t)
{
    if (r.kind != ExportOutcome::Done) {
        std::fprintf(stderr, "%s: %s\n", name, r.message.c_str());
        return 1;
    }
    std::printf("%s %.6f\n", name, t);
    return 0;
}

int mzmlOurs(const char *path, const char *out)
{
    TH5Descriptor d{};
    if (!describe(path, d))
        return 1;
    MzmlJob job;
    fill(job, path, d);
    job.SoftwareVersion = "bench";
    DataFileAccess access;
    SilentProgress quiet;
    const auto t0 = Clock::now();
    ExportSession session(path, quiet);
    const ExportOutcome r = runExport(session, [&](ExportSession &s) { runMzmlExport(access, job, out, s); });
    return report("mzml", r, seconds(t0));
}

int mzmlPeer(const char *path)
{
    TH5Descriptor d{};
    if (!describe(path, d))
        return 1;
    MassCalibration calib;
    calib.Mode = d.MassCalibMode;
    std::copy(std::begin(d.CalibParams), std::end(d.CalibParams), calib.Params);
    const SampleRange r = mzmlProfileSamples(calib, d.NbrSamples);
    const size_t n = size_t(r.Last - r.First + 1);
    std::vector<float> read(size_t(d.NbrSamples));
    std::vector<double> mz(n), intensity(n);
    std::vector<unsigned char> zipped(compressBound(uLong(n * sizeof(double))));
    size_t bytes = 0;
    const auto t0 = Clock::now();
    auto zip = [&](const std::vector<double> &v) {
        uLongf size = uLongf(zipped.size());
        if (compress2(zipped.data(), &size, reinterpret_cast<const Bytef *>(v.data()),
                      uLong(n * sizeof(double)), mzml::kZlibLevel) != Z_OK)
            std::exit(1);
        bytes += size;
    };
    for (size_t i = 0; i < n; ++i)
        mz[i] = calib.massOf(double(r.First + int32_t(i)));
    zip(mz);
    for (int w = 0; w < d.NbrWrites; ++w)
        for (int b = 0; b < d.NbrBufs; ++b)
            for (int s = 0; s < d.NbrSegments; ++s) {
                if (VmGetTofSpectrumFromH5(path, read.data(), s, s, b, b, w, w, true, true) != 4)
                    return 1;
                for (size_t i = 0; i < n; ++i)
                    intensity[i] = double(read[size_t(r.First) + i]);
                zip(intensity);
            }
    const double t = seconds(t0);
    std::fprintf(stderr, "peer: %zu compressed bytes\n", bytes);
    std::printf("peer %.6f\n", t);
    return 0;
}

int andiOurs(const char *path, const char *out)
{
    TH5Descriptor d{};
    if (!describe(path, d))
        return 1;
    AndiJob job;
    fill(job, path, d);
    job.MassLow = -1e300; // every point, as the mzML export writes them
    job.MassHigh = 1e300;
    job.MinIntensity = -1e300;
    DataFileAccess access;
    SilentProgress quiet;
    const auto t0 = Clock::now();
    ExportSession session(path, quiet);
    const ExportOutcome r = runExport(session, [&](ExportSession &s) { runAndiExport(access, job, out, s); });
    return report("andi", r, seconds(t0));
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 3)
        return 2;
    const std::string mode = argv[1];
    int r = 2;
    if (mode == "mzml" && argc == 4)
        r = mzmlOurs(argv[2], argv[3]);
    else if (mode == "peer" && argc == 3)
        r = mzmlPeer(argv[2]);
    else if (mode == "andi" && argc == 4)
        r = andiOurs(argv[2], argv[3]);
    VmCloseAll();
    return r;
}
