// SPDX-License-Identifier: GPL-3.0-or-later
// Mobility text export: the TOF data of a segment range (drift-time bins, columns) and a sample
// range (lines), summed over chosen bufs and writes, under a header of timing constants.
#pragma once

#include "export_runner.h"
#include "mdf_export.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace corvix {

class DataFileAccess;

// The bufs and writes a mobility export sums.
enum class BufWriteChoice { Current, Selection, All };

struct BufWriteSelection
{
    int32_t Bufs = 0, Writes = 0; // of the file
    int32_t CurrentBuf = 0, BufAvgEnd = 0, CurrentWrite = 0, WriteAvgEnd = 0;
    bool Linked = false;
};

// (buf, write) pairs in reading order, and the points after which progress is shown.
struct BufWriteList
{
    std::vector<std::pair<int32_t, int32_t>> Items;
    std::vector<size_t> ProgressAfter; // indices into Items
};
BufWriteList mobilityBufWrites(BufWriteChoice choice, const BufWriteSelection &sel);

struct MobilityJob
{
    std::string DataFile;
    std::string VersionText;
    std::string SavedOn; // local date and time as the system shows it
    int32_t Samples = 0, Segments = 0;
    int32_t NbrWaveforms = 0, NbrBlocks = 0, NbrMemories = 0;
    double TofPeriodNs = 0;
    double BlockPeriodNs = 0;
    float SampleInterval = 0; // s
    MassCalibration Calib;
    int32_t SegFirst = 0, SegLast = 0, SampleFirst = 0, SampleLast = 0;
    BufWriteList BufWrites;
};

// Problems of the typed ranges (empty when they fit the file).
std::string mobilityRangeProblem(const MobilityJob &job);

// The first sample index t >= 1 whose mass exceeds that of t - 1 by more than 0.001 Th (0 when
// none).
int32_t mobilityStartIndex(int32_t samples, const MassCalibration &calib);

// Reads the data (the block delay from the file's timing attributes) and writes target.
void runMobilityExport(DataFileAccess &access, const MobilityJob &job, const std::string &target,
                       ExportSession &session);

} // namespace corvix
