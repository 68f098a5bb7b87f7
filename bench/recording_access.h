// SPDX-License-Identifier: GPL-3.0-or-later
// A data-file access that forwards every call and, while recording, keeps a replay of it: the
// bare library reads of one refresh, replayed into the same buffers, are the peer of the
// refresh benchmarks.
#pragma once
#include "data_file_access.h"
#include "datafile.h"

#include <functional>
#include <string>
#include <vector>

namespace corvix {

// Forwards every call and keeps a replay of it that writes into the same buffers (outputs that
// live on the caller's stack go to a scratch area instead).
class RecordingAccess : public DataFileAccess
{
  public:
    // While true, each overridden call first appends a replay closure to calls, then forwards as
    // usual; the caller gets the same result either way.
    bool recording = false;
    // Replay closures in request order. Each keeps its own copy of the path and captures the other
    // arguments by value, including the caller's output pointers. Replaying therefore needs those
    // buffers still allocated and still large enough.
    std::vector<std::function<void()>> calls;
    // Destination for the replayed getMassCalibPar and readRawData outputs. The closures pass only
    // scratch.data(), with no length, so scratch must be sized for the largest such read before
    // any replay runs.
    std::vector<double> scratch;

    int getMassCalibPar(const char *path, int s, int b, int w, int *mode, int *count, double *params) override
    {
        if (recording)
            calls.emplace_back([=, this, p = std::string(path)] {
                // The mode goes to a local, and the count passed on replay is always 16 rather
                // than the caller's value; the parameters land in scratch.
                int m = 0, n = 16;
                DataFileAccess::getMassCalibPar(p.c_str(), s, b, w, &m, &n, scratch.data());
            });
        // The closure is queued before the real call runs, so calls holds the reads in the order
        // the caller asked for them.
        return DataFileAccess::getMassCalibPar(path, s, b, w, mode, count, params);
    }
    int getSpecXaxis(const char *path, double *axis, int type, char *label, double maxMass,
                     int write) override
    {
        if (recording)
            calls.emplace_back([=, this, p = std::string(path)] {
                // A caller that passed a label gets a 64-char local on replay, and a null label
                // stays null, so the replay keeps the same with-or-without-label case.
                char l[64];
                DataFileAccess::getSpecXaxis(p.c_str(), axis, type, label ? l : nullptr, maxMass, write);
            });
        return DataFileAccess::getSpecXaxis(path, axis, type, label, maxMass, write);
    }
    int getDescriptor(const char *path, TH5Descriptor *d) override
    {
        if (recording)
            calls.emplace_back([=, this, p = std::string(path)] {
                // Each replay reads into a fresh zeroed descriptor, so the caller's d is written
                // only by the live call.
                TH5Descriptor x{};
                DataFileAccess::getDescriptor(p.c_str(), &x);
            });
        return DataFileAccess::getDescriptor(path, d);
    }
    int getTofSpectrum(const char *path, bool second, float *out, int s1, int s2, int b1, int b2, int w1,
                       int w2, bool linked, bool normalize) override
    {
        // The replay writes into the same out buffer that was captured at recording time. The
        // spectrum and profile reads below follow the same pattern.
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
    // The sum spectrum is replayed into the caller's double buffer, whose size must hold for as
    // long as the closure is kept.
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
        // The profile replays differ only in which of the segment, buf and write ranges they pass
        // along.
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
        // The timing values are replayed into the captured times buffer.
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

} // namespace corvix
