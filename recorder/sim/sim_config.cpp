// SPDX-License-Identifier: GPL-3.0-or-later
#include "sim_config.h"

#include <charconv>
#include <cmath>
#include <fstream>
#include <functional>
#include <map>

namespace corvix::sim {

namespace {

// All-whitespace or empty text gives an empty string.
std::string trim(const std::string &s)
{
    const auto b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos)
        return {};
    const auto e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

// Parses the whole trimmed text or fails. For example, " +12 " gives 12, while "12x" or "" fail.
// Floating values must also be finite, so "inf" and "nan" are refused.
template <typename T> bool parseNumber(const std::string &text, T &out)
{
    const std::string t = trim(text);
    if (t.empty())
        return false;
    const char *first = t.data();
    const char *last = t.data() + t.size();
    // from_chars does not accept a leading '+', so one is skipped here; '-' is left to from_chars.
    if (*first == '+')
        ++first;
    auto [ptr, ec] = std::from_chars(first, last, out);
    if (ec != std::errc() || ptr != last)
        return false;
    if constexpr (std::is_floating_point_v<T>)
        return std::isfinite(out);
    return true;
}

// Only these lowercase words are accepted; "True" fails.
bool parseBool(const std::string &text, bool &out)
{
    const std::string t = trim(text);
    if (t == "1" || t == "true" || t == "yes" || t == "on") {
        out = true;
        return true;
    }
    if (t == "0" || t == "false" || t == "no" || t == "off") {
        out = false;
        return true;
    }
    return false;
}

// Always returns at least one element. "a, ,b" gives "a", "", "b", and empty text gives one empty
// string.
std::vector<std::string> splitList(const std::string &text)
{
    std::vector<std::string> parts;
    std::string cur;
    for (char c : text) {
        if (c == ',') {
            parts.push_back(trim(cur));
            cur.clear();
        } else {
            cur += c;
        }
    }
    parts.push_back(trim(cur));
    return parts;
}

// Format: formula, then up to four numbers in the order ions per extraction, write trend, segment
// depth, buf depth. Fields not given keep the values c already holds, so "H2O, 100" sets only the
// formula and the ion count.
bool parseCompound(const std::string &text, CompoundSetting &c)
{
    const auto parts = splitList(text);
    if (parts.empty() || parts.size() > 5 || parts[0].empty())
        return false;
    c.formula = parts[0];
    double *fields[] = {&c.ionsPerExtraction, &c.writeTrend, &c.segmentDepth, &c.bufDepth};
    for (std::size_t i = 1; i < parts.size(); ++i)
        if (!parseNumber(parts[i], *fields[i - 1]))
            return false;
    // Both depths must lie within 0..1 and the ion count must not be negative; the write trend is
    // not range-checked.
    return c.ionsPerExtraction >= 0 && c.segmentDepth >= 0 && c.segmentDepth <= 1 && c.bufDepth >= 0 &&
           c.bufDepth <= 1;
}

} // namespace

bool loadSimConfig(const std::string &path, SimConfig &cfg, std::string &error)
{
    // Binary mode keeps any '\r' of CR LF files; trim removes it from each line.
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot read " + path;
        return false;
    }
    using Setter = std::function<bool(const std::string &)>;
    // Each setter writes straight into a field of cfg, so a key that parses sets its field at
    // once.
    auto num = [](auto &field) {
        return Setter([&field](const std::string &v) { return parseNumber(v, field); });
    };
    auto flag = [](bool &field) {
        return Setter([&field](const std::string &v) { return parseBool(v, field); });
    };
    auto text = [](std::string &field) {
        return Setter([&field](const std::string &v) {
            field = trim(v);
            return true;
        });
    };
    // Keys are "section.key" in lowercase, matched after both parts of a line are lowercased.
    const std::map<std::string, Setter> keys = {
        {"dimensions.nbrsamples", num(cfg.nbrSamples)},
        {"dimensions.nbrrawsamples", num(cfg.nbrRawSamples)},
        {"dimensions.nbrwaveforms", num(cfg.nbrWaveforms)},
        {"dimensions.nbrsegments", num(cfg.nbrSegments)},
        {"dimensions.nbrblocks", num(cfg.nbrBlocks)},
        {"dimensions.nbrmemories", num(cfg.nbrMemories)},
        {"dimensions.nbrrepetitions", num(cfg.nbrRepetitions)},
        {"dimensions.nbrbufs", num(cfg.nbrBufs)},
        {"dimensions.nbrwrites", num(cfg.nbrWrites)},
        {"dimensions.nbrruns", num(cfg.nbrRuns)},
        {"timing.sampleintervalns", num(cfg.sampleIntervalNs)},
        {"timing.tofperiodns", num(cfg.tofPeriodNs)},
        {"timing.blockperiodns", num(cfg.blockPeriodNs)},
        {"timing.blockdelayns", num(cfg.blockDelayNs)},
        {"timing.blockpulsedelayns", num(cfg.blockPulseDelayNs)},
        {"timing.startdelayms", num(cfg.startDelayMs)},
        {"acquisition.secondtof", flag(cfg.secondTof)},
        {"acquisition.manualcontinue", flag(cfg.manualContinue)},
        {"acquisition.peakupdatemode", num(cfg.peakUpdateMode)},
        {"acquisition.daqhardware", num(cfg.daqHardware)},
        {"acquisition.daqhardwaremode", num(cfg.daqHardwareMode)},
        {"acquisition.timingmode", num(cfg.timingMode)},
        {"acquisition.segmentinterleave", num(cfg.segmentInterleave)},
        {"acquisition.singleionsignal", num(cfg.singleIonSignal)},
        {"acquisition.noise", flag(cfg.noise)},
        {"acquisition.seed", num(cfg.seed)},
        {"calibration.mode", num(cfg.massCalibMode)},
        {"calibration.maxmass", num(cfg.maxMass)},
        {"calibration.resolutionr0", num(cfg.resolutionR0)},
        {"calibration.resolutionm0", num(cfg.resolutionM0)},
        {"calibration.resolutiondm", num(cfg.resolutionDm)},
        {"files.writedatafile", flag(cfg.writeDataFile)},
        {"files.datafolder", text(cfg.dataFolder)},
        {"files.inifolder", text(cfg.iniFolder)},
        {"files.logfile", text(cfg.logFile)},
    };
    std::string section;
    std::string line;
    int lineNo = 0;
    bool compoundsGiven = false;
    // Reading stops after 100000 lines; anything after them is ignored.
    while (std::getline(in, line) && lineNo < 100000) {
        ++lineNo;
        line = trim(line);
        if (line.empty() || line[0] == ';' || line[0] == '#')
            continue;
        // Section names are lowercased. The section stays in effect for every following line until
        // the next header.
        if (line.front() == '[' && line.back() == ']') {
            section.clear();
            for (char c : line.substr(1, line.size() - 2))
                section += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            continue;
        }
        const auto eq = line.find('=');
        if (eq == std::string::npos) {
            error = path + ":" + std::to_string(lineNo) + ": expected key=value";
            return false;
        }
        std::string key;
        for (char c : trim(line.substr(0, eq)))
            key += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // The value keeps its case and spaces; each setter trims it.
        const std::string value = line.substr(eq + 1);
        bool ok = false;
        // The first compound line replaces the default list, and later ones append to it.
        if (section == "compounds" && key == "compound") {
            if (!compoundsGiven)
                cfg.compounds.clear();
            compoundsGiven = true;
            CompoundSetting c;
            ok = parseCompound(value, c);
            if (ok)
                cfg.compounds.push_back(c);
        } else if (section == "calibration" && key == "params") {
            // Each params line replaces the whole list. For example, "1.5, 2, x" fails at x and
            // the file is refused.
            cfg.massCalibParams.clear();
            ok = true;
            for (const auto &part : splitList(value)) {
                double v = 0;
                ok = ok && parseNumber(part, v);
                cfg.massCalibParams.push_back(v);
            }
        } else {
            // Unknown keys are an error, including keys before any section header, which are
            // looked up as ".key".
            auto it = keys.find(section + "." + key);
            if (it == keys.end()) {
                error =
                    path + ":" + std::to_string(lineNo) + ": unknown key " + key + " in [" + section + "]";
                return false;
            }
            ok = it->second(value);
        }
        if (!ok) {
            error = path + ":" + std::to_string(lineNo) + ": invalid value for " + key;
            return false;
        }
    }
    // Values from the file pass the same checks as the defaults.
    return checkSimConfig(cfg, error);
}

bool checkSimConfig(const SimConfig &cfg, std::string &error)
{
    auto range = [&](long long v, long long lo, long long hi, const char *name) {
        if (v < lo || v > hi) {
            error = std::string(name) + " must be within " + std::to_string(lo) + ".." + std::to_string(hi);
            return false;
        }
        return true;
    };
    // For example, NbrSamples 8 fails with "NbrSamples must be within 16..10000000", and the check
    // stops at the first field out of range.
    if (!range(cfg.nbrSamples, 16, 10000000, "NbrSamples") ||
        !range(cfg.nbrRawSamples, -1, 10000000, "NbrRawSamples") ||
        !range(cfg.nbrWaveforms, 1, 1000000, "NbrWaveforms") ||
        !range(cfg.nbrSegments, 1, 100000, "NbrSegments") || !range(cfg.nbrBlocks, 1, 100000, "NbrBlocks") ||
        !range(cfg.nbrMemories, 1, 100000, "NbrMemories") ||
        !range(cfg.nbrRepetitions, 1, 65535, "NbrRepetitions") ||
        !range(cfg.nbrBufs, 1, 1000000, "NbrBufs") || !range(cfg.nbrWrites, 1, 1000000, "NbrWrites") ||
        !range(cfg.nbrRuns, 1, 100000, "NbrRuns") || !range(cfg.tofPeriodNs, 1, 1000000000, "TofPeriodNs") ||
        !range(cfg.blockPeriodNs, 0, 3600000000000LL, "BlockPeriodNs") ||
        !range(cfg.blockDelayNs, 0, 3600000000000LL, "BlockDelayNs") ||
        !range(cfg.blockPulseDelayNs, 0, 3600000000000LL, "BlockPulseDelayNs") ||
        !range(cfg.startDelayMs, 0, 600000, "StartDelayMs") ||
        !range(cfg.peakUpdateMode, 0, 3, "PeakUpdateMode") ||
        !range(cfg.segmentInterleave, 0, 255, "SegmentInterleave") || !range(cfg.massCalibMode, 0, 5, "Mode"))
        return false;
    // Bufs per run and counters are 32-bit in the descriptor.
    if (static_cast<long long>(cfg.nbrBufs) * cfg.nbrWrites > 2000000000LL) {
        error = "NbrBufs * NbrWrites too large";
        return false;
    }
    if (!(cfg.sampleIntervalNs > 0) || !(cfg.singleIonSignal > 0) || !(cfg.maxMass > 1) ||
        !(cfg.resolutionR0 > 0)) {
        error = "SampleIntervalNs, SingleIonSignal, ResolutionR0 must be positive, MaxMass above 1";
        return false;
    }
    if (cfg.massCalibParams.size() > 16) {
        error = "at most 16 calibration parameters";
        return false;
    }
    // The published arrays must fit in memory.
    const long long raw = cfg.nbrRawSamples < 0 ? cfg.nbrSamples : cfg.nbrRawSamples;
    // The estimate is computed in double so large dimensions cannot overflow. For example, with 10
    // bufs, 1 segment, 1000 samples, one TOF and raw 1000: 4*10*1*1000 + 24*1000 + 7*1*1000 =
    // 71000 bytes.
    const double bytes = (1.0 + (cfg.secondTof ? 1 : 0)) *
                             (4.0 * cfg.nbrBufs * cfg.nbrSegments * cfg.nbrSamples + 24.0 * cfg.nbrSamples) +
                         7.0 * cfg.nbrSegments * static_cast<double>(raw);
    if (bytes > 2e9) {
        error = "dimensions need more than 2 GB of shared memory";
        return false;
    }
    return true;
}

} // namespace corvix::sim
