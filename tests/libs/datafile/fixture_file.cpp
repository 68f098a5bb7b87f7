// SPDX-License-Identifier: GPL-3.0-or-later
#include "fixture_file.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace corvix::test {

// Puts its indices into decimal digits, so a value shows where it came from. For example, write 2,
// buf 3, segment 1, sample 9 give 1 + 2 + 10 + 300 + 2000 = 2313. The digits stay apart for
// segments and bufs below 10, and i % 7 keeps the sample digit at 1..7.
float fixtureValue(int w, int b, int s, int i)
{
    return static_cast<float>(1 + (i % 7) + 10 * s + 100 * b + 1000 * w);
}

std::vector<double> fixtureCalibration()
{
    // i = 10 sqrt(m) + 2: mass 1 at sample 12, mass 36 at sample 62.
    return {10.0, 2.0};
}

std::vector<TPeakPar> fixturePeaks()
{
    const auto peak = [](const char *label, float mass, float lo, float hi) {
        // Value-initialised, and strncpy copies at most one byte less than the label field, so the
        // label always stays NUL-terminated.
        TPeakPar p{};
        std::strncpy(p.Label, label, sizeof p.Label - 1);
        p.Mass = mass;
        p.LowBorder = lo;
        p.HighBorder = hi;
        return p;
    };
    // Samples inside the borders: A 22, B 32, C 42, D 52..53.
    return {peak("A", 4.0f, 4.0f, 4.0f), peak("B", 9.0f, 8.9999f, 9.0001f),
            peak("C", 16.0f, 15.9999f, 16.0001f), peak("D", 25.0f, 24.5f, 26.5f)};
}

bool makeFixture(const std::string &path, const FixtureSpec &spec)
{
    datafile::DataFileSettings s;
    s.nbrSamples = spec.samples;
    s.nbrSegments = spec.segments;
    s.nbrBufs = spec.bufs;
    s.nbrWaveforms = 10;
    s.nbrBlocks = 2;
    s.nbrMemories = 3;
    s.secondTof = spec.secondTof;
    s.tofCompression = spec.tofCompression;
    // Zero unless the spec asks for the planned layout, in which case all spec.writes are
    // announced up front.
    s.plannedWrites = spec.planned ? spec.writes : 0;
    s.nbrRawSamples = spec.raw ? spec.samples : 0;
    s.rawCh2 = spec.raw;
    s.sampleInterval = 1e-9;
    s.singleIonSignal = 1.0f; // peak values are plain sample sums
    s.singleIonSignal2 = 1.0f;
    s.calibParams = fixtureCalibration();
    s.calibParams2 = {20.0, 1.0};
    s.acquisitionTimeZero = 133000000000000000ull;
    s.tofPeriodNs = 10000;
    s.blockPeriodNs = 5000000;
    auto writer = datafile::DataFileWriter::create(path, s);
    if (!writer)
        return false;
    if (spec.peaks && !writer->setPeakTable(fixturePeaks()))
        return false;
    int source = -1, perWrite = -1;
    if (spec.userData) {
        source = writer->addUserDataSource("/Test/Pressure", 2, false, {"p1 [mbar]", "p2 [mbar]"});
        perWrite = writer->addUserDataSource("/Test/Temperature", 1, true, {});
    }
    // A negative completeWrites completes every write; writes 3 with completeWrites 1 complete
    // only write 0, leaving writes 1 and 2 unfinished.
    const int complete = spec.completeWrites < 0 ? spec.writes : spec.completeWrites;
    std::vector<float> spectra(static_cast<std::size_t>(spec.samples) * spec.segments);
    std::vector<float> spectra2(spectra.size());
    std::vector<uint16_t> raw(spectra.size());
    for (int w = 0; w < spec.writes; ++w) {
        for (int b = 0; b < spec.bufs; ++b) {
            for (int seg = 0; seg < spec.segments; ++seg)
                for (int i = 0; i < spec.samples; ++i) {
                    // Row-major over segments: with 64 samples, segment 2 sample 5 lands at k =
                    // 133.
                    const std::size_t k = static_cast<std::size_t>(seg) * spec.samples + i;
                    spectra[k] = fixtureValue(w, b, seg, i);
                    spectra2[k] = spectra[k] + 0.5f;
                    raw[k] = static_cast<uint16_t>(k % 60000);
                }
            // TOF 2 data goes in only with secondTof; the last argument is w * 10 + b, so 23.0 for
            // write 2 buf 3.
            if (!writer->writeBuf(w, b, spectra.data(), spec.secondTof ? spectra2.data() : nullptr,
                                  w * 10.0 + b))
                return false;
            if (spec.raw &&
                (!writer->writeRawData(1, w, b, raw.data()) || !writer->writeRawData(2, w, b, raw.data())))
                return false;
            if (source >= 0) {
                // Two values per buf for the two-column source; the results of writeUserData are
                // not checked.
                const double v[2] = {w + 0.1 * b, -1.0};
                writer->writeUserData(source, w, b, v);
            }
        }
        if (perWrite >= 0) {
            const double t = 20.0 + w;
            // The per-write source gets one value per write, 20 + w, always stored under buf 0.
            writer->writeUserData(perWrite, w, 0, &t);
        }
        if (w < complete && !writer->completeWrite(w))
            return false;
    }
    for (int k = 0; k < spec.logEntries; ++k)
        writer->addLogEntry(133000000000000000ll + k * 10000000ll, "entry " + std::to_string(k));
    return writer->close();
}

TempDir::TempDir()
{
    // mkdtemp fills in the XXXXXX inside the string's own buffer. On failure m_path stays empty,
    // file() then returns the bare name, and nothing is removed later.
    std::string pattern = (std::filesystem::temp_directory_path() / "corvix-df-XXXXXX").string();
    if (mkdtemp(pattern.data()))
        m_path = pattern;
}

TempDir::~TempDir()
{
    // The error_code overload keeps the destructor from throwing when removal fails.
    std::error_code ec;
    if (!m_path.empty())
        std::filesystem::remove_all(m_path, ec);
}

} // namespace corvix::test
