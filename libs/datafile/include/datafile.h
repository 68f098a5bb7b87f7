/* SPDX-License-Identifier: GPL-3.0-or-later */
/* The data-file library: reads and writes the recorder's HDF5 data files.
   Every call takes the file path first and returns 4 on success, 9 for an answered size query or a
   too-small buffer, other codes (corvix_types.h) for failures. Files stay open between calls until
   VmCloseH5 or VmCloseAll. A file that a writer holds open (in this process or, through its file
   lock, in another one) is not opened: VM_BUSY. Segment, buf and write ranges are 0-based and
   inclusive. Output buffers are sized by the caller from the descriptor; every index and range is
   checked against the file. */
#pragma once

#include "corvix_types.h"

#include <stdbool.h>
#include <stdint.h>

#if defined(__GNUC__)
#define DATAFILE_API __attribute__((visibility("default")))
#else
#define DATAFILE_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The file descriptor record; byte offsets are part of the interface. */
typedef struct TH5Descriptor
{
    int32_t NbrSamples;    /* 0 */
    int32_t NbrPeaks;      /* 4 */
    int32_t NbrWaveforms;  /* 8 */
    int32_t NbrSegments;   /* 12 */
    int32_t NbrBlocks;     /* 16 */
    int32_t NbrMemories;   /* 20 */
    int32_t NbrBufs;       /* 24 */
    int32_t NbrWrites;     /* 28: complete writes */
    int32_t NbrLogEntries; /* 32 */
    uint8_t SecondTof;     /* 36; flags: non-zero = set */
    uint8_t HasSumSpectrum;
    uint8_t HasSumSpectrum2; /* 38 */
    uint8_t HasBufTimes;     /* 39 */
    uint8_t HasTofData;      /* 40 */
    uint8_t HasTofData2;
    uint8_t HasPeakData;
    uint8_t HasPeakData2;
    uint8_t HasPeakTable; /* 44 */
    uint8_t VariableNbrMemories;
    uint8_t Reserved46[2];
    uint8_t HasAutoMassCalib; /* 48 */
    uint8_t Reserved49;
    uint8_t HasCh1RawData; /* 50 */
    uint8_t HasCh2RawData;
    uint8_t HasRawDataDesc;
    uint8_t HasOtherSpectrumData;
    int16_t SegmentInterleave; /* 54 */
    uint8_t Reserved56[4];
    int32_t DaqHardware; /* 60 */
    int32_t DaqHardwareMode;
    int32_t MassCalibMode;
    int32_t MassCalibMode2;
    int32_t NbrCalibParams;
    int32_t NbrCalibParams2; /* 80 */
    uint8_t Reserved84[4];
    double CalibParams[16];  /* 88 */
    double CalibParams2[16]; /* 216 */
    double TofPeriod;        /* 344, seconds */
    double BlockPeriod;      /* 352, seconds */
    float SampleInterval;    /* 360, seconds */
    float SingleIonSignal;   /* 364 */
    float SingleIonSignal2;  /* 368 */
} TH5Descriptor;

/* Units of VmGetSpecXaxisFromH5. */
enum {
    VM_XAXIS_MASS2 = -1, /* mass by the TOF-2 calibration */
    VM_XAXIS_SAMPLE = 0,
    VM_XAXIS_MASS = 1,
    VM_XAXIS_TOF_US = 2,
    VM_XAXIS_FREQUENCY_KHZ = 3
};

/* Option word of the peak-table writers: compression level 0..9 in the low byte, then custom
   chunking and the dimensions a chunk spans in full. */
enum {
    VM_OPT_COMPRESSION_MASK = 0xFF,
    VM_OPT_CUSTOM_CHUNK = 256,
    VM_OPT_CHUNK_PEAKS = 512,
    VM_OPT_CHUNK_SEGMENTS = 1024,
    VM_OPT_CHUNK_BUFS = 2048,
    VM_OPT_CHUNK_WRITES = 4096
};

/* Opens a file for reading and inflates its peak data into the library's chunk cache (as much of it
   as the cache holds), so that the first reads of the file are served from memory. Meant for a
   second thread while the caller starts up: every call of the library waits for it. Returns the
   code of opening the file, the one every other call on the file would give. */
DATAFILE_API int VmPrefetchH5(const char *path);

/* Descriptor and attributes. Text outputs hold 256 bytes and are always NUL-terminated. */
DATAFILE_API int VmGetH5Descriptor(const char *path, TH5Descriptor *descriptor);
DATAFILE_API int VmGetIntAttributeFromH5(const char *path, const char *group, const char *name, int *value);
DATAFILE_API int VmGetUint64AttributeFromH5(const char *path, const char *group, const char *name,
                                            uint64_t *value);
DATAFILE_API int VmGetFloatAttributeFromH5(const char *path, const char *group, const char *name,
                                           float *value);
DATAFILE_API int VmGetDoubleAttributeFromH5(const char *path, const char *group, const char *name,
                                            double *value);
DATAFILE_API int VmGetStringAttributeFromH5(const char *path, const char *group, const char *name,
                                            char *value);

/* Spectra. normalize: average over the spectra of the range instead of their sum. linked: bufs and
   writes form one sequence from (writeStart, bufStart) to (writeEnd, bufEnd). */
DATAFILE_API int VmGetTofSpectrumFromH5(const char *path, float *spectrum, int segStart, int segEnd,
                                        int bufStart, int bufEnd, int writeStart, int writeEnd, bool linked,
                                        bool normalize);
DATAFILE_API int VmGetTofSpectrum2FromH5(const char *path, float *spectrum, int segStart, int segEnd,
                                         int bufStart, int bufEnd, int writeStart, int writeEnd, bool linked,
                                         bool normalize);
DATAFILE_API int VmGetStickSpectrumFromH5(const char *path, float *sticks, int segStart, int segEnd,
                                          int bufStart, int bufEnd, int writeStart, int writeEnd, bool linked,
                                          bool normalize);
DATAFILE_API int VmGetStickSpectrum2FromH5(const char *path, float *sticks, int segStart, int segEnd,
                                           int bufStart, int bufEnd, int writeStart, int writeEnd,
                                           bool linked, bool normalize);
DATAFILE_API int VmGetSumSpectrumFromH5(const char *path, double *spectrum, bool normalize);
DATAFILE_API int VmGetSumSpectrum2FromH5(const char *path, double *spectrum, bool normalize);
/* label: 64 bytes or null. maxMass > 0 clamps mass values above it. write selects the calibration. */
DATAFILE_API int VmGetSpecXaxisFromH5(const char *path, double *axis, int type, char *label, double maxMass,
                                      int write);

/* Profiles: sums over the collapsed ranges, peaks fastest; peak -1 = all peaks. */
DATAFILE_API int VmGetSegmentProfileFromH5(const char *path, float *profile, int peak, int bufStart,
                                           int bufEnd, int writeStart, int writeEnd, bool linked);
DATAFILE_API int VmGetSegmentProfile2FromH5(const char *path, float *profile, int peak, int bufStart,
                                            int bufEnd, int writeStart, int writeEnd, bool linked);
DATAFILE_API int VmGetBufProfileFromH5(const char *path, float *profile, int peak, int segStart, int segEnd,
                                       int writeStart, int writeEnd);
DATAFILE_API int VmGetBufProfile2FromH5(const char *path, float *profile, int peak, int segStart, int segEnd,
                                        int writeStart, int writeEnd);
DATAFILE_API int VmGetWriteProfileFromH5(const char *path, float *profile, int peak, int segStart, int segEnd,
                                         int bufStart, int bufEnd);
DATAFILE_API int VmGetWriteProfile2FromH5(const char *path, float *profile, int peak, int segStart,
                                          int segEnd, int bufStart, int bufEnd);
/* One point per buf of every write (index write * NbrBufs + buf). */
DATAFILE_API int VmGetBufWriteProfileFromH5(const char *path, float *profile, int peak, int segStart,
                                            int segEnd);
DATAFILE_API int VmGetBufWriteProfile2FromH5(const char *path, float *profile, int peak, int segStart,
                                             int segEnd);

/* Blocks by start and count per dimension, in file order (writes, bufs, segments, then peaks or
   samples fastest). */
DATAFILE_API int VmGetPeakData(const char *path, int peakOffset, int peakCount, int segOffset, int segCount,
                               int bufOffset, int bufCount, int writeOffset, int writeCount, float *data);
DATAFILE_API int VmGetPeakData2(const char *path, int peakOffset, int peakCount, int segOffset, int segCount,
                                int bufOffset, int bufCount, int writeOffset, int writeCount, float *data);
DATAFILE_API int VmGetTofData(const char *path, int sampleOffset, int sampleCount, int segOffset,
                              int segCount, int bufOffset, int bufCount, int writeOffset, int writeCount,
                              float *data);
DATAFILE_API int VmGetTofData2(const char *path, int sampleOffset, int sampleCount, int segOffset,
                               int segCount, int bufOffset, int bufCount, int writeOffset, int writeCount,
                               float *data);
/* Raw waveforms of one buf (all segments); byteSize in: buffer size, out: bytes needed/written.
   A null buffer or a short size gives 9 with the size. */
DATAFILE_API int VmReadRawData(const char *path, int channel, int buf, int write, int *byteSize,
                               void *buffer);

/* Buf times in seconds since the acquisition start, writes outer, bufs inner. */
DATAFILE_API int VmGetTimingData(const char *path, int bufOffset, int bufCount, int writeOffset,
                                 int writeCount, double *times);
DATAFILE_API int VmGetBufTimeFromH5(const char *path, double *time, int buf, int write);

/* Peak table entry; peak -1 copies the whole table. */
DATAFILE_API int VmGetPeakParametersFromH5(const char *path, TPeakPar *peak, int index);
/* Peak table entries offset .. offset + count - 1 in one call (count 0 is allowed). */
DATAFILE_API int VmGetPeakTableFromH5(const char *path, int offset, int count, TPeakPar *peaks);
/* Calibration of a write (-1: the file's own); count in: room in params, out: parameter count. */
DATAFILE_API int VmH5GetMassCalibPar(const char *path, int segment, int buf, int write, int *mode, int *count,
                                     double *params);

/* Registered user data. Sources: count in: room, out: number of sources; names count x 256 bytes.
   Null buffers or too little room give 9 with the count. */
DATAFILE_API int VmGetRegUserDataSourcesFromH5(const char *path, int *count, char *names, int *elementCounts,
                                               bool *hasDescriptions, int *types);
/* Values of one source at a buf and write; descriptions (count x 256 bytes) optional. */
DATAFILE_API int VmGetRegUserDataFromH5(const char *path, const char *source, int buf, int write, int *count,
                                        double *data, char *descriptions);

/* Acquisition log: 4 while the index exists; text 256 bytes. */
DATAFILE_API int VmGetAcquisitionLogFromH5(const char *path, int index, int64_t *timeStamp, char *text);
/* Entries offset .. offset + count - 1 (within NbrLogEntries) in one call: count time stamps and
   count x 256 bytes of text (count 0 is allowed). */
DATAFILE_API int VmGetAcquisitionLogBlockFromH5(const char *path, int offset, int count, int64_t *timeStamps,
                                                char *texts);

/* Writers. */
DATAFILE_API int VmH5AddLogEntry(const char *path, const char *text, int64_t timeStamp);
DATAFILE_API int VmChangePeakTable2(const char *path, const TPeakPar *peaks, int nbrPeaks, int options,
                                    VmProgressCallback callback, void *user);
DATAFILE_API int VmChangePeakTableFromFile2(const char *path, const char *sourcePath, int options,
                                            VmProgressCallback callback, void *user);
DATAFILE_API int VmMultiPeakFitIntegration(const char *path, int options, VmProgressCallback callback,
                                           void *user);
/* labels: nbrPoints x 256 bytes, or null. */
DATAFILE_API int VmH5SetMassCalibEx(const char *path, int mode, int nbrParams, const double *params,
                                    int nbrPoints, const double *masses, const double *timebins,
                                    const double *weights, const char *labels);
/* The resolving-power model R(m) behind the peak borders: the float attributes "MassCalibration
   R0", "MassCalibration m0" and "MassCalibration dm" of /FullSpectra. 7 for a non-finite value. */
DATAFILE_API int VmH5SetResolutionParams(const char *path, float R0, float m0, float dm);
/* Calibration of one write (segment and buf are -1: the whole write); statistics optional. */
DATAFILE_API int VmH5SetMassCalibDynamic(const char *path, int segment, int buf, int write, int nbrParams,
                                         const double *params, int nbrStats, const double *stats);
/* Calibrations of writes firstWrite .. firstWrite + count - 1 in one call: count rows of 17 doubles
   (parameter count, p1 .. p16; a count below 1 leaves that write as it is) and, when nbrStats > 0,
   nbrStats statistics per write, write after write. */
DATAFILE_API int VmH5SetMassCalibDynamicBlock(const char *path, int firstWrite, int count, const double *rows,
                                              int nbrStats, const double *stats);
DATAFILE_API int VmCloseH5(const char *path);
DATAFILE_API int VmCloseAll(void);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
#include <cstddef>
static_assert(offsetof(TH5Descriptor, NbrSamples) == 0);
static_assert(offsetof(TH5Descriptor, NbrPeaks) == 4);
static_assert(offsetof(TH5Descriptor, NbrWaveforms) == 8);
static_assert(offsetof(TH5Descriptor, NbrSegments) == 12);
static_assert(offsetof(TH5Descriptor, NbrBlocks) == 16);
static_assert(offsetof(TH5Descriptor, NbrMemories) == 20);
static_assert(offsetof(TH5Descriptor, NbrBufs) == 24);
static_assert(offsetof(TH5Descriptor, NbrWrites) == 28);
static_assert(offsetof(TH5Descriptor, NbrLogEntries) == 32);
static_assert(offsetof(TH5Descriptor, SecondTof) == 36);
static_assert(offsetof(TH5Descriptor, HasSumSpectrum) == 37);
static_assert(offsetof(TH5Descriptor, HasBufTimes) == 39);
static_assert(offsetof(TH5Descriptor, HasTofData) == 40);
static_assert(offsetof(TH5Descriptor, HasTofData2) == 41);
static_assert(offsetof(TH5Descriptor, HasPeakData) == 42);
static_assert(offsetof(TH5Descriptor, HasPeakData2) == 43);
static_assert(offsetof(TH5Descriptor, VariableNbrMemories) == 45);
static_assert(offsetof(TH5Descriptor, HasAutoMassCalib) == 48);
static_assert(offsetof(TH5Descriptor, HasCh1RawData) == 50);
static_assert(offsetof(TH5Descriptor, HasCh2RawData) == 51);
static_assert(offsetof(TH5Descriptor, HasRawDataDesc) == 52);
static_assert(offsetof(TH5Descriptor, HasOtherSpectrumData) == 53);
static_assert(offsetof(TH5Descriptor, SegmentInterleave) == 54);
static_assert(offsetof(TH5Descriptor, DaqHardware) == 60);
static_assert(offsetof(TH5Descriptor, DaqHardwareMode) == 64);
static_assert(offsetof(TH5Descriptor, MassCalibMode) == 68);
static_assert(offsetof(TH5Descriptor, MassCalibMode2) == 72);
static_assert(offsetof(TH5Descriptor, NbrCalibParams) == 76);
static_assert(offsetof(TH5Descriptor, NbrCalibParams2) == 80);
static_assert(offsetof(TH5Descriptor, CalibParams) == 88);
static_assert(offsetof(TH5Descriptor, CalibParams2) == 216);
static_assert(offsetof(TH5Descriptor, TofPeriod) == 344);
static_assert(offsetof(TH5Descriptor, BlockPeriod) == 352);
static_assert(offsetof(TH5Descriptor, SampleInterval) == 360);
static_assert(offsetof(TH5Descriptor, SingleIonSignal) == 364);
static_assert(offsetof(TH5Descriptor, SingleIonSignal2) == 368);
#endif
