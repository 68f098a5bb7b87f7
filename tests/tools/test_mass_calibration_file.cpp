// SPDX-License-Identifier: GPL-3.0-or-later
// The per-write calibration against generated files whose peaks drift from write to write: the
// stored calibration of each write follows the drift, and a run that cannot read or that loses
// its file stores nothing.
#include "datafile.h"
#include "mass_calibration_rules.h"
#include "source_fixtures.h"
#include "toollib.h"

#include <cmath>
#include <cstdlib>
#include <gtest/gtest.h>

using namespace corvix;
using namespace corvix::test;

namespace {

constexpr double kDrift = 0.7; // samples per write

std::string mkdata(const std::string &args)
{
    const char *exe = std::getenv("CORVIX_MKDATA");
    return std::string(exe ? exe : "corvix-mkdata") + " " + args;
}

class WholeRangeTest : public ::testing::Test
{
  protected:
    TempDir dir;
    std::string path;
    TH5Descriptor d{};
    MassCalibration fileCalibration;
    std::vector<TMassCalibPoint> points;

    void SetUp() override
    {
        path = dir.file("drift.h5");
        ASSERT_EQ(std::system(mkdata("--out " + path +
                                     " --samples 40000 --resolution 1000 --segments 2 --bufs 2 --writes 10 "
                                     "--no-peaks --calib-drift " +
                                     std::to_string(kDrift))
                                  .c_str()),
                  0);
        ASSERT_EQ(VmGetH5Descriptor(path.c_str(), &d), VM_SUCCESS);
        fileCalibration.Mode = d.MassCalibMode;
        fileCalibration.Count = d.NbrCalibParams;
        std::copy_n(d.CalibParams, 16, fileCalibration.Params.begin());
        // Strong single peaks of the generated sample: N2, O2, Ar, CO2.
        for (double m : {28.006148, 31.989829, 39.962383, 43.989830}) {
            TMassCalibPoint p;
            p.Mass = m;
            p.Tof = VmMass2Tof(m, fileCalibration.Mode, fileCalibration.Params.data());
            p.Weight = 1;
            points.push_back(p);
        }
    }
    void TearDown() override { VmCloseAll(); }

    WholeRangeSettings settings(int32_t writeBegin, int32_t writeEnd, int32_t movingAverage) const
    {
        WholeRangeSettings s;
        s.Range = {0, d.NbrSegments - 1, 0, d.NbrBufs - 1, writeBegin, writeEnd};
        s.NbrSamples = d.NbrSamples;
        s.NbrWrites = d.NbrWrites;
        s.MovingAverage = movingAverage;
        s.Window = 0.005;
        s.PeakCode = 0;
        s.Statistics = true;
        return s;
    }
    // How far the calibration moves the peaks of the calibrated range against the file's.
    double shiftOf(const MassCalibration &c) const
    {
        double sum = 0;
        for (const TMassCalibPoint &p : points)
            sum += VmMass2Tof(p.Mass, c.Mode, c.Params.data()) - p.Tof;
        return sum / double(points.size());
    }
    MassCalibration stored(int32_t write) const
    {
        MassCalibration c;
        int count = 16;
        EXPECT_EQ(VmH5GetMassCalibPar(path.c_str(), 0, 0, write, &c.Mode, &count, c.Params.data()),
                  VM_SUCCESS);
        c.Count = count;
        return c;
    }
};

TEST_F(WholeRangeTest, EveryWriteFollowsTheDrift)
{
    DataFileWholeRange access(path, true);
    const WholeRangeOutcome out = calibrateWholeRange(points, fileCalibration, 0, settings(0, 9, 1), access);
    ASSERT_TRUE(out.Stored) << out.Refusal;
    EXPECT_EQ(out.WritesRead, 10);
    EXPECT_EQ(out.StoreFailures, 0);
    for (int32_t w = 0; w < 10; ++w)
        EXPECT_NEAR(shiftOf(stored(w)), kDrift * w, 0.1) << w;
}

TEST_F(WholeRangeTest, PartOfTheWritesWithMovingAverage)
{
    // Writes 3 to 6 over three writes each; those before keep the start, those after the last.
    DataFileWholeRange access(path, true);
    const WholeRangeOutcome out = calibrateWholeRange(points, fileCalibration, 0, settings(3, 6, 3), access);
    ASSERT_TRUE(out.Stored) << out.Refusal;
    for (int32_t w = 0; w < 3; ++w)
        EXPECT_DOUBLE_EQ(stored(w).Params[1], fileCalibration.Params[1]) << w;
    // Write 3 averages writes 3..5 (drift of write 4), write 4 writes 3..5, write 5 writes 4..6,
    // write 6 writes 5..6.
    const double expected[] = {4, 4, 5, 5.5};
    for (int32_t w = 3; w <= 6; ++w)
        EXPECT_NEAR(shiftOf(stored(w)), kDrift * expected[w - 3], 0.1) << w;
    for (int32_t w = 7; w < 10; ++w)
        EXPECT_DOUBLE_EQ(stored(w).Params[1], stored(6).Params[1]) << w;
}

TEST_F(WholeRangeTest, RefusalsStoreNothing)
{
    struct Case
    {
        const char *what;
        WholeRangeSettings s;
        bool fileStaysTheSame;
    };
    WholeRangeSettings reversed = settings(6, 3, 1);
    WholeRangeSettings unreadable = settings(0, 9, 1);
    unreadable.Range.SegmentBegin = unreadable.Range.SegmentEnd = 7; // no such segment: every read fails
    const Case cases[] = {
        {"reversed writes", reversed, true},
        {"every read fails", unreadable, true},
        {"the file changed", settings(0, 9, 1), false},
    };
    for (const Case &c : cases) {
        DataFileWholeRange access(path, true, [&](int32_t) { return c.fileStaysTheSame; });
        const WholeRangeOutcome out = calibrateWholeRange(points, fileCalibration, 0, c.s, access);
        EXPECT_FALSE(out.Stored) << c.what;
        EXPECT_FALSE(out.Refusal.empty()) << c.what;
        for (int32_t w = 0; w < 10; ++w)
            EXPECT_DOUBLE_EQ(stored(w).Params[1], fileCalibration.Params[1]) << c.what << " " << w;
    }
}

} // namespace
