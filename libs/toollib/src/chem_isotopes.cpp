// SPDX-License-Identifier: GPL-3.0-or-later
// The pattern is built by convolving distributions: each element's distribution for n atoms by
// binary exponentiation of its single-atom distribution, then the elements with each other.
// After every convolution, equal compositions met on different paths (and any isotopologues
// closer than the merge distance) are merged, and products far below the largest are pruned.
#include "chem_isotopes.h"

#include "chem_elements.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <memory>

namespace toollib::chem {

namespace {

using Distribution = std::vector<IsotopePeak>;

// A function object, so that the sorts inline the comparison.
constexpr auto lighter = [](const IsotopePeak &a, const IsotopePeak &b) { return a.mass < b.mass; };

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

// Products of two distributions, sorted by mass and merged: each product is one record of a
// key that rises with its mass and of the pair of factor peaks it comes from, sorted with a
// least-significant-digit radix sort (linear in the number of products, whatever their spacing).
// The products' masses and probabilities are formed again from the factors while merging, so
// the large product array is neither written nor read back in random order.
class ProductMerger
{
    static constexpr std::uint32_t kMaxBins = 1U << 12;

  public:
    // Forms the products x * y of outer and inner (inner sorted by falling probability, its
    // largest topInner) that reach limit, and merges neighbours closer than mergeDistance (single
    // linkage) into merged, sorted by mass. lo and hi bound the products' masses. Returns the
    // number of products.
    std::size_t run(const Distribution &outer, const Distribution &inner, double topInner, double limit,
                    double lo, double hi, double mergeDistance, Distribution &merged)
    {
        merged.clear();
        const int innerBits = std::bit_width(inner.size() - 1);
        const bool pairIndex = std::bit_width(outer.size()) + innerBits <= 32;
        // Key steps of at most 0.4 merge distances when that fits 32 bits: peaks sharing a key
        // then always merge. Otherwise the full 32 bits, and runs of equal keys sorted exactly.
        const double steps = 2.5 * (hi - lo) / mergeDistance;
        const bool coarse = steps < 4294967295.0;
        const double top = coarse ? std::max(1.0, std::ceil(steps)) : 4294967295.0;
        const double scale = hi > lo ? top / (hi - lo) : 0.0;
        m_records.clear();
        m_products.clear();
        for (std::size_t i = 0; i < outer.size(); ++i) {
            const IsotopePeak &x = outer[i];
            if (x.probability * topInner < limit)
                continue;
            for (std::size_t j = 0; j < inner.size(); ++j) {
                const IsotopePeak &y = inner[j];
                const double p = x.probability * y.probability;
                if (p < limit)
                    break;
                const double mass = x.mass + y.mass;
                const auto key = static_cast<std::uint32_t>(std::min((mass - lo) * scale, top));
                if (pairIndex) {
                    m_records.push_back({key, static_cast<std::uint32_t>(i << innerBits | j)});
                } else {
                    m_records.push_back({key, static_cast<std::uint32_t>(m_products.size())});
                    m_products.push_back({mass, p});
                }
            }
        }
        const std::size_t n = m_records.size();
        const std::uint32_t innerMask = (1U << innerBits) - 1;
        auto peakOf = [&](std::uint32_t r) -> IsotopePeak {
            if (!pairIndex)
                return m_products[r];
            const IsotopePeak &x = outer[r >> innerBits];
            const IsotopePeak &y = inner[r & innerMask];
            return {x.mass + y.mass, x.probability * y.probability};
        };
        if (n < 256 || !(hi > lo)) {
            for (const KeyIndex &k : m_records)
                merged.push_back(peakOf(k.index));
            std::sort(merged.begin(), merged.end(), lighter);
            mergeClose(merged, mergeDistance);
            return n;
        }
        const KeyIndex *sorted = radixSort(n, std::bit_width(static_cast<std::uint32_t>(top)));
        if (coarse) {
            // Peaks sharing a key lie within one key step, below the merge distance: such a run
            // merges into one peak whatever its order, and links to the runs beside it through
            // its lightest and its heaviest peak. The runs are merged straight from the key order.
            Cluster cluster;
            for (std::size_t i = 0; i < n;) {
                const IsotopePeak p = peakOf(sorted[i].index);
                double lightest = p.mass;
                double heaviest = p.mass;
                double sum = p.probability;
                double weighted = p.mass * p.probability;
                std::size_t j = i + 1;
                for (; j < n && sorted[j].key == sorted[i].key; ++j) {
                    const IsotopePeak q = peakOf(sorted[j].index);
                    lightest = std::min(lightest, q.mass);
                    heaviest = std::max(heaviest, q.mass);
                    sum += q.probability;
                    weighted += q.mass * q.probability;
                }
                if (cluster.members == 0 || !(lightest - cluster.heaviest < mergeDistance))
                    cluster.flush(merged);
                cluster.add(p, j - i, sum, weighted, heaviest);
                i = j;
            }
            cluster.flush(merged);
            return n;
        }
        merged.resize(n);
        for (std::size_t i = 0; i < n; ++i)
            merged[i] = peakOf(sorted[i].index);
        for (std::size_t i = 0; i < n;) {
            std::size_t j = i + 1;
            while (j < n && sorted[j].key == sorted[i].key)
                ++j;
            if (j - i > 32)
                std::sort(merged.data() + i, merged.data() + j, lighter);
            else if (j - i > 1)
                insertionSortByMass(merged.data() + i, merged.data() + j);
            i = j;
        }
        mergeClose(merged, mergeDistance);
        return n;
    }

    std::size_t capacity() const { return std::max(m_records.capacity(), m_products.capacity()); }

  private:
    struct KeyIndex
    {
        std::uint32_t key;
        std::uint32_t index; // pair of factor peaks, or position in m_products
    };

    // Peaks being merged into one: a lone peak is kept as it is.
    struct Cluster
    {
        IsotopePeak first{};
        std::size_t members = 0;
        double sum = 0.0;
        double weighted = 0.0;
        double heaviest = 0.0;

        void add(const IsotopePeak &p, std::size_t count, double s, double w, double top)
        {
            if (members == 0)
                first = p;
            members += count;
            sum += s;
            weighted += w;
            heaviest = top;
        }

        void flush(Distribution &out)
        {
            if (members == 1)
                out.push_back(first);
            else if (members > 1)
                out.push_back({sum > 0.0 ? weighted / sum : first.mass, sum});
            members = 0;
            sum = 0.0;
            weighted = 0.0;
        }
    };

    // Sorts the n records by key (keyBits wide); returns where the sorted records are.
    const KeyIndex *radixSort(std::size_t n, int keyBits)
    {
        // Digits of up to 12 bits for long inputs, narrower (cheaper tables) for short ones.
        const int maxBits = n >= 8192 ? 12 : n >= 1024 ? 10 : 8;
        const int passes = (keyBits + maxBits - 1) / maxBits;
        const int bits = (keyBits + passes - 1) / passes;
        const std::uint32_t mask = (1U << bits) - 1;
        if (m_swapSize < n) {
            m_swap = std::make_unique_for_overwrite<KeyIndex[]>(n);
            m_swapSize = n;
        }
        KeyIndex *from = m_records.data();
        KeyIndex *to = m_swap.get();
        // The counts of every digit in one pass over the keys.
        for (int pass = 0; pass < passes; ++pass)
            std::fill(m_count[pass], m_count[pass] + mask + 1, 0U);
        for (std::size_t i = 0; i < n; ++i) {
            const std::uint32_t k = from[i].key;
            for (int pass = 0; pass < passes; ++pass)
                ++m_count[pass][(k >> (pass * bits)) & mask];
        }
        for (int pass = 0; pass < passes; ++pass) {
            std::uint32_t *count = m_count[pass];
            std::uint32_t sum = 0;
            for (std::uint32_t b = 0; b <= mask; ++b) {
                const std::uint32_t here = count[b];
                count[b] = sum;
                sum += here;
            }
            const int shift = pass * bits;
            for (std::size_t i = 0; i < n; ++i)
                to[count[(from[i].key >> shift) & mask]++] = from[i];
            std::swap(from, to);
        }
        return from;
    }

    std::vector<KeyIndex> m_records;
    std::uint32_t m_count[4][kMaxBins]; // digit counts of the radix sort
    std::unique_ptr<KeyIndex[]> m_swap; // uninitialised, m_swapSize entries
    std::size_t m_swapSize = 0;
    Distribution m_products; // only when a pair of indices does not fit 32 bits
};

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
    PatternBuilder(const PatternBuilder &) = delete;
    PatternBuilder &operator=(const PatternBuilder &) = delete;

    // Buffers that grew for an unusually large pattern are given back.
    ~PatternBuilder()
    {
        constexpr std::size_t kKeep = 1U << 18; // peaks, 4 MB
        if (m_merged.capacity() > kKeep || m_products.capacity() > kKeep)
            m_ws = Workspace{};
    }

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
        coarsenAndPrune(d);
    }

    // Coarsens the merging of d (merged at the current distance) while it holds too many peaks,
    // then drops the peaks far below the largest.
    void coarsenAndPrune(Distribution &d)
    {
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
        // Bounds of the product masses (both factors are sorted by mass).
        const double massLo = outer.front().mass + m_inner.front().mass;
        const double massHi = outer.back().mass + m_inner.back().mass;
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
        spend(4 * m_products.run(outer, m_inner, topInner, limit, massLo, massHi, m_merge, m_merged));
        coarsenAndPrune(m_merged);
        return Distribution(m_merged.begin(), m_merged.end());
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
    // Buffers of the products and of the sort, kept by the thread between patterns so that a
    // pattern does not fault fresh pages in for each convolution.
    struct Workspace
    {
        Distribution inner;
        Distribution merged;
        ProductMerger products;
    };
    static Workspace &workspace()
    {
        thread_local Workspace w;
        return w;
    }

    Workspace &m_ws = workspace();
    Distribution &m_inner = m_ws.inner;
    Distribution &m_merged = m_ws.merged;
    ProductMerger &m_products = m_ws.products;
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
    // The last convolution merged the result at the final distance already.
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
