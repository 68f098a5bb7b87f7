// SPDX-License-Identifier: GPL-3.0-or-later
// Small data files with known contents for the file-source tests, and a temporary folder.
#pragma once

#include "data_file_writer.h"

#include <filesystem>
#include <string>
#include <vector>

namespace corvix::test {

class TempDir
{
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    std::string file(const std::string &name) const { return (m_path / name).string(); }
    const std::filesystem::path &path() const { return m_path; }

  private:
    std::filesystem::path m_path;
};

// The known file: calibration sample = 100 * sqrt(mass), one ion per sample unit, so a peak value
// is the plain sum of its samples. Three peaks at masses 16, 25 and 36 (samples 400, 500, 600).
struct KnownFile
{
    int samples = 1000;
    int segments = 4;
    int bufs = 3;
    int writes = 2;
    bool secondTof = false;
    bool completeWrites = true;
    std::vector<float> peakMasses{16.0f, 25.0f, 36.0f};
    uint64_t timeZero = 0;
    int32_t blockDelayNs = 0;
    int64_t blockPeriodNs = 0;
    std::vector<std::string> logTexts; // one entry per buf time of (write 0, buf k)
    bool userData = false;
    // Encoded ion mobility: a 31-step gate sequence (5-bit register, taps 5), parameters for the
    // first 64 bufs.
    bool ims = false;

    // Sample i of the spectrum of (write w, buf b, segment s).
    static float value(int w, int b, int s, int i);
    // Buf time of (w, b) in seconds.
    double bufTime(int w, int b) const { return (double(w) * bufs + b) * 1.5; }
    // Sum of the samples inside the borders of peak p (mass +- 0.5) for one spectrum.
    float peakValue(int w, int b, int s, size_t p) const;

    bool write(const std::string &path) const;
};

// A peak table entry with borders mass +- halfWidth.
TPeakPar peak(const char *label, float mass, float halfWidth = 0.5f);

} // namespace corvix::test
