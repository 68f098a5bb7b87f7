// SPDX-License-Identifier: GPL-3.0-or-later
// MDF export: tab-separated text matrices of peak values or TOF samples (lines) over segments
// (columns), one file per buf and write, or the spectra of every buf and write summed into one.
#pragma once

#include "export_runner.h"

#include <cstdint>
#include <string>
#include <vector>

namespace corvix {

class DataFileAccess;

struct MdfCounts
{
    uint32_t Peaks = 0, Samples = 0, Segments = 0, Bufs = 0, Writes = 0;
    bool HasTofData = false, HasPeakData = false;
};

// Items of the three dimension lists.
std::vector<std::string> mdfFirstDimItems(const MdfCounts &c);
std::vector<std::string> mdfSecondDimItems(const MdfCounts &c);
std::vector<std::string> mdfThirdDimItems(const MdfCounts &c, const std::string &secondDimItem);

// The mass calibration of the export, taken from the viewer when the dialog opens.
struct MassCalibration
{
    int Mode = 0;
    double Params[16] = {};
    double massOf(double sampleIndex) const;
    double sampleOf(double mass) const;
};

// The inclusive sample range of a typed mass range: masses clamped to the file's range, indices
// truncated toward zero and kept below the sample count.
struct SampleRange
{
    int32_t First = 0, Last = -1;
};
SampleRange mdfSampleRange(double low, double high, uint32_t samples, const MassCalibration &calib);

struct MdfJob
{
    std::string DataFile;
    MdfCounts Counts;
    enum Mode { PeakValues, TofPerFile, TofSummed } Mode = TofPerFile;
    SampleRange Samples;
    // Directory with separator and base name: files are BasePath + "_0000.mdf" ...
    std::string BasePath;
};

// "_" + at least four digits + ".mdf".
std::string mdfFileName(const std::string &basePath, uint64_t index);

// Writes the files of the job into the session (they replace their targets on commit).
void runMdfExport(DataFileAccess &access, const MdfJob &job, ExportSession &session);

} // namespace corvix
