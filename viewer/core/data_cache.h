// SPDX-License-Identifier: GPL-3.0-or-later
// The arrays the displays draw: spectra, sticks, profiles with their axes, image and math traces.
// One instance, owned by the main window; filled from a data file or from the live acquisition.
#pragma once

#include "viewer_globals.h"

#include <array>
#include <cstdint>
#include <vector>

namespace corvix {

using Array1 = std::vector<double>;
using Array2 = std::vector<std::vector<double>>;

inline constexpr int kMathTraceCount = 5;

struct TDataCache
{
    Array1 SpecXaxis, SpecXaxis2;
    Array1 SumSpectrum, SumSpectrum2;
    Array1 SumSpectrumAtReset, SumSpectrum2AtReset;
    int64_t SpectraAtReset = 0;
    int64_t SpectraTotal = 0;
    Array1 BackgroundSpectrum;
    Array1 BackgroundSticks;
    Array1 TofSpectrum, TofSpectrum2;
    Array1 RawXaxis, RawCh1, RawCh2;
    // Raised by every writer of the x array named (a rewrite in place too), so that what a display
    // derives from an axis (whether it ascends, where its pixel columns end) is kept while only
    // the spectra over it change.
    uint64_t SpecXaxisGeneration = 0, SpecXaxis2Generation = 0, RawXaxisGeneration = 0;
    Array1 StickX, StickY, StickX2, StickY2;
    // Per-peak work arrays of the spectrum display: centre, height and half-width of each peak's
    // integration interval.
    Array1 BorderX, BorderY, BorderHalfWidth;
    Array2 SegmentProfiles, SegmentProfilesAll;
    Array1 SegmentXaxis;
    Array2 BufProfiles;
    Array1 BufXaxis;
    Array2 WriteProfiles;
    Array1 WriteXaxis;
    std::array<Array1, kMathTraceCount> MathTraceSegment, MathTraceBuf, MathTraceWrite;
    Array1 ImageX, ImageY, ImageZ;
    int32_t ImageWidth = 0;
    int32_t ImageHeight = 0;
};

// Sizes every cache array for the dimensions in v (see the rules in data_cache.cpp). The image
// display's own size is used for ImageType 4. Returns false when an allocation fails, a
// dimension is negative or the arrays would need more than cacheByteLimit() (then before any
// array is touched); after a failed allocation the arrays are in an unspecified but consistent
// (indexable by their own sizes) state and must not be filled.
bool AllocateDynamicArrays(TDataCache &cache, const TViewerGlobals &v, int32_t imageDisplayWidth = 0,
                           int32_t imageDisplayHeight = 0);

// Bytes the arrays take once sized for v; saturates instead of overflowing.
uint64_t cacheBytesFor(const TViewerGlobals &v, int32_t imageDisplayWidth = 0,
                       int32_t imageDisplayHeight = 0);
// The most the arrays may take: half the physical memory, or of a lower memory limit of the
// control group or the process. Beyond it the machine would swap for minutes before an
// allocation failed, if it failed at all.
uint64_t cacheByteLimit();
// Puts a lower ceiling on cacheByteLimit() for this process (0 removes it): the fuzzers model a
// small machine with it, so that a file declaring gigabytes is refused instead of allocated.
void setCacheByteCeiling(uint64_t bytes);

// Image size for an image type, as (width, height).
struct ImageSize
{
    int64_t Width = 0;
    int64_t Height = 0;
};
ImageSize imageSizeFor(const TViewerGlobals &v, int32_t imageDisplayWidth, int32_t imageDisplayHeight);

// The message shown when AllocateDynamicArrays fails.
inline constexpr const char *kAllocationFailureText =
    "Failure allocating dynamic arrays. You'll probably need to restart CorvixViewer and adjust data "
    "dimensions and/or unlink buf and write dimensions";

} // namespace corvix
