// SPDX-License-Identifier: GPL-3.0-or-later
#include "peak_table_rules.h"

#include "number_text.h"
#include "toollib.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace corvix {

namespace {

// 64u << 20 is 67,108,864 bytes; readMassTableFile gives up with nothing as soon as the text read
// so far grows past this, checked after each block.
constexpr std::size_t kMaxMassTableBytes = 64u << 20;

// True for an empty text as well as for one of only spaces and tabs, so hdfPeakTable sets such
// lines aside instead of reporting them as a conversion error.
bool blank(std::string_view t)
{
    return t.find_first_not_of(" \t") == std::string_view::npos;
}

// Returns a copy with every occurrence of from swapped for to; it serves both decimal separators
// and the underscore/blank exchange of labels.
std::string replaced(std::string_view text, char from, char to)
{
    std::string s(text);
    std::replace(s.begin(), s.end(), from, to);
    return s;
}

// The label of a peak record: at most 63 bytes, cut before a UTF-8 sequence rather than inside it.
void copyLabel(char (&label)[64], const std::string &text)
{
    // Keeps 63 bytes at most. When the byte at the cut is a UTF-8 continuation byte (10xxxxxx), n
    // walks back to the lead byte, which is then left out too. Example: a 2-byte character at
    // bytes 62 and 63 of a 70-byte text gives text[63] as continuation, n becomes 62 and 62 bytes
    // are copied.
    std::size_t n = std::min(text.size(), sizeof label - 1);
    if (n < text.size())
        while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80)
            --n;
    // Clearing all 64 bytes first keeps the label NUL-terminated and leaves nothing behind the n
    // copied bytes.
    std::memset(label, 0, sizeof label);
    std::memcpy(label, text.data(), n);
}

// Gives "1 line …" and "3 lines …"; nothingToWriteText passes only counts above zero.
std::string plural(int n, const char *what)
{
    return std::to_string(n) + (n == 1 ? " line " : " lines ") + what;
}

} // namespace

// --- Cells -----------------------------------------------------------------------------------

std::string cellText(double value, char decimalPoint)
{
    // Fixed notation as long as 9 significant digits carry the integer part.
    const std::string s =
        std::isfinite(value) && std::fabs(value) < 1e9 ? formatFixed(value, 5) : formatG(value, 9);
    // Values of 1e9 or more in size and non-finite ones go through formatG with 9 significant
    // digits; the '.' of either form is swapped for the caller's separator.
    return replaced(s, '.', decimalPoint);
}

std::optional<double> cellNumber(std::string_view text)
{
    // parseDouble's result is kept only when it is finite, so every number in the table is an
    // ordinary value.
    const std::optional<double> v = parseDouble(text);
    // "inf" and "nan" are no numbers a user types into a table.
    if (!v || !std::isfinite(*v))
        return std::nullopt;
    return v;
}

std::string conversionErrorText(std::string_view text)
{
    return "'" + std::string(text) + "' is not a valid floating point value";
}

// All or nothing: the cells are checked line by line in the order mass, lower, upper, and the
// first bad one ends the call with its message and an empty list. Values are narrowed to float, so
// a finite double beyond float range becomes infinite; hdfPeakTable counts such lines as unusable.
ParsedLines parseLines(const std::vector<PeakLine> &lines)
{
    ParsedLines r;
    r.Lines.reserve(lines.size());
    for (const PeakLine &l : lines) {
        CPeakPar p;
        p.Label = l.Label;
        for (auto [cell, target] : {std::pair{&l.Mass, &p.Mass}, std::pair{&l.LowBorder, &p.LowBorder},
                                    std::pair{&l.HighBorder, &p.HighBorder}}) {
            const std::optional<double> v = cellNumber(*cell);
            if (!v) {
                r.Error = conversionErrorText(*cell);
                // Records already parsed are dropped, so a caller never works with a part of the
                // table.
                r.Lines.clear();
                return r;
            }
            *target = static_cast<float>(*v);
        }
        r.Lines.push_back(std::move(p));
    }
    return r;
}

void sortByMass(std::vector<CPeakPar> &records)
{
    // stable_sort keeps lines of equal mass in their input order.
    std::stable_sort(records.begin(), records.end(),
                     [](const CPeakPar &a, const CPeakPar &b) { return a.Mass < b.Mass; });
}

// --- Resolution borders ----------------------------------------------------------------------

std::optional<std::pair<float, float>> resolutionBorders(double mass, double resolvingPower)
{
    // R = 0 or a tiny R gives infinite limits, which no sample index can hold.
    if (!std::isfinite(resolvingPower) || resolvingPower <= 0 || !std::isfinite(mass))
        return std::nullopt;
    // The mass is a float of the table; the product is rounded to float once, at the end.
    const double m = static_cast<float>(mass);
    // Example: mass 100 and R 1000 give the limits 99.9 and 100.1, each rounded to float.
    const double inverse = 1.0 / resolvingPower;
    const float low = static_cast<float>(m * (1.0 - inverse));
    const float high = static_cast<float>(m * (1.0 + inverse));
    // A double product that is too large for float turns infinite in the cast, and is refused
    // here.
    if (!std::isfinite(low) || !std::isfinite(high))
        return std::nullopt;
    return std::pair{low, high};
}

// --- Isotope clusters ------------------------------------------------------------------------

bool passesThreshold(double abundancePercent, double threshold)
{
    // The percent value is made a fraction before the inclusive comparison: 0.5 % is 0.005 and
    // passes a threshold of 0.005.
    return abundancePercent * 0.01 >= threshold;
}

int countPassing(const std::vector<double> &abundances, std::optional<double> threshold)
{
    // Without a threshold no abundance is counted at all.
    if (!threshold)
        return 0;
    return static_cast<int>(std::count_if(abundances.begin(), abundances.end(),
                                          [&](double a) { return passesThreshold(a, *threshold); }));
}

int abundanceDecimals(double threshold)
{
    // A threshold of 0 or below lets everything through: show all the digits we have.
    if (!(threshold > 0))
        return 8;
    // Examples: 0.01 gives trunc(2 − 0.5) = 1; 0.0001 gives 3; 1e-10 gives 9, clamped to 8; 1
    // gives trunc(−0.5) = 0, clamped to 1. NaN already took the branch above.
    const double d = std::trunc(-std::log10(threshold) - 0.5);
    return static_cast<int>(std::clamp(d, 1.0, 8.0));
}

std::string clusterLabel(double mass, std::string_view formula, double abundance, int decimals)
{
    // Rounds half up for positive masses: 55.93 gives 56 and 12.4999 gives 12; a non-finite mass
    // shows as 0.
    const long long nominal = std::isfinite(mass) ? static_cast<long long>(std::trunc(mass + 0.5)) : 0;
    // Eight significant digits at most, then the decimals asked for; "." in every locale, so a
    // label reads the same in the data file whoever wrote it.
    const double shown =
        std::isfinite(abundance) ? parseDouble(formatG(abundance, 8)).value_or(abundance) : 0.0;
    return std::to_string(nominal) + "-" + std::string(formula) + " (" + formatFixed(shown, decimals) + "%)";
}

std::vector<CPeakPar> isotopeCluster(const IsotopePattern &pattern, std::string_view formula,
                                     const ClusterOptions &options)
{
    // Only as many peaks as both vectors have; the longer vector's extra entries are ignored.
    const std::size_t n = std::min(pattern.Masses.size(), pattern.Abundances.size());
    // The sum spans every entry, below the threshold too, so shares are of the whole pattern.
    double sum = 0;
    for (std::size_t i = 0; i < n; ++i)
        sum += pattern.Abundances[i];
    const int decimals = abundanceDecimals(options.Threshold);
    std::vector<CPeakPar> out;
    for (std::size_t i = 0; i < n; ++i) {
        const double a = pattern.Abundances[i];
        // The threshold test always uses the raw percent from the pattern, never the share
        // computed below.
        if (!passesThreshold(a, options.Threshold))
            continue;
        CPeakPar p;
        // Example: abundances 50 and 25 sum to 75, so without RelativeAbundance the first label
        // shows 66.67 %. A sum that is zero, negative or NaN falls back to the raw value.
        const double shown = options.RelativeAbundance || !(sum > 0) ? a : a / sum * 100.0;
        p.Label = clusterLabel(pattern.Masses[i], formula, shown, decimals);
        p.Mass = static_cast<float>(pattern.Masses[i]);
        if (options.GenerateBorders) {
            const double r = VmEvalResolution(options.R0, options.M0, options.Dm, p.Mass);
            // When no usable limits come back, both borders keep the record's default of 0.
            if (const auto b = resolutionBorders(p.Mass, r)) {
                p.LowBorder = b->first;
                p.HighBorder = b->second;
            }
        }
        out.push_back(std::move(p));
    }
    // Sorted after the loop because the pattern's order is taken as it comes.
    sortByMass(out);
    return out;
}

// --- Formula in the mass column --------------------------------------------------------------

LabelQuestion labelQuestion(std::string_view massCell, std::string_view currentLabel,
                            std::string_view formula)
{
    LabelQuestion q;
    q.Caption = "Adjust label for mass " + std::string(massCell) + " ?";
    q.Text =
        "Choose whether the peak label should be adjusted to the\nmolecular formula entered or leave the "
        "label unchanged.";
    // The order matters: choice 0 keeps the current label, choice 1 sets the formula.
    q.Choices = {"keep current label: \"" + std::string(currentLabel) + "\"",
                 "set label to formula entered: \"" + std::string(formula) + "\""};
    return q;
}

std::string invalidFormulaText(std::string_view cell)
{
    return std::string(cell) + " is not a valid mass or chemical formula";
}

// --- "Save to HDF5" --------------------------------------------------------------------------

int optionsWord(int compressionLevel, bool customChunk, bool peaks, bool segments, bool bufs, bool writes)
{
    // The level, clamped to 0 … 9, fills the bits below 256; each flag adds one bit from 256 to
    // 4096. Example: level 5 with custom chunking and peaks gives 5 + 256 + 512 = 773; a level of
    // 12 counts as 9.
    return std::clamp(compressionLevel, 0, 9) + (customChunk ? 256 : 0) + (peaks ? 512 : 0) +
           (segments ? 1024 : 0) + (bufs ? 2048 : 0) + (writes ? 4096 : 0);
}

HdfPeakTable hdfPeakTable(const std::vector<PeakLine> &lines, int calibMode, const double *calibParams,
                          int nbrSamples)
{
    HdfPeakTable t;
    std::vector<PeakLine> kept;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const PeakLine &l = lines[i];
        // Only the three number cells count; an empty label does not set a line aside. Indices
        // refer to the caller's lines, 0-based.
        if (blank(l.Mass) || blank(l.LowBorder) || blank(l.HighBorder))
            t.EmptyLines.push_back(static_cast<int>(i));
        else
            kept.push_back(l);
    }
    // Every cell is checked before anything is written or deleted.
    const ParsedLines parsed = parseLines(kept);
    if (!parsed.Error.empty()) {
        // With an error the set-aside lines are forgotten too, so nothing is deleted from the grid
        // when nothing is written.
        t.EmptyLines.clear();
        t.Error = parsed.Error;
        return t;
    }
    const auto inSpectrum = [&](float mass) {
        // VmMass2Tof's result is truncated toward zero; with 1000 samples, 999.7 is inside and
        // 1000.2 is not.
        const double index = std::trunc(VmMass2Tof(mass, calibMode, calibParams));
        return std::isfinite(index) && index >= 0 && index < nbrSamples;
    };
    for (const CPeakPar &p : parsed.Lines) {
        // Catches floats that overflowed in parseLines; equal limits are unusable as well. A line
        // is counted as unusable before its range is tested, so it falls into one count only.
        if (!std::isfinite(p.Mass) || !std::isfinite(p.LowBorder) || !std::isfinite(p.HighBorder) ||
            !(p.LowBorder < p.HighBorder)) {
            ++t.Unusable;
            continue;
        }
        if (!inSpectrum(p.LowBorder) || !inSpectrum(p.HighBorder)) {
            ++t.OutOfRange;
            continue;
        }
        // Value-initialised, so every field not set below is zero.
        TPeakPar peak{};
        // Underscores become blanks again before the label is cut to 63 bytes.
        copyLabel(peak.Label, replaced(p.Label, '_', ' '));
        peak.Mass = p.Mass;
        peak.LowBorder = p.LowBorder;
        peak.HighBorder = p.HighBorder;
        t.Peaks.push_back(peak);
    }
    return t;
}

std::string nothingToWriteText(const HdfPeakTable &t)
{
    std::string s = "The peak table was not saved: it has no line to write, and the file's peak table "
                    "and peak data stay as they are.";
    // Each reason is added only when its count is above zero, e.g. "2 lines with an empty mass or
    // limit".
    if (!t.EmptyLines.empty())
        s += "\n" + plural(static_cast<int>(t.EmptyLines.size()), "with an empty mass or limit");
    if (t.OutOfRange > 0)
        s += "\n" + plural(t.OutOfRange, "with limits outside the spectrum");
    if (t.Unusable > 0)
        s += "\n" + plural(t.Unusable, "whose lower limit is not below the upper limit");
    return s;
}

// --- Mass table files ------------------------------------------------------------------------

std::string massTableLabel(std::string_view label)
{
    // "noLabel" keeps the first field from being empty; parseMassTable turns it back into an empty
    // label.
    if (label.empty())
        return "noLabel";
    std::string s(label);
    // A TAB or line break inside a label would split the line when read back.
    for (char &c : s)
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n')
            c = '_';
    return s;
}

MassTableText formatMassTable(const std::vector<PeakLine> &lines)
{
    MassTableText r;
    const ParsedLines parsed = parseLines(lines);
    if (!parsed.Error.empty()) {
        r.Error = parsed.Error;
        return r;
    }
    std::string &s = r.Text;
    // The count is lines.size(), which equals the number of records since parseLines has accepted
    // every line.
    s = std::to_string(lines.size()) + "\r\n";
    for (const CPeakPar &p : parsed.Lines)
        s += massTableLabel(p.Label) + "\t" + formatG(p.Mass, 15) + "\t" + formatG(p.LowBorder, 15) + "\t" +
             formatG(p.HighBorder, 15) + "\r\n";
    return r;
}

MassTableRead parseMassTable(std::string_view content, char decimalPoint)
{
    MassTableRead r;
    std::vector<std::string_view> rows;
    // Splits at '\n' and drops one '\r' before it, so LF and CR LF files both work; a final line
    // end adds no empty row, because the loop stops once nothing is left. Example:
    // "2\r\na\t1\t2\t3\r\n" gives the rows "2" and "a\t1\t2\t3".
    while (!content.empty()) {
        const std::size_t end = content.find('\n');
        std::string_view row = content.substr(0, end);
        if (!row.empty() && row.back() == '\r')
            row.remove_suffix(1);
        rows.push_back(row);
        content = end == std::string_view::npos ? std::string_view() : content.substr(end + 1);
    }
    const std::optional<long long> n = rows.empty() ? std::nullopt : parseInt(rows[0]);
    // An empty file, a first line that is not an integer, or a count of zero or below leaves the
    // grid untouched.
    if (!n || *n <= 0) {
        r.Ignored = true;
        return r;
    }
    // rows has at least the count line here, so rows.size() − 1 cannot wrap; rows beyond the
    // announced count are not read.
    if (static_cast<std::size_t>(*n) > rows.size() - 1) {
        r.Error = "The mass table announces " + std::to_string(*n) + " lines but holds only " +
                  std::to_string(rows.size() - 1) + ".";
        return r;
    }
    r.Lines.reserve(static_cast<std::size_t>(*n));
    for (std::size_t k = 1; k <= static_cast<std::size_t>(*n); ++k) {
        // Every comma in the row becomes a point, so "1,5" reads as 1.5 whatever separator wrote
        // the file.
        const std::string row = replaced(rows[k], ',', '.');
        std::string_view rest = row;
        std::string_view fields[4];
        // Three fields end at a TAB, and the fourth takes all the rest; a row with fewer TABs
        // leaves the later fields empty.
        for (int f = 0; f < 3; ++f) {
            const std::size_t tab = rest.find('\t');
            fields[f] = rest.substr(0, tab);
            rest = tab == std::string_view::npos ? std::string_view() : rest.substr(tab + 1);
        }
        fields[3] = rest;
        PeakLine line;
        line.Label = fields[0] == "noLabel" ? std::string() : replaced(fields[0], '_', ' ');
        std::string *cells[3] = {&line.Mass, &line.LowBorder, &line.HighBorder};
        for (int f = 0; f < 3; ++f) {
            const std::optional<double> v = cellNumber(fields[f + 1]);
            if (!v) {
                r.Error = "Line " + std::to_string(k + 1) +
                          " of the mass table: " + conversionErrorText(fields[f + 1]);
                r.Lines.clear();
                return r;
            }
            *cells[f] = cellText(*v, decimalPoint);
        }
        r.Lines.push_back(std::move(line));
    }
    return r;
}

bool writeFileReplacing(const std::string &path, std::string_view content, std::string &error)
{
    static std::atomic<unsigned> counter{0};
    // The process id and the atomic counter give each call in this process its own name; O_EXCL
    // makes the open fail instead of reusing an existing file of that name.
    const std::string temp =
        path + ".tmp" + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1));
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
        error = std::strerror(errno);
        return false;
    }
    bool ok = true;
    // A write interrupted by a signal is retried; a write of zero bytes counts as failure, so the
    // loop cannot spin.
    for (std::size_t done = 0; ok && done < content.size();) {
        const ssize_t w = ::write(fd, content.data() + done, content.size() - done);
        if (w < 0 && errno == EINTR)
            continue;
        ok = w > 0;
        if (ok)
            done += static_cast<std::size_t>(w);
    }
    // A file that is replaced keeps its permissions.
    struct stat st
    {
    };
    // Copies the permission bits of an existing target; a new file keeps what 0666 and the umask
    // give, and a failing fchmod does not stop the write.
    if (ok && ::stat(path.c_str(), &st) == 0)
        (void)::fchmod(fd, st.st_mode & 07777);
    // fsync comes before rename, so the name never points at data not yet on disk.
    ok = ok && ::fsync(fd) == 0;
    // errno is saved before close can change it; a failing close counts only when every step
    // before it succeeded.
    int saved = errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        saved = errno;
    }
    // The temporary file lies in the target's directory, so rename replaces the old file in one
    // step.
    if (ok && ::rename(temp.c_str(), path.c_str()) != 0) {
        ok = false;
        saved = errno;
    }
    if (!ok) {
        ::unlink(temp.c_str());
        error = std::strerror(saved);
    }
    return ok;
}

std::optional<std::string> readMassTableFile(const std::string &path)
{
    // Binary mode hands the CR LF line ends to parseMassTable unchanged.
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::string s;
    char buf[65536];
    // The last, partial read sets failbit but still has gcount() bytes, which are appended before
    // the loop ends.
    while (in.read(buf, sizeof buf) || in.gcount() > 0) {
        s.append(buf, static_cast<std::size_t>(in.gcount()));
        if (s.size() > kMaxMassTableBytes)
            return std::nullopt;
    }
    // bad() tells a real read error from the plain end of the file.
    if (in.bad())
        return std::nullopt;
    return s;
}

} // namespace corvix
