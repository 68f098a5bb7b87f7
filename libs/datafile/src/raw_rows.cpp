// SPDX-License-Identifier: GPL-3.0-or-later
#include "raw_rows.h"

#include <bit>
#include <sys/mman.h>
#include <sys/stat.h>

namespace corvix::datafile {

RawRows::~RawRows()
{
    // The mapping exists only after a successful open, so a RawRows that never opened unmaps
    // nothing.
    if (m_map)
        munmap(m_map, m_fileBytes);
}

bool RawRows::open(hid_t file, hid_t dataset)
{
    H5Handle dcpl = propertyHandle(H5Dget_create_plist(dataset));
    H5Handle type = typeHandle(H5Dget_type(dataset));
    H5Handle space = spaceHandle(H5Dget_space(dataset));
    // The dataset must be four-dimensional 32-bit little-endian IEEE floats, on a little-endian
    // machine. A dataset with zero samples per row is refused.
    if (!dcpl || !type || !space || std::endian::native != std::endian::little ||
        H5Tequal(type.get(), H5T_IEEE_F32LE) <= 0 || H5Sget_simple_extent_ndims(space.get()) != 4)
        return false;
    hsize_t dims[4] = {};
    if (H5Sget_simple_extent_dims(space.get(), dims, nullptr) != 4 || dims[3] == 0)
        return false;
    const H5D_layout_t layout = H5Pget_layout(dcpl.get());
    if (layout == H5D_CHUNKED) {
        hsize_t chunk[4] = {};
        // A usable chunk spans one write and one buf, some segments and every sample of each row,
        // with no filter. chunk[2] segments are then stored one row after another.
        if (H5Pget_nfilters(dcpl.get()) != 0 || H5Pget_chunk(dcpl.get(), 4, chunk) != 4 || chunk[0] != 1 ||
            chunk[1] != 1 || chunk[2] == 0 || chunk[3] != dims[3])
            return false;
        m_chunkSegments = chunk[2];
    } else if (layout == H5D_CONTIGUOUS) {
        // One block of all rows in order.
        const haddr_t offset = H5Dget_offset(dataset);
        // The stored bytes must equal all the rows. Example: dims 2x3x4x1000 need 24 rows of 4000
        // bytes, which is 96000.
        const hsize_t rows = dims[0] * dims[1] * dims[2];
        if (offset == HADDR_UNDEF || rows == 0 ||
            H5Dget_storage_size(dataset) != rows * dims[3] * sizeof(float))
            return false;
        m_contiguous = offset;
        m_bufs = dims[1];
        m_segments = dims[2];
        m_rows = rows;
    } else {
        return false;
    }
    // Chunk addresses count from the end of the user block.
    H5Handle fcpl = propertyHandle(H5Fget_create_plist(file));
    hsize_t userBlock = 0;
    if (!fcpl || H5Pget_userblock(fcpl.get(), &userBlock) < 0)
        return false;
    H5Handle fapl = propertyHandle(H5Fget_access_plist(file));
    void *handle = nullptr;
    // Only the sec2 driver is accepted, and its file handle is read as an int descriptor that
    // backs the mapping.
    if (!fapl || H5Pget_driver(fapl.get()) != H5FD_SEC2 || H5Fget_vfd_handle(file, fapl.get(), &handle) < 0 ||
        !handle)
        return false;
    const int fd = *static_cast<int *>(handle);
    struct stat st
    {
    };
    if (fstat(fd, &st) != 0 || st.st_size <= 0)
        return false;
    void *map = mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ, MAP_SHARED, fd, 0);
    if (map == MAP_FAILED)
        return false;
    // State is set only after every check passes; after a failed open m_map stays null and row()
    // returns nullptr.
    m_map = map;
    m_fileBytes = static_cast<std::size_t>(st.st_size);
    m_rowBytes = static_cast<std::size_t>(dims[3]) * sizeof(float);
    m_dataset = dataset;
    m_base = static_cast<std::size_t>(userBlock);
    return true;
}

const unsigned char *RawRows::row(int write, int buf, int segment)
{
    if (!m_map || write < 0 || buf < 0 || segment < 0)
        return nullptr;
    if (m_contiguous != HADDR_UNDEF) {
        // Rows are laid out row-major. Example: with 3 bufs and 4 segments, write 1, buf 2,
        // segment 3 is row (1*3+2)*4+3 = 23.
        const hsize_t index = (hsize_t(write) * m_bufs + hsize_t(buf)) * m_segments + hsize_t(segment);
        const std::size_t at = m_base + static_cast<std::size_t>(m_contiguous) + index * m_rowBytes;
        // The end checks subtract instead of add, so no sum can wrap around.
        if (hsize_t(buf) >= m_bufs || hsize_t(segment) >= m_segments || index >= m_rows || at > m_fileBytes ||
            m_rowBytes > m_fileBytes - at)
            return nullptr;
        return static_cast<const unsigned char *>(m_map) + at;
    }
    // s0 is the chunk's first segment. Example: 8 segments per chunk and segment 13 give 8.
    const hsize_t s0 = hsize_t(segment) - hsize_t(segment) % m_chunkSegments;
    // A lookup is made only when the chunk changes. The initial key's all-ones write matches no
    // real write, so the first call always looks up.
    if (m_key[0] != hsize_t(write) || m_key[1] != hsize_t(buf) || m_key[2] != s0) {
        m_key[0] = hsize_t(write);
        m_key[1] = hsize_t(buf);
        m_key[2] = s0;
        // A failed lookup leaves m_chunk null, so every row of that chunk returns nullptr until
        // the key changes.
        m_chunk = nullptr;
        const hsize_t offset[4] = {hsize_t(write), hsize_t(buf), s0, 0};
        unsigned mask = 0;
        haddr_t address = HADDR_UNDEF;
        hsize_t bytes = 0;
        // A stored chunk always has the full chunk size, also at the edges of the dataset.
        if (H5Dget_chunk_info_by_coord(m_dataset, offset, &mask, &address, &bytes) >= 0 && mask == 0 &&
            address != HADDR_UNDEF && bytes == m_chunkSegments * m_rowBytes &&
            address <= m_fileBytes - m_base && bytes <= m_fileBytes - m_base - address)
            m_chunk = static_cast<const unsigned char *>(m_map) + m_base + address;
    }
    // Example: segment 13 in the chunk starting at 8 lies 5 rows into it.
    return m_chunk ? m_chunk + (hsize_t(segment) - s0) * m_rowBytes : nullptr;
}

} // namespace corvix::datafile
