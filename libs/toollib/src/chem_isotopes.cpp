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

bool lighter(const IsotopePeak &a, const IsotopePeak &b)
{
    return a.mass < b.mass;
}

void sortByMass(Distribution &d)
{
    if (!std::is_sorted(d.begin(), d.end(), lighter))
        std::sort(d.begin(), d.end(), lighter);
}

// Sorts by mass (unless sorted already) and merges neighbours closer than the merge distance
// (single linkage). The output stays sorted: each peak lies within its group's mass range.
void mergeClose(Distribution &d, double mergeDistance)
{
    sortByMass(d);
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

// Counts the pairs of a and b (both sorted by falling probability) whose product reaches t.
std::size_t pairsAbove(const Distribution &a, const Distribution &b, double t)
{
    std::size_t count = 0;
    std::size_t j = b.size();
    for (const IsotopePeak &x : a) {
        while (j > 0 && x.probability * b[j - 1].probability < t)
            --j;
        if (j == 0)
            break;
        count += j;
    }
    return count;
}

// d holds sorted runs; bounds = their starts followed by d.size(). Merges them pairwise, which
// costs log2(runs) passes instead of the log2(size) of a full sort.
void mergeRuns(Distribution &d, std::vector<std::size_t> bounds)
{
    Distribution buffer(d.size());
    while (bounds.size() > 2) {
        const std::size_t runs = bounds.size() - 1;
        std::vector<std::size_t> next{0};
        for (std::size_t r = 0; r < runs; r += 2) {
            const auto first = static_cast<std::ptrdiff_t>(bounds[r]);
            const auto mid = static_cast<std::ptrdiff_t>(bounds[r + 1]);
            const auto last = r + 1 < runs ? static_cast<std::ptrdiff_t>(bounds[r + 2]) : mid;
            std::merge(d.begin() + first, d.begin() + mid, d.begin() + mid, d.begin() + last,
                       buffer.begin() + first, lighter);
            next.push_back(static_cast<std::size_t>(last));
        }
        d.swap(buffer);
        bounds = std::move(next);
    }
}

void sortByProbability(Distribution &d)
{
    std::sort(d.begin(), d.end(),
              [](const IsotopePeak &x, const IsotopePeak &y) { return x.probability > y.probability; });
}

class PatternBuilder
{
    // Factor sizes up to this product are scanned whole to emit the products in mass order.
    static constexpr std::size_t kScanPairs = 4'000'000;

  public:
    explicit PatternBuilder(const IsotopePatternOptions &o) : m_o(o), m_merge(o.mergeDistance) {}

    double mergeDistance() const { return m_merge; }

    // Merges d at the current distance, coarsening while it holds too many peaks.
    void settle(Distribution &d)
    {
        mergeClose(d, m_merge);
        while (d.size() > m_o.maxPeaks && m_merge < m_o.coarsestMerge) {
            m_merge = std::min(2.0 * m_merge, m_o.coarsestMerge);
            mergeClose(d, m_merge);
        }
        prune(d, m_o.pruneRelative * largest(d), m_o.maxPeaks);
    }

    Distribution convolve(Distribution a, Distribution b)
    {
        while (a.size() * b.size() > m_o.pairBudget && m_merge < m_o.coarsestMerge) {
            m_merge = std::min(2.0 * m_merge, m_o.coarsestMerge);
            mergeClose(a, m_merge);
            mergeClose(b, m_merge);
        }
        Distribution byProbA = a;
        Distribution byProbB = b;
        sortByProbability(byProbA);
        sortByProbability(byProbB);
        const double topA = byProbA.front().probability;
        const double topB = byProbB.front().probability;
        double limit = m_o.pruneRelative * topA * topB;
        if (pairsAbove(byProbA, byProbB, limit) > m_o.pairBudget) {
            // Last resort: raise the limit (bisection on its logarithm) until the pairs fit.
            double lo = std::log(limit);
            double hi = std::log(topA * topB);
            for (int i = 0; i < 60; ++i) {
                const double mid = 0.5 * (lo + hi);
                if (pairsAbove(byProbA, byProbB, std::exp(mid)) > m_o.pairBudget)
                    lo = mid;
                else
                    hi = mid;
            }
            limit = std::exp(hi);
        }
        Distribution out;
        out.reserve(std::min(a.size() * b.size(), m_o.pairBudget));
        if (a.size() * b.size() <= kScanPairs) {
            // Rows of the product in mass order (both factors sorted by mass), one run per peak
            // of the shorter factor; the runs are merged instead of sorting all products.
            sortByMass(a);
            sortByMass(b);
            const bool aOuter = a.size() <= b.size();
            const Distribution &outer = aOuter ? a : b;
            const Distribution &inner = aOuter ? b : a;
            const double innerTop = aOuter ? topB : topA;
            std::vector<std::size_t> bounds;
            for (const IsotopePeak &x : outer) {
                if (x.probability * innerTop < limit)
                    continue;
                const std::size_t start = out.size();
                for (const IsotopePeak &y : inner) {
                    const double p = x.probability * y.probability;
                    if (p >= limit)
                        out.push_back({x.mass + y.mass, p});
                }
                if (out.size() > start)
                    bounds.push_back(start);
            }
            bounds.push_back(out.size());
            mergeRuns(out, std::move(bounds));
        } else {
            for (const IsotopePeak &x : byProbA) {
                if (x.probability * topB < limit)
                    break;
                for (const IsotopePeak &y : byProbB) {
                    const double p = x.probability * y.probability;
                    if (p < limit)
                        break;
                    out.push_back({x.mass + y.mass, p});
                }
            }
        }
        settle(out);
        return out;
    }

    Distribution power(const Distribution &single, long long n)
    {
        if (single.size() == 2)
            return binomial(single, n);
        Distribution base = single;
        Distribution result{{0.0, 1.0}};
        while (n > 0) {
            if (n & 1)
                result = convolve(std::move(result), base);
            n >>= 1;
            if (n > 0)
                base = convolve(base, base);
        }
        return result;
    }

  private:
    // n atoms of a two-isotope element: k heavy atoms with binomial probability, walked out from
    // the mode with the ratio of neighbouring terms until the pruning limit, then normalised.
    Distribution binomial(const Distribution &single, long long n)
    {
        const double logOdds = std::log(single[1].probability / single[0].probability);
        const double nn = static_cast<double>(n);
        const auto mode =
            std::clamp(static_cast<long long>(std::floor((nn + 1.0) * single[1].probability)), 0LL, n);
        const double cut = std::log(m_o.pruneRelative);
        auto massOf = [&](long long k) {
            const double kk = static_cast<double>(k);
            return (nn - kk) * single[0].mass + kk * single[1].mass;
        };
        // log of term(k) / term(mode), for k above and below the mode.
        Distribution up;
        double logRel = 0.0;
        for (long long k = mode; k <= n && logRel >= cut; ++k) {
            up.push_back({massOf(k), std::exp(logRel)});
            logRel += std::log((nn - static_cast<double>(k)) / (static_cast<double>(k) + 1.0)) + logOdds;
        }
        Distribution d;
        logRel = 0.0;
        for (long long k = mode; k > 0;) {
            logRel -= std::log((nn - static_cast<double>(k) + 1.0) / static_cast<double>(k)) + logOdds;
            --k;
            if (logRel < cut)
                break;
            d.push_back({massOf(k), std::exp(logRel)});
        }
        std::reverse(d.begin(), d.end());
        d.insert(d.end(), up.begin(), up.end());
        double sum = 0.0;
        for (const IsotopePeak &x : d)
            sum += x.probability;
        for (IsotopePeak &x : d)
            x.probability /= sum;
        settle(d);
        return d;
    }

    const IsotopePatternOptions &m_o;
    double m_merge;
};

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
    PatternBuilder builder(options);
    std::vector<Distribution> factors;
    factors.reserve(formula.parts.size());
    for (const FormulaPart &part : formula.parts)
        factors.push_back(builder.power(singleAtom(part), part.count));
    // Narrow factors first keeps the intermediate products small.
    std::sort(factors.begin(), factors.end(),
              [](const Distribution &a, const Distribution &b) { return a.size() < b.size(); });
    Distribution result{{0.0, 1.0}};
    for (Distribution &f : factors)
        result = builder.convolve(std::move(result), std::move(f));
    mergeClose(result, builder.mergeDistance());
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
