// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "h5_handle.h"

#include <cstddef>

namespace corvix::datafile {

// Rows [write][buf][segment][samples] of an uncompressed float dataset read straight from the
// file's pages: the file is mapped read-only and a row is found through its chunk's address, so a
// reader that needs a few samples of each row touches only those. Usable for little-endian float
// chunks that hold whole rows and no filters, in a file on the default driver; callers fall back to
// ordinary reads otherwise, and for any chunk that is not stored plainly. Contiguous datasets are
// found the same way, by their one address.
class RawRows
{
  public:
    RawRows() = default;
    RawRows(const RawRows &) = delete;
    RawRows &operator=(const RawRows &) = delete;
    ~RawRows();

    // True when the rows of dataset (in file) can be read this way.
    bool open(hid_t file, hid_t dataset);
    // The bytes of one row (samples little-endian floats, possibly unaligned), or nullptr when its
    // chunk is missing, filtered or does not lie inside the file.
    const unsigned char *row(int write, int buf, int segment);

  private:
    hid_t m_dataset = -1;
    void *m_map = nullptr;
    std::size_t m_fileBytes = 0;
    std::size_t m_base = 0; // user block before HDF5's addresses
    std::size_t m_rowBytes = 0;
    hsize_t m_chunkSegments = 1;
    haddr_t m_contiguous = HADDR_UNDEF; // address of a contiguous dataset's rows
    hsize_t m_bufs = 0, m_segments = 0, m_rows = 0;
    // The chunk found last: rows of one chunk are asked for one after the other.
    hsize_t m_key[3] = {~hsize_t{0}, 0, 0};
    const unsigned char *m_chunk = nullptr;
};

} // namespace corvix::datafile
