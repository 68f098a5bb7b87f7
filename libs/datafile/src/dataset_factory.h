// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "h5_handle.h"

#include <array>
#include <string>

namespace corvix::datafile {

using Dims4 = std::array<hsize_t, 4>;

// Chunk of a peak-data block [writes][bufs][segments][peaks] for a writer option word: by default
// one write's block; with custom chunking the checked dimensions in full and 1 elsewhere. Chunks
// are kept below a bounded size by shrinking writes, then bufs, then segments.
Dims4 peakChunk(int options, const Dims4 &dims);
// Chunk of TOF data: whole spectra, as many segments of a buf as fit a few megabytes.
Dims4 tofChunk(const Dims4 &dims);

// Creates a float dataset [writes][bufs][segments][columns] that can grow in writes, chunked and
// compressed (level 0 = none).
H5Handle createBlockDataset(hid_t group, const std::string &name, const Dims4 &dims, const Dims4 &chunk,
                            int compressionLevel, hid_t type);

} // namespace corvix::datafile
