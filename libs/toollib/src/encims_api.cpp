// SPDX-License-Identifier: GPL-3.0-or-later
// C entry points of the encoded ion-mobility decoding. The tables of the last sequence are
// kept, since every refill decodes with the same parameters; VmEncImsCleanup frees them.
#include "encims_sequence.h"
#include "toollib.h"

#include <cmath>
#include <memory>
#include <mutex>
#include <new>

using namespace toollib::encims;

namespace {

// Largest nbrProfiles accepted by VmEncImsCorrelateMultiProfiles; a larger count returns
// VM_INVALID_PARAM.
constexpr int kMaxProfiles = 1'000'000;

// Holds one sequence together with the two integers it was built from, so a call with different
// integers replaces it.
struct SequenceCache
{
    std::mutex mutex;
    int par1 = 0;
    int par2 = 0;
    // Shared ownership lets a caller keep decoding with its sequence after another call replaces
    // the entry or VmEncImsCleanup resets it.
    std::shared_ptr<const Sequence> sequence;
};

SequenceCache g_cache; // guarded by its mutex

// The sequence for the two parameters, from the cache or built; nullptr when they are invalid.
std::shared_ptr<const Sequence> sequenceFor(int par1, int par2)
{
    {
        // The lock is released before building, so concurrent calls with new parameters may each
        // build; the last to store wins the cache.
        std::lock_guard lock(g_cache.mutex);
        if (g_cache.sequence && g_cache.par1 == par1 && g_cache.par2 == par2)
            return g_cache.sequence;
    }
    // Out-of-range fields, and taps that do not give the full period, both end in nullptr, which
    // callers report as VM_INVALID_VALUE.
    const auto p = decodeParameters(par1, par2);
    if (!p)
        return nullptr;
    auto built = Sequence::build(*p);
    if (!built)
        return nullptr;
    auto shared = std::make_shared<const Sequence>(std::move(*built));
    std::lock_guard lock(g_cache.mutex);
    g_cache.par1 = par1;
    g_cache.par2 = par2;
    g_cache.sequence = shared;
    return shared;
}

} // namespace

extern "C" TOOLLIB_API int VmEncImsGetSequence(int seqPar1, int seqPar2, int *length, unsigned char *sequence)
{
    if (length == nullptr)
        return VM_INVALID_PARAM;
    try {
        const auto seq = sequenceFor(seqPar1, seqPar2);
        if (!seq)
            return VM_INVALID_VALUE;
        const int n = seq->segments();
        // Size query: a null buffer or a too-small length stores the needed count N * M and
        // returns VM_SIZE. For example, L = 3 and M = 2 give period 7 and 14 gate bytes.
        if (sequence == nullptr || *length < n) {
            *length = n;
            return VM_SIZE;
        }
        // Each byte is the gate bit of its segment, so each sequence bit appears M times in a row.
        for (int i = 0; i < n; ++i)
            sequence[i] = seq->gate(i);
        *length = n;
        return VM_SUCCESS;
    } catch (const std::bad_alloc &) {
        return VM_NO_MEMORY;
    } catch (...) {
        return VM_ERROR;
    }
}

extern "C" TOOLLIB_API int VmEncImsCorrelateMultiProfiles(void *profiles, int layout, int nbrProfiles,
                                                          int method, float threshold, int operationMode,
                                                          int seqPar1, int seqPar2)
{
    // Layout 2 is one float block ordered by segment, with profile p at segment s stored at s *
    // count + p. Layout 4 is an array of count pointers, each to a row of segments doubles.
    if (profiles == nullptr || (layout != 2 && layout != 4) || nbrProfiles < 1 || nbrProfiles > kMaxProfiles)
        return VM_INVALID_PARAM;
    // Only operationMode 2 is handled; method 1 also zeroes decoded values below threshold.
    if (operationMode != 2 || (method != 0 && method != 1))
        return VM_INVALID_PARAM;
    if (std::isnan(threshold))
        return VM_INVALID_VALUE;
    try {
        const auto seq = sequenceFor(seqPar1, seqPar2);
        if (!seq)
            return VM_INVALID_VALUE;
        const auto segments = static_cast<std::size_t>(seq->segments());
        const auto count = static_cast<std::size_t>(nbrProfiles);
        auto *floats = static_cast<float *>(profiles);
        auto *rows = static_cast<double **>(profiles);
        // Check everything before changing anything, so a failure leaves the data as it was.
        for (std::size_t p = 0; p < count; ++p) {
            if (layout == 4 && rows[p] == nullptr)
                return VM_INVALID_PARAM;
            for (std::size_t s = 0; s < segments; ++s) {
                // For example, with count = 3, segment 1 of profile 2 is floats[5].
                const double v = layout == 2 ? floats[s * count + p] : rows[p][s];
                if (!std::isfinite(v))
                    return VM_INVALID_VALUE;
            }
        }
        std::vector<double> row(segments);
        std::vector<double> work;
        for (std::size_t p = 0; p < count; ++p) {
            // Layout 4 rows are decoded in place in the caller's memory; layout 2 values are
            // gathered into row and written back as float afterwards.
            double *values = row.data();
            if (layout == 2) {
                for (std::size_t s = 0; s < segments; ++s)
                    row[s] = floats[s * count + p];
            } else {
                values = rows[p];
            }
            // work keeps its allocation across profiles, since each decode reassigns it to 2^L
            // entries.
            seq->decode(values, work);
            if (method == 1) {
                for (std::size_t s = 0; s < segments; ++s)
                    if (values[s] < threshold)
                        values[s] = 0.0;
            }
            if (layout == 2) {
                for (std::size_t s = 0; s < segments; ++s)
                    floats[s * count + p] = static_cast<float>(row[s]);
            }
        }
        return VM_SUCCESS;
    } catch (const std::bad_alloc &) {
        return VM_NO_MEMORY;
    } catch (...) {
        return VM_ERROR;
    }
}

extern "C" TOOLLIB_API void VmEncImsCleanup(void)
{
    // The lock_guard may throw, so the try block keeps any exception from leaving this C entry
    // point.
    try {
        std::lock_guard lock(g_cache.mutex);
        g_cache.sequence.reset();
        g_cache.par1 = 0;
        g_cache.par2 = 0;
    } catch (...) {
        // nothing to report from a cleanup at exit
    }
}
