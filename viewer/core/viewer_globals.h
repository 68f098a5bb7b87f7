// SPDX-License-Identifier: GPL-3.0-or-later
// The one shared picture of the current data: dimensions, selection, constants, options, peak
// table and registered data sources. A plain structure; every window reads and writes it directly
// on the GUI thread.
#pragma once

#include "corvix_types.h"

#include <cstdint>
#include <string>
#include <vector>

namespace corvix {

// Element filter of the mass identification.
struct TidFilter
{
    bool Active = false;
    int32_t Type = 0;
    double MinVal = 0;
    double MaxVal = 0;
    int32_t Element1 = 0;
    int32_t Element2 = 0;
};

// One registered user-data source of the recorder or the data file.
struct RegDataSourceElement
{
    std::string Name; // at most 255 characters, e.g. "/CorvixViewer/PeakFit"
    std::vector<double> Data;
    std::vector<std::string> Descriptions; // one per element, may be empty
    int32_t Type = 0;
};

struct RequiredDataSource
{
    std::string Name;
    int32_t NbrElements = 0;
};

// Number of entries of the element table that identification filters may name.
inline constexpr int kElementCount = 100;
inline constexpr int kMaxImsBufs = 64;

struct TViewerGlobals
{
    std::string VersionText;
    int32_t DaqState = 0;
    bool ViewerOnly = false;
    int32_t PeakType = 0;
    bool CloseRecorderOnExit = false;
    bool AutoAttach = false;
    bool AlwaysKeepDataFile = false;
    bool OpenDataFileOnDaqEnd = false;
    bool HasSecondTof = false;
    int32_t FitOnSecondTof = 0;
    int32_t NbrSamples = 0;
    int32_t NbrRawSamples = 0;
    int32_t NbrPeaks = 0;
    int32_t NbrWaveforms = 0;
    int32_t NbrSegments = 0;
    int32_t NbrBlocks = 0;
    int32_t NbrMemories = 0;
    int32_t NbrBufs = 0;
    int32_t NbrWrites = 0;
    int32_t NbrRuns = 0;
    bool ApplyAvgToSpectrum = false;
    int32_t CurrentPeak = 0;
    int32_t CurrentSegment = 0;
    int32_t SegmentAvgEnd = 0;
    int32_t AcqMemoryCounter = 0;
    bool LinkBufWrite = false;
    int32_t CurrentBuf = 0;
    int32_t BufAvgEnd = 0;
    int32_t AcqRepetitionCounter = 0;
    int32_t CurrentWrite = 0;
    int32_t WriteAvgEnd = 0;
    int32_t SelectedPeak2 = 0;
    int32_t SelectedPeak3 = 0;
    int32_t SelectedPeak4 = 0;
    int32_t SelectedPeak5 = 0;
    float SampleInterval = 0;
    int32_t TofPeriod = 0;
    int64_t BlockPeriod = 0;
    int64_t BlockPulseDelay = 0;
    int64_t BlockDelay = 0;
    float SingleIonSignal = 0;
    float SingleIonSignal2 = 0;
    int32_t XAxisType = 1;
    char XAxisLabel[64] = {};
    int32_t SegmentAxisMode = 0;
    bool SpectrumLogScale = false;
    int32_t ImageType = 0;
    double MassCalibParams[16] = {};
    double MassCalibParams2[16] = {};
    int32_t MassCalibMode = 0;
    int32_t MassCalibMode2 = 0;
    int32_t NbrMassCalibParams = 0;
    int32_t NbrMassCalibParams2 = 0;
    float MassCalibR0 = 0;
    float MassCalibDm = 0;
    float MassCalibM0 = 0;
    double MaxMass = 0;
    std::vector<TPeakPar> PeakList;
    std::string VoltageFlagFile;
    std::string MeritFunction;
    std::string MeritResultFile;
    std::string ResultFlagFile;
    int32_t FitRangeLo = 0;
    int32_t FitRangeHi = 0;
    bool NistAvailable = false;
    int32_t DaqHardware = 0;
    int32_t DaqHardwareMode = 0;
    int32_t TimingMode = 0;
    int32_t MaxUpdateFrequency = 0;
    int32_t PeakFitDataSourceMode = 0;
    int32_t IdCharge = 0;
    double IdMassTolerance = 0;
    bool IdIncludeIsotopes = false;
    double IdIsotopeThreshold = 0;
    std::string IdSelectedElements;
    std::vector<TidFilter> IdFilters;
    int32_t SegmentPeakType = 0;
    int32_t ImsOperationMode = 0;
    int32_t ImsEncSeqPar[2][kMaxImsBufs] = {};
    bool ImsEncUniform = false;
    float CorrelateThreshold = 0;
    int32_t CalculationMethod = 0;
    std::vector<RequiredDataSource> RequiredDataSources;
    uint64_t AcquisitionTimeZero = 0;
    bool DateTimeAxis = false;
    // File > "Recent files", most recent first.
    std::vector<std::string> RecentFiles;
    std::vector<RegDataSourceElement> RegDataSources;
    int32_t SegmentInterleave = 0;
};

// The process-wide instance, created before the main window and alive until the process ends.
extern TViewerGlobals V;

// Peak lookup: the entry of PeakList that CurrentPeak (0-based) addresses, or null.
const TPeakPar *currentPeakEntry(const TViewerGlobals &v);
// The entry a SelectedPeak2..5 value (1-based, 0 = none) addresses, or null.
const TPeakPar *selectedPeakEntry(const TViewerGlobals &v, int32_t selected);
// Centre of a peak's integration interval, used to match peaks between tables.
inline double peakCentre(const TPeakPar &p)
{
    return (double(p.LowBorder) + double(p.HighBorder)) / 2.0;
}

// The selection a spectrum read uses: the averaging ranges when ApplyAvgToSpectrum is set,
// otherwise the single current indices.
struct SpectrumSelection
{
    int32_t SegmentFirst, SegmentLast, BufFirst, BufLast, WriteFirst, WriteLast;
};
SpectrumSelection spectrumSelection(const TViewerGlobals &v);

} // namespace corvix
