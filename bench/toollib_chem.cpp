// SPDX-License-Identifier: GPL-3.0-or-later
// Mass decomposition over C, H, N, O, P, S for 100..1000 Th at 5 ppm and at 0.5 Th, against a
// brute-force enumeration (nested loops over all six elements, each cut off once the mass runs
// past the window) measured in the same run; then the isotope pattern of C254H377N65O75S6:
// time, peaks returned, peaks needed for 99.9 % of the molecules.
#include "toollib.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

const double kMasses[] = {12.0, 1.00782503207, 14.0030740048, 15.9949146196, 30.97376151, 31.972071};
const char kLabels[] = "C\0H\0N\0O\0P\0S";

// Median wall time of a call in milliseconds; repeats until about 0.2 s or 51 runs are spent.
double medianMs(const std::function<void()> &f)
{
    std::vector<double> t;
    const auto start = Clock::now();
    while (t.size() < 51 && (t.size() < 3 || Clock::now() - start < std::chrono::milliseconds(200))) {
        const auto a = Clock::now();
        f();
        t.push_back(std::chrono::duration<double, std::milli>(Clock::now() - a).count());
    }
    std::sort(t.begin(), t.end());
    return t[t.size() / 2];
}

long bruteForce(double target, double tol)
{
    const double hi = target + tol;
    const double lo = target - tol;
    long hits = 0;
    for (int c = 0; c * kMasses[0] <= hi; ++c) {
        const double m0 = c * kMasses[0];
        for (int h = 0; m0 + h * kMasses[1] <= hi; ++h) {
            const double m1 = m0 + h * kMasses[1];
            for (int n = 0; m1 + n * kMasses[2] <= hi; ++n) {
                const double m2 = m1 + n * kMasses[2];
                for (int o = 0; m2 + o * kMasses[3] <= hi; ++o) {
                    const double m3 = m2 + o * kMasses[3];
                    for (int p = 0; m3 + p * kMasses[4] <= hi; ++p) {
                        const double m4 = m3 + p * kMasses[4];
                        for (int s = 0; m4 + s * kMasses[5] <= hi; ++s)
                            if (m4 + s * kMasses[5] >= lo)
                                ++hits;
                    }
                }
            }
        }
    }
    return hits;
}

void decomposition()
{
    std::printf("mass decomposition over CHNOPS (ratio = brute force / library)\n");
    std::printf("%8s %10s %8s %12s %12s %8s\n", "mass", "tolerance", "results", "library ms", "brute ms",
                "ratio");
    for (int k = 1; k <= 10; ++k) {
        const double target = 100.0 * k + 0.0371;
        for (const double tol : {target * 5e-6, 0.5}) {
            int n = 0;
            int rc = 0;
            const double ours = medianMs([&] {
                rc = VmDecomposeMass(target, tol, 6, kMasses, kLabels, 0, nullptr, nullptr, nullptr, nullptr,
                                     &n);
            });
            long hits = 0;
            const double brute = medianMs([&] { hits = bruteForce(target, tol); });
            std::printf("%8.1f %10.5f %8d %12.4f %12.3f %8.1f%s\n", target, tol, n, ours, brute, brute / ours,
                        rc == VM_LIST_CUT ? "  (list cut at 10000)" : (hits == n ? "" : "  COUNT MISMATCH"));
        }
    }
}

void isotopePattern()
{
    const char *formula = "C254H377N65O75S6";
    std::printf("\nisotope pattern of %s\n", formula);
    std::printf("%14s %10s %8s %14s\n", "merge (u)", "time ms", "peaks", "peaks 99.9 %");
    for (const double merge : {0.0, 1e-3, 0.01}) {
        int n = 0;
        std::vector<double> m;
        std::vector<double> a;
        const double ms = medianMs([&] {
            // The library keeps the last pattern; a different formula first makes every run compute.
            int one = 0;
            VmGetIsotopePattern("H", 0.0, &one, nullptr, nullptr);
            n = 0;
            VmGetIsotopePattern(formula, merge, &n, nullptr, nullptr);
            m.resize(static_cast<std::size_t>(n));
            a.resize(static_cast<std::size_t>(n));
            VmGetIsotopePattern(formula, merge, &n, m.data(), a.data());
        });
        std::vector<double> sorted = a;
        std::sort(sorted.begin(), sorted.end(), std::greater<>());
        double total = 0.0;
        for (double v : sorted)
            total += v;
        double sum = 0.0;
        std::size_t needed = 0;
        while (needed < sorted.size() && sum < 0.999 * total)
            sum += sorted[needed++];
        std::printf("%14s %10.2f %8d %14zu\n",
                    merge == 0.0 ? "1e-5 (default)" : std::to_string(merge).c_str(), ms, n, needed);
    }
}

} // namespace

int main()
{
    decomposition();
    isotopePattern();
    return 0;
}
