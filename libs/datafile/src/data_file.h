// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "datafile.h"
#include "h5_handle.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace corvix::datafile {

// One data file opened read-only, with its validated descriptor and lazily opened datasets.
class DataFile
{
  public:
    // Opens the file and validates its dimensions against its datasets; 4 or a failure code.
    static int open(const std::string &path, std::unique_ptr<DataFile> &file);
    // Reads the descriptor of a file the caller opened (for writing); the file is borrowed.
    static int attach(hid_t fileId, std::unique_ptr<DataFile> &file);

    hid_t id() const { return m_borrowed >= 0 ? m_borrowed : m_file.get(); }
    const TH5Descriptor &descriptor() const { return m_descriptor; }
    int nbrPeaks() const { return m_descriptor.NbrPeaks; }
    int nbrSamples() const { return m_descriptor.NbrSamples; }
    int nbrSegments() const { return m_descriptor.NbrSegments; }
    int nbrBufs() const { return m_descriptor.NbrBufs; }
    int nbrWrites() const { return m_descriptor.NbrWrites; }
    // The sample interval at full precision (the record holds a float), seconds.
    double sampleInterval() const { return m_sampleInterval; }

    // [writes][bufs][segments][samples] of TOF 1 (second = false) or TOF 2; -1 when absent.
    hid_t tofData(bool second);
    // [writes][bufs][segments][peaks]; -1 when absent.
    hid_t peakData(bool second);
    const std::vector<TPeakPar> &peakTable() const { return m_peakTable; }

    // Reads the peak data of each TOF through the chunk cache, one element per chunk, so that the
    // chunks of the leading writes (as many as the cache holds) are inflated and kept there.
    void warmPeakData();

    // Calibration of a write (-1 = the file's own) of TOF 1 or TOF 2.
    int calibration(bool second, int write, int &mode, std::vector<double> &params);

  private:
    DataFile() = default;
    int readDescriptor();
    // checkDataset's answer for a dataset whose storage does not hold the rows it must have.
    static constexpr int notStored = -1;
    // Checks rank and dimensions (the first one is returned in first when given) and that the
    // first storedRows rows are stored (all of it without first); flag says the dataset exists.
    int checkDataset(const char *path, int rank, const hsize_t *expected, hsize_t *first, hsize_t storedRows,
                     uint8_t &flag);

    int readPeakTable();

    H5Handle m_file;
    hid_t m_borrowed = H5I_INVALID_HID;
    double m_sampleInterval = 0;
    TH5Descriptor m_descriptor{};
    std::vector<TPeakPar> m_peakTable;
    H5Handle m_tof[2];
    H5Handle m_peak[2];
    // Per-write calibrations, rows of 1 + 16 values; read one row per call.
    H5Handle m_writeCalib;
    hsize_t m_writeCalibRows = 0;
};

} // namespace corvix::datafile
