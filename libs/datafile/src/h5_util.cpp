// SPDX-License-Identifier: GPL-3.0-or-later
#include "h5_util.h"

#include "corvix_types.h"
#include "log_entry.h"
#include "text_slot.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace corvix::datafile {

// Turns off HDF5's automatic error printing on the default stack. Calls still return error codes,
// and the stack stays readable with H5Ewalk2.
void quietHdf5()
{
    H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
}

// Returns true if the last failed open hit a file lock, or if this process already holds an open
// file id on the same device and inode as path.
bool openRefusedByWriter(const std::string &path)
{
    // The error stack of the failed open first: every later call clears it.
    bool locked = false;
    // Searches the whole stack, not only its top entry, for the lock failure.
    H5Ewalk2(
        H5E_DEFAULT, H5E_WALK_DOWNWARD,
        [](unsigned, const H5E_error2_t *e, void *found) -> herr_t {
            if (e->min_num == H5E_CANTLOCKFILE)
                *static_cast<bool *>(found) = true;
            return 0;
        },
        &locked);
    if (locked)
        return true;
    // Counts the open file ids of every file in this process.
    const ssize_t open = H5Fget_obj_count(H5F_OBJ_ALL, H5F_OBJ_FILE);
    if (open <= 0)
        return false;
    std::vector<hid_t> ids(static_cast<std::size_t>(open));
    // The loop uses listed, so a negative result means nothing is compared.
    const ssize_t listed = H5Fget_obj_ids(H5F_OBJ_ALL, H5F_OBJ_FILE, ids.size(), ids.data());
    // Compared by device and inode: a recording is opened under a temporary name and renamed.
    struct stat target
    {
    };
    // A path that cannot be stat-ed matches no open file.
    if (stat(path.c_str(), &target) != 0)
        return false;
    for (ssize_t i = 0; i < listed; ++i) {
        void *handle = nullptr;
        struct stat st
        {
        };
        // For the default POSIX driver, the VFD handle points to an int file descriptor, and the
        // code relies on that.
        if (H5Fget_vfd_handle(ids[static_cast<std::size_t>(i)], H5P_DEFAULT, &handle) >= 0 && handle &&
            fstat(*static_cast<int *>(handle), &st) == 0 && st.st_dev == target.st_dev &&
            st.st_ino == target.st_ino)
            return true;
    }
    return false;
}

// Checks each prefix in turn, because H5Lexists reports an error rather than false when an
// intermediate group is missing. For "/a/b" it checks "/a" and then "/a/b". H5Oexists_by_name then
// confirms that the last link leads to an object, which rules out dangling soft links.
bool pathExists(hid_t loc, const std::string &path)
{
    if (path.empty())
        return false;
    // "." names the location itself.
    if (path == "/" || path == ".")
        return true;
    std::size_t pos = path[0] == '/' ? 1 : 0;
    while (pos <= path.size()) {
        const std::size_t next = path.find('/', pos);
        const std::string prefix = path.substr(0, next == std::string::npos ? path.size() : next);
        if (H5Lexists(loc, prefix.c_str(), H5P_DEFAULT) <= 0)
            return false;
        if (next == std::string::npos)
            break;
        pos = next + 1;
    }
    return H5Oexists_by_name(loc, path.c_str(), H5P_DEFAULT) > 0;
}

H5Handle openGroup(hid_t loc, const std::string &path)
{
    // The object type is not checked here. If a dataset has this name, H5Gopen2 fails and the
    // handle is empty.
    if (!pathExists(loc, path))
        return {};
    return groupHandle(H5Gopen2(loc, path.c_str(), H5P_DEFAULT));
}

H5Handle openDataset(hid_t loc, const std::string &path, hid_t dapl)
{
    if (!pathExists(loc, path))
        return {};
    H5O_info_t info;
    // A group or named type with this name gives an empty handle instead of an HDF5 error.
    if (H5Oget_info_by_name2(loc, path.c_str(), &info, H5O_INFO_BASIC, H5P_DEFAULT) < 0 ||
        info.type != H5O_TYPE_DATASET)
        return {};
    return datasetHandle(H5Dopen2(loc, path.c_str(), dapl));
}

// An empty result stands for failure or for a scalar (rank 0) dataspace. Ranks above 8 are treated
// as failure.
std::vector<hsize_t> datasetDims(hid_t dataset)
{
    H5Handle space = spaceHandle(H5Dget_space(dataset));
    if (!space)
        return {};
    const int rank = H5Sget_simple_extent_ndims(space.get());
    if (rank < 0 || rank > 8)
        return {};
    std::vector<hsize_t> dims(static_cast<std::size_t>(rank));
    if (rank > 0 && H5Sget_simple_extent_dims(space.get(), dims.data(), nullptr) < 0)
        return {};
    return dims;
}

// Estimates how many elements have storage in the file, capped at the dataspace's extent. Returns
// 0 for an empty dataspace or any failure.
hsize_t storedElements(hid_t dataset)
{
    H5Handle space = spaceHandle(H5Dget_space(dataset));
    const hssize_t points = space ? H5Sget_simple_extent_npoints(space.get()) : -1;
    if (points <= 0)
        return 0;
    const auto extent = static_cast<hsize_t>(points);
    H5Handle dcpl = propertyHandle(H5Dget_create_plist(dataset));
    if (!dcpl)
        return 0;
    switch (H5Pget_layout(dcpl.get())) {
    // Compact data lives in the object header, so all of it counts as stored.
    case H5D_COMPACT:
        return extent;
    case H5D_CONTIGUOUS: {
        // Data in external files is not part of this file: none of it counts as stored.
        if (H5Pget_external_count(dcpl.get()) != 0)
            return 0;
        H5Handle type = typeHandle(H5Dget_type(dataset));
        const std::size_t width = type ? H5Tget_size(type.get()) : 0;
        if (width == 0)
            return 0;
        // The layout message states the size; the file must also be long enough to hold it.
        hsize_t bytes = H5Dget_storage_size(dataset);
        hsize_t fileSize = 0;
        // H5Iget_file_id opens a new file id, which must be closed here.
        const hid_t file = H5Iget_file_id(dataset);
        if (file >= 0) {
            if (H5Fget_filesize(file, &fileSize) >= 0)
                bytes = std::min(bytes, fileSize);
            H5Fclose(file);
        }
        return std::min<hsize_t>(extent, bytes / width);
    }
    case H5D_CHUNKED: {
        // Called with a size of 0, it only returns the rank.
        const int rank = H5Pget_chunk(dcpl.get(), 0, nullptr);
        if (rank <= 0 || rank > 32)
            return 0;
        std::vector<hsize_t> chunk(static_cast<std::size_t>(rank));
        hsize_t chunks = 0;
        // Counts the chunks allocated across the whole dataspace.
        if (H5Pget_chunk(dcpl.get(), rank, chunk.data()) != rank ||
            H5Dget_num_chunks(dataset, space.get(), &chunks) < 0)
            return 0;
        hsize_t perChunk = 1;
        for (hsize_t c : chunk) {
            // If one chunk would hold more than the whole extent, any allocated chunk counts as
            // all of it. This also avoids overflowing perChunk.
            if (c == 0 || perChunk > extent / c)
                return chunks > 0 ? extent : 0;
            perChunk *= c;
        }
        // Example: extent 1,000 with 10x10 chunks, 4 of them allocated, gives 400. Partial edge
        // chunks make this an overestimate, so it is capped at extent, and the first test avoids
        // overflowing chunks * perChunk.
        return chunks > extent / perChunk ? extent : std::min(extent, chunks * perChunk);
    }
    default:
        // Virtual datasets map other files; the data files never use them.
        return 0;
    }
}

namespace {

// Checks the object and the attribute before opening, so a missing one gives an empty handle
// without HDF5 errors.
H5Handle openAttr(hid_t loc, const std::string &objPath, const std::string &name)
{
    if (!pathExists(loc, objPath))
        return {};
    if (H5Aexists_by_name(loc, objPath.c_str(), name.c_str(), H5P_DEFAULT) <= 0)
        return {};
    return attributeHandle(H5Aopen_by_name(loc, objPath.c_str(), name.c_str(), H5P_DEFAULT, H5P_DEFAULT));
}

// Accepts any dataspace with exactly one element, scalar or simple.
bool isSingleValue(hid_t attr)
{
    H5Handle space = spaceHandle(H5Aget_space(attr));
    if (!space)
        return false;
    const hssize_t n = H5Sget_simple_extent_npoints(space.get());
    return n == 1;
}

// Accepts an attribute of integer or float class in the file and lets H5Aread convert it to
// memType. Strings, compounds and other classes give nullopt.
template <typename T>
std::optional<T> readNumeric(hid_t loc, const std::string &objPath, const std::string &name, hid_t memType)
{
    H5Handle attr = openAttr(loc, objPath, name);
    if (!attr || !isSingleValue(attr.get()))
        return std::nullopt;
    H5Handle type = typeHandle(H5Aget_type(attr.get()));
    const H5T_class_t cls = type ? H5Tget_class(type.get()) : H5T_NO_CLASS;
    if (cls != H5T_INTEGER && cls != H5T_FLOAT)
        return std::nullopt;
    T value{};
    if (H5Aread(attr.get(), memType, &value) < 0)
        return std::nullopt;
    return value;
}

} // namespace

std::optional<int64_t> readIntAttr(hid_t loc, const std::string &objPath, const std::string &name)
{
    return readNumeric<int64_t>(loc, objPath, name, H5T_NATIVE_INT64);
}

std::optional<uint64_t> readUintAttr(hid_t loc, const std::string &objPath, const std::string &name)
{
    return readNumeric<uint64_t>(loc, objPath, name, H5T_NATIVE_UINT64);
}

std::optional<double> readDoubleAttr(hid_t loc, const std::string &objPath, const std::string &name)
{
    return readNumeric<double>(loc, objPath, name, H5T_NATIVE_DOUBLE);
}

std::optional<float> readFloatAttr(hid_t loc, const std::string &objPath, const std::string &name)
{
    return readNumeric<float>(loc, objPath, name, H5T_NATIVE_FLOAT);
}

std::optional<std::string> readStringAttr(hid_t loc, const std::string &objPath, const std::string &name,
                                          std::size_t maxBytes)
{
    H5Handle attr = openAttr(loc, objPath, name);
    if (!attr || !isSingleValue(attr.get()))
        return std::nullopt;
    H5Handle type = typeHandle(H5Aget_type(attr.get()));
    if (!type || H5Tget_class(type.get()) != H5T_STRING)
        return std::nullopt;
    const htri_t isVariable = H5Tis_variable_str(type.get());
    if (isVariable < 0)
        return std::nullopt;
    // The variable-length buffer is allocated by HDF5 and freed with H5free_memory. The result
    // stops at the first NUL or after maxBytes bytes.
    if (isVariable) {
        H5Handle memType = typeHandle(H5Tcopy(H5T_C_S1));
        H5Tset_size(memType.get(), H5T_VARIABLE);
        char *text = nullptr;
        if (H5Aread(attr.get(), memType.get(), &text) < 0 || !text)
            return std::nullopt;
        std::string result(text, strnlen(text, maxBytes));
        H5free_memory(text);
        return result;
    }
    const std::size_t size = H5Tget_size(type.get());
    // A fixed string wider than maxBytes is refused outright, whereas a variable-length one is cut
    // to length.
    if (size == 0 || size > maxBytes)
        return std::nullopt;
    // The memory type is a copy of the file type, so the padding is kept. strnlen bounded by size
    // also stops correctly when the string fills every byte.
    std::vector<char> buffer(size + 1, 0);
    H5Handle memType = typeHandle(H5Tcopy(type.get()));
    if (H5Aread(attr.get(), memType.get(), buffer.data()) < 0)
        return std::nullopt;
    return std::string(buffer.data(), strnlen(buffer.data(), size));
}

namespace {

// Writes a scalar attribute. An attribute of the same type with a scalar dataspace is reused;
// anything else is deleted and recreated.
bool writeAttr(hid_t obj, const std::string &name, hid_t fileType, hid_t memType, const void *value)
{
    if (H5Aexists(obj, name.c_str()) > 0) {
        // An attribute of the same type is overwritten in place: the object header keeps its
        // layout, so an interrupted flush leaves either the old or the new value.
        H5Handle attr = attributeHandle(H5Aopen(obj, name.c_str(), H5P_DEFAULT));
        H5Handle type = attr ? typeHandle(H5Aget_type(attr.get())) : H5Handle();
        H5Handle space = attr ? spaceHandle(H5Aget_space(attr.get())) : H5Handle();
        // A one-element simple dataspace does not qualify, so such an attribute is replaced by a
        // scalar one.
        if (type && space && H5Tequal(type.get(), fileType) > 0 &&
            H5Sget_simple_extent_type(space.get()) == H5S_SCALAR)
            return H5Awrite(attr.get(), memType, value) >= 0;
        // The attribute is closed before deletion, so no open id still refers to it.
        attr.reset();
        if (H5Adelete(obj, name.c_str()) < 0)
            return false;
    }
    H5Handle space = spaceHandle(H5Screate(H5S_SCALAR));
    H5Handle attr =
        attributeHandle(H5Acreate2(obj, name.c_str(), fileType, space.get(), H5P_DEFAULT, H5P_DEFAULT));
    return attr && H5Awrite(attr.get(), memType, value) >= 0;
}

} // namespace

bool writeIntAttr(hid_t obj, const std::string &name, int32_t value)
{
    // The file types are fixed little-endian, and the native memory types let HDF5 convert on any
    // host.
    return writeAttr(obj, name, H5T_STD_I32LE, H5T_NATIVE_INT32, &value);
}

bool writeInt64Attr(hid_t obj, const std::string &name, int64_t value)
{
    return writeAttr(obj, name, H5T_STD_I64LE, H5T_NATIVE_INT64, &value);
}

bool writeUint64Attr(hid_t obj, const std::string &name, uint64_t value)
{
    return writeAttr(obj, name, H5T_STD_U64LE, H5T_NATIVE_UINT64, &value);
}

bool writeFloatAttr(hid_t obj, const std::string &name, float value)
{
    return writeAttr(obj, name, H5T_IEEE_F32LE, H5T_NATIVE_FLOAT, &value);
}

bool writeDoubleAttr(hid_t obj, const std::string &name, double value)
{
    return writeAttr(obj, name, H5T_IEEE_F64LE, H5T_NATIVE_DOUBLE, &value);
}

bool writeStringAttr(hid_t obj, const std::string &name, const std::string &value)
{
    // The type width follows the value: writing "abc" and then "abcd" gives sizes 4 and 5, so
    // H5Tequal fails and the attribute is deleted and recreated.
    H5Handle type = fixedStringType(value.size() + 1);
    return writeAttr(obj, name, type.get(), type.get(), value.c_str());
}

// With a fixed slot width, later writes with the same slot keep the type and are done in place.
bool writeSlotStringAttr(hid_t obj, const std::string &name, const std::string &value, std::size_t slot)
{
    std::vector<char> text(slot, 0);
    copyTextSlot(text.data(), slot, value);
    H5Handle type = fixedStringType(slot);
    return writeAttr(obj, name, type.get(), type.get(), text.data());
}

// When exclusive, closing the file also closes every object still open in it. The metadata cache
// is fixed at 16 MiB initially, within 1 to 128 MiB, with evictions off, so metadata stays cached
// until a flush. HDF5 allows disabled evictions only when automatic resizing is off, which is why
// all three modes are off.
H5Handle writerAccessList(bool exclusive)
{
    H5Handle fapl = propertyHandle(H5Pcreate(H5P_FILE_ACCESS));
    if (exclusive)
        H5Pset_fclose_degree(fapl.get(), H5F_CLOSE_STRONG);
    H5AC_cache_config_t config;
    // The version must be set before H5Pget_mdc_config fills in the rest.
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
    return fapl;
}

// If the file on disk is shorter than the size HDF5 reports, it is first grown to that size. A
// failure there returns false without flushing. Without a VFD handle, the file is only flushed.
bool commitFile(hid_t file)
{
    hsize_t size = 0;
    void *handle = nullptr;
    if (H5Fget_filesize(file, &size) >= 0 && H5Fget_vfd_handle(file, H5P_DEFAULT, &handle) >= 0 && handle) {
        const int fd = *static_cast<int *>(handle);
        struct stat st
        {
        };
        if (fstat(fd, &st) == 0 && static_cast<hsize_t>(st.st_size) < size &&
            ftruncate(fd, static_cast<off_t>(size)) != 0)
            return false;
    }
    // Global scope also flushes the files mounted on this one.
    return H5Fflush(file, H5F_SCOPE_GLOBAL) >= 0;
}

H5Handle fixedStringType(std::size_t size)
{
    H5Handle type = typeHandle(H5Tcopy(H5T_C_S1));
    // A string size of 0 is raised to 1, since HDF5 rejects zero-sized string types.
    H5Tset_size(type.get(), size == 0 ? 1 : size);
    H5Tset_strpad(type.get(), H5T_STR_NULLTERM);
    return type;
}

H5Handle peakParType()
{
    // The members sit at TPeakPar's own offsets, so arrays of the struct can be read and written
    // directly. The quoted names are what the file stores.
    H5Handle type = typeHandle(H5Tcreate(H5T_COMPOUND, sizeof(TPeakPar)));
    H5Handle label = fixedStringType(64);
    H5Tinsert(type.get(), "label", offsetof(TPeakPar, Label), label.get());
    H5Tinsert(type.get(), "mass", offsetof(TPeakPar, Mass), H5T_NATIVE_FLOAT);
    H5Tinsert(type.get(), "lower integration limit", offsetof(TPeakPar, LowBorder), H5T_NATIVE_FLOAT);
    H5Tinsert(type.get(), "upper integration limit", offsetof(TPeakPar, HighBorder), H5T_NATIVE_FLOAT);
    return type;
}

H5Handle logEntryType()
{
    H5Handle type = typeHandle(H5Tcreate(H5T_COMPOUND, sizeof(LogEntry)));
    // The same width as layout::textSlot.
    H5Handle text = fixedStringType(256);
    H5Tinsert(type.get(), "timestamp", offsetof(LogEntry, timeStamp), H5T_NATIVE_INT64);
    H5Tinsert(type.get(), "text", offsetof(LogEntry, text), text.get());
    return type;
}

} // namespace corvix::datafile
