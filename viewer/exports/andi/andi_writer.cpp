// SPDX-License-Identifier: GPL-3.0-or-later
#include "andi_writer.h"

#include "netcdf_calls.h"

#include <climits>
#include <cstring>
#include <ctime>

namespace corvix::andi {

namespace {

// Marks a number as missing; putAttributes skips such values, and ScanRecord starts every field at
// this same value.
constexpr double kMissing = -9999.0;

// Indexed by the value of Enum, so the order here must follow the declaration of Enum exactly, one
// text per code; the enumerations are stored in the file as these texts.
const char *const kEnumTexts[] = {"Centroided Mass Spectrum",
                                  "Continuum Mass Spectrum",
                                  "Other State",
                                  "No Chromatography",
                                  "Direct Inlet Probe",
                                  "Electron Impact",
                                  "Positive Polarity",
                                  "Electron Multiplier",
                                  "Constant Resolution",
                                  "Mass Scan",
                                  "Up",
                                  "Linear",
                                  "Short",
                                  "Long",
                                  "Float",
                                  "Double",
                                  "M/Z",
                                  "Seconds",
                                  "Arbitrary Intensity Units"};

// netCDF's version-2 calls report -1; the process must go on, so its exit-on-error is off.
void check(const NetcdfCalls &nc, int result, const char *what)
{
    // Each version-2 call returns an id or a status, with -1 for a failure; ncerr then holds the
    // code, which nc_strerror turns into the text of the exception.
    if (result == -1)
        throw AndiError(std::string("netCDF: ") + what + ": " + nc.ErrorText(*nc.LastError));
}

struct Dim
{
    const char *Name;
    long Size; // 0: unlimited; -1 scan count; -2 instrument count
};
// The constructor defines these in this order. point_number is the only unlimited dimension, so
// the points of every scan are appended along it. scan_number and instrument_number take their
// sizes from OpenOptions.
const Dim kDims[] = {{"_2_byte_string", 2},     {"_4_byte_string", 4},     {"_8_byte_string", 8},
                     {"_16_byte_string", 16},   {"_32_byte_string", 32},   {"_64_byte_string", 64},
                     {"_128_byte_string", 128}, {"_255_byte_string", 255}, {"range", 2},
                     {"point_number", 0},       {"error_number", 1},       {"scan_number", -1},
                     {"instrument_number", -2}};

// The name of a per-scan variable, its netCDF type and up to two dimension names; the constructor
// passes only Dim1.
struct Var
{
    const char *Name;
    nc_type Type; // NC_NAT: the type of a format
    const char *Dim1, *Dim2;
};
// One value per scan along scan_number. writeScan buffers these values and flushScans writes them
// by name in its own fixed order, so a variable added here needs a matching place in both.
const Var kScanVars[] = {
    {"a_d_sampling_rate", NC_DOUBLE, "scan_number", nullptr},
    {"a_d_coaddition_factor", NC_SHORT, "scan_number", nullptr},
    {"scan_acquisition_time", NC_DOUBLE, "scan_number", nullptr},
    {"scan_duration", NC_DOUBLE, "scan_number", nullptr},
    {"inter_scan_time", NC_DOUBLE, "scan_number", nullptr},
    {"resolution", NC_DOUBLE, "scan_number", nullptr},
    {"actual_scan_number", NC_INT, "scan_number", nullptr},
    {"total_intensity", NC_DOUBLE, "scan_number", nullptr},
    {"mass_range_min", NC_DOUBLE, "scan_number", nullptr},
    {"mass_range_max", NC_DOUBLE, "scan_number", nullptr},
    {"time_range_min", NC_DOUBLE, "scan_number", nullptr},
    {"time_range_max", NC_DOUBLE, "scan_number", nullptr},
    {"scan_index", NC_INT, "scan_number", nullptr},
    {"point_count", NC_INT, "scan_number", nullptr},
    {"flag_count", NC_INT, "scan_number", nullptr},
};
// Same order as InstrumentRecord::Texts; writeInstrument pairs them by index, and each holds one
// 32-char row per instrument.
const char *const kInstrumentVars[] = {
    "instrument_name",        "instrument_id",         "instrument_mfr",        "instrument_model",
    "instrument_serial_no",   "instrument_sw_version", "instrument_fw_version", "instrument_os_version",
    "instrument_app_version", "instrument_comments"};

// Maps a raw-data format code to the netCDF type of the variable: Short to NC_SHORT, Long to
// NC_INT, Double to NC_DOUBLE, and every other code, Float included, to NC_FLOAT.
nc_type formatType(Enum f)
{
    switch (f) {
    case Enum::Short:
        return NC_SHORT;
    case Enum::Long:
        return NC_INT;
    case Enum::Double:
        return NC_DOUBLE;
    default:
        return NC_FLOAT;
    }
}

using F = AttrField;
using T = AttrType;

// Built once when the program starts. An AttrRecord keeps a pointer to its table, so these tables
// must outlive every record made from them.
const std::vector<AttrField> kAdministrative = [] {
    std::vector<AttrField> f;
    for (const char *n : {"dataset_completeness",
                          "ms_template_revision",
                          "netcdf_revision",
                          "languages",
                          "administrative_comments",
                          "dataset_origin",
                          "dataset_owner",
                          "netcdf_file_date_time_stamp",
                          "experiment_title",
                          "experiment_date_time_stamp",
                          "experiment_x_ref_0",
                          "experiment_x_ref_1",
                          "experiment_x_ref_2",
                          "experiment_x_ref_3",
                          "operator_name",
                          "pre_experiment_program_name",
                          "post_experiment_program_name",
                          "source_file_reference",
                          "source_file_format",
                          "source_file_date_time_stamp",
                          "external_file_ref_0",
                          "external_file_ref_1",
                          "external_file_ref_2",
                          "external_file_ref_3",
                          "calibration_history_0",
                          "calibration_history_1",
                          "calibration_history_2",
                          "calibration_history_3"})
        f.push_back({n, nullptr, T::Text});
    // Enumerations carry a default, which clear() restores, so they are always written even when
    // the caller never sets them.
    f.push_back({"experiment_type", nullptr, T::Enumeration, Enum::CentroidedMassSpectrum});
    f.push_back({"number_of_times_processed", nullptr, T::Int});
    f.push_back({"number_of_times_calibrated", nullptr, T::Int});
    return f;
}();

const std::vector<AttrField> kSample = [] {
    std::vector<AttrField> f;
    for (const char *n :
         {"sample_internal_id", "sample_external_id", "sample_receipt_date_time_stamp", "sample_owner",
          "sample_procedure_name", "sample_matrix", "sample_storage", "sample_disposal", "sample_history",
          "sample_prep_procedure", "sample_prep_comments", "sample_manual_handling", "sample_comments"})
        f.push_back({n, nullptr, T::Text});
    f.push_back({"sample_state", nullptr, T::Enumeration, Enum::OtherState});
    return f;
}();

const std::vector<AttrField> kTest = {
    {"test_separation_type", nullptr, T::Enumeration, Enum::NoChromatography},
    {"test_ms_inlet", nullptr, T::Enumeration, Enum::DirectInletProbe},
    {"test_ms_inlet_temperature", nullptr, T::Float},
    {"test_ionization_mode", nullptr, T::Enumeration, Enum::ElectronImpact},
    {"test_ionization_polarity", nullptr, T::Enumeration, Enum::PositivePolarity},
    {"test_electron_energy", nullptr, T::Float},
    {"test_laser_wavelength", nullptr, T::Float},
    {"test_reagent_gas", nullptr, T::Text},
    {"test_reagent_gas_pressure", nullptr, T::Float},
    {"test_fab_type", nullptr, T::Text},
    {"test_fab_matrix", nullptr, T::Text},
    {"test_source_temperature", nullptr, T::Float},
    {"test_filament_current", nullptr, T::Float},
    {"test_emission_current", nullptr, T::Float},
    {"test_accelerating_potential", nullptr, T::Float},
    {"test_detector_type", nullptr, T::Enumeration, Enum::ElectronMultiplier},
    {"test_detector_potential", nullptr, T::Float},
    {"test_detector_entrance_potential", nullptr, T::Float},
    {"test_resolution_type", nullptr, T::Enumeration, Enum::ConstantResolution},
    {"test_resolution_method", nullptr, T::Text},
    {"test_scan_function", nullptr, T::Enumeration, Enum::MassScan},
    {"test_scan_direction", nullptr, T::Enumeration, Enum::Up},
    {"test_scan_law", nullptr, T::Enumeration, Enum::Linear},
    {"test_scan_time", nullptr, T::Float},
    {"mass_calibration_file", nullptr, T::Text},
    {"test_external_reference_file", nullptr, T::Text},
    {"test_internal_reference_file", nullptr, T::Text},
    {"test_comments", nullptr, T::Text},
};

// The entries that name a variable are that variable's attributes. If the variable was not defined
// (mass_values without WriteMasses, time_values without WriteTimes), putAttributes writes them to
// the file instead.
const std::vector<AttrField> kRawData = {
    {"raw_data_mass_format", nullptr, T::Enumeration, Enum::Short},
    {"raw_data_time_format", nullptr, T::Enumeration, Enum::Short},
    {"raw_data_intensity_format", nullptr, T::Enumeration, Enum::Long},
    {"units", "mass_values", T::Enumeration, Enum::MZ},
    {"units", "time_values", T::Enumeration, Enum::Seconds},
    {"units", "intensity_values", T::Enumeration, Enum::ArbitraryIntensityUnits},
    {"add_offset", "intensity_values", T::Double},
    {"scale_factor", "mass_values", T::Double},
    {"scale_factor", "time_values", T::Double},
    {"scale_factor", "intensity_values", T::Double},
    {"units", "total_intensity", T::Enumeration, Enum::ArbitraryIntensityUnits},
    {"long_name", "mass_values", T::Text},
    {"long_name", "time_values", T::Text},
    {"long_name", "intensity_values", T::Text},
    {"starting_scan_number", nullptr, T::Int},
    {"global_mass_min", nullptr, T::Double},
    {"global_mass_max", nullptr, T::Double},
    {"global_time_min", nullptr, T::Double},
    {"global_time_max", nullptr, T::Double},
    {"global_intensity_min", nullptr, T::Double},
    {"global_intensity_max", nullptr, T::Double},
    {"calibrated_mass_min", nullptr, T::Double},
    {"calibrated_mass_max", nullptr, T::Double},
    {"actual_run_time_length", nullptr, T::Double},
    {"actual_delay_time", nullptr, T::Double},
    {"raw_data_uniform_sampling_flag", nullptr, T::Short},
    {"raw_data_comments", nullptr, T::Text},
};

bool missingNumber(double v)
{
    // The cast truncates toward zero, so any value above -10000 and below -9998 counts as missing;
    // for example, -9999.4 becomes -9999.
    return long(v) == -9999;
}

// A text in a row of a fixed width: blanks after it, a zero byte last.
std::vector<char> row(const std::optional<std::string> &text, size_t width)
{
    // Filled with blanks, then at most width-1 bytes of the text are copied in. For example, a
    // 70-char text in a 64-wide row keeps its first 63 chars. No text leaves the row all blanks
    // before the closing zero.
    std::vector<char> r(width, ' ');
    if (text)
        std::memcpy(r.data(), text->data(), std::min(text->size(), width - 1));
    r[width - 1] = '\0';
    return r;
}

} // namespace

const char *enumText(Enum e)
{
    // The cast to an index relies on kEnumTexts following the order of Enum.
    return kEnumTexts[size_t(e)];
}

// Stores only a pointer to the table. The four factory functions below pass this file's static
// tables, and a copy of a record shares the same table.
AttrRecord::AttrRecord(const std::vector<AttrField> &fields) : m_fields(&fields), m_values(fields.size())
{
    clear();
}

void AttrRecord::clear()
{
    // Each enumeration gets its field's Default and every other type gets monostate; putAttributes
    // never writes monostate.
    for (size_t i = 0; i < m_values.size(); ++i)
        m_values[i] =
            (*m_fields)[i].Type == AttrType::Enumeration ? AttrValue((*m_fields)[i].Default) : AttrValue();
}

void AttrRecord::set(const char *name, AttrValue value, const char *variable)
{
    // A name alone is ambiguous: "units" appears for several variables. Both the name and the
    // variable must match, with null matching only null, and the first match wins.
    for (size_t i = 0; i < m_values.size(); ++i) {
        const AttrField &f = (*m_fields)[i];
        if (std::strcmp(f.Name, name) == 0 &&
            ((!variable && !f.Variable) ||
             (variable && f.Variable && std::strcmp(variable, f.Variable) == 0))) {
            m_values[i] = std::move(value);
            return;
        }
    }
    // An unknown name or variable throws instead of being ignored silently.
    throw AndiError(std::string("no attribute ") + name);
}

AttrRecord administrativeRecord()
{
    return AttrRecord(kAdministrative);
}
AttrRecord sampleRecord()
{
    return AttrRecord(kSample);
}
AttrRecord testRecord()
{
    return AttrRecord(kTest);
}
AttrRecord rawDataRecord()
{
    return AttrRecord(kRawData);
}

// ---------------------------------------------------------------------------------------------

Writer::Writer(const std::string &path, const OpenOptions &options) : m_nc(&netcdfCalls()), m_options(options)
{
    // netcdfCalls() throws AndiError before any file exists if the module cannot be loaded. ncopts
    // is cleared before Create, so even a failed create comes back as -1 instead of printing or
    // exiting.
    const NetcdfCalls &nc = *m_nc;
    *nc.Options = 0;
    if (path.empty())
        throw AndiError("no file name");
    m_id = nc.Create(path.c_str(), NC_CLOBBER);
    check(nc, m_id, "create");
    try {
        std::vector<std::pair<std::string, int>> dims;
        for (const Dim &d : kDims) {
            // The negative codes in kDims stand for sizes known only now. For example, -1 takes
            // ScanCount, so 500 scans give a scan_number dimension of 500.
            const long size = d.Size == -1   ? options.ScanCount
                              : d.Size == -2 ? options.InstrumentCount
                                             : d.Size;
            // Only a table size of 0 becomes unlimited; a computed size of 0 stays 0.
            const int id = nc.DefineDimension(m_id, d.Name, d.Size == 0 ? NC_UNLIMITED : size);
            check(nc, id, d.Name);
            dims.emplace_back(d.Name, id);
        }
        // Looks up the id of a dimension defined above, or returns -1 for an unknown name.
        auto dim = [&](const char *name) {
            for (const auto &[n, id] : dims)
                if (n == name)
                    return id;
            return -1;
        };
        // Takes at most two dimension names (ids holds two). It records the variable's name and id
        // in m_vars, which is the only way varId finds it later.
        auto define = [&](const char *name, nc_type type, std::initializer_list<const char *> dimNames) {
            int ids[2];
            int n = 0;
            for (const char *d : dimNames)
                ids[n++] = dim(d);
            const int id = nc.DefineVariable(m_id, name, type, n, ids);
            check(nc, id, name);
            m_vars.emplace_back(name, id);
        };
        // One 64-char row of text, holding the error log that writeGlobal writes.
        define("error_log", NC_CHAR, {"error_number", "_64_byte_string"});
        for (const Var &v : kScanVars)
            define(v.Name, v.Type, {v.Dim1});
        // When mass_values is not defined, varId returns -1 for it, and writeScan then skips the
        // masses.
        if (options.WriteMasses)
            define("mass_values", formatType(options.MassFormat), {"point_number"});
        if (options.WriteTimes)
            define("time_values", formatType(options.TimeFormat), {"point_number"});
        define("intensity_values", formatType(options.IntensityFormat), {"point_number"});
        for (const char *name : kInstrumentVars)
            define(name, NC_CHAR, {"instrument_number", "_32_byte_string"});
        check(nc, nc.EndDefinitions(m_id), "end of definitions");
    } catch (...) {
        // A constructor that throws never reaches the destructor, so the half-defined file must be
        // closed here.
        nc.Close(m_id);
        m_id = -1;
        throw;
    }
}

Writer::~Writer()
{
    // m_id is -1 once the file has been closed or the constructor failed, so the file is closed
    // only once.
    if (m_id >= 0)
        m_nc->Close(m_id);
}

int Writer::varId(const char *name) const
{
    // A linear search over the names recorded at definition; -1 for a variable that was not
    // defined.
    for (const auto &[n, id] : m_vars)
        if (n == name)
            return id;
    return -1;
}

void Writer::putAttributes(const AttrRecord &record)
{
    const NetcdfCalls &nc = *m_nc;
    for (size_t i = 0; i < record.fields().size(); ++i) {
        const AttrField &f = record.fields()[i];
        const AttrValue &v = record.value(i);
        // An attribute of a variable that does not exist goes to the file.
        const int var = f.Variable ? varId(f.Variable) : NC_GLOBAL;
        // For example, "units" of "time_values" becomes a global attribute when WriteTimes is
        // false.
        const int target = var < 0 ? NC_GLOBAL : var;
        int r = 0;
        if (const auto *s = std::get_if<std::string>(&v)) {
            // The count includes the terminating zero, so "C1+C2" is stored as 6 chars.
            r = nc.PutAttribute(m_id, target, f.Name, NC_CHAR, int(s->size() + 1), s->c_str());
        } else if (const auto *e = std::get_if<Enum>(&v)) {
            const char *t = enumText(*e);
            r = nc.PutAttribute(m_id, target, f.Name, NC_CHAR, int(std::strlen(t) + 1), t);
        } else if (const auto *h = std::get_if<int16_t>(&v)) {
            // Whole-number fields use exactly -9999 as missing, and a missing value leaves the
            // attribute out of the file.
            if (*h == -9999)
                continue;
            r = nc.PutAttribute(m_id, target, f.Name, NC_SHORT, 1, h);
        } else if (const auto *n = std::get_if<int32_t>(&v)) {
            if (*n == -9999)
                continue;
            r = nc.PutAttribute(m_id, target, f.Name, NC_INT, 1, n);
        } else if (const auto *fl = std::get_if<float>(&v)) {
            if (missingNumber(*fl))
                continue;
            r = nc.PutAttribute(m_id, target, f.Name, NC_FLOAT, 1, fl);
        } else if (const auto *d = std::get_if<double>(&v)) {
            if (missingNumber(*d))
                continue;
            r = nc.PutAttribute(m_id, target, f.Name, NC_DOUBLE, 1, d);
        } else {
            continue; // missing
        }
        // Reached only when an attribute was actually put; the skipped cases continue above
        // without a call.
        check(nc, r, f.Name);
    }
}

void Writer::writeGlobal(const AttrRecord &admin, const AttrRecord &sample, const AttrRecord &test,
                         const AttrRecord &raw, const std::string &errorLog)
{
    const NetcdfCalls &nc = *m_nc;
    // The constructor ended define mode, so attributes can only be added after going back into it.
    check(nc, nc.Redefine(m_id), "define mode");
    // A copy, so the caller's record keeps its own values; these four administrative texts are
    // always overwritten with the fixed values below.
    AttrRecord fixed = admin;
    fixed.set("dataset_completeness", std::string("C1+C2"));
    fixed.set("ms_template_revision", std::string("1.0.1"));
    fixed.set("netcdf_revision", std::string("2.3.2"));
    fixed.set("languages", std::string("English"));
    putAttributes(fixed);
    putAttributes(sample);
    putAttributes(test);
    putAttributes(raw);
    // Data can only be written in data mode, so definitions are ended before the error log is put.
    check(nc, nc.EndDefinitions(m_id), "end of definitions");
    // An empty log becomes a row of 63 blanks and a zero.
    const std::vector<char> log = row(errorLog.empty() ? std::nullopt : std::optional(errorLog), 64);
    const long start[2] = {0, 0}, count[2] = {1, 64};
    check(nc, nc.PutValues(m_id, varId("error_log"), start, count, log.data()), "error_log");
}

void Writer::writeInstrument(const InstrumentRecord &instrument)
{
    const NetcdfCalls &nc = *m_nc;
    // Ten rows, one for each text; a missing text becomes a blank row.
    for (size_t i = 0; i < 10; ++i) {
        const std::vector<char> r = row(instrument.Texts[i], 32);
        // Writes one row along instrument_number at Index, 32 chars wide.
        const long start[2] = {instrument.Index, 0}, count[2] = {1, 32};
        check(nc, nc.PutValues(m_id, varId(kInstrumentVars[i]), start, count, r.data()), kInstrumentVars[i]);
    }
}

void Writer::writeScan(const ScanRecord &scan)
{
    const NetcdfCalls &nc = *m_nc;
    // Checked before anything is buffered, because scan_number has the fixed size ScanCount from
    // the constructor.
    if (scan.ScanNumber < 0 || scan.ScanNumber >= m_options.ScanCount)
        throw AndiError("scan number " + std::to_string(scan.ScanNumber) + " out of range");
    // Only as many points as both arrays have are written, and any extra values in the longer
    // array are ignored.
    const int64_t points = int64_t(std::min(scan.Masses.size(), scan.Intensities.size()));
    // scan_index is a 32-bit int: the file cannot address points beyond it.
    if (m_points + points > INT32_MAX)
        throw AndiError("more points than an ANDI/MS file can index");
    // A scan that does not directly follow the buffered block starts a new block. For example,
    // with scans 10..12 buffered, scan 13 is appended, while scan 20 first flushes 10..12 and then
    // starts a block at 20.
    if (scan.ScanNumber != m_pendingFirst + int32_t(m_pendingCoaddition.size())) {
        flushScans();
        m_pendingFirst = scan.ScanNumber;
    }
    // This order must match the names in flushScans, because the buffers are matched by position.
    const double doubles[10] = {
        scan.AdSamplingRate, scan.AcquisitionTime, scan.Duration,     scan.InterScanTime, scan.Resolution,
        scan.TotalIntensity, scan.MassRangeMin,    scan.MassRangeMax, scan.TimeRangeMin,  scan.TimeRangeMax};
    for (size_t i = 0; i < 10; ++i)
        m_pendingDoubles[i].push_back(doubles[i]);
    m_pendingCoaddition.push_back(scan.AdCoadditionFactor);
    // scan_index is the offset of the scan's first point. For example, scans of 100 and 50 points
    // get scan_index 0 and 100, and m_points becomes 150.
    const int32_t ints[4] = {scan.ActualScanNumber, int32_t(m_points), int32_t(points), 0};
    for (size_t i = 0; i < 4; ++i)
        m_pendingInts[i].push_back(ints[i]);
    if (points > 0) {
        // The points of this scan go right after those of all earlier scans along the unlimited
        // point_number dimension.
        const long start[1] = {long(m_points)}, n[1] = {long(points)};
        auto putValues = [&](const char *name, const std::vector<float> &values, Enum format) {
            const int var = varId(name);
            if (var < 0)
                return;
            // A float variable takes the vector directly. The count n limits the write to the
            // first points values.
            if (formatType(format) == NC_FLOAT) {
                check(nc, nc.PutValues(m_id, var, start, n, values.data()), name);
            } else if (formatType(format) == NC_DOUBLE) {
                const std::vector<double> d(values.begin(), values.begin() + points);
                check(nc, nc.PutValues(m_id, var, start, n, d.data()), name);
            } else if (formatType(format) == NC_SHORT) {
                // Short and int formats convert each float by truncating toward zero, so 12.9 is
                // stored as 12.
                std::vector<int16_t> s(static_cast<size_t>(points));
                for (size_t i = 0; i < s.size(); ++i)
                    s[i] = int16_t(values[i]);
                check(nc, nc.PutValues(m_id, var, start, n, s.data()), name);
            } else {
                std::vector<int32_t> s(static_cast<size_t>(points));
                for (size_t i = 0; i < s.size(); ++i)
                    s[i] = int32_t(values[i]);
                check(nc, nc.PutValues(m_id, var, start, n, s.data()), name);
            }
        };
        // Only intensities and masses are written per scan.
        putValues("intensity_values", scan.Intensities, m_options.IntensityFormat);
        putValues("mass_values", scan.Masses, m_options.MassFormat);
    }
    m_points += points;
    // Caps the buffer at 4096 scans, after which a block is written and a new one begins.
    if (m_pendingCoaddition.size() >= 4096)
        flushScans();
}

void Writer::flushScans()
{
    const NetcdfCalls &nc = *m_nc;
    const size_t n = m_pendingCoaddition.size();
    // With nothing buffered there is nothing to write. This happens when the first scan starts a
    // block, and when close() follows a flush.
    if (n == 0)
        return;
    // All fifteen variables get the same range: n scans starting at m_pendingFirst.
    const long start[1] = {m_pendingFirst}, count[1] = {long(n)};
    const char *doubles[10] = {
        "a_d_sampling_rate", "scan_acquisition_time", "scan_duration",  "inter_scan_time", "resolution",
        "total_intensity",   "mass_range_min",        "mass_range_max", "time_range_min",  "time_range_max"};
    for (size_t i = 0; i < 10; ++i)
        check(nc, nc.PutValues(m_id, varId(doubles[i]), start, count, m_pendingDoubles[i].data()),
              doubles[i]);
    check(nc, nc.PutValues(m_id, varId("a_d_coaddition_factor"), start, count, m_pendingCoaddition.data()),
          "a_d_coaddition_factor");
    const char *ints[4] = {"actual_scan_number", "scan_index", "point_count", "flag_count"};
    for (size_t i = 0; i < 4; ++i)
        check(nc, nc.PutValues(m_id, varId(ints[i]), start, count, m_pendingInts[i].data()), ints[i]);
    for (auto &v : m_pendingDoubles)
        v.clear();
    m_pendingCoaddition.clear();
    for (auto &v : m_pendingInts)
        v.clear();
    // Moves the block start past the written scans. For example, a flush of 4096 scans from 0
    // leaves the start at 4096 and the buffers empty, so scan 4096 continues the next block.
    m_pendingFirst += int32_t(n);
}

void Writer::close()
{
    const NetcdfCalls &nc = *m_nc;
    // Buffered scan values exist only in memory until this flush. If the flush throws, m_id
    // remains set and the destructor still closes the file.
    flushScans();
    const int id = m_id;
    // Cleared before the call, so the destructor does not close the file again even when Close
    // fails and check throws.
    m_id = -1;
    check(nc, nc.Close(id), "close");
}

// ---------------------------------------------------------------------------------------------

std::string timeStampOfUnixTime(int64_t seconds)
{
    const std::time_t t = std::time_t(seconds);
    std::tm tm{};
    // Years outside 0..9999 would not fit the four-digit field, so they give an empty text, as
    // does a failure of gmtime_r.
    if (!gmtime_r(&t, &tm) || tm.tm_year + 1900 < 0 || tm.tm_year + 1900 > 9999)
        return {};
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d%02d%02d%02d%02d%02d+0000", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    // Four digits for the year, five two-digit fields and "+0000" make 19 chars. For example, 0
    // seconds gives "19700101000000+0000".
    return std::string(buf).size() == 19 ? buf : std::string();
}

std::string timeStampOfFileTime(uint64_t fileTime)
{
    // 0 stands for no time, not for the start of 1601.
    if (fileTime == 0)
        return {};
    constexpr uint64_t kUnixEpoch = 116444736000000000ULL; // 1970-01-01 in 100-ns units since 1601
    // Both terms are whole seconds, so any fraction of a second is dropped. The epoch gives
    // 11644473600 seconds, so a fileTime of 116444736000000000 yields 0, and earlier stamps give
    // negative seconds.
    const int64_t seconds = (int64_t(fileTime / 10000000ULL)) - int64_t(kUnixEpoch / 10000000ULL);
    return timeStampOfUnixTime(seconds);
}

} // namespace corvix::andi
