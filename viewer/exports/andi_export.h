// SPDX-License-Identifier: GPL-3.0-or-later
// ANDI/MS export: the spectra of a data file as the scans of one ANDI/MS netCDF file, stick
// spectra (centroided) or TOF spectra (continuum), filtered by mass range and intensity.
#pragma once

#include "export_runner.h"
#include "mdf_export.h"

#include <cstdint>
#include <string>
#include <vector>

namespace corvix {

class DataFileAccess;

enum class AndiSelection {
    All,             // every segment of every buf and write
    SelectedSegment, // the segments of one buf and write
    AveragedSegment, // each segment averaged over all bufs and writes
    SelectedBufs     // one segment of every buf and write
};

// What the spectrum exports (ANDI/MS, mzML) take from the data file and the viewer: counts,
// the selection and its positions, the peak masses, calibration and timing.
struct SpectrumExportJob
{
    std::string DataFile;
    int32_t Peaks = 0, Samples = 0, Segments = 0, Bufs = 0, Writes = 0;
    AndiSelection Selection = AndiSelection::All;
    int32_t Segment = 0, Buf = 0, Write = 0; // the position controls
    std::vector<float> PeakMasses;           // of the viewer's peak table
    MassCalibration Calib;
    int32_t NbrWaveforms = 0, NbrBlocks = 0, NbrMemories = 0;
    double TofPeriodNs = 0;
};

struct AndiJob : SpectrumExportJob
{
    bool Centroided = true;
    double MassLow = 1e100, MassHigh = 0;
    double MinIntensity = 0, MinRelIntensityPercent = 0;
};

uint64_t andiScanCount(AndiSelection selection, int32_t segments, int32_t bufs, int32_t writes);
// The default mass range: smallest and largest mass of the peak table (1e100 and 0 when empty).
void andiPeakMassRange(const std::vector<float> &masses, double &low, double &high);

// Writes the ANDI/MS file target; an existing file is replaced once the new one is complete.
void runAndiExport(DataFileAccess &access, const AndiJob &job, const std::string &target,
                   ExportSession &session);

} // namespace corvix
