// SPDX-License-Identifier: GPL-3.0-or-later
#include "tof_tuning_rules.h"

#include "number_text.h"
#include "toollib.h"

#include <algorithm>
#include <cmath>
#include <muParser.h>

namespace corvix {

namespace {

constexpr double kGaussArea = 1.0644670194312262;
constexpr double kLorentzArea = 1.5707963267948966;
constexpr double kVoigtExtra = 0.5063293073636704;
// A compound file lists a few dozen ions; a count beyond this is not one.
constexpr long long kMaxTtcIons = 10000;

// Truncation toward zero of a double that may be far outside the int range or not finite: the
// value is first held to lo..hi.
int32_t truncClamped(double x, int32_t lo, int32_t hi)
{
    // Used as the Gauss area factor: it is multiplied by the amplitude and the mean of the two
    // FWHM values to give a peak area.
    if (std::isnan(x))
        return lo;
    // Values are truncated toward zero after clamping, so truncClamped(-3.7, -16, 1016) gives -3
    // and truncClamped(1e30, -16, 1016) gives 1016. NaN passes through clamp unchanged, which is
    // why it is mapped to lo before this line.
    return int32_t(std::trunc(std::clamp(x, double(lo), double(hi))));
}

double areaFactor(int peakType, double lorentzWeight)
{
    // The peak type code is shape + 3 for baseline + 6 for asymmetric, so % 3 recovers the shape.
    // For example, 7 (Lorentz, asymmetric) gives 1. The Voigt factor grows linearly with the
    // fitted Lorentz weight and equals the Gauss factor at weight 0.
    switch (peakType % 3) {
    case 0:
        return kGaussArea;
    case 1:
        return kLorentzArea;
    default:
        return kGaussArea + kVoigtExtra * lorentzWeight;
    }
}

std::string ttcIonSection(size_t k)
{
    // Ion sections are numbered from 1: k = 1 gives "TofTuningIon1", and the writer passes k + 1.
    return "TofTuningIon" + std::to_string(k);
}

bool iniBool(const IniDocument &doc, const std::string &section, const char *key)
{
    // A missing key or a value that is not an integer reads as false; any nonzero integer, such as
    // "2", reads as true.
    const auto v = doc.value(section, key);
    if (!v)
        return false;
    const auto n = parseInt(*v);
    return n && *n != 0;
}

} // namespace

double TuningCalibration::tof2mass(double sample) const
{
    // Both conversions pass the mode and all 16 parameters to the tool library, even for an empty
    // calibration (Params[0] == 0).
    return VmTof2Mass(sample, Mode, Params.data());
}

double TuningCalibration::mass2tof(double mass) const
{
    return VmMass2Tof(mass, Mode, Params.data());
}

// --- Intake -------------------------------------------------------------------------------------

TuningIntake::Outcome TuningIntake::accept(const double *spectrum, size_t n, int skip, int average)
{
    // A null or empty spectrum leaves every counter untouched, including the received count.
    if (!spectrum || n == 0)
        return Outcome::Ignored;
    if (m_acc.size() != n) {
        // A sum of spectra of two lengths means nothing: the cycle starts again on this one.
        m_acc.assign(n, 0.0);
        m_collected = 0;
    }
    Outcome outcome = Outcome::Skipped;
    // With skip = 2 the counter goes 0→1→2 on two spectra and the third is summed, so every third
    // spectrum is used.
    if (m_skipCounter < skip) {
        ++m_skipCounter;
    } else {
        m_skipCounter = 0;
        // The previous average stays readable in the accumulator until the first spectrum of the
        // next cycle arrives, and only then is it cleared.
        if (m_collected == 0)
            std::fill(m_acc.begin(), m_acc.end(), 0.0);
        for (size_t i = 0; i < n; ++i)
            m_acc[i] += spectrum[i];
        ++m_collected;
        outcome = Outcome::Collected;
        // An average below 1 acts as 1, so each collected spectrum is at once an average. With
        // average 4, the fourth collected spectrum divides every sample by 4 and starts a new
        // cycle.
        if (m_collected >= std::max(average, 1)) {
            const double div = double(m_collected);
            for (double &a : m_acc)
                a /= div;
            m_collected = 0;
            outcome = Outcome::Averaged;
        }
    }
    // Skipped spectra count as received too, and reset() never clears this count.
    ++m_received;
    return outcome;
}

void TuningIntake::reset()
{
    // After clearing, the next accept sees a length mismatch and rebuilds the accumulator at that
    // spectrum's length.
    m_acc.clear();
    m_collected = 0;
    m_skipCounter = 0;
}

std::string waitingText(int average, int collected)
{
    // No count is shown at the start of a cycle; with average 5 and 2 collected the text ends in
    // "(3)".
    if (collected == 0 || collected == average)
        return "spectra before updating";
    return "spectra before updating (" + std::to_string(average - collected) + ")";
}

std::string receivedText(int received)
{
    return std::to_string(received) + " mass spectra received";
}

// --- Fit windows --------------------------------------------------------------------------------

double parseRange(const std::string &text)
{
    const auto r = parseDouble(text);
    // Text that is unparsable or infinite falls back to 100 in whichever unit is selected.
    return r && std::isfinite(*r) ? *r : 100.0;
}

SampleWindow fitWindow(double mass, double range, RangeUnit unit, const TuningCalibration &calib,
                       size_t length)
{
    SampleWindow w;
    // The default window (First 0, Last -1) is the empty one.
    if (length == 0 || !std::isfinite(mass) || !std::isfinite(range))
        return w;
    // PpmMass converts the mass bounds themselves through the calibration, while PpmTof and
    // Samples place bounds around the ion's sample position t.
    const double t = calib.mass2tof(mass);
    double first = 0, last = 0;
    switch (unit) {
    case RangeUnit::PpmMass:
        // With mass 500 and range 500 ppm the bounds are 499.75 and 500.25 Th, each converted to a
        // sample position.
        first = calib.mass2tof(mass - mass * range * 1e-6);
        last = calib.mass2tof(mass + mass * range * 1e-6);
        break;
    case RangeUnit::PpmTof:
        first = t - t * range * 1e-6;
        last = t + t * range * 1e-6 + 1;
        break;
    case RangeUnit::Samples:
        // With t = 1000.4 and range 10, first is 990.4 and last is 1011.4, which truncate to the
        // window 990..1011.
        first = t - range;
        last = t + range + 1;
        break;
    }
    if (!std::isfinite(first) || !std::isfinite(last))
        return w;
    // Held a margin outside the spectrum before truncating, so that huge ranges neither overflow
    // nor change the clamped result (the growth below adds at most 4 on a side).
    const int32_t len = int32_t(std::min<size_t>(length, size_t(INT32_MAX / 2)));
    int32_t a = truncClamped(first, -16, len + 16);
    int32_t b = truncClamped(last, -16, len + 16);
    // Reversed bounds, from a negative range or a calibration whose mass falls with the sample,
    // are put in order.
    if (b < a)
        std::swap(a, b);
    // The window grows by one on each side until it holds at least 8 samples: a single sample 100
    // becomes 96..104.
    while (b - a + 1 < 8) {
        ++b;
        --a;
    }
    // Near the ends of the spectrum the clamp can leave fewer than 8 samples, so a window of -3..4
    // becomes 0..4. len is at least 1 here because length 0 returned early.
    w.First = std::clamp(a, 0, len - 1);
    w.Last = std::clamp(b, 0, len - 1);
    return w;
}

// --- Fits ---------------------------------------------------------------------------------------

int tuningPeakType(int shape, bool baseline, bool asymmetric)
{
    // Shape 2 with baseline and asymmetric gives 2 + 3 + 6 = 11; a shape outside 0..2 is held to
    // that range first.
    return std::clamp(shape, 0, 2) + (baseline ? 3 : 0) + (asymmetric ? 6 : 0);
}

std::vector<TTuneIonResult> fitIons(const std::vector<double> &acc, const std::vector<TTuningIon> &ions,
                                    const TuningCalibration &calib, const TuningFitSettings &s)
{
    std::vector<TTuneIonResult> results;
    std::vector<double> x, y;
    for (const TTuningIon &ion : ions) {
        // Ions with neither flag get no result, so an index into the results is not an index into
        // the ions.
        if (!ion.MC && !ion.Use)
            continue;
        TTuneIonResult r;
        r.MC = ion.MC;
        r.Use = ion.Use;
        r.Label = ion.Label;
        r.Mass = ion.Mass;
        const SampleWindow w = fitWindow(ion.Mass, s.Range, s.Unit, calib, acc.size());
        r.FirstSample = w.First;
        r.LastSample = w.Last;
        if (!w.empty()) {
            const size_t n = size_t(w.Last - w.First + 1);
            x.resize(n);
            y.resize(n);
            for (size_t i = 0; i < n; ++i) {
                // x holds absolute sample indices, so the fitted position and widths come back in
                // samples, which is what tof2mass expects.
                x[i] = double(w.First) + double(i);
                y[i] = acc[size_t(w.First) + i];
            }
            // Only a return of 4 sets FitOk. On any other return the outputs keep whatever values
            // the library left in them.
            r.FitOk =
                VmFitSinglePeak(int(n), y.data(), x.data(), s.PeakType, &r.BaselineOffset, &r.BaselineSlope,
                                &r.Amplitude, &r.FwhmLow, &r.FwhmHigh, &r.Position, &r.LorentzWeight) == 4;
        }
        // The area is computed even for an empty window or a failed fit. For amplitude 200, Gauss
        // shape and widths 2 and 2 it is about 200 × 1.0645 × 2 ≈ 212.9.
        r.Area = r.Amplitude * areaFactor(s.PeakType, r.LorentzWeight) * (r.FwhmLow + r.FwhmHigh) / 2;
        // Without a single-ion signal the area stays in signal units instead of becoming infinite.
        if (s.SingleIonSignal > 0)
            r.Area /= s.SingleIonSignal;
        // dm is the mass span from half the low width below the position to half the high width
        // above it. At 500 Th a dm of 0.05 gives R = 10000; zero widths give dm = 0, which is
        // stored as 0.
        const double dm = std::fabs(calib.tof2mass(r.Position + r.FwhmHigh / 2) -
                                    calib.tof2mass(r.Position - r.FwhmLow / 2));
        const double rp = r.Mass / dm;
        r.ResolvingPower = dm > 0 && std::isfinite(rp) ? rp : 0;
        results.push_back(std::move(r));
    }
    return results;
}

// --- Weight expression --------------------------------------------------------------------------

struct WeightFunction::Parser
{
    mu::Parser P;
    // The variables start at 1 so that an expression evaluated before the first eval sees finite
    // inputs.
    double Counts = 1, Tof = 1, Mass = 1, R = 1;
};

WeightFunction::WeightFunction() : m_p(std::make_unique<Parser>())
{
    // The parser is bound to the addresses of these fields, and eval writes the fields before each
    // evaluation.
    m_p->P.DefineVar("Counts", &m_p->Counts);
    m_p->P.DefineVar("TOF", &m_p->Tof);
    m_p->P.DefineVar("Mass", &m_p->Mass);
    m_p->P.DefineVar("R", &m_p->R);
    m_p->P.SetExpr("1.0");
}

WeightFunction::~WeightFunction() = default;

bool WeightFunction::setExpression(const std::string &text)
{
    // The trial evaluation that checks a new expression runs with every variable at 1.
    m_p->Counts = m_p->Tof = m_p->Mass = m_p->R = 1.0;
    try {
        m_p->P.SetExpr(text);
        (void)m_p->P.Eval();
        return true;
    } catch (const mu::Parser::exception_type &) {
        // On a parse or evaluation error the parser falls back to the constant 1.0, so every later
        // eval gives weight 1.
        m_p->P.SetExpr("1.0");
        return false;
    }
}

double WeightFunction::eval(double counts, double tof, double mass, double r)
{
    m_p->Counts = counts;
    m_p->Tof = tof;
    m_p->Mass = mass;
    m_p->R = r;
    try {
        return m_p->P.Eval();
    } catch (const mu::Parser::exception_type &) {
        // A runtime error in the expression gives the calibrant weight 1 rather than failing the
        // calibration.
        return 1.0;
    }
}

// --- Mass calibration residuals -----------------------------------------------------------------

PointKind pointKind(const TTuneIonResult &r)
{
    // A failed fit is Failed even for a calibrant; a fitted ion with neither flag would also be
    // Failed.
    if (!r.FitOk)
        return PointKind::Failed;
    if (r.MC)
        return PointKind::Calibrant;
    return r.Use ? PointKind::Analyte : PointKind::Failed;
}

CalibrationResiduals calibrationResiduals(const std::vector<TTuneIonResult> &results, int mode,
                                          WeightFunction &weight)
{
    CalibrationResiduals c;
    std::vector<double> masses, positions, weights;
    for (const TTuneIonResult &r : results) {
        // Only fitted calibrants enter the trial calibration. Their weight is computed from the
        // area, the position in samples, the mass and the resolving power.
        if (!r.FitOk || !r.MC)
            continue;
        masses.push_back(r.Mass);
        positions.push_back(r.Position);
        weights.push_back(weight.eval(r.Area, r.Position, r.Mass, r.ResolvingPower));
    }
    TuningCalibration fitted;
    fitted.Mode = mode;
    // count passes the capacity of Params, 16, to the library.
    int count = int(fitted.Params.size());
    // 9 answers a size query and fits nothing: only 4 brings parameters.
    c.Ok = VmMassCalibrate(mode, int(masses.size()), masses.data(), positions.data(), weights.data(), &count,
                           fitted.Params.data(), nullptr, nullptr) == 4;
    if (!c.Ok)
        return c;
    double sumCal = 0, sumAna = 0;
    int nCal = 0, nAna = 0;
    for (const TTuneIonResult &r : results) {
        ResidualPoint p;
        p.Mass = r.Mass;
        p.Area = r.Area;
        p.Label = r.Label;
        p.Kind = pointKind(r);
        if (p.Kind != PointKind::Failed)
            p.Error = (fitted.tof2mass(r.Position) - r.Mass) * 1000;
        if (p.Kind == PointKind::Calibrant) {
            sumCal += p.Error * p.Error;
            ++nCal;
        } else if (p.Kind == PointKind::Analyte) {
            sumAna += p.Error * p.Error;
            ++nAna;
        }
        c.Points.push_back(std::move(p));
    }
    // With no calibrant or no analyte points the corresponding RMS is 0.
    c.RmsCalibrant = nCal ? std::sqrt(sumCal / nCal) : 0;
    c.RmsAnalyte = nAna ? std::sqrt(sumAna / nAna) : 0;
    return c;
}

std::string residualTitle(const CalibrationResiduals &c)
{
    if (!c.Ok)
        return "mass calibration failed";
    return "RMS(calibrant) = " + formatFixed(c.RmsCalibrant, 3) +
           " mTh   RMS(analyte) = " + formatFixed(c.RmsAnalyte, 3) + " mTh";
}

std::optional<ErrorStatistics> errorStatistics(const std::vector<ResidualPoint> &points,
                                               const ResidualPoint &clicked)
{
    std::vector<double> e;
    // Points belong to the same ion only when mass and label match exactly. Failed points never
    // count, so the clicked point can itself be left out.
    for (const ResidualPoint &p : points)
        if (p.Kind != PointKind::Failed && p.Mass == clicked.Mass && p.Label == clicked.Label)
            e.push_back(p.Error);
    if (e.empty())
        return std::nullopt;
    ErrorStatistics s;
    s.N = int(e.size());
    s.Mass = clicked.Mass;
    for (double v : e)
        s.Mean += v;
    s.Mean /= s.N;
    if (s.N > 1) {
        double q = 0;
        for (double v : e)
            q += (v - s.Mean) * (v - s.Mean);
        // This is the sample standard deviation (N - 1); with a single point StdDev stays 0.
        s.StdDev = std::sqrt(q / (s.N - 1));
    }
    return s;
}

std::string statisticsText(const ErrorStatistics &s)
{
    const auto ppm = [&](double v) {
        // Converts mTh to ppm: 1.2 mTh at 500 Th gives 1.2 / 500 × 1000 = 2.4 ppm. A mass of 0
        // shows "-" instead of dividing.
        return s.Mass != 0 ? formatFixed(v / s.Mass * 1000, 1) : std::string("-");
    };
    std::string t = "Statistics for " + std::to_string(s.N) + " points of component with mass " +
                    formatFixed(s.Mass, 4) + ":\nmean error: " + formatFixed(s.Mean, 2) + " mTh (" +
                    ppm(s.Mean) + " ppm)";
    if (s.N > 1)
        t += "\nstd dev: " + formatFixed(s.StdDev, 2) + " mTh (" + ppm(s.StdDev) + " ppm)";
    return t;
}

// --- Resolving power ----------------------------------------------------------------------------

ResolutionSummary resolutionSummary(const std::vector<TTuneIonResult> &results, ResolutionMethod method)
{
    ResolutionSummary s;
    std::vector<double> masses, rp;
    for (const TTuneIonResult &r : results)
        if (r.FitOk) {
            masses.push_back(r.Mass);
            rp.push_back(r.ResolvingPower);
        }
    if (rp.empty())
        return s;
    s.Any = true;
    double sum = 0, sq = 0;
    for (double v : rp) {
        sum += v;
        sq += v * v;
    }
    const double mean = sum / double(rp.size());
    // For 9000 and 11000 the mean is 10000 and the RMS is √((81e6 + 121e6) / 2) ≈ 10050.
    s.R = method == ResolutionMethod::Rms ? std::sqrt(sq / double(rp.size())) : mean;
    if (method == ResolutionMethod::Fitted) {
        double r0 = mean, m0 = 3, dm = 20;
        // r0, m0 and dm are start values for the fit. When it fails, R keeps the mean and the
        // title falls through to the plain form below.
        if (VmFitResolution(int(rp.size()), masses.data(), rp.data(), &r0, &m0, &dm) == 4) {
            s.Fitted = true;
            s.R = s.R0 = r0;
            s.M0 = m0;
            s.Dm = dm;
            s.Title = "TOF resolving power: " + std::to_string(int64_t(std::trunc(r0 + 0.5))) +
                      "  (m0 = " + formatFixed(m0, 2) + "  dm = " + formatFixed(dm, 2) + ")";
            return s;
        }
    }
    // trunc(R + 0.5) rounds half up for positive R, so 10049.9 is shown as 10050.
    s.Title = "TOF resolving power: " + std::to_string(int64_t(std::trunc(s.R + 0.5)));
    return s;
}

// --- Consensus peak shape -----------------------------------------------------------------------

ConsensusShape consensusShape(const std::vector<double> &acc, const std::vector<TTuneIonResult> &results,
                              int width, int peakType)
{
    ConsensusShape c;
    const int32_t len = int32_t(std::min<size_t>(acc.size(), size_t(INT32_MAX / 2)));
    std::vector<double> xs, ys;
    for (const TTuneIonResult &r : results) {
        // Amplitude and widths are divisors below. The negated comparisons also skip NaN values,
        // which fail every > test.
        if (!r.FitOk || !(r.Amplitude > 0) || !(r.FwhmLow > 0) || !(r.FwhmHigh > 0) || len == 0)
            continue;
        // The window reaches width FWHM on each side. For position 1000.3, widths 2 and 3 and
        // width 4 it runs from trunc(992.3) = 992 to trunc(1013.3) = 1013, held inside the
        // spectrum.
        const int32_t from = std::max(truncClamped(r.Position - r.FwhmLow * width, -1, len), 0);
        const int32_t to = std::min(truncClamped(r.Position + r.FwhmHigh * width + 1, -1, len), len - 1);
        const PointKind kind = r.MC ? PointKind::Calibrant : PointKind::Analyte;
        for (int32_t j = from; j <= to; ++j) {
            // Each ion is scaled to height 1 and to its own FWHM on each side, so all peaks
            // overlay around x = 0. Sample 1003 with position 1000.3 and FwhmHigh 3 gives x = 0.9.
            const double y = acc[size_t(j)] / r.Amplitude;
            const double d = double(j) - r.Position;
            const double x = d < 0 ? d / r.FwhmLow : d / r.FwhmHigh;
            c.Points.push_back({x, y, kind});
            xs.push_back(x);
            ys.push_back(y);
            // A value of 0 means no positive y has been seen yet.
            if (y > 0 && (c.SmallestPositiveY == 0 || y < c.SmallestPositiveY))
                c.SmallestPositiveY = y;
        }
    }
    // Start values follow the library's order (offset, slope, amplitude, FWHM low, FWHM high,
    // position, Lorentz weight), which matches the scaled data: a peak of height 1 and width 1 at
    // x = 0.
    c.Par = {0, 0, 1, 1, 1, 0, 0.5};
    c.Ok =
        !xs.empty() && VmFitSinglePeak(int(xs.size()), ys.data(), xs.data(), peakType, &c.Par[0], &c.Par[1],
                                       &c.Par[2], &c.Par[3], &c.Par[4], &c.Par[5], &c.Par[6]) == 4;
    // Par[4] - Par[3] is the high width minus the low width; since x was scaled by FWHM, the
    // result is in FWHM units.
    c.Title = c.Ok ? "peak shape asymmetry: " + formatFixed(c.Par[4] - c.Par[3], 2) +
                         " FWHM\npeak shape Lorentzian contribution: " + formatFixed(100 * c.Par[6], 1) + "%"
                   : "consensus peak shape calculation failed";
    return c;
}

// --- Texts of the single-fit page ---------------------------------------------------------------

std::string ionSelectionText(const TTuneIonResult &r, const TuningCalibration &calib)
{
    return r.Label + " (" + formatFixed(r.Mass, 5) +
           " Th)   error: " + formatFixed((r.Mass - calib.tof2mass(r.Position)) * 1000, 2) + " mTh";
}

std::string singleFitTitle(const TTuneIonResult &r)
{
    if (!r.FitOk)
        return "peak fit failed";
    return "baseline offset = " + formatFixed(r.BaselineOffset, 2) +
           ", baseline slope = " + formatFixed(r.BaselineSlope, 2) +
           "\namplitude = " + formatFixed(r.Amplitude, 2) + ", position = " + formatFixed(r.Position, 2) +
           "\nFWHM low = " + formatFixed(r.FwhmLow, 2) + ", FWHM high = " + formatFixed(r.FwhmHigh, 2) +
           "\nLorentzian weight: = " + formatFixed(100 * r.LorentzWeight, 2) + " %";
}

// --- Tuning compound files ----------------------------------------------------------------------

std::optional<TuningCompound> readTuningCompound(const std::string &text, std::string *error)
{
    return readTuningCompound(IniDocument::parse(text), error);
}

std::optional<TuningCompound> readTuningCompound(const IniDocument &doc, std::string *error)
{
    TuningCompound c;
    // A file without a name reads with an empty name.
    c.Name = doc.value("TofTuningCompound", "Name").value_or(std::string());
    long long n = 0;
    // A missing NbrIons key gives a compound with no ions, while a malformed or out-of-range value
    // rejects the whole file.
    if (const auto v = doc.value("TofTuningCompound", "NbrIons")) {
        const auto parsed = parseInt(*v);
        if (!parsed || *parsed < 0 || *parsed > kMaxTtcIons) {
            if (error)
                *error =
                    "NbrIons is not a number of ions from 0 to " + std::to_string(kMaxTtcIons) + ": " + *v;
            return std::nullopt;
        }
        n = *parsed;
    }
    c.Ions.reserve(size_t(n));
    // A missing ion section still yields an ion, with MC and Use false (iniBool's default rather
    // than the struct's), an empty label and mass 0.
    for (long long k = 1; k <= n; ++k) {
        const std::string section = ttcIonSection(size_t(k));
        TTuningIon ion;
        ion.MC = iniBool(doc, section, "MC");
        ion.Use = iniBool(doc, section, "Use");
        ion.Label = doc.value(section, "Label").value_or(std::string());
        ion.Mass = 0;
        if (const auto m = doc.value(section, "Mass")) {
            const auto mass = parseDouble(*m);
            // A mass that is unparsable or infinite leaves the mass at 0.
            if (mass && std::isfinite(*mass))
                ion.Mass = *mass;
        }
        c.Ions.push_back(std::move(ion));
    }
    return c;
}

std::string writeTuningCompound(const std::string &existing, const TuningCompound &c)
{
    return writeTuningCompound(IniDocument::parse(existing), c);
}

std::string writeTuningCompound(IniDocument doc, const TuningCompound &c)
{
    // Only setValue is used, so the sections of ions beyond the new count stay in the text. The
    // reader ignores them because it reads only up to NbrIons.
    doc.setValue("TofTuningCompound", "Name", c.Name);
    doc.setValue("TofTuningCompound", "NbrIons", std::to_string(c.Ions.size()));
    for (size_t k = 0; k < c.Ions.size(); ++k) {
        const TTuningIon &ion = c.Ions[k];
        const std::string section = ttcIonSection(k + 1);
        doc.setValue(section, "MC", ion.MC ? "1" : "0");
        doc.setValue(section, "Use", ion.Use ? "1" : "0");
        doc.setValue(section, "Label", ion.Label);
        // The mass is written with 15 significant digits.
        doc.setValue(section, "Mass", formatG(ion.Mass, 15));
    }
    return doc.text();
}

} // namespace corvix
