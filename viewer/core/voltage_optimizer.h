// SPDX-License-Identifier: GPL-3.0-or-later
// The voltage optimizer's handshake: an outside program raises a flag file, the viewer
// acknowledges it, measures the next peak fit with the merit function and answers with a result
// file and a result flag. Files and expression come from the settings (VoltageOptimizer).
#pragma once

#include <memory>
#include <optional>
#include <string>

namespace corvix {

struct VoltageOptimizerSettings
{
    std::string FlagFile;
    std::string MeritFunction;
    std::string ResultFile;
    std::string ResultFlagFile;
    // The hook works only when all four are given.
    bool complete() const
    {
        return !FlagFile.empty() && !MeritFunction.empty() && !ResultFile.empty() && !ResultFlagFile.empty();
    }
};

// The values of one fit the merit function may use.
struct MeritInputs
{
    const double *PeakFit = nullptr;    // 10 values: A, R, FWHM, m, BG, H, mu, slope, FWHMtof, TOF
    const double *SegmentFit = nullptr; // 5 values: segA, segR, segPos, segMu, segAsym
    double MaxInt = 0;
    double MaxPos = -1;
};

class VoltageOptimizer
{
  public:
    explicit VoltageOptimizer(VoltageOptimizerSettings settings);
    ~VoltageOptimizer();
    VoltageOptimizer(const VoltageOptimizer &) = delete;
    VoltageOptimizer &operator=(const VoltageOptimizer &) = delete;

    // Evaluates the merit function once over the test values (A = 1, R = 2, ...). On a parser
    // error: the message box text.
    std::optional<std::string> validate();

    // One step after a completed peak fit; armed is the spectrum display's flag.
    void step(bool &armed, const MeritInputs &inputs);

    const VoltageOptimizerSettings &settings() const { return m_settings; }

  private:
    struct Parser;
    VoltageOptimizerSettings m_settings;
    std::unique_ptr<Parser> m_parser;
};

// "1.0", "1" and " 1.0\n" count as a raised flag; anything else, or no number, does not.
bool flagRaised(const std::string &text);

} // namespace corvix
