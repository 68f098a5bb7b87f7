// SPDX-License-Identifier: GPL-3.0-or-later
// Brings the data cache up to date with the open data file and the selection in V. Each block of
// reads is guarded by the indices it depends on, remembered from the previous fill, so a change
// of selection re-reads only what that change requires. Library failures go to the debug output
// and leave the affected arrays as they were. BackgroundSpectrum is looked at on a forced refill
// only: whoever changes it sets ForceRefill.
#pragma once

#include "data_cache.h"
#include "viewer_globals.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace corvix {

class DataFileAccess;
class MathTraceHook;

// One acquisition-log entry of the open file: its time stamp (100-ns units since 1601-01-01 UTC),
// the seconds since the acquisition start, and its text.
struct FileLogEntry
{
    uint64_t TimeStamp = 0;
    double Seconds = 0;
    std::string Text;
};

// What the windows tell the fill: some blocks run only for an open display.
struct FileFillWindows
{
    bool SpectrumDisplayOpen = false;
    bool SegmentDisplayOpen = false;
    // The segment display shows the profiles over all bufs and writes ("average").
    bool SegmentAllData = false;
    bool ImageDisplayOpen = false;
};

// The main-window data the fill writes.
struct FileFillTarget
{
    TDataCache &Cache;
    double &TofSpectrumSum;
    std::vector<FileLogEntry> &AcquisitionLog;
    bool &ForceRefill;
};

class FileFill
{
  public:
    explicit FileFill(DataFileAccess &access);

    // A new file was loaded: every remembered index is forgotten and the all-data segment profile
    // is computed again when needed.
    void fileLoaded();
    // The next fill reads the spectrum and sticks again (their read range changed meaning).
    void forgetSpectrumIndices() { m_spectrumStale = true; }
    // The math-trace definitions changed: the profile blocks and their traces are recomputed.
    void mathTracesChanged() { m_mathTracesChanged = true; }
    bool segmentProfilesAllDone() const { return m_segmentProfilesAllDone; }

    void setMathTraceHook(MathTraceHook *hook) { m_mathTraces = hook; }
    // The pause between retries of the sum-spectrum read (100 ms by default).
    void setPause(std::function<void(int milliseconds)> pause) { m_pause = std::move(pause); }

    void fill(const std::string &path, TViewerGlobals &v, FileFillTarget &target,
              const FileFillWindows &windows);

  private:
    struct Indices
    {
        int32_t Segment = -1, SegmentEnd = -1, Buf = -1, BufEnd = -1, Write = -1, WriteEnd = -1;
        int32_t XAxisType = -1;
        int32_t SegmentAxisMode = -1;
        // The spectrum read range.
        int32_t S1 = -1, S2 = -1, B1 = -1, B2 = -1, W1 = -1, W2 = -1;
        bool Linked = false;
        // The sticks are drawn as bars only while a spectrum display is open.
        bool SpectrumDisplayOpen = false;
    };

    void readMassCalibration(const char *path, TViewerGlobals &v);
    void readXaxes(const char *path, TViewerGlobals &v, TDataCache &c);
    void readSpectra(const char *path, TViewerGlobals &v, FileFillTarget &t, const FileFillWindows &w);
    void readRawWaveforms(const char *path, const TViewerGlobals &v, TDataCache &c);
    void buildBars(const TViewerGlobals &v, const float *sticks, bool second, TDataCache &c) const;
    void readSumSpectra(const char *path, const TViewerGlobals &v, TDataCache &c);
    void readProfiles(const char *path, TViewerGlobals &v, FileFillTarget &t, const FileFillWindows &w,
                      bool force);
    void readSegmentProfiles(const char *path, const TViewerGlobals &v, TDataCache &c);
    void readSegmentProfilesAll(const char *path, const TViewerGlobals &v, TDataCache &c);
    void fillSegmentAxis(const TViewerGlobals &v, TDataCache &c) const;
    void readLinkedProfiles(const char *path, const TViewerGlobals &v, TDataCache &c);
    void readBufProfiles(const char *path, const TViewerGlobals &v, TDataCache &c);
    void readWriteProfiles(const char *path, const TViewerGlobals &v, TDataCache &c);
    void readAcquisitionLog(const char *path, const TViewerGlobals &v, FileFillTarget &t);
    void readImage(const char *path, const TViewerGlobals &v, TDataCache &c);
    void readRegisteredData(const char *path, TViewerGlobals &v, bool bufChanged, bool writeChanged,
                            bool force);

    // Decodes encoded ion-mobility profiles in place when the data and the selection call for
    // it; counts is the number of spectra behind each value.
    bool imsDecodingApplies(const TViewerGlobals &v) const;
    void decodeIms(const TViewerGlobals &v, float *profiles, double counts) const;
    void evaluateTraces(const TViewerGlobals &v, const Array2 &rows,
                        std::array<Array1, kMathTraceCount> &traces, size_t points) const;
    // Stores a point-major block (value of peak p at point k at k * peaks + p) into rows
    // rowOffset.., subtracting the sticks background for TOF 1.
    static void storeRows(Array2 &rows, size_t rowOffset, const float *block, size_t points, size_t peaks,
                          const Array1 *background);

    float *scratch(size_t n);

    DataFileAccess &m_access;
    MathTraceHook *m_mathTraces = nullptr;
    std::function<void(int)> m_pause;
    Indices m_last;
    bool m_spectrumStale = true;
    bool m_mathTracesChanged = false;
    bool m_segmentProfilesAllDone = false;
    // BackgroundSpectrum holds a value other than 0 (looked at once per fill).
    bool m_backgroundSet = false;
    bool m_backgroundKnown = false;
    std::vector<float> m_scratch;
    std::vector<float> m_scratch2;
    // Buf times of the last linked read, in seconds, before any date conversion.
    double m_lastBufSeconds = 0;
};

} // namespace corvix
