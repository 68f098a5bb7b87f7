// SPDX-License-Identifier: GPL-3.0-or-later
// mzML export: the spectra of a data file as one indexedmzML file that the open mass-spectrometry
// tools read. One spectrum per selected segment/buf/write (the selections of the ANDI/MS export),
// in profile mode (the TOF spectrum on its calibrated m/z axis) or centroid mode (one point per
// peak of the peak table). Streams: one spectrum in memory at a time.
#pragma once

#include "andi_export.h"
#include "export_runner.h"
#include "mdf_export.h"

#include <cstdint>
#include <string>
#include <vector>

namespace corvix {

class DataFileAccess;

struct MzmlJob : SpectrumExportJob
{
    bool Centroided = false;
    bool Compressed = true; // zlib-compressed arrays
    std::string SoftwareVersion;
};

// The spectrum id of scan k of the job: "segment=S buf=B write=W"; averaged segments name the
// ranges they average ("segment=S buf=0-2 write=0-1").
std::string mzmlSpectrumId(const MzmlJob &job, uint64_t k);

// The samples of a profile spectrum: from the first with a positive mass while the masses rise
// (samples before the calibration's start have no mass). Empty when there is none.
SampleRange mzmlProfileSamples(const MassCalibration &calib, int32_t samples);

// Writes the mzML file target; an existing file is replaced once the new one is complete.
void runMzmlExport(DataFileAccess &access, const MzmlJob &job, const std::string &target,
                   ExportSession &session);

} // namespace corvix
