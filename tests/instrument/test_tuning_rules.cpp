// SPDX-License-Identifier: GPL-3.0-or-later
// The TOF tuning rules against the real tool library: intake counting, fit windows, fits of
// generated spectra of known compounds, residual statistics, weights and .ttc files.
#include "number_text.h"
#include "spectrum_model.h"
#include "tof_tuning_rules.h"
#include "toollib.h"

#include <clocale>
#include <cmath>
#include <gtest/gtest.h>

using namespace corvix;

namespace {

// Builds a Mode 0 calibration from two parameters. With p2 at 0 it maps sample = p1·sqrt(m), as
// the FitWindows comment shows for p1 = 100.
TuningCalibration sqrtCalibration(double p1, double p2)
{
    TuningCalibration c;
    c.Mode = 0;
    c.Params[0] = p1;
    c.Params[1] = p2;
    return c;
}

// Which spectra of a run of `count` were used, and after which ones the average was due.
struct IntakeRun
{
    // Each string lists spectrum indices separated by spaces, with a trailing space, for example
    // "3 6 ".
    std::string used, averaged;
};

// Feeds spectra 1 to count into a fresh intake. Each spectrum has three samples, and its first
// value is the spectrum's own index. The function records which spectra were used (Collected or
// Averaged) and which ones completed an average. Every one of these calls must count as received,
// whatever its outcome.
IntakeRun runIntake(int count, int skip, int average)
{
    TuningIntake in;
    IntakeRun r;
    for (int k = 1; k <= count; ++k) {
        const double s[3] = {double(k), 0, 0};
        const auto o = in.accept(s, 3, skip, average);
        if (o == TuningIntake::Outcome::Collected || o == TuningIntake::Outcome::Averaged)
            r.used += std::to_string(k) + " ";
        if (o == TuningIntake::Outcome::Averaged)
            r.averaged += std::to_string(k) + " ";
    }
    EXPECT_EQ(in.received(), count);
    return r;
}

} // namespace

// Worked case for skip 1, average 2: every other spectrum is dropped, so 2, 4 and 6 are used. The
// pair 2 and 4 completes an average at 4, and 6 opens a new cycle that never completes. Skip 2
// keeps every third spectrum (3 and 6). Average 3 completes at 3 and at 6.
TEST(TuningIntake, SkipAndAverageCounting)
{
    struct Case
    {
        int skip, average;
        const char *used, *averaged;
    } cases[] = {
        {0, 1, "1 2 3 4 5 6 ", "1 2 3 4 5 6 "},
        {2, 1, "3 6 ", "3 6 "},
        {0, 3, "1 2 3 4 5 6 ", "3 6 "},
        {1, 2, "2 4 6 ", "4 "},
    };
    for (const Case &c : cases) {
        const IntakeRun r = runIntake(6, c.skip, c.average);
        EXPECT_EQ(r.used, c.used) << "skip " << c.skip << " average " << c.average;
        EXPECT_EQ(r.averaged, c.averaged) << "skip " << c.skip << " average " << c.average;
    }
}

TEST(TuningIntake, AveragesAndRestartsOnOtherLengthOrData)
{
    TuningIntake in;
    const double a[2] = {2, 4}, b[2] = {4, 8};
    // The first of two spectra is collected, and the waiting text shows the one collected spectrum
    // in parentheses.
    EXPECT_EQ(in.accept(a, 2, 0, 2), TuningIntake::Outcome::Collected);
    EXPECT_EQ(waitingText(2, in.collected()), "spectra before updating (1)");
    EXPECT_EQ(in.accept(b, 2, 0, 2), TuningIntake::Outcome::Averaged);
    // A null spectrum of length 0 is ignored and does not count as received: three calls but only
    // 2 received below. It also leaves the finished average untouched.
    EXPECT_EQ(in.accept(nullptr, 0, 0, 2), TuningIntake::Outcome::Ignored);
    // The mean of {2, 4} and {4, 8}, element by element, is {3, 6}.
    EXPECT_EQ(in.accumulator(), (std::vector<double>{3, 6}));
    EXPECT_EQ(waitingText(2, in.collected()), "spectra before updating");
    EXPECT_EQ(receivedText(in.received()), "2 mass spectra received");

    // Half a cycle, then a spectrum of another length: the sum starts again on it alone.
    EXPECT_EQ(in.accept(a, 2, 0, 2), TuningIntake::Outcome::Collected);
    const double c[3] = {1, 1, 1}, d[3] = {3, 3, 3};
    // A spectrum of length 3 after half a cycle of length 2 discards the half sum. Averaging c and
    // d alone gives {2, 2, 2}.
    EXPECT_EQ(in.accept(c, 3, 0, 2), TuningIntake::Outcome::Collected);
    EXPECT_EQ(in.accept(d, 3, 0, 2), TuningIntake::Outcome::Averaged);
    EXPECT_EQ(in.accumulator(), (std::vector<double>{2, 2, 2}));

    in.accept(c, 3, 0, 2);
    // reset empties both the accumulator and the collected count, even in the middle of a cycle.
    in.reset();
    EXPECT_TRUE(in.accumulator().empty());
    EXPECT_EQ(in.collected(), 0);
}

TEST(TuningRules, FitWindows)
{
    // sample = 100 sqrt(m): mass 100 at sample 1000.
    const TuningCalibration cal = sqrtCalibration(100, 0);
    struct Case
    {
        const char *name;
        double mass, range;
        RangeUnit unit;
        size_t length;
        int32_t first, last;
    } cases[] = {
        {"ppm m/Q", 100, 10000, RangeUnit::PpmMass, 2000, 994, 1004},
        {"ppm TOF", 100, 10000, RangeUnit::PpmTof, 2000, 990, 1011},
        {"samples", 100, 20, RangeUnit::Samples, 2000, 980, 1021},
        {"grows to 8", 100, 1, RangeUnit::Samples, 2000, 997, 1004},
        {"clamped at the end", 100, 50, RangeUnit::Samples, 1010, 950, 1009},
        {"clamped at the start", 0.01, 50, RangeUnit::Samples, 2000, 0, 61},
        {"huge range", 100, 1e12, RangeUnit::Samples, 2000, 0, 1999},
        {"huge negative range", 100, -1e300, RangeUnit::Samples, 2000, 0, 1999},
        {"empty accumulator", 100, 20, RangeUnit::Samples, 0, 0, -1},
        {"window past the end", 1e6, 20, RangeUnit::Samples, 2000, 1999, 1999},
    };
    // With mass 100 at sample 1000, 20 samples give the window 980..1021. A range of 1 is widened
    // to the 8 samples 997..1004. Windows are clamped to 0 and to length − 1. Ranges of any size,
    // including hugely negative ones, give the whole spectrum. An empty accumulator gives the
    // empty window 0..−1. A mass far past the end collapses to the last sample.
    for (const Case &c : cases) {
        const SampleWindow w = fitWindow(c.mass, c.range, c.unit, cal, c.length);
        EXPECT_EQ(w.First, c.first) << c.name;
        EXPECT_EQ(w.Last, c.last) << c.name;
    }
    // parseRange accepts a comma as the decimal separator. Text that is not a finite number,
    // including "inf", falls back to 100.
    EXPECT_EQ(parseRange("1e12"), 1e12);
    EXPECT_EQ(parseRange("2,5"), 2.5);
    EXPECT_EQ(parseRange("abc"), 100);
    EXPECT_EQ(parseRange("inf"), 100);
}

TEST(TuningRules, EmptyAccumulatorOrNoIonsFitNothing)
{
    const TuningCalibration cal = sqrtCalibration(100, 0);
    // Brace order is MC, Use, label, mass, as the compound-file round trip shows. A is marked both
    // ways; B is marked neither way.
    std::vector<TTuningIon> ions{{true, true, "A", 100}, {false, false, "B", 50}};
    // With an empty accumulator, the marked ion still gets a result, which is failed but has a
    // finite Area. An ion marked neither way gets no result at all, even on real data.
    const auto none = fitIons({}, ions, cal, {});
    ASSERT_EQ(none.size(), 1u);
    EXPECT_FALSE(none[0].FitOk);
    EXPECT_TRUE(std::isfinite(none[0].Area));
    EXPECT_TRUE(fitIons(std::vector<double>(2000, 1.0), {{false, false, "B", 50}}, cal, {}).empty());
}

// A generated spectrum of known compounds: the fits find them where the calibration puts them,
// the trial calibration reproduces the masses and the resolving power is the generated one.
TEST(TuningRules, FitsGeneratedSpectrumOfKnownCompounds)
{
    mkdata::SpectrumModel::Settings s;
    s.nbrSamples = 100000;
    s.resolvingPower = 4000;
    s.extractionsPerSpectrum = 10000;
    const std::vector<double> params = mkdata::SpectrumModel::calibrationFor(s.nbrSamples, 200);
    // The same parameters generate the spectrum and build cal, so each fitted position can be
    // checked against mass2tof of its ion's mass.
    mkdata::SpectrumModel model(s, mkdata::defaultCompounds(), 0, params);
    std::vector<float> spectrum(size_t(s.nbrSamples));
    model.makeBuf(0, 0, spectrum.data());
    // makeBuf fills floats; they are widened to doubles because fitIons takes a double
    // accumulator.
    const std::vector<double> acc(spectrum.begin(), spectrum.end());

    const TuningCalibration cal = sqrtCalibration(params[0], params[1]);
    std::vector<TTuningIon> ions;
    for (const char *f : {"N2", "O2", "Ar", "CO2", "C6H6", "C7H8"}) {
        TTuningIon ion;
        ion.Label = f;
        ASSERT_EQ(VmGetMoleculeMass(f, &ion.Mass), 4) << f;
        ion.MC = ions.size() % 2 == 0; // N2, Ar, C6H6 calibrate; the others are analytes
        ions.push_back(ion);
    }
    // The ion at mass 150 has no generated compound. The loop below stops before it, and it is
    // checked only loosely afterwards.
    ions.push_back({true, true, "nothing there", 150.0});

    TuningFitSettings fs;
    fs.PeakType = tuningPeakType(0, true, false);
    fs.SingleIonSignal = float(s.singleIonSignal);
    const std::vector<TTuneIonResult> results = fitIons(acc, ions, cal, fs);
    ASSERT_EQ(results.size(), ions.size());
    for (size_t i = 0; i + 1 < results.size(); ++i) {
        const TTuneIonResult &r = results[i];
        ASSERT_TRUE(r.FitOk) << r.Label;
        // Each peak must be found within a quarter sample of where the calibration places its
        // mass.
        EXPECT_NEAR(r.Position, cal.mass2tof(r.Mass), 0.25) << r.Label;
        EXPECT_NEAR(r.ResolvingPower, 4000, 400) << r.Label;
        EXPECT_GT(r.Area, 0) << r.Label;
    }

    WeightFunction weight;
    ASSERT_TRUE(weight.setExpression("Counts/sqrt(TOF)"));
    // Mode 0 matches cal. The residuals use the Counts/sqrt(TOF) weight, and one point comes out
    // per result, in ion order.
    const CalibrationResiduals c = calibrationResiduals(results, 0, weight);
    ASSERT_TRUE(c.Ok);
    ASSERT_EQ(c.Points.size(), results.size());
    // N2 is first and a calibrant; O2 is second and an analyte, following the alternating MC flags
    // set above.
    EXPECT_EQ(c.Points[0].Kind, PointKind::Calibrant);
    EXPECT_EQ(c.Points[1].Kind, PointKind::Analyte);
    EXPECT_LT(c.RmsCalibrant, 1.0);
    EXPECT_LT(c.RmsAnalyte, 2.0);
    // The empty ion's window holds baseline only: whatever its fit did, it is not a good peak.
    const TTuneIonResult &empty = results.back();
    if (!empty.FitOk) {
        EXPECT_EQ(c.Points.back().Kind, PointKind::Failed);
        // A failed point carries an error of 0.
        EXPECT_EQ(c.Points.back().Error, 0);
    }

    const ResolutionSummary mean = resolutionSummary(results, ResolutionMethod::Mean);
    ASSERT_TRUE(mean.Any);
    EXPECT_NEAR(mean.R, 4000, 400);
    // rfind with position 0 checks that the title starts with the prefix.
    EXPECT_EQ(mean.Title.rfind("TOF resolving power: ", 0), 0u);

    const ConsensusShape shape = consensusShape(acc, results, 10, tuningPeakType(2, true, true));
    ASSERT_TRUE(shape.Ok) << shape.Title;
    EXPECT_GT(shape.SmallestPositiveY, 0);
    EXPECT_NEAR(shape.Par[4] - shape.Par[3], 0, 0.15);
    EXPECT_LT(shape.Par[6], 0.1); // the generated peaks are Gaussian
}

// A single calibrant cannot fix a two-parameter calibration, so the result is not Ok, has no
// points, and its title reports the failure.
TEST(TuningRules, CalibrationNeedsEnoughCalibrants)
{
    WeightFunction weight;
    TTuneIonResult r;
    r.FitOk = r.MC = true;
    r.Mass = 28;
    r.Position = 500;
    const CalibrationResiduals c = calibrationResiduals({r}, 0, weight);
    EXPECT_FALSE(c.Ok);
    EXPECT_TRUE(c.Points.empty());
    EXPECT_EQ(residualTitle(c), "mass calibration failed");
}

TEST(TuningRules, AreaWithoutSingleIonSignalStaysFinite)
{
    const TuningCalibration cal = sqrtCalibration(100, 0);
    std::vector<double> acc(2000, 0.0);
    // The Gaussian with amplitude 50 and sigma 2 is written only over 990..1010, that is ±5 sigma,
    // on a zero baseline.
    for (size_t i = 990; i <= 1010; ++i)
        acc[i] = 50 * std::exp(-0.5 * std::pow((double(i) - 1000.0) / 2.0, 2));
    TuningFitSettings fs;
    fs.Range = 10;
    fs.Unit = RangeUnit::Samples;
    for (double sis : {0.0, -1.0, 2.0}) {
        fs.SingleIonSignal = sis;
        const auto r = fitIons(acc, {{true, true, "X", 100}}, cal, fs);
        ASSERT_TRUE(r[0].FitOk);
        // The Gaussian area is 50·2·sqrt(2π) ≈ 250.7. A single-ion signal of 2 halves it to about
        // 125.3, while 0 and −1 leave it in signal units.
        const double signalArea = 50 * 2 * std::sqrt(2 * M_PI);
        EXPECT_NEAR(r[0].Area, sis > 0 ? signalArea / sis : signalArea, 0.5) << sis;
    }
}

TEST(TuningRules, ErrorStatisticsPerIonOverFittedPointsOnly)
{
    // Fields are mass, a second value, error, kind and label. Only the two fitted N2 points, with
    // errors 1 and 3, enter the N2 statistics. The failed N2 point and the CO point at the same
    // mass are left out.
    std::vector<ResidualPoint> pts = {
        {28, 10, 1.0, PointKind::Calibrant, "N2"}, {28, 12, 3.0, PointKind::Calibrant, "N2"},
        {28, 11, 0.0, PointKind::Failed, "N2"},    {28, 11, 9.0, PointKind::Analyte, "CO"},
        {32, 11, 5.0, PointKind::Analyte, "O2"},
    };
    const auto s = errorStatistics(pts, pts[2]);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->N, 2);
    EXPECT_DOUBLE_EQ(s->Mean, 2.0);
    // The sample standard deviation divides by n − 1: deviations −1 and +1 give 2/1, hence
    // sqrt(2).
    EXPECT_DOUBLE_EQ(s->StdDev, std::sqrt(2.0));
    // The ppm values are mTh over mass: 2/28.0 gives 71.4 ppm, and 1.41/28.0 gives 50.5 ppm.
    EXPECT_EQ(statisticsText(*s), "Statistics for 2 points of component with mass 28.0000:\n"
                                  "mean error: 2.00 mTh (71.4 ppm)\n"
                                  "std dev: 1.41 mTh (50.5 ppm)");
    const auto one = errorStatistics(pts, pts[4]);
    ASSERT_TRUE(one);
    // With one point, only the mean line is written: 5/32 gives 156.25, shown as 156.2 ppm.
    EXPECT_EQ(statisticsText(*one), "Statistics for 1 points of component with mass 32.0000:\n"
                                    "mean error: 5.00 mTh (156.2 ppm)");
    // An ion with no points gives an empty optional.
    EXPECT_FALSE(errorStatistics(pts, {40, 0, 0, PointKind::Failed, "Ar"}));
}

TEST(TuningRules, WeightExpression)
{
    WeightFunction w;
    EXPECT_TRUE(w.setExpression("Counts/sqrt(TOF)*Mass+R"));
    // 8/sqrt(4)·2 + 1 = 9 is consistent with arguments in the order Counts, TOF, Mass, R.
    EXPECT_DOUBLE_EQ(w.eval(8, 4, 2, 1), 9.0);
    EXPECT_FALSE(w.setExpression("Counts/("));
    // After an expression fails to parse, eval gives a weight of 1. An unknown name fails the same
    // way.
    EXPECT_DOUBLE_EQ(w.eval(8, 4, 2, 1), 1.0);
    EXPECT_FALSE(w.setExpression("Unknown*2"));
    EXPECT_DOUBLE_EQ(w.eval(8, 4, 2, 1), 1.0);
}

TEST(TuningRules, TextsOfTheFitPage)
{
    TTuneIonResult r;
    r.Label = "N2";
    r.Mass = 28.006148;
    r.Position = 529.2;
    EXPECT_EQ(singleFitTitle(r), "peak fit failed");
    r.FitOk = true;
    r.Amplitude = 12.345;
    r.FwhmLow = r.FwhmHigh = 2;
    r.LorentzWeight = 0.25;
    // The amplitude is rounded to two decimals (12.345 shown as 12.35), and a Lorentz weight of
    // 0.25 is shown as 25.00 %.
    EXPECT_EQ(singleFitTitle(r), "baseline offset = 0.00, baseline slope = 0.00\n"
                                 "amplitude = 12.35, position = 529.20\n"
                                 "FWHM low = 2.00, FWHM high = 2.00\n"
                                 "Lorentzian weight: = 25.00 %");
    const TuningCalibration cal = sqrtCalibration(100, 0);
    // The mass is shown with five decimals. The error is the mass minus the calibrated mass of the
    // position, times 1000, with two decimals in mTh.
    EXPECT_EQ(ionSelectionText(r, cal),
              "N2 (28.00615 Th)   error: " + formatFixed((r.Mass - cal.tof2mass(529.2)) * 1000, 2) + " mTh");
}

// The test binary also runs under a comma-decimal locale: files must not follow it.
TEST(TuningCompoundFile, RoundTripKeepsOtherKeysAndUsesDot)
{
    // An empty locale name adopts the environment's locale, so writing and reading run under
    // whatever decimal separator the run uses.
    std::setlocale(LC_ALL, "");
    TuningCompound c;
    c.Name = "PFTBA";
    c.Ions = {{true, false, "CF3", 68.99466}, {false, true, "C4F9", 218.985592}};
    // The existing text has another section and an extra key inside the compound section; both
    // must survive the write.
    const std::string existing = "[Other]\r\nKey=kept\r\n[TofTuningCompound]\r\nComment=mine\r\n";
    const std::string text = writeTuningCompound(existing, c);
    // The mass keeps all six decimals, uses a dot, and ends with CRLF.
    EXPECT_NE(text.find("Mass=218.985592\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Key=kept"), std::string::npos);
    EXPECT_NE(text.find("Comment=mine"), std::string::npos);
    const auto back = readTuningCompound(text);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->Name, "PFTBA");
    ASSERT_EQ(back->Ions.size(), 2u);
    // The MC and Use flags come back exactly as written: CF3 is a calibrant that is not used.
    EXPECT_TRUE(back->Ions[0].MC);
    EXPECT_FALSE(back->Ions[0].Use);
    EXPECT_EQ(back->Ions[1].Label, "C4F9");
    EXPECT_EQ(back->Ions[1].Mass, 218.985592);
}

TEST(TuningCompoundFile, ReadingCases)
{
    struct Case
    {
        const char *name, *text;
        bool ok;
        size_t ions;
        double firstMass;
    } cases[] = {
        {"comma decimal", "[TofTuningCompound]\nNbrIons=1\n[TofTuningIon1]\nMC=1\nMass=28,0061\n", true, 1,
         28.0061},
        {"no ions", "[TofTuningCompound]\nName=x\nNbrIons=0\n[TofTuningIon1]\nMass=3\n", true, 0, 0},
        {"missing sections", "[TofTuningCompound]\nNbrIons=2\n", true, 2, 0},
        {"bad mass", "[TofTuningCompound]\nNbrIons=1\n[TofTuningIon1]\nMass=abc\n", true, 1, 0},
        {"not a file of ours", "just text", true, 0, 0},
        {"negative count", "[TofTuningCompound]\nNbrIons=-3\n", false, 0, 0},
        {"absurd count", "[TofTuningCompound]\nNbrIons=2000000000\n", false, 0, 0},
        {"count not a number", "[TofTuningCompound]\nNbrIons=many\n", false, 0, 0},
    };
    // A comma decimal is accepted. NbrIons=0 ignores ion sections. Missing sections or a bad mass
    // give ions of mass 0. Text without the section reads as zero ions. A negative, absurd or
    // non-numeric count fails.
    for (const Case &c : cases) {
        std::string error;
        const auto r = readTuningCompound(c.text, &error);
        ASSERT_EQ(bool(r), c.ok) << c.name;
        if (!r) {
            // Every failed read must also fill the error text.
            EXPECT_FALSE(error.empty()) << c.name;
            continue;
        }
        ASSERT_EQ(r->Ions.size(), c.ions) << c.name;
        if (c.ions) {
            EXPECT_EQ(r->Ions[0].Mass, c.firstMass) << c.name;
        }
    }
}
