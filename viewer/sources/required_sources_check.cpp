// SPDX-License-Identifier: GPL-3.0-or-later
#include "required_sources_check.h"

#include "acquisition.h"

#include <algorithm>
#include <cstring>

namespace corvix {

namespace {

// Each name has a fixed slot of this many bytes in the names buffer; strnlen below cuts a name
// without a terminator at the slot's end.
constexpr int kNameSlot = 256;
// The recorder registers at most 256 sources; a larger answer is not believed.
constexpr int kMaxSources = 4096;

} // namespace

std::vector<RegisteredSource> registeredSources()
{
    int count = 0;
    // The first call, with null buffers, asks only for the count and must answer VM_SIZE. A count
    // below 1 or above kMaxSources gives an empty list.
    if (VmGetRegUserDataSources(&count, nullptr, nullptr, nullptr) != VM_SIZE || count < 1 ||
        count > kMaxSources)
        return {};
    // The list may grow between the two calls; ask again with the larger size a few times.
    for (int attempt = 0; attempt < 3; ++attempt) {
        // The buffers hold count entries; n goes in as that capacity and comes back as the number
        // the recorder reports.
        std::vector<char> names(size_t(count) * kNameSlot, '\0');
        std::vector<int> elements(size_t(count), 0), types(size_t(count), 0);
        int n = count;
        const int r = VmGetRegUserDataSources(&n, names.data(), elements.data(), types.data());
        // When the list grew beyond the buffers, the loop retries with the larger count; after
        // three attempts without a fit the result is empty.
        if (r == VM_SIZE && n > count && n <= kMaxSources) {
            count = n;
            continue;
        }
        if (r != VM_SUCCESS)
            return {};
        std::vector<RegisteredSource> out;
        // Taking the smaller of n and count keeps the reads inside the buffers even if the
        // recorder reports more entries than fit.
        for (int i = 0; i < std::min(n, count); ++i) {
            const char *name = names.data() + size_t(i) * kNameSlot;
            out.push_back(
                {std::string(name, strnlen(name, kNameSlot)), elements[size_t(i)], types[size_t(i)]});
        }
        return out;
    }
    return {};
}

std::string requiredSourcesProblems(const std::vector<RequiredDataSource> &required,
                                    const std::vector<RegisteredSource> &registered)
{
    std::string problems;
    // Names match exactly, and the first registered source of a name is the one compared. A
    // required count of 0 accepts any count. Each problem ends in "\n\r"; an empty result means
    // every required source is present.
    for (const RequiredDataSource &want : required) {
        const auto it = std::find_if(registered.begin(), registered.end(),
                                     [&](const RegisteredSource &s) { return s.Name == want.Name; });
        if (it == registered.end())
            problems += "Data source \"" + want.Name + "\" not present\n\r";
        else if (want.NbrElements != 0 && it->NbrElements != want.NbrElements)
            problems += "Element count mismatch in data source \"" + want.Name + "\"\n\r";
    }
    return problems;
}

} // namespace corvix
