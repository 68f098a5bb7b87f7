// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "corvix_types.h"
#include "peak_value_maker.h"

#include <vector>

namespace corvix::datafile {

// Samples first..last of a spectrum.
struct SampleSpan
{
    int first = 0;
    int last = 0;
    int count() const { return last - first + 1; }
};

// Turns TOF spectra into peak values: the sum of the samples inside each peak's integration
// borders, in ions per extraction when the sample interval and single-ion signal are known.
// Each window is summed in double in sample order, so a value depends only on its own samples.
class PeakIntegrator : public PeakValueMaker
{
  public:
    PeakIntegrator(const std::vector<TPeakPar> &peaks, int calibMode, const std::vector<double> &calibParams,
                   int nbrSamples, double sampleInterval, double singleIonSignal);

    int nbrPeaks() const { return static_cast<int>(m_first.size()); }
    // spectrum: nbrSamples values; peaks: nbrPeaks values.
    void integrate(const float *spectrum, float *peaks) override;

    // The peak windows merged into disjoint ascending spans: the only samples the values depend on.
    const std::vector<SampleSpan> &spans() const { return m_spans; }
    // Samples in all spans.
    int packedSamples() const { return m_packedSamples; }
    // packed: the samples of the spans of one spectrum, one span after the other.
    void integratePacked(const float *packed, float *peaks) const;

  private:
    std::vector<int> m_first; // first sample of each peak, or -1 for a peak outside the spectrum
    std::vector<int> m_last;
    std::vector<int> m_packedFirst; // first sample of each peak in the packed spans
    std::vector<SampleSpan> m_spans;
    int m_packedSamples = 0;
    int m_nbrSamples = 0;
    double m_scale = 1.0;
};

} // namespace corvix::datafile
