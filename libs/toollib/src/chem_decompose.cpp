// SPDX-License-Identifier: GPL-3.0-or-later
// Nested loops over all blocks but the lightest, heaviest first; the lightest block's count is
// solved from the remaining window. Each loop stops once the blocks still to come cannot reach
// the window, and skips ahead while they cannot fill it. Count filters narrow the loop ranges;
// ratio filters are checked on each hit. Candidates near the window edges are confirmed with
// the exact mass sum, so the window test is the same everywhere. Where it is cheaper, the last
// two or three levels are answered from a residue table instead (buildResidueTable).
#include "chem_decompose.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <numeric>

namespace toollib::chem {

namespace {

class Search
{
  public:
    explicit Search(const DecomposeRequest &r) : m_r(r), m_n(r.masses.size())
    {
        Buffers &kept = buffers();
        swapBuffers(kept);
        m_hits.clear();
        m_flat.clear();
        m_order.resize(m_n);
        std::iota(m_order.begin(), m_order.end(), std::size_t{0});
        std::stable_sort(m_order.begin(), m_order.end(),
                         [&](std::size_t a, std::size_t b) { return r.masses[a] > r.masses[b]; });
        m_low = r.target - r.tolerance;
        m_high = r.target + r.tolerance;
        m_lo.assign(m_n, 0);
        m_hi.resize(m_n);
        for (std::size_t i = 0; i < m_n; ++i)
            m_hi[i] = static_cast<long long>(std::floor(m_high / r.masses[i])) + 1;
        for (const DecomposeFilter &f : r.filters) {
            if (f.block2 >= 0)
                continue;
            const auto b = static_cast<std::size_t>(f.block1);
            if (f.minimum > 0.0)
                m_lo[b] = std::max(m_lo[b], static_cast<long long>(std::ceil(std::min(f.minimum, 1e12))));
            if (f.maximum < 1e12)
                m_hi[b] = std::min(m_hi[b], static_cast<long long>(std::floor(std::max(f.maximum, -1.0))));
        }
        // Least and most mass the blocks from loop level k on can add.
        m_minRest.assign(m_n + 1, 0.0);
        m_maxRest.assign(m_n + 1, 0.0);
        for (std::size_t k = m_n; k-- > 0;) {
            const std::size_t b = m_order[k];
            m_minRest[k] = m_minRest[k + 1] + static_cast<double>(m_lo[b]) * r.masses[b];
            m_maxRest[k] = m_maxRest[k + 1] + static_cast<double>(std::max(m_hi[b], 0LL)) * r.masses[b];
        }
        m_counts.assign(m_n, 0);
        if (m_n >= 2) {
            // Counting the second lightest block up by one moves the window for the lightest
            // count down by m2 / m1, so the window's fractional position advances by delta per
            // step. While that position stays clear of the integers, steps can be skipped.
            const double m1 = r.masses[m_order[m_n - 1]];
            const double m2 = r.masses[m_order[m_n - 2]];
            m_two.inv1 = 1.0 / m1;
            m_two.eps = 1e-9 * std::max(1.0, m_high / m1);
            const double ratio = m2 / m1;
            const double delta = 1.0 - (ratio - std::floor(ratio));
            m_two.width = (m_high - m_low) / m1;
            m_two.margin = 1e-7 + 4.0 * m_two.eps;
            m_two.canSkip = delta > 1e-9 && delta < 1.0 && m_two.width + 2.0 * m_two.margin < 1.0;
            m_two.invDelta = m_two.canSkip ? 1.0 / delta : 0.0;
            buildResidueTable();
        }
    }

    Search(const Search &) = delete;
    Search &operator=(const Search &) = delete;

    // The buffers go back to the thread for the next search (unless they grew very large).
    ~Search()
    {
        Buffers &kept = buffers();
        if (2 * m_table.entries.capacity() + m_flat.capacity() / 4 + m_hits.capacity() + m_sorted.capacity() <
            (1U << 20))
            swapBuffers(kept);
    }

    DecomposeResult run()
    {
        for (std::size_t b = 0; b < m_n; ++b)
            if (m_lo[b] > m_hi[b])
                return {};
        level(0, 0.0);
        finish();
        return std::move(m_result);
    }

  private:
    // Slack for rounding in the loop bounds; exact checks follow.
    double slack(double value) const { return 1e-9 * std::max(1.0, std::abs(value)); }

    void level(std::size_t k, double partial)
    {
        if (m_stop)
            return;
        const std::size_t b = m_order[k];
        const double m = m_r.masses[b];
        if (k == m_table.level) {
            fromTable(partial);
            return;
        }
        if (k + 1 == m_n) {
            lastLevel(b, m, partial);
            return;
        }
        if (k + 2 == m_n) {
            lastTwo(k, partial);
            return;
        }
        for (long long c = m_lo[b]; c <= m_hi[b]; ++c) {
            if (++m_work > m_r.workLimit) {
                m_stop = true;
                m_result.cut = true;
                return;
            }
            const double mass = partial + static_cast<double>(c) * m;
            if (mass + m_minRest[k + 1] > m_high + slack(m_high))
                break;
            if (mass + m_maxRest[k + 1] < m_low - slack(m_low))
                continue;
            m_counts[b] = static_cast<int>(c);
            level(k + 1, mass);
            if (m_stop)
                return;
        }
        m_counts[b] = 0;
    }

    // Loop bounds from doubles. Sums of masses near the largest double overflow to infinity;
    // such bounds saturate (NaN gives an empty range) instead of an undefined conversion.
    static constexpr double kBoundLimit = 4.0e18;

    static long long ceilToInt(double x)
    {
        if (std::isnan(x) || x >= kBoundLimit)
            return static_cast<long long>(kBoundLimit);
        if (x <= -kBoundLimit)
            return -static_cast<long long>(kBoundLimit);
        auto t = static_cast<long long>(x);
        if (static_cast<double>(t) < x)
            ++t;
        return t;
    }

    static long long floorToInt(double x)
    {
        if (std::isnan(x) || x <= -kBoundLimit)
            return -static_cast<long long>(kBoundLimit);
        if (x >= kBoundLimit)
            return static_cast<long long>(kBoundLimit);
        auto t = static_cast<long long>(x);
        if (static_cast<double>(t) > x)
            --t;
        return t;
    }

    // The two lightest blocks: a tight loop over the second, the lightest solved directly. This
    // is where nearly all of the search time goes.
    void lastTwo(std::size_t k, double partial)
    {
        const std::size_t b2 = m_order[k];
        const std::size_t b1 = m_order[k + 1];
        const double m2 = m_r.masses[b2];
        const double inv1 = m_two.inv1;
        const double minRest1 = m_minRest[k + 1];
        const double high = m_high + slack(m_high);
        const double eps = m_two.eps;
        const long long lo1 = m_lo[b1];
        const long long hi1 = m_hi[b1];
        const double width = m_two.width;
        const double margin = m_two.margin;
        const double invDelta = m_two.invDelta;
        for (long long c = m_lo[b2]; c <= m_hi[b2];) {
            if (++m_work > m_r.workLimit) {
                m_stop = true;
                m_result.cut = true;
                return;
            }
            const double mass = partial + static_cast<double>(c) * m2;
            if (mass + minRest1 > high)
                break;
            const double top = (m_high - mass) * inv1;
            const long long first = std::max(ceilToInt((m_low - mass) * inv1 - eps), lo1);
            const long long last = std::min(floorToInt(top + eps), hi1);
            if (first <= last) {
                m_work += last - first;
                m_counts[b2] = static_cast<int>(c);
                for (long long h = first; h <= last; ++h)
                    candidate(b1, h, mass + static_cast<double>(h) * m_r.masses[b1]);
                ++c;
                continue;
            }
            if (m_two.canSkip && top > 0.0) {
                // The window is [top - width, top] in counts of the lightest block.
                const double f = top - static_cast<double>(static_cast<long long>(top));
                if (f > width + margin && f < 1.0 - margin) {
                    // Steps 1..j keep the fraction inside (f, 1 - margin]: no integer in the window.
                    const double j = (1.0 - margin - f) * invDelta;
                    if (j >= 1.0) {
                        c += static_cast<long long>(std::min(j, 1e12)) + 1;
                        continue;
                    }
                }
            }
            ++c;
        }
        m_counts[b2] = 0;
        m_counts[b1] = 0;
    }

    // Estimated number of count combinations of the blocks above the last `last` levels that
    // stay within the window's upper end: the volume of that simplex, plus one.
    double outerCombinations(std::size_t last) const
    {
        double v = 1.0;
        for (std::size_t k = 0; k + last < m_n; ++k)
            v *= m_high / m_r.masses[m_order[k]] / static_cast<double>(k + 1);
        return v + 1.0;
    }

    // Residue table (after Böcker and Lipták) for the lightest blocks. The lightest block (mass
    // m2) is the modulus; the table lists every allowed count of the second lightest block, and
    // with it of the third lightest when that keeps the work small, binned by the residue of
    // their mass modulo m2. A remaining mass R is filled by c * m2 plus a table entry only when
    // the entry's residue lies within the window around R's residue, so one lookup finds the few
    // entries that fit, each with its c, instead of looping over the counts of these blocks.
    // With the lightest block as the modulus the table stays small (its entries are counts of
    // heavier blocks) and c follows from each entry directly.
    void buildResidueTable()
    {
        const std::size_t b1 = m_order[m_n - 2]; // the table's columns
        const std::size_t b2 = m_order[m_n - 1]; // the modulus
        const double m1 = m_r.masses[b1];
        const double m2 = m_r.masses[b2];
        const double slack = 1e-9 * std::max(1.0, m_high);
        const double window = (m_high - m_low) + 2.0 * slack;
        // Worth it, and safe from overflow, for moderate masses and windows well below m2.
        if (!(m_high < 1e12) || m_hi[b1] < m_lo[b1] || !(window < 0.25 * m2))
            return;
        // Entries with k3 atoms of the third lightest block (when it is in the table).
        auto rowLength = [&](std::size_t b3, long long k3) -> long long {
            const double rest = m_high + slack - static_cast<double>(k3) * m_r.masses[b3];
            if (rest < 0.0)
                return 0;
            const long long top = std::min(m_hi[b1], static_cast<long long>(rest / m1));
            return std::max(0LL, top - m_lo[b1] + 1);
        };
        // Rough costs (in loop steps) of the plain loops, of a table of the second lightest
        // block and of a table of the second and third lightest: outer combinations times the
        // work per combination, plus building the table. Only the speed depends on this choice.
        // A lookup steps over a few bins and the entries in the window that are light enough.
        auto perQuery = [&](double n) { return 3.0 + 0.5 * n * window / m2; };
        const double leaves2 = outerCombinations(2);
        const double cLoop = 3.0 * leaves2 * (1.0 + m_high / (10.0 * m1));
        const long long single = m_hi[b1] - m_lo[b1] + 1;
        double cSingle = single <= kMaxTable ? 3.0 * static_cast<double>(single) +
                                                   leaves2 * perQuery(static_cast<double>(single))
                                             : HUGE_VAL;
        bool pairs = false;
        std::size_t b3 = b1;
        long long count = 0;
        if (m_n >= 3) {
            b3 = m_order[m_n - 3];
            for (long long k3 = m_lo[b3]; k3 <= m_hi[b3] && count <= kMaxTable; ++k3)
                count += rowLength(b3, k3);
            if (count <= kMaxTable) {
                const double n = static_cast<double>(count);
                const double cPair = 5.0 * n + outerCombinations(3) * perQuery(n);
                pairs = cPair < cSingle && cPair < cLoop;
            }
        }
        if (!pairs) {
            if (!(cSingle < cLoop))
                return;
            b3 = b1;
            count = single;
        }
        const auto size = static_cast<std::size_t>(count);
        // Bins about as wide as the window, so that a lookup steps over two or three of them, but
        // not many more bins than entries.
        const std::size_t bins =
            std::min(std::bit_ceil(static_cast<std::size_t>(std::min(m2 / window, 1e9)) + 1),
                     std::bit_ceil(size / 2 + 1));
        const double perBin = static_cast<double>(bins) / m2;
        const double inv2 = 1.0 / m2;
        // Entries in row order first (residues computed once, written in sequence), then
        // scattered into their bins by a counting sort.
        std::vector<Residue> &raw = m_table.raw;
        std::vector<std::uint32_t> &key = m_table.keys;
        std::vector<std::uint32_t> &start = m_table.bins;
        raw.resize(size);
        key.resize(size);
        start.assign(bins + 1, 0);
        std::size_t i = 0;
        auto row = [&](double base, long long k3, long long from, long long n) {
            for (long long k1 = from; n > 0; ++k1, --n, ++i) {
                const double x = base + static_cast<double>(k1) * m1;
                const double r = residue(x, m2, inv2);
                const auto bin = std::min(static_cast<std::size_t>(r * perBin), bins - 1);
                raw[i] = {r, x, static_cast<int>(k3), static_cast<int>(k1)};
                key[i] = static_cast<std::uint32_t>(bin);
                ++start[bin + 1];
            }
        };
        if (pairs) {
            for (long long k3 = m_lo[b3]; k3 <= m_hi[b3]; ++k3)
                row(static_cast<double>(k3) * m_r.masses[b3], k3, m_lo[b1], rowLength(b3, k3));
        } else {
            row(0.0, 0, m_lo[b1], single);
        }
        for (std::size_t b = 0; b < bins; ++b)
            start[b + 1] += start[b];
        std::vector<Residue> &entries = m_table.entries;
        entries.resize(size);
        std::vector<std::uint32_t> &fill = m_table.fill;
        fill.assign(start.begin(), start.end() - 1);
        for (std::size_t j = 0; j < size; ++j)
            entries[fill[key[j]]++] = raw[j];
        // Each bin by mass, so that a lookup stops at the first entry heavier than what is left.
        for (std::size_t b = 0; b < bins; ++b) {
            for (std::uint32_t e = start[b] + 1; e < start[b + 1]; ++e) {
                const Residue moved = entries[e];
                std::uint32_t d = e;
                for (; d > start[b] && entries[d - 1].mass > moved.mass; --d)
                    entries[d] = entries[d - 1];
                entries[d] = moved;
            }
        }
        m_table.perBin = perBin;
        m_table.inv2 = inv2;
        m_table.slack = slack;
        m_table.b1 = b1;
        m_table.b2 = b2;
        m_table.b3 = pairs ? b3 : m_n;
        m_table.level = m_n - (pairs ? 3 : 2);
        m_work += static_cast<std::int64_t>(size);
    }

    // x modulo m (inv = 1 / m), in [0, m); rounding slack is left to the callers' windows.
    static double residue(double x, double m, double inv)
    {
        double r = x - std::floor(x * inv) * m;
        if (r < 0.0)
            r += m;
        if (r >= m)
            r -= m;
        return r;
    }

    // All compositions of the table's blocks and the modulus block that complete partial.
    void fromTable(double partial)
    {
        const ResidueTable &t = m_table;
        const double m2 = m_r.masses[t.b2];
        const double lowR = m_low - partial; // mass left for c * m2 + a table entry
        const double highR = m_high - partial;
        const double s = t.slack;
        if (highR + s < m_minRest[t.level])
            return;
        const std::size_t mask = t.bins.size() - 2; // bins - 1, bins a power of two
        const double a = residue(lowR - s, m2, t.inv2);
        const double w = (highR - lowR) + 2.0 * s;
        const auto first = static_cast<std::size_t>(a * t.perBin);
        const auto last = static_cast<std::size_t>((a + w) * t.perBin);
        const std::size_t scan = std::min(mask + 1, last - std::min(first, last) + 1);
        const long long lo2 = m_lo[t.b2];
        const long long hi2 = m_hi[t.b2];
        const double eps = 1e-9 * std::max(1.0, highR * t.inv2);
        const double top = highR + s;
        m_work += static_cast<std::int64_t>(scan);
        for (std::size_t j = 0; j < scan; ++j) {
            const std::size_t bin = (first + j) & mask;
            for (std::uint32_t e = t.bins[bin]; e < t.bins[bin + 1]; ++e) {
                const Residue &entry = t.entries[e];
                if (entry.mass > top)
                    break; // the rest of the bin is heavier still
                double dr = entry.residue - a;
                if (dr < 0.0)
                    dr += m2;
                if (dr > w)
                    continue;
                const long long cFirst = std::max(ceilToInt((lowR - entry.mass) * t.inv2 - eps), lo2);
                const long long cLast = std::min(floorToInt((highR - entry.mass) * t.inv2 + eps), hi2);
                for (long long c = cFirst; c <= cLast; ++c) {
                    if (++m_work > m_r.workLimit) {
                        m_stop = true;
                        m_result.cut = true;
                        return;
                    }
                    m_counts[t.b2] = static_cast<int>(c);
                    if (t.b3 < m_n)
                        m_counts[t.b3] = entry.count3;
                    candidate(t.b1, entry.count1, partial + static_cast<double>(c) * m2 + entry.mass);
                }
            }
        }
        m_counts[t.b1] = 0;
        m_counts[t.b2] = 0;
        if (t.b3 < m_n)
            m_counts[t.b3] = 0;
    }

    void candidate(std::size_t b, long long count, double quickMass)
    {
        // Once the list is full, only candidates at least as close as its worst entry matter.
        if (m_full && std::abs(quickMass - m_r.target) > m_worstKept + slack(m_high))
            return;
        m_counts[b] = static_cast<int>(count);
        if (!passesFilters(m_counts, m_r.filters))
            return;
        const double mass = compositionMass(m_counts, m_r.masses);
        if (std::abs(mass - m_r.target) <= m_r.tolerance)
            keep(mass);
    }

    void lastLevel(std::size_t b, double m, double partial)
    {
        const double from = (m_low - partial) / m;
        const double to = (m_high - partial) / m;
        long long first = ceilToInt(from - slack(from));
        long long last = floorToInt(to + slack(to));
        first = std::max(first, m_lo[b]);
        last = std::min(last, m_hi[b]);
        for (long long c = first; c <= last; ++c) {
            if (++m_work > m_r.workLimit) {
                m_stop = true;
                m_result.cut = true;
                return;
            }
            candidate(b, c, partial + static_cast<double>(c) * m);
        }
        m_counts[b] = 0;
    }

    // Hits are kept flat (counts back to back) until the end: no allocation per hit.
    struct Hit
    {
        double distance; // |mass - target|
        double mass;
        std::size_t offset; // of the counts in m_flat
    };

    bool closer(const Hit &a, const Hit &b) const
    {
        if (a.distance != b.distance)
            return a.distance < b.distance;
        return std::lexicographical_compare(m_flat.begin() + static_cast<std::ptrdiff_t>(a.offset),
                                            m_flat.begin() + static_cast<std::ptrdiff_t>(a.offset + m_n),
                                            m_flat.begin() + static_cast<std::ptrdiff_t>(b.offset),
                                            m_flat.begin() + static_cast<std::ptrdiff_t>(b.offset + m_n));
    }

    void keep(double mass)
    {
        m_hits.push_back({std::abs(mass - m_r.target), mass, m_flat.size()});
        for (std::size_t i = 0; i < m_n; ++i)
            m_flat.push_back(m_counts[i]);
        if (m_hits.size() >= 2 * m_r.maxResults)
            trim();
    }

    // The hits in order, closest first, at most maxResults of them: a counting sort on buckets
    // of the distance (the bucket never decreases with the distance), then the exact order
    // within each bucket. Buckets hold about two hits each, so this is linear in the hits.
    void order()
    {
        const std::size_t n = m_hits.size();
        const std::size_t limit = std::min(n, m_r.maxResults);
        const std::size_t buckets = std::bit_ceil(n / 2 + 1);
        double scale = m_r.tolerance > 0.0 ? static_cast<double>(buckets) / m_r.tolerance : 0.0;
        if (!(scale < 1e300))
            scale = 0.0;
        const double top = static_cast<double>(buckets - 1);
        auto bucketOf = [&](double d) {
            const double v = d * scale;
            return v < top ? static_cast<std::size_t>(v) : buckets - 1; // NaN-free: d <= tolerance
        };
        std::vector<std::uint32_t> &start = m_bucketStart;
        start.assign(buckets + 1, 0);
        for (const Hit &h : m_hits)
            ++start[bucketOf(h.distance) + 1];
        for (std::size_t b = 0; b < buckets; ++b)
            start[b + 1] += start[b];
        // Buckets wholly past the limit are dropped unsorted.
        std::size_t used = buckets;
        while (used > 0 && start[used - 1] >= limit)
            --used;
        if (limit == 0)
            used = 0;
        std::vector<Hit> &sorted = m_sorted;
        sorted.resize(start[used]);
        std::vector<std::uint32_t> &fill = m_bucketFill;
        fill.assign(start.begin(), start.begin() + static_cast<std::ptrdiff_t>(used));
        for (const Hit &h : m_hits) {
            const std::size_t b = bucketOf(h.distance);
            if (b < used)
                sorted[fill[b]++] = h;
        }
        auto closerHit = [this](const Hit &x, const Hit &y) { return closer(x, y); };
        for (std::size_t b = 0; b < used; ++b) {
            const auto from = sorted.begin() + static_cast<std::ptrdiff_t>(start[b]);
            const auto to = sorted.begin() + static_cast<std::ptrdiff_t>(start[b + 1]);
            if (to - from > 1)
                std::sort(from, to, closerHit);
        }
        sorted.resize(limit);
        m_hits.swap(sorted);
    }

    // Keeps the maxResults closest hits once there are more; later hits must be as close.
    void trim()
    {
        if (m_hits.size() <= m_r.maxResults)
            return;
        order();
        std::vector<int> flat;
        flat.reserve(m_hits.size() * m_n);
        for (Hit &h : m_hits) {
            const std::size_t from = h.offset;
            h.offset = flat.size();
            for (std::size_t i = 0; i < m_n; ++i)
                flat.push_back(m_flat[from + i]);
        }
        m_worstKept = m_hits.empty() ? 0.0 : m_hits.back().distance;
        m_flat.swap(flat);
        m_result.cut = true;
        m_full = true;
    }

    void finish()
    {
        if (m_hits.size() > m_r.maxResults) {
            m_result.cut = true;
            m_full = true;
        }
        order();
        auto &list = m_result.compositions;
        auto &counts = m_result.allCounts;
        list.reserve(m_hits.size());
        counts.reserve(m_hits.size() * m_n);
        m_result.blocks = m_n;
        for (const Hit &h : m_hits) {
            for (std::size_t i = 0; i < m_n; ++i)
                counts.push_back(m_flat[h.offset + i]);
            list.push_back({h.mass, h.mass - m_r.target});
        }
    }

    const DecomposeRequest &m_r;
    std::size_t m_n;
    std::vector<std::size_t> m_order;
    std::vector<long long> m_lo;
    std::vector<long long> m_hi;
    std::vector<double> m_minRest;
    std::vector<double> m_maxRest;
    std::vector<int> m_counts;
    double m_low = 0.0;
    double m_high = 0.0;
    struct LastTwo
    {
        double inv1 = 0.0;     // 1 / mass of the lightest block
        double eps = 0.0;      // rounding slack in counts of the lightest block
        double width = 0.0;    // window width in counts of the lightest block
        double margin = 0.0;   // safety margin of the skip test
        double invDelta = 0.0; // 1 / fractional advance per step
        bool canSkip = false;
    } m_two;
    struct Residue
    {
        double residue; // mass modulo m2
        double mass;    // count3 * m3 + count1 * m1
        int count3;     // of the third lightest block (when in the table)
        int count1;     // of the second lightest block
    };
    static constexpr long long kMaxTable = 1LL << 19;
    struct ResidueTable
    {
        std::vector<std::uint32_t> bins;    // start of each bin in entries, then the end
        std::vector<Residue> entries;       // by bin, each bin by mass
        std::vector<Residue> raw;           // while building: entries in row order
        std::vector<std::uint32_t> keys;    // while building: bin of each raw entry
        std::vector<std::uint32_t> fill;    // while building: next free place per bin
        double perBin = 0.0;                // bins per unit of residue
        double inv2 = 0.0;                  // 1 / m2
        double slack = 0.0;                 // rounding slack of the window, u
        std::size_t b1 = 0, b2 = 0, b3 = 0; // second lightest, modulus (lightest), third lightest
                                            // (b3 = m_n: not in the table)
        std::size_t level = static_cast<std::size_t>(-1); // search level answered from the table
    } m_table;
    std::int64_t m_work = 0;
    bool m_stop = false;
    // Buffers kept by the thread between searches, so that large searches do not fault in fresh
    // pages each time.
    struct Buffers
    {
        std::vector<Residue> entries;
        std::vector<Residue> raw;
        std::vector<std::uint32_t> bins;
        std::vector<std::uint32_t> keys;
        std::vector<std::uint32_t> fill;
        std::vector<Hit> hits;
        std::vector<Hit> sorted;
        std::vector<std::uint32_t> bucketStart;
        std::vector<std::uint32_t> bucketFill;
        std::vector<int> flat;
    };

    void swapBuffers(Buffers &kept)
    {
        m_table.entries.swap(kept.entries);
        m_table.raw.swap(kept.raw);
        m_table.bins.swap(kept.bins);
        m_table.keys.swap(kept.keys);
        m_table.fill.swap(kept.fill);
        m_hits.swap(kept.hits);
        m_sorted.swap(kept.sorted);
        m_bucketStart.swap(kept.bucketStart);
        m_bucketFill.swap(kept.bucketFill);
        m_flat.swap(kept.flat);
    }
    static Buffers &buffers()
    {
        thread_local Buffers b;
        return b;
    }

    std::vector<Hit> m_hits;
    std::vector<Hit> m_sorted;                // while ordering the hits
    std::vector<std::uint32_t> m_bucketStart; // while ordering the hits
    std::vector<std::uint32_t> m_bucketFill;  // while ordering the hits
    std::vector<int> m_flat;                  // counts of the hits
    bool m_full = false;                      // the list has been cut to maxResults
    double m_worstKept = 0.0;                 // largest |error| in the list after the last cut
    DecomposeResult m_result;
};

// Element symbol and mass number of a block label: "C" -> ("C", 0), "[13C]" -> ("C", 13).
std::pair<std::string, int> splitLabel(const std::string &label)
{
    if (label.size() < 3 || label.front() != '[' || label.back() != ']')
        return {label, 0};
    std::size_t i = 1;
    int number = 0;
    while (i < label.size() && label[i] >= '0' && label[i] <= '9' && number < 100000)
        number = number * 10 + (label[i++] - '0');
    return {label.substr(i, label.size() - 1 - i), number};
}

} // namespace

double compositionMass(const std::vector<int> &counts, const std::vector<double> &masses)
{
    double m = 0.0;
    for (std::size_t i = 0; i < counts.size(); ++i)
        m += counts[i] * masses[i];
    return m;
}

bool passesFilters(const std::vector<int> &counts, const std::vector<DecomposeFilter> &filters)
{
    for (const DecomposeFilter &f : filters) {
        const double c1 = counts[static_cast<std::size_t>(f.block1)];
        if (f.block2 < 0) {
            if (c1 < f.minimum || c1 > f.maximum)
                return false;
            continue;
        }
        const double c2 = counts[static_cast<std::size_t>(f.block2)];
        if (c2 == 0.0) {
            if (c1 != 0.0 || f.minimum > 0.0 || f.maximum < 0.0)
                return false;
            continue;
        }
        const double ratio = c1 / c2;
        if (ratio < f.minimum || ratio > f.maximum)
            return false;
    }
    return true;
}

DecomposeResult decompose(const DecomposeRequest &request)
{
    if (request.masses.empty())
        return {};
    Search search(request);
    return search.run();
}

std::string compositionText(std::span<const int> counts, const std::vector<std::string> &labels)
{
    struct Item
    {
        int rank; // 0 carbon, 1 hydrogen, 2 others (Hill order with carbon present)
        std::string symbol;
        int massNumber;
        std::size_t block;
    };
    std::vector<Item> items;
    bool carbon = false;
    for (std::size_t i = 0; i < counts.size() && i < labels.size(); ++i) {
        if (counts[i] <= 0)
            continue;
        auto [symbol, number] = splitLabel(labels[i]);
        if (symbol == "C")
            carbon = true;
        items.push_back({2, symbol, number, i});
    }
    if (carbon) {
        for (Item &it : items)
            it.rank = it.symbol == "C" ? 0 : it.symbol == "H" ? 1 : 2;
    }
    std::sort(items.begin(), items.end(), [](const Item &a, const Item &b) {
        if (a.rank != b.rank)
            return a.rank < b.rank;
        if (a.symbol != b.symbol)
            return a.symbol < b.symbol;
        if (a.massNumber != b.massNumber)
            return a.massNumber < b.massNumber;
        return a.block < b.block;
    });
    std::string text;
    for (const Item &it : items) {
        text += labels[it.block];
        if (counts[it.block] > 1)
            text += std::to_string(counts[it.block]);
    }
    return text;
}

} // namespace toollib::chem
