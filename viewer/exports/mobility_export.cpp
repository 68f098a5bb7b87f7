// SPDX-License-Identifier: GPL-3.0-or-later
#include "mobility_export.h"

#include "data_file_access.h"
#include "number_format.h"

namespace corvix {

namespace {

// CR LF ends every header and data line.
constexpr const char *kEol = "\r\n";

// Fixed notation with d decimals, at most 8 significant digits.
std::string fixed(double v, int d)
{
    return fixedP(v, 8, d);
}

} // namespace

// Current gives one pair. All gives every buf of every write, with writes in the outer loop and
// progress after each write. Selection gives either a linked run or a rectangle.
BufWriteList mobilityBufWrites(BufWriteChoice choice, const BufWriteSelection &sel)
{
    BufWriteList list;
    switch (choice) {
    case BufWriteChoice::Current:
        list.Items.emplace_back(sel.CurrentBuf, sel.CurrentWrite);
        break;
    case BufWriteChoice::All:
        for (int32_t w = 0; w < sel.Writes; ++w) {
            for (int32_t b = 0; b < sel.Bufs; ++b)
                list.Items.emplace_back(b, w);
            // Adds a progress point after the last buf of each write.
            list.ProgressAfter.push_back(list.Items.size() - 1);
        }
        break;
    case BufWriteChoice::Selection:
        if (sel.Linked) {
            // A linked selection treats (buf, write) as one running number, write*Bufs + buf. With
            // 4 bufs, going from buf 2 of write 0 (2) to buf 1 of write 1 (5) yields (2,0), (3,0),
            // (0,1), (1,1), with progress after each pair.
            const int64_t first = int64_t(sel.CurrentWrite) * sel.Bufs + sel.CurrentBuf;
            const int64_t last = int64_t(sel.WriteAvgEnd) * sel.Bufs + sel.BufAvgEnd;
            // The Bufs > 0 test keeps % and / from dividing by zero. An end before the start
            // yields no pairs.
            for (int64_t k = first; k <= last && sel.Bufs > 0; ++k) {
                list.Items.emplace_back(int32_t(k % sel.Bufs), int32_t(k / sel.Bufs));
                list.ProgressAfter.push_back(list.Items.size() - 1);
            }
        } else {
            // An unlinked selection is the rectangle of bufs CurrentBuf..BufAvgEnd in each write
            // CurrentWrite..WriteAvgEnd, with progress after each write once pairs exist.
            for (int32_t w = sel.CurrentWrite; w <= sel.WriteAvgEnd; ++w) {
                for (int32_t b = sel.CurrentBuf; b <= sel.BufAvgEnd; ++b)
                    list.Items.emplace_back(b, w);
                if (!list.Items.empty())
                    list.ProgressAfter.push_back(list.Items.size() - 1);
            }
        }
        break;
    }
    // Gives any non-empty list at least one progress point, at its end, which is what the Current
    // case relies on.
    if (list.ProgressAfter.empty() && !list.Items.empty())
        list.ProgressAfter.push_back(list.Items.size() - 1);
    return list;
}

// Returns the first problem found, checking segments, then samples, then the selection. An empty
// string means the job fits.
std::string mobilityRangeProblem(const MobilityJob &job)
{
    if (job.SegFirst < 0 || job.SegLast >= job.Segments || job.SegFirst > job.SegLast)
        return "The segment indices must lie within 0.." + std::to_string(job.Segments - 1) +
               " with the first not above the last.";
    if (job.SampleFirst < 0 || job.SampleLast >= job.Samples || job.SampleFirst > job.SampleLast)
        return "The sample indices must lie within 0.." + std::to_string(job.Samples - 1) +
               " with the start not above the end.";
    if (job.BufWrites.Items.empty())
        return "No bufs and writes selected.";
    return {};
}

int32_t mobilityStartIndex(int32_t samples, const MassCalibration &calib)
{
    // Each mass is compared with its direct predecessor. With samples <= 1 the loop does not run
    // and the result is 0.
    double previous = samples > 0 ? calib.massOf(0) : 0;
    for (int32_t t = 1; t < samples; ++t) {
        const double m = calib.massOf(t);
        if (m - previous > 0.001)
            return t;
        previous = m;
    }
    return 0;
}

void runMobilityExport(DataFileAccess &access, const MobilityJob &job, const std::string &target,
                       ExportSession &session)
{
    // The ranges are checked before any read, since the loops below index sum with them.
    const std::string problem = mobilityRangeProblem(job);
    if (!problem.empty())
        throw ExportError(problem);
    const char *path = job.DataFile.c_str();

    // The delay of the file's own timing; a file without one has none.
    int delayNs = 0;
    // Any return value other than 4 resets the delay to 0, overriding whatever was stored.
    if (access.getIntAttribute(path, "/TimingData", "BlockDelay", &delayNs) != 4)
        delayNs = 0;

    // One buf and write yields a block of all segments, each Samples long, stored segment after
    // segment.
    const size_t samples = size_t(job.Samples), block = size_t(job.Segments) * samples;
    std::vector<float> read(block);
    std::vector<double> sum(block, 0.0);
    const auto &items = job.BufWrites.Items;
    size_t nextProgress = 0;
    session.step("Collecting data");
    // Every selected pair's block is added into sum. Progress appears only at the ProgressAfter
    // indices, which are ascending, so one cursor walks them in order.
    for (size_t i = 0; i < items.size(); ++i) {
        const auto [b, w] = items[i];
        checkRead(access.getTofData(path, 0, job.Samples, 0, job.Segments, b, 1, w, 1, read.data()),
                  "Could not read the TOF data of buf " + std::to_string(b) + ", write " + std::to_string(w));
        for (size_t k = 0; k < block; ++k)
            sum[k] += read[k];
        if (nextProgress < job.BufWrites.ProgressAfter.size() &&
            job.BufWrites.ProgressAfter[nextProgress] == i) {
            ++nextProgress;
            session.step("Collecting data " + fixed(100.0 * double(i + 1) / double(items.size()), 0) + " %");
        }
    }
    // The data file is closed before the header is built and the output opened.
    access.closeFile(path);

    const double w = job.NbrWaveforms, p = job.TofPeriodNs, d = delayNs;
    // Computes the drift time of segment s in ms as (s * waveforms * TOF period + delay) ns *
    // 1e-6. For example, 10 waveforms of 50000 ns, no delay and segment 2 give 1e6 ns, which is
    // 1.000 ms.
    auto driftMs = [&](int32_t s) { return (double(s) * w * p + d) * 1e-6; };
    std::string h;
    h += "Mobility v2.2 data format exported from CorvixViewer " + job.VersionText + kEol;
    h += "This data was saved on " + job.SavedOn + kEol;
    h += "ID: " + job.DataFile + kEol;
    // The extraction count is the number of exported segments.
    h += "# of Extractions = " + std::to_string(job.SegLast - job.SegFirst + 1) + " ; # of Interleaves = 1" +
         kEol;
    // SampleInterval is in seconds, so multiplying by 1e9 gives ns: 2.5e-10 s prints "0.250".
    h += "TDC Resolution: " + fixed(double(job.SampleInterval) * 1e9, 3) + " nsec" + kEol;
    h += "TDC Active Time: " + fixed(double(job.Samples) * double(job.SampleInterval) * 1e6, 3) + " usec" +
         kEol;
    h += "Drift Time = " + fixed(driftMs(job.SegFirst), 3) + " msec" + kEol;
    h += "Histogram length: " + std::to_string(job.SampleLast - job.SampleFirst + 1) + " cells" + kEol;
    h += std::string("TOF start delay = ") + fixed(0, 1) + " usec" + kEol;
    // A period of 0 (not known) gives 0, not an infinite frequency.
    h += "Extraction Frequency = " + fixed(p > 0 ? 1e6 / p : 0, 1) + " kHz" + kEol;
    // The laser pulse count is blocks × memories × summed pairs, computed in 64 bits.
    h += "Extraction Pulse Width = 2.00 usec ; # of Laser Pulses = " +
         std::to_string(int64_t(job.NbrBlocks) * job.NbrMemories * int64_t(items.size())) + kEol;
    // 1e9 / period in ns gives Hz. A period of 0 prints 0.
    h += "Laser Frequency = " + fixed(job.BlockPeriodNs > 0 ? 1e9 / job.BlockPeriodNs : 0, 0) + " Hz" + kEol;
    h += std::string("Mass1: 35.080 Time1: 7.3890") + kEol;
    h += std::string("Mass2: 299.100 Time2: 21.1370") + kEol;
    // The column header line holds one drift time per exported segment.
    for (int32_t s = job.SegFirst; s <= job.SegLast; ++s)
        h += " " + fixed(driftMs(s), 3);
    h += kEol;

    ExportOutput &out = session.open(target);
    out.write(h);
    std::string line;
    for (int32_t t = job.SampleFirst; t <= job.SampleLast; ++t) {
        // Progress is reported on every index divisible by 100, as a percentage of the file's full
        // sample count rather than of the range.
        if (t % 100 == 0)
            session.step("Writing data " + fixed(100.0 * t / job.Samples, 0) + " %");
        line = " " + fixed(job.Calib.massOf(t), 3);
        for (int32_t s = job.SegFirst; s <= job.SegLast; ++s) {
            const double v = sum[size_t(s) * samples + size_t(t)];
            // Exact zeros are written as "0" instead of "0.00".
            line += v == 0 ? " 0" : " " + fixed(v, 2);
        }
        line += kEol;
        out.write(line);
    }
}

} // namespace corvix
