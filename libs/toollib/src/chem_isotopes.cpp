// SPDX-License-Identifier: GPL-3.0-or-later
// The pattern is built by convolving distributions: each element's distribution for n atoms by
// binary exponentiation of its single-atom distribution, then the elements with each other.
// After every convolution, equal compositions met on different paths (and any isotopologues
// closer than the merge distance) are merged, and products far below the largest are pruned.
#include "chem_isotopes.h"

#include "chem_elements.h"

#include <algorithm>
#include <cmath>

namespace toollib::chem {

namespace {

using Distribution = std::vector<IsotopePeak>;

// Sorts by mass and merges neighbours closer than the merge distance (single linkage).
void mergeClose(Distribution &d, double mergeDistance)
{
    std::sort(d.begin(), d.end(), [](const IsotopePeak &a, const IsotopePeak &b) { return a.mass < b.mass; });
    std::size_t out = 0;
    std::size_t i = 0;
    while (i < d.size()) {
        double weighted = d[i].mass * d[i].probability;
        double sum = d[i].probability;
        double last = d[i].mass;
        std::size_t j = i + 1;
        while (j < d.size() && d[j].mass - last < mergeDistance) {
            weighted += d[j].mass * d[j].probability;
            sum += d[j].probability;
            last = d[j].mass;
            ++j;
        }
        d[out++] = {sum > 0.0 ? weighted / sum : d[i].mass, sum};
        i = j;
    }
    d.resize(out);
}

double largest(const Distribution &d)
{
    double m = 0.0;
    for (const IsotopePeak &p : d)
        m = std::max(m, p.probability);
    return m;
}

// Drops peaks below limit; keeps at most maxPeaks (the strongest). Keeps mass order.
void prune(Distribution &d, double limit, std::size_t maxPeaks)
{
    std::erase_if(d, [limit](const IsotopePeak &p) { return p.probability < limit; });
    if (d.size() > maxPeaks) {
        std::vector<double> probs(d.size());
        for (std::size_t i = 0; i < d.size(); ++i)
            probs[i] = d[i].probability;
        std::nth_element(probs.begin(), probs.begin() + static_cast<std::ptrdiff_t>(maxPeaks - 1),
                         probs.end(), std::greater<>());
        const double cut = probs[maxPeaks - 1];
        std::erase_if(d, [cut](const IsotopePeak &p) { return p.probability < cut; });
        if (d.size() > maxPeaks) // ties at the cut
            d.resize(maxPeaks);
    }
}

Distribution convolve(const Distribution &a, const Distribution &b, const IsotopePatternOptions &o)
{
    // Pairs are visited strongest first in b so that each row can stop at the pruning limit.
    Distribution bs = b;
    std::sort(bs.begin(), bs.end(),
              [](const IsotopePeak &x, const IsotopePeak &y) { return x.probability > y.probability; });
    const double limit = o.pruneRelative * largest(a) * largest(b);
    Distribution out;
    out.reserve(std::min<std::size_t>(a.size() * bs.size(), 4 * o.maxPeaks));
    for (const IsotopePeak &x : a) {
        for (const IsotopePeak &y : bs) {
            const double p = x.probability * y.probability;
            if (p < limit)
                break;
            out.push_back({x.mass + y.mass, p});
        }
        // Bound the working set: merge and trim whenever it grows well past the cap.
        if (out.size() > 4 * o.maxPeaks) {
            mergeClose(out, o.mergeDistance);
            prune(out, limit, o.maxPeaks);
        }
    }
    mergeClose(out, o.mergeDistance);
    prune(out, o.pruneRelative * largest(out), o.maxPeaks);
    return out;
}

Distribution power(Distribution base, long long n, const IsotopePatternOptions &o)
{
    Distribution result{{0.0, 1.0}};
    while (n > 0) {
        if (n & 1)
            result = convolve(result, base, o);
        n >>= 1;
        if (n > 0)
            base = convolve(base, base, o);
    }
    return result;
}

Distribution singleAtom(const FormulaPart &part)
{
    const Element *e = elementByNumber(part.atomicNumber);
    Distribution d;
    if (part.isotopeIndex >= 0) {
        d.push_back({e->isotopes[static_cast<std::size_t>(part.isotopeIndex)].mass, 1.0});
        return d;
    }
    double sum = 0.0;
    for (const Isotope &iso : e->isotopes)
        sum += iso.abundance;
    for (const Isotope &iso : e->isotopes)
        if (iso.abundance > 0.0)
            d.push_back({iso.mass, iso.abundance / sum});
    return d;
}

} // namespace

std::vector<IsotopePeak> neutralIsotopePattern(const Formula &formula, const IsotopePatternOptions &options)
{
    std::vector<Distribution> factors;
    factors.reserve(formula.parts.size());
    for (const FormulaPart &part : formula.parts)
        factors.push_back(power(singleAtom(part), part.count, options));
    // Narrow factors first keeps the intermediate products small.
    std::sort(factors.begin(), factors.end(),
              [](const Distribution &a, const Distribution &b) { return a.size() < b.size(); });
    Distribution result{{0.0, 1.0}};
    for (const Distribution &f : factors)
        result = convolve(result, f, options);
    const double keep = options.keepRelative * largest(result);
    std::erase_if(result, [keep](const IsotopePeak &p) { return p.probability < keep; });
    return result;
}

std::vector<IsotopePeak> ionIsotopePattern(const Formula &formula, const IsotopePatternOptions &options)
{
    std::vector<IsotopePeak> pattern = neutralIsotopePattern(formula, options);
    const double top = largest(pattern);
    for (IsotopePeak &p : pattern) {
        p.mass = formula.toIonMass(p.mass);
        p.probability = top > 0.0 ? 100.0 * p.probability / top : 0.0;
    }
    return pattern;
}

} // namespace toollib::chem
