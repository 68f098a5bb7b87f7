// SPDX-License-Identifier: GPL-3.0-or-later
// One acquisition in real time: runs, writes, bufs, repetitions and memories at the configured
// timing; publishes every completed memory and buf in shared memory and writes the data file.
#pragma once

#include "event_log.h"
#include "shm_publisher.h"
#include "sim_config.h"
#include "spectrum_source.h"
#include "user_data_registry.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace corvix::datafile {
class DataFileWriter;
}

namespace corvix::sim {

struct CalibrationPoint
{
    double mass = 0, timebin = 0, weight = 1;
    std::string label;
};

class AcquisitionEngine
{
  public:
    AcquisitionEngine(const SimConfig &cfg, ShmPublisher &shm, UserDataRegistry &userData, EventLog &log);
    ~AcquisitionEngine();
    AcquisitionEngine(const AcquisitionEngine &) = delete;
    AcquisitionEngine &operator=(const AcquisitionEngine &) = delete;

    // Library codes. start: 4 started, 1 already running, failure otherwise.
    int start();
    int stop();
    int continueAcquisition();
    bool running() const { return m_running.load(); }
    int onDemandCalibration(int action);
    int setMassCalibration(int mode, const std::vector<double> &params,
                           const std::vector<CalibrationPoint> &points);
    int addLogEntry(const std::string &text, int64_t timeStamp);
    bool parameterInt(const std::string &name, int &value) const;
    // Ends a finished acquisition's thread (called before a new start and at exit).
    void join();

  private:
    struct PendingLog
    {
        int64_t timeStamp;
        std::string text;
    };

    void run();
    bool setUpShm(std::string &error);
    bool openRunFile(int run, std::string &error);
    void closeRunFile();
    void writeLogEntries(const std::deque<PendingLog> &logs);
    bool waitUntil(std::chrono::steady_clock::time_point t); // false when stopped
    bool waitForContinue();
    void acquireMemory(int buf, int write, int64_t bufIndex);
    void publishMemory(int buf, int write, int rep, int memory, bool bufDone, double bufTime);
    void makeRawWaveforms();
    void finishBuf(int buf, int write, double bufTime);
    void finishWrite(int write);
    void applyPendingRequests();
    void publishCalibration();
    void log(const std::string &text) { m_log.write(text); }

    const SimConfig m_cfg;
    ShmPublisher &m_shm;
    UserDataRegistry &m_userData;
    EventLog &m_log;
    SpectrumSource m_source;

    std::thread m_thread;
    bool m_sourceReady = false;
    std::atomic<bool> m_running{false};
    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_stopRequested = false;
    bool m_continueRequested = false;
    bool m_waitingForContinue = false;
    bool m_armed = false;
    bool m_calibrateNow = false;
    bool m_calibrationChanged = false;
    int m_calibMode = 0;
    std::vector<double> m_calibParams;
    std::vector<CalibrationPoint> m_calibPoints;
    std::deque<PendingLog> m_pendingLogs;

    // Engine thread only.
    TAcqDescriptor m_desc{};
    std::unique_ptr<datafile::DataFileWriter> m_file;
    std::vector<int> m_fileSources; // writer index per registered source, -1 = not in the file
    std::vector<UserDataSource> m_sourcesAtStart;
    std::vector<float> m_bufSum; // [segments][samples] sums of the buf in progress
    std::vector<float> m_bufSum2;
    std::vector<float> m_memSum;        // [segments][samples] of one memory, mean per extraction
    std::vector<float> m_lastMemory[2]; // the same of each TOF's last memory (raw waveforms)
    std::vector<float> m_mean;          // [segments][samples] of a buf, mean per extraction
    std::vector<double> m_runSum;       // sum spectrum of the run
    std::vector<double> m_runSum2;
    std::vector<float> m_bufPeaks;
    std::vector<int> m_peakFirst; // integration borders in samples under the published calibration
    std::vector<int> m_peakLast;
    std::vector<int> m_peakFirst2; // the same for TOF 2 under its own calibration
    std::vector<int> m_peakLast2;
    std::vector<float> m_bufPeaks2;
    struct Raw
    {
        std::vector<uint32_t> v32;
        std::vector<uint16_t> v16;
        std::vector<int8_t> v8;
    };
    Raw m_raw[2]; // raw waveforms of channels 1 and 2, made outside the sequence lock
    double m_runExtractions = 0;
    double m_bufExtractions = 0;
    int64_t m_totalBufs = 0;
    int64_t m_bufsInRun = 0;
    std::chrono::steady_clock::time_point m_t0;
};

} // namespace corvix::sim
