// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <hdf5.h>
#include <utility>

namespace corvix::datafile {

// Owns one HDF5 identifier and closes it with the matching close function.
class H5Handle
{
  public:
    using Closer = herr_t (*)(hid_t);

    // Holds no id and no closer, so reset and the destructor do nothing.
    H5Handle() = default;
    H5Handle(hid_t id, Closer closer) : m_id(id), m_closer(closer) {}
    H5Handle(const H5Handle &) = delete;
    H5Handle &operator=(const H5Handle &) = delete;
    // The source is left invalid, so exactly one of the two objects will close the id.
    H5Handle(H5Handle &&other) noexcept
        : m_id(std::exchange(other.m_id, H5I_INVALID_HID)), m_closer(other.m_closer)
    {
    }
    H5Handle &operator=(H5Handle &&other) noexcept
    {
        // Without this check, a self-move would close the id in reset and then keep the
        // now-invalid value.
        if (this != &other) {
            reset();
            m_id = std::exchange(other.m_id, H5I_INVALID_HID);
            m_closer = other.m_closer;
        }
        return *this;
    }
    ~H5Handle() { reset(); }

    // Ignores whether the close failed; use close() when that matters. Negative ids from failed
    // HDF5 calls are never passed to the closer.
    void reset()
    {
        if (m_id >= 0 && m_closer)
            m_closer(m_id);
        m_id = H5I_INVALID_HID;
    }
    // Closes now and reports whether the close succeeded.
    bool close()
    {
        // Also returns false when the handle was already empty.
        const bool ok = m_id >= 0 && m_closer && m_closer(m_id) >= 0;
        m_id = H5I_INVALID_HID;
        return ok;
    }
    hid_t get() const { return m_id; }
    bool valid() const { return m_id >= 0; }
    explicit operator bool() const { return valid(); }

  private:
    hid_t m_id = H5I_INVALID_HID;
    Closer m_closer = nullptr;
};

// A failed HDF5 call returns a negative id, which gives an empty handle, so callers test the
// result with operator bool.
inline H5Handle fileHandle(hid_t id)
{
    return {id, H5Fclose};
}
inline H5Handle groupHandle(hid_t id)
{
    return {id, H5Gclose};
}
inline H5Handle datasetHandle(hid_t id)
{
    return {id, H5Dclose};
}
inline H5Handle spaceHandle(hid_t id)
{
    return {id, H5Sclose};
}
inline H5Handle typeHandle(hid_t id)
{
    return {id, H5Tclose};
}
inline H5Handle attributeHandle(hid_t id)
{
    return {id, H5Aclose};
}
inline H5Handle propertyHandle(hid_t id)
{
    return {id, H5Pclose};
}

} // namespace corvix::datafile
