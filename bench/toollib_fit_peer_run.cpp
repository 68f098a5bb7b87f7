// SPDX-License-Identifier: GPL-3.0-or-later
// Fits every data set of an input file with VmFitSinglePeak2 and writes the results.
// Input (little-endian): int32 sets, int32 points, int32 shape code, int32 repeats, then per set
// 7 start values, points x and points y (doubles). Output: per set the return code (as a double)
// and the 7 fitted values. Prints the mean time per fit in microseconds.
#include "toollib_fit.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <vector>

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::cerr << "usage: toollib_fit_peer_run <input> <output>\n";
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    std::int32_t header[4] = {};
    if (!in.read(reinterpret_cast<char *>(header), sizeof header) || header[0] <= 0 || header[1] <= 0 ||
        header[0] > 100000 || header[1] > 100000 || header[3] <= 0 || header[3] > 100000) {
        std::cerr << "bad input header\n";
        return 1;
    }
    const int sets = header[0], points = header[1], code = header[2], repeats = header[3];
    std::vector<double> start(static_cast<std::size_t>(sets) * 7), x(static_cast<std::size_t>(sets) * points),
        y(static_cast<std::size_t>(sets) * points);
    for (int s = 0; s < sets; ++s) {
        in.read(reinterpret_cast<char *>(&start[s * 7]), 7 * sizeof(double));
        in.read(reinterpret_cast<char *>(&x[static_cast<std::size_t>(s) * points]), points * sizeof(double));
        in.read(reinterpret_cast<char *>(&y[static_cast<std::size_t>(s) * points]), points * sizeof(double));
    }
    if (!in) {
        std::cerr << "input truncated\n";
        return 1;
    }
    std::vector<double> out(static_cast<std::size_t>(sets) * 8);
    const auto t0 = std::chrono::steady_clock::now();
    for (int r = 0; r < repeats; ++r) {
        for (int s = 0; s < sets; ++s) {
            std::array<double, 7> par;
            for (int k = 0; k < 7; ++k)
                par[k] = start[s * 7 + k];
            const int rc = VmFitSinglePeak2(points, &y[static_cast<std::size_t>(s) * points],
                                            &x[static_cast<std::size_t>(s) * points], code, par.data());
            out[s * 8] = rc;
            for (int k = 0; k < 7; ++k)
                out[s * 8 + 1 + k] = par[k];
        }
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::ofstream o(argv[2], std::ios::binary);
    o.write(reinterpret_cast<const char *>(out.data()),
            static_cast<std::streamsize>(out.size() * sizeof(double)));
    // Plain integer microseconds with a fixed decimal part: the locale must not shape this.
    const long long nanos = static_cast<long long>(seconds * 1e9 / (static_cast<double>(sets) * repeats));
    std::printf("%lld.%03lld\n", nanos / 1000, nanos % 1000);
    return o ? 0 : 1;
}
