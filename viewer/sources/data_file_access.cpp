// SPDX-License-Identifier: GPL-3.0-or-later
#include "data_file_access.h"

#include "datafile.h"

namespace corvix {

// Reports the library function's name through onCall, then returns that function's status code
// unchanged. Every method below keeps this order, so an override of onCall sees each call even
// when the call then fails.
int DataFileAccess::getDescriptor(const char *path, TH5Descriptor *d)
{
    onCall("VmGetH5Descriptor");
    return VmGetH5Descriptor(path, d);
}

// group and name go to the library as given, and the integer result is written through value;
// callers go by the returned status.
int DataFileAccess::getIntAttribute(const char *path, const char *group, const char *name, int *value)
{
    onCall("VmGetIntAttributeFromH5");
    return VmGetIntAttributeFromH5(path, group, name, value);
}

int DataFileAccess::getUint64Attribute(const char *path, const char *group, const char *name, uint64_t *value)
{
    onCall("VmGetUint64AttributeFromH5");
    return VmGetUint64AttributeFromH5(path, group, name, value);
}

int DataFileAccess::getFloatAttribute(const char *path, const char *group, const char *name, float *value)
{
    onCall("VmGetFloatAttributeFromH5");
    return VmGetFloatAttributeFromH5(path, group, name, value);
}

int DataFileAccess::getDoubleAttribute(const char *path, const char *group, const char *name, double *value)
{
    onCall("VmGetDoubleAttributeFromH5");
    return VmGetDoubleAttributeFromH5(path, group, name, value);
}

// value256 is handed over without a size, so the caller's buffer must be as large as what the
// library writes.
int DataFileAccess::getStringAttribute(const char *path, const char *group, const char *name, char *value256)
{
    onCall("VmGetStringAttributeFromH5");
    return VmGetStringAttributeFromH5(path, group, name, value256);
}

// second picks the library's second-spectrum function, and onCall gets the name of the function
// actually called, so a watcher can tell the two apart. s1 to w2 are the segment, buf and write
// first/last indices in the order readSpectra passes them, all forwarded unchanged.
int DataFileAccess::getTofSpectrum(const char *path, bool second, float *out, int s1, int s2, int b1, int b2,
                                   int w1, int w2, bool linked, bool normalize)
{
    if (second) {
        onCall("VmGetTofSpectrum2FromH5");
        return VmGetTofSpectrum2FromH5(path, out, s1, s2, b1, b2, w1, w2, linked, normalize);
    }
    onCall("VmGetTofSpectrumFromH5");
    return VmGetTofSpectrumFromH5(path, out, s1, s2, b1, b2, w1, w2, linked, normalize);
}

// Dispatches on second as getTofSpectrum does; readSpectra sizes the out buffer by the peak count.
int DataFileAccess::getStickSpectrum(const char *path, bool second, float *out, int s1, int s2, int b1,
                                     int b2, int w1, int w2, bool linked, bool normalize)
{
    if (second) {
        onCall("VmGetStickSpectrum2FromH5");
        return VmGetStickSpectrum2FromH5(path, out, s1, s2, b1, b2, w1, w2, linked, normalize);
    }
    onCall("VmGetStickSpectrumFromH5");
    return VmGetStickSpectrumFromH5(path, out, s1, s2, b1, b2, w1, w2, linked, normalize);
}

// Unlike the other spectrum reads this fills doubles and takes no index range; readSumSpectra
// passes the cache array directly.
int DataFileAccess::getSumSpectrum(const char *path, bool second, double *out, bool normalize)
{
    if (second) {
        onCall("VmGetSumSpectrum2FromH5");
        return VmGetSumSpectrum2FromH5(path, out, normalize);
    }
    onCall("VmGetSumSpectrumFromH5");
    return VmGetSumSpectrumFromH5(path, out, normalize);
}

// label64 may be null: readXaxes passes nullptr when reading the second axis, so only the first
// read asks for the label.
int DataFileAccess::getSpecXaxis(const char *path, double *axis, int type, char *label64, double maxMass,
                                 int write)
{
    onCall("VmGetSpecXaxisFromH5");
    return VmGetSpecXaxisFromH5(path, axis, type, label64, maxMass, write);
}

// This and the three profile reads below dispatch on second the same way. Each takes a peak index
// and the ranges not named in the method: the segment profile gets buf and write ranges, and the
// buf-write profile only segments.
int DataFileAccess::getSegmentProfile(const char *path, bool second, float *out, int peak, int b1, int b2,
                                      int w1, int w2, bool linked)
{
    if (second) {
        onCall("VmGetSegmentProfile2FromH5");
        return VmGetSegmentProfile2FromH5(path, out, peak, b1, b2, w1, w2, linked);
    }
    onCall("VmGetSegmentProfileFromH5");
    return VmGetSegmentProfileFromH5(path, out, peak, b1, b2, w1, w2, linked);
}

int DataFileAccess::getBufProfile(const char *path, bool second, float *out, int peak, int s1, int s2, int w1,
                                  int w2)
{
    if (second) {
        onCall("VmGetBufProfile2FromH5");
        return VmGetBufProfile2FromH5(path, out, peak, s1, s2, w1, w2);
    }
    onCall("VmGetBufProfileFromH5");
    return VmGetBufProfileFromH5(path, out, peak, s1, s2, w1, w2);
}

int DataFileAccess::getWriteProfile(const char *path, bool second, float *out, int peak, int s1, int s2,
                                    int b1, int b2)
{
    if (second) {
        onCall("VmGetWriteProfile2FromH5");
        return VmGetWriteProfile2FromH5(path, out, peak, s1, s2, b1, b2);
    }
    onCall("VmGetWriteProfileFromH5");
    return VmGetWriteProfileFromH5(path, out, peak, s1, s2, b1, b2);
}

int DataFileAccess::getBufWriteProfile(const char *path, bool second, float *out, int peak, int s1, int s2)
{
    if (second) {
        onCall("VmGetBufWriteProfile2FromH5");
        return VmGetBufWriteProfile2FromH5(path, out, peak, s1, s2);
    }
    onCall("VmGetBufWriteProfileFromH5");
    return VmGetBufWriteProfileFromH5(path, out, peak, s1, s2);
}

// Offsets and counts for samples, segments, bufs and writes are forwarded as given, and out must
// hold the whole block the library writes.
int DataFileAccess::getTofData(const char *path, int sampleOffset, int sampleCount, int segOffset,
                               int segCount, int bufOffset, int bufCount, int writeOffset, int writeCount,
                               float *out)
{
    onCall("VmGetTofData");
    return VmGetTofData(path, sampleOffset, sampleCount, segOffset, segCount, bufOffset, bufCount,
                        writeOffset, writeCount, out);
}

int DataFileAccess::getPeakData(const char *path, int peakOffset, int peakCount, int segOffset, int segCount,
                                int bufOffset, int bufCount, int writeOffset, int writeCount, float *out)
{
    onCall("VmGetPeakData");
    return VmGetPeakData(path, peakOffset, peakCount, segOffset, segCount, bufOffset, bufCount, writeOffset,
                         writeCount, out);
}

// byteSize is in and out: readRawWaveforms sets it to its buffer's capacity in bytes, then reads
// it back as the byte count returned and clamps it to that capacity.
int DataFileAccess::readRawData(const char *path, int channel, int buf, int write, int *byteSize,
                                void *buffer)
{
    onCall("VmReadRawData");
    return VmReadRawData(path, channel, buf, write, byteSize, buffer);
}

int DataFileAccess::getTimingData(const char *path, int bufOffset, int bufCount, int writeOffset,
                                  int writeCount, double *times)
{
    onCall("VmGetTimingData");
    return VmGetTimingData(path, bufOffset, bufCount, writeOffset, writeCount, times);
}

int DataFileAccess::getPeakParameters(const char *path, TPeakPar *peak, int index)
{
    onCall("VmGetPeakParametersFromH5");
    return VmGetPeakParametersFromH5(path, peak, index);
}

int DataFileAccess::getPeakTable(const char *path, int offset, int count, TPeakPar *peaks)
{
    onCall("VmGetPeakTableFromH5");
    return VmGetPeakTableFromH5(path, offset, count, peaks);
}

// count is in and out: readMassCalibration passes the size of its 16-element array and clamps
// whatever comes back to 0..16.
int DataFileAccess::getMassCalibPar(const char *path, int segment, int buf, int write, int *mode, int *count,
                                    double *params)
{
    onCall("VmH5GetMassCalibPar");
    return VmH5GetMassCalibPar(path, segment, buf, write, mode, count, params);
}

int DataFileAccess::getRegUserDataSources(const char *path, int *count, char *names, int *elementCounts,
                                          bool *hasDescriptions, int *types)
{
    onCall("VmGetRegUserDataSourcesFromH5");
    return VmGetRegUserDataSourcesFromH5(path, count, names, elementCounts, hasDescriptions, types);
}

// count is in and out: readRegisteredData passes the size of the source's Data vector and null
// descriptions.
int DataFileAccess::getRegUserData(const char *path, const char *source, int buf, int write, int *count,
                                   double *data, char *descriptions)
{
    onCall("VmGetRegUserDataFromH5");
    return VmGetRegUserDataFromH5(path, source, buf, write, count, data, descriptions);
}

int DataFileAccess::getAcquisitionLog(const char *path, int index, int64_t *timeStamp, char *text256)
{
    onCall("VmGetAcquisitionLogFromH5");
    return VmGetAcquisitionLogFromH5(path, index, timeStamp, text256);
}

int DataFileAccess::getAcquisitionLogBlock(const char *path, int offset, int count, int64_t *timeStamps,
                                           char *texts256)
{
    onCall("VmGetAcquisitionLogBlockFromH5");
    return VmGetAcquisitionLogBlockFromH5(path, offset, count, timeStamps, texts256);
}

// The method drops the trailing 2 of the library function's name, but onCall reports the library's
// own name.
int DataFileAccess::changePeakTableFromFile(const char *path, const char *sourcePath, int options,
                                            VmProgressCallback callback, void *user)
{
    onCall("VmChangePeakTableFromFile2");
    return VmChangePeakTableFromFile2(path, sourcePath, options, callback, user);
}

// copyDataFile calls this before copying, and readSumSpectra calls it between failed sum-spectrum
// reads.
int DataFileAccess::closeFile(const char *path)
{
    onCall("VmCloseH5");
    return VmCloseH5(path);
}

int DataFileAccess::closeAll()
{
    onCall("VmCloseAll");
    return VmCloseAll();
}

} // namespace corvix
