// SPDX-License-Identifier: GPL-3.0-or-later
#include "spectrum_source.h"

#include "spectrum_model.h"

namespace corvix::sim {

// The config is held by reference, so the SimConfig passed in must outlive this source. Nothing is
// read from it until init runs.
SpectrumSource::SpectrumSource(const SimConfig &cfg) : m_cfg(cfg) {}

SpectrumSource::~SpectrumSource() = default;

bool SpectrumSource::init(std::string &error)
{
    const SimConfig &c = m_cfg;
    m_calibMode = c.massCalibMode;
    // Explicit calibration parameters win in any mode. Mode 0 without parameters derives them from
    // nbrSamples and maxMass. Any other mode without parameters makes init fail before a model is
    // built.
    if (!c.massCalibParams.empty()) {
        m_calibParams = c.massCalibParams;
    } else if (c.massCalibMode == 0) {
        m_calibParams = mkdata::SpectrumModel::calibrationFor(c.nbrSamples, c.maxMass);
    } else {
        error = "calibration mode " + std::to_string(c.massCalibMode) + " needs Params";
        return false;
    }
    // TOF 2 sees the same ions a few samples later.
    m_calibParams2 = m_calibParams;
    // The offset goes on the second parameter only when there are at least two and the mode is not
    // 4. Otherwise TOF 2 keeps an exact copy of TOF 1's calibration.
    if (m_calibParams2.size() >= 2 && m_calibMode != 4)
        m_calibParams2[1] += 3.0;

    std::vector<mkdata::Compound> compounds;
    for (const auto &s : c.compounds)
        compounds.push_back({s.formula, s.ionsPerExtraction, s.segmentDepth, 0.0, s.bufDepth, s.writeTrend});
    if (compounds.empty())
        compounds = mkdata::defaultCompounds();

    mkdata::SpectrumModel::Settings s;
    s.nbrSamples = c.nbrSamples;
    s.nbrSegments = c.nbrSegments;
    s.nbrBufs = c.nbrBufs;
    s.sampleInterval = c.sampleIntervalNs * 1e-9;
    s.singleIonSignal = c.singleIonSignal;
    // Every spectrum sums all waveforms of all blocks. For example, 10 waveforms and 1 block give
    // 10 extractions.
    s.extractionsPerSpectrum = static_cast<double>(c.nbrWaveforms) * c.nbrBlocks;
    s.resolvingPower = c.resolutionR0;
    s.noise = c.noise;
    s.seed = c.seed;
    m_model = std::make_unique<mkdata::SpectrumModel>(s, compounds, m_calibMode, m_calibParams);
    // A model with no templates would produce empty spectra, so init fails instead.
    if (m_model->nbrTemplates() == 0) {
        error = "no compound gives a peak inside the mass range";
        return false;
    }
    // The second model reuses the same settings, scaled to 0.6 and given a seed offset by 7919, so
    // its counting noise differs from TOF 1's.
    if (c.secondTof) {
        s.intensityScale = 0.6;
        s.seed = c.seed + 7919;
        m_model2 = std::make_unique<mkdata::SpectrumModel>(s, compounds, m_calibMode, m_calibParams2);
    }
    // The peak table always comes from TOF 1's model, even when a second TOF is on.
    m_peaks = m_model->peakTable();
    return true;
}

// Any tof other than 2, or tof 2 without a second model, uses TOF 1's model. init must have
// succeeded first, since the model is dereferenced.
void SpectrumSource::memorySpectra(int tof, int write, int buf, float *spectra)
{
    (tof == 2 && m_model2 ? *m_model2 : *m_model).makeBuf(write, buf, spectra);
}

} // namespace corvix::sim
