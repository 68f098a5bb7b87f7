// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "corvix_types.h"
#include "datafile.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace corvix::datafile {

// What a new data file holds: dimensions, timing, calibration and descriptive attributes.
struct DataFileSettings
{
    int nbrSamples = 1000;
    int nbrRawSamples = 0; // per segment; 0 = no raw waveforms
    int nbrSegments = 1;
    int nbrBufs = 1;
    int nbrWaveforms = 1;
    int nbrBlocks = 1;
    int nbrMemories = 1;
    // Writes the recording will hold, when known: the per-write data are then allocated at once
    // and never restructured, so a recording killed at any moment keeps its complete writes
    // readable. 0 = unknown: the data grow by chunks (and compressed TOF or peak data always do).
    int plannedWrites = 0;
    int nbrRuns = 1;
    int currentRun = 1;
    bool secondTof = false;
    bool rawCh2 = false;           // raw waveforms of channel 2 beside channel 1
    bool variableMemories = false; // a memory count per buf
    int daqHardware = 1;
    int daqHardwareMode = 0;
    int segmentInterleave = 1;
    int timingMode = 0;
    uint64_t acquisitionTimeZero = 0; // 100-ns units since 1601-01-01 UTC
    double sampleInterval = 1e-9;     // s
    int32_t tofPeriodNs = 20000;
    int64_t blockPeriodNs = 0;
    int32_t blockDelayNs = 0;
    int32_t blockPulseDelayNs = 0;
    int32_t blockPulseWidthNs = 0;
    int32_t startDelayNs = 0;
    int32_t hv1WidthNs = 0;
    int32_t hv2WidthNs = 0;
    float singleIonSignal = 1.0f; // mV*ns
    float singleIonSignal2 = 1.0f;
    int calibMode = 0;
    std::vector<double> calibParams{1000.0, 0.0};
    int calibMode2 = 0;
    std::vector<double> calibParams2{1000.0, 0.0};
    float resolutionR0 = 0, resolutionDm = 0, resolutionM0 = 0;
    int tofCompression = 0; // deflate level of the TOF data, 0 = none
    int peakOptions = 1540; // option word of the peak data (compression, chunking)
    std::string daqHardwareText = "Corvix simulated digitizer";
    float softwareVersion = 1.2f;
    std::string buildDate = "2026-01-01";
    std::string timingController = "none";
    std::string configurationFile;
    std::string ionMode = "positive";
};

// Creates a data file and fills it buf by buf, as the recorder does. A write becomes visible to
// readers (NbrWrites) only when completeWrite is called for it. Not thread-safe.
// The file is made under a temporary name beside its own (".name.XXXXXX.tmp") and moved to its
// name by publish() or, at the latest, by close(): set up the peak table, user-data sources,
// attributes and first log entries before publishing, so that the file opens from the moment it
// has its name and an interrupted recording keeps it readable. A writer destroyed before it
// published removes the temporary file.
class DATAFILE_API DataFileWriter
{
  public:
    ~DataFileWriter();
    DataFileWriter(const DataFileWriter &) = delete;
    DataFileWriter &operator=(const DataFileWriter &) = delete;

    // Creates the file under its temporary name (a file of the final name is replaced when the
    // new one is published); null with a reason in error on failure.
    static std::unique_ptr<DataFileWriter> create(const std::string &path, const DataFileSettings &settings,
                                                  std::string *error = nullptr);

    const DataFileSettings &settings() const;

    // The peak table; the peak data of every later buf are integrated from its spectra.
    bool setPeakTable(const std::vector<TPeakPar> &peaks);
    // The spectra of one buf: [segments][samples]; spectra2 for TOF 2 (null without).
    bool writeBuf(int write, int buf, const float *spectra, const float *spectra2 = nullptr,
                  double bufTime = 0, int nbrMemories = 0);
    // Raw waveforms of one buf, [segments][raw samples] of 16-bit (rawWidth16) or 32-bit values.
    bool writeRawData(int channel, int write, int buf, const void *samples);
    bool rawWidth16() const;
    // Makes writes 0..write visible (NbrWrites = write + 1) and flushes the file.
    bool completeWrite(int write);

    bool addLogEntry(int64_t timeStamp, const std::string &text);
    // A registered user-data source; perWrite (type 1) sources keep one value set per write.
    int addUserDataSource(const std::string &name, int nbrElements, bool perWrite,
                          const std::vector<std::string> &descriptions);
    bool writeUserData(int source, int write, int buf, const double *values);

    bool setCalibrationPoints(const std::vector<double> &masses, const std::vector<double> &timebins,
                              const std::vector<double> &weights, const std::vector<std::string> &labels);
    // Extra attributes, for example the ion-mobility encoding of /TimingData.
    bool setIntAttribute(const std::string &group, const std::string &name, int32_t value);
    bool setStringAttribute(const std::string &group, const std::string &name, const std::string &value);
    // Commits the file and gives it its name; later calls only commit.
    bool publish();
    bool flush();
    // Commits, closes and publishes the file if that was not done yet.
    bool close();

  private:
    class Impl;
    explicit DataFileWriter(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

} // namespace corvix::datafile
