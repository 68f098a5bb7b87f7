// SPDX-License-Identifier: GPL-3.0-or-later
// The mass calibration dialog's rules: fit, errors and RMS, texts, *.mc lists byte for byte, the
// refinement of points on a spectrum and the enabled states after a fit.
#include "mass_calibration_rules.h"
#include "toollib.h"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <unistd.h>

using namespace corvix;
namespace fs = std::filesystem;

namespace {

// Only Mode, Count and the first two parameters are set; the remaining Params entries keep the
// defaults of MassCalibration.
MassCalibration mode0(double p1, double p2)
{
    MassCalibration c;
    c.Mode = 0;
    c.Count = 2;
    c.Params[0] = p1;
    c.Params[1] = p2;
    return c;
}

TMassCalibPoint point(double mass, double tof, double weight, std::string label = {})
{
    TMassCalibPoint p;
    p.Mass = mass;
    p.Tof = tof;
    p.Weight = weight;
    p.Label = std::move(label);
    return p;
}

// The file is read in binary mode, so the \r\n line ends are compared exactly as they were
// written.
std::string readFile(const fs::path &p)
{
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

} // namespace

TEST(MassCalibrationRules, ErrorsRmsAndTexts)
{
    // With p1 = 1000 and p2 = 0, a timebin of 1000·sqrt(m) maps back to mass m; the points below
    // are built on this.
    const MassCalibration c = mode0(1000, 0);
    // A point of 100 Th whose calibrated mass is 100.001 Th.
    const TMassCalibPoint p = point(100, 1000 * std::sqrt(100.001), 1);
    // Being 0.001 Th off at 100 Th is 10 ppm, and errorMilliTh turns 10 ppm at 100 Th back into 1
    // mTh.
    EXPECT_NEAR(pointErrorPpm(p, c), 10.0, 1e-6);
    EXPECT_NEAR(errorMilliTh(pointErrorPpm(p, c), 100), 1.0, 1e-7);
    EXPECT_EQ(pointRowTexts(p, pointErrorPpm(p, c)).Error, "10.0 ppm");
    // A point with mass 0 has no relative error, so 0 is returned instead of dividing by zero.
    EXPECT_EQ(pointErrorPpm(point(0, 500, 1), c), 0.0); // no mass, no error
    // The RMS of 3 and −4 is sqrt((9 + 16) / 2) = sqrt(12.5) ≈ 3.5355; an empty list gives 0.
    EXPECT_NEAR(rmsOf({3, -4}), 3.5355, 5e-5);
    EXPECT_EQ(rmsOf({}), 0.0);

    // Four decimals, then two spaces before "ppm".
    EXPECT_EQ(rmsErrorText(3.535533906), "RMS error: 3.5355  ppm");
    EXPECT_EQ(currentCalibrationCaption(3), "Current calibration parameters (mode: 3):");
    const double params[] = {1414.2135623, -0.00012345};
    // Each parameter is printed in scientific notation with five decimals, followed by two spaces,
    // including after the last one.
    EXPECT_EQ(parameterListText(params, 2), "p1 = 1.41421e+03  p2 = -1.23450e-04  ");
    // Row formats: mass with eight decimals, timebin with six, error with one, and weight in
    // scientific notation with five decimals.
    const PointRowTexts row = pointRowTexts(point(18.0105647, 4243.5, 0.000123), -1.25);
    EXPECT_EQ(row.Mass, "18.01056470");
    EXPECT_EQ(row.Timebin, "4243.500000");
    EXPECT_EQ(row.Error, "-1.2 ppm");
    EXPECT_EQ(row.Weight, "1.23000e-04");
    // −0.04 ppm rounds to "0.0", not to "-0.0".
    EXPECT_EQ(pointRowTexts(point(1, 1, 1), -0.04).Error, "0.0 ppm");
}

TEST(MassCalibrationRules, FitAndApply)
{
    const MassCalibration truth = mode0(1200, 37.5);
    std::vector<TMassCalibPoint> pts;
    for (double m : {18.0, 28.0, 44.0, 78.0})
        pts.push_back(point(m, VmMass2Tof(m, 0, truth.Params.data()), 1));
    // Four exact points of the known mode-0 calibration give back p1 = 1200 and p2 = 37.5 within
    // 1e-6.
    const CalibrationFit f = fitCalibration(0, pts);
    ASSERT_EQ(f.Result, VM_SUCCESS);
    EXPECT_EQ(f.Calibration.Count, 2);
    EXPECT_NEAR(f.Calibration.Params[0], 1200, 1e-6);
    EXPECT_NEAR(f.Calibration.Params[1], 37.5, 1e-6);
    EXPECT_FALSE(f.Description.empty());
    // A single point is too few for two parameters, and mode 9 is refused.
    EXPECT_NE(fitCalibration(0, {pts[0]}).Result, VM_SUCCESS);
    EXPECT_NE(fitCalibration(9, pts).Result, VM_SUCCESS);

    // Mode, count and parameters reach the viewer together.
    TViewerGlobals v;
    // The globals start at mode 2 with three parameters, so the checks prove that mode, count and
    // parameters are all overwritten together.
    v.MassCalibMode = 2;
    v.NbrMassCalibParams = 3;
    MassCalibration c = f.Calibration;
    c.Mode = 0;
    applyCalibration(v, c);
    EXPECT_EQ(v.MassCalibMode, 0);
    EXPECT_EQ(v.NbrMassCalibParams, 2);
    EXPECT_NEAR(v.MassCalibParams[1], 37.5, 1e-6);
}

TEST(MassCalibrationRules, PointFromSpectrumFit)
{
    struct Case
    {
        double mass, tofNs, area;
        bool second, made;
    };
    // Sample interval 0.5 ns: 2000 ns is timebin 4000.
    const Case cases[] = {
        {28.0, 2000, 400, false, true},      {28.0, 2000, 400, true, false}, // TOF 2
        {28.0, 0, 400, false, false},        {28.0, -5, 400, false, false},  // timebin <= 0
        {28.0, 2000, -1, false, false},      {NAN, 2000, 400, false, false},
        {28.0, INFINITY, 400, false, false}, {28.0, 2000, 0, false, true},
    };
    // A point is made only for a finite mass, a positive timebin and a non-negative area, and
    // never when the flag for the second TOF is set. An area of 0 still makes a point, with weight
    // 0. The weight is area / sqrt(timebin): for area 400 at timebin 4000, that is 400 / 63.25 ≈
    // 6.32.
    for (const Case &c : cases) {
        const auto p = pointFromSpectrumFit(c.mass, c.tofNs, c.area, 0.5e-9, c.second);
        ASSERT_EQ(p.has_value(), c.made) << c.mass << " " << c.tofNs << " " << c.area;
        if (p) {
            EXPECT_DOUBLE_EQ(p->Tof, 4000);
            EXPECT_DOUBLE_EQ(p->Weight, c.area / std::sqrt(4000.0));
            EXPECT_TRUE(p->Label.empty());
        }
    }
}

TEST(MassCalibrationRules, GridReadBack)
{
    std::vector<TMassCalibPoint> pts = {point(1, 2, 3), point(4, 5, 6), point(7, 8, 9)};
    // Each row holds mass or formula, timebin and weight. "28,5" with a decimal comma reads as
    // 28.5, and spaces around a number are accepted. A formula such as H2O gives its mass and
    // becomes the label. The fourth row has no point to go to and is ignored.
    GridReadBack r = readBackGrid(
        pts, {{"28,5", " 1500.25 ", "2"}, {"H2O", "1600", "0.5"}, {"Qx", "1700", "1"}, {"99", "99", "99"}});
    EXPECT_DOUBLE_EQ(pts[0].Mass, 28.5);
    EXPECT_DOUBLE_EQ(pts[0].Tof, 1500.25);
    EXPECT_NEAR(pts[1].Mass, 18.0106, 1e-3);
    EXPECT_EQ(pts[1].Label, "H2O");
    EXPECT_DOUBLE_EQ(pts[2].Mass, 7); // unknown formula: the mass stays
    EXPECT_DOUBLE_EQ(pts[2].Tof, 1700);
    EXPECT_EQ(r.UnknownFormulas, std::vector<std::string>{"Qx"});
    EXPECT_FALSE(r.NotANumber);
    EXPECT_EQ(pts.size(), 3u); // no points added by typing

    // Reading stops at the first field that is not a number. The offending text is returned in
    // NotANumber, rows before it are already applied, and later rows are left untouched.
    r = readBackGrid(pts, {{"30", "1", "1"}, {"31", "x1", "1"}, {"32", "3", "3"}});
    EXPECT_EQ(r.NotANumber, std::optional<std::string>("x1"));
    EXPECT_DOUBLE_EQ(pts[0].Mass, 30);
    EXPECT_DOUBLE_EQ(pts[2].Mass, 7); // not reached
}

TEST(MassCalibrationRules, ListFiles)
{
    const std::vector<TMassCalibPoint> pts = {point(18.0105647, 4243.123456789, 1),
                                              point(1e-5, 12345678901.0, 0.5),
                                              point(44.0, 0, 1.25e-7, "CO2")};
    // Mass, timebin and weight are tab-separated, with CRLF line ends. Numbers keep at most ten
    // significant digits, so 4243.123456789 becomes 4243.123457 and 12345678901 becomes
    // 1.23456789e+10. Labels are not written.
    const std::string expected = "18.0105647\t4243.123457\t1\r\n"
                                 "1e-05\t1.23456789e+10\t0.5\r\n"
                                 "44\t0\t1.25e-07\r\n";
    EXPECT_EQ(massCalibListText(pts), expected);

    struct Case
    {
        const char *text;
        size_t points; // 0: the list stays as it was
    };
    const Case cases[] = {
        {"18 4243 1\r\n28 5291 2\r\n", 2},
        {"18 4243 1\n28 5291 2", 2},                            // last line without a line end
        {"18 4243 1\r\n28 5291", 0},                            // an incomplete group does not count
        {"18 4243 1\r\n", 0},                                   // one point leaves the list
        {"18\t4243\t1\r\n28 5291 2\r\nx 1 2\r\n40 1 1\r\n", 2}, // ends at the first non-number
        {"18 4243 1\r\n28 5291 2\r\n3 nan 1\r\n", 2},
        {"18 4243,5 1\r\n28 5291 2\r\n", 0},
        {"", 0},
    };
    // A refused text counts as 0 points. Triples are read until the first token that is not a
    // number, and a NaN ends the list too. "4243,5" ends the list before the first point is
    // complete. Fewer than two complete points are refused.
    for (const Case &c : cases) {
        const auto r = parseMassCalibList(c.text);
        EXPECT_EQ(r ? r->size() : 0u, c.points) << c.text;
    }

    // ".mc" is appended unless the path already ends in lowercase ".mc"; ".MC" is not recognized
    // as the extension.
    EXPECT_EQ(massCalibListPath("/tmp/a.mc"), "/tmp/a.mc");
    EXPECT_EQ(massCalibListPath("/tmp/a.MC"), "/tmp/a.MC.mc");
    EXPECT_EQ(massCalibListPath("/tmp/a"), "/tmp/a.mc");
    EXPECT_EQ(massCalibListPath("/tmp/a.txt"), "/tmp/a.txt.mc");

    // The folder name includes the process id, so concurrent runs of this test do not share files.
    const fs::path dir = fs::temp_directory_path() / ("masscal_rules_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const fs::path file = dir / "points.mc";
    std::string error;
    ASSERT_TRUE(saveMassCalibList(file.string(), pts, &error)) << error;
    EXPECT_EQ(readFile(file), expected);
    const auto back = loadMassCalibList(file.string(), &error);
    ASSERT_TRUE(back);
    ASSERT_EQ(back->size(), 3u);
    EXPECT_DOUBLE_EQ((*back)[0].Mass, 18.0105647);
    EXPECT_DOUBLE_EQ((*back)[1].Tof, 1.23456789e10); // 10 significant digits
    // A folder that cannot take the file: a failure, the old list whole, no leftovers.
    EXPECT_FALSE(saveMassCalibList((dir / "missing" / "x.mc").string(), pts, &error));
    EXPECT_FALSE(loadMassCalibList((dir / "none.mc").string(), &error));
    {
        // One point over kMaxListPoints can still be saved, but loading refuses the file.
        std::vector<TMassCalibPoint> many(kMaxListPoints + 1, point(10, 20, 1));
        ASSERT_TRUE(saveMassCalibList((dir / "many.mc").string(), many, &error));
        EXPECT_FALSE(loadMassCalibList((dir / "many.mc").string(), &error));
        fs::remove(dir / "many.mc");
    }
    // Only points.mc remains: the failed save left nothing behind, and many.mc has been removed.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
    fs::remove_all(dir);
}

TEST(MassCalibrationRules, RefineWindowAndPoint)
{
    const MassCalibration c = mode0(1000, 0);
    // 0.5 % around 100 Th spans the sample indices of 99.5 and 100.5 Th.
    SampleWindow w = refineWindow(100, 0.005, c, 20000);
    EXPECT_EQ(w.Lo, static_cast<int32_t>(1000 * std::sqrt(99.5)));
    EXPECT_EQ(w.Hi, static_cast<int32_t>(1000 * std::sqrt(100.5)));
    // A 50 % window around 100 Th reaches 1000·sqrt(150) ≈ 12247, beyond the 10005 samples, so Hi
    // is cut to the last index, 10004.
    w = refineWindow(100, 0.5, c, 10005); // reaches past the end: clipped
    EXPECT_EQ(w.Hi, 10004);

    // A Gaussian peak at 9990.3 samples, width 6 samples.
    std::vector<float> s(20000, 0.1f);
    // The peak has a FWHM of 6 samples, from the form exp(−4 ln2 ((i − c) / w)²), and sits on a
    // flat baseline of 0.1.
    for (int i = 9950; i < 10030; ++i)
        s[size_t(i)] += float(100 * std::exp(-4 * std::log(2.0) * std::pow((i - 9990.3) / 6, 2)));
    struct Case
    {
        int code;
        double window;
        int32_t samples;
        bool refined;
    };
    // Peak codes 0, 3, −1 and 2 all refine the point. A tiny window covers fewer than three
    // samples, and a spectrum of 9000 samples ends before the peak near 9990.
    const Case cases[] = {
        {0, 0.005, 20000, true}, {3, 0.005, 20000, true},      {-1, 0.005, 20000, true},
        {2, 0.005, 20000, true}, {0, 0.0000001, 20000, false}, // fewer than three samples
        {0, 0.005, 9000, false},                               // the window lies past the spectrum
    };
    for (const Case &k : cases) {
        TMassCalibPoint p = point(100, 1234, 7);
        EXPECT_EQ(refinePoint(p, s.data(), k.samples, k.window, c, k.code), k.refined) << k.code;
        if (k.refined) {
            EXPECT_NEAR(p.Tof, 9990.3, 0.3) << k.code;
            EXPECT_GT(p.Weight, 0);
        } else {
            // A failed refinement keeps the old timebin but sets the weight to 0, even though the
            // point started with weight 7.
            EXPECT_EQ(p.Tof, 1234);
            EXPECT_EQ(p.Weight, 0);
        }
    }
    // The weight: f x mean width / sqrt(timebin).
    TMassCalibPoint p = point(100, 0, 0);
    ASSERT_TRUE(refinePoint(p, s.data(), 20000, 0.005, c, 0));
    // A 2 % tolerance on the weight allows for the fitted width differing slightly from the
    // generated 6 samples.
    EXPECT_NEAR(p.Weight, 1.0644670194312262 * 6 / std::sqrt(9990.3), 0.02 * p.Weight);

    EXPECT_EQ(peakFunctionCode(-1, true, true), -1);
    EXPECT_EQ(peakFunctionCode(2, true, true), 11);
    EXPECT_EQ(peakFunctionCode(1, false, true), 7);
    EXPECT_DOUBLE_EQ(areaFactor(7, 0.3), 1.5707963267948966);
    // For code 5 the factor grows linearly with the second argument: here the base value plus 0.5
    // times a slope.
    EXPECT_DOUBLE_EQ(areaFactor(5, 0.5), 1.0644670194312262 + 0.5063293073636704 * 0.5);
}

TEST(MassCalibrationRules, MovingAverageAndRanges)
{
    struct Case
    {
        int32_t s, k;
        int32_t first, last;
    };
    // The expected pairs match a window whose first write is s − (k − 1) / 2 (integer division),
    // raised to 0, and whose last write is first + k − 1, cut at 9. For example, s = 4, k = 4
    // gives 3..6, s = 0, k = 3 gives 0..2, and s = 9, k = 3 gives 8..9.
    const Case cases[] = {{0, 3, 0, 2}, {1, 3, 0, 2}, {2, 3, 1, 3}, {9, 3, 8, 9}, {5, 1, 5, 5}, {4, 4, 3, 6}};
    for (const Case &c : cases)
        EXPECT_EQ(movingAverageWrites(c.s, c.k, 0, 9), std::make_pair(c.first, c.last)) << c.s << " " << c.k;
    // Only a positive whole number is taken, with surrounding spaces allowed; zero, negatives,
    // fractions, letters and empty text all give a width of 1.
    for (const auto &[text, k] : std::vector<std::pair<std::string, int32_t>>{
             {"3", 3}, {" 5 ", 5}, {"0", 1}, {"-2", 1}, {"abc", 1}, {"2.5", 1}, {"", 1}})
        EXPECT_EQ(movingAverageWidth(text), k) << text;

    TViewerGlobals v;
    v.NbrSegments = 4;
    v.NbrBufs = 3;
    v.NbrWrites = 10;
    // The fields are segment begin and end, buffer begin and end, then write begin and end. An
    // empty text means the range is valid. A reversed segment range, reversed writes, or buffer
    // end 3 with only 3 buffers (0..2) each produce a problem text.
    EXPECT_EQ(dataRangeProblem({0, 3, 0, 2, 0, 9}, v), "");
    EXPECT_NE(dataRangeProblem({2, 1, 0, 2, 0, 9}, v), "");
    EXPECT_NE(dataRangeProblem({0, 3, 0, 2, 5, 4}, v), "");
    EXPECT_NE(dataRangeProblem({0, 3, 0, 3, 0, 9}, v), "");
}

TEST(MassCalibrationRules, ProgressPacerReportsOncePerInterval)
{
    // Clock readings in ms and whether a report is due: the first always, then only once the
    // interval has passed since the last due one (not since the last call).
    const std::pair<int, bool> steps[] = {{0, true},    {10, false},  {49, false},  {50, true},
                                          {60, false},  {99, false},  {100, true},  {400, true},
                                          {449, false}, {1000, true}, {1000, false}};
    ProgressPacer::Clock::time_point now{};
    // The injected clock lets the test set time directly instead of waiting.
    ProgressPacer pacer(std::chrono::milliseconds(50), [&now] { return now; });
    for (const auto &[ms, due] : steps) {
        now = ProgressPacer::Clock::time_point(std::chrono::milliseconds(ms));
        EXPECT_EQ(pacer.due(), due) << ms;
    }
}

TEST(MassCalibrationRules, ApplyControlsAfterFit)
{
    // Starting from default controls after a successful fit, the recorder box is enabled and
    // ticked and the file box is enabled but not ticked.
    ApplyControls c = applyControlsAfterFit({}, true, false, true, true);
    EXPECT_TRUE(c.Calibrate && c.CalibrateAll && c.RecorderEnabled && c.RecorderChecked && c.FileEnabled);
    EXPECT_FALSE(c.FileChecked); // the recorder runs: the file is not ticked by default
    // The user's choices survive the next refresh.
    c.RecorderChecked = false;
    c.FileChecked = true;
    c = applyControlsAfterFit(c, true, false, true, true);
    EXPECT_FALSE(c.RecorderChecked);
    EXPECT_TRUE(c.FileChecked && c.PeakDataEnabled);
    // A failed fit after a success: nothing can be applied any more.
    c = applyControlsAfterFit(c, false, false, true, true);
    EXPECT_FALSE(c.Calibrate || c.CalibrateAll || c.RecorderEnabled || c.RecorderChecked || c.FileEnabled ||
                 c.FileChecked || c.PeakDataEnabled);
    // Enabled again: the defaults once more; no recorder: the file is ticked.
    c = applyControlsAfterFit(c, true, true, false, true);
    EXPECT_FALSE(c.RecorderEnabled || c.RecorderChecked);
    EXPECT_TRUE(c.FileChecked);
    // With the last two flags false, only Calibrate stays enabled; Calibrate all, the file box and
    // the recorder box are all disabled.
    c = applyControlsAfterFit({}, true, false, false, false);
    EXPECT_TRUE(c.Calibrate);
    EXPECT_FALSE(c.CalibrateAll || c.FileEnabled || c.RecorderEnabled);
}

TEST(MassCalibrationRules, PointArraysCutLongLabels)
{
    // Labels are packed into 256-byte slots, one per point, so two points give 512 bytes. The
    // 300-character label is cut to 255 characters plus its terminator, and the second label
    // starts at offset 256.
    const PointArrays a = pointArrays({point(1, 2, 3, std::string(300, 'C')), point(4, 5, 6, "N2")});
    ASSERT_EQ(a.Labels.size(), 512u);
    EXPECT_EQ(std::string(a.Labels.data()), std::string(255, 'C'));
    EXPECT_EQ(std::string(a.Labels.data() + 256), "N2");
    EXPECT_EQ(a.Timebins, (std::vector<double>{2, 5}));
}
