// SPDX-License-Identifier: GPL-3.0-or-later
#include "write_session.h"

#include "file_registry.h"
#include "h5_util.h"

#include <sys/stat.h>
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
    H5Handle fapl = propertyHandle(H5Pcreate(H5P_FILE_ACCESS));
    H5Pset_fclose_degree(fapl.get(), H5F_CLOSE_STRONG);
    // Keep all metadata in memory until an explicit flush: nothing of a half-done change reaches
    // the file before commit().
    H5AC_cache_config_t config;
    config.version = H5AC__CURR_CACHE_CONFIG_VERSION;
    if (H5Pget_mdc_config(fapl.get(), &config) >= 0) {
        config.set_initial_size = true;
        config.initial_size = std::size_t{16} << 20;
        config.min_size = std::size_t{1} << 20;
        config.max_size = std::size_t{128} << 20;
        config.incr_mode = H5C_incr__off;
        config.flash_incr_mode = H5C_flash_incr__off;
        config.decr_mode = H5C_decr__off;
        config.evictions_enabled = false;
        H5Pset_mdc_config(fapl.get(), &config);
    }
    m_file = fileHandle(H5Fopen(path, H5F_ACC_RDWR, fapl.get()));
    if (!m_file)
        return VM_BUSY;
    return DataFile::attach(m_file.get(), m_view);
}

int WriteSession::commit()
{
    if (!m_file)
        return VM_ERROR;
    // The superblock records the end of the allocated space; extend the file to it before the
    // superblock is written, so that an interruption never leaves a file shorter than it claims.
    hsize_t size = 0;
    void *handle = nullptr;
    if (H5Fget_filesize(m_file.get(), &size) >= 0 &&
        H5Fget_vfd_handle(m_file.get(), H5P_DEFAULT, &handle) >= 0 && handle) {
        const int fd = *static_cast<int *>(handle);
        struct stat st
        {
        };
        if (fstat(fd, &st) == 0 && static_cast<hsize_t>(st.st_size) < size &&
            ftruncate(fd, static_cast<off_t>(size)) != 0)
            return VM_IO_ERROR;
    }
    return H5Fflush(m_file.get(), H5F_SCOPE_GLOBAL) >= 0 ? VM_SUCCESS : VM_IO_ERROR;
}

int WriteSession::close()
{
    const int rc = commit();
    m_view.reset();
    const bool closed = m_file.close();
    return rc != VM_SUCCESS ? rc : (closed ? VM_SUCCESS : VM_IO_ERROR);
}

} // namespace corvix::datafile
