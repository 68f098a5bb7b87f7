// SPDX-License-Identifier: GPL-3.0-or-later
// Refresh time of the file fill after one step of the segment, buf and write selectors and after
// a peak change, against the bare library reads that the same step makes. The reads of a step are
// recorded once (calls and arguments) and replayed straight into preallocated buffers; the ratio
// is fill time / replay time.
#include "data_cache.h"
#include "data_file_access.h"
#include "datafile.h"
#include "file_fill.h"
#include "hdf_file_loader.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace corvix;

namespace {

// Forwards every call and keeps a replay of it that writes into the same buffers (outputs that
// live on the caller's stack go to a scratch area instead).
class RecordingAccess : public DataFileAccess
{
  public:
    bool recording = false;
    std::vector<std::function<void()>> calls;
    std::vector<double> scratch;

    int getMassCalibPar(const char *path, int s, int b, int w, int *mode, int *count, double *params) override
    {
        if (recording)
            calls.emplace_back([=, this, p = std::string(path)] {
                int m = 0, n = 16;
                DataFileAccess::getMassCalibPar(p.c_str(), s, b, w, &m, &n, scratch.data());
            });
        return DataFileAccess::getMassCalibPar(path, s, b, w, mode, count, params);
    }
    int getSpecXaxis(const char *path, double *axis, int type, char *label, double maxMass,
                     int write) override
    {
        if (recording)
            calls.emplace_back([=, this, p = std::string(path)] {
                char l[64];
                DataFileAccess::getSpecXaxis(p.c_str(), axis, type, label ? l : nullptr, maxMass, write);
            });
        return DataFileAccess::getSpecXaxis(path, axis, type, label, maxMass, write);
    }
    int getDescriptor(const char *path, TH5Descriptor *d) override
    {
        if (recording)
            calls.emplace_back([=, this, p = std::string(path)] {
                TH5Descriptor x{};
                DataFileAccess::getDescriptor(p.c_str(), &x);
            });
        return DataFileAccess::getDescriptor(path, d);
    }
    int getTofSpectrum(const char *path, bool second, float *out, int s1, int s2, int b1, int b2, int w1,
                       int w2, bool linked, bool normalize) override
    {
        if (recording)
            calls.emplace_back([=, this, p = std::string(path)] {
                DataFileAccess::getTofSpectrum(p.c_str(), second, out, s1, s2, b1, b2, w1, w2, linked,
                                               normalize);
            });
        return DataFileAccess::getTofSpectrum(path, second, out, s1, s2, b1, b2, w1, w2, linked, normalize);
    }
    int getStickSpectrum(const char *path, bool second, float *out, int s1, int s2, int b1, int b2, int w1,
                         int w2, bool linked, bool normalize) override
    {
        if (recording)
            calls.emplace_back([=, this, p = std::string(path)] {
                DataFileAccess::getStickSpectrum(p.c_str(), second, out, s1, s2, b1, b2, w1, w2, linked,
                                                 normalize);
            });
        return DataFileAccess::getStickSpectrum(path, second, out, s1, s2, b1, b2, w1, w2, linked, normalize);
    }
    int getSumSpectrum(const char *path, bool second, double *out, bool normalize) override
    {
        if (recording)
            calls.emplace_back([=, this, p = std::string(path)] {
                DataFileAccess::getSumSpectrum(p.c_str(), second, out, normalize);
            });
        return DataFileAccess::getSumSpectrum(path, second, out, normalize);
    }
    int getSegmentProfile(const char *path, bool second, float *out, int peak, int b1, int b2, int w1, int w2,
                          bool linked) override
    {
        if (recording)
            calls.emplace_back([=, this, p = std::string(path)] {
                DataFileAccess::getSegmentProfile(p.c_str(), second, out, peak, b1, b2, w1, w2, linked);
            });
        return DataFileAccess::getSegmentProfile(path, second, out, peak, b1, b2, w1, w2, linked);
    }
    int getBufProfile(const char *path, bool second, float *out, int peak, int s1, int s2, int w1,
                      int w2) override
    {
        if (recording)
            calls.emplace_back([=, this, p = std::string(path)] {
                DataFileAccess::getBufProfile(p.c_str(), second, out, peak, s1, s2, w1, w2);
            });
        return DataFileAccess::getBufProfile(path, second, out, peak, s1, s2, w1, w2);
    }
    int getWriteProfile(const char *path, bool second, float *out, int peak, int s1, int s2, int b1,
                        int b2) override
    {
        if (recording)
            calls.emplace_back([=, this, p = std::string(path)] {
                DataFileAccess::getWriteProfile(p.c_str(), second, out, peak, s1, s2, b1, b2);
            });
        return DataFileAccess::getWriteProfile(path, second, out, peak, s1, s2, b1, b2);
    }
    int getBufWriteProfile(const char *path, bool second, float *out, int peak, int s1, int s2) override
    {
        if (recording)
            calls.emplace_back([=, this, p = std::string(path)] {
                DataFileAccess::getBufWriteProfile(p.c_str(), second, out, peak, s1, s2);
            });
        return DataFileAccess::getBufWriteProfile(path, second, out, peak, s1, s2);
    }
    int getTimingData(const char *path, int bo, int bc, int wo, int wc, double *times) override
    {
        if (recording)
            calls.emplace_back([=, this, p = std::string(path)] {
                DataFileAccess::getTimingData(p.c_str(), bo, bc, wo, wc, times);
            });
        return DataFileAccess::getTimingData(path, bo, bc, wo, wc, times);
    }
    int getRegUserData(const char *path, const char *source, int buf, int write, int *count, double *data,
                       char *descriptions) override
    {
        if (recording)
            calls.emplace_back([=, this, p = std::string(path), s = std::string(source), n = *count] {
                int c = n;
                DataFileAccess::getRegUserData(p.c_str(), s.c_str(), buf, write, &c, data, nullptr);
            });
        return DataFileAccess::getRegUserData(path, source, buf, write, count, data, descriptions);
    }
    int readRawData(const char *path, int channel, int buf, int write, int *byteSize, void *buffer) override
    {
        if (recording)
            calls.emplace_back([=, this, p = std::string(path), n = *byteSize] {
                int size = n;
                DataFileAccess::readRawData(p.c_str(), channel, buf, write, &size, scratch.data());
            });
        return DataFileAccess::readRawData(path, channel, buf, write, byteSize, buffer);
    }
};

class QuietHost : public FileLoadHost
{
  public:
    void showMessage(const std::string &text) override { std::fprintf(stderr, "%s\n", text.c_str()); }
    bool askWarning(const std::string &) override { return false; }
    std::string fileBeingRecorded() override { return std::string(); }
    void setBusy(bool) override {}
    void beginProgress(const std::string &) override {}
    void updateProgress(double) override {}
    void endProgress() override {}
    void setDataSourceText(const std::string &) override {}
};

double seconds(std::chrono::steady_clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0.0 : values[values.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: sources_fill_run FILE [repetitions]\n");
        return 2;
    }
    const std::string path = argv[1];
    const int reps = argc > 2 ? std::max(1, std::atoi(argv[2])) : 20;

    RecordingAccess access;
    QuietHost host;
    HdfFileLoader loader(access, host);
    FileFill fill(access);
    TViewerGlobals v;
    std::string name;
    bool valid = false, force = false;
    std::vector<TMassCalibPoint> points;
    FileLoadTarget lt{name, valid, force, points};
    if (!loader.load(path, v, lt, fill).Loaded)
        return 1;
    TDataCache cache;
    if (!AllocateDynamicArrays(cache, v))
        return 1;
    const size_t scratchDoubles =
        std::max({size_t(v.NbrSamples) * 2, size_t(v.NbrPeaks) * v.NbrBufs * v.NbrWrites,
                  size_t(v.NbrPeaks) * v.NbrSegments, size_t(v.NbrRawSamples) * v.NbrSegments}) +
        1024;
    access.scratch.assign(scratchDoubles, 0.0);
    double tofSum = 0;
    std::vector<FileLogEntry> log;
    FileFillTarget t{cache, tofSum, log, force};
    FileFillWindows windows;
    windows.SpectrumDisplayOpen = true;
    fill.fill(name, v, t, windows);

    std::printf("file %s: %d samples, %d segments, %d bufs, %d writes, %d peaks\n", path.c_str(),
                v.NbrSamples, v.NbrSegments, v.NbrBufs, v.NbrWrites, v.NbrPeaks);
    std::printf("%-8s %12s %12s %8s\n", "step", "refresh ms", "reads ms", "ratio");

    struct Step
    {
        const char *name;
        int32_t *a;
        int32_t *b;
    };
    const Step steps[] = {
        {"segment", &v.CurrentSegment, &v.SegmentAvgEnd},
        {"buf", &v.CurrentBuf, &v.BufAvgEnd},
        {"write", &v.CurrentWrite, &v.WriteAvgEnd},
        {"peak", &v.CurrentPeak, nullptr},
    };
    for (const Step &s : steps) {
        // Record the reads of the two directions of the step.
        std::vector<std::function<void()>> replay[2];
        for (int dir = 0; dir < 2; ++dir) {
            *s.a = dir == 0 ? 1 : 0;
            if (s.b)
                *s.b = *s.a;
            access.calls.clear();
            access.recording = true;
            fill.fill(name, v, t, windows);
            access.recording = false;
            replay[dir] = std::move(access.calls);
        }
        std::vector<double> fillTimes, readTimes;
        // Fills and replays in separate rounds, each step going from the other direction's data,
        // so neither side reads what the other has just brought into the caches.
        for (int r = 0; r < reps; ++r) {
            for (int dir = 0; dir < 2; ++dir) {
                *s.a = dir == 0 ? 1 : 0;
                if (s.b)
                    *s.b = *s.a;
                const auto t0 = std::chrono::steady_clock::now();
                fill.fill(name, v, t, windows);
                fillTimes.push_back(seconds(std::chrono::steady_clock::now() - t0));
            }
            for (int dir = 0; dir < 2; ++dir) {
                const auto t0 = std::chrono::steady_clock::now();
                for (auto &call : replay[dir])
                    call();
                readTimes.push_back(seconds(std::chrono::steady_clock::now() - t0));
            }
        }
        // Medians: the machine may be shared, and a stray pause should not decide the figure.
        const double fillTime = median(fillTimes), readTime = median(readTimes);
        std::printf("%-8s %12.3f %12.3f %8.2f\n", s.name, fillTime * 1e3, readTime * 1e3,
                    fillTime / readTime);
    }
    VmCloseAll();
    return 0;
}
