// SPDX-License-Identifier: GPL-3.0-or-later
#include "properties_text.h"

#include "ini_document.h"
#include "toollib.h"
#include "viewer_globals.h"

#include <algorithm>
#include <charconv>
#include <cstring>

namespace corvix {

std::string shownFileName(const std::string &path)
{
    // The name is cut after the last slash or backslash, so both separators work. A path without
    // either is returned whole, and a path ending in one gives an empty name.
    const auto cut = path.find_last_of("/\\");
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

std::optional<std::string> daqHardwareText(int32_t code, int32_t subMode)
{
    // pick returns the subMode-th text of its list. A negative or too large subMode gives nullopt
    // instead of the wrong variant.
    auto pick = [subMode](std::initializer_list<const char *> texts) -> std::optional<std::string> {
        if (subMode < 0 || size_t(subMode) >= texts.size())
            return std::nullopt;
        return std::string(texts.begin()[subMode]);
    };
    // Codes outside 0 to 7 still get a text. Only an unknown sub-mode of codes 1, 2 and 6 yields
    // no text.
    switch (code) {
    case 0:
        return "no DAQ hardware";
    case 1:
        return pick({"Acqiris AP240 (SSR FW)", "Acqiris AP240 (Averager FW)", "Acqiris AP240 (advTDC FW)"});
    case 2:
        return pick({"Acqiris Digitizer (normal segment)", "Acqiris Digitizer (virtual segment)",
                     "Acqiris Digitizer (average waveform)", "Acqiris Digitizer (average block)"});
    case 3:
        return "Cronologic HPTDC8-PCI";
    case 4:
        return "Ionwerks TDCx4";
    case 5:
        return "ZTEC ZT410PCI";
    case 6:
        return pick({"NI-515X (normal segment)", "NI-515X (virtual segment)", "NI-515X (average waveform)",
                     "NI-515X (average block)"});
    case 7:
        return "NI-5922";
    default:
        return "unknown DAQ hardware";
    }
}

std::string timingControllerText(int32_t timingMode)
{
    // Mode 5 selects the PCIe board, and every other nonzero mode selects the PCI one.
    if (timingMode == 0)
        return "none";
    return timingMode == 5 ? "National Instruments PCIe-6251" : "National Instruments PCI-6602";
}

std::string dimsText(const std::vector<int64_t> &sizes)
{
    std::string s = "(";
    // The sizes are joined by " x " inside parentheses: {100, 4} gives "(100 x 4)", and an empty
    // vector gives "()".
    for (size_t i = 0; i < sizes.size(); ++i)
        s += (i ? " x " : "") + std::to_string(sizes[i]);
    return s + ")";
}

namespace {

// A text attribute, empty when it cannot be read.
std::string stringAttribute(const char *path, const char *group, const char *name)
{
    char text[256] = {};
    if (VmGetStringAttributeFromH5(path, group, name, text) != VM_SUCCESS)
        return {};
    // Forcing the last byte to zero keeps the string within the buffer even when the attribute
    // filled all 256 bytes.
    text[255] = 0;
    return text;
}

int32_t intAttribute(const char *path, const char *group, const char *name)
{
    int value = 0;
    // A failed read gives 0, the same as an attribute that holds 0.
    return VmGetIntAttributeFromH5(path, group, name, &value) == VM_SUCCESS ? value : 0;
}

std::string localText(const QString &s)
{
    return s.toStdString();
}

struct Formats
{
    NumberSeparators Sep;
    // Numbers are written with width 8 and three decimals by default, using the locale's decimal
    // point and group separator from formatsOf.
    std::string fixed(double v, int d = 3) const { return fixedP(v, 8, d, Sep); }
};

Formats formatsOf(const QLocale &locale)
{
    return {{locale.decimalPoint().toStdString(), locale.groupSeparator().toStdString()}};
}

// Labels both branches fill from a descriptor's dimensions.
void setCount(PropertiesTexts &t, const char *label, int64_t n)
{
    t.Labels[label] = std::to_string(n);
}

void setDataset(PropertiesTexts &t, PropertiesDataset which, bool enabled, std::vector<int64_t> sizes = {})
{
    PropertiesDatasetState &s = t.Datasets[size_t(which)];
    s.Enabled = enabled;
    // Without sizes, as for the raw channels, the dimensions text stays empty.
    s.Dims = sizes.empty() ? std::string() : dimsText(sizes);
}

bool iniBool(const IniDocument &ini, const char *section, const char *key, bool fallback)
{
    const auto v = ini.value(section, key);
    if (!v)
        return fallback;
    int n = 0;
    // Only when the whole text is an integer does it decide the result: "0" is false and any other
    // number, such as "2", is true. Text like "1x" goes on to the word checks.
    const auto [end, ec] = std::from_chars(v->data(), v->data() + v->size(), n);
    if (ec == std::errc() && end == v->data() + v->size())
        return n != 0;
    // Only these three spellings of each word are recognised; anything else, such as "yes" or "
    // true", gives the fallback.
    if (*v == "true" || *v == "True" || *v == "TRUE")
        return true;
    if (*v == "false" || *v == "False" || *v == "FALSE")
        return false;
    return fallback;
}

int32_t iniInt(const IniDocument &ini, const char *section, const char *key, int32_t fallback)
{
    const auto v = ini.value(section, key);
    if (!v)
        return fallback;
    int32_t n = 0;
    const auto [end, ec] = std::from_chars(v->data(), v->data() + v->size(), n);
    // Any text that is not entirely an int32 gives the fallback, including a number too large for
    // int32.
    return ec == std::errc() && end == v->data() + v->size() ? n : fallback;
}

} // namespace

FileProperties readFileProperties(const std::string &path, const TViewerGlobals &v)
{
    FileProperties f;
    f.Path = path;
    const char *p = path.c_str();
    // When the descriptor cannot be read, a default-constructed descriptor replaces whatever the
    // failed call left behind.
    if (VmGetH5Descriptor(p, &f.D) != VM_SUCCESS)
        f.D = TH5Descriptor{};
    f.DaqHardware = stringAttribute(p, "/", "DAQ Hardware");
    float version = 0;
    // A missing version attribute shows as version 0.
    f.Version = VmGetFloatAttributeFromH5(p, "/", "Corvix Version", &version) == VM_SUCCESS ? version : 0.0f;
    f.BuildDate = stringAttribute(p, "/", "Corvix Build Date");
    f.TimingController = stringAttribute(p, "/", "Timing Controller");
    f.ConfigurationFile = stringAttribute(p, "/", "Configuration File");
    f.IonMode = stringAttribute(p, "/", "IonMode");
    f.CurrentRun = intAttribute(p, "/", "CurrentRun");
    f.NbrRuns = intAttribute(p, "/", "NbrRuns");
    f.TimingMode = intAttribute(p, "/TimingData", "TimingMode");
    f.StartDelay = intAttribute(p, "/TimingData", "StartDelay");
    f.BlockDelay = intAttribute(p, "/TimingData", "BlockDelay");
    f.BlockPulseWidth = intAttribute(p, "/TimingData", "BlockPulseWidth");
    f.BlockPulseDelay = intAttribute(p, "/TimingData", "blockPulseDelay");
    f.HV1Width = intAttribute(p, "/TimingData", "HV1Width");
    f.HV2Width = intAttribute(p, "/TimingData", "HV2Width");
    double a = 0, b = 0;
    f.A = VmGetDoubleAttributeFromH5(p, "/FullSpectra", "MassCalibration a", &a) == VM_SUCCESS ? a : 0.0;
    f.B = VmGetDoubleAttributeFromH5(p, "/FullSpectra", "MassCalibration b", &b) == VM_SUCCESS ? b : 0.0;

    // The time zero, calibration values and single-ion signal come from the viewer globals, not
    // from the file's attributes.
    f.TimeZero = v.AcquisitionTimeZero;
    f.R0 = v.MassCalibR0;
    f.M0 = v.MassCalibM0;
    f.Dm = v.MassCalibDm;
    f.SingleIonSignal = v.SingleIonSignal;
    f.MassCalibMode = v.MassCalibMode;
    // Only the parameters the calibration has; the rest of the array may be an older file's.
    const int n = std::clamp(v.NbrMassCalibParams, 0, 16);
    // The clamp copies at most 16 parameters and none for a negative count. For example, 20 copies
    // 16, and -1 copies nothing.
    std::copy(v.MassCalibParams, v.MassCalibParams + n, f.MassCalibParams.begin());
    return f;
}

void readAcquisitionIni(const IniDocument &ini, LiveProperties &p)
{
    const char *tof = "TOFParameter";
    p.TimingMode = iniInt(ini, tof, "TimingMode", 0);
    p.NegativeIonMode = iniBool(ini, tof, "NegativeIonMode", false);
    p.StartDelay = iniInt(ini, tof, "StartDelay", 0);
    p.BlockPulseWidth = iniInt(ini, tof, "BlockPulseWidth", 0);
    p.HV1Width = iniInt(ini, tof, "HV1Width", 0);
    p.HV2Width = iniInt(ini, tof, "HV2Width", 0);
    p.AutoSaveCombined = iniBool(ini, tof, "AutoSaveCombined", false);
    p.AutoSaveCh1 = iniBool(ini, tof, "AutoSaveCh1", false);
    p.AutoSaveCh2 = iniBool(ini, tof, "AutoSaveCh2", false);
    p.AutoSavePeaks = iniBool(ini, tof, "AutoSavePeaks", false);
    p.VariableNbrMemories = iniBool(ini, "VariableNbrMemories", "VariableNbrMemories", false);
    p.Compressed = iniBool(ini, "HDF5", "Compressed", false);
}

std::optional<LiveProperties> readLiveProperties()
{
    char path[4096] = {};
    // Without an ini path there are no live properties.
    if (VmGetAcquisitionIniPath(path, int(sizeof path)) != VM_SUCCESS)
        return std::nullopt;
    const IniDocument::Loaded loaded = IniDocument::read(path);
    // A missing ini file and an inactive DAQ both give no live properties.
    if (loaded.state == IniDocument::Loaded::State::Missing || !VmDaqActive())
        return std::nullopt;
    // A file that exists but cannot be used gives the defaults.
    LiveProperties p;
    readAcquisitionIni(loaded.doc, p);
    // When the descriptor cannot be read, a default-constructed descriptor replaces whatever the
    // failed call left behind.
    if (VmGetDescriptor(&p.D) != VM_SUCCESS)
        p.D = TAcqDescriptor{};
    return p;
}

PropertiesTexts filePropertiesTexts(const FileProperties &f, const QTimeZone &zone, const QLocale &locale)
{
    const Formats fmt = formatsOf(locale);
    const TH5Descriptor &d = f.D;
    PropertiesTexts t;
    t.Caption = "Properties of " + shownFileName(f.Path);

    t.Labels["DaqHardwareLabel"] = f.DaqHardware;
    // The version has two decimals and is followed by three spaces and the build date.
    t.Labels["DaqSoftwareLabel"] = "Version " + fmt.fixed(f.Version, 2) + "   " + f.BuildDate;
    t.Labels["TimingControllerLabel"] = f.TimingController;
    t.Labels["ConfigFileLabel"] = shownFileName(f.ConfigurationFile);
    t.Labels["IonPolarityLabel"] = f.IonMode;
    // The start time is converted to UTC and shown in the locale's format; the second label shows
    // the same instant in the given zone.
    t.Labels["DaqStartLabel"] = localText(localDateTimeText(fileTimeToUtc(f.TimeZero), locale));
    t.Labels["DaqStartLocalLabel"] = localText(localStartText(f.TimeZero, zone, locale));

    setCount(t, "NbrSamplesLabel", d.NbrSamples);
    setCount(t, "NbrPeaksLabel", d.NbrPeaks);
    setCount(t, "NbrSegmentsLabel", d.NbrSegments);
    setCount(t, "NbrBufsLabel", d.NbrBufs);
    setCount(t, "NbrWritesLabel", d.NbrWrites);
    t.Labels["RunLabel"] = std::to_string(f.CurrentRun) + " of " + std::to_string(f.NbrRuns);
    setCount(t, "LogEntriesLabel", d.NbrLogEntries);
    setCount(t, "NbrWaveformsLabel", d.NbrWaveforms);
    setCount(t, "NbrBlocksLabel", d.NbrBlocks);
    // With a variable number of memories, the label reads "variable (n)".
    t.Labels["NbrMemoriesLabel"] = d.VariableNbrMemories ? "variable (" + std::to_string(d.NbrMemories) + ")"
                                                         : std::to_string(d.NbrMemories);
    // A cube is the data of one buf: the write co-adds NbrBufs of them.
    setCount(t, "NbrCubesLabel", d.NbrBufs);

    t.TimingCaption = "Timing (Mode: " + std::to_string(f.TimingMode) + ")";
    t.Labels["SampleIntervalLabel"] = fmt.fixed(double(d.SampleInterval) * 1e9) + " ns";
    // Here the TOF period is in seconds. For example, 100e-6 gives "100.000 µs" and 0.001 / 100e-6
    // gives "10.000 kHz".
    t.Labels["TofPeriodLabel"] = fmt.fixed(d.TofPeriod * 1e6) + " µs";
    t.Labels["TofFreqLabel"] = fmt.fixed(0.001 / d.TofPeriod) + " kHz";
    t.Labels["StartDelayLabel"] = fmt.fixed(f.StartDelay * 0.001) + " µs";
    // The block period is in seconds: times 1000 gives ms, and its inverse gives Hz.
    t.Labels["BlockPeriodLabel"] = fmt.fixed(d.BlockPeriod * 1000) + " ms";
    t.Labels["BlockFreqLabel"] = fmt.fixed(1 / d.BlockPeriod) + " Hz";
    // The block delay and pulse values are taken in nanoseconds, shown in ms with five decimals.
    t.Labels["BlockDelayLabel"] = fmt.fixed(f.BlockDelay * 1e-6, 5) + " ms";
    t.Labels["BlockPulseWidthLabel"] = fmt.fixed(f.BlockPulseWidth * 1e-6, 5) + " ms";
    t.Labels["BlockPulseDelayLabel"] = fmt.fixed(f.BlockPulseDelay * 1e-6, 5) + " ms";
    t.Labels["HV1Label"] = fmt.fixed(f.HV1Width * 0.001) + " µs";
    t.Labels["HV2Label"] = fmt.fixed(f.HV2Width * 0.001) + " µs";

    t.Labels["ALabel"] = fmt.fixed(f.A);
    t.Labels["BLabel"] = fmt.fixed(f.B);
    t.Labels["R0Label"] = fmt.fixed(f.R0);
    t.Labels["M0Label"] = fmt.fixed(f.M0);
    t.Labels["DmLabel"] = fmt.fixed(f.Dm);
    // The limits by the file's own calibration, whatever its mode.
    t.Labels["MinMassLabel"] = fmt.fixed(VmTof2Mass(0, f.MassCalibMode, f.MassCalibParams.data())) + " Th";
    t.Labels["MaxMassLabel"] =
        fmt.fixed(VmTof2Mass(d.NbrSamples, f.MassCalibMode, f.MassCalibParams.data())) + " Th";
    t.Labels["SingleIonLabel"] = fmt.fixed(f.SingleIonSignal) + " mV·ns";

    const int64_t samples = d.NbrSamples, segs = d.NbrSegments, bufs = d.NbrBufs, writes = d.NbrWrites;
    const int64_t peaks = d.NbrPeaks;
    // The raw channels get no dimensions. Each other dataset lists its shape in the order given,
    // for example samples x segments x bufs x writes for TofData.
    setDataset(t, PropertiesDataset::Ch1Raw, d.HasCh1RawData);
    setDataset(t, PropertiesDataset::Ch1RawDesc, d.HasRawDataDesc, {bufs, writes});
    setDataset(t, PropertiesDataset::Ch2Raw, d.HasCh2RawData);
    setDataset(t, PropertiesDataset::Ch2RawDesc, d.HasRawDataDesc, {bufs, writes});
    setDataset(t, PropertiesDataset::NbrMemories, d.VariableNbrMemories, {bufs, writes});
    setDataset(t, PropertiesDataset::TofData, d.HasTofData, {samples, segs, bufs, writes});
    setDataset(t, PropertiesDataset::PeakData, d.HasPeakData, {peaks, segs, bufs, writes});
    setDataset(t, PropertiesDataset::SumSpectrum, d.HasSumSpectrum, {samples});
    setDataset(t, PropertiesDataset::BufTimes, d.HasBufTimes, {bufs, writes});
    setDataset(t, PropertiesDataset::AutoMassCalib, d.HasAutoMassCalib, {writes});
    return t;
}

PropertiesTexts livePropertiesTexts(const LiveProperties &p, const QTimeZone &zone, const QLocale &locale)
{
    const Formats fmt = formatsOf(locale);
    const TAcqDescriptor &d = p.D;
    PropertiesTexts t;
    t.Caption = "Properties of current acquisition";

    // When the sub-mode is unknown, no hardware label is set.
    if (auto hw = daqHardwareText(d.DaqHardware, d.DaqHardwareMode))
        t.Labels["DaqHardwareLabel"] = *hw;
    t.Labels["DaqSoftwareLabel"] = "N/A";
    t.Labels["TimingControllerLabel"] = timingControllerText(p.TimingMode);
    // A negative time zero is clamped to 0 before it becomes unsigned.
    const uint64_t t0 = uint64_t(std::max<int64_t>(d.AcquisitionTimeZero, 0));
    t.Labels["DaqStartLabel"] = localText(localDateTimeText(fileTimeToUtc(t0), locale));
    t.Labels["DaqStartLocalLabel"] = localText(localStartText(t0, zone, locale));
    t.Labels["ConfigFileLabel"] = "N/A";
    t.Labels["IonPolarityLabel"] = p.NegativeIonMode ? "negative" : "positive";

    setCount(t, "NbrSamplesLabel", d.NbrSamples);
    setCount(t, "NbrPeaksLabel", d.NbrPeaks);
    setCount(t, "NbrSegmentsLabel", d.NbrSegments);
    setCount(t, "NbrBufsLabel", d.NbrBufs);
    setCount(t, "NbrWritesLabel", d.NbrWrites);
    // iRun counts from zero, so the first run shows as "1 of N". Widening it first keeps the + 1
    // from overflowing int32.
    t.Labels["RunLabel"] = std::to_string(int64_t(d.iRun) + 1) + " of " + std::to_string(d.NbrRuns);
    t.Labels["LogEntriesLabel"] = "N/A";
    setCount(t, "NbrWaveformsLabel", d.NbrWaveforms);
    setCount(t, "NbrBlocksLabel", d.NbrBlocks);
    setCount(t, "NbrMemoriesLabel", d.NbrMemories);
    setCount(t, "NbrCubesLabel", d.NbrBufs);

    t.TimingCaption = "Timing (Mode: " + std::to_string(p.TimingMode) + ")";
    t.Labels["SampleIntervalLabel"] = fmt.fixed(double(d.SampleInterval) * 1e9) + " ns";
    // Live TOF periods are in nanoseconds. For example, 100000 gives "100.000 µs" and 1e6 / 100000
    // gives "10.000 kHz".
    t.Labels["TofPeriodLabel"] = fmt.fixed(d.TofPeriod * 0.001) + " µs";
    t.Labels["TofFreqLabel"] = fmt.fixed(1e6 / d.TofPeriod) + " kHz";
    t.Labels["StartDelayLabel"] = fmt.fixed(p.StartDelay * 0.001) + " µs";
    // The live block period is in nanoseconds: 1e8 gives "100.000 ms" and "10.000 Hz".
    t.Labels["BlockPeriodLabel"] = fmt.fixed(double(d.BlockPeriod) * 1e-6) + " ms";
    t.Labels["BlockFreqLabel"] = fmt.fixed(1e9 / double(d.BlockPeriod)) + " Hz";
    t.Labels["BlockDelayLabel"] = fmt.fixed(double(d.BlockDelay) * 1e-6) + " ms";
    // Unlike the file branch, these use the default three decimals.
    t.Labels["BlockPulseWidthLabel"] = fmt.fixed(p.BlockPulseWidth * 1e-6) + " ms";
    t.Labels["BlockPulseDelayLabel"] = fmt.fixed(double(d.BlockPulseDelay) * 1e-6) + " ms";
    t.Labels["HV1Label"] = fmt.fixed(p.HV1Width * 0.001) + " µs";
    t.Labels["HV2Label"] = fmt.fixed(p.HV2Width * 0.001) + " µs";

    t.Labels["R0Label"] = fmt.fixed(d.MassCalibR0);
    t.Labels["M0Label"] = fmt.fixed(d.MassCalibM0);
    t.Labels["DmLabel"] = fmt.fixed(d.MassCalibDm);
    t.Labels["SingleIonLabel"] = fmt.fixed(d.SingleIonSignal) + " mV·ns";

    const int64_t samples = d.NbrSamples, segs = d.NbrSegments, bufs = d.NbrBufs, writes = d.NbrWrites;
    const int64_t peaks = d.NbrPeaks;
    // Any nonzero TofSpectrumReady counts as spectra being ready, but the sum spectrum needs a
    // value above 1.
    const bool spectra = d.TofSpectrumReady != 0;
    setDataset(t, PropertiesDataset::Ch1Raw, p.AutoSaveCh1);
    // A raw descriptor is listed only when its channel is auto-saved and spectra are ready.
    setDataset(t, PropertiesDataset::Ch1RawDesc, p.AutoSaveCh1 && spectra, {bufs, writes});
    setDataset(t, PropertiesDataset::Ch2Raw, p.AutoSaveCh2);
    setDataset(t, PropertiesDataset::Ch2RawDesc, p.AutoSaveCh2 && spectra, {bufs, writes});
    setDataset(t, PropertiesDataset::NbrMemories, p.VariableNbrMemories, {bufs, writes});
    setDataset(t, PropertiesDataset::TofData, p.AutoSaveCombined, {samples, segs, bufs, writes});
    setDataset(t, PropertiesDataset::PeakData, p.AutoSavePeaks, {peaks, segs, bufs, writes});
    setDataset(t, PropertiesDataset::SumSpectrum, d.TofSpectrumReady > 1, {samples});
    setDataset(t, PropertiesDataset::BufTimes, spectra, {bufs, writes});
    // Automatic mass calibration is listed only for peak update mode 2.
    setDataset(t, PropertiesDataset::AutoMassCalib, d.PeakUpdateMode == 2, {writes});
    // Only the TOF and peak datasets are marked, and only when the ini's HDF5 section says the
    // data are compressed.
    t.Datasets[size_t(PropertiesDataset::TofData)].Blue = p.Compressed;
    t.Datasets[size_t(PropertiesDataset::PeakData)].Blue = p.Compressed;
    return t;
}

} // namespace corvix
