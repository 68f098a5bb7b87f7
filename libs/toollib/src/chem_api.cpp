// SPDX-License-Identifier: GPL-3.0-or-later
// C entry points for formulas, molecule masses, isotope patterns and the element table.
#include "chem_elements.h"
#include "chem_formula.h"
#include "chem_isotopes.h"
#include "toollib.h"

#include <cmath>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <utility>
#include <vector>

using namespace toollib::chem;

namespace {

void copyText(char *dst, std::size_t size, std::string_view src)
{
    if (dst == nullptr)
        return;
    const std::size_t n = std::min(size - 1, src.size());
    std::memcpy(dst, src.data(), n);
    dst[n] = '\0';
}

// Callers ask for the size first and then for the values: the pattern of the last formula is
// kept so that the second call does not compute it again (nor try again a pattern beyond the
// work bound, which gives the same answer every time).
struct LastPattern
{
    std::mutex mutex;
    std::string formula;
    double mergeDistance = -1.0;
    bool tooLarge = false;
    std::vector<IsotopePeak> pattern;
};

LastPattern g_lastPattern; // guarded by its mutex

// Hands the pattern to use(pattern), under the lock of the kept last pattern: the pattern is
// computed once, moved into the keeping and read from there, never copied (it can hold tens of
// thousands of peaks). Throws PatternTooLarge beyond the work bound.
template <typename Use>
void withPattern(const char *text, double mergeDistance, const Formula &formula, Use use)
{
    {
        std::lock_guard lock(g_lastPattern.mutex);
        if (g_lastPattern.mergeDistance == mergeDistance && g_lastPattern.formula == text) {
            if (g_lastPattern.tooLarge)
                throw PatternTooLarge{};
            use(std::as_const(g_lastPattern.pattern));
            return;
        }
    }
    IsotopePatternOptions options;
    if (mergeDistance > 0.0)
        options.mergeDistance = mergeDistance;
    std::vector<IsotopePeak> pattern;
    bool tooLarge = false;
    try {
        pattern = ionIsotopePattern(formula, options);
    } catch (const PatternTooLarge &) {
        tooLarge = true;
    }
    std::lock_guard lock(g_lastPattern.mutex);
    g_lastPattern.formula = text;
    g_lastPattern.mergeDistance = mergeDistance;
    g_lastPattern.tooLarge = tooLarge;
    g_lastPattern.pattern = std::move(pattern);
    if (tooLarge)
        throw PatternTooLarge{};
    use(std::as_const(g_lastPattern.pattern));
}

} // namespace

extern "C" TOOLLIB_API int VmGetMoleculeMass(const char *formula, double *mass)
{
    if (formula == nullptr || mass == nullptr)
        return VM_INVALID_PARAM;
    try {
        const auto f = parseFormula(formula);
        if (!f)
            return VM_INVALID_VALUE;
        *mass = f->ionMass();
        return VM_SUCCESS;
    } catch (const std::bad_alloc &) {
        return VM_NO_MEMORY;
    } catch (...) {
        return VM_ERROR;
    }
}

extern "C" TOOLLIB_API int VmGetIsotopePattern(const char *formula, double mergeDistance, int *count,
                                               double *masses, double *abundances)
{
    if (formula == nullptr || count == nullptr)
        return VM_INVALID_PARAM;
    if (!(mergeDistance >= 0.0 && mergeDistance <= 1.0))
        return VM_INVALID_VALUE;
    try {
        const auto f = parseFormula(formula);
        if (!f)
            return VM_INVALID_VALUE;
        int rc = VM_SUCCESS;
        withPattern(formula, mergeDistance, *f, [&](const std::vector<IsotopePeak> &pattern) {
            const int n = static_cast<int>(pattern.size());
            if (masses == nullptr || abundances == nullptr || *count < n) {
                *count = n;
                rc = VM_SIZE;
                return;
            }
            for (int i = 0; i < n; ++i) {
                masses[i] = pattern[static_cast<std::size_t>(i)].mass;
                abundances[i] = pattern[static_cast<std::size_t>(i)].probability;
            }
            *count = n;
        });
        return rc;
    } catch (const PatternTooLarge &) {
        return VM_TIMEOUT;
    } catch (const std::bad_alloc &) {
        return VM_NO_MEMORY;
    } catch (...) {
        return VM_ERROR;
    }
}

extern "C" TOOLLIB_API int VmGetElementInfo(int atomicNumber, char *symbol, char *name, int *count,
                                            double *masses, double *abundances, int *mainIsotope)
{
    const Element *e = elementByNumber(atomicNumber);
    if (e == nullptr)
        return VM_OUT_OF_BOUNDS;
    if (count == nullptr)
        return VM_INVALID_PARAM;
    copyText(symbol, 3, e->symbol);
    copyText(name, 16, e->name);
    if (mainIsotope != nullptr)
        *mainIsotope = e->mainIsotope;
    const int n = static_cast<int>(e->isotopes.size());
    if (masses == nullptr || abundances == nullptr || *count < n) {
        *count = n;
        return VM_SIZE;
    }
    for (int i = 0; i < n; ++i) {
        masses[i] = e->isotopes[static_cast<std::size_t>(i)].mass;
        abundances[i] = e->isotopes[static_cast<std::size_t>(i)].abundance;
    }
    *count = n;
    return VM_SUCCESS;
}
