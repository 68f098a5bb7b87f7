// SPDX-License-Identifier: GPL-3.0-or-later
// The pattern is built by convolving distributions: each element's distribution for n atoms by
// binary exponentiation of its single-atom distribution, then the elements with each other.
// After every convolution, equal compositions met on different paths (and any isotopologues
// closer than the merge distance) are merged, and products far below the largest are pruned.
#include "chem_isotopes.h"

#include "chem_elements.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace toollib::chem {

namespace {

using Distribution = std::vector<IsotopePeak>;

bool lighter(const IsotopePeak &a, const IsotopePeak &b)
{
    return a.mass < b.mass;
}

void insertionSortByMass(IsotopePeak *first, IsotopePeak *last)
{
    for (IsotopePeak *i = first + 1; i < last; ++i) {
        const IsotopePeak x = *i;
        IsotopePeak *j = i;
        while (j > first && x.mass < (j - 1)->mass) {
            *j = *(j - 1);
            --j;
        }
        *j = x;
    }
}

// Sorts by mass: a least-significant-digit radix sort (three passes of 11 bits) on a 32-bit key
// that rises with the mass over the distribution's range, then an exact sort of each run of
// equal keys (masses within a few 1e-9 u). Linear in the size, whatever the peaks' spacing.
class MassSorter
{
    static constexpr int kBits = 11;
    static constexpr std::uint32_t kBins = 1U << kBits;

  public:
    void sort(Distribution &d)
    {
        const std::size_t n = d.size();
        if (n < 256) {
            if (n > 32)
                std::sort(d.begin(), d.end(), lighter);
            else if (n > 1)
                insertionSortByMass(d.data(), d.data() + n);
            return;
        }
        double lo = d[0].mass;
        double hi = lo;
        for (const IsotopePeak &p : d) {
            lo = std::min(lo, p.mass);
            hi = std::max(hi, p.mass);
        }
        if (!(hi > lo))
            return; // all at one mass
        const double scale = 4294967295.0 / (hi - lo);
        m_keys.resize(n);
        m_swap.resize(n);
        std::uint32_t count[3][kBins] = {};
        for (std::size_t i = 0; i < n; ++i) {
            const auto k = static_cast<std::uint32_t>(std::min((d[i].mass - lo) * scale, 4294967295.0));
            m_keys[i] = {k, static_cast<std::uint32_t>(i)};
            ++count[0][k & (kBins - 1)];
            ++count[1][(k >> kBits) & (kBins - 1)];
            ++count[2][k >> (2 * kBits)];
        }
        for (auto &c : count) {
            std::uint32_t sum = 0;
            for (std::uint32_t &v : c) {
                const std::uint32_t here = v;
                v = sum;
                sum += here;
            }
        }
        KeyIndex *from = m_keys.data();
        KeyIndex *to = m_swap.data();
        for (int pass = 0; pass < 3; ++pass) {
            const int shift = pass * kBits;
            std::uint32_t *c = count[pass];
            for (std::size_t i = 0; i < n; ++i)
                to[c[(from[i].key >> shift) & (kBins - 1)]++] = from[i];
            std::swap(from, to);
        }
        m_scratch.resize(n);
        for (std::size_t i = 0; i < n; ++i)
            m_scratch[i] = d[from[i].index];
        for (std::size_t i = 0; i < n;) {
            std::size_t j = i + 1;
            while (j < n && from[j].key == from[i].key)
                ++j;
            if (j - i > 32)
                std::sort(m_scratch.begin() + static_cast<std::ptrdiff_t>(i),
                          m_scratch.begin() + static_cast<std::ptrdiff_t>(j), lighter);
            else if (j - i > 1)
                insertionSortByMass(m_scratch.data() + i, m_scratch.data() + j);
            i = j;
        }
        d.swap(m_scratch);
    }

  private:
    struct KeyIndex
    {
        std::uint32_t key;
        std::uint32_t index;
    };
    std::vector<KeyIndex> m_keys;
    std::vector<KeyIndex> m_swap;
    Distribution m_scratch;
};

// Merges neighbours of a mass-sorted distribution closer than the merge distance (single
// linkage). The output stays sorted: each peak lies within its group's mass range.
void mergeClose(Distribution &d, double mergeDistance)
{
    std::size_t out = 0;
    std::size_t i = 0;
    const std::size_t n = d.size();
    while (i < n) {
        double last = d[i].mass;
        std::size_t j = i + 1;
        if (j < n && d[j].mass - last < mergeDistance) {
            double weighted = d[i].mass * d[i].probability;
            double sum = d[i].probability;
            do {
                weighted += d[j].mass * d[j].probability;
                sum += d[j].probability;
                last = d[j].mass;
                ++j;
            } while (j < n && d[j].mass - last < mergeDistance);
            d[out++] = {sum > 0.0 ? weighted / sum : d[i].mass, sum};
        } else {
            d[out++] = d[i];
        }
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

void sortByProbability(Distribution &d)
{
    std::sort(d.begin(), d.end(),
              [](const IsotopePeak &x, const IsotopePeak &y) { return x.probability > y.probability; });
}

std::int64_t log2Size(std::size_t n)
{
    std::int64_t k = 1;
    while (n > 1) {
        n >>= 1;
        ++k;
    }
    return k;
}

class PatternBuilder
{
  public:
    explicit PatternBuilder(const IsotopePatternOptions &o) : m_o(o), m_merge(o.mergeDistance) {}

    double mergeDistance() const { return m_merge; }

    // Counts work (terms formed, peaks visited or sorted); stops the computation beyond the budget.
    void spend(std::size_t units)
    {
        m_work += static_cast<std::int64_t>(std::min<std::size_t>(units, 1ULL << 40));
        if (m_work > m_o.workBudget)
            throw PatternTooLarge{};
    }

    // Merges d (sorted by mass) at the current distance, coarsening while it holds too many peaks.
    void settle(Distribution &d)
    {
        spend(d.size());
        mergeClose(d, m_merge);
        while (d.size() > m_o.maxPeaks && m_merge < m_o.coarsestMerge) {
            spend(d.size());
            m_merge = std::min(2.0 * m_merge, m_o.coarsestMerge);
            mergeClose(d, m_merge);
        }
        prune(d, m_o.pruneRelative * largest(d), m_o.maxPeaks);
    }

    // Product distribution of a and b (both sorted by mass, settled), sorted by mass and settled.
    // Products below the pruning limit are never formed: the shorter factor is walked by falling
    // probability for each peak of the longer one, up to the first product under the limit.
    Distribution convolve(Distribution a, Distribution b)
    {
        while (a.size() * b.size() > m_o.pairBudget && m_merge < m_o.coarsestMerge) {
            spend(a.size() + b.size());
            m_merge = std::min(2.0 * m_merge, m_o.coarsestMerge);
            mergeClose(a, m_merge);
            mergeClose(b, m_merge);
        }
        const bool aOuter = a.size() >= b.size();
        const Distribution &outer = aOuter ? a : b;
        m_inner = aOuter ? b : a;
        spend(outer.size() + m_inner.size() * log2Size(m_inner.size()));
        sortByProbability(m_inner);
        const double topOuter = largest(outer);
        const double topInner = m_inner.front().probability;
        double limit = m_o.pruneRelative * topOuter * topInner;
        if (outer.size() * m_inner.size() > m_o.pairBudget) {
            Distribution byProb = outer;
            spend(outer.size() * log2Size(outer.size()));
            sortByProbability(byProb);
            if (pairsAbove(byProb, m_inner, limit) > m_o.pairBudget) {
                // Last resort: raise the limit (bisection on its logarithm) until the pairs fit.
                spend(60 * (outer.size() + m_inner.size()));
                double lo = std::log(limit);
                double hi = std::log(topOuter * topInner);
                for (int i = 0; i < 60; ++i) {
                    const double mid = 0.5 * (lo + hi);
                    if (pairsAbove(byProb, m_inner, std::exp(mid)) > m_o.pairBudget)
                        lo = mid;
                    else
                        hi = mid;
                }
                limit = std::exp(hi);
            }
        }
        Distribution out;
        out.reserve(std::min(outer.size() * m_inner.size(), m_o.pairBudget));
        for (const IsotopePeak &x : outer) {
            if (x.probability * topInner < limit)
                continue;
            for (const IsotopePeak &y : m_inner) {
                const double p = x.probability * y.probability;
                if (p < limit)
                    break;
                out.push_back({x.mass + y.mass, p});
            }
        }
        spend(out.size() * 4);
        m_sorter.sort(out);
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
        spend(4 * d.size());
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
    std::int64_t m_work = 0;
    Distribution m_inner;
    MassSorter m_sorter;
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
