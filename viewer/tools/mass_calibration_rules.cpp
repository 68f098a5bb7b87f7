// SPDX-License-Identifier: GPL-3.0-or-later
#include "mass_calibration_rules.h"

#include "datafile.h"
#include "debug_output.h"
#include "toollib.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>
#include <unistd.h>

namespace corvix {

namespace {

bool allFinite(const double *p, int n)
{
    for (int i = 0; i < n; ++i)
        if (!std::isfinite(p[i]))
            return false;
    return true;
}

// Text of a number through to_chars: the same in every locale.
std::string charsText(double value, std::chars_format format, int precision)
{
    char buf[64];
    // to_chars never writes a terminating zero, so the text is taken from buf up to r.ptr. A
    // failed conversion, such as a result longer than the 64-byte buffer, yields "0".
    const auto r = std::to_chars(buf, buf + sizeof buf, value, format, precision);
    return r.ec == std::errc() ? std::string(buf, r.ptr) : std::string("0");
}

std::string_view trimmed(std::string_view s)
{
    // Only space, tab, CR and LF count as blanks here. Form feed and vertical tab stay, so such a
    // token later fails to parse.
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!s.empty() && blank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && blank(s.back()))
        s.remove_suffix(1);
    return s;
}

// A whole token as a finite number ("+" sign allowed); "." is the only decimal separator.
std::optional<double> tokenNumber(std::string_view t)
{
    // from_chars rejects a leading '+', so it is dropped first. A lone "+" then becomes empty and
    // is refused.
    if (!t.empty() && t.front() == '+')
        t.remove_prefix(1);
    if (t.empty())
        return std::nullopt;
    double v = 0;
    const auto r = std::from_chars(t.data(), t.data() + t.size(), v);
    // All three conditions are needed. The parse must succeed, it must consume the whole token, so
    // "1.5x" is refused, and the value must be finite, because from_chars accepts "inf" and "nan".
    if (r.ec != std::errc() || r.ptr != t.data() + t.size() || !std::isfinite(v))
        return std::nullopt;
    return v;
}

// Peak areas for unit amplitude and unit mean width, chosen by areaFactor from the peak code. The
// pseudo-Voigt area adds kVoigtExtra times the Lorentzian fraction mu to the Gaussian one.
constexpr double kGaussArea = 1.0644670194312262;
constexpr double kLorentzArea = 1.5707963267948966;
constexpr double kVoigtExtra = 0.5063293073636704;

} // namespace

// --- Fit, errors, RMS -----------------------------------------------------------------------------

CalibrationFit fitCalibration(int32_t mode, const std::vector<TMassCalibPoint> &points)
{
    CalibrationFit f;
    f.Calibration.Mode = mode;
    char text[256] = {};
    int n = 0;
    // The mode is checked through its library description before any fitting. An unknown mode
    // returns with that result, Count 0 and no description.
    f.Result = VmGetMassCalibInfo(mode, text, &n);
    if (f.Result != VM_SUCCESS)
        return f;
    // The library's text is forced to end within the buffer, so the copy into Description cannot
    // run past it.
    text[255] = 0;
    f.Description = text;
    std::vector<double> m, t, w;
    for (const TMassCalibPoint &p : points) {
        m.push_back(p.Mass);
        t.push_back(p.Tof);
        w.push_back(p.Weight);
    }
    // count goes in as the capacity of params and comes back as the number of parameters the
    // library filled.
    int count = kMaxMassCalibParams;
    std::array<double, kMaxMassCalibParams> params{};
    f.Result = VmMassCalibrate(mode, static_cast<int>(points.size()), m.data(), t.data(), w.data(), &count,
                               params.data(), nullptr, nullptr);
    if (f.Result != VM_SUCCESS)
        return f;
    // A reported success is still refused when the parameter count is outside 1..16 or any
    // parameter is not finite. Count is set only after this check, so every failed fit leaves
    // Calibration.Count at 0.
    if (count < 1 || count > kMaxMassCalibParams || !allFinite(params.data(), count)) {
        f.Result = VM_ERROR;
        return f;
    }
    f.Calibration.Count = count;
    f.Calibration.Params = params;
    return f;
}

double pointErrorPpm(const TMassCalibPoint &point, const MassCalibration &c)
{
    // The negated comparison also catches NaN. A point with mass 0, a negative mass or a NaN mass
    // reports 0 ppm instead of dividing by it.
    if (!(point.Mass > 0) || !std::isfinite(point.Mass))
        return 0;
    const double m = VmTof2Mass(point.Tof, c.Mode, c.Params.data());
    // Example: mass 100 calibrated as 100.001 gives (1.00001 - 1) x 1e6 = 10 ppm. A negative value
    // means the calibration puts the peak too light.
    const double e = (m / point.Mass - 1) * 1e6;
    return std::isfinite(e) ? e : 0;
}

std::vector<double> pointErrorsPpm(const std::vector<TMassCalibPoint> &points, const MassCalibration &c)
{
    std::vector<double> e;
    e.reserve(points.size());
    for (const TMassCalibPoint &p : points)
        e.push_back(pointErrorPpm(p, c));
    return e;
}

double rmsOf(const std::vector<double> &errors)
{
    if (errors.empty())
        return 0;
    double sum = 0;
    for (double e : errors)
        sum += e * e;
    // Example: errors 3 and 4 ppm give sqrt((9 + 16) / 2) ≈ 3.54 ppm.
    return std::sqrt(sum / static_cast<double>(errors.size()));
}

MassCalibration currentCalibration(const TViewerGlobals &v)
{
    MassCalibration c;
    c.Mode = v.MassCalibMode;
    // The count is clamped into 0..16, but all 16 parameters are copied whatever the count, so
    // unused slots carry the viewer's stale values.
    c.Count = std::clamp(v.NbrMassCalibParams, 0, kMaxMassCalibParams);
    std::copy_n(std::begin(v.MassCalibParams), kMaxMassCalibParams, c.Params.begin());
    return c;
}

void applyCalibration(TViewerGlobals &v, const MassCalibration &c)
{
    const int n = std::clamp(c.Count, 0, kMaxMassCalibParams);
    v.MassCalibMode = c.Mode;
    v.NbrMassCalibParams = n;
    // Only the first n parameters are overwritten. Viewer slots beyond the new count keep their
    // old values, and the count tells readers where to stop.
    std::copy_n(c.Params.begin(), n, std::begin(v.MassCalibParams));
}

// --- Texts -------------------------------------------------------------------------------------------

std::string scientific6(double value)
{
    return charsText(value, std::chars_format::scientific, 5);
}

std::string fixedText(double value, int decimals)
{
    std::string s = charsText(value, std::chars_format::fixed, decimals);
    // A value that rounds to zero shows no sign.
    if (s.front() == '-' && s.find_first_not_of("-0.") == std::string::npos)
        s.erase(0, 1);
    return s;
}

std::string parameterListText(const double *params, int n)
{
    std::string s;
    for (int i = 0; i < n; ++i)
        s += "p" + std::to_string(i + 1) + " = " + scientific6(params[i]) + "  ";
    return s;
}

std::string currentCalibrationCaption(int32_t mode)
{
    return "Current calibration parameters (mode: " + std::to_string(mode) + "):";
}

std::string rmsErrorText(double rms)
{
    return "RMS error: " + fixedText(rms, 4) + "  ppm";
}

PointRowTexts pointRowTexts(const TMassCalibPoint &point, double errorPpm)
{
    // Columns keep fixed precision: mass to 8 decimals, timebin to 6, error to 1 decimal with "
    // ppm", and weight in six-digit scientific notation.
    return {fixedText(point.Mass, 8), fixedText(point.Tof, 6), fixedText(errorPpm, 1) + " ppm",
            scientific6(point.Weight)};
}

std::optional<double> parseNumberText(std::string_view text)
{
    std::string t(trimmed(text));
    // Every comma becomes a point, so "1,5" reads as 1.5. A thousands separator as in "1,000.5"
    // turns into "1.000.5" and is refused.
    std::replace(t.begin(), t.end(), ',', '.');
    return tokenNumber(t);
}

GridReadBack readBackGrid(std::vector<TMassCalibPoint> &points, const std::vector<GridRowCells> &rows)
{
    GridReadBack r;
    // Rows beyond the points and points beyond the rows are both left alone; only the common
    // prefix is read back.
    const size_t n = std::min(points.size(), rows.size());
    for (size_t i = 0; i < n; ++i) {
        TMassCalibPoint &p = points[i];
        const GridRowCells &row = rows[i];
        if (const auto m = parseNumberText(row.Mass)) {
            p.Mass = *m;
        } else {
            // A cell that is not a number is looked up as a molecular formula. When it is known,
            // the point also takes the trimmed formula as its label.
            const std::string formula(trimmed(row.Mass));
            double mass = 0;
            if (!formula.empty() && VmGetMoleculeMass(formula.c_str(), &mass) == VM_SUCCESS &&
                std::isfinite(mass)) {
                p.Mass = mass;
                p.Label = formula;
            } else {
                // The raw cell text is listed and the point keeps its previous mass, but its
                // timebin and weight are still read.
                r.UnknownFormulas.push_back(row.Mass);
            }
        }
        const auto t = parseNumberText(row.Timebin);
        // Stopping here leaves this row half updated: its mass already holds the new value, while
        // its timebin and weight and all later rows stay as they were.
        if (!t) {
            r.NotANumber = row.Timebin;
            return r;
        }
        p.Tof = *t;
        const auto w = parseNumberText(row.Weight);
        if (!w) {
            r.NotANumber = row.Weight;
            return r;
        }
        p.Weight = *w;
    }
    return r;
}

// --- Points from elsewhere ----------------------------------------------------------------------------

std::optional<TMassCalibPoint> pointFromSpectrumFit(double fitMass, double fitTofNs, double fitArea,
                                                    double sampleInterval, bool secondTof)
{
    // A fit on the second TOF never yields a point.
    if (secondTof)
        return std::nullopt;
    TMassCalibPoint p;
    p.Mass = fitMass;
    // The timebin is the TOF divided by the sample interval in ns. Example: 20000 ns at a 0.25e-9
    // s interval gives timebin 80000.
    p.Tof = fitTofNs / (sampleInterval * 1e9);
    if (!(p.Tof > 0) || !std::isfinite(p.Tof) || !(fitMass > 0) || !std::isfinite(fitMass) ||
        !(fitArea >= 0) || !std::isfinite(fitArea))
        return std::nullopt;
    // With the numbers above and area 400, the weight is 400 / sqrt(80000) ≈ 1.414. An area of 0
    // gives weight 0.
    p.Weight = fitArea / std::sqrt(p.Tof);
    if (!std::isfinite(p.Weight))
        return std::nullopt;
    return p;
}

// --- Mass calibration lists (*.mc) ---------------------------------------------------------------------

std::string massCalibListText(const std::vector<TMassCalibPoint> &points)
{
    std::string s;
    for (const TMassCalibPoint &p : points) {
        // Ten significant digits in general notation with '.' keep the file independent of the
        // locale. parseMassCalibList reads it back.
        s += charsText(p.Mass, std::chars_format::general, 10) + '\t' +
             charsText(p.Tof, std::chars_format::general, 10) + '\t' +
             charsText(p.Weight, std::chars_format::general, 10) + "\r\n";
    }
    return s;
}

std::optional<std::vector<TMassCalibPoint>> parseMassCalibList(std::string_view text)
{
    std::vector<TMassCalibPoint> points;
    double group[3];
    int k = 0;
    size_t i = 0;
    const auto blank = [](char c) {
        return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
    };
    while (i < text.size()) {
        // The file's white space also includes form feed and vertical tab, unlike the grid's
        // trimming.
        while (i < text.size() && blank(text[i]))
            ++i;
        if (i >= text.size())
            break;
        size_t j = i;
        while (j < text.size() && !blank(text[j]))
            ++j;
        const auto v = tokenNumber(text.substr(i, j - i));
        // Reading ends at the first token that is not a finite number, even when numbers follow. A
        // partial group of one or two numbers before it is dropped. Example: "1 2 3 4 5 6 7 x 9"
        // yields two points.
        if (!v)
            break;
        group[k++] = *v;
        if (k == 3) {
            TMassCalibPoint p;
            p.Mass = group[0];
            p.Tof = group[1];
            p.Weight = group[2];
            points.push_back(std::move(p));
            k = 0;
        }
        i = j;
    }
    // A list needs at least two complete points. One point or an empty text gives nullopt.
    if (points.size() < 2)
        return std::nullopt;
    return points;
}

std::string massCalibListPath(const std::string &chosen)
{
    const std::string ext = ".mc";
    // The comparison is case-sensitive, so "list.MC" becomes "list.MC.mc".
    if (chosen.size() >= ext.size() && chosen.compare(chosen.size() - ext.size(), ext.size(), ext) == 0)
        return chosen;
    return chosen + ext;
}

bool saveMassCalibList(const std::string &path, const std::vector<TMassCalibPoint> &points,
                       std::string *error)
{
    namespace fs = std::filesystem;
    const std::string text = massCalibListText(points);
    const fs::path target(path);
    // A link is written through to the file it names.
    std::error_code ec;
    fs::path real = target;
    // The link's target is resolved, so the rename below replaces the file the link names and not
    // the link itself.
    if (fs::is_symlink(target, ec))
        real = fs::canonical(target, ec);
    // When resolving fails, ec is set and the path is used as given.
    if (ec)
        real = target;
    // The temporary name combines the target's name with the process id and lives in the target's
    // own directory, so the rename stays within one directory.
    const fs::path temp =
        real.parent_path() / (".~" + real.filename().string() + "." + std::to_string(::getpid()));
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
        out.flush();
        // The flush makes buffered write errors show in the stream state before it is checked. A
        // failed write removes the half-written temporary file and leaves the old list untouched.
        if (!out) {
            out.close();
            fs::remove(temp, ec);
            if (error)
                *error = "cannot write " + temp.string();
            return false;
        }
    }
    // Only this rename replaces the old list. When it fails, the temporary file is removed and the
    // old list stays as it was.
    fs::rename(temp, real, ec);
    if (ec) {
        if (error)
            *error = ec.message();
        std::error_code ignored;
        fs::remove(temp, ignored);
        return false;
    }
    return true;
}

std::optional<std::vector<TMassCalibPoint>> loadMassCalibList(const std::string &path, std::string *error)
{
    namespace fs = std::filesystem;
    // 16u << 20 bytes is 16 MiB.
    constexpr std::uintmax_t kLargest = 16u << 20; // far more than any list of points
    std::error_code ec;
    // The check refuses anything that is not a regular file, a file over 16 MiB, and any error
    // from either filesystem call.
    if (!fs::is_regular_file(path, ec) || fs::file_size(path, ec) > kLargest || ec) {
        if (error)
            *error = "not a readable list file";
        return std::nullopt;
    }
    std::ifstream in(path, std::ios::binary);
    std::stringstream buf;
    buf << in.rdbuf();
    // A stream that failed without reaching its end counts as unreadable.
    if (!in && !in.eof()) {
        if (error)
            *error = "cannot read the file";
        return std::nullopt;
    }
    auto points = parseMassCalibList(buf.str());
    // The reason is set only for a failed parse. The point cap below has its own reason and
    // discards a list that is otherwise valid.
    if (!points && error)
        *error = "fewer than two points (mass, timebin, weight) found";
    if (points && points->size() > kMaxListPoints) {
        if (error)
            *error = "more than " + std::to_string(kMaxListPoints) + " points";
        return std::nullopt;
    }
    return points;
}

// --- Refinement on a spectrum -------------------------------------------------------------------------

int peakFunctionCode(int shape, bool baseline, bool asymmetric)
{
    // A negative shape (apex) or any unknown shape gives -1, so the baseline and asymmetry boxes
    // are dropped for it.
    if (shape < 0 || shape > 2)
        return -1;
    // Example: pseudo-Voigt (2) with baseline and asymmetry gives 2 + 3 + 6 = 11. Then 11 % 3 = 2
    // selects the pseudo-Voigt area in areaFactor.
    return shape + (baseline ? 3 : 0) + (asymmetric ? 6 : 0);
}

double areaFactor(int code, double mu)
{
    // The apex code -1 is given the Gaussian area.
    if (code < 0)
        return kGaussArea;
    switch (code % 3) {
    case 1:
        return kLorentzArea;
    case 2:
        return kGaussArea + kVoigtExtra * mu;
    default:
        return kGaussArea;
    }
}

SampleWindow refineWindow(double mass, double w, const MassCalibration &c, int32_t nbrSamples)
{
    // Example: mass 100 and w = 0.005 map the masses 99.5 and 100.5 to samples. The smaller mapped
    // value becomes Lo, so the order of the mode's mapping does not matter.
    const double a = VmMass2Tof(mass * (1 - w), c.Mode, c.Params.data());
    const double b = VmMass2Tof(mass * (1 + w), c.Mode, c.Params.data());
    SampleWindow win;
    if (!std::isfinite(a) || !std::isfinite(b) || nbrSamples < 1)
        return win;
    // Both ends are truncated and clamped into 0..nbrSamples-1. A window wholly outside the
    // spectrum collapses onto one edge sample and is refused later for being shorter than three
    // samples.
    const double lo = std::clamp(std::trunc(std::min(a, b)), 0.0, double(nbrSamples - 1));
    const double hi = std::clamp(std::trunc(std::max(a, b)), 0.0, double(nbrSamples - 1));
    win.Lo = static_cast<int32_t>(lo);
    win.Hi = static_cast<int32_t>(hi);
    return win;
}

bool refinePoint(TMassCalibPoint &point, const float *spectrum, int32_t nbrSamples, double w,
                 const MassCalibration &c, int code)
{
    // This overload allocates fresh buffers on each call. calibrateWholeRange keeps one
    // RefineBuffers across all writes instead.
    RefineBuffers buffers;
    return refinePoint(point, spectrum, nbrSamples, w, c, code, buffers);
}

bool refinePoint(TMassCalibPoint &point, const float *spectrum, int32_t nbrSamples, double w,
                 const MassCalibration &c, int code, RefineBuffers &buffers)
{
    const SampleWindow win = refineWindow(point.Mass, w, c, nbrSamples);
    // The window must hold at least three samples to fit a peak. A point without a positive mass
    // also gets weight 0, so any later fit ignores it.
    if (!(point.Mass > 0) || win.count() < 3) {
        point.Weight = 0;
        return false;
    }
    const int n = win.count();
    std::vector<double> &x = buffers.X, &y = buffers.Y;
    x.resize(static_cast<size_t>(n));
    y.resize(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        // x holds the absolute sample index, so the fitted position is directly a timebin of the
        // whole spectrum.
        x[static_cast<size_t>(i)] = win.Lo + i;
        y[static_cast<size_t>(i)] = spectrum[win.Lo + i];
    }
    double offset = 0, slope = 0, amplitude = 0, wl = 0, wr = 0, position = 0, mu = 0;
    const int rc =
        VmFitSinglePeak(n, y.data(), x.data(), code, &offset, &slope, &amplitude, &wl, &wr, &position, &mu);
    // The weight is computed before the result is checked. A NaN position, a negative position or
    // a failed fit yields a non-finite or rejected weight through the test below.
    const double weight = areaFactor(code, mu) * (wl + wr) / 2 / std::sqrt(position);
    // The position must fall inside the window it was fitted on. A peak that drifts to the window
    // edge or beyond is not accepted as a refinement.
    if (rc != VM_SUCCESS || !(position >= win.Lo && position <= win.Hi) || !(position > 0) ||
        !std::isfinite(weight) || weight < 0) {
        point.Weight = 0;
        return false;
    }
    point.Tof = position;
    point.Weight = weight;
    return true;
}

// --- Calibration of every write ---------------------------------------------------------------------------

int32_t movingAverageWidth(std::string_view text)
{
    const std::string_view t = trimmed(text);
    int32_t k = 0;
    const auto r = std::from_chars(t.data(), t.data() + t.size(), k);
    // Only a whole positive integer counts. Examples: "3" gives 3, while "0", "-2", "2.5" and ""
    // give 1.
    if (t.empty() || r.ec != std::errc() || r.ptr != t.data() + t.size() || k < 1)
        return 1;
    return k;
}

std::pair<int32_t, int32_t> movingAverageWrites(int32_t s, int32_t k, int32_t begin, int32_t end)
{
    // The arithmetic is done in 64 bits so that s - (k-1)/2 and first + k - 1 cannot overflow
    // int32. Example: s = 10, k = 4 in 0..100 gives writes 9..12. Near the start, s = 1, k = 5
    // gives 0..4, because first is clamped and last then follows from it.
    const int64_t first = std::clamp<int64_t>(int64_t(s) - (int64_t(k) - 1) / 2, begin, end);
    const int64_t last = std::clamp<int64_t>(first + k - 1, begin, end);
    return {static_cast<int32_t>(first), static_cast<int32_t>(last)};
}

std::string dataRangeProblem(const DataRange &r, const TViewerGlobals &v)
{
    // Example: segments 5..3 report "begins after its end (5 > 3)", and a write range ending at
    // the write count reports that it lies outside the data.
    const auto check = [](const char *what, int32_t b, int32_t e, int32_t count) -> std::string {
        if (b > e)
            return std::string("The ") + what + " range begins after its end (" + std::to_string(b) + " > " +
                   std::to_string(e) + ").";
        if (b < 0 || e >= count)
            return std::string("The ") + what + " range " + std::to_string(b) + " to " + std::to_string(e) +
                   " lies outside the data (0 to " + std::to_string(count - 1) + ").";
        return {};
    };
    // The checks run in the order segment, buf, write, and only the first problem found is
    // returned.
    for (const std::string &p : {check("segment", r.SegmentBegin, r.SegmentEnd, v.NbrSegments),
                                 check("buf", r.BufBegin, r.BufEnd, v.NbrBufs),
                                 check("write", r.WriteBegin, r.WriteEnd, v.NbrWrites)})
        if (!p.empty())
            return p;
    return {};
}

namespace {

// Each stored row has 17 values: the parameter count, then 16 parameter slots, with zeros after
// the count.
constexpr size_t kRowWidth = 1 + kMaxMassCalibParams; // parameter count, p1 .. p16

// The statistics of a write: RMS, then timebin, weight and error of each point.
void writeStatistics(double *out, double rms, const std::vector<TMassCalibPoint> &points,
                     const std::vector<double> &errors)
{
    *out++ = rms;
    // With two points the layout is rms, t1, w1, e1, t2, w2, e2, which is 1 + 3 x 2 values. errors
    // must hold at least as many entries as points.
    for (size_t i = 0; i < points.size(); ++i) {
        *out++ = points[i].Tof;
        *out++ = points[i].Weight;
        *out++ = errors[i];
    }
}

void writeRow(double *row, const MassCalibration &c)
{
    // The count is stored as a double in the first slot. storeWrites treats a value below 1 as
    // "leave this write alone".
    row[0] = c.Count;
    std::copy_n(c.Params.begin(), c.Count, row + 1);
    std::fill(row + 1 + c.Count, row + kRowWidth, 0.0);
}

} // namespace

WholeRangeOutcome calibrateWholeRange(const std::vector<TMassCalibPoint> &points,
                                      const MassCalibration &start, double startRms,
                                      const WholeRangeSettings &s, WholeRangeAccess &access)
{
    WholeRangeOutcome out;
    const DataRange &r = s.Range;
    // The run needs at least one point and a fitted calibration to place the first refinement
    // windows.
    if (points.empty() || start.Count < 1) {
        out.Refusal = "There is no valid calibration to start from.";
        return out;
    }
    if (s.NbrSamples < 1 || r.WriteBegin < 0 || r.WriteBegin > r.WriteEnd || r.WriteEnd >= s.NbrWrites) {
        out.Refusal = "The write range does not lie inside the data.";
        return out;
    }

    // Working points: the masses only, each expected where the starting calibration puts it, so a
    // point whose peak cannot be fitted stays where it belongs.
    std::vector<TMassCalibPoint> work;
    // Only masses are carried over. Each timebin starts where the start calibration maps the mass,
    // and when refining fails the last accepted timebin is kept.
    for (const TMassCalibPoint &p : points) {
        TMassCalibPoint w;
        w.Mass = p.Mass;
        w.Tof = VmMass2Tof(p.Mass, start.Mode, start.Params.data());
        work.push_back(std::move(w));
    }
    // Example: 5 points with statistics give 1 + 15 = 16 values per write; without statistics the
    // value is 0 and no statistics are built.
    const size_t nbrStats = s.Statistics ? 1 + 3 * points.size() : 0;
    std::vector<double> startStats(nbrStats);
    if (nbrStats > 0)
        writeStatistics(startStats.data(), startRms, points, pointErrorsPpm(points, start));

    // The range's own calibrations and statistics, filled write by write in the layout they are
    // stored in; a row count of -1 marks a write that could not be read.
    const size_t rangeWrites = static_cast<size_t>(r.WriteEnd - r.WriteBegin + 1);
    std::vector<double> rangeRows(rangeWrites * kRowWidth, 0.0), rangeStats(rangeWrites * nbrStats, 0.0);
    // After the loop this points at the statistics of the last write that was read and refined.
    // Writes after the range reuse it.
    const double *lastStats = startStats.data();
    MassCalibration current = start;
    std::vector<float> spectrum(static_cast<size_t>(s.NbrSamples));
    std::vector<double> m(work.size()), t(work.size()), wt(work.size()), errors;
    RefineBuffers buffers;
    // A width below 1 is raised to 1, which averages each write alone.
    const int width = std::max(1, s.MovingAverage);

    for (int32_t w = r.WriteBegin; w <= r.WriteEnd; ++w) {
        const size_t k = static_cast<size_t>(w - r.WriteBegin);
        const auto [first, last] = movingAverageWrites(w, width, r.WriteBegin, r.WriteEnd);
        if (access.readSpectrum(r, first, last, spectrum.data()) != VM_SUCCESS) {
            debugOut("Error reading data in write " + std::to_string(w));
            ++out.ReadFailures;
            // Only the count slot is marked. The rest of the row stays zero and the write keeps no
            // calibration of its own.
            rangeRows[k * kRowWidth] = -1;
            continue;
        }
        // A false from progress ends the run at once with nothing stored, even when earlier writes
        // were calibrated.
        if (!access.progress(w)) {
            out.Refusal = "The data file changed while the writes were calibrated; nothing was stored.";
            return out;
        }
        ++out.WritesRead;
        for (TMassCalibPoint &p : work)
            refinePoint(p, spectrum.data(), s.NbrSamples, s.Window, current, s.PeakCode, buffers);
        for (size_t i = 0; i < work.size(); ++i) {
            m[i] = work[i].Mass;
            t[i] = work[i].Tof;
            wt[i] = work[i].Weight;
        }
        int count = kMaxMassCalibParams;
        std::array<double, kMaxMassCalibParams> params{};
        const int rc = VmMassCalibrate(current.Mode, static_cast<int>(work.size()), m.data(), t.data(),
                                       wt.data(), &count, params.data(), nullptr, nullptr);
        // A failed fit keeps the previous calibration, and that calibration is written as this
        // write's row below.
        if (rc == VM_SUCCESS && count >= 1 && count <= kMaxMassCalibParams &&
            allFinite(params.data(), count)) {
            current.Count = count;
            current.Params = params;
        } else {
            debugOut("VmMassCalibrate failed");
            ++out.FitFailures;
        }
        // The row is written even after a failed fit, so every write that was read gets a count of
        // at least 1.
        writeRow(rangeRows.data() + k * kRowWidth, current);
        if (nbrStats > 0) {
            errors.clear();
            for (const TMassCalibPoint &p : work)
                errors.push_back(pointErrorPpm(p, current));
            double *st = rangeStats.data() + k * nbrStats;
            writeStatistics(st, rmsOf(errors), work, errors);
            lastStats = st;
        }
    }
    // When no write could be read, the whole run is refused rather than storing copies of the
    // start calibration.
    if (out.WritesRead == 0) {
        out.Refusal = "No spectrum of the data range could be read; nothing was stored.";
        return out;
    }
    // A last check before storing catches a change of the data file after the final write's
    // report.
    if (!access.progress(r.WriteEnd)) {
        out.Refusal = "The data file changed while the writes were calibrated; nothing was stored.";
        return out;
    }

    // Stored in blocks of writes, each block in one library call: writes before the range with the
    // start calibration, the range's writes with their own, writes after it with the last.
    constexpr int32_t kBlock = 1024;
    std::vector<double> startRow(kRowWidth), lastRow(kRowWidth);
    writeRow(startRow.data(), start);
    writeRow(lastRow.data(), current);
    std::vector<double> rows, stats;
    // The whole file is rewritten in blocks of 1024 writes. Example: 2500 writes give blocks of
    // 1024, 1024 and 452.
    for (int32_t first = 0; first < s.NbrWrites; first += kBlock) {
        const int32_t count = std::min(kBlock, s.NbrWrites - first);
        rows.resize(static_cast<size_t>(count) * kRowWidth);
        stats.assign(static_cast<size_t>(count) * nbrStats, 0.0);
        int32_t own = 0;
        for (int32_t k = 0; k < count; ++k) {
            const int32_t w = first + k;
            const double *row = startRow.data();
            const double *st = startStats.data();
            // Writes after the range take the last calibration, writes inside it take their own
            // row, and writes before it keep startRow.
            if (w > r.WriteEnd) {
                row = lastRow.data();
                st = lastStats;
            } else if (w >= r.WriteBegin) {
                const size_t i = static_cast<size_t>(w - r.WriteBegin);
                row = rangeRows.data() + i * kRowWidth;
                st = rangeStats.data() + i * nbrStats;
            }
            std::copy_n(row, kRowWidth, rows.begin() + static_cast<ptrdiff_t>(k * kRowWidth));
            // An unread write copies its -1 row, so storeWrites leaves it unchanged. Its
            // statistics stay at the zeros from assign.
            if (row[0] < 1)
                continue; // no calibration of its own
            // own counts the writes in this block that carry a calibration, so a failed block adds
            // exactly those to StoreFailures.
            ++own;
            std::copy_n(st, nbrStats, stats.begin() + static_cast<ptrdiff_t>(k * nbrStats));
        }
        const int rc = access.storeWrites(first, count, rows.data(), static_cast<int>(nbrStats),
                                          nbrStats > 0 ? stats.data() : nullptr);
        if (rc != VM_SUCCESS) {
            debugOut("VmH5SetMassCalibDynamicBlock failed");
            // A failed block does not stop the later blocks. Stored still ends true, and the
            // failures show in StoreFailures and LastStoreResult.
            out.StoreFailures += own;
            out.LastStoreResult = rc;
        }
    }
    out.Stored = true;
    out.Last = current;
    return out;
}

bool ProgressPacer::due()
{
    const Clock::time_point now = m_now();
    // The first call has no previous report and is always due. Example with a 50 ms interval:
    // reports at 0 and 55 ms are due, one at 30 ms is not, and each due report restarts the
    // interval.
    if (m_last && now - *m_last < m_interval)
        return false;
    m_last = now;
    return true;
}

int DataFileWholeRange::readSpectrum(const DataRange &r, int32_t first, int32_t last, float *out)
{
    // The range's segment and buf bounds go with the moving-average writes first..last. The link
    // flag comes from the constructor.
    return VmGetTofSpectrumFromH5(m_path.c_str(), out, r.SegmentBegin, r.SegmentEnd, r.BufBegin, r.BufEnd,
                                  first, last, m_linked, false);
}

int DataFileWholeRange::storeWrites(int32_t first, int32_t count, const double *rows, int nbrStats,
                                    const double *stats)
{
    return VmH5SetMassCalibDynamicBlock(m_path.c_str(), first, count, rows, nbrStats, stats);
}

// --- Handing points to the libraries ---------------------------------------------------------------------

PointArrays pointArrays(const std::vector<TMassCalibPoint> &points)
{
    PointArrays a;
    // assign zero-fills one 256-byte slot per point. Copying at most 255 bytes keeps a zero at the
    // end of every slot, so a 300-byte label is cut to its first 255 bytes.
    a.Labels.assign(points.size() * 256, '\0');
    for (size_t i = 0; i < points.size(); ++i) {
        a.Masses.push_back(points[i].Mass);
        a.Timebins.push_back(points[i].Tof);
        a.Weights.push_back(points[i].Weight);
        const std::string &l = points[i].Label;
        std::memcpy(a.Labels.data() + i * 256, l.data(), std::min<size_t>(l.size(), 255));
    }
    return a;
}

// --- Enabled and checked states after a refresh ----------------------------------------------------------

ApplyControls applyControlsAfterFit(const ApplyControls &before, bool valid, bool viewerOnly,
                                    bool recorderRunning, bool fileDataValid)
{
    ApplyControls c;
    // An invalid fit returns every control disabled and unticked.
    if (!valid)
        return c;
    c.Calibrate = true;
    c.CalibrateAll = fileDataValid;
    c.RecorderEnabled = !viewerOnly && recorderRunning;
    // The recorder box is ticked by default when it becomes enabled and keeps the user's tick
    // while it stays enabled. Example: it was disabled and the recorder now runs, so it becomes
    // ticked.
    c.RecorderChecked = c.RecorderEnabled && (before.RecorderEnabled ? before.RecorderChecked : true);
    c.FileEnabled = fileDataValid;
    // The file box defaults to ticked only while no recorder runs. Example: the file was newly
    // opened with the recorder running, so the box is enabled but unticked.
    c.FileChecked = c.FileEnabled && (before.FileEnabled ? before.FileChecked : !recorderRunning);
    // The peak-data box can be used only while the file box is ticked.
    c.PeakDataEnabled = c.FileChecked;
    return c;
}

} // namespace corvix
