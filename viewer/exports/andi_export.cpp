// SPDX-License-Identifier: GPL-3.0-or-later
#include "andi_export.h"

#include "andi/andi_writer.h"
#include "data_file_access.h"
#include "datafile.h"
#include "number_text.h"

#include <algorithm>
#include <climits>
#include <ctime>

namespace corvix {

// Counts the scans that the selection writes. The product is taken in 64 bits so that three int32
// counts cannot overflow. For example, 10 segments, 4 bufs and 3 writes give 120 scans with All,
// 10 with SelectedSegment or AveragedSegment, and 12 with SelectedBufs.
uint64_t andiScanCount(AndiSelection selection, int32_t segments, int32_t bufs, int32_t writes)
{
    switch (selection) {
    case AndiSelection::All:
        return uint64_t(segments) * uint64_t(bufs) * uint64_t(writes);
    case AndiSelection::SelectedSegment:
    case AndiSelection::AveragedSegment:
        return uint64_t(segments);
    case AndiSelection::SelectedBufs:
        return uint64_t(bufs) * uint64_t(writes);
    }
    // Reached only for a value outside the four enumerators, which then gives no scans.
    return 0;
}

// low starts far above any mass and high starts at 0, so the first mass sets low and any positive
// mass raises high; masses at or below 0 never move high.
void andiPeakMassRange(const std::vector<float> &masses, double &low, double &high)
{
    low = 1e100;
    high = 0;
    for (float m : masses) {
        low = std::min(low, double(m));
        high = std::max(high, double(m));
    }
}

void runAndiExport(DataFileAccess &access, const AndiJob &job, const std::string &target,
                   ExportSession &session)
{
    using namespace andi;
    const char *path = job.DataFile.c_str();
    const uint64_t scanCount64 = andiScanCount(job.Selection, job.Segments, job.Bufs, job.Writes);
    // The loop counter and scan numbers are int32. More than INT32_MAX scans, such as 1000
    // segments × 5000 bufs × 1000 writes = 5e9, are refused before any output is opened.
    if (scanCount64 > uint64_t(INT32_MAX))
        throw ExportError("Too many spectra for one ANDI/MS file");
    const int32_t scanCount = int32_t(scanCount64);
    // Centroided scans have one point per peak and continuum scans one per TOF sample. The peak
    // masses are read by index, so they must cover at least Peaks entries.
    const size_t points = job.Centroided ? size_t(job.Peaks) : size_t(job.Samples);
    if (job.Centroided && job.PeakMasses.size() < points)
        throw ExportError("The peak table does not match the data file");
    auto inRange = [](int32_t v, int32_t n) { return v >= 0 && v < n; };
    // Only the positions that the selection fixes are checked. SelectedSegment fixes Buf and
    // Write, and SelectedBufs fixes Segment. All and AveragedSegment take every position from the
    // counts.
    if ((job.Selection == AndiSelection::SelectedSegment &&
         !(inRange(job.Buf, job.Bufs) && inRange(job.Write, job.Writes))) ||
        (job.Selection == AndiSelection::SelectedBufs && !inRange(job.Segment, job.Segments)))
        throw ExportError("The selected segment, buf or write is not in the data file");

    // Buf times; a file without them has zeros.
    TH5Descriptor d{};
    checkRead(access.getDescriptor(path, &d), "Could not read the data file descriptor");
    // Laid out buf-fastest at index buf + write × Bufs, the same index used when a scan's time is
    // computed.
    std::vector<double> bufTimes(size_t(job.Bufs) * size_t(job.Writes), 0.0);
    if (d.HasBufTimes && !bufTimes.empty())
        checkRead(access.getTimingData(path, 0, job.Bufs, 0, job.Writes, bufTimes.data()),
                  "Could not read the buf times");
    // The acquisition start of this file, not of whatever the viewer showed last.
    uint64_t timeZero = 0;
    // Any result other than 4 resets timeZero to 0, discarding whatever the call may have written.
    if (access.getUint64Attribute(path, "/TimingData", "AcquisitionTimeZero", &timeZero) != 4)
        timeZero = 0;
    const std::string experimentTime = timeStampOfFileTime(timeZero);

    // netCDF writes the temporary file; the session puts it in place when all went well.
    ExportOutput &out = session.open(target);
    session.close(out);
    OpenOptions options;
    options.Centroided = job.Centroided;
    options.ScanCount = scanCount;
    options.InstrumentCount = 1;
    options.MassFormat = options.TimeFormat = options.IntensityFormat = Enum::Float;
    options.WriteMasses = true;
    options.WriteTimes = false;
    std::string stage;
    try {
        stage = "Error creating ANDI/MS file";
        Writer writer(out.temporaryPath(), options);

        AttrRecord admin = administrativeRecord(), sample = sampleRecord(), test = testRecord(),
                   raw = rawDataRecord();
        admin.set("dataset_origin", std::string("CorvixViewer HDF5 -> ANDI/MS converter"));
        admin.set("dataset_owner", std::string("Velmar AG"));
        admin.set("netcdf_file_date_time_stamp", timeStampOfUnixTime(int64_t(std::time(nullptr))));
        admin.set("experiment_date_time_stamp", experimentTime);
        admin.set("operator_name", std::string("Velmar AG"));
        admin.set("source_file_reference", job.DataFile);
        admin.set("source_file_format", std::string("Velmar AG HDF5"));
        admin.set("source_file_date_time_stamp", experimentTime);
        admin.set("experiment_type",
                  job.Centroided ? Enum::CentroidedMassSpectrum : Enum::ContinuumMassSpectrum);
        admin.set("number_of_times_processed", int32_t(job.Segments));
        admin.set("number_of_times_calibrated", int32_t(job.Bufs));
        raw.set("starting_scan_number", int32_t(0));
        raw.set("raw_data_mass_format", Enum::Float);
        raw.set("raw_data_intensity_format", Enum::Float);
        // Continuum spectra report the calibrated masses of sample 0 and of sample Samples as the
        // global limits; centroided ones report the job's mass range.
        raw.set("global_mass_min", job.Centroided ? job.MassLow : job.Calib.massOf(0));
        raw.set("global_mass_max", job.Centroided ? job.MassHigh : job.Calib.massOf(job.Samples));
        raw.set("actual_run_time_length", 0.0);
        raw.set("raw_data_uniform_sampling_flag", int16_t(0));
        stage = "Error writing global information";
        writer.writeGlobal(admin, sample, test, raw);

        InstrumentRecord instrument;
        instrument.Index = 0;
        instrument.Texts[0] = "Time-of-Flight Mass Spectrometer";
        instrument.Texts[2] = "Velmar AG";
        stage = "Error writing instrument info";
        writer.writeInstrument(instrument);

        // masses[i] is the mass of point i in every scan: the peak table's entry, or for continuum
        // the calibration evaluated at sample index i.
        std::vector<float> masses(points);
        for (size_t i = 0; i < points; ++i)
            masses[i] = job.Centroided ? job.PeakMasses[i] : float(job.Calib.massOf(double(i)));

        // The points within the mass range, the same for every scan.
        std::vector<uint32_t> inside;
        for (size_t i = 0; i < points; ++i)
            if (masses[i] >= job.MassLow && masses[i] <= job.MassHigh)
                inside.push_back(uint32_t(i));

        // period turns TofPeriodNs back into seconds. w × period is one scan's duration, and w ×
        // segment × period is that segment's time offset.
        const double period = job.TofPeriodNs * 1e-9, w = job.NbrWaveforms;
        // Applied to centroided intensities only; for example, 100 waveforms, 10 blocks and 2
        // memories give a factor of 2000.
        const double factor = double(job.NbrWaveforms) * job.NbrBlocks * job.NbrMemories;
        std::vector<float> read(points);
        std::vector<double> spectrum(points);
        // Reads the spectrum of exactly one segment, buf and write into read, as stick or TOF data
        // according to job.Centroided, and names the position if the read fails.
        auto readSpectrum = [&](int32_t s, int32_t b, int32_t wr) {
            const int r =
                job.Centroided
                    ? access.getStickSpectrum(path, false, read.data(), s, s, b, b, wr, wr, true, true)
                    : access.getTofSpectrum(path, false, read.data(), s, s, b, b, wr, wr, true, true);
            checkRead(r, "Could not read the spectrum of segment " + std::to_string(s) + ", buf " +
                             std::to_string(b) + ", write " + std::to_string(wr));
        };
        ScanRecord scan;
        for (int32_t k = 0; k < scanCount; ++k) {
            // Progress is reported on scan 0 and every 100th scan after it; with 500 scans, scan
            // 100 shows 20.2%.
            if (k % 100 == 0)
                session.step(formatFixed(100.0 * (double(k) + 1) / scanCount, 1) + "% ...");
            int32_t seg = 0, buf = 0, wr = 0;
            double time = 0;
            if (job.Selection == AndiSelection::AveragedSegment) {
                // Averaged scan k is segment k summed over all bufs and writes, with each read
                // weighted 1/(Writes × Bufs); with 2 writes and 3 bufs, each read counts one
                // sixth.
                std::fill(spectrum.begin(), spectrum.end(), 0.0);
                for (int32_t ww = 0; ww < job.Writes; ++ww)
                    for (int32_t b = 0; b < job.Bufs; ++b) {
                        readSpectrum(k, b, ww);
                        for (size_t i = 0; i < points; ++i)
                            spectrum[i] += double(read[i]) / job.Writes / job.Bufs;
                    }
                if (job.Centroided)
                    for (double &v : spectrum)
                        v *= factor;
                // An averaged scan has no single buf, so its time is only the offset of segment k.
                time = w * k * period;
            } else {
                switch (job.Selection) {
                case AndiSelection::All:
                    // All orders scans segment-fastest, then buf, then write. With 3 segments and
                    // 2 bufs, scan 7 is segment 1, buf 0, write 1.
                    seg = k % job.Segments;
                    buf = (k / job.Segments) % job.Bufs;
                    // The divisor is formed in 64 bits because Segments × Bufs alone can exceed
                    // INT32_MAX.
                    wr = int32_t(int64_t(k) / (int64_t(job.Segments) * job.Bufs));
                    break;
                case AndiSelection::SelectedSegment:
                    seg = k, buf = job.Buf, wr = job.Write;
                    break;
                default:
                    // The remaining case is SelectedBufs: a fixed segment, with bufs running
                    // fastest and then writes.
                    seg = job.Segment, buf = k % job.Bufs, wr = k / job.Bufs;
                    break;
                }
                readSpectrum(seg, buf, wr);
                for (size_t i = 0; i < points; ++i)
                    spectrum[i] = job.Centroided ? double(read[i]) * factor : double(read[i]);
                // The segment's offset is added to the buf's recorded time, which is 0 when the
                // file has no buf times.
                time = w * seg * period + bufTimes[size_t(buf) + size_t(wr) * size_t(job.Bufs)];
            }

            // The filter: intensity limits relative to the largest point within the mass range.
            double maximum = 0;
            for (uint32_t i : inside)
                maximum = std::max(maximum, spectrum[i]);
            // The floor is the larger of the absolute and relative limits. With a maximum of 2000,
            // 5% and MinIntensity 50, floor = max(50, 100) = 100. maximum starts at 0, so an empty
            // or all-negative range gives a relative part of 0.
            const double floor = std::max(job.MinIntensity, job.MinRelIntensityPercent * 0.01 * maximum);
            // Reused: its point arrays keep their room from scan to scan.
            scan.Masses.clear();
            scan.Intensities.clear();
            // Scans are numbered from 0, matching starting_scan_number.
            scan.ScanNumber = scan.ActualScanNumber = k;
            double total = 0;
            for (uint32_t i : inside) {
                const double v = spectrum[i];
                if (v >= floor) {
                    scan.Masses.push_back(masses[i]);
                    scan.Intensities.push_back(float(v));
                    // The total sums the float-rounded values, so it equals the sum of the
                    // intensities actually written.
                    total += double(float(v));
                }
            }
            scan.TotalIntensity = total;
            scan.AcquisitionTime = time;
            scan.Duration = w * period;
            scan.MassRangeMin = job.MassLow;
            scan.MassRangeMax = job.MassHigh;
            // stage is updated before each writer call so that the catch below names the step that
            // failed.
            stage = "Error writing scan #" + std::to_string(k);
            writer.writeScan(scan);
        }
        stage = "Error closing ANDI/MS file";
        writer.close();
    } catch (const AndiError &e) {
        throw ExportError(stage + " " + target + " (" + e.what() + ")");
    }
}

} // namespace corvix
