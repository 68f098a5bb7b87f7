// SPDX-License-Identifier: GPL-3.0-or-later
// Wire and shared-memory layout spoken between the acquisition library and a recorder.
// docs/acquisition-protocol.md is the prose version of this file; keep the two in step.
#pragma once

#include "acquisition.h"

#include <cstddef>
#include <cstdint>

namespace corvix::acq {

constexpr uint32_t kControlMagic = 0x41585643; // "CVXA" in memory order
constexpr uint32_t kDataMagic = 0x44585643;    // "CVXD"
constexpr uint32_t kMessageMagic = 0x4d585643; // "CVXM"
constexpr uint32_t kProtocolVersion = 1;

// Arrays of the data segment. Element sizes are fixed per array and checked by the client.
enum class ArrayId : uint32_t {
    SumSpectrum,
    SumSpectrum2,
    TofData,
    TofData2,
    PeakData,
    PeakData2,
    BufTimes,
    BufWaveforms, // double per buf of the current write: extractions summed into it so far
    MassAxis,     // double per sample: mass of TOF 1
    MassAxis2,
    PeakTable, // TPeakPar per peak
    Raw32Ch1,
    Raw16Ch1,
    Raw8Ch1,
    Raw32Ch2,
    Raw16Ch2,
    Raw8Ch2,
    Count
};
constexpr std::size_t kArrayCount = static_cast<std::size_t>(ArrayId::Count);

// Element size of each array, in ArrayId order.
constexpr uint32_t kArrayElemSize[kArrayCount] = {8, 8, 4, 4, 4, 4, 8, 8, 8, 8, 76, 4, 2, 1, 4, 2, 1};

struct ArrayRef
{
    uint64_t offset; // bytes from the start of the data segment; 0 = absent
    uint64_t count;  // elements
};

// Start of the control segment. Fields from `desc` on are written inside the sequence lock:
// the recorder makes `seq` odd, writes, makes it even again. The data segment's arrays are
// covered by the same lock.
struct ControlHeader
{
    uint32_t magic;
    uint32_t version;
    uint32_t headerSize;
    uint32_t descriptorSize;
    uint64_t totalSize;      // size of the control segment
    uint32_t seq;            // sequence lock (atomic)
    uint32_t dataEvent;      // incremented once per publication of new data; futex word (atomic)
    uint32_t daqActive;      // 1 while acquiring (atomic)
    uint32_t manualContinue; // 1 while waiting for a continue (atomic)
    int32_t recorderPid;
    uint32_t dataGeneration; // names the data segment; 0 = none yet
    uint64_t dataSize;       // size of the data segment
    int64_t publishTimeNs;   // CLOCK_MONOTONIC time of the last publication
    TAcqDescriptor desc;
    double sumExtractions;  // extractions summed into SumSpectrum
    double sumExtractions2; // likewise for SumSpectrum2
    int32_t massCalibMode2;
    int32_t nbrMassCalibParams2;
    double massCalibParams2[16];
    double massZeroSample;  // sample index of mass 0 (start of the flight-time axis), TOF 1
    double massZeroSample2; // likewise for TOF 2
    ArrayRef arrays[kArrayCount];
};

struct DataHeader
{
    uint32_t magic;
    uint32_t version;
    uint32_t generation;
    uint32_t reserved;
    uint64_t size;
};

// Control requests. Each connection carries one request and one reply.
enum class Op : uint16_t {
    Start = 1,
    Stop,
    Continue,
    Show, // i32 window 0..5
    OnDemandCalib,
    SetMassCalib,
    Close,
    AddLog,
    Register,
    Unregister,
    Update,
    Read,
    ListSources,
    GetDesc,
    GetParamInt,
};

struct MessageHeader
{
    uint32_t magic;
    uint16_t version;
    uint16_t op;
    int32_t status;  // reply: return code
    uint32_t length; // payload bytes that follow
};

constexpr uint32_t kMaxMessage = 1u << 20;
constexpr int kMaxSources = 256;
constexpr int kMaxElements = 1024;
constexpr int kTextSlot = 256; // names, descriptions, log texts
constexpr int kMaxCalibPoints = 1000;

} // namespace corvix::acq
