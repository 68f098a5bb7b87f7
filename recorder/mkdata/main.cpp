// SPDX-License-Identifier: GPL-3.0-or-later
// corvix-mkdata: writes a realistic data file from command-line options.
#include "data_file_writer.h"
#include "spectrum_model.h"
#include "toollib.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

using corvix::datafile::DataFileSettings;
using corvix::datafile::DataFileWriter;
using corvix::mkdata::SpectrumModel;

namespace {

// Defaults match the ones listed in the usage text.
struct Options
{
    std::string out;
    int samples = 20000;
    int segments = 20;
    int bufs = 10;
    int writes = 5;
    int waveforms = 100;
    int blocks = 10;
    int memories = 1;
    // Replaces writes after parsing; a zero or negative value leaves writes as given.
    double sizeMb = 0; // > 0: as many writes as make about this size
    bool secondTof = false;
    bool raw = false;
    bool zeroWrites = false;
    int ims = 0; // 0 none, 1 per-buf parameters, 2 the older tap/init-register form
    bool userData = true;
    int logEntries = 4;
    double resolvingPower = 4000;
    double maxMass = 200;
    double sampleIntervalNs = 0.5;
    double driftPerWrite = 0; // samples per write
    bool noise = true;
    bool peakData = true;
    int compression = 0;
    uint64_t seed = 1;
};

const char *usage = "usage: corvix-mkdata --out FILE [options]\n"
                    "  --help             print this help and exit\n"
                    "  --samples N --segments N --bufs N --writes N   dimensions (20000, 20, 10, 5)\n"
                    "  --waveforms N --blocks N --memories N          co-addition (100, 10, 1)\n"
                    "  --size-mb M        as many writes as make about M megabytes of TOF data\n"
                    "  --tof2             a second TOF beside the first\n"
                    "  --raw              raw waveforms of channel 1 and 2\n"
                    "  --zero-writes      data of one write that never completes (NbrWrites 0)\n"
                    "  --ims              encoded ion-mobility attributes per buf\n"
                    "  --ims-legacy       the same in the older shift-register form\n"
                    "  --no-userdata      no registered user data (default: per buf and per write)\n"
                    "  --log N            N acquisition log entries (4)\n"
                    "  --resolution R     resolving power (4000)\n"
                    "  --max-mass M       largest mass of the calibrated range (200)\n"
                    "  --sample-interval NS  sample interval in ns (0.5)\n"
                    "  --calib-drift S    peaks move S samples per write; the file keeps write 0's\n"
                    "                     calibration (0)\n"
                    "  --no-noise         noise-free spectra\n"
                    "  --no-peaks         no peak table and peak data\n"
                    "  --compress L       deflate level of the TOF data (0)\n"
                    "  --seed N           noise seed (1)\n";

// from_chars must consume the whole text, so "12x", " 12" and "+12" are refused; a negative text
// for the unsigned seed is refused as well.
template <typename T> bool parseNumber(std::string_view text, T &value)
{
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size();
}

enum class Parsed { Run, Help, Bad };

Parsed parse(int argc, char **argv, Options &o)
{
    for (int i = 1; i < argc; ++i) {
        const std::string_view a = argv[i];
        // Consumes the following argument only when there is one. After a failed parse, argv[i] is
        // then the bad value, which the error message names.
        const auto next = [&](auto &value) { return i + 1 < argc && parseNumber(argv[++i], value); };
        bool ok = true;
        if (a == "--help" || a == "-h")
            return Parsed::Help;
        // --out without a following file falls through to the final else and is reported as a bad
        // option.
        if (a == "--out" && i + 1 < argc)
            o.out = argv[++i];
        else if (a == "--samples")
            ok = next(o.samples);
        else if (a == "--segments")
            ok = next(o.segments);
        else if (a == "--bufs")
            ok = next(o.bufs);
        else if (a == "--writes")
            ok = next(o.writes);
        else if (a == "--waveforms")
            ok = next(o.waveforms);
        else if (a == "--blocks")
            ok = next(o.blocks);
        else if (a == "--memories")
            ok = next(o.memories);
        else if (a == "--size-mb")
            ok = next(o.sizeMb);
        else if (a == "--tof2")
            o.secondTof = true;
        else if (a == "--raw")
            o.raw = true;
        else if (a == "--zero-writes")
            o.zeroWrites = true;
        else if (a == "--ims")
            o.ims = 1;
        else if (a == "--ims-legacy")
            o.ims = 2;
        else if (a == "--userdata")
            o.userData = true;
        else if (a == "--no-userdata")
            o.userData = false;
        else if (a == "--log")
            ok = next(o.logEntries);
        else if (a == "--resolution")
            ok = next(o.resolvingPower);
        else if (a == "--max-mass")
            ok = next(o.maxMass);
        else if (a == "--sample-interval")
            ok = next(o.sampleIntervalNs);
        else if (a == "--calib-drift")
            ok = next(o.driftPerWrite) && std::abs(o.driftPerWrite) <= 1e4;
        else if (a == "--no-noise")
            o.noise = false;
        else if (a == "--no-peaks")
            o.peakData = false;
        else if (a == "--compress")
            ok = next(o.compression);
        else if (a == "--seed")
            ok = next(o.seed);
        else
            ok = false;
        if (!ok) {
            std::fprintf(stderr, "corvix-mkdata: bad option %s\n", argv[i]);
            return Parsed::Bad;
        }
    }
    // Checks every range after all options are read, so the order of options does not matter; any
    // failure prints the usage.
    if (o.out.empty() || o.samples < 2 || o.segments < 0 || o.bufs < 0 || o.writes < 0 || o.waveforms < 1 ||
        o.blocks < 1 || o.memories < 1 || o.logEntries < 0 || !(o.resolvingPower > 0) || !(o.maxMass > 1) ||
        !(o.sampleIntervalNs > 0) || o.compression < 0 || o.compression > 9 || o.samples > (1 << 24) ||
        o.segments > 100000 || o.bufs > 100000 || o.writes > 1000000) {
        std::fputs(usage, stderr);
        return Parsed::Bad;
    }
    if (o.sizeMb > 0) {
        // Four bytes per float sample: the defaults give 4 × 20000 × 20 × 10 = 16,000,000 bytes
        // per write, so --size-mb 100 gives ceil(104857600 / 16e6) = 7 writes.
        const double perWrite = 4.0 * o.samples * std::max(o.segments, 1) * std::max(o.bufs, 1);
        o.writes = std::max(1, static_cast<int>(std::ceil(o.sizeMb * 1048576.0 / perWrite)));
    }
    return Parsed::Run;
}

// 100-ns units since 1601-01-01 UTC of a fixed acquisition start, 2026-01-15 10:00 UTC.
// Encoding of the ion gate: a maximum-length shift-register sequence whose period is the segment
// count, so the recorded segment spectra can be decoded. Segment counts that are no period 2^L - 1
// get a 9-bit register; such files carry the attributes but cannot be decoded.
struct ImsEncoding
{
    // Register length, and the tap found by imsEncodingFor; a tap of 0 means none was found.
    int length = 9;
    int tap = 0;
};

ImsEncoding imsEncodingFor(int segments)
{
    ImsEncoding e;
    // Example: 127 segments equals 2^7 - 1 and gives length 7, while 20 segments matches no length
    // and keeps 9.
    for (int l = 2; l <= 20; ++l)
        if ((1 << l) - 1 == segments)
            e.length = l;
    // Takes the first tap t whose packed parameter, length + 32 + 2048·t, the sequence query
    // answers with VM_SIZE; the same packing is used for the per-buf attributes and for encoding.
    for (int t = 1; t < (1 << e.length) && e.tap == 0; ++t) {
        int n = 0;
        if (VmEncImsGetSequence(e.length + 32 + 2048 * t, 1, &n, nullptr) == VM_SIZE)
            e.tap = t;
    }
    return e;
}

// y[i] = sum_j g[j] x[(i - j) mod N] over the segments of one buf's [segments][samples] spectra.
void encodeSegments(std::vector<float> &spectra, std::vector<float> &work, int segments, int samples,
                    int seqPar1, int seqPar2)
{
    int n = segments;
    std::vector<unsigned char> gate(static_cast<std::size_t>(std::max(segments, 1)));
    // The spectra stay unchanged when the sequence cannot be produced or its length differs from
    // the segment count.
    if (VmEncImsGetSequence(seqPar1, seqPar2, &n, gate.data()) != VM_SUCCESS || n != segments)
        return;
    work.assign(spectra.size(), 0.0f);
    // Circular sum: with 3 segments and an open gate at j = 1 only, output 0 receives input 2,
    // output 1 receives input 0, and output 2 receives input 1.
    for (int i = 0; i < segments; ++i) {
        float *out = work.data() + static_cast<std::size_t>(i) * samples;
        for (int j = 0; j < segments; ++j) {
            if (!gate[static_cast<std::size_t>(j)])
                continue;
            const float *in =
                spectra.data() + static_cast<std::size_t>((i - j + segments) % segments) * samples;
            for (int k = 0; k < samples; ++k)
                out[k] += in[k];
        }
    }
    // After the swap, spectra holds the encoded data and work holds the old input, which the next
    // call clears with assign.
    spectra.swap(work);
}

uint64_t acquisitionStart()
{
    using namespace std::chrono;
    // Counts the days between the two calendar dates, converts them to seconds, adds ten hours,
    // and scales by 10^7 to get 100-ns units.
    const auto days = sys_days{year{2026} / 1 / 15} - sys_days{year{1601} / 1 / 1};
    return static_cast<uint64_t>(duration_cast<seconds>(days).count() + 10 * 3600) * 10000000ull;
}

int run(const Options &o)
{
    DataFileSettings s;
    s.nbrSamples = o.samples;
    // A zero-writes file plans one write, which the loop below fills but never completes.
    s.plannedWrites = o.zeroWrites ? 1 : o.writes;
    s.nbrSegments = o.segments;
    s.nbrBufs = o.bufs;
    s.nbrWaveforms = o.waveforms;
    s.nbrBlocks = o.blocks;
    s.nbrMemories = o.memories;
    s.nbrRawSamples = o.raw ? o.samples : 0;
    s.rawCh2 = o.raw;
    s.secondTof = o.secondTof;
    s.sampleInterval = o.sampleIntervalNs * 1e-9;
    // With 20000 samples at 0.5 ns, the spectrum spans 10000 ns, so the TOF period is 11000 ns. A
    // block of 100 waveforms over 20 segments then lasts 11000 × 100 × 20 = 22,000,000 ns.
    s.tofPeriodNs = static_cast<int32_t>(std::ceil(o.samples * o.sampleIntervalNs)) + 1000;
    s.blockPeriodNs = static_cast<int64_t>(s.tofPeriodNs) * o.waveforms * std::max(o.segments, 1);
    s.blockDelayNs = 1000;
    s.blockPulseDelayNs = 500;
    s.blockPulseWidthNs = 200;
    s.startDelayNs = 250;
    s.hv1WidthNs = 2000;
    s.hv2WidthNs = 2000;
    s.singleIonSignal = 20.0f;
    s.singleIonSignal2 = 25.0f;
    s.calibMode = 0;
    s.calibParams = SpectrumModel::calibrationFor(o.samples, o.maxMass);
    s.calibMode2 = 0;
    // The second TOF's calibration spans a mass range 1.1 times larger than the first.
    s.calibParams2 = SpectrumModel::calibrationFor(o.samples, o.maxMass * 1.1);
    s.resolutionR0 = static_cast<float>(o.resolvingPower);
    s.resolutionM0 = 20.0f;
    s.resolutionDm = 10.0f;
    s.timingMode = o.ims ? 7 : 1;
    s.acquisitionTimeZero = acquisitionStart();
    s.tofCompression = o.compression;
    s.configurationFile = "/home/operator/corvix/sample.ini";

    std::string error;
    auto writer = DataFileWriter::create(o.out, s, &error);
    if (!writer) {
        std::fprintf(stderr, "corvix-mkdata: %s\n", error.c_str());
        return 1;
    }

    SpectrumModel::Settings ms;
    ms.nbrSamples = o.samples;
    ms.nbrSegments = o.segments;
    ms.nbrBufs = o.bufs;
    ms.sampleInterval = s.sampleInterval;
    ms.singleIonSignal = s.singleIonSignal;
    ms.extractionsPerSpectrum = static_cast<double>(o.waveforms) * o.blocks * o.memories;
    ms.resolvingPower = o.resolvingPower;
    ms.noise = o.noise;
    ms.seed = o.seed;
    ms.driftPerWrite = o.driftPerWrite;
    SpectrumModel model(ms, corvix::mkdata::defaultCompounds(), s.calibMode, s.calibParams);
    ms.intensityScale = 0.6;
    ms.singleIonSignal = s.singleIonSignal2;
    ms.seed = o.seed + 1000;
    SpectrumModel model2(ms, corvix::mkdata::defaultCompounds(), s.calibMode2, s.calibParams2);
    // The peak table is written only with --no-peaks absent; failing to write it ends the run.
    if (o.peakData && !writer->setPeakTable(model.peakTable())) {
        std::fputs("corvix-mkdata: cannot write the peak table\n", stderr);
        return 1;
    }

    // Calibration points: the largest peaks of a few compounds, exact on the calibration.
    {
        std::vector<double> m, t, w;
        std::vector<std::string> l;
        for (const auto &p : model.peakTable()) {
            // Labels containing '(' are skipped, and after five points every further peak is
            // skipped too.
            if (std::string_view(p.Label).find('(') != std::string_view::npos || m.size() >= 5)
                continue;
            m.push_back(p.Mass);
            // Each time comes from the calibration formula t = p0·√m + p1, so each point lies
            // exactly on the file's calibration, with weight 1.
            t.push_back(s.calibParams[0] * std::sqrt(static_cast<double>(p.Mass)) + s.calibParams[1]);
            w.push_back(1.0);
            l.push_back(p.Label);
        }
        writer->setCalibrationPoints(m, t, w, l);
    }
    // Computed even without IMS, because the write loop reads it only when o.ims is set.
    const ImsEncoding ims = imsEncodingFor(o.segments);
    if (o.ims) {
        writer->setIntAttribute("/TimingData", "ImsOperationMode", 2);
        const int length = ims.length, multiplier = 1, tap = ims.tap;
        if (o.ims == 2) {
            writer->setIntAttribute("/TimingData", "ImsEncSrLength", length);
            writer->setIntAttribute("/TimingData", "ImsEncMultiplier", multiplier);
        }
        // Attribute names count bufs from 1 and cover at most 64 bufs. The initial register cycles
        // 1, 2, 3, and the multiplier is 1 in the packed first parameter.
        for (int b = 1; b <= std::min(o.bufs, 64); ++b) {
            const int init = 1 + (b - 1) % 3;
            if (o.ims == 1) {
                writer->setIntAttribute("/TimingData", "ImsEncSeqPar1Buf" + std::to_string(b),
                                        length + 32 * multiplier + 2048 * tap);
                writer->setIntAttribute("/TimingData", "ImsEncSeqPar2Buf" + std::to_string(b), init);
            } else {
                writer->setIntAttribute("/TimingData", "ImsEncTap" + std::to_string(b), tap);
                writer->setIntAttribute("/TimingData", "ImsEncInitReg" + std::to_string(b), init);
            }
        }
    }
    int pressure = -1, temperature = -1;
    // A source index of -1 means no user data, which the write loop tests.
    if (o.userData) {
        pressure = writer->addUserDataSource("/Corvix/Inlet", 2, false,
                                             {"Inlet pressure [mbar]", "Drift voltage [V]"});
        temperature = writer->addUserDataSource("/Corvix/Temperature", 1, true, {});
    }

    // Seconds per buf: 22 ms per block × 10 blocks × 1 memory gives 0.22 s with the defaults.
    const double bufSeconds = static_cast<double>(s.blockPeriodNs) * o.blocks * o.memories * 1e-9;
    const int writes = o.zeroWrites ? 1 : o.writes;
    // Entries between the acquisition start and the start of the last buf, where readers that
    // place them on the buf axis find them. Written with the rest of the set-up, so that the file
    // holds all of it from the moment it has its name.
    const double lastBuf = std::max(0.0, (static_cast<double>(writes) * o.bufs - 1) * bufSeconds);
    for (int k = 0; k < o.logEntries; ++k) {
        const double at = lastBuf * k / o.logEntries;
        const std::string text =
            k == 0 ? "Acquisition started" : "Valve switched to sample " + std::to_string(k);
        writer->addLogEntry(static_cast<int64_t>(s.acquisitionTimeZero + static_cast<uint64_t>(at * 1e7)),
                            text);
    }
    if (!writer->publish()) {
        std::fprintf(stderr, "corvix-mkdata: cannot move the file to %s\n", o.out.c_str());
        return 1;
    }

    // With zero segments the buffers are empty.
    const std::size_t bufSize = static_cast<std::size_t>(o.samples) * std::max(o.segments, 0);
    std::vector<float> spectra(bufSize), spectra2(o.secondTof ? bufSize : 0), encodeWork;
    std::vector<uint32_t> raw32(o.raw ? bufSize : 0);
    std::vector<uint16_t> raw16(o.raw ? bufSize : 0);
    // Raw counts scale the spectra by waveforms × blocks only, without the memory count.
    const double rawScale = static_cast<double>(o.waveforms) * o.blocks;
    for (int w = 0; w < writes; ++w) {
        for (int b = 0; b < o.bufs; ++b) {
            model.makeBuf(w, b, spectra.data());
            if (o.secondTof)
                model2.makeBuf(w, b, spectra2.data());
            if (o.ims && b < 64) {
                // par2 = 1 + b % 3 for the 0-based buf b equals the init written above for the
                // 1-based buf b + 1, and only the first 64 bufs, the ones with attributes, are
                // encoded.
                const int par1 = ims.length + 32 + 2048 * ims.tap, par2 = 1 + b % 3;
                encodeSegments(spectra, encodeWork, o.segments, o.samples, par1, par2);
                if (o.secondTof)
                    encodeSegments(spectra2, encodeWork, o.segments, o.samples, par1, par2);
            }
            // Seconds since the acquisition start, counted in bufs: write 1, buf 3 with the
            // defaults is 13 × 0.22 = 2.86 s.
            const double t = (static_cast<double>(w) * o.bufs + b) * bufSeconds;
            if (!writer->writeBuf(w, b, spectra.data(), o.secondTof ? spectra2.data() : nullptr, t)) {
                std::fputs("corvix-mkdata: write failed\n", stderr);
                return 1;
            }
            if (o.raw) {
                for (std::size_t i = 0; i < bufSize; ++i) {
                    // Rounded counts are clamped to each width's range, with negatives becoming 0;
                    // the writer decides which width it stores.
                    const double v = std::round(spectra[i] * rawScale);
                    raw32[i] = static_cast<uint32_t>(std::clamp(v, 0.0, 4294967295.0));
                    raw16[i] = static_cast<uint16_t>(std::clamp(v, 0.0, 65535.0));
                }
                const void *data =
                    writer->rawWidth16() ? static_cast<const void *>(raw16.data()) : raw32.data();
                writer->writeRawData(1, w, b, data);
                // Channels 1 and 2 receive the same raw data.
                writer->writeRawData(2, w, b, data);
            }
            if (pressure >= 0) {
                // Two values per buf: a pressure oscillating around 2.35 and a drift voltage of
                // 600 plus the write index.
                const double values[2] = {2.35 + 0.01 * std::sin(0.3 * (w * o.bufs + b)), 600.0 + w};
                writer->writeUserData(pressure, w, b, values);
            }
        }
        if (temperature >= 0) {
            const double value = 21.5 + 0.1 * w;
            // One temperature per write, stored at buf index 0.
            writer->writeUserData(temperature, w, 0, &value);
        }
        // With --zero-writes the single write is never completed.
        if (!o.zeroWrites && !writer->completeWrite(w)) {
            std::fputs("corvix-mkdata: write failed\n", stderr);
            return 1;
        }
    }
    if (!writer->close()) {
        std::fputs("corvix-mkdata: closing the file failed\n", stderr);
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    Options o;
    // Exits with 0 after help and 2 after a bad option; otherwise run's status is returned.
    switch (parse(argc, argv, o)) {
    case Parsed::Help:
        std::fputs(usage, stdout);
        return 0;
    case Parsed::Bad:
        return 2;
    case Parsed::Run:
        break;
    }
    return run(o);
}
