// SPDX-License-Identifier: GPL-3.0-or-later
// The texts of the file properties window, without widgets: what the open data file or the running
// acquisition says about itself, turned into the captions and label texts of the window. The reads
// clear every value first and keep it cleared when the library cannot give it, so a missing
// attribute shows as empty or 0, never as the bytes of an earlier read.
#pragma once

#include "acquisition.h"
#include "datafile.h"
#include "ini_document.h"
#include "number_format.h"
#include "time_texts.h"

#include <QDateTime>
#include <QLocale>
#include <QTimeZone>
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace corvix {

struct TViewerGlobals;

// The part of a path after its last "/" or "\" (files may come from the recorder's platform).
std::string shownFileName(const std::string &path);

// DAQ hardware by code and sub-mode; nullopt for a sub-mode the hardware does not have (the
// label then keeps its text).
std::optional<std::string> daqHardwareText(int32_t code, int32_t subMode);
std::string timingControllerText(int32_t timingMode);
// "(" + sizes joined by " x " + ")".
std::string dimsText(const std::vector<int64_t> &sizes);

// The datasets of the "Available datasets:" group, in the order of the window.
enum class PropertiesDataset {
    Ch1Raw,
    Ch1RawDesc,
    Ch2Raw,
    Ch2RawDesc,
    NbrMemories,
    TofData,
    PeakData,
    SumSpectrum,
    BufTimes,
    AutoMassCalib,
};
inline constexpr int kPropertiesDatasetCount = 10;

struct PropertiesDatasetState
{
    bool Enabled = false;
    std::string Dims; // empty for a dataset without a size label
    bool Blue = false;
};

// Everything the window shows; labels by object name. A label not named keeps its text.
struct PropertiesTexts
{
    std::string Caption;
    std::string TimingCaption; // empty: keep
    std::map<std::string, std::string> Labels;
    std::array<PropertiesDatasetState, kPropertiesDatasetCount> Datasets{};
};

// What the open data file says, read through the data-file library.
struct FileProperties
{
    std::string Path;
    TH5Descriptor D{};
    std::string DaqHardware, BuildDate, TimingController, ConfigurationFile, IonMode;
    float Version = 0;
    int32_t CurrentRun = 0, NbrRuns = 0;
    int32_t TimingMode = 0, StartDelay = 0, BlockDelay = 0, BlockPulseWidth = 0, BlockPulseDelay = 0;
    int32_t HV1Width = 0, HV2Width = 0;
    double A = 0, B = 0;
    // From the viewer state of the open file.
    uint64_t TimeZero = 0;
    float R0 = 0, M0 = 0, Dm = 0, SingleIonSignal = 0;
    int32_t MassCalibMode = 0;
    std::array<double, 16> MassCalibParams{};
};
FileProperties readFileProperties(const std::string &path, const TViewerGlobals &v);

// What the running acquisition says: its descriptor and the recorder's currentAcquisition.ini.
struct LiveProperties
{
    TAcqDescriptor D{};
    int32_t TimingMode = 0;
    bool NegativeIonMode = false;
    int32_t StartDelay = 0, BlockPulseWidth = 0, HV1Width = 0, HV2Width = 0;
    bool AutoSaveCombined = false, AutoSaveCh1 = false, AutoSaveCh2 = false, AutoSavePeaks = false;
    bool VariableNbrMemories = false;
    bool Compressed = false;
};
// The ini values (defaults for what is missing); the descriptor is left as it is.
void readAcquisitionIni(const IniDocument &ini, LiveProperties &p);
// The running acquisition of this session: nothing when the recorder's currentAcquisition.ini does
// not exist or no acquisition is active.
std::optional<LiveProperties> readLiveProperties();

PropertiesTexts filePropertiesTexts(const FileProperties &f, const QTimeZone &zone, const QLocale &locale);
PropertiesTexts livePropertiesTexts(const LiveProperties &p, const QTimeZone &zone, const QLocale &locale);

} // namespace corvix
