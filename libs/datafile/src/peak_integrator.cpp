// SPDX-License-Identifier: GPL-3.0-or-later
#include "peak_integrator.h"

#include "calibration.h"

#include <algorithm>
#include <cmath>

namespace corvix::datafile {

PeakIntegrator::PeakIntegrator(const std::vector<TPeakPar> &peaks, int calibMode,
                               const std::vector<double> &calibParams, int nbrSamples, double sampleInterval,
                               double singleIonSignal)
    : m_prefix(static_cast<std::size_t>(std::max(nbrSamples, 0)) + 1, 0.0),
      m_nbrSamples(std::max(nbrSamples, 0))
{
    if (sampleInterval > 0 && singleIonSignal > 0 && std::isfinite(sampleInterval * 1e9 / singleIonSignal))
        m_scale = sampleInterval * 1e9 / singleIonSignal;
    for (const TPeakPar &p : peaks) {
        const double a = massToSample(p.LowBorder, calibMode, calibParams);
        const double b = massToSample(p.HighBorder, calibMode, calibParams);
        const double lo = std::min(a, b);
        const double hi = std::max(a, b);
        int first = -1;
        int last = -1;
        if (std::isfinite(lo) && std::isfinite(hi) && hi >= 0 && lo <= m_nbrSamples - 1) {
            first = static_cast<int>(std::max(0.0, std::ceil(lo)));
            last = static_cast<int>(std::min<double>(m_nbrSamples - 1, std::floor(hi)));
            if (first > last)
                first = last = -1;
        }
        m_first.push_back(first);
        m_last.push_back(last);
    }
}

void PeakIntegrator::integrate(const float *spectrum, float *peaks)
{
    double sum = 0;
    for (int i = 0; i < m_nbrSamples; ++i) {
        sum += spectrum[i];
        m_prefix[static_cast<std::size_t>(i) + 1] = sum;
    }
    for (std::size_t p = 0; p < m_first.size(); ++p) {
        const int first = m_first[p];
        peaks[p] = first < 0 ? 0.0f
                             : static_cast<float>((m_prefix[static_cast<std::size_t>(m_last[p]) + 1] -
                                                   m_prefix[static_cast<std::size_t>(first)]) *
                                                  m_scale);
    }
}

} // namespace corvix::datafile
