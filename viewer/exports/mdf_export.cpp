// SPDX-License-Identifier: GPL-3.0-or-later
#include "mdf_export.h"

#include "data_file_access.h"
#include "number_text.h"
#include "toollib.h"

#include <cmath>
#include <cstdio>

namespace corvix {

namespace {

// Every MDF line ends with CR LF, the header line included.
constexpr const char *kEol = "\r\n";

// Builds a dimension-list item from a name and a count in parentheses, e.g. count("Bufs", 12)
// gives "Bufs (12)". mdfThirdDimItems later finds the chosen second dimension by searching this
// text for its name.
std::string count(const char *what, uint64_t n)
{
    return std::string(what) + " (" + std::to_string(n) + ")";
}

// Gives a truncated integer percentage, e.g. percent(1, 3) gives "33%". A total of 0 reports 100%
// rather than dividing by zero.
std::string percent(uint64_t done, uint64_t total)
{
    return std::to_string(total ? 100 * done / total : 100) + "%";
}

// Builds the first line of a file: the label, then one column number per segment, each followed by
// a tab. For label "5" and 3 segments it is "5\t0\t1\t2\t\r\n".
std::string headerLine(const std::string &first, uint32_t segments)
{
    std::string line = first + "\t";
    for (uint32_t s = 0; s < segments; ++s)
        line += std::to_string(s) + "\t";
    return line + kEol;
}

} // namespace

// A first dimension is offered only when the file has that kind of data with more than one entry.
// A file with one peak and one sample gives an empty list.
std::vector<std::string> mdfFirstDimItems(const MdfCounts &c)
{
    std::vector<std::string> items;
    if (c.HasPeakData && c.Peaks > 1)
        items.push_back(count("Peaks", c.Peaks));
    if (c.HasTofData && c.Samples > 1)
        items.push_back(count("Time of flight", c.Samples));
    return items;
}

// Segments and bufs each need more than one entry to be offered. Writes are offered only when bufs
// and segments are both exactly 1, so the list never holds all three items.
std::vector<std::string> mdfSecondDimItems(const MdfCounts &c)
{
    std::vector<std::string> items;
    if (c.Segments > 1)
        items.push_back(count("Segments", c.Segments));
    if (c.Bufs > 1)
        items.push_back(count("Bufs", c.Bufs));
    if (c.Bufs == 1 && c.Segments == 1)
        items.push_back(count("Writes", c.Writes));
    return items;
}

// The choice depends on the text of the chosen second-dimension item. After "Segments", bufs,
// writes and their product are offered, and the product needs at least 2: 1 buf and 3 writes give
// "Writes (3)" and "Bufs/writes (3)". After "Bufs", only writes are offered. After any other item
// the list is empty.
std::vector<std::string> mdfThirdDimItems(const MdfCounts &c, const std::string &secondDimItem)
{
    std::vector<std::string> items;
    if (secondDimItem.find("Segments") != std::string::npos) {
        if (c.Bufs > 1)
            items.push_back(count("Bufs", c.Bufs));
        if (c.Writes > 1)
            items.push_back(count("Writes", c.Writes));
        // Both counts are widened to 64 bits before multiplying, so two large 32-bit counts cannot
        // wrap.
        const uint64_t both = uint64_t(c.Bufs) * c.Writes;
        if (both >= 2)
            items.push_back(count("Bufs/writes", both));
    } else if (secondDimItem.find("Bufs") != std::string::npos && c.Writes > 1) {
        items.push_back(count("Writes", c.Writes));
    }
    return items;
}

// Both conversions pass the stored mode and parameters to the calibration routines. sampleOf goes
// the other way and returns a fractional sample index.
double MassCalibration::massOf(double sampleIndex) const
{
    return VmTof2Mass(sampleIndex, Mode, Params);
}

double MassCalibration::sampleOf(double mass) const
{
    return VmMass2Tof(mass, Mode, Params);
}

SampleRange mdfSampleRange(double low, double high, uint32_t samples, const MassCalibration &calib)
{
    // These are the ends of the file's mass axis, rounded through float. The upper end is the mass
    // at index samples, one past the last sample.
    const double fullMin = float(calib.massOf(0));
    const double fullMax = float(calib.massOf(samples));
    // Masses below the axis clamp to its low end, and masses at or above its top clamp to the top.
    auto clampMass = [&](double m) { return m < fullMin ? fullMin : (m >= fullMax ? fullMax : m); };
    auto index = [&](double m) {
        // The index is truncated toward zero. A negative result or NaN (for which !(t >= 0) is
        // true) becomes 0, and any index at or past the sample count becomes the last one.
        const double t = std::trunc(calib.sampleOf(clampMass(m)));
        if (!(t >= 0))
            return int32_t(0);
        return t >= double(samples) ? int32_t(samples) - 1 : int32_t(t);
    };
    // Low and high are mapped independently and never swapped, so a high below the low gives First
    // above Last.
    return {index(low), index(high)};
}

std::string mdfFileName(const std::string &basePath, uint64_t index)
{
    char digits[32];
    // %04llu pads to at least four digits and uses more when needed: index 7 gives "_0007.mdf" and
    // index 12345 gives "_12345.mdf".
    std::snprintf(digits, sizeof digits, "%04llu", static_cast<unsigned long long>(index));
    return basePath + "_" + digits + ".mdf";
}

void runMdfExport(DataFileAccess &access, const MdfJob &job, ExportSession &session)
{
    const MdfCounts &c = job.Counts;
    const char *path = job.DataFile.c_str();
    // These are size_t, so index products such as s * samples are computed in size_t.
    const size_t samples = c.Samples, segments = c.Segments;
    // This is the number of outputs in the per-file modes and serves as the progress denominator.
    const uint64_t files = uint64_t(c.Bufs) * c.Writes;

    if (job.Mode == MdfJob::TofSummed) {
        // Every spectrum is added as it is read: one double per sample and segment.
        std::vector<double> sum(samples * segments, 0.0);
        std::vector<float> spectrum(samples);
        for (uint32_t s = 0; s < c.Segments; ++s) {
            session.step("Read: " + percent(s + 1, segments));
            // Segment s owns sum[s*samples .. s*samples+samples-1], so each segment's column is
            // contiguous.
            double *col = sum.data() + s * samples;
            for (uint32_t w = 0; w < c.Writes; ++w)
                for (uint32_t b = 0; b < c.Bufs; ++b) {
                    // Each read covers exactly one segment, one buf and one write, because each
                    // range's two ends are equal.
                    checkRead(access.getTofSpectrum(path, false, spectrum.data(), int(s), int(s), int(b),
                                                    int(b), int(w), int(w), false, true),
                              "Could not read the TOF spectrum of segment " + std::to_string(s) + ", buf " +
                                  std::to_string(b) + ", write " + std::to_string(w));
                    for (size_t t = 0; t < samples; ++t)
                        col[t] += spectrum[t];
                }
        }
        // The summed output takes a fixed suffix instead of a running number.
        ExportOutput &out = session.open(job.BasePath + "_allbufswritessummed.mdf");
        out.write(headerLine("summedBufsWrites", c.Segments));
        // Counts the lines of the inclusive sample range, computed in 64 bits.
        const int64_t lines = int64_t(job.Samples.Last) - job.Samples.First + 1;
        // Starts at a value no percentage can equal, so the first line always reports progress.
        // After that, a step is sent only when the integer percentage changes, so 10000 lines give
        // 100 steps.
        uint64_t shown = ~uint64_t(0);
        for (int64_t t = job.Samples.First; t <= job.Samples.Last; ++t) {
            // Gives the percentage after line t, counting from 1. With 200 lines, the second line
            // (First+1) gives 1%.
            const uint64_t p = uint64_t(100 * (t - job.Samples.First + 1) / lines);
            if (p != shown) {
                session.step("Write: " + std::to_string(p) + "%");
                shown = p;
            }
            std::string line = std::to_string(t) + "\t";
            for (size_t s = 0; s < segments; ++s)
                line += formatG(sum[size_t(t) + s * samples]) + "\t";
            out.write(line + kEol);
        }
        return;
    }

    const bool peaks = job.Mode == MdfJob::PeakValues;
    // Sets the stride of one segment in values: the peak count for peak values, the sample count
    // for spectra.
    const size_t perSegment = peaks ? size_t(c.Peaks) : samples;
    // This one buffer is reused for every buf and write.
    std::vector<float> values(perSegment * segments);
    for (uint32_t w = 0; w < c.Writes; ++w) {
        for (uint32_t b = 0; b < c.Bufs; ++b) {
            // Bufs vary fastest in the running number: with 4 bufs, buf 1 of write 2 is 9 and is
            // written to "_0009.mdf".
            const uint64_t n = b + uint64_t(w) * c.Bufs;
            session.step(percent(n + 1, files));
            const std::string where = "buf " + std::to_string(b) + ", write " + std::to_string(w);
            if (peaks) {
                // Peak values come from one profile read per buf and write. Spectra are read one
                // segment at a time, each into its own column.
                checkRead(access.getSegmentProfile(path, false, values.data(), -1, int(b), int(b), int(w),
                                                   int(w), false),
                          "Could not read the peak values of " + where);
            } else {
                for (uint32_t s = 0; s < c.Segments; ++s)
                    checkRead(access.getTofSpectrum(path, false, values.data() + s * samples, int(s), int(s),
                                                    int(b), int(b), int(w), int(w), false, true),
                              "Could not read the TOF spectrum of segment " + std::to_string(s) + ", " +
                                  where);
            }
            ExportOutput &out = session.open(mdfFileName(job.BasePath, n));
            out.write(headerLine(std::to_string(n), c.Segments));
            // Peak files list every peak, while spectrum files list only the chosen sample range.
            const int64_t first = peaks ? 0 : job.Samples.First;
            const int64_t last = peaks ? int64_t(c.Peaks) - 1 : job.Samples.Last;
            std::string line;
            for (int64_t i = first; i <= last; ++i) {
                line = std::to_string(i) + "\t";
                for (size_t s = 0; s < segments; ++s)
                    line += formatG(values[size_t(i) + s * perSegment]) + "\t";
                line += kEol;
                out.write(line);
            }
            // Each numbered output is closed right after its last line. The summed branch returns
            // without a close call.
            session.close(out);
        }
    }
}

} // namespace corvix
