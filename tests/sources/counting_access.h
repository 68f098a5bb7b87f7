// SPDX-License-Identifier: GPL-3.0-or-later
// The real data-file library calls, with a record of which calls were made.
#pragma once

#include "data_file_access.h"

#include <algorithm>
#include <set>
#include <string>
#include <vector>

namespace corvix::test {

class CountingAccess : public DataFileAccess
{
  public:
    std::vector<std::string> calls;
    void clear() { calls.clear(); }
    int count(const std::string &name) const { return int(std::count(calls.begin(), calls.end(), name)); }
    std::set<std::string> names() const { return {calls.begin(), calls.end()}; }

  protected:
    void onCall(std::string_view name) override { calls.emplace_back(name); }
};

} // namespace corvix::test
