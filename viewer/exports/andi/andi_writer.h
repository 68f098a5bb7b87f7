// SPDX-License-Identifier: GPL-3.0-or-later
// Writer of ANDI/MS mass-spectrometry files (netCDF classic format) over netCDF's version-2
// interface, reached through the module corvix_andi_netcdf (netcdf_calls.h). Dimensions, variables and
// attributes come from tables; records hold the attribute values, with "missing" for the ones not written.
// Every netCDF result is checked; a failure is reported by an exception and never ends the process.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

namespace corvix::andi {

struct NetcdfCalls;

class AndiError : public std::runtime_error
{
  public:
    using std::runtime_error::runtime_error;
};

// The codes of the ANDI/MS enumeration this writer can store (as their texts).
enum class Enum {
    CentroidedMassSpectrum,
    ContinuumMassSpectrum,
    OtherState,
    NoChromatography,
    DirectInletProbe,
    ElectronImpact,
    PositivePolarity,
    ElectronMultiplier,
    ConstantResolution,
    MassScan,
    Up,
    Linear,
    Short,
    Long,
    Float,
    Double,
    MZ,
    Seconds,
    ArbitraryIntensityUnits
};
const char *enumText(Enum e);

enum class AttrType { Text, Enumeration, Short, Int, Float, Double };

// One attribute of a record: its name, the variable it belongs to (null: global) and its type.
struct AttrField
{
    const char *Name;
    const char *Variable;
    AttrType Type;
    Enum Default = Enum::OtherState; // enumerations only
};

using AttrValue = std::variant<std::monostate, std::string, Enum, int16_t, int32_t, float, double>;

// Attribute values in table order. Cleared, every value is missing and every enumeration holds
// its default (enumerations are always written).
class AttrRecord
{
  public:
    explicit AttrRecord(const std::vector<AttrField> &fields);
    void clear();
    // Sets the value of the named attribute (of the given variable, null = global).
    void set(const char *name, AttrValue value, const char *variable = nullptr);
    const std::vector<AttrField> &fields() const { return *m_fields; }
    const AttrValue &value(size_t i) const { return m_values[i]; }

  private:
    const std::vector<AttrField> *m_fields;
    std::vector<AttrValue> m_values;
};

AttrRecord administrativeRecord();
AttrRecord sampleRecord();
AttrRecord testRecord();
AttrRecord rawDataRecord();

struct InstrumentRecord
{
    int32_t Index = 0;
    // name, id, manufacturer, model, serial number, software, firmware, OS and application
    // versions, comments
    std::optional<std::string> Texts[10];
};

struct ScanRecord
{
    int32_t ScanNumber = -1;
    int32_t ActualScanNumber = -9999;
    double TotalIntensity = -9999, AdSamplingRate = -9999;
    int16_t AdCoadditionFactor = -9999;
    double AcquisitionTime = -9999, Duration = -9999, InterScanTime = -9999;
    double MassRangeMin = -9999, MassRangeMax = -9999, TimeRangeMin = -9999, TimeRangeMax = -9999;
    double Resolution = -9999;
    std::vector<float> Masses, Intensities;
};

struct OpenOptions
{
    bool Centroided = true;
    int32_t ScanCount = 0;
    int32_t InstrumentCount = 1;
    Enum MassFormat = Enum::Float, TimeFormat = Enum::Float, IntensityFormat = Enum::Float;
    bool WriteMasses = true, WriteTimes = false;
};

class Writer
{
  public:
    // Creates the file (replacing one that exists), defines dimensions and variables.
    Writer(const std::string &path, const OpenOptions &options);
    ~Writer();
    Writer(const Writer &) = delete;
    Writer &operator=(const Writer &) = delete;

    void writeGlobal(const AttrRecord &admin, const AttrRecord &sample, const AttrRecord &test,
                     const AttrRecord &raw, const std::string &errorLog = {});
    void writeInstrument(const InstrumentRecord &instrument);
    // Scans go in increasing order; their points are appended.
    void writeScan(const ScanRecord &scan);
    // Closes the file; throws when netCDF reports a failure.
    void close();

    int64_t pointsWritten() const { return m_points; }

  private:
    int varId(const char *name) const;
    void putAttributes(const AttrRecord &record);
    // The per-scan values are written in blocks of scans: one write per variable and block
    // instead of fifteen small writes into fifteen places of the file per scan.
    void flushScans();

    const NetcdfCalls *m_nc;
    int m_id = -1;
    OpenOptions m_options;
    int64_t m_points = 0;
    int32_t m_pendingFirst = 0;
    std::vector<double> m_pendingDoubles[10];
    std::vector<int16_t> m_pendingCoaddition;
    std::vector<int32_t> m_pendingInts[4];
    std::vector<std::pair<std::string, int>> m_vars;
};

// "YYYYMMDDhhmmss+0000" of a time in 100-ns units since 1601-01-01 UTC; empty for 0.
std::string timeStampOfFileTime(uint64_t fileTime);
// The same for seconds since 1970-01-01 UTC.
std::string timeStampOfUnixTime(int64_t seconds);

} // namespace corvix::andi
