// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "corvix_types.h"
#include "peak_value_maker.h"

#include <cstdint>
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
// Each window is summed in double in sample order, so a value depends only on its own samples;
// tables whose windows overlap so much that this would add many times the spectrum's samples
// (wide nested windows) use differences of a running sum instead, which costs one pass.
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
    void integratePacked(const float *packed, float *peaks);

  private:
    // Window sums of peaks from a running sum over count samples; firsts index into samples.
    void sumViaPrefix(const float *samples, int count, const std::vector<int> &firsts, float *peaks);

    std::vector<int> m_first; // first sample of each peak, or -1 for a peak outside the spectrum
    std::vector<int> m_last;
    std::vector<int> m_packedFirst; // first sample of each peak in the packed spans
    std::vector<SampleSpan> m_spans;
    std::vector<double> m_prefix; // running sum, when the windows are summed through it
    bool m_viaPrefix = false;
    int m_packedSamples = 0;
    int m_nbrSamples = 0;
    double m_scale = 1.0;
};

} // namespace corvix::datafile
