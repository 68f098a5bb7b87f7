// SPDX-License-Identifier: GPL-3.0-or-later
#include "dataset_factory.h"

#include "datafile.h"

#include <algorithm>

namespace corvix::datafile {

namespace {

// Upper bound on the element count of a peak-data chunk: 4 << 20 is 4,194,304 values, 16 MiB as
// floats.
constexpr hsize_t maxChunkFloats = hsize_t{4} << 20;
// Element budget for a TOF chunk: 1 << 20 is 1,048,576 values, 4 MiB as floats.
constexpr hsize_t tofChunkFloats = hsize_t{1} << 20;

hsize_t product(const Dims4 &d)
{
    return d[0] * d[1] * d[2] * d[3];
}

// Clamps each extent to 1..dims (a zero-sized dimension still gets 1, since HDF5 rejects zero
// chunk extents), then shrinks dimensions 0, 1 and 2 in turn until the product fits the limit.
// Dimension 3 is never shrunk, so one row longer than the limit stays whole. Example: chunk
// {1,8,4,200000}, limit 4,194,304: the product is 6,400,000; dimension 0 becomes max(1,
// 4194304/6400000) = 1, then dimension 1 becomes 4194304/800000 = 5, giving 4,000,000, and the
// loop stops.
Dims4 clampChunk(Dims4 chunk, const Dims4 &dims, hsize_t limit)
{
    for (int i = 0; i < 4; ++i)
        chunk[i] = std::clamp<hsize_t>(chunk[i], 1, std::max<hsize_t>(dims[i], 1));
    for (int i = 0; i < 3 && product(chunk) > limit; ++i) {
        const hsize_t rest = product(chunk) / chunk[i];
        chunk[i] = std::max<hsize_t>(1, limit / std::max<hsize_t>(rest, 1));
    }
    return chunk;
}

} // namespace

Dims4 peakChunk(int options, const Dims4 &dims)
{
    Dims4 chunk{1, dims[1], dims[2], dims[3]};
    if (options & VM_OPT_CUSTOM_CHUNK) {
        // Each flag keeps that dimension whole; an unset flag gives it extent 1.
        chunk[0] = (options & VM_OPT_CHUNK_WRITES) ? dims[0] : 1;
        chunk[1] = (options & VM_OPT_CHUNK_BUFS) ? dims[1] : 1;
        chunk[2] = (options & VM_OPT_CHUNK_SEGMENTS) ? dims[2] : 1;
        chunk[3] = (options & VM_OPT_CHUNK_PEAKS) ? dims[3] : 1;
    }
    return clampChunk(chunk, dims, maxChunkFloats);
}

Dims4 tofChunk(const Dims4 &dims)
{
    // Treated as at least 1 so the division below cannot be by zero.
    const hsize_t samples = std::max<hsize_t>(dims[3], 1);
    // With 20,000 samples per spectrum this is 1048576 / 20000 = 52 segments per chunk.
    const hsize_t segs = std::max<hsize_t>(1, tofChunkFloats / samples);
    // The limit is at least one spectrum, so a spectrum longer than 1 Mi samples is still kept
    // whole. clampChunk also cuts segs down to the buf's segment count.
    return clampChunk({1, 1, segs, samples}, dims, std::max(tofChunkFloats, samples));
}

H5Handle createBlockDataset(hid_t group, const std::string &name, const Dims4 &dims, const Dims4 &chunk,
                            int compressionLevel, hid_t type)
{
    // Every dimension may grow, which also allows empty dimensions.
    const hsize_t maxDims[4] = {H5S_UNLIMITED, H5S_UNLIMITED, H5S_UNLIMITED, H5S_UNLIMITED};
    // Unlimited maximum extents need a chunked layout, which is why the chunk is always set before
    // the dataset is created.
    H5Handle space = spaceHandle(H5Screate_simple(4, dims.data(), maxDims));
    H5Handle dcpl = propertyHandle(H5Pcreate(H5P_DATASET_CREATE));
    // Any failure yields an empty handle, and no dataset is created.
    if (!space || !dcpl || H5Pset_chunk(dcpl.get(), 4, chunk.data()) < 0)
        return {};
    const float zero = 0.0f;
    // Regions never written read back as 0.0.
    H5Pset_fill_value(dcpl.get(), H5T_NATIVE_FLOAT, &zero);
    if (compressionLevel > 0) {
        // Filters run in the order they are added, so the shuffle byte-regrouping happens before
        // deflate. The level is capped at 9, the highest deflate level.
        H5Pset_shuffle(dcpl.get());
        H5Pset_deflate(dcpl.get(), static_cast<unsigned>(std::min(compressionLevel, 9)));
    }
    return datasetHandle(
        H5Dcreate2(group, name.c_str(), type, space.get(), H5P_DEFAULT, dcpl.get(), H5P_DEFAULT));
}

} // namespace corvix::datafile
