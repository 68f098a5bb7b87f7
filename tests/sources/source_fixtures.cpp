// SPDX-License-Identifier: GPL-3.0-or-later
#include "source_fixtures.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>

namespace corvix::test {

namespace fs = std::filesystem;

// The folder name joins two random numbers under the system temp folder, so concurrent test runs
// are unlikely to share one. create_directories throws if the folder cannot be made.
TempDir::TempDir()
{
    std::random_device rd;
    m_path = fs::temp_directory_path() / ("corvix-sources-" + std::to_string(rd()) + std::to_string(rd()));
    fs::create_directories(m_path);
}

// The error_code overload keeps the destructor from throwing if removal fails.
TempDir::~TempDir()
{
    std::error_code ec;
    fs::remove_all(m_path, ec);
}

// The struct is zero-initialised and at most size-1 characters are copied, so the label stays
// terminated even when it is cut short.
TPeakPar peak(const char *label, float mass, float halfWidth)
{
    TPeakPar p{};
    std::strncpy(p.Label, label, sizeof(p.Label) - 1);
    p.Mass = mass;
    p.LowBorder = mass - halfWidth;
    p.HighBorder = mass + halfWidth;
    return p;
}

// Only samples 10, 400, 500 and 600 are nonzero. Sample 10 is 1 everywhere, 400 depends on all
// three indices, 500 on segment times buf, and 600 on the write only. For example, (w=1, b=2, s=3,
// i=400) gives 10+3+4+7 = 24.
float KnownFile::value(int w, int b, int s, int i)
{
    switch (i) {
    case 10:
        return 1.0f;
    case 400:
        return float(10 + s + 2 * b + 7 * w);
    case 500:
        return float(1 + s * b);
    case 600:
        return float(w + 1);
    default:
        return 0.0f;
    }
}

// The borders 100*sqrt(m-0.5) and 100*sqrt(m+0.5) are rounded inward and capped at the sample
// count. For mass 25 this gives 494.97 and 504.98, so samples 495..504 are summed. Only sample 500
// is nonzero there, so the peak value is 1+s*b.
float KnownFile::peakValue(int w, int b, int s, size_t p) const
{
    const double lo = 100.0 * std::sqrt(double(peakMasses[p]) - 0.5);
    const double hi = 100.0 * std::sqrt(double(peakMasses[p]) + 0.5);
    float sum = 0;
    for (int i = int(std::ceil(lo)); i <= int(std::floor(hi)) && i < samples; ++i)
        sum += value(w, b, s, i);
    return sum;
}

bool KnownFile::write(const std::string &path) const
{
    datafile::DataFileSettings s;
    s.nbrSamples = samples;
    s.nbrSegments = segments;
    s.nbrBufs = bufs;
    s.nbrWaveforms = 10;
    s.nbrBlocks = 2;
    s.secondTof = secondTof;
    s.sampleInterval = 1e-9;
    s.singleIonSignal = 1.0f;
    s.singleIonSignal2 = 1.0f;
    s.calibMode = 0;
    s.calibParams = {100.0, 0.0};
    s.calibParams2 = {100.0, 0.0};
    s.acquisitionTimeZero = timeZero;
    s.tofPeriodNs = 2000;
    s.blockDelayNs = blockDelayNs;
    s.blockPeriodNs = blockPeriodNs;
    s.timingMode = ims ? 7 : 0;
    auto writer = datafile::DataFileWriter::create(path, s);
    if (!writer)
        return false;
    // Gives the same encoding parameter to each buf up to the 64th. Files with more bufs leave the
    // later ones without parameters.
    if (ims) {
        writer->setIntAttribute("/TimingData", "ImsOperationMode", 2);
        for (int b = 1; b <= std::min(bufs, 64); ++b) {
            writer->setIntAttribute("/TimingData", "ImsEncSeqPar1Buf" + std::to_string(b), 5 + 32 + 2048 * 5);
            writer->setIntAttribute("/TimingData", "ImsEncSeqPar2Buf" + std::to_string(b), 1);
        }
    }
    std::vector<TPeakPar> peaks;
    for (size_t p = 0; p < peakMasses.size(); ++p)
        peaks.push_back(peak(("P" + std::to_string(p)).c_str(), peakMasses[p]));
    if (!peaks.empty() && !writer->setPeakTable(peaks))
        return false;
    int inlet = -1, temperature = -1;
    if (userData) {
        inlet = writer->addUserDataSource("/Test/Inlet", 2, false, {"pressure", "voltage"});
        temperature = writer->addUserDataSource("/Test/Temperature", 1, true, {});
    }
    // One buffer of samples*segments is reused for every buf. Segment seg starts at seg*samples.
    std::vector<float> spectra(size_t(samples) * size_t(segments));
    for (int w = 0; w < writes; ++w) {
        for (int b = 0; b < bufs; ++b) {
            for (int seg = 0; seg < segments; ++seg)
                for (int i = 0; i < samples; ++i)
                    spectra[size_t(seg) * size_t(samples) + size_t(i)] = value(w, b, seg, i);
            // With a second TOF, the same spectra are written to both channels.
            if (!writer->writeBuf(w, b, spectra.data(), secondTof ? spectra.data() : nullptr, bufTime(w, b)))
                return false;
            if (inlet >= 0) {
                // The inlet source gets two values per buf, w*100+b and b. For example, write 1
                // buf 2 gives 102 and 2.
                const double values[2] = {double(w * 100 + b), double(b)};
                writer->writeUserData(inlet, w, b, values);
            }
        }
        // The temperature source is written once per write, at buf 0, with value 20+w.
        if (temperature >= 0) {
            const double t = 20.0 + w;
            writer->writeUserData(temperature, w, 0, &t);
        }
        // With completeWrites false, no write is marked complete.
        if (completeWrites && !writer->completeWrite(w))
            return false;
    }
    for (size_t k = 0; k < logTexts.size(); ++k)
        writer->addLogEntry(int64_t(timeZero + uint64_t(bufTime(0, int(k)) * 1e7)), logTexts[k]);
    return writer->close();
}

} // namespace corvix::test
