// SPDX-License-Identifier: GPL-3.0-or-later
// The simulator's configuration: dimensions, timing, sample composition, acquisition options and
// folders, read from an INI file ([Section] and key=value lines, ';' or '#' comments).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace corvix::sim {

struct CompoundSetting
{
    std::string formula;
    double ionsPerExtraction = 1.0; // of the whole isotope pattern at the mean concentration
    double writeTrend = 0.0;        // relative change per write (0.1 = +10 % per write)
    double segmentDepth = 0.0;      // modulation over the segments (0..1)
    double bufDepth = 0.0;          // modulation over the bufs of a write (0..1)
};

struct SimConfig
{
    // [Dimensions]
    int nbrSamples = 20000;
    int nbrRawSamples = -1; // -1 = nbrSamples
    int nbrWaveforms = 10;
    int nbrSegments = 1;
    int nbrBlocks = 1;
    int nbrMemories = 1;
    int nbrRepetitions = 1;
    int nbrBufs = 10;
    int nbrWrites = 10;
    int nbrRuns = 1;
    // [Timing] (ns unless stated)
    double sampleIntervalNs = 0.5;
    int tofPeriodNs = 20000;
    int64_t blockPeriodNs = 0; // 0 = the segments' waveforms plus the block delay
    int64_t blockDelayNs = 0;
    int64_t blockPulseDelayNs = 0;
    int startDelayMs = 0; // from the start request until the acquisition is active
    // [Acquisition]
    bool secondTof = false;
    bool manualContinue = false; // wait for a continue after every write but the last
    int peakUpdateMode = 0;
    int daqHardware = 8;
    int daqHardwareMode = 0;
    int timingMode = 0;
    int segmentInterleave = 1;
    double singleIonSignal = 30.0; // mV ns
    bool noise = true;             // counting noise on the spectra
    uint32_t seed = 1;
    // [Calibration] (mode and parameters of the tool library's formulas)
    int massCalibMode = 0;
    std::vector<double> massCalibParams; // empty = mode 0 spanning 0..MaxMass
    double maxMass = 250;                // Th at the end of the spectrum
    double resolutionR0 = 4000, resolutionM0 = 30, resolutionDm = 20;
    // [Compounds] one line per compound:
    //   Compound=formula, ionsPerExtraction[, writeTrend[, segmentDepth[, bufDepth]]]
    // none = a default mixture of air and solvent compounds
    std::vector<CompoundSetting> compounds;
    // [Files]
    bool writeDataFile = true;
    std::string dataFolder; // empty = current folder
    std::string iniFolder;  // empty = the executable's folder
    std::string logFile;    // empty = standard error only
};

// Reads path into cfg (defaults for keys not given). false with a message on an unreadable file,
// an unknown key or a value out of range.
bool loadSimConfig(const std::string &path, SimConfig &cfg, std::string &error);
bool checkSimConfig(const SimConfig &cfg, std::string &error);

} // namespace corvix::sim
