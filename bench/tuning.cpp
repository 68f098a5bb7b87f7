// SPDX-License-Identifier: GPL-3.0-or-later
// One full re-analysis of the TOF tuning display (20 ions on a 200 000-sample average: fits,
// trial calibration, resolving power, consensus shape and the chart series) against fitting the
// same ions in the same windows with the tool library alone, in the same run: both warmed up
// once, then alternated; medians.
#include "tof_tuning_display.h"
#include "toollib.h"
#include "viewer_globals.h"

#include <QApplication>
#include <QPushButton>
#include <QTabWidget>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <vector>

using namespace corvix;

namespace {

using Clock = std::chrono::steady_clock;

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    constexpr int kSamples = 200000, kIons = 20;
    constexpr double kResolvingPower = 4000;
    V = TViewerGlobals{};
    V.NbrSamples = kSamples;
    V.SingleIonSignal = 20;
    V.MassCalibMode = 0;
    V.MassCalibParams[0] = (kSamples - 200.0) / std::sqrt(250.0);
    V.MassCalibParams[1] = 100;

    // Gaussian peaks of the resolving power on a small baseline, with a little deterministic ripple.
    TDataCache cache;
    cache.TofSpectrum.assign(kSamples, 0.05);
    for (int i = 0; i < kSamples; ++i)
        cache.TofSpectrum[size_t(i)] += 0.01 * std::sin(i * 0.7);
    TuningCompound compound;
    for (int k = 0; k < kIons; ++k) {
        const double mass = 20 + 11.3 * k;
        compound.Ions.push_back({k % 2 == 0, true, "ion" + std::to_string(k), mass});
        const double t = VmMass2Tof(mass, 0, V.MassCalibParams);
        const double fwhm = VmMass2Tof(mass * (1 + 0.5 / kResolvingPower), 0, V.MassCalibParams) -
                            VmMass2Tof(mass * (1 - 0.5 / kResolvingPower), 0, V.MassCalibParams);
        const double sigma = fwhm / 2.3548200450309493;
        for (int i = std::max(0, int(t - 8 * sigma)); i <= std::min(kSamples - 1, int(t + 8 * sigma)); ++i)
            cache.TofSpectrum[size_t(i)] += (100 + 10 * k) * std::exp(-0.5 * std::pow((i - t) / sigma, 2));
    }

    TTuningDisplay display(cache, [] { return std::string(); });
    display.setCompound(compound);
    display.UpdateSpeedButton->click();
    display.RedrawDisplay(); // average of one spectrum: the first analysis
    const std::vector<TTuneIonResult> windows = display.results();
    int fitted = 0;
    for (const TTuneIonResult &r : windows)
        fitted += r.FitOk;
    if (windows.size() != size_t(kIons) || fitted != kIons) {
        std::fprintf(stderr, "analysis did not fit every ion (%d of %zu)\n", fitted, windows.size());
        return 1;
    }

    const std::vector<double> &acc = display.intake().accumulator();
    std::vector<double> x, y;
    auto library = [&] {
        for (const TTuneIonResult &r : windows) {
            const int n = r.LastSample - r.FirstSample + 1;
            x.resize(size_t(n));
            y.resize(size_t(n));
            for (int i = 0; i < n; ++i) {
                x[size_t(i)] = r.FirstSample + i;
                y[size_t(i)] = acc[size_t(r.FirstSample + i)];
            }
            double p[7] = {};
            VmFitSinglePeak(n, y.data(), x.data(), 0, &p[0], &p[1], &p[2], &p[3], &p[4], &p[5], &p[6]);
        }
    };
    auto analysis = [&] { display.RedoAnalysis(); };
    std::printf("%-46s %12s %12s %7s\n", "20 ions, 200000 samples, 500 ppm m/Q", "analysis ms", "library ms",
                "ratio");
    // The window opens on the calibration page; the consensus shape is made with its page shown.
    for (int page : {1, 3}) {
        display.TunePageControl->setCurrentIndex(page);
        library();
        analysis();
        std::vector<double> tA, tL;
        const auto start = Clock::now();
        while (tA.size() < 201 && (tA.size() < 11 || Clock::now() - start < std::chrono::seconds(4))) {
            auto t0 = Clock::now();
            analysis();
            tA.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
            t0 = Clock::now();
            library();
            tL.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        }
        const double a = median(tA), l = median(tL);
        std::printf("%-46s %12.3f %12.3f %7.3f\n",
                    page == 1 ? "mass calibration page shown" : "consensus peak shape page shown", a, l,
                    a / l);
    }
    return 0;
}
