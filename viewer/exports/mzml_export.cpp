// SPDX-License-Identifier: GPL-3.0-or-later
#include "mzml_export.h"

#include "data_file_access.h"
#include "datafile.h"
#include "mzml/mzml_writer.h"
#include "number_text.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <numeric>

namespace corvix {

namespace {

// SHA-1 of the data file, read in pieces; the progress line shows how far it got.
std::string fileSha1(const std::string &path, ExportSession &session)
{
    // Opened in binary mode so the hashed bytes are the file's bytes exactly; the handle is closed
    // by hand, so every exit below, including an exception from session.step, closes it first.
    std::FILE *f = std::fopen(path.c_str(), "rb");
    if (!f)
        throw ExportError("Could not read " + path);
    std::error_code ec;
    // Used only for the progress percentage; a size of zero shows 100 %.
    const double size = double(std::filesystem::file_size(path, ec));
    mzml::Sha1 hash;
    // 4 MiB per read (4 << 20 bytes); with a step every 16 pieces, progress is reported once per
    // 64 MiB hashed.
    std::vector<char> buf(size_t(4) << 20);
    double done = 0;
    size_t n = 0, pieces = 0;
    while ((n = std::fread(buf.data(), 1, buf.size(), f)) > 0) {
        hash.add(std::string_view(buf.data(), n));
        done += double(n);
        if (++pieces % 16 == 0) {
            // session.step can throw (for example when the user cancels); the file is closed
            // before the exception goes on.
            try {
                session.step("Checksum of the data file " +
                             formatFixed(size > 0 ? 100.0 * done / size : 100.0, 1) + "% ...");
            } catch (...) {
                std::fclose(f);
                throw;
            }
        }
    }
    // fread returns 0 both at the end and on a read error; ferror tells them apart, so a failed
    // read never yields the checksum of a truncated file.
    const bool failed = std::ferror(f) != 0;
    std::fclose(f);
    if (failed)
        throw ExportError("Could not read " + path);
    return hash.hex();
}

// Example: count 1 gives "0", count 3 gives "0-2".
std::string rangeText(int32_t count)
{
    return count == 1 ? "0" : "0-" + std::to_string(count - 1);
}

} // namespace

std::string mzmlSpectrumId(const MzmlJob &job, uint64_t k)
{
    // k is split the same way as in the spectrum loop of runMzmlExport, and finish regenerates ids
    // from k with this function, so the two decompositions must stay in step.
    int64_t seg = 0, buf = 0, wr = 0;
    switch (job.Selection) {
    case AndiSelection::AveragedSegment:
        return "segment=" + std::to_string(k) + " buf=" + rangeText(job.Bufs) +
               " write=" + rangeText(job.Writes);
    case AndiSelection::All:
        // Segment varies fastest, then buf, then write. Example with Segments 4 and Bufs 3: k = 13
        // gives segment 1, buf (13 / 4) % 3 = 0, write 13 / 12 = 1.
        seg = int64_t(k % uint64_t(job.Segments));
        buf = int64_t((k / uint64_t(job.Segments)) % uint64_t(job.Bufs));
        wr = int64_t(k / (uint64_t(job.Segments) * uint64_t(job.Bufs)));
        break;
    case AndiSelection::SelectedSegment:
        seg = int64_t(k), buf = job.Buf, wr = job.Write;
        break;
    case AndiSelection::SelectedBufs:
        // Buf varies fastest, then write; the segment is fixed.
        seg = job.Segment, buf = int64_t(k % uint64_t(job.Bufs)), wr = int64_t(k / uint64_t(job.Bufs));
        break;
    }
    return "segment=" + std::to_string(seg) + " buf=" + std::to_string(buf) + " write=" + std::to_string(wr);
}

SampleRange mzmlProfileSamples(const MassCalibration &calib, int32_t samples)
{
    // Starts empty (Last < First), which is what callers test for when no sample has a positive
    // mass.
    SampleRange r{0, -1};
    int32_t i = 0;
    // Written as !(m > 0) so a NaN mass is skipped as well.
    while (i < samples && !(calib.massOf(double(i)) > 0))
        ++i;
    if (i == samples)
        return r;
    r.First = i;
    double last = calib.massOf(double(i));
    // Stops at the first mass that does not rise strictly. Example: masses 0, 0, 1.2, 1.5, 1.4
    // give First 2 and Last 3.
    for (++i; i < samples; ++i) {
        const double m = calib.massOf(double(i));
        if (!(m > last))
            break;
        last = m;
    }
    r.Last = i - 1;
    return r;
}

void runMzmlExport(DataFileAccess &access, const MzmlJob &job, const std::string &target,
                   ExportSession &session)
{
    const char *path = job.DataFile.c_str();
    // These counts are divisors in the index arithmetic below and in mzmlSpectrumId, so none may
    // be zero.
    if (job.Samples <= 0 || job.Segments <= 0 || job.Bufs <= 0 || job.Writes <= 0)
        throw ExportError("The data file holds no spectra");
    const uint64_t scanCount = andiScanCount(job.Selection, job.Segments, job.Bufs, job.Writes);
    auto inRange = [](int32_t v, int32_t n) { return v >= 0 && v < n; };
    if ((job.Selection == AndiSelection::SelectedSegment &&
         !(inRange(job.Buf, job.Bufs) && inRange(job.Write, job.Writes))) ||
        (job.Selection == AndiSelection::SelectedBufs && !inRange(job.Segment, job.Segments)))
        throw ExportError("The selected segment, buf or write is not in the data file");
    // Every peak index up to Peaks is looked up in PeakMasses, so the table must be at least that
    // long.
    if (job.Centroided && (job.Peaks <= 0 || job.PeakMasses.size() < size_t(job.Peaks)))
        throw ExportError("The peak table does not match the data file");

    // The points of every spectrum and their m/z values, in rising m/z order.
    std::vector<uint32_t> order;
    std::vector<double> mz;
    if (job.Centroided) {
        order.resize(size_t(job.Peaks));
        std::iota(order.begin(), order.end(), 0u);
        // order[p] is the index in the read buffer of output point p, so the points come out in
        // rising m/z; stable_sort keeps equal masses in peak-table order.
        std::stable_sort(order.begin(), order.end(),
                         [&](uint32_t a, uint32_t b) { return job.PeakMasses[a] < job.PeakMasses[b]; });
        for (uint32_t i : order)
            mz.push_back(double(job.PeakMasses[i]));
    } else {
        // In profile mode order is the identity over the usable samples, so sample i is read from
        // read[i].
        const SampleRange r = mzmlProfileSamples(job.Calib, job.Samples);
        if (r.Last < r.First)
            throw ExportError("The mass calibration gives no positive masses");
        for (int32_t i = r.First; i <= r.Last; ++i) {
            order.push_back(uint32_t(i));
            mz.push_back(job.Calib.massOf(double(i)));
        }
    }
    const size_t points = order.size();

    // Buf times; a file without them has zeros.
    TH5Descriptor d{};
    checkRead(access.getDescriptor(path, &d), "Could not read the data file descriptor");
    // One time per buf and write, indexed buf + write * Bufs, which is how ScanStartTime reads it
    // below.
    std::vector<double> bufTimes(size_t(job.Bufs) * size_t(job.Writes), 0.0);
    if (d.HasBufTimes)
        checkRead(access.getTimingData(path, 0, job.Bufs, 0, job.Writes, bufTimes.data()),
                  "Could not read the buf times");
    uint64_t timeZero = 0;
    // Any other result leaves timeZero at 0, and dateTimeOfFileTime then gives an empty start time
    // stamp.
    if (access.getUint64Attribute(path, "/TimingData", "AcquisitionTimeZero", &timeZero) != 4)
        timeZero = 0;

    mzml::Header header;
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path absolute = fs::absolute(job.DataFile, ec);
    header.Title = baseNameOfDataFile(job.DataFile);
    header.SourceName = fileNamePart(job.DataFile);
    // When the absolute path cannot be formed, the source directory is left empty.
    header.SourceDirectory = ec ? std::string() : absolute.parent_path().string();
    // The checksum is taken before the output is opened; it reads the whole data file and shows
    // its own progress.
    header.SourceSha1 = fileSha1(job.DataFile, session);
    header.StartTimeStamp = mzml::dateTimeOfFileTime(timeZero);
    header.SoftwareVersion = job.SoftwareVersion;
    header.Centroided = job.Centroided;
    header.Compressed = job.Compressed;
    header.SpectrumCount = scanCount;

    ExportOutput &out = session.open(target);
    try {
        // The constructor already writes everything up to the first spectrum through out.
        mzml::Writer writer([&out](std::string_view text) { out.write(text); }, header);
        mzml::EncodedArray mzArray, intensityArray;
        writer.encode(mz.data(), points, mzArray); // the same for every spectrum

        // period is the TOF period in seconds; factor multiplies centroid intensities only (scale
        // is 1 in profile mode).
        const double period = job.TofPeriodNs * 1e-9, w = job.NbrWaveforms;
        const double factor = double(job.NbrWaveforms) * job.NbrBlocks * job.NbrMemories;
        // Sized for the whole peak table or all samples, because the reads fill the full spectrum;
        // order then picks the exported points out of it.
        std::vector<float> read(job.Centroided ? size_t(job.Peaks) : size_t(job.Samples));
        std::vector<double> sum(read.size()), intensity(points);
        // Progress (and a chance to cancel) every quarter million points read, so neither long
        // averages nor many short spectra keep the window from repainting.
        constexpr size_t kPointsPerStep = size_t(1) << 18;
        // Starts at the limit so that the very first read reports progress.
        size_t sinceStep = kPointsPerStep;
        uint64_t current = 0;
        auto readSpectrum = [&](int32_t s, int32_t b, int32_t wr) {
            if (sinceStep >= kPointsPerStep) {
                // Counts the spectrum being read: with scanCount 4, k = 0 shows 25.0 %.
                session.step(formatFixed(100.0 * (double(current) + 1) / double(scanCount), 1) + "% ...");
                sinceStep = 0;
            }
            // Counted per read, so one averaged spectrum of many bufs and writes still reports
            // progress part way through.
            sinceStep += read.size();
            const int r =
                job.Centroided
                    ? access.getStickSpectrum(path, false, read.data(), s, s, b, b, wr, wr, true, true)
                    : access.getTofSpectrum(path, false, read.data(), s, s, b, b, wr, wr, true, true);
            checkRead(r, "Could not read the spectrum of segment " + std::to_string(s) + ", buf " +
                             std::to_string(b) + ", write " + std::to_string(wr));
        };
        const double scale = job.Centroided ? factor : 1.0;
        mzml::SpectrumInfo info;
        for (uint64_t k = 0; k < scanCount; ++k) {
            current = k;
            info.Averaged = job.Selection == AndiSelection::AveragedSegment;
            if (info.Averaged) {
                const int32_t seg = int32_t(k);
                // The running mean is restarted for each segment.
                std::fill(sum.begin(), sum.end(), 0.0);
                for (int32_t ww = 0; ww < job.Writes; ++ww)
                    for (int32_t b = 0; b < job.Bufs; ++b) {
                        readSpectrum(seg, b, ww);
                        for (size_t i = 0; i < read.size(); ++i)
                            sum[i] += double(read[i]) / job.Writes / job.Bufs;
                    }
                for (size_t p = 0; p < points; ++p)
                    intensity[p] = sum[order[p]] * scale;
                // An averaged spectrum spans all bufs, so only the segment's start time is used
                // and no buf time is added.
                info.ScanStartTime = w * seg * period;
            } else {
                int32_t seg = 0, buf = 0, wr = 0;
                switch (job.Selection) {
                case AndiSelection::All:
                    seg = int32_t(k % uint64_t(job.Segments));
                    buf = int32_t((k / uint64_t(job.Segments)) % uint64_t(job.Bufs));
                    wr = int32_t(k / (uint64_t(job.Segments) * uint64_t(job.Bufs)));
                    break;
                case AndiSelection::SelectedSegment:
                    seg = int32_t(k), buf = job.Buf, wr = job.Write;
                    break;
                // Covers SelectedBufs; AveragedSegment never reaches this switch.
                default:
                    seg = job.Segment, buf = int32_t(k % uint64_t(job.Bufs)),
                    wr = int32_t(k / uint64_t(job.Bufs));
                    break;
                }
                readSpectrum(seg, buf, wr);
                for (size_t p = 0; p < points; ++p)
                    intensity[p] = double(read[order[p]]) * scale;
                // Example: NbrWaveforms 100, TofPeriodNs 50000 and segment 2 give 100 · 2 · 5e-5 =
                // 0.01 s, plus the time of that buf and write.
                info.ScanStartTime = w * seg * period + bufTimes[size_t(buf) + size_t(wr) * size_t(job.Bufs)];
            }
            info.Id = mzmlSpectrumId(job, k);
            // info is reused for every spectrum; summarize overwrites its summary values each
            // time.
            mzml::summarize(mz.data(), intensity.data(), points, info);
            writer.encode(intensity.data(), points, intensityArray);
            writer.writeSpectrum(info, mzArray, intensityArray);
        }
        // Ids are not stored, so they are rebuilt here from k with the same function used in the
        // loop.
        writer.finish([&job](uint64_t k) { return mzmlSpectrumId(job, k); });
    } catch (const mzml::MzmlError &e) {
        throw ExportError("Error writing mzML file " + target + " (" + e.what() + ")");
    }
    // Reached only when every spectrum and the index have been written.
    session.close(out);
}

} // namespace corvix
