// SPDX-License-Identifier: GPL-3.0-or-later
#include "column_decimation.h"

#include <algorithm>
#include <cmath>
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

    // Keys that turn back (a calibration below its zero): the caller hands over every point.
    // Keys that turn back (a calibration below its zero) or are lost: the caller hands over every
    // point.
    for (const std::vector<double> &bad : {std::vector<double>{4, 1, 0, 1, 4}, {1, 2, kNaN, 4, 5}}) {
        EXPECT_FALSE(decimateToColumns(bad.data(), y.data(), bad.size(), 0, 10, 100, d));
        EXPECT_TRUE(d.X.empty());
    }
}
