// SPDX-License-Identifier: GPL-3.0-or-later
// corvix-export: the viewer's exports without windows, over many data files. One process per file
// or per list keeps batch runs trivially parallel (xargs -P, job arrays).
#include "andi_export.h"
#include "data_file_access.h"
#include "datafile.h"
#include "export_runner.h"
#include "mdf_export.h"
#include "mobility_export.h"
#include "mzml_export.h"
#include "nist_text.h"
#include "number_text.h"
#include "spectrum_units.h"
#include "timer_tick.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using namespace corvix;

// Printed for --help and after every usage error. The exit codes it lists are the values that main
// returns.
const char *const kUsage =
    "usage: corvix-export MODE --out DIR [options] FILE.h5...\n"
    "MODE: andi (ANDI/MS netCDF), mzml (indexed mzML), mdf (MDF text matrices), msp (NIST text),\n"
    "      mobility (mobility text)\n"
    "  --out DIR            folder of the outputs (must exist); names follow the data files\n"
    "  --overwrite          replace existing outputs (otherwise they are refused)\n"
    "  --segments A[-B]     segment, or an inclusive range (msp: averaged; mobility: columns)\n"
    "  --bufs A[-B]         buf or range (msp: averaged; mobility: summed)\n"
    "  --writes A[-B]       write or range (msp: averaged; mobility: summed)\n"
    "  --mass-min M --mass-max M   mass range (andi: filter; mdf: lines in TOF mode)\n"
    "andi:     --centroided | --continuum (default), --selection all|segment|averaged|bufs,\n"
    "          --segment N --buf N --write N, --min-intensity X, --min-rel-intensity PERCENT\n"
    "mzml:     --centroided | --continuum (profile, default), --selection and positions as andi,\n"
    "          --uncompressed (arrays without zlib)\n"
    "mdf:      --peaks | --tof (default), --sum (TOF spectra of all bufs and writes summed)\n"
    "msp:      --x mass|sample|tof|frequency (default mass), --name TEXT, --comment TEXT, --append\n"
    "mobility: --samples A-B (default: the whole spectrum); bufs and writes default to all\n"
    "Data files are only read. Exit code: 0 done, 1 a file failed, 2 usage, 130 interrupted.\n";

// Written only by onSignal. It is read before each file in main and on every TerminalProgress
// step.
volatile std::sig_atomic_t g_interrupted = 0;

void onSignal(int)
{
    // The handler only sets the flag; everything else reacts to it outside signal context.
    g_interrupted = 1;
}

// An inclusive index range taken from an option. Given tells a set option apart from the default
// 0–0, so each mode can pick its own default.
struct Range
{
    int32_t First = 0, Last = 0;
    bool Given = false;
};

std::optional<Range> parseRange(const std::string &text)
{
    // The search for the dash starts at position 1, so a leading minus becomes part of the first
    // number and then fails the check below. "3-7" gives 3 to 7, "5" gives 5 to 5, and "-3" or
    // "7-3" is refused.
    const size_t dash = text.find('-', 1);
    const auto a = parseInt(text.substr(0, dash));
    const auto b = dash == std::string::npos ? a : parseInt(text.substr(dash + 1));
    // Both ends must be non-negative, in order, and fit in int32, so the casts below cannot wrap.
    if (!a || !b || *a < 0 || *b < *a || *b > INT32_MAX)
        return std::nullopt;
    return Range{int32_t(*a), int32_t(*b), true};
}

// Every command-line setting, filled by parse. A later option overwrites an earlier one, so the
// last of --centroided and --continuum wins.
struct Options
{
    std::string Mode, OutDir;
    bool Overwrite = false;
    Range Segments, Bufs, Writes, Samples;
    std::optional<double> MassMin, MassMax;
    bool Centroided = false;
    bool Uncompressed = false;
    AndiSelection Selection = AndiSelection::All;
    int32_t Segment = 0, Buf = 0, Write = 0;
    double MinIntensity = 0, MinRel = 0;
    bool Peaks = false, Sum = false;
    // Holds the position of the chosen name in parse's --x list.
    int32_t XUnit = XUnitMass;
    std::string Name, Comment;
    bool Append = false;
    std::vector<std::string> Files;
};

// Shows the progress on one terminal line; stops when the process was interrupted.
class TerminalProgress : public ExportProgress
{
  public:
    // Progress is drawn only when standard error is a terminal, so redirected logs receive no
    // control sequences.
    explicit TerminalProgress(std::string file) : m_file(std::move(file)), m_tty(::isatty(2) != 0) {}
    ~TerminalProgress() override
    {
        // Erases the progress line with a carriage return and the ANSI clear-line sequence, but
        // only if something was drawn.
        if (m_shown)
            std::fputs("\r\033[K", stderr);
    }
    bool step(const std::string &caption) override
    {
        if (m_tty) {
            std::fprintf(stderr, "\r\033[K%s: %s", m_file.c_str(), caption.c_str());
            m_shown = true;
        }
        // Returns false once a signal has set g_interrupted, whether or not anything was drawn.
        return !g_interrupted;
    }

  private:
    std::string m_file;
    bool m_tty, m_shown = false;
};

// argv[1] must be the mode; each later argument is an option, an option's value, or a data file.
// Returns false with error set at the first problem found.
bool parse(int argc, char **argv, Options &o, std::string &error)
{
    if (argc < 2) {
        error = "no mode given";
        return false;
    }
    o.Mode = argv[1];
    if (o.Mode != "andi" && o.Mode != "mzml" && o.Mode != "mdf" && o.Mode != "msp" && o.Mode != "mobility") {
        error = "unknown mode " + o.Mode;
        return false;
    }
    for (int i = 2; i < argc; ++i) {
        const std::string a = argv[i];
        // Consumes the next argument by advancing i, so an option's value is never also taken as a
        // file. Fails when the option is the last argument.
        auto value = [&]() -> std::optional<std::string> {
            if (i + 1 >= argc)
                return std::nullopt;
            return std::string(argv[++i]);
        };
        auto number = [&](double &out) {
            const auto v = value();
            const auto d = v ? parseDouble(*v) : std::nullopt;
            if (d)
                out = *d;
            return d.has_value();
        };
        // Indices must be non-negative and fit in int32, the same limits that parseRange keeps.
        auto index = [&](int32_t &out) {
            const auto v = value();
            const auto n = v ? parseInt(*v) : std::nullopt;
            if (n && *n >= 0 && *n <= INT32_MAX)
                out = int32_t(*n);
            return n && *n >= 0 && *n <= INT32_MAX;
        };
        auto range = [&](Range &out) {
            const auto v = value();
            const auto r = v ? parseRange(*v) : std::nullopt;
            if (r)
                out = *r;
            return r.has_value();
        };
        bool ok = true;
        double d = 0;
        if (a == "--out") {
            const auto v = value();
            ok = v.has_value();
            o.OutDir = v.value_or("");
        } else if (a == "--overwrite") {
            o.Overwrite = true;
        } else if (a == "--segments") {
            ok = range(o.Segments);
        } else if (a == "--bufs") {
            ok = range(o.Bufs);
        } else if (a == "--writes") {
            ok = range(o.Writes);
        } else if (a == "--samples") {
            ok = range(o.Samples);
        } else if (a == "--mass-min") {
            ok = number(d);
            o.MassMin = d;
        } else if (a == "--mass-max") {
            ok = number(d);
            o.MassMax = d;
        } else if (a == "--centroided") {
            o.Centroided = true;
        } else if (a == "--continuum") {
            o.Centroided = false;
        } else if (a == "--uncompressed") {
            o.Uncompressed = true;
        } else if (a == "--selection") {
            const std::string v = value().value_or("");
            const char *names[] = {"all", "segment", "averaged", "bufs"};
            const auto it = std::find(std::begin(names), std::end(names), v);
            ok = it != std::end(names);
            // The position in names becomes the enumerator, in the header's order: All,
            // SelectedSegment, AveragedSegment, SelectedBufs. An unknown name makes parse return
            // before the stored value is used.
            o.Selection = AndiSelection(it - std::begin(names));
        } else if (a == "--segment") {
            ok = index(o.Segment);
        } else if (a == "--buf") {
            ok = index(o.Buf);
        } else if (a == "--write") {
            ok = index(o.Write);
        } else if (a == "--min-intensity") {
            ok = number(o.MinIntensity) && o.MinIntensity >= 0;
        } else if (a == "--min-rel-intensity") {
            ok = number(o.MinRel) && o.MinRel >= 0 && o.MinRel <= 100;
        } else if (a == "--peaks") {
            o.Peaks = true;
        } else if (a == "--tof") {
            o.Peaks = false;
        } else if (a == "--sum") {
            o.Sum = true;
        } else if (a == "--x") {
            const std::string v = value().value_or("");
            const char *names[] = {"sample", "mass", "tof", "frequency"};
            const auto it = std::find(std::begin(names), std::end(names), v);
            ok = it != std::end(names);
            // The position in names is stored as the unit: sample 0, mass 1, tof 2, frequency 3.
            o.XUnit = int32_t(it - std::begin(names));
        } else if (a == "--name") {
            o.Name = value().value_or("");
        } else if (a == "--comment") {
            o.Comment = value().value_or("");
        } else if (a == "--append") {
            o.Append = true;
        } else if (a.rfind("--", 0) == 0) {
            error = "unknown option " + a;
            return false;
        } else {
            o.Files.push_back(a);
        }
        if (!ok) {
            error = "bad value for " + a;
            return false;
        }
    }
    // Both an output folder and at least one data file are required; a missing folder is reported
    // first.
    if (o.OutDir.empty() || o.Files.empty()) {
        error = o.OutDir.empty() ? "--out DIR is missing" : "no data files given";
        return false;
    }
    // --sum works on TOF spectra, so it is refused together with --peaks in either order.
    if (o.Peaks && o.Sum) {
        error = "--sum works on TOF spectra only";
        return false;
    }
    return true;
}

// What the viewer would hold in V for this file, from the file alone.
struct FileInfo
{
    TH5Descriptor D{};
    std::vector<TPeakPar> Peaks;
    MassCalibration Calib;
};

// Reads what every mode needs and refuses a file without samples, segments, bufs or writes before
// any output is opened.
FileInfo readFile(DataFileAccess &access, const std::string &path)
{
    FileInfo f;
    checkRead(access.getDescriptor(path.c_str(), &f.D), "Could not read " + path);
    if (f.D.NbrSamples <= 0 || f.D.NbrSegments <= 0 || f.D.NbrBufs <= 0 || f.D.NbrWrites <= 0)
        throw ExportError(path + " holds no complete data");
    // The peak table is read only when it is present and non-empty. Otherwise Peaks stays empty,
    // and the modes' peak checks refuse the file.
    if (f.D.HasPeakTable && f.D.NbrPeaks > 0) {
        f.Peaks.resize(size_t(f.D.NbrPeaks));
        checkRead(access.getPeakTable(path.c_str(), 0, f.D.NbrPeaks, f.Peaks.data()),
                  "Could not read the peak table of " + path);
    }
    f.Calib.Mode = f.D.MassCalibMode;
    std::copy(std::begin(f.D.CalibParams), std::end(f.D.CalibParams), f.Calib.Params);
    return f;
}

// A range that was not given means the whole axis, from 0 to count - 1.
Range orAll(const Range &r, int32_t count)
{
    return r.Given ? r : Range{0, count - 1, true};
}

void checkWithin(const Range &r, int32_t count, const char *what)
{
    // Only the upper end is checked, because parseRange already keeps First non-negative and not
    // above Last.
    if (r.Last >= count)
        throw ExportError(std::string(what) + " beyond the data file (" + std::to_string(count) + ")");
}

// The counts, peak masses, calibration and timing of the data file, and the selection options.
void takeFileAndOptions(SpectrumExportJob &job, const std::string &path, const FileInfo &f, const Options &o)
{
    const TH5Descriptor &d = f.D;
    job.DataFile = path;
    job.Peaks = d.NbrPeaks;
    job.Samples = d.NbrSamples;
    job.Segments = d.NbrSegments;
    job.Bufs = d.NbrBufs;
    job.Writes = d.NbrWrites;
    job.Selection = o.Selection;
    job.Segment = o.Segment;
    job.Buf = o.Buf;
    job.Write = o.Write;
    for (const TPeakPar &p : f.Peaks)
        job.PeakMasses.push_back(p.Mass);
    job.Calib = f.Calib;
    job.NbrWaveforms = d.NbrWaveforms;
    job.NbrBlocks = d.NbrBlocks;
    job.NbrMemories = d.NbrMemories;
    // TofPeriod is scaled by 1e9 into TofPeriodNs, which runAndiExport scales back by 1e-9.
    job.TofPeriodNs = d.TofPeriod * 1e9;
}

void exportFile(DataFileAccess &access, const Options &o, const std::string &path, ExportSession &session)
{
    const FileInfo f = readFile(access, path);
    // Each output is named after its data file, inside --out, with the extension of its mode.
    const std::string base = o.OutDir + "/" + baseNameOfDataFile(path);
    const TH5Descriptor &d = f.D;
    if (o.Mode == "andi") {
        AndiJob job;
        takeFileAndOptions(job, path, f, o);
        job.Centroided = o.Centroided;
        if (o.Centroided && !d.HasPeakData)
            throw ExportError(path + " has no peak data for centroided spectra");
        // The mass range starts as the peak table's span, and each given --mass-min or --mass-max
        // replaces its end.
        andiPeakMassRange(job.PeakMasses, job.MassLow, job.MassHigh);
        job.MassLow = o.MassMin.value_or(job.MassLow);
        job.MassHigh = o.MassMax.value_or(job.MassHigh);
        job.MinIntensity = o.MinIntensity;
        job.MinRelIntensityPercent = o.MinRel;
        runAndiExport(access, job, base + ".cdf", session);
    } else if (o.Mode == "mzml") {
        MzmlJob job;
        takeFileAndOptions(job, path, f, o);
        job.Centroided = o.Centroided;
        job.Compressed = !o.Uncompressed;
        if (o.Centroided && (!d.HasPeakData || f.Peaks.empty()))
            throw ExportError(path + " has no peak data for centroid spectra");
        if (!o.Centroided && !d.HasTofData)
            throw ExportError(path + " has no TOF data");
        job.SoftwareVersion = viewerVersionText();
        runMzmlExport(access, job, base + ".mzML", session);
    } else if (o.Mode == "mdf") {
        MdfJob job;
        job.DataFile = path;
        job.Counts = {uint32_t(std::max(0, d.NbrPeaks)),
                      uint32_t(d.NbrSamples),
                      uint32_t(d.NbrSegments),
                      uint32_t(d.NbrBufs),
                      uint32_t(d.NbrWrites),
                      d.HasTofData != 0,
                      d.HasPeakData != 0};
        if (o.Peaks && (!d.HasPeakData || d.NbrPeaks < 1))
            throw ExportError(path + " has no peak data");
        if (!o.Peaks && !d.HasTofData)
            throw ExportError(path + " has no TOF data");
        job.Mode = o.Peaks ? MdfJob::PeakValues : o.Sum ? MdfJob::TofSummed : MdfJob::TofPerFile;
        job.Samples = {0, d.NbrSamples - 1};
        // Mass limits become a sample range, and a missing side is left open at ±1e300.
        if (o.MassMin || o.MassMax)
            job.Samples = mdfSampleRange(o.MassMin.value_or(-1e300), o.MassMax.value_or(1e300),
                                         uint32_t(d.NbrSamples), f.Calib);
        job.BasePath = base;
        runMdfExport(access, job, session);
    } else if (o.Mode == "msp") {
        // msp defaults to segment, buf and write 0 rather than all of them, and reads one stick
        // spectrum over the given ranges.
        const Range s = o.Segments.Given ? o.Segments : Range{0, 0, true};
        const Range b = o.Bufs.Given ? o.Bufs : Range{0, 0, true};
        const Range w = o.Writes.Given ? o.Writes : Range{0, 0, true};
        checkWithin(s, d.NbrSegments, "segments");
        checkWithin(b, d.NbrBufs, "bufs");
        checkWithin(w, d.NbrWrites, "writes");
        if (!d.HasPeakData || f.Peaks.empty())
            throw ExportError(path + " has no peak data");
        std::vector<float> sticks(f.Peaks.size());
        checkRead(access.getStickSpectrum(path.c_str(), false, sticks.data(), s.First, s.Last, b.First,
                                          b.Last, w.First, w.Last, false, true),
                  "Could not read the stick spectrum of " + path);
        TViewerGlobals v; // the conversions of the display, for this file
        v.NbrSamples = d.NbrSamples;
        v.SampleInterval = d.SampleInterval;
        v.MassCalibMode = d.MassCalibMode;
        std::copy(std::begin(d.CalibParams), std::end(d.CalibParams), v.MassCalibParams);
        std::vector<double> x, y;
        // Each peak becomes three points at the same x: 0, then its stick, then 0. A line drawing
        // of the record therefore shows vertical sticks.
        for (size_t i = 0; i < f.Peaks.size(); ++i) {
            const double at = ConvertSpectrumX(v, f.Peaks[i].Mass, XUnitMass, o.XUnit, 0);
            x.insert(x.end(), {at, at, at});
            y.insert(y.end(), {0.0, double(sticks[i]), 0.0});
        }
        auto range = [](const Range &r) {
            return r.First == r.Last ? std::to_string(r.First)
                                     : std::to_string(r.First) + "-" + std::to_string(r.Last);
        };
        // Without --name, the record is named after the file and its ranges, for example "<base>
        // seg: 2  buf: 0-3  write: 0".
        const std::string name = o.Name.empty() ? baseNameOfDataFile(path) + " seg: " + range(s) +
                                                      "  buf: " + range(b) + "  write: " + range(w)
                                                : o.Name;
        NistText record(std::move(x), std::move(y), name);
        if (!o.Comment.empty())
            record.setComment(o.Comment);
        record.write(session, base + ".msp", o.Append);
    } else {
        MobilityJob job;
        job.DataFile = path;
        job.VersionText = viewerVersionText();
        char when[64];
        const std::time_t now = std::time(nullptr);
        std::tm tm{};
        // localtime_r uses the process's time zone, so SavedOn is the local time of the export.
        localtime_r(&now, &tm);
        std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", &tm);
        job.SavedOn = when;
        job.Samples = d.NbrSamples;
        job.Segments = d.NbrSegments;
        job.NbrWaveforms = d.NbrWaveforms;
        job.NbrBlocks = d.NbrBlocks;
        job.NbrMemories = d.NbrMemories;
        job.TofPeriodNs = d.TofPeriod * 1e9;
        job.BlockPeriodNs = d.BlockPeriod * 1e9;
        job.SampleInterval = d.SampleInterval;
        job.Calib = f.Calib;
        const Range s = orAll(o.Segments, d.NbrSegments);
        job.SegFirst = s.First;
        job.SegLast = s.Last;
        // Without --samples, the range runs from mobilityStartIndex to the last sample.
        const Range t = o.Samples.Given
                            ? o.Samples
                            : Range{mobilityStartIndex(d.NbrSamples, f.Calib), d.NbrSamples - 1, true};
        job.SampleFirst = t.First;
        job.SampleLast = t.Last;
        // Bufs and writes default to all of them and are checked against the file before the
        // export starts.
        const Range b = orAll(o.Bufs, d.NbrBufs), w = orAll(o.Writes, d.NbrWrites);
        checkWithin(b, d.NbrBufs, "bufs");
        checkWithin(w, d.NbrWrites, "writes");
        job.BufWrites = mobilityBufWrites(BufWriteChoice::Selection,
                                          {d.NbrBufs, d.NbrWrites, b.First, b.Last, w.First, w.Last, false});
        runMobilityExport(access, job, base + ".txt", session);
    }
}

} // namespace

int main(int argc, char **argv)
{
    // --help or -h anywhere prints the usage and exits with 0 before anything else is parsed.
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(kUsage, stdout);
            return 0;
        }
    Options o;
    std::string error;
    if (!parse(argc, argv, o, error)) {
        std::fprintf(stderr, "corvix-export: %s\n%s", error.c_str(), kUsage);
        return 2;
    }
    // Write access to the folder is checked once before any file is read, so a wrong --out ends
    // with code 2.
    if (::access(o.OutDir.c_str(), W_OK) != 0) {
        std::fprintf(stderr, "corvix-export: cannot write into %s\n", o.OutDir.c_str());
        return 2;
    }
    // The handlers are installed only after parsing succeeds.
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);

    DataFileAccess access;
    int failed = 0;
    for (const std::string &path : o.Files) {
        // After an interrupt, no further file is started.
        if (g_interrupted)
            break;
        TerminalProgress progress(path);
        ExportOutcome outcome;
        {
            // The session lives in its own block, so it is destroyed before its data file is
            // closed.
            ExportSession session(path, progress,
                                  o.Overwrite ? ReplacePolicy::Replace : ReplacePolicy::Refuse);
            outcome = runExport(session, [&](ExportSession &s) { exportFile(access, o, path, s); });
        }
        access.closeFile(path.c_str());
        // A failed file is reported and counted, and the loop goes on with the next one.
        if (outcome.kind == ExportOutcome::Failed) {
            std::fprintf(stderr, "corvix-export: %s\n", outcome.message.c_str());
            ++failed;
        }
    }
    VmCloseAll();
    // An interrupt returns 130 even when earlier files failed.
    if (g_interrupted) {
        std::fputs("corvix-export: interrupted; the unfinished output was removed\n", stderr);
        return 130;
    }
    return failed ? 1 : 0;
}
