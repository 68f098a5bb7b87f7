// SPDX-License-Identifier: GPL-3.0-or-later
// Registered user data: named vectors of doubles that other programs publish through the
// recorder, recorded per buf or per write. Thread-safe.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace corvix::sim {

struct UserDataSource
{
    std::string name;
    int type = 0; // 0 per buf, 1 per write
    int compressionLevel = 0;
    std::vector<std::string> descriptions; // empty or one per element
    std::vector<double> values;
};

class UserDataRegistry
{
  public:
    // Codes as the library returns them. Registering an existing name with the same size keeps
    // its values and takes the new type and descriptions.
    int add(const UserDataSource &source, int maxSources);
    int remove(const std::string &name);
    int update(const std::string &name, const std::vector<double> &values);
    std::optional<UserDataSource> find(const std::string &name) const;
    std::vector<UserDataSource> all() const;

  private:
    mutable std::mutex m_mutex;
    std::vector<UserDataSource> m_sources;
};

} // namespace corvix::sim
