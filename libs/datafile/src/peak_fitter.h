// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "corvix_types.h"
#include "peak_integrator.h"
#include "peak_value_maker.h"

#include <vector>

namespace corvix::datafile {

// Peak values from fits: peaks whose integration windows overlap are fitted together with the
// tool library's multi-peak fit (positions from the calibration, width from the borders), and a
// peak's value is the fitted peak's area, scaled like PeakIntegrator's. A group whose fit fails
// keeps the plain sums over the borders.
class PeakFitter : public PeakValueMaker
{
  public:
    PeakFitter(const std::vector<TPeakPar> &peaks, int calibMode, const std::vector<double> &calibParams,
               int nbrSamples, double sampleInterval, double singleIonSignal, int fitOptions);

    void integrate(const float *spectrum, float *peaks) override;

  private:
    struct Group
    {
        std::vector<int> peaks; // indices into the table
        std::vector<double> positions;
        int first = 0; // samples of the fitted region
        int last = 0;
        double width = 1; // FWHM in samples
    };
    std::vector<Group> m_groups;
    PeakIntegrator m_sums;
    std::vector<float> m_fallback;
    std::vector<double> m_x, m_y, m_positions, m_amplitudes;
    double m_scale = 1.0;
    int m_options = 0;
};

} // namespace corvix::datafile
