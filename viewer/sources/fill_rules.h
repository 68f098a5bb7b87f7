// SPDX-License-Identifier: GPL-3.0-or-later
// Small rules shared by the file and live fills: clamping the selection, counting the bufs of a
// selection, the segment axis, the date-time axis and the x values of sticks and raw waveforms.
#pragma once

#include "viewer_globals.h"

#include <cstdint>

namespace corvix {

// Clamps the six selection indices into the dimensions, writing one debug line per correction
// with the given prefix (e.g. "TMainForm::FillDynamicArraysFromFile(): "). A segment range end
// below its start is raised to the start. The buf range end is raised to the buf start; with
// linked bufs and writes the pair is compared as write * NbrBufs + buf, so a range running into
// the next write is kept. A write range end below its start is raised silently.
void clampSelection(TViewerGlobals &v, const char *prefix);

// Bufs in the selection: with linked bufs and writes the bufs from (CurrentWrite, CurrentBuf) to
// (WriteAvgEnd, BufAvgEnd), otherwise the buf count times the write count. At least 1.
int64_t bufsInSelection(const TViewerGlobals &v);

// Start of segment s in nanoseconds from the block start: s * NbrWaveforms * TofPeriod /
// SegmentInterleave in 64-bit integer arithmetic, the divisor taken as at least 1.
int64_t segmentStartNs(int64_t s, const TViewerGlobals &v);

// Value of segment s on the segment axis by SegmentAxisMode: 0 the index, 1 ms from the block
// start, 2 ms to the block end.
double segmentAxisValue(int64_t s, const TViewerGlobals &v);

// Day number (days since 1899-12-30) of a time stamp in 100-ns units since 1601-01-01.
double dateTimeZero(uint64_t acquisitionTimeZero);

// True when the encoding parameters of a buf describe exactly `segments` segments. The decoder
// works on as many segments as the parameters say, so profiles of any other length must not be
// handed to it.
bool imsSequenceFits(int32_t seqPar1, int32_t seqPar2, int64_t segments);

// x position of a peak's stick bar in the unit of XAxisType, by the TOF 1 or TOF 2 calibration:
// the spectrum display's own unit conversion, so a bar stands on its peak in every unit.
double stickAxisPosition(const TViewerGlobals &v, double mass, bool second);

// x value of raw-waveform sample `sample` in the unit of XAxisType (TOF 1 calibration), by the same
// conversion; on the mass axis limited to MaxMass as the spectrum's mass axis is.
double rawAxisValue(const TViewerGlobals &v, int64_t sample);

} // namespace corvix
