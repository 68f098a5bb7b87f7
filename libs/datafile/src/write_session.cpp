// SPDX-License-Identifier: GPL-3.0-or-later
#include "write_session.h"

#include "file_registry.h"
#include "h5_util.h"

#include <fcntl.h>
#include <unistd.h>

namespace corvix::datafile {

WriteSession::WriteSession() : m_lock(registry().mutex()) {}

WriteSession::~WriteSession()
{
    m_view.reset();
    m_file.reset();
}

int WriteSession::open(const char *path)
{
    if (!path || !*path)
        return VM_INVALID_PARAM;
    quietHdf5();
    registry().close(path);
    if (H5Fis_hdf5(path) <= 0)
        return VM_IO_ERROR;
    H5Handle fapl = writerAccessList(false);
    m_file = fileHandle(H5Fopen(path, H5F_ACC_RDWR, fapl.get()));
    if (!m_file) {
        // Busy only when a writer holds the file; a file we may not write is an I/O error, and an
        // HDF5 file that still cannot be opened is damaged (truncated, bad metadata).
        if (openRefusedByWriter(path))
            return VM_BUSY;
        const int fd = ::open(path, O_RDWR | O_CLOEXEC);
        if (fd < 0)
            return VM_IO_ERROR;
        ::close(fd);
        return VM_FILE_CORRUPT;
    }
    if (H5Fget_obj_count(m_file.get(), H5F_OBJ_FILE) > 1) // another writer of this process holds it
        return VM_BUSY;
    return DataFile::attach(m_file.get(), m_view);
}

int WriteSession::commit()
{
    return m_file && commitFile(m_file.get()) ? VM_SUCCESS : VM_IO_ERROR;
}

int WriteSession::close()
{
    const int rc = commit();
    m_view.reset();
    const bool closed = m_file.close();
    return rc != VM_SUCCESS ? rc : (closed ? VM_SUCCESS : VM_IO_ERROR);
}

} // namespace corvix::datafile
