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
#include <cstring>
#include <limits>
#include <memory>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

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

double largest(const Distribution &d)
{
    double m = 0.0;
    for (const IsotopePeak &p : d)
        m = std::max(m, p.probability);
    return m;
}

// A merged peak as ProductMerger leaves it: a peak that merged with none is kept as it is, with
// its probability negated; otherwise the sum of mass times probability and the probability sum.
IsotopePeak finishedCluster(const IsotopePeak &slot)
{
    const bool lone = std::signbit(slot.probability);
    const double sum = std::abs(slot.probability);
    return {lone ? slot.mass : slot.mass / sum, sum};
}

// One double in a vector register, and masks of all ones or zeros beside it, for the merge's
// selections: on x86-64 they then never cross to the integer registers and back, which would put
// several cycles into the chain from one cluster's sums to the next.
#if defined(__SSE2__)
struct Lanes
{
    using Lane = __m128d;
    static Lane lane(double x) { return _mm_set_sd(x); }
    static double value(Lane a) { return _mm_cvtsd_f64(a); }
    static Lane allOnes() { return _mm_castsi128_pd(_mm_set1_epi32(-1)); }
    static Lane bitAnd(Lane a, Lane b) { return _mm_and_pd(a, b); }
    static Lane andNot(Lane m, Lane a) { return _mm_andnot_pd(m, a); } // a where m is clear
    static Lane bitOr(Lane a, Lane b) { return _mm_or_pd(a, b); }
    static Lane blend(Lane m, Lane a, Lane b) { return _mm_or_pd(_mm_and_pd(m, a), _mm_andnot_pd(m, b)); }
    static Lane load(const double *x) { return _mm_load_sd(x); }
    static Lane add(Lane a, Lane b) { return _mm_add_sd(a, b); }
    static Lane mul(Lane a, Lane b) { return _mm_mul_sd(a, b); }
    static Lane min(Lane a, Lane b) { return _mm_min_sd(b, a); } // as std::min(a, b)
    static Lane sub(Lane a, Lane b) { return _mm_sub_sd(a, b); }
    static Lane max(Lane a, Lane b) { return _mm_max_sd(b, a); } // as std::max(a, b)
    static Lane notLess(Lane a, Lane b) { return _mm_cmpnlt_sd(a, b); }
    static std::size_t any(Lane m) { return static_cast<std::size_t>(_mm_movemask_pd(m) & 1); }
    static void store(IsotopePeak *p, Lane mass, Lane probability)
    {
        _mm_storeu_pd(&p->mass, _mm_unpacklo_pd(mass, probability));
    }
};
#else
struct Lanes
{
    using Lane = std::uint64_t;
    static Lane lane(double x) { return std::bit_cast<Lane>(x); }
    static double value(Lane a) { return std::bit_cast<double>(a); }
    static Lane allOnes() { return ~Lane{0}; }
    static Lane bitAnd(Lane a, Lane b) { return a & b; }
    static Lane andNot(Lane m, Lane a) { return ~m & a; }
    static Lane bitOr(Lane a, Lane b) { return a | b; }
    static Lane blend(Lane m, Lane a, Lane b) { return (m & a) | (~m & b); }
    static Lane load(const double *x) { return lane(*x); }
    static Lane add(Lane a, Lane b) { return lane(value(a) + value(b)); }
    static Lane mul(Lane a, Lane b) { return lane(value(a) * value(b)); }
    static Lane min(Lane a, Lane b) { return lane(std::min(value(a), value(b))); }
    static Lane sub(Lane a, Lane b) { return lane(value(a) - value(b)); }
    static Lane max(Lane a, Lane b) { return lane(std::max(value(a), value(b))); }
    static Lane notLess(Lane a, Lane b) { return Lane{0} - static_cast<Lane>(!(value(a) < value(b))); }
    static std::size_t any(Lane m) { return m != 0; }
    static void store(IsotopePeak *p, Lane mass, Lane probability) { *p = {value(mass), value(probability)}; }
};
#endif

// A peak in two lanes.
struct LanePeak
{
    Lanes::Lane mass;
    Lanes::Lane probability;
};

// Products of two distributions, sorted by mass and merged: each product is one record of a
// key that rises with its mass and of the pair of factor peaks it comes from, sorted with a
// least-significant-digit radix sort (linear in the number of products, whatever their spacing).
// The products' masses and probabilities are formed again from the factors in key order, so
// the large product array is neither written nor read back in random order.
class ProductMerger
{
    static constexpr std::uint32_t kMaxBins = 1U << 12;
    // Records from which the radix sort writes its first target in order before scattering.
    static constexpr std::size_t kOrderedTouch = 1U << 15;

  public:
    // Number of merged peaks and the largest probability among them.
    std::size_t size() const { return m_count; }
    double top() const { return m_top; }

    std::size_t capacity() const { return std::max({m_size, m_products.capacity(), m_merged.capacity()}); }

    // Forms the products x * y of outer and inner (inner sorted by falling probability, its
    // largest topInner) that reach limit, and merges neighbours closer than mergeDistance (single
    // linkage), sorted by mass, into peaks() (size() of them, the largest probability top()).
    // lo and hi bound the products' masses. Returns the number of products.
    std::size_t run(const Distribution &outer, const Distribution &inner, double topInner, double limit,
                    double lo, double hi, double mergeDistance, bool avx2 = false)
    {
        const int innerBits = std::bit_width(inner.size() - 1);
        const bool pairIndex = std::bit_width(outer.size()) + innerBits <= 32;
        // Key steps of at most 0.4 merge distances when that fits 32 bits: peaks sharing a key
        // then always merge. Otherwise the full 32 bits, and runs of equal keys sorted exactly.
        const double steps = 2.5 * (hi - lo) / mergeDistance;
        const bool coarse = steps < 4294967295.0;
        const double top = coarse ? std::max(1.0, std::ceil(steps)) : 4294967295.0;
        const double scale = hi > lo ? top / (hi - lo) : 0.0;
        m_products.clear();
        // The loops for either kind of index, each without a test for it.
        auto form = [&](auto pairs) {
            std::size_t n = 0;
            const IsotopePeak *in = inner.data();
            const std::size_t innerSize = inner.size();
            for (std::size_t i = 0; i < outer.size(); ++i) {
                const IsotopePeak x = outer[i];
                if (x.probability * topInner < limit)
                    continue;
                reserve(n + innerSize);
                KeyIndex *out = m_records.get();
                for (std::size_t j = 0; j < innerSize; ++j) {
                    const double p = x.probability * in[j].probability;
                    if (p < limit)
                        break;
                    const double mass = x.mass + in[j].mass;
                    const auto key = static_cast<std::uint32_t>(std::min((mass - lo) * scale, top));
                    if constexpr (decltype(pairs)::value) {
                        out[n++] = {key, static_cast<std::uint32_t>(i << innerBits | j)};
                    } else {
                        out[n++] = {key, static_cast<std::uint32_t>(m_products.size())};
                        m_products.push_back({mass, p});
                    }
                }
            }
            return n;
        };
        std::size_t n = 0;
        if (!(pairIndex && formPacked(avx2, outer, inner, topInner, limit, lo, scale, top, innerBits, n)))
            n = pairIndex ? form(std::true_type{}) : form(std::false_type{});
        const std::uint32_t innerMask = (1U << innerBits) - 1;
        auto peakOf = [&](std::uint32_t r) -> IsotopePeak {
            if (!pairIndex)
                return m_products[r];
            const IsotopePeak &x = outer[r >> innerBits];
            const IsotopePeak &y = inner[r & innerMask];
            return {x.mass + y.mass, x.probability * y.probability};
        };
        m_merged.clear();
        if (n < 256 || !(hi > lo)) {
            for (std::size_t i = 0; i < n; ++i)
                m_merged.push_back(peakOf(m_records[i].index));
            std::sort(m_merged.begin(), m_merged.end(), lighter);
            mergeClose(m_merged, mergeDistance);
            useMerged();
            return n;
        }
        const KeyIndex *sorted = radixSort(n, std::bit_width(static_cast<std::uint32_t>(top)));
        if (coarse && limit > 0.0) {
            // Raw pointers: the slots written meanwhile could alias the vectors' own fields.
            const IsotopePeak *xs = outer.data();
            const IsotopePeak *ys = inner.data();
            using L = Lanes;
            if (pairIndex)
                mergeRuns(sorted, n, mergeDistance, [&](std::uint32_t r) -> LanePeak {
                    const IsotopePeak &x = xs[r >> innerBits];
                    const IsotopePeak &y = ys[r & innerMask];
                    return {L::add(L::load(&x.mass), L::load(&y.mass)),
                            L::mul(L::load(&x.probability), L::load(&y.probability))};
                });
            else
                mergeRuns(sorted, n, mergeDistance, [&](std::uint32_t r) -> LanePeak {
                    return {L::load(&m_products[r].mass), L::load(&m_products[r].probability)};
                });
            m_inMerged = false;
            return n;
        }
        m_merged.resize(n);
        for (std::size_t i = 0; i < n; ++i)
            m_merged[i] = peakOf(sorted[i].index);
        for (std::size_t i = 0; i < n;) {
            std::size_t j = i + 1;
            while (j < n && sorted[j].key == sorted[i].key)
                ++j;
            if (j - i > 32)
                std::sort(m_merged.data() + i, m_merged.data() + j, lighter);
            else if (j - i > 1)
                insertionSortByMass(m_merged.data() + i, m_merged.data() + j);
            i = j;
        }
        mergeClose(m_merged, mergeDistance);
        useMerged();
        return n;
    }

    // Forms the records of run with a pair of indices into n several products at a time, for keys
    // below 2^31, which the packed conversion gives. False when the build has no such loop.
    bool formPacked(bool avx2, const Distribution &outer, const Distribution &inner, double topInner,
                    double limit, double lo, double scale, double top, int innerBits, std::size_t &n)
    {
        if (!(top < 2147483648.0))
            return false;
#if defined(__x86_64__) && defined(__GNUC__)
        if (avx2) {
            n = formPairsAvx2(outer, inner, topInner, limit, lo, scale, top, innerBits);
            return true;
        }
#endif
#if defined(__SSE2__)
        n = formPairs(outer, inner, topInner, limit, lo, scale, top, innerBits);
        return true;
#else
        return false;
#endif
    }

#if defined(__SSE2__)
    // The records of run with a pair of indices, two products at a time. The products fall in
    // probability along inner, so the first below the limit ends the peak's row (the record
    // written beside it is not counted).
    std::size_t formPairs(const Distribution &outer, const Distribution &inner, double topInner, double limit,
                          double lo, double scale, double top, int innerBits)
    {
        const IsotopePeak *in = inner.data();
        const std::size_t innerSize = inner.size();
        const __m128d limits = _mm_set1_pd(limit);
        const __m128d los = _mm_set1_pd(lo);
        const __m128d scales = _mm_set1_pd(scale);
        const __m128d tops = _mm_set1_pd(top);
        const __m128i two = _mm_set1_epi32(2);
        std::size_t n = 0;
        for (std::size_t i = 0; i < outer.size(); ++i) {
            const IsotopePeak x = outer[i];
            if (x.probability * topInner < limit)
                continue;
            reserve(n + innerSize);
            KeyIndex *out = m_records.get();
            const __m128d xMass = _mm_set1_pd(x.mass);
            const __m128d xProbability = _mm_set1_pd(x.probability);
            const auto row = static_cast<int>(i << innerBits);
            __m128i index = _mm_set_epi32(0, 0, row + 1, row);
            std::size_t j = 0;
            bool rowEnded = false;
            for (; j + 2 <= innerSize; j += 2) {
                const __m128d a = _mm_loadu_pd(&in[j].mass);
                const __m128d b = _mm_loadu_pd(&in[j + 1].mass);
                const __m128d p = _mm_mul_pd(xProbability, _mm_unpackhi_pd(a, b));
                const int reach = _mm_movemask_pd(_mm_cmpnlt_pd(p, limits));
                const __m128d mass = _mm_add_pd(xMass, _mm_unpacklo_pd(a, b));
                const __m128i key =
                    _mm_cvttpd_epi32(_mm_min_pd(_mm_mul_pd(_mm_sub_pd(mass, los), scales), tops));
                _mm_storeu_si128(reinterpret_cast<__m128i *>(out + n), _mm_unpacklo_epi32(key, index));
                n += static_cast<std::size_t>((reach & 1) + (reach == 3));
                if (reach != 3) {
                    rowEnded = true;
                    break;
                }
                index = _mm_add_epi32(index, two);
            }
            if (!rowEnded && j < innerSize) {
                const double p = x.probability * in[j].probability;
                if (!(p < limit)) {
                    const double mass = x.mass + in[j].mass;
                    const auto key = static_cast<std::uint32_t>(std::min((mass - lo) * scale, top));
                    out[n++] = {key, static_cast<std::uint32_t>(i << innerBits | j)};
                }
            }
        }
        return n;
    }
#endif

#if defined(__x86_64__) && defined(__GNUC__)
    // run with its code generated for AVX2 and BMI2, on processors that have them: the same
    // operations in the same order, so the same results, but three-operand instructions spare
    // the merge most of its register copies, and shifts by any register spare it reloads.
    __attribute__((target("avx2,bmi2"), flatten)) std::size_t
    runAvx2(const Distribution &outer, const Distribution &inner, double topInner, double limit, double lo,
            double hi, double mergeDistance)
    {
        return run(outer, inner, topInner, limit, lo, hi, mergeDistance, true);
    }

    // formPairs four products at a time, for run on processors with AVX2.
    __attribute__((target("avx2,bmi2"))) std::size_t formPairsAvx2(const Distribution &outer,
                                                                   const Distribution &inner, double topInner,
                                                                   double limit, double lo, double scale,
                                                                   double top, int innerBits)
    {
        const std::size_t innerSize = inner.size();
        m_innerMass.resize(innerSize);
        m_innerProbability.resize(innerSize);
        for (std::size_t j = 0; j < innerSize; ++j) {
            m_innerMass[j] = inner[j].mass;
            m_innerProbability[j] = inner[j].probability;
        }
        const double *innerMass = m_innerMass.data();
        const double *innerProbability = m_innerProbability.data();
        const __m256d limits = _mm256_set1_pd(limit);
        const __m256d los = _mm256_set1_pd(lo);
        const __m256d scales = _mm256_set1_pd(scale);
        const __m256d tops = _mm256_set1_pd(top);
        const __m128i four = _mm_set1_epi32(4);
        std::size_t n = 0;
        for (std::size_t i = 0; i < outer.size(); ++i) {
            const IsotopePeak x = outer[i];
            if (x.probability * topInner < limit)
                continue;
            reserve(n + innerSize);
            KeyIndex *out = m_records.get();
            const __m256d xMass = _mm256_set1_pd(x.mass);
            const __m256d xProbability = _mm256_set1_pd(x.probability);
            const auto row = static_cast<int>(i << innerBits);
            __m128i index = _mm_set_epi32(row + 3, row + 2, row + 1, row);
            std::size_t j = 0;
            bool rowEnded = false;
            for (; j + 4 <= innerSize; j += 4) {
                const __m256d p = _mm256_mul_pd(xProbability, _mm256_loadu_pd(innerProbability + j));
                const int reach = _mm256_movemask_pd(_mm256_cmp_pd(p, limits, _CMP_NLT_UQ));
                const __m256d mass = _mm256_add_pd(xMass, _mm256_loadu_pd(innerMass + j));
                const __m128i key =
                    _mm256_cvttpd_epi32(_mm256_min_pd(_mm256_mul_pd(_mm256_sub_pd(mass, los), scales), tops));
                _mm_storeu_si128(reinterpret_cast<__m128i *>(out + n), _mm_unpacklo_epi32(key, index));
                _mm_storeu_si128(reinterpret_cast<__m128i *>(out + n + 2), _mm_unpackhi_epi32(key, index));
                // The products fall along the row: the reaching ones are the first.
                n += static_cast<std::size_t>(std::countr_one(static_cast<unsigned>(reach)));
                if (reach != 15) {
                    rowEnded = true;
                    break;
                }
                index = _mm_add_epi32(index, four);
            }
            for (; !rowEnded && j < innerSize; ++j) {
                const double p = x.probability * innerProbability[j];
                if (p < limit)
                    break;
                const double mass = x.mass + innerMass[j];
                const auto key = static_cast<std::uint32_t>(std::min((mass - lo) * scale, top));
                out[n++] = {key, static_cast<std::uint32_t>(i << innerBits | j)};
            }
        }
        return n;
    }
#endif

    // The merged peaks with a probability of at least keep, sorted by mass.
    Distribution peaks(double keep)
    {
        if (m_inMerged) {
            Distribution out;
            out.reserve(m_merged.size());
            for (const IsotopePeak &p : m_merged)
                if (!(p.probability < keep))
                    out.push_back(p);
            m_count = 0;
            return out;
        }
        // Compacted in place without a branch on the data, then finished.
        IsotopePeak *slots = m_peaks.get();
        std::size_t kept = 0;
        for (std::size_t i = 0; i < m_count; ++i) {
            const IsotopePeak p = slots[i];
            slots[kept] = p;
            kept += !(std::abs(p.probability) < keep);
        }
        m_count = 0;
        Distribution out(kept);
        std::size_t i = 0;
#if defined(__SSE2__)
        // Two at a time, dividing either way and choosing without a branch: whether a peak merged
        // with others is a coin toss for the branch predictor.
        const __m128d sign = _mm_set1_pd(-0.0);
        for (; i + 2 <= kept; i += 2) {
            const __m128d a = _mm_loadu_pd(&slots[i].mass);
            const __m128d b = _mm_loadu_pd(&slots[i + 1].mass);
            const __m128d mass = _mm_unpacklo_pd(a, b);
            const __m128d probability = _mm_unpackhi_pd(a, b);
            const __m128d sum = _mm_andnot_pd(sign, probability);
            const __m128d lone = _mm_cmplt_pd(probability, _mm_setzero_pd()); // sums are positive
            const __m128d finished =
                _mm_or_pd(_mm_and_pd(lone, mass), _mm_andnot_pd(lone, _mm_div_pd(mass, sum)));
            _mm_storeu_pd(&out[i].mass, _mm_unpacklo_pd(finished, sum));
            _mm_storeu_pd(&out[i + 1].mass, _mm_unpackhi_pd(finished, sum));
        }
#endif
        for (; i < kept; ++i)
            out[i] = finishedCluster(slots[i]);
        return out;
    }

  private:
    struct KeyIndex
    {
        std::uint32_t key;
        std::uint32_t index; // pair of factor peaks, or position in m_products
    };
    static_assert(sizeof(KeyIndex) == sizeof(std::uint64_t)); // the sort moves records as words

    // Merges the n records sorted by a key of at most 0.4 merge distances into the slots;
    // peakOf(index) gives a record's product. A larger key always means a heavier product, and
    // records sharing a key lie within one key step, below the merge distance: such a run merges
    // into one peak whatever its order, and links to the runs beside it through its lightest and
    // its heaviest peak. So the runs are merged straight from the key order, each into the open
    // cluster or a new one; that choice is a coin toss for the branch predictor, so it is made
    // with masks, and the open cluster is written to its slot after every run.
    template <typename PeakOf>
    void mergeRuns(const KeyIndex *sorted, std::size_t n, double mergeDistance, PeakOf peakOf)
    {
        using L = Lanes;
        using Lane = L::Lane;
        IsotopePeak *slots = m_peaks.get();
        std::size_t k = 0;
        Lane sum = L::lane(0.0);
        Lane weighted = L::lane(0.0);
        Lane heaviest = L::lane(-std::numeric_limits<double>::infinity()); // of the run before
        Lane largestSum = L::lane(0.0);
        const Lane distance = L::lane(mergeDistance);
        const Lane sign = L::lane(-0.0);
        const LanePeak first = peakOf(sorted[0].index);
        std::uint32_t runKey = sorted[0].key;
        // The run: its first peak's mass, its lightest and heaviest, and its sums.
        Lane firstMass = first.mass;
        Lane single = L::allOnes(); // while the run holds one peak
        Lane lightest = firstMass;
        Lane runHeaviest = firstMass;
        Lane runSum = first.probability;
        Lane runWeighted = L::mul(first.mass, first.probability);
        auto closeRun = [&] {
            const Lane fresh = L::notLess(L::sub(lightest, heaviest), distance); // starts a cluster
            k += L::any(fresh);
            sum = L::add(L::andNot(fresh, sum), runSum);
            weighted = L::add(L::andNot(fresh, weighted), runWeighted);
            // A cluster of one peak keeps that peak as it is.
            const Lane lone = L::bitAnd(fresh, single);
            L::store(slots + k - 1, L::blend(lone, firstMass, weighted),
                     L::bitOr(sum, L::bitAnd(lone, sign)));
            largestSum = L::max(largestSum, sum);
            heaviest = runHeaviest;
        };
        for (std::size_t i = 1; i < n; ++i) {
            const KeyIndex r = sorted[i];
            const auto [mass, probability] = peakOf(r.index);
            if (r.key == runKey) {
                lightest = L::min(lightest, mass);
                runHeaviest = L::max(runHeaviest, mass);
                runSum = L::add(runSum, probability);
                runWeighted = L::add(runWeighted, L::mul(mass, probability));
                single = L::lane(0.0);
                continue;
            }
            closeRun();
            runKey = r.key;
            firstMass = mass;
            single = L::allOnes();
            lightest = mass;
            runHeaviest = mass;
            runSum = probability;
            runWeighted = L::mul(mass, probability);
        }
        closeRun();
        m_count = k;
        m_top = L::value(largestSum);
    }

    // The result of the exact paths is in m_merged, finished.
    void useMerged()
    {
        m_inMerged = true;
        m_count = m_merged.size();
        m_top = largest(m_merged);
    }

    // Room for at least n records (those there kept) and n peaks.
    void reserve(std::size_t n)
    {
        if (n <= m_size)
            return;
        const std::size_t size = std::max(n, 2 * m_size);
        auto records = std::make_unique_for_overwrite<KeyIndex[]>(size);
        if (m_records)
            std::copy(m_records.get(), m_records.get() + m_size, records.get());
        m_records = std::move(records);
        m_swap = std::make_unique_for_overwrite<KeyIndex[]>(size);
        m_peaks = std::make_unique_for_overwrite<IsotopePeak[]>(size);
        m_size = size;
    }

    // One counting pass per digit, the digits of every key counted in one read.
    template <int Passes> const KeyIndex *radixPasses(std::size_t n, int bits)
    {
        const std::uint32_t mask = (1U << bits) - 1;
        KeyIndex *from = m_records.get();
        KeyIndex *to = m_swap.get();
        for (int pass = 0; pass < Passes; ++pass)
            std::fill(m_digits[pass], m_digits[pass] + mask + 1, 0U);
        for (std::size_t i = 0; i < n; ++i) {
            const std::uint32_t k = from[i].key;
            for (int pass = 0; pass < Passes; ++pass)
                ++m_digits[pass][(k >> (pass * bits)) & mask];
        }
        for (int pass = 0; pass < Passes; ++pass) {
            std::uint32_t *count = m_digits[pass];
            std::uint32_t sum = 0;
            for (std::uint32_t b = 0; b <= mask; ++b) {
                const std::uint32_t here = count[b];
                count[b] = sum;
                sum += here;
            }
            const int shift = pass * bits;
            // The first pass scatters over lines all over its target, which the caller's other
            // work may have pushed out of the cache: a miss for every line, in random order.
            // Written in order first, the lines are in the cache when the scatter comes. (A small
            // target stays in the cache between calls, and writing it would only cost time.)
            if (pass == 0 && n >= kOrderedTouch)
                std::fill(to, to + n, KeyIndex{});
            // Each record moved as one integer word, its key taken from the word: held in a
            // vector register, it would cross to the integer unit for the key.
            for (std::size_t i = 0; i < n; ++i) {
                std::uint64_t word;
                std::memcpy(&word, from + i, sizeof word);
                const auto key = static_cast<std::uint32_t>(
                    std::endian::native == std::endian::little ? word : word >> 32);
                std::memcpy(to + count[(key >> shift) & mask]++, &word, sizeof word);
            }
            std::swap(from, to);
        }
        return from;
    }

    // Sorts the n records by key (keyBits wide); returns where the sorted records are.
    const KeyIndex *radixSort(std::size_t n, int keyBits)
    {
        // Digits of up to 12 bits for long inputs, narrower (cheaper tables) for short ones; from
        // a few thousand records on, a pass saved outweighs clearing the larger tables.
        const int maxBits = n >= 4096 ? 12 : n >= 1024 ? 10 : 8;
        const int passes = std::max(1, (keyBits + maxBits - 1) / maxBits);
        const int bits = (keyBits + passes - 1) / passes;
        switch (passes) {
        case 1:
            return radixPasses<1>(n, bits);
        case 2:
            return radixPasses<2>(n, bits);
        case 3:
            return radixPasses<3>(n, bits);
        default:
            return radixPasses<4>(n, bits);
        }
    }

    std::uint32_t m_digits[4][kMaxBins];    // digit counts of the radix sort
    std::unique_ptr<KeyIndex[]> m_records;  // uninitialised, m_size entries
    std::unique_ptr<KeyIndex[]> m_swap;     // the same
    std::unique_ptr<IsotopePeak[]> m_peaks; // the same
    std::size_t m_size = 0;
    Distribution m_products;                // only when a pair of indices does not fit 32 bits
    Distribution m_merged;                  // result of the exact paths
    std::vector<double> m_innerMass;        // the inner factor's peaks, for formPairsAvx2
    std::vector<double> m_innerProbability; // the same
    bool m_inMerged = false;                // the result is in m_merged, else in the slots m_peaks
    std::size_t m_count = 0;
    double m_top = 0.0;
};

void dropBelow(Distribution &d, double limit)
{
    std::erase_if(d, [limit](const IsotopePeak &p) { return p.probability < limit; });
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
        constexpr std::size_t kKeep = 1U << 18; // products, 8 MB
        if (m_products.capacity() > kKeep)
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
    // keepRelative: peaks below this fraction of the largest are dropped from the result too.
    Distribution convolve(const Distribution &a, const Distribution &b, double keepRelative = 0.0)
    {
        if (a.size() * b.size() > m_o.pairBudget && m_merge < m_o.coarsestMerge) {
            Distribution coarseA = a;
            Distribution coarseB = b;
            do {
                spend(coarseA.size() + coarseB.size());
                m_merge = std::min(2.0 * m_merge, m_o.coarsestMerge);
                mergeClose(coarseA, m_merge);
                mergeClose(coarseB, m_merge);
            } while (coarseA.size() * coarseB.size() > m_o.pairBudget && m_merge < m_o.coarsestMerge);
            return convolveMerged(coarseA, coarseB, keepRelative);
        }
        return convolveMerged(a, b, keepRelative);
    }

    Distribution power(const Distribution &single, long long n)
    {
        if (single.size() == 2)
            return binomial(single, n);
        Distribution base = single;
        Distribution result{{0.0, 1.0}};
        while (n > 0) {
            if (n & 1)
                result = convolve(result, base);
            n >>= 1;
            if (n > 0)
                base = convolve(base, base);
        }
        return result;
    }

  private:
    // convolve, a and b merged at the current distance.
    Distribution convolveMerged(const Distribution &a, const Distribution &b, double keepRelative)
    {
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
#if defined(__x86_64__) && defined(__GNUC__)
        static const bool avx2 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi2");
        spend(4 * (avx2 ? m_products.runAvx2(outer, m_inner, topInner, limit, massLo, massHi, m_merge)
                        : m_products.run(outer, m_inner, topInner, limit, massLo, massHi, m_merge)));
#else
        spend(4 * m_products.run(outer, m_inner, topInner, limit, massLo, massHi, m_merge));
#endif
        if (m_products.size() > m_o.maxPeaks) {
            Distribution merged = m_products.peaks(0.0);
            coarsenAndPrune(merged);
            dropBelow(merged, keepRelative * largest(merged));
            return merged;
        }
        // Too few peaks to coarsen: the pruning (and the caller's cut) while the peaks are taken.
        const double top = m_products.top();
        return m_products.peaks(std::max(m_o.pruneRelative * top, keepRelative * top));
    }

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
        ProductMerger products;
    };
    static Workspace &workspace()
    {
        thread_local Workspace w;
        return w;
    }

    Workspace &m_ws = workspace();
    Distribution &m_inner = m_ws.inner;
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
    // The last convolution merges the result at the final distance and keeps only the peaks of
    // at least keepRelative of the largest.
    for (std::size_t i = 0; i < factors.size(); ++i)
        result = builder.convolve(result, factors[i], i + 1 == factors.size() ? options.keepRelative : 0.0);
    return result;
}

std::vector<IsotopePeak> ionIsotopePattern(const Formula &formula, const IsotopePatternOptions &options)
{
    std::vector<IsotopePeak> pattern = neutralIsotopePattern(formula, options);
    const double top = largest(pattern);
    std::size_t i = 0;
#if defined(__SSE2__)
    // Two at a time: the divisions are most of this loop.
    if (top > 0.0) {
        const __m128d hundred = _mm_set1_pd(100.0);
        const __m128d divisor = _mm_set1_pd(top);
        for (; i + 2 <= pattern.size(); i += 2) {
            const __m128d a = _mm_loadu_pd(&pattern[i].mass);
            const __m128d b = _mm_loadu_pd(&pattern[i + 1].mass);
            const __m128d percent = _mm_div_pd(_mm_mul_pd(hundred, _mm_unpackhi_pd(a, b)), divisor);
            _mm_storeu_pd(&pattern[i].mass, _mm_unpacklo_pd(a, percent));
            _mm_storeu_pd(&pattern[i + 1].mass, _mm_shuffle_pd(b, percent, 2));
        }
    }
#endif
    for (; i < pattern.size(); ++i)
        pattern[i].probability = top > 0.0 ? 100.0 * pattern[i].probability / top : 0.0;
    if (formula.charge != 0)
        for (IsotopePeak &p : pattern)
            p.mass = formula.toIonMass(p.mass);
    return pattern;
}

} // namespace toollib::chem
