// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "corvix_types.h"

#include <cstdint>
#include <string>
#include <vector>

namespace corvix::mkdata {

// One compound of the synthetic sample: its formula and how its concentration changes.
struct Compound
{
    std::string formula;
    double ionsPerExtraction = 1.0; // of the whole isotope pattern, at the mean concentration
    double segmentDepth = 0.0;      // modulation over segments (0..1)
    double segmentPhase = 0.0;
    double bufDepth = 0.0;   // modulation over the bufs of a write
    double writeTrend = 0.0; // relative change per write (drift)
};

// Synthetic TOF spectra: calibrated peaks of real compounds with their isotope patterns, Gaussian
// shapes of a set resolving power, counting noise and concentrations that vary over segments,
// bufs and writes. Values are mV per extraction; integrated over a peak and scaled with the
// sample interval and the single-ion signal they give ions per extraction.
class SpectrumModel
{
  public:
    struct Settings
    {
        int nbrSamples = 20000;
        int nbrSegments = 1;
        int nbrBufs = 1;
        double sampleInterval = 1e-9;         // s
        double singleIonSignal = 20.0;        // mV*ns
        double extractionsPerSpectrum = 1000; // waveforms x blocks x memories
        double resolvingPower = 4000;
        double baseline = 0.05; // mV
        bool noise = true;
        double intensityScale = 1.0; // TOF 2 sees the sample with another sensitivity
        // The time base drifts: every write the peaks move by this many samples, while the
        // calibration stored in the file stays that of write 0.
        double driftPerWrite = 0.0;
        uint64_t seed = 1;
    };

    SpectrumModel(const Settings &settings, const std::vector<Compound> &compounds, int calibMode,
                  const std::vector<double> &calibParams);

    // The [segments][samples] spectra of one buf.
    void makeBuf(int write, int buf, float *spectra);
    // A peak per isotope above minPercent of its pattern's largest, borders one full width at half
    // maximum either side of the peak (m (1 -+ 1/R) where the resolving power decides the width),
    // so a window always holds at least one sample.
    std::vector<TPeakPar> peakTable(double minPercent = 5.0) const;
    // Calibration that maps masses up to maxMass onto the sample range (mode 0: i = p1 sqrt(m) + p2).
    static std::vector<double> calibrationFor(int nbrSamples, double maxMass);
    int nbrTemplates() const { return static_cast<int>(m_templates.size()); }

  private:
    struct Isotope
    {
        double mass;
        double fraction; // of the compound's ions
    };
    // A compound's unit spectrum (one ion per extraction) over samples first .. first + size - 1.
    struct Template
    {
        int first = 0;
        std::vector<float> values;
    };
    // Centre and standard deviation, in samples, of the peak drawn for a mass.
    struct Shape
    {
        double centre, sigma;
    };
    Shape shapeOf(double mass) const;
    double concentration(std::size_t compound, int write, int buf, int segment) const;
    float normal();

    Settings m_s;
    int m_calibMode = 0;
    std::vector<double> m_calibParams; // 16 entries
    std::vector<Compound> m_compounds;
    std::vector<std::vector<Isotope>> m_isotopes;
    std::vector<Template> m_templates;
    uint64_t m_state;
};

// A few real compounds of ambient air and a solvent mixture, with distinct time behaviour.
std::vector<Compound> defaultCompounds();

} // namespace corvix::mkdata
