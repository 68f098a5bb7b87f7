// SPDX-License-Identifier: GPL-3.0-or-later
// The data-file library side of the h5py comparison: times the reads and the peak-table change
// on a given file and prints "name seconds" lines (best of a few runs), and the floor of a sum of
// spectra (plain HDF5 reads and a vectorised sum).
#include "datafile.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <hdf5.h>
#include <string>
#include <vector>

namespace {

double best(int runs, const std::function<void()> &fn)
{
    double result = 1e30;
    for (int i = 0; i < runs; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        fn();
        result =
            std::min(result, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    return result;
}

void check(int rc, const char *what)
{
    if (rc != VM_SUCCESS) {
        std::fprintf(stderr, "%s failed: %d\n", what, rc);
        std::exit(1);
    }
}

// The floor of a sum of spectra: plain HDF5 reads of one write at a time into a reused buffer and
// a float-to-double sum the compiler vectorises, nothing else.
void readAndSumFloor(const char *path, int w1, int w2, int samples)
{
    const hid_t file = H5Fopen(path, H5F_ACC_RDONLY, H5P_DEFAULT);
    const hid_t dapl = H5Pcreate(H5P_DATASET_ACCESS);
    H5Pset_chunk_cache(dapl, 1021, 0, 0.75);
    const hid_t ds = H5Dopen2(file, "/FullSpectra/TofData", dapl);
    const hid_t fileSpace = H5Dget_space(ds);
    hsize_t dims[4] = {};
    H5Sget_simple_extent_dims(fileSpace, dims, nullptr);
    const hsize_t count[4] = {1, dims[1], dims[2], dims[3]};
    const hid_t memSpace = H5Screate_simple(4, count, nullptr);
    const std::size_t n = static_cast<std::size_t>(samples);
    std::vector<float> block(static_cast<std::size_t>(dims[1] * dims[2]) * n);
    std::vector<double> acc(n, 0.0);
    for (int w = w1; w <= w2; ++w) {
        const hsize_t start[4] = {hsize_t(w), 0, 0, 0};
        H5Sselect_hyperslab(fileSpace, H5S_SELECT_SET, start, nullptr, count, nullptr);
        if (H5Dread(ds, H5T_NATIVE_FLOAT, memSpace, fileSpace, H5P_DEFAULT, block.data()) < 0) {
            std::fputs("floor read failed\n", stderr);
            std::exit(1);
        }
        for (std::size_t r = 0; r < block.size(); r += n) {
            double *__restrict a = acc.data();
            const float *__restrict row = block.data() + r;
#pragma GCC ivdep
            for (std::size_t i = 0; i < n; ++i)
                a[i] += row[i];
        }
    }
    volatile double sink = acc[n / 2];
    (void)sink;
    H5Sclose(memSpace);
    H5Sclose(fileSpace);
    H5Dclose(ds);
    H5Pclose(dapl);
    H5Fclose(file);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 3) {
        std::fputs("usage: datafile_ops reads|open|peaktable|tables FILE | bigtable FILE PEAKS\n", stderr);
        return 2;
    }
    const std::string mode = argv[1];
    const char *path = argv[2];
    TH5Descriptor d{};
    if (mode == "open") {
        // Open, descriptor, first spectrum and sum spectrum of a file not yet open.
        std::vector<float> spectrum;
        std::vector<double> sum;
        const double t = best(5, [&] {
            VmCloseAll();
            check(VmGetH5Descriptor(path, &d), "descriptor");
            spectrum.resize(static_cast<std::size_t>(d.NbrSamples));
            sum.resize(spectrum.size());
            check(VmGetTofSpectrumFromH5(path, spectrum.data(), 0, 0, 0, 0, 0, 0, false, true),
                  "first spectrum");
            check(VmGetSumSpectrumFromH5(path, sum.data(), true), "sum spectrum");
        });
        std::printf("open %.6f\n", t);
        return 0;
    }
    if (mode == "bigtable" && argc > 3) {
        // A peak table of PEAKS narrow peaks spread over the samples of a small file.
        check(VmGetH5Descriptor(path, &d), "descriptor");
        const int peaks = std::atoi(argv[3]);
        std::vector<TPeakPar> table(static_cast<std::size_t>(std::max(peaks, 0)));
        for (int i = 0; i < peaks; ++i) {
            TPeakPar &p = table[static_cast<std::size_t>(i)];
            std::snprintf(p.Label, sizeof p.Label, "p%d", i);
            p.Mass = 1.0f + 100.0f * float(i) / float(peaks);
            p.LowBorder = p.Mass - 0.001f;
            p.HighBorder = p.Mass + 0.001f;
        }
        check(VmChangePeakTable2(path, table.data(), peaks, 0, nullptr, nullptr), "peak table change");
        return 0;
    }
    check(VmGetH5Descriptor(path, &d), "descriptor");
    const int S = d.NbrSegments, B = d.NbrBufs, W = d.NbrWrites, P = d.NbrPeaks;
    if (mode == "reads") {
        // Each read twice: freshly opened (our chunk cache empty) and warm (after one warm-up call).
        std::vector<float> out(static_cast<std::size_t>(std::max(d.NbrSamples, P * std::max(S, B * W))));
        // Sums over every spectrum of the file.
        const int w1 = 0, w2 = W - 1;
        std::printf("spectra_count %d\n", S * B * (w2 - w1 + 1));
        const auto both = [&](const char *name, const std::function<void()> &fn) {
            const double cold = best(3, [&] {
                VmCloseAll();
                check(VmGetH5Descriptor(path, &d), "descriptor");
                fn();
            });
            fn();
            std::printf("%s_cold %.6f\n%s_warm %.6f\n", name, cold, name, best(3, fn));
        };
        // The library's sum and the floor alternate, so both see the same load and page cache.
        const auto ours = [&] {
            check(VmGetTofSpectrumFromH5(path, out.data(), 0, S - 1, 0, B - 1, w1, w2, false, false),
                  "sum of spectra");
        };
        const auto floor = [&] { readAndSumFloor(path, w1, w2, d.NbrSamples); };
        const auto timed = [](const std::function<void()> &fn) { return best(1, fn); };
        double sumCold = 1e30, floorCold = 1e30, sumWarm = 1e30, floorWarm = 1e30;
        for (int round = 0; round < 3; ++round) {
            VmCloseAll();
            sumCold = std::min(sumCold, timed([&] {
                                   check(VmGetH5Descriptor(path, &d), "descriptor");
                                   ours();
                               }));
            floorCold = std::min(floorCold, timed(floor));
            sumWarm = std::min(sumWarm, timed(ours));
            floorWarm = std::min(floorWarm, timed(floor));
        }
        std::printf("sum_spectra_cold %.6f\nsum_spectra_warm %.6f\n", sumCold, sumWarm);
        std::printf("sum_floor_cold %.6f\nsum_floor_warm %.6f\n", floorCold, floorWarm);
        both("segment_profile", [&] {
            check(VmGetSegmentProfileFromH5(path, out.data(), -1, 0, B - 1, 0, W - 1, false),
                  "segment profile");
        });
        both("bufwrite_profile",
             [&] { check(VmGetBufWriteProfileFromH5(path, out.data(), -1, 0, S - 1), "buf/write profile"); });
        return 0;
    }
    if (mode == "peaktable") {
        std::vector<TPeakPar> table(static_cast<std::size_t>(P));
        check(VmGetPeakParametersFromH5(path, table.data(), -1), "peak table");
        const double t = best(1, [&] {
            check(VmChangePeakTable2(path, table.data(), P, 4 + 512 + 1024, nullptr, nullptr),
                  "peak table change");
        });
        std::printf("change_peak_table %.6f\n", t);
        return 0;
    }
    if (mode == "tables") {
        // Peak table and log as the viewer read them before (one call per entry) and now (blocks).
        std::vector<TPeakPar> table(static_cast<std::size_t>(P));
        std::printf("peaks %d\nlog_entries %d\n", P, d.NbrLogEntries);
        std::printf("peak_table_each %.6f\n", best(3, [&] {
                        for (int i = 0; i < P; ++i)
                            check(VmGetPeakParametersFromH5(path, &table[std::size_t(i)], i), "peak");
                    }));
        std::printf("peak_table_block %.6f\n",
                    best(3, [&] { check(VmGetPeakTableFromH5(path, 0, P, table.data()), "peak table"); }));
        int64_t stamp = 0;
        char text[256];
        std::printf("log_each %.6f\n", best(3, [&] {
                        for (int i = 0; VmGetAcquisitionLogFromH5(path, i, &stamp, text) == VM_SUCCESS; ++i) {
                        }
                    }));
        constexpr int block = 4096;
        std::vector<int64_t> stamps(block);
        std::vector<char> texts(std::size_t(block) * 256);
        std::printf("log_block %.6f\n", best(3, [&] {
                        for (int first = 0; first < d.NbrLogEntries; first += block)
                            check(VmGetAcquisitionLogBlockFromH5(path, first,
                                                                 std::min(block, d.NbrLogEntries - first),
                                                                 stamps.data(), texts.data()),
                                  "log block");
                    }));
        return 0;
    }
    return 2;
}
