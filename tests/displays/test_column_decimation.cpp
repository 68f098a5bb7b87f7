// SPDX-License-Identifier: GPL-3.0-or-later
#include "column_decimation.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <limits>
#include <map>
#include <random>

using namespace corvix;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

long column(double x, double lo, double hi, int columns)
{
    return std::lround((x - lo) / (hi - lo) * columns);
}

} // namespace

// Per column the decimated points keep exactly the smallest and largest finite sample, in x order,
// with no more than 2 points per column, for views over the whole trace and zoomed into it.
TEST(ColumnDecimation, KeepsEveryColumnsExtremesInOrder)
{
    const size_t n = 100000;
    std::vector<double> x(n), y(n);
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> noise(0, 10);
    for (size_t i = 0; i < n; ++i) {
        x[i] = 3.0 + i * 0.01;
        y[i] = noise(rng);
    }
    y[500] = 1e6;  // a lone peak
    y[501] = kNaN; // bad samples beside it spoil nothing
    y[502] = -kInf;
    y[503] = kInf;

    struct View
    {
        double Lo, Hi;
        int Columns;
    };
    for (const View v : {View{3, 1003, 1000}, View{0, 2000, 333}, View{7.5, 9.25, 50}, View{400, 600, 1}}) {
        SCOPED_TRACE(testing::Message() << v.Lo << ".." << v.Hi << " in " << v.Columns);
        DecimatedTrace d;
        ASSERT_TRUE(decimateToColumns(x.data(), y.data(), n, v.Lo, v.Hi, v.Columns, d));
        ASSERT_EQ(d.X.size(), d.Y.size());
        EXPECT_TRUE(std::is_sorted(d.X.begin(), d.X.end()));
        std::map<long, std::pair<double, double>> want, got; // column -> (min, max)
        std::map<long, int> count;
        auto add = [](std::map<long, std::pair<double, double>> &m, long c, double value) {
            auto it = m.try_emplace(c, value, value).first;
            it->second.first = std::min(it->second.first, value);
            it->second.second = std::max(it->second.second, value);
        };
        for (size_t i = 0; i < n; ++i) {
            const long c = column(x[i], v.Lo, v.Hi, v.Columns);
            if (std::isfinite(x[i]) && std::isfinite(y[i]) && c >= 0 && c <= v.Columns)
                add(want, c, y[i]);
        }
        for (size_t i = 0; i < d.X.size(); ++i) {
            ASSERT_TRUE(std::isfinite(d.X[i]) && std::isfinite(d.Y[i]));
            const long c = column(d.X[i], v.Lo, v.Hi, v.Columns);
            if (c >= 0 && c <= v.Columns) {
                add(got, c, d.Y[i]);
                const bool end = i == 0 || i + 1 == d.X.size(); // the trace's own ends ride along
                EXPECT_LE(count[c] += !end, 2) << "column " << c;
            }
        }
        EXPECT_EQ(got, want);
        // The trace's extent stays known, and the line runs on to the samples just outside the
        // view.
        EXPECT_EQ(d.X.front(), x.front());
        EXPECT_EQ(d.X.back(), x.back());
        if (x.front() < v.Lo - 1) {
            EXPECT_LT(column(d.X[1], v.Lo, v.Hi, v.Columns), 0);
        }
        if (x.back() > v.Hi + 1) {
            EXPECT_GT(column(d.X[d.X.size() - 2], v.Lo, v.Hi, v.Columns), v.Columns);
        }
    }
}

TEST(ColumnDecimation, FewSamplesStayAndDisorderIsRefused)
{
    const std::vector<double> x{1, 2, 3, 4, 5}, y{5, kNaN, 1, 2, 9};
    DecimatedTrace d;
    ASSERT_TRUE(decimateToColumns(x.data(), y.data(), x.size(), 0, 10, 100, d));
    EXPECT_EQ(d.X, (std::vector<double>{1, 3, 4, 5}));
    EXPECT_EQ(d.Y, (std::vector<double>{5, 1, 2, 9}));
    EXPECT_FALSE(d.Reduced); // every sample kept: not to be drawn as column spans

    // Many samples per column: only extremes kept, and the trace says so; after a sparse view of
    // the same samples it no longer does.
    std::vector<double> xs(1000), ys(1000);
    for (size_t i = 0; i < xs.size(); ++i) {
        xs[i] = double(i);
        ys[i] = double(i % 7);
    }
    ASSERT_TRUE(decimateToColumns(xs.data(), ys.data(), xs.size(), 0, 999, 100, d));
    EXPECT_TRUE(d.Reduced);
    ASSERT_TRUE(decimateToColumns(xs.data(), ys.data(), xs.size(), 0, 99, 100, d));
    EXPECT_FALSE(d.Reduced);

    // Keys that turn back (a calibration below its zero): the caller hands over every point.
    // Keys that turn back (a calibration below its zero) or are lost: the caller hands over every
    // point.
    for (const std::vector<double> &bad : {std::vector<double>{4, 1, 0, 1, 4}, {1, 2, kNaN, 4, 5}}) {
        EXPECT_FALSE(decimateToColumns(bad.data(), y.data(), bad.size(), 0, 10, 100, d));
        EXPECT_TRUE(d.X.empty());
    }
    // The same deep inside a long trace, at every position; equal neighbours are fine.
    std::vector<double> keys(1001);
    for (size_t i = 0; i < keys.size(); ++i)
        keys[i] = double(i / 2);
    for (const ScanLanes lanes : {ScanLanes::Best, ScanLanes::Two}) {
        EXPECT_TRUE(ascendingKeys(keys.data(), keys.size(), lanes));
        for (size_t at = 1; at < keys.size(); ++at)
            for (const double spoiled : {kNaN, keys[at - 1] - 0.5}) {
                std::vector<double> k = keys;
                k[at] = spoiled;
                ASSERT_FALSE(ascendingKeys(k.data(), k.size(), lanes)) << "at " << at << ": " << spoiled;
            }
    }
}

// The blockwise scan picks the same samples as a plain one: per column the first occurrence of
// the smallest and of the largest finite value, also with ties, NaN, infinities, signed zeros and
// columns holding nothing finite.
TEST(ColumnDecimation, PicksTheFirstOfEqualExtremesWhateverTheSamples)
{
    const size_t n = 40000;
    std::mt19937 rng(11);
    std::uniform_int_distribution<int> level(0, 3), pick(0, 99);
    struct Case
    {
        const char *Name;
        std::function<double(size_t)> Y;
    };
    const std::vector<Case> cases = {
        {"few levels, many ties", [&](size_t) { return double(level(rng)); }},
        {"NaN and infinities among them",
         [&](size_t) {
             const int p = pick(rng);
             return p < 10 ? kNaN : p == 10 ? kInf : p == 11 ? -kInf : double(level(rng));
         }},
        {"signed zeros", [&](size_t i) { return i % 3 == 0 ? -0.0 : 0.0; }},
        {"a stretch of NaN", [&](size_t i) { return i >= 5000 && i < 9000 ? kNaN : double(i % 97); }},
    };
    // Evenly spaced keys, and keys that spread out along the trace as masses do, so the columns
    // hold ever fewer samples (down to none).
    std::vector<double> x(n);
    for (const bool even : {true, false})
        for (const Case &c : cases) {
            SCOPED_TRACE(c.Name);
            SCOPED_TRACE(even ? "even keys" : "spreading keys");
            for (size_t i = 0; i < n; ++i)
                x[i] = even ? i * 0.25 : (i * 0.25) * (i * 0.25) / 10000;
            std::vector<double> y(n);
            for (size_t i = 0; i < n; ++i)
                y[i] = c.Y(i);
            for (const int columns : {1, 37, 1000, 15000}) {
                SCOPED_TRACE(columns);
                const double lo = -1, hi = x.back() + 1, width = (hi - lo) / columns;
                // Reference: one pass, sample by sample, over the columns the keys fall into.
                std::vector<size_t> want;
                size_t i = 0;
                for (int k = 0; k <= columns && i < n; ++k) {
                    const double bound = lo + (k + 0.5) * width;
                    size_t a = n, b = n;
                    for (; i < n && (k == columns || x[i] < bound); ++i) {
                        if (!std::isfinite(y[i]))
                            continue;
                        if (a == n || y[i] < y[a])
                            a = i;
                        if (b == n || y[i] > y[b])
                            b = i;
                    }
                    if (a == n)
                        continue;
                    want.push_back(std::min(a, b));
                    if (a != b)
                        want.push_back(std::max(a, b));
                }
                // The widest vectors the processor has and the narrow ones pick the same.
                for (const ScanLanes lanes : {ScanLanes::Best, ScanLanes::Two}) {
                    DecimatedTrace d;
                    ASSERT_TRUE(decimateToColumns(x.data(), y.data(), n, lo, hi, columns, d, lanes));
                    std::vector<size_t> got;
                    for (size_t k = 0; k < d.X.size(); ++k) {
                        const size_t j = size_t(std::lower_bound(x.begin(), x.end(), d.X[k]) - x.begin());
                        ASSERT_EQ(std::memcmp(&d.Y[k], &y[j], sizeof(double)), 0) << "sample " << j;
                        got.push_back(j);
                    }
                    // The trace's own ends ride along when the binning passed over them.
                    if (!want.empty() && got.size() > want.size() && got.front() != want.front())
                        got.erase(got.begin());
                    if (!want.empty() && got.size() > want.size() && got.back() != want.back())
                        got.pop_back();
                    EXPECT_EQ(got, want);
                }
            }
        }
}

// Traces over the same keys share the column ends the first one found; the result is the one each
// gets alone, also when a trace before them had nothing finite, the view changes or a trace is
// shorter.
TEST(ColumnDecimation, SharedColumnEndsGiveWhatEachTraceGetsAlone)
{
    const size_t n = 50000;
    std::vector<double> x(n);
    for (size_t i = 0; i < n; ++i)
        x[i] = 0.5 * double(i) * double(i) / double(n); // columns of changing sample counts
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> noise(0, 10);
    auto trace = [&] {
        std::vector<double> y(n);
        for (double &v : y)
            v = noise(rng);
        return y;
    };
    const std::vector<double> allNaN(n, kNaN), a = trace(), b = trace();
    struct Step
    {
        const std::vector<double> *Y;
        size_t N;
        double Lo, Hi;
        int Columns;
    };
    const Step steps[] = {
        {&allNaN, n, 0, 25000, 700}, {&a, n, 0, 25000, 700},      {&b, n, 0, 25000, 700},
        {&a, n, 100, 9000, 700},     {&b, n, 100, 9000, 700},     {&a, n, 120, 9000, 700},
        {&b, n, 100, 9000, 333},     {&a, n - 7, 100, 9000, 333}, {&b, n, -50, 30000, 1000}};
    for (const ScanLanes lanes : {ScanLanes::Best, ScanLanes::Two}) {
        ColumnStops stops;
        for (const Step &s : steps) {
            SCOPED_TRACE(testing::Message() << s.Lo << ".." << s.Hi << " in " << s.Columns << ", n " << s.N);
            DecimatedTrace shared, alone;
            decimateAscendingToColumns(x.data(), s.Y->data(), s.N, s.Lo, s.Hi, s.Columns, shared, lanes,
                                       &stops);
            decimateAscendingToColumns(x.data(), s.Y->data(), s.N, s.Lo, s.Hi, s.Columns, alone, lanes);
            EXPECT_EQ(shared.X, alone.X);
            EXPECT_EQ(shared.Y, alone.Y);
        }
    }
}

// Traces decimated in one pass over the columns get what each gets alone: with a trace of nothing
// finite or of gaps and infinities among them, more traces than one pass takes, for views over
// the whole trace, zoomed, with few samples per column and with no usable view; the column ends
// they leave serve a later single trace.
TEST(ColumnDecimation, TracesTogetherGetWhatEachGetsAlone)
{
    const size_t n = 30000;
    std::vector<double> x(n);
    for (size_t i = 0; i < n; ++i)
        x[i] = 0.5 * double(i) * double(i) / double(n);
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> noise(0, 10);
    std::vector<std::vector<double>> y(4, std::vector<double>(n));
    for (size_t t = 0; t < 3; ++t)
        for (double &v : y[t])
            v = noise(rng);
    for (size_t i = 0; i < n; ++i)
        y[1][i] = i % 97 < 20 ? kNaN : i % 1013 == 0 ? kInf : i < 50 ? kNaN : y[1][i];
    std::fill(y[3].begin(), y[3].end(), kNaN);
    const std::vector<std::vector<size_t>> sets = {{0, 2}, {3, 0}, {1, 2, 3}, {0, 1, 2, 3, 0, 2}};
    const struct
    {
        double Lo, Hi;
        int Columns;
    } views[] = {{0, 15000, 700}, {100, 900, 640}, {0, 15000, 40000}, {5, 5, 300}, {-10, 20000, 1}};
    for (const ScanLanes lanes : {ScanLanes::Best, ScanLanes::Two})
        for (const auto &v : views)
            for (const auto &set : sets) {
                SCOPED_TRACE(testing::Message() << v.Lo << ".." << v.Hi << " in " << v.Columns << ", "
                                                << set.size() << " traces");
                std::vector<const double *> ys;
                for (size_t t : set)
                    ys.push_back(y[t].data());
                std::vector<DecimatedTrace> together(set.size());
                ColumnStops stops;
                decimateAscendingToColumns(x.data(), ys.data(), ys.size(), n, v.Lo, v.Hi, v.Columns,
                                           together.data(), lanes, &stops);
                for (size_t k = 0; k < set.size(); ++k) {
                    DecimatedTrace alone, reused;
                    decimateAscendingToColumns(x.data(), ys[k], n, v.Lo, v.Hi, v.Columns, alone, lanes);
                    decimateAscendingToColumns(x.data(), ys[k], n, v.Lo, v.Hi, v.Columns, reused, lanes,
                                               &stops);
                    EXPECT_EQ(together[k].X, alone.X) << k;
                    EXPECT_EQ(together[k].Y, alone.Y) << k;
                    EXPECT_EQ(reused.X, alone.X) << k;
                    EXPECT_EQ(reused.Y, alone.Y) << k;
                }
            }
}
