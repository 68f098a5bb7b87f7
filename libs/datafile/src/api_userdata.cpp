// SPDX-License-Identifier: GPL-3.0-or-later
// Registered user data: sources are subgroups of /RegUserData with a name, a type, their values
// per buf ([writes][bufs][elements]) or per write ([writes][elements]) and optional descriptions.
#include "datafile.h"
#include "file_layout.h"
#include "file_registry.h"
#include "h5_util.h"
#include "text_slot.h"

#include <cstring>
#include <limits>

using namespace corvix::datafile;

namespace {

// Upper bounds on the number of children of the user-data group and on the last dimension of a
// source's data; larger values are treated as a corrupt file rather than used to size anything.
constexpr hsize_t maxSources = 4096;
constexpr hsize_t maxElements = hsize_t{1} << 20;

// One source as listSources finds it: its group path, the name and type read from that group's
// attributes, the shape of its data dataset and whether a description dataset exists beside it.
struct Source
{
    std::string group;
    std::string name;
    int type = 0;
    std::vector<hsize_t> dims; // of Data
    bool hasInfo = false;
    // The element count is the last dimension for both shapes, so dims {10, 4, 32} (per buf) and
    // {10, 32} (per write) both give 32; empty dims give 0.
    int elements() const { return dims.empty() ? 0 : static_cast<int>(dims.back()); }
};

// Fills sources with one entry per child of the user-data group, in increasing name order. A
// missing group means no sources, while any child that cannot be read, or whose data is not two-
// or three-dimensional, fails the whole listing.
int listSources(hid_t file, std::vector<Source> &sources)
{
    sources.clear();
    H5Handle group = openGroup(file, layout::userGroup);
    if (!group)
        return VM_SUCCESS;
    H5G_info_t info;
    if (H5Gget_info(group.get(), &info) < 0 || info.nlinks > maxSources)
        return VM_FILE_CORRUPT;
    for (hsize_t i = 0; i < info.nlinks; ++i) {
        char child[256] = {};
        const ssize_t len = H5Lget_name_by_idx(group.get(), ".", H5_INDEX_NAME, H5_ITER_INC, i, child,
                                               sizeof child, H5P_DEFAULT);
        // A name that fills the whole buffer may have been cut off, so it counts as corrupt, just
        // like an empty or failed read.
        if (len <= 0 || len >= static_cast<ssize_t>(sizeof child))
            return VM_FILE_CORRUPT;
        Source s;
        s.group = std::string(layout::userGroup) + "/" + child;
        const auto name = readStringAttr(file, s.group, layout::attrSourceName, 255);
        if (!name)
            return VM_FILE_CORRUPT;
        s.name = *name;
        // A missing type attribute reads as type 0.
        s.type = static_cast<int>(readIntAttr(file, s.group, layout::attrSourceType).value_or(0));
        H5Handle data = openDataset(file, s.group + "/" + layout::userData);
        // A missing data dataset leaves dims empty, which the shape check below rejects.
        s.dims = data ? datasetDims(data.get()) : std::vector<hsize_t>{};
        if ((s.dims.size() != 2 && s.dims.size() != 3) || s.dims.back() > maxElements)
            return VM_FILE_CORRUPT;
        s.hasInfo = pathExists(file, s.group + "/" + layout::userInfo);
        sources.push_back(std::move(s));
    }
    return VM_SUCCESS;
}

} // namespace

extern "C" {

// Uses a two-call pattern: when any array is null or count is below the number of sources, count
// receives the needed number and VM_SIZE is returned. On success names gets one fixed text slot
// per source, packed back to back.
int VmGetRegUserDataSourcesFromH5(const char *path, int *count, char *names, int *elementCounts,
                                  bool *hasDescriptions, int *types)
{
    if (!count)
        return VM_INVALID_PARAM;
    return guarded([&]() -> int {
        return registry().withFile(path, [&](DataFile &f) -> int {
            std::vector<Source> sources;
            const int rc = listSources(f.id(), sources);
            if (rc != VM_SUCCESS)
                return rc;
            const int n = static_cast<int>(sources.size());
            if (n > 0 && (!names || !elementCounts || !hasDescriptions || !types || *count < n)) {
                *count = n;
                return VM_SIZE;
            }
            *count = n;
            for (int i = 0; i < n; ++i) {
                copyTextSlot(names + static_cast<std::size_t>(i) * layout::textSlot, layout::textSlot,
                             sources[i].name);
                elementCounts[i] = sources[i].elements();
                hasDescriptions[i] = sources[i].hasInfo;
                types[i] = sources[i].type;
            }
            return VM_SUCCESS;
        });
    });
}

// Reads the values of one write of a source, and of one buf for a per-buf source, into data. It
// negotiates count the same way and can also fill one description slot per element.
int VmGetRegUserDataFromH5(const char *path, const char *source, int buf, int write, int *count, double *data,
                           char *descriptions)
{
    if (!source || !count)
        return VM_INVALID_PARAM;
    return guarded([&]() -> int {
        return registry().withFile(path, [&](DataFile &f) -> int {
            std::vector<Source> sources;
            int rc = listSources(f.id(), sources);
            if (rc != VM_SUCCESS)
                return rc;
            const Source *s = nullptr;
            // There is no break, so if two sources carry the same name the last one in name order
            // is read.
            for (const Source &candidate : sources)
                if (candidate.name == source)
                    s = &candidate;
            if (!s)
                return VM_NOT_AVAILABLE;
            const int n = s->elements();
            if (!data || *count < n) {
                *count = n;
                return VM_SIZE;
            }
            *count = n;
            const bool perBuf = s->dims.size() == 3;
            // The write must lie within both the source's first dimension and the file's writes.
            // buf is checked against the source's buf dimension when it has one, otherwise against
            // the file's bufs (at least 1); the per-write read does not use buf.
            if (write < 0 || static_cast<hsize_t>(write) >= s->dims[0] || write >= f.nbrWrites() || buf < 0 ||
                (perBuf && static_cast<hsize_t>(buf) >= s->dims[1]) ||
                (!perBuf && buf >= std::max(1, f.nbrBufs())))
                return VM_OUT_OF_BOUNDS;
            // With zero elements there is nothing to read, but the bounds above are still enforced
            // first.
            if (n == 0)
                return VM_SUCCESS;
            H5Handle ds = openDataset(f.id(), s->group + "/" + layout::userData);
            H5Handle fileSpace = spaceHandle(H5Dget_space(ds.get()));
            // For example write 2, buf 1 and n 32 on a per-buf source select start {2, 1, 0} and
            // count {1, 1, 32}, so exactly n doubles land in data.
            const hsize_t start3[3] = {hsize_t(write), hsize_t(buf), 0};
            const hsize_t start2[2] = {hsize_t(write), 0};
            const hsize_t count3[3] = {1, 1, hsize_t(n)};
            const hsize_t count2[2] = {1, hsize_t(n)};
            H5Handle memSpace =
                spaceHandle(H5Screate_simple(perBuf ? 3 : 2, perBuf ? count3 : count2, nullptr));
            if (H5Sselect_hyperslab(fileSpace.get(), H5S_SELECT_SET, perBuf ? start3 : start2, nullptr,
                                    perBuf ? count3 : count2, nullptr) < 0 ||
                H5Dread(ds.get(), H5T_NATIVE_DOUBLE, memSpace.get(), fileSpace.get(), H5P_DEFAULT, data) < 0)
                return VM_IO_ERROR;
            if (descriptions) {
                // Slots are zeroed first, so a source without a description dataset returns empty
                // descriptions.
                std::memset(descriptions, 0, static_cast<std::size_t>(n) * layout::textSlot);
                H5Handle info = openDataset(f.id(), s->group + "/" + layout::userInfo);
                if (info) {
                    const std::vector<hsize_t> dims = datasetDims(info.get());
                    H5Handle type = typeHandle(H5Dget_type(info.get()));
                    // The description dataset must hold exactly n fixed-length strings of slot
                    // size, so the read fills exactly the n slots of descriptions.
                    if (dims.size() != 1 || dims[0] != hsize_t(n) || H5Tget_class(type.get()) != H5T_STRING ||
                        H5Tis_variable_str(type.get()) != 0 || H5Tget_size(type.get()) != layout::textSlot)
                        return VM_FILE_CORRUPT;
                    H5Handle memType = fixedStringType(layout::textSlot);
                    if (H5Dread(info.get(), memType.get(), H5S_ALL, H5S_ALL, H5P_DEFAULT, descriptions) < 0)
                        return VM_IO_ERROR;
                    // The last byte of each slot is forced to zero, so every description stays
                    // terminated even when the stored string fills its slot.
                    for (int i = 0; i < n; ++i)
                        descriptions[(static_cast<std::size_t>(i) + 1) * layout::textSlot - 1] = 0;
                }
            }
            return VM_SUCCESS;
        });
    });
}

} // extern "C"
