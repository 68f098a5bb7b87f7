// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "corvix_types.h"
#include "peak_value_maker.h"

#include <vector>

namespace corvix::datafile {

// Turns TOF spectra into peak values: the sum of the samples inside each peak's integration
// borders, in ions per extraction when the sample interval and single-ion signal are known.
class PeakIntegrator : public PeakValueMaker
{
  public:
    PeakIntegrator(const std::vector<TPeakPar> &peaks, int calibMode, const std::vector<double> &calibParams,
                   int nbrSamples, double sampleInterval, double singleIonSignal);

    int nbrPeaks() const { return static_cast<int>(m_first.size()); }
    // spectrum: nbrSamples values; peaks: nbrPeaks values.
    void integrate(const float *spectrum, float *peaks) override;

  private:
    std::vector<int> m_first; // first sample of each peak, or -1 for a peak outside the spectrum
    std::vector<int> m_last;
    std::vector<double> m_prefix;
    int m_nbrSamples = 0;
    double m_scale = 1.0;
};

} // namespace corvix::datafile
