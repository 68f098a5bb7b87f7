// SPDX-License-Identifier: GPL-3.0-or-later
// C entry points of the mass decomposition. The last result list is kept for VmGetComposition.
#include "chem_decompose.h"
#include "toollib.h"

#include <cmath>
#include <cstring>
#include <mutex>
#include <new>

using namespace toollib::chem;

namespace {

constexpr int kMaxBlocks = 64;
constexpr int kMaxFilters = 1000;
constexpr std::size_t kMaxLabelLength = 64;
// A block may occur at most this often in the window; keeps counts in range and loops finite.
constexpr double kMaxCountPerBlock = 1e7;

// Holds the labels and result of the most recent VmDecomposeMass call so that VmGetComposition can
// read them by index. Both members are replaced together under the mutex, so a reader never sees
// labels from one call paired with counts from another.
struct LastDecomposition
{
    std::mutex mutex;
    std::vector<std::string> labels;
    DecomposeResult result;
};

LastDecomposition g_last; // shared by the two calls, guarded by its mutex

// Copies the C arguments into request and labels. It returns VM_INVALID_PARAM for bad counts or
// null pointers and VM_INVALID_VALUE for out-of-range numbers. On failure the outputs may be
// partly filled; the caller discards them.
int checkedRequest(double target, double tolerance, int nbrAtoms, const double *atomMasses,
                   const char *atomLabels, int nbrFilters, const int *element1, const int *element2,
                   const double *minima, const double *maxima, DecomposeRequest &request,
                   std::vector<std::string> &labels)
{
    if (nbrAtoms < 1 || nbrAtoms > kMaxBlocks || atomMasses == nullptr || atomLabels == nullptr)
        return VM_INVALID_PARAM;
    if (nbrFilters < 0 || nbrFilters > kMaxFilters)
        return VM_INVALID_PARAM;
    if (nbrFilters > 0 &&
        (element1 == nullptr || element2 == nullptr || minima == nullptr || maxima == nullptr))
        return VM_INVALID_PARAM;
    // Rejecting tolerance > target keeps the lower edge of the window, target - tolerance, at zero
    // or above.
    if (!std::isfinite(target) || target <= 0.0 || !std::isfinite(tolerance) || tolerance < 0.0 ||
        tolerance > target)
        return VM_INVALID_VALUE;
    request.target = target;
    request.tolerance = tolerance;
    const char *p = atomLabels;
    for (int i = 0; i < nbrAtoms; ++i) {
        const double m = atomMasses[i];
        // (target + tolerance) / m is the largest count of this block that can fit in the window.
        // For example, target 1000, tolerance 1 and m 1e-4 give about 1.00001e7, which is over the
        // limit and is rejected.
        if (!std::isfinite(m) || m <= 0.0 || (target + tolerance) / m > kMaxCountPerBlock)
            return VM_INVALID_VALUE;
        request.masses.push_back(m);
        // Labels are packed back to back; a missing terminator within the length limit is an error.
        std::size_t len = 0;
        // Reads at most kMaxLabelLength + 1 characters, so a label with no terminator in its first
        // 64 characters ends with len 65 and is rejected.
        while (len <= kMaxLabelLength && p[len] != '\0')
            ++len;
        if (len == 0 || len > kMaxLabelLength)
            return VM_INVALID_VALUE;
        labels.emplace_back(p, len);
        // Steps past the terminator so that p points at the next packed label.
        p += len + 1;
    }
    for (int k = 0; k < nbrFilters; ++k) {
        DecomposeFilter f{element1[k], element2[k], minima[k], maxima[k]};
        if (f.block1 < 0 || f.block1 >= nbrAtoms || f.block2 < -1 || f.block2 >= nbrAtoms)
            return VM_INVALID_VALUE;
        // Only NaN bounds are rejected; infinite bounds pass, which leaves that side of the filter
        // open.
        if (std::isnan(f.minimum) || std::isnan(f.maximum))
            return VM_INVALID_VALUE;
        request.filters.push_back(f);
    }
    return VM_SUCCESS;
}

} // namespace

extern "C" TOOLLIB_API int VmDecomposeMass(double targetMass, double tolerance, int nbrAtoms,
                                           const double *atomMasses, const char *atomLabels, int nbrFilters,
                                           const int *filterElement1, const int *filterElement2,
                                           const double *filterMin, const double *filterMax, int *nbrResults)
{
    try {
        {
            // Clears the previous list before any check. A failed call therefore leaves
            // VmGetComposition returning VM_OUT_OF_BOUNDS instead of stale entries.
            std::lock_guard lock(g_last.mutex);
            g_last.labels.clear();
            g_last.result = {};
        }
        if (nbrResults == nullptr)
            return VM_INVALID_PARAM;
        *nbrResults = 0;
        DecomposeRequest request;
        std::vector<std::string> labels;
        const int rc = checkedRequest(targetMass, tolerance, nbrAtoms, atomMasses, atomLabels, nbrFilters,
                                      filterElement1, filterElement2, filterMin, filterMax, request, labels);
        if (rc != VM_SUCCESS)
            return rc;
        // The search runs without holding the mutex, so concurrent VmGetComposition calls are not
        // blocked while it runs.
        DecomposeResult result = decompose(request);
        // cut and the size are read here because result is moved into g_last below.
        const bool cut = result.cut;
        const int n = static_cast<int>(result.compositions.size());
        {
            std::lock_guard lock(g_last.mutex);
            g_last.labels = std::move(labels);
            g_last.result = std::move(result);
        }
        *nbrResults = n;
        // VM_LIST_CUT still comes with a usable list in g_last and a count in nbrResults.
        return cut ? VM_LIST_CUT : VM_SUCCESS;
    } catch (const std::bad_alloc &) {
        return VM_NO_MEMORY;
    } catch (...) {
        return VM_ERROR;
    }
}

extern "C" TOOLLIB_API int VmGetComposition(int index, char *text, int *length, double *mass,
                                            double *massError)
{
    if (length == nullptr)
        return VM_INVALID_PARAM;
    try {
        std::lock_guard lock(g_last.mutex);
        const auto &list = g_last.result.compositions;
        if (index < 0 || static_cast<std::size_t>(index) >= list.size())
            return VM_OUT_OF_BOUNDS;
        const Composition &c = list[static_cast<std::size_t>(index)];
        if (mass != nullptr)
            *mass = c.mass;
        if (massError != nullptr)
            *massError = c.error;
        // Text is built on each call from the stored counts and labels; it is not cached.
        const std::string s =
            compositionText(g_last.result.counts(static_cast<std::size_t>(index)), g_last.labels);
        // Includes the terminator, e.g. "CH4" needs 4.
        const int needed = static_cast<int>(s.size()) + 1;
        // A null text acts as a size query: the required size is written to length and VM_SIZE is
        // returned.
        if (text == nullptr || *length < needed) {
            *length = needed;
            return VM_SIZE;
        }
        std::memcpy(text, s.c_str(), s.size() + 1);
        *length = needed;
        return VM_SUCCESS;
    } catch (const std::bad_alloc &) {
        return VM_NO_MEMORY;
    } catch (...) {
        return VM_ERROR;
    }
}
