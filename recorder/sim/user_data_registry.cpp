// SPDX-License-Identifier: GPL-3.0-or-later
#include "user_data_registry.h"

#include "corvix_types.h"

#include <algorithm>

namespace corvix::sim {

// An existing name must keep its element count, or VM_INVALID_VALUE is returned. When it matches,
// the stored values stay and type, compression and descriptions are replaced. Re-adding never
// counts against maxSources.
int UserDataRegistry::add(const UserDataSource &source, int maxSources)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = std::find_if(m_sources.begin(), m_sources.end(),
                           [&](const auto &s) { return s.name == source.name; });
    if (it != m_sources.end()) {
        if (it->values.size() != source.values.size())
            return VM_INVALID_VALUE;
        it->type = source.type;
        it->compressionLevel = source.compressionLevel;
        it->descriptions = source.descriptions;
        return VM_SUCCESS;
    }
    // New names are refused once the count reaches maxSources. For example, with maxSources 8 and
    // 8 registered, the ninth gets VM_NO_MEMORY.
    if (static_cast<int>(m_sources.size()) >= maxSources)
        return VM_NO_MEMORY;
    m_sources.push_back(source);
    return VM_SUCCESS;
}

// An unknown name gives VM_INVALID_PARAM and leaves the registry unchanged.
int UserDataRegistry::remove(const std::string &name)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = std::find_if(m_sources.begin(), m_sources.end(), [&](const auto &s) { return s.name == name; });
    if (it == m_sources.end())
        return VM_INVALID_PARAM;
    m_sources.erase(it);
    return VM_SUCCESS;
}

// Values are replaced only at the registered length. Changing the length needs remove followed by
// add.
int UserDataRegistry::update(const std::string &name, const std::vector<double> &values)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = std::find_if(m_sources.begin(), m_sources.end(), [&](const auto &s) { return s.name == name; });
    if (it == m_sources.end())
        return VM_INVALID_PARAM;
    if (it->values.size() != values.size())
        return VM_INVALID_VALUE;
    it->values = values;
    return VM_SUCCESS;
}

// A copy is returned while the lock is held, so the caller can use it even if other threads update
// or remove the source afterwards.
std::optional<UserDataSource> UserDataRegistry::find(const std::string &name) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const auto &s : m_sources)
        if (s.name == name)
            return s;
    return std::nullopt;
}

// The snapshot is in registration order, since add only appends and remove erases in place.
std::vector<UserDataSource> UserDataRegistry::all() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_sources;
}

} // namespace corvix::sim
