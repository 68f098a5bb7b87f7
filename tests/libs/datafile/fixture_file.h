// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "data_file_writer.h"

#include <filesystem>
#include <string>
#include <vector>

namespace corvix::test {

// Dimensions and extras of a small generated data file whose values are known exactly.
struct FixtureSpec
{
    int samples = 64;
    int segments = 3;
    int bufs = 4;
    int writes = 3;
    int completeWrites = -1; // -1: all writes complete
    bool secondTof = false;
    bool peaks = true;
    bool raw = false;
    bool userData = false;
    int logEntries = 0;
    int tofCompression = 0; // deflate level of the TOF data
    bool planned = false;   // writes known up front: uncompressed TOF data in one contiguous block
};

// The TOF value of sample i of segment s, buf b, write w (TOF 2 adds 0.5).
float fixtureValue(int w, int b, int s, int i);
// Calibration of the fixture (mode 0) and its peak table.
std::vector<double> fixtureCalibration();
std::vector<TPeakPar> fixturePeaks();

// Writes the fixture file; false on failure.
bool makeFixture(const std::string &path, const FixtureSpec &spec);

// A temporary folder removed with the object.
class TempDir
{
  public:
    TempDir();
    ~TempDir();
    std::string file(const std::string &name) const { return (m_path / name).string(); }

  private:
    std::filesystem::path m_path;
};

} // namespace corvix::test
