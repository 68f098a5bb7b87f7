// SPDX-License-Identifier: GPL-3.0-or-later
#include "peak_fitter.h"

#include "calibration.h"
#include "toollib.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace corvix::datafile {

// The scale turns a sum or area into ions per extraction and matches PeakIntegrator's; it stays 1
// when the interval or single-ion signal is not positive or the ratio is not finite. Example:
// interval 1e-10 and signal 5 give 1e-10 * 1e9 / 5 = 0.02.
PeakFitter::PeakFitter(const std::vector<TPeakPar> &peaks, int calibMode,
                       const std::vector<double> &calibParams, int nbrSamples, double sampleInterval,
                       double singleIonSignal, int fitOptions)
    : m_sums(peaks, calibMode, calibParams, nbrSamples, sampleInterval, singleIonSignal),
      m_fallback(peaks.size(), 0.0f), m_options(fitOptions)
{
    if (sampleInterval > 0 && singleIonSignal > 0 && std::isfinite(sampleInterval * 1e9 / singleIonSignal))
        m_scale = sampleInterval * 1e9 / singleIonSignal;
    struct Window
    {
        int peak;
        double centre, lo, hi;
    };
    std::vector<Window> windows;
    for (std::size_t p = 0; p < peaks.size(); ++p) {
        const double a = massToSample(peaks[p].LowBorder, calibMode, calibParams);
        const double b = massToSample(peaks[p].HighBorder, calibMode, calibParams);
        const double c = massToSample(peaks[p].Mass, calibMode, calibParams);
        const double lo = std::min(a, b), hi = std::max(a, b);
        // A peak with non-finite borders or centre, or with a window wholly outside samples
        // 0..nbrSamples-1, joins no group and keeps only its sum.
        if (!std::isfinite(lo) || !std::isfinite(hi) || !std::isfinite(c) || hi < 0 || lo > nbrSamples - 1)
            continue;
        windows.push_back({static_cast<int>(p), c, lo, hi});
    }
    // Windows are sorted by centre, and a window joins the current group when its low border is at
    // or below the highest border so far. Example: [10,20], [18,30], [40,50] give groups {10..30}
    // and {40..50}.
    std::sort(windows.begin(), windows.end(),
              [](const Window &x, const Window &y) { return x.centre < y.centre; });
    // Peaks whose windows overlap form one group; the region reaches half a window beyond them.
    for (std::size_t i = 0; i < windows.size();) {
        Group g;
        double lo = windows[i].lo, hi = windows[i].hi, widthSum = 0;
        std::size_t j = i;
        for (; j < windows.size() && (j == i || windows[j].lo <= hi); ++j) {
            g.peaks.push_back(windows[j].peak);
            g.positions.push_back(windows[j].centre);
            lo = std::min(lo, windows[j].lo);
            hi = std::max(hi, windows[j].hi);
            // Half the border span serves as each peak's width, at least one sample; the group's
            // width is their mean.
            widthSum += std::max(1.0, (windows[j].hi - windows[j].lo) / 2); // borders span about 2 FWHM
        }
        g.width = widthSum / static_cast<double>(g.peaks.size());
        g.first = static_cast<int>(std::max(0.0, std::floor(lo - g.width)));
        // The region reaches one mean width past the borders, clamped to the spectrum. Example: lo
        // 10, hi 30, width 5 give samples 5..35.
        g.last = static_cast<int>(std::min<double>(nbrSamples - 1, std::ceil(hi + g.width)));
        m_groups.push_back(std::move(g));
        i = j;
    }
}

void PeakFitter::integrate(const float *spectrum, float *peaks)
{
    m_sums.integrate(spectrum, m_fallback.data());
    // Every peak gets its plain sum first, so a skipped group, a failed fit or a non-finite area
    // leaves that sum in place.
    std::copy(m_fallback.begin(), m_fallback.end(), peaks);
    for (const Group &g : m_groups) {
        const int n = g.last - g.first + 1;
        // A region needs at least two more samples than the group has peaks, or the group is not
        // fitted.
        if (n < static_cast<int>(g.peaks.size()) + 2)
            continue;
        m_x.resize(static_cast<std::size_t>(n));
        m_y.resize(m_x.size());
        for (int i = 0; i < n; ++i) {
            m_x[static_cast<std::size_t>(i)] = g.first + i;
            m_y[static_cast<std::size_t>(i)] = spectrum[g.first + i];
        }
        // The stored centres are copied because the fit gets writable pointers; each spectrum then
        // starts from the same positions.
        m_positions = g.positions;
        m_amplitudes.resize(m_positions.size());
        for (std::size_t k = 0; k < m_positions.size(); ++k) {
            const auto at =
                static_cast<int>(std::lround(std::clamp<double>(m_positions[k], g.first, g.last)));
            // Each starting amplitude is the sample nearest the peak's position, clamped into the
            // region, with negative values raised to 0.
            m_amplitudes[k] = std::max(0.0, static_cast<double>(spectrum[at]));
        }
        double common[6] = {0, 0, g.width, g.width, 0, 0};
        if (VmMultiPeakFit(n, m_x.data(), m_y.data(), static_cast<int>(m_positions.size()),
                           m_positions.data(), m_amplitudes.data(), common, m_options) != VM_SUCCESS)
            continue;
        const double factor =
            (common[2] + common[3]) / 2 * (1.0644670194312262 + 0.5063293073636704 * common[4]);
        for (std::size_t k = 0; k < g.peaks.size(); ++k) {
            const double area = m_amplitudes[k] * factor * m_scale;
            if (std::isfinite(area))
                peaks[g.peaks[k]] = static_cast<float>(area);
        }
    }
}

} // namespace corvix::datafile
