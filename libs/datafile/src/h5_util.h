// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "h5_handle.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace corvix::datafile {

// Silences HDF5's own error printing for this thread; failures come back as codes.
void quietHdf5();

// After a failed open of path: true when a writer holds the file, either in another process (HDF5
// refused the file lock) or in this one (the file is open here already, with a writer's access).
bool openRefusedByWriter(const std::string &path);

// True when every component of the path exists (the path is absolute or relative to loc).
bool pathExists(hid_t loc, const std::string &path);

H5Handle openGroup(hid_t loc, const std::string &path);
H5Handle openDataset(hid_t loc, const std::string &path, hid_t dapl = H5P_DEFAULT);
std::vector<hsize_t> datasetDims(hid_t dataset);
// How many elements of the dataset the storage allocated in the file can hold: the extent for
// compact data, the stored bytes for contiguous data, the allocated chunks for chunked data,
// nothing for data kept in other files (external or virtual).
// Elements beyond it were never written and read back as fill values. An upper bound, so
// counts above it are claims the file does not back.
hsize_t storedElements(hid_t dataset);

// Scalar attribute of the object at objPath, converted to the requested type. Only scalar or
// one-element attributes of a numeric class are accepted.
std::optional<int64_t> readIntAttr(hid_t loc, const std::string &objPath, const std::string &name);
std::optional<uint64_t> readUintAttr(hid_t loc, const std::string &objPath, const std::string &name);
std::optional<double> readDoubleAttr(hid_t loc, const std::string &objPath, const std::string &name);
std::optional<float> readFloatAttr(hid_t loc, const std::string &objPath, const std::string &name);
// Fixed- or variable-length string attribute, at most maxBytes long.
std::optional<std::string> readStringAttr(hid_t loc, const std::string &objPath, const std::string &name,
                                          std::size_t maxBytes = 4096);

// Writers replace an attribute of the same name.
bool writeIntAttr(hid_t obj, const std::string &name, int32_t value);
bool writeInt64Attr(hid_t obj, const std::string &name, int64_t value);
bool writeUint64Attr(hid_t obj, const std::string &name, uint64_t value);
bool writeFloatAttr(hid_t obj, const std::string &name, float value);
bool writeDoubleAttr(hid_t obj, const std::string &name, double value);
bool writeStringAttr(hid_t obj, const std::string &name, const std::string &value);
// A string in a fixed slot of slot bytes, so later values of any length overwrite it in place.
bool writeSlotStringAttr(hid_t obj, const std::string &name, const std::string &value, std::size_t slot);

// File access for writers: metadata stays in memory until commitFile, so nothing of a half-done
// change reaches the file before it. exclusive: a close degree that no reader of this library
// uses, so that HDF5 refuses to share the open file with one inside this process (between
// processes its file locks keep them apart).
H5Handle writerAccessList(bool exclusive);
// Extends the file to the end of its allocated space (so the superblock never claims more than
// the file holds) and flushes everything; false on failure.
bool commitFile(hid_t file);

// The compound type of a peak-table row (file and memory layout are the same).
H5Handle peakParType();
// The compound type of an acquisition-log row.
H5Handle logEntryType();
// Fixed-length NUL-terminated string type.
H5Handle fixedStringType(std::size_t size);

} // namespace corvix::datafile
