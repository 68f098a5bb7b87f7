// SPDX-License-Identifier: GPL-3.0-or-later
// The data-file library calls the file source makes, behind one overridable class. The default
// forwards every call to the library; a subclass can watch which calls a fill makes.
#pragma once

#include "corvix_types.h"

#include <cstdint>
#include <string_view>

// Only used through a pointer here, so this header needs no definition of it.
struct TH5Descriptor;

namespace corvix {

// Every method is virtual and returns the library's status code unchanged. FileFill and
// copyDataFile make their library calls through a reference to this class, so a subclass passed to
// them can replace or watch those calls.
class DataFileAccess
{
  public:
    // Virtual so a subclass can be destroyed through a base pointer.
    virtual ~DataFileAccess() = default;

    virtual int getDescriptor(const char *path, TH5Descriptor *d);
    virtual int getIntAttribute(const char *path, const char *group, const char *name, int *value);
    virtual int getUint64Attribute(const char *path, const char *group, const char *name, uint64_t *value);
    virtual int getFloatAttribute(const char *path, const char *group, const char *name, float *value);
    virtual int getDoubleAttribute(const char *path, const char *group, const char *name, double *value);
    virtual int getStringAttribute(const char *path, const char *group, const char *name, char *value256);

    // In this and each other method taking it, second selects the library's second-spectrum
    // variant.
    virtual int getTofSpectrum(const char *path, bool second, float *out, int s1, int s2, int b1, int b2,
                               int w1, int w2, bool linked, bool normalize);
    virtual int getStickSpectrum(const char *path, bool second, float *out, int s1, int s2, int b1, int b2,
                                 int w1, int w2, bool linked, bool normalize);
    // The sum spectrum comes back as doubles, while the range-based spectra and profiles come back
    // as floats.
    virtual int getSumSpectrum(const char *path, bool second, double *out, bool normalize);
    virtual int getSpecXaxis(const char *path, double *axis, int type, char *label64, double maxMass,
                             int write);

    virtual int getSegmentProfile(const char *path, bool second, float *out, int peak, int b1, int b2, int w1,
                                  int w2, bool linked);
    virtual int getBufProfile(const char *path, bool second, float *out, int peak, int s1, int s2, int w1,
                              int w2);
    virtual int getWriteProfile(const char *path, bool second, float *out, int peak, int s1, int s2, int b1,
                                int b2);
    virtual int getBufWriteProfile(const char *path, bool second, float *out, int peak, int s1, int s2);
    virtual int getPeakData(const char *path, int peakOffset, int peakCount, int segOffset, int segCount,
                            int bufOffset, int bufCount, int writeOffset, int writeCount, float *out);
    virtual int getTofData(const char *path, int sampleOffset, int sampleCount, int segOffset, int segCount,
                           int bufOffset, int bufCount, int writeOffset, int writeCount, float *out);
    // byteSize carries the buffer capacity in and the number of bytes read out.
    virtual int readRawData(const char *path, int channel, int buf, int write, int *byteSize, void *buffer);
    virtual int getTimingData(const char *path, int bufOffset, int bufCount, int writeOffset, int writeCount,
                              double *times);
    virtual int getPeakParameters(const char *path, TPeakPar *peak, int index);
    virtual int getPeakTable(const char *path, int offset, int count, TPeakPar *peaks);
    // count carries the capacity of params in and the number of parameters out.
    virtual int getMassCalibPar(const char *path, int segment, int buf, int write, int *mode, int *count,
                                double *params);
    virtual int getRegUserDataSources(const char *path, int *count, char *names, int *elementCounts,
                                      bool *hasDescriptions, int *types);
    virtual int getRegUserData(const char *path, const char *source, int buf, int write, int *count,
                               double *data, char *descriptions);
    virtual int getAcquisitionLog(const char *path, int index, int64_t *timeStamp, char *text256);
    virtual int getAcquisitionLogBlock(const char *path, int offset, int count, int64_t *timeStamps,
                                       char *texts256);
    virtual int changePeakTableFromFile(const char *path, const char *sourcePath, int options,
                                        VmProgressCallback callback, void *user);
    virtual int closeFile(const char *path);
    // Takes no path, unlike closeFile.
    virtual int closeAll();

  protected:
    // Called with the call's name before each forwarded call.
    virtual void onCall(std::string_view /*name*/) {}
};

} // namespace corvix
