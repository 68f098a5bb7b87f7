/* SPDX-License-Identifier: GPL-3.0-or-later */
/* The acquisition library: the client side of a running recorder (corvixrec-sim or a real one).
   The recorder publishes its current acquisition in POSIX shared memory and answers control
   requests on a Unix-domain socket; docs/acquisition-protocol.md describes both.

   Return codes are those of corvix_types.h: 4 (VM_SUCCESS) on success, 9 (VM_SIZE) for an answered
   size query or a buffer that is too small, other codes for failures. A recorder that is not
   running makes every call fail with VM_NOT_AVAILABLE (VmStartAcquisition: 0) within the time-out
   set by VmSetTimeout; no call ever blocks longer than its time-out.

   Which recorder is addressed follows the session name in the environment variable
   CORVIX_SESSION (letters, digits, '-', '_' and '.', at most 64 characters; default "default").
   All calls may be made from one thread at a time. */
#pragma once

#include "corvix_types.h"

#include <stdint.h>

#if defined(__GNUC__)
#define ACQ_API __attribute__((visibility("default")))
#else
#define ACQ_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Result of VmStartAcquisition when the recorder accepted the start but the acquisition did not
   become active within the time-out. */
#define VM_ACQ_START_PENDING 8

/* Registered user-data source types reported by VmGetRegUserDataSources. */
#define VM_REGDATA_PER_BUF 0
#define VM_REGDATA_PER_WRITE 1

/* Descriptor of the running (or last) acquisition. Counters describe the data last published:
   after a completed buf iMemory, iBlock, iWaveform and RepetitionCounter are 0 and iBuf/iWrite
   name that buf; while a buf is in progress they name the last waveform summed into it. */
typedef struct TAcqDescriptor
{
    int32_t NbrSamples;
    int32_t NbrRawSamples;
    int32_t NbrPeaks;
    int32_t NbrWaveforms; /* extractions summed into one segment per block */
    int32_t NbrSegments;
    int32_t NbrBlocks;
    int32_t NbrMemories;
    int32_t NbrBufs;
    int32_t NbrWrites;
    int32_t NbrRuns;
    int32_t iWaveform;
    int32_t iBlock;
    int32_t iMemory;
    int32_t iBuf;
    int32_t iWrite;
    int32_t iRun;
    int32_t TotalBufsProcessed; /* completed bufs of this acquisition, over all runs */
    int32_t BufsCompleted;      /* completed bufs in the current run's data file */
    int32_t BufsPerRun;         /* NbrBufs * NbrWrites */
    int32_t BufsInRun;          /* completed bufs of the current run */
    int32_t RawDataOffset;      /* end of the last block in the raw-waveform buffers (elements) */
    float SampleInterval;       /* s */
    int32_t TofPeriod;          /* ns */
    int32_t NbrRepetitions;     /* how often the memories of a buf are acquired */
    int64_t BlockPeriod;        /* ns */
    int64_t BlockPulseDelay;    /* ns */
    int64_t BlockDelay;         /* ns */
    float SingleIonSignal;      /* mV ns */
    int32_t MassCalibMode;
    int32_t NbrMassCalibParams;
    int32_t Reserved0;
    double MassCalibParams[16];
    float MassCalibR0;
    float MassCalibDm;
    float MassCalibM0;
    uint8_t SecondTof;
    char CurrentDataFile[256]; /* NUL-terminated; empty when no file is written */
    uint8_t SegmentInterleave;
    uint16_t RepetitionCounter;
    int32_t DaqHardware;
    int32_t DaqHardwareMode;
    int32_t PeakUpdateMode;
    int32_t Reserved2;
    int64_t AcquisitionTimeZero; /* 100-ns units since 1601-01-01 UTC */
    int32_t TofSpectrumReady;    /* 0 nothing, 2 sum spectrum, 4 sum and TOF spectra */
    int32_t Reserved3;
} TAcqDescriptor;

/* Pointers into the shared memory, read-only, each with its element count (0 and null when the
   recorder does not publish that array). They stay valid until the next call that hands out
   pointers, or until VmReleaseSharedMemory when taken with hold = 1.
   Layouts: SumSpectrum[NbrSamples]; TofData[(buf * NbrSegments + segment) * NbrSamples + i]
   (sums over the waveforms acquired so far); PeakData[(buf * NbrSegments + segment) * NbrPeaks +
   peak] (ions per extraction); BufTimes[write * NbrBufs + buf] (s since the acquisition start);
   raw waveform buffers of the last block per channel, segment-major. */
typedef struct TAcqShMemPointers
{
    const double *SumSpectrum;
    const double *SumSpectrum2;
    const float *TofData;
    const float *TofData2;
    const float *PeakData;
    const float *PeakData2;
    const double *BufTimes;
    const uint32_t *RawData32Ch1;
    const uint16_t *RawData16Ch1;
    const int8_t *RawData8Ch1;
    const uint32_t *RawData32Ch2;
    const uint16_t *RawData16Ch2;
    const int8_t *RawData8Ch2;
    int64_t SumSpectrumLen;
    int64_t SumSpectrum2Len;
    int64_t TofDataLen;
    int64_t TofData2Len;
    int64_t PeakDataLen;
    int64_t PeakData2Len;
    int64_t BufTimesLen;
    int64_t RawData32Ch1Len;
    int64_t RawData16Ch1Len;
    int64_t RawData8Ch1Len;
    int64_t RawData32Ch2Len;
    int64_t RawData16Ch2Len;
    int64_t RawData8Ch2Len;
} TAcqShMemPointers;

/* ---- Recorder and acquisition state ----------------------------------------------------------- */
ACQ_API int VmCorvixRunning(void);                  /* 1 while the recorder runs, else 0 */
ACQ_API int VmDaqActive(void);                      /* 1 while an acquisition runs, else 0 */
ACQ_API int VmManualContinueNeeded(void);           /* 1 while the acquisition waits for a continue */
ACQ_API int VmSetTimeout(int timeoutMs);            /* time-out of every later call, 1..600000 ms */
ACQ_API int VmGetDaqParameterInt(const char *name); /* recorder parameter; 0 when unknown */
ACQ_API int VmCleanupDll(void);                     /* drops every mapping and pointer */
/* Path of the currentAcquisition.ini that the recorder of this session writes when it starts
   (the settings a viewer cannot read from the shared memory); the file need not exist yet.
   path: size bytes, NUL-terminated; VM_SIZE when too small, VM_NOT_AVAILABLE when the session's
   private folder is unusable. */
ACQ_API int VmGetAcquisitionIniPath(char *path, int size);

/* ---- Descriptor and shared memory ------------------------------------------------------------- */
ACQ_API int VmGetDescriptor(TAcqDescriptor *desc);
/* Waits up to timeoutMs for data published after the previous successful wait (or after the
   library first saw this acquisition). 4 = new data (desc and ptrs filled; either may be null),
   VM_TIMEOUT = nothing new, other codes = failure. */
ACQ_API int VmWaitForNewData(int timeoutMs, TAcqDescriptor *desc, TAcqShMemPointers *ptrs, int hold);
/* Pointers of the current data; when the recorder has ended, those of its last data as long as
   this process still holds them. */
ACQ_API int VmGetSharedMemory(TAcqShMemPointers *ptrs, int hold);
ACQ_API int VmReleaseSharedMemory(void);
ACQ_API int VmGetPeakParameters(TPeakPar *peak, int index);

/* ---- Copies out of the shared memory (consistent snapshots) ----------------------------------- */
/* The arrays these fill are sized from the descriptor (NbrSamples, NbrPeaks, NbrSegments) that
   VmGetDescriptor or VmWaitForNewData handed out last. When the data in shared memory no longer
   have those dimensions (a new acquisition, a restarted recorder) they write nothing and answer
   VM_SIZE: read the descriptor again and size the arrays from it. */
/* type 0 sample index, 1 mass (Th), 2 time of flight from the sample of mass 0 (us), 3 frequency
   (kHz), -1 mass of TOF 2; labels as the data-file library gives them.
   label: 64 bytes or null. maxMass > 0 clamps mass values above it. */
ACQ_API int VmGetSpecXaxisFromShMem(double *axis, int type, char *label, double maxMass);
/* normalize = 1 divides by the number of extractions summed. */
ACQ_API int VmGetSumSpectrumFromShMem(double *spectrum, int normalize);
ACQ_API int VmGetSumSpectrum2FromShMem(double *spectrum, int normalize);
/* Sum over segments segStart..segEnd of one buf; normalize = 1 gives the mean per extraction. */
ACQ_API int VmGetTofSpectrumFromShMem(float *spectrum, int segStart, int segEnd, int buf, int normalize);
ACQ_API int VmGetTofSpectrum2FromShMem(float *spectrum, int segStart, int segEnd, int buf, int normalize);
/* Peak values summed over segments segStart..segEnd of one buf; normalize = 1 averages them. */
ACQ_API int VmGetStickSpectrumFromShMem(float *sticks, int normalize, int segStart, int segEnd, int buf);
ACQ_API int VmGetStickSpectrum2FromShMem(float *sticks, int normalize, int segStart, int segEnd, int buf);
/* One peak over all segments of a buf (profile[NbrSegments]); peak -1 gives all peaks,
   peaks fastest (profile[NbrSegments * NbrPeaks]). */
ACQ_API int VmGetSegmentProfileFromShMem(float *profile, int peak, int buf);
ACQ_API int VmGetSegmentProfile2FromShMem(float *profile, int peak, int buf);
ACQ_API int VmGetBufTimeFromShMem(double *time, int buf, int write);

/* ---- Acquisition control ---------------------------------------------------------------------- */
/* 4 = active, VM_ACQ_START_PENDING = accepted but not active yet, 0 = no recorder, else failure. */
ACQ_API int VmStartAcquisition(void);
ACQ_API int VmStopAcquisition(void);
ACQ_API int VmContinueAcquisition(void);
ACQ_API int VmCloseCorvixRec(void);
ACQ_API int VmShowDaqWindow(void);
ACQ_API int VmShowBasicTiming(void);
ACQ_API int VmShowAdvTiming(void);
ACQ_API int VmShowFilesPaths(void);
ACQ_API int VmShowMassCalib(void);
ACQ_API int VmShowHdf5Config(void);
/* action 0 arms, 1 executes; only while PeakUpdateMode is 3. */
ACQ_API int VmOnDemandMassCalibration(int action);
/* New calibration from points: nbrPoints masses, timebins, weights and labels (nbrPoints blocks
   of 256 bytes). Parameters (nbrParams, params) are taken instead when nbrPoints is 0. */
ACQ_API int VmSetMassCalibEx(int mode, int nbrParams, const double *params, int nbrPoints,
                             const double *masses, const double *timebins, const double *weights,
                             const char *labels);
/* Log entry of the running acquisition; timeStamp in 100-ns units since 1601-01-01 UTC. */
ACQ_API int VmAddLogEntry(const char *text, int64_t timeStamp);

/* ---- Registered user data --------------------------------------------------------------------- */
/* descriptions: nbrElements blocks of 256 bytes, or null. compressionLevel 0..9. */
ACQ_API int VmRegisterUserDataBuf(const char *name, int nbrElements, const char *descriptions,
                                  int compressionLevel);
ACQ_API int VmRegisterUserDataWrite(const char *name, int nbrElements, const char *descriptions,
                                    int compressionLevel);
ACQ_API int VmUnregisterUserData(const char *name);
/* Delivers new values without waiting for the recorder to take them (4 once sent); values of an
   unknown source or with the wrong count are dropped by the recorder. */
ACQ_API int VmUpdateUserData(const char *name, int nbrElements, const double *data);
ACQ_API int VmReadRegUserData(const char *name, int nbrElements, double *data);
/* *count holds the capacity of the three arrays (names: count blocks of 256 bytes); too small
   or null arrays answer VM_SIZE with the number of sources in *count. */
ACQ_API int VmGetRegUserDataSources(int *count, char *names, int *nbrElements, int *types);
/* *count holds the capacity in 256-byte blocks; too small answers VM_SIZE with the count. */
ACQ_API int VmGetRegUserDataDesc(const char *name, int *count, char *descriptions);

#ifdef __cplusplus
}
#endif
