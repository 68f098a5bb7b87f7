// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "data_file.h"
#include "h5_handle.h"

#include <memory>
#include <mutex>
#include <string>

namespace corvix::datafile {

// A file opened for writing by one writer call. The library's own read handle of the file is
// closed first (HDF5 cannot hold one file open twice with different access) and the file is
// reopened by the next read. Metadata stays in memory until commit(), so an interrupted writer
// leaves the file as it was at the last commit.
class WriteSession
{
  public:
    WriteSession();
    ~WriteSession();
    WriteSession(const WriteSession &) = delete;
    WriteSession &operator=(const WriteSession &) = delete;

    // Opens the file read-write and reads its descriptor; 4 or a failure code.
    int open(const char *path);
    hid_t id() const { return m_file.get(); }
    DataFile &file() { return *m_view; }
    // Makes everything written so far durable in the file; 4 or a failure code.
    int commit();
    // Commits and closes.
    int close();

  private:
    std::unique_lock<std::recursive_mutex> m_lock;
    H5Handle m_file;
    std::unique_ptr<DataFile> m_view;
};

} // namespace corvix::datafile
