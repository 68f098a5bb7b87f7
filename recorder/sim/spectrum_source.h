// SPDX-License-Identifier: GPL-3.0-or-later
// What the simulated instrument measures: TOF spectra of the configured compounds at a given
// moment of the acquisition, under the instrument's true mass calibration.
#pragma once

#include "corvix_types.h"
#include "sim_config.h"

#include <memory>
#include <string>
#include <vector>

namespace corvix::mkdata {
class SpectrumModel;
}

namespace corvix::sim {

class SpectrumSource
{
  public:
    explicit SpectrumSource(const SimConfig &cfg);
    ~SpectrumSource();
    SpectrumSource(const SpectrumSource &) = delete;
    SpectrumSource &operator=(const SpectrumSource &) = delete;

    bool init(std::string &error);

    int calibMode() const { return m_calibMode; }
    // The instrument's calibration of TOF 1 and TOF 2 (the latter slightly shifted).
    const std::vector<double> &calibParams(int tof) const
    {
        return tof == 2 ? m_calibParams2 : m_calibParams;
    }
    // A peak per isotope peak of the compounds.
    const std::vector<TPeakPar> &peakTable() const { return m_peaks; }

    // The [segments][samples] spectra of one memory of a buf (mean per extraction in mV, with
    // the counting noise of one memory's extractions).
    void memorySpectra(int tof, int write, int buf, float *spectra);

  private:
    const SimConfig &m_cfg;
    std::unique_ptr<mkdata::SpectrumModel> m_model;
    std::unique_ptr<mkdata::SpectrumModel> m_model2;
    int m_calibMode = 0;
    std::vector<double> m_calibParams;
    std::vector<double> m_calibParams2;
    std::vector<TPeakPar> m_peaks;
};

} // namespace corvix::sim
