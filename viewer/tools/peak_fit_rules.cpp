// SPDX-License-Identifier: GPL-3.0-or-later
#include "peak_fit_rules.h"

#include "number_text.h"
#include "spectrum_units.h"
#include "toollib_fit.h"

#include <algorithm>
#include <cmath>

namespace corvix {

namespace {

// Shape factors of countRate: the factor is kGaussFactor plus mu times kLorentzExtra.
constexpr double kGaussFactor = 1.0644670194312262;
constexpr double kLorentzExtra = 0.5063293073636704;
// A curve never gets more points than this, whatever the chart width.
constexpr int kMaxCurvePoints = 20000;

std::string fixed(double value, int decimals, const NumberSeparators &sep)
{
    return fixedP(value, 17, decimals, sep);
}

// With SingleType = shape + 3 x baseline + 6 x asymmetric, type / 3 is baseline + 2 x asymmetric,
// so 1 or 3 means the baseline is fitted. Type 10 (1 + 3 + 6) gives 3, true; type 7 gives 2,
// false.
bool twoOrThreeTimes(int32_t type)
{
    const int32_t b = type / 3;
    return b == 1 || b == 3;
}

// The step of the fitted curve through the fit range, from x[start] below x[end].
std::vector<double> fitCurveX(const FitArrays &a, int32_t start, int32_t end, int pixels)
{
    return curveAbscissae(a.X[start], a.X[end], pixels);
}

} // namespace

// The two ends may come in either order. The data and fit ranges start equal, and Single stays all
// zero.
PeakFitModel detachedModel(int32_t start, int32_t end, int32_t peakType, FitDataSource source)
{
    PeakFitModel m;
    m.Source = source;
    m.DataStart = m.FitStart = std::min(start, end);
    m.DataEnd = m.FitEnd = std::max(start, end);
    m.SingleType = peakType;
    return m;
}

int32_t optionWordFromPeakType(int32_t type)
{
    // Type 10 (shape 1, baseline, asymmetric) gives 1 + 4 + 8 + 16 = 29. The width is always
    // fitted, while shape and shift fitting start off.
    return type % 3 + (type > 5 ? MpfAsymmetric : 0) + (twoOrThreeTimes(type) ? MpfFitBaseline : 0) +
           MpfFitWidth;
}

// Zeroes the single-peak parameters, so the next single fit starts from zero; Common and Options
// are left untouched here.
void switchToSinglePeak(PeakFitModel &m)
{
    m.MultiPeak = false;
    m.Single = {};
    m.Positions.clear();
    m.Amplitudes.clear();
    m.Labels.clear();
}

void switchToMultiPeak(PeakFitModel &m)
{
    // Already in multi-peak mode: the peak lists are kept rather than rebuilt from the single
    // peak.
    if (m.MultiPeak)
        return;
    const auto &s = m.Single;
    // Single holds offset, slope, amplitude, both widths, position and fraction at 0 to 6. The one
    // peak takes the position at amplitude 0, and Common takes offset, slope, both widths and the
    // fraction, with zero shift.
    m.Positions = {s[5]};
    m.Amplitudes = {0.0};
    m.Labels = {std::string()};
    m.Common = {s[0], s[1], s[3], s[4], s[6], 0.0};
    m.Options = optionWordFromPeakType(m.SingleType);
    m.MultiPeak = true;
}

void setSingleType(PeakFitModel &m, int shape, bool fitBaseline, bool asymmetric)
{
    // E.g. shape 2 with baseline and asymmetric gives 2 + 3 + 6 = 11; shapes outside 0 to 2 are
    // clamped.
    m.SingleType = std::clamp(shape, 0, 2) + (fitBaseline ? 3 : 0) + (asymmetric ? 6 : 0);
}

void setMultiShape(PeakFitModel &m, int shape)
{
    // Replaces bits 0 and 1 only, keeping the asymmetric and fit bits.
    m.Options = (m.Options & ~MpfShapeMask) | std::clamp(shape, 0, 2);
}

void toggleOption(PeakFitModel &m, int32_t bit)
{
    // XOR flips the bit, so a second call undoes the first.
    m.Options ^= bit;
    const bool on = (m.Options & bit) != 0;
    // Turning baseline fitting off zeroes offset and slope, so the curve carries no old baseline.
    // Turning shift fitting on seeds a small nonzero shift, and turning it off returns the shift
    // to 0.
    if (bit == MpfFitBaseline && !on) {
        m.Common[CommonOffset] = 0;
        m.Common[CommonSlope] = 0;
    } else if (bit == MpfFitShift) {
        m.Common[CommonShift] = on ? 1e-5 : 0.0;
    }
}

bool prepareMultiMenu(PeakFitModel &m)
{
    // Only shape code 2 keeps the shape-fitting bit; every other shape clears it.
    if ((m.Options & MpfShapeMask) == 2)
        return true;
    m.Options &= ~MpfFitShape;
    return false;
}

void addPeakAtClick(PeakFitModel &m)
{
    // All three lists grow together to stay index-parallel. The new peak starts at the clicked
    // point with an empty label.
    m.Positions.push_back(m.ClickedX);
    m.Amplitudes.push_back(m.ClickedY);
    m.Labels.emplace_back();
}

bool deletePeak(PeakFitModel &m, size_t k)
{
    // The last remaining peak is never removed, so a multi-peak model keeps the one peak
    // runPeakFit requires.
    if (k >= m.peakCount() || m.peakCount() < 2)
        return false;
    const auto at = std::ptrdiff_t(k);
    m.Positions.erase(m.Positions.begin() + at);
    m.Amplitudes.erase(m.Amplitudes.begin() + at);
    m.Labels.erase(m.Labels.begin() + at);
    return true;
}

void resetAmplitudes(PeakFitModel &m)
{
    std::fill(m.Amplitudes.begin(), m.Amplitudes.end(), 0.0);
}

std::string peakMenuCaption(const PeakFitModel &m, size_t k, const NumberSeparators &sep)
{
    // Four decimals, a space, then the label. Precondition: k < peakCount().
    return fixed(m.Positions[k], 4, sep) + " " + m.Labels[k];
}

bool moveBorder(PeakFitModel &m, BorderButton button, bool dataRange, int32_t step, size_t sampleCount)
{
    // Works in 64 bits so index plus or minus step cannot overflow int32; the sample count is
    // capped to int32's range.
    const int64_t n = int64_t(std::min<size_t>(sampleCount, size_t(INT32_MAX)));
    int64_t ds = m.DataStart, de = m.DataEnd, fs = m.FitStart, fe = m.FitEnd;
    if (dataRange) {
        // Plus widens and Minus narrows: LowPlus moves the start down, LowMinus moves it up,
        // HighPlus moves the end up and HighMinus moves it down.
        switch (button) {
        case BorderButton::LowPlus:
            // Moves only by a whole step, so a start of 3 with step 5 stays 3.
            if (ds >= step)
                ds -= step;
            break;
        case BorderButton::LowMinus:
            if (ds + step < de && ds < n - step)
                ds += step;
            // Raising the data start drags the fit start along with it.
            fs = std::max(fs, ds);
            break;
        case BorderButton::HighPlus:
            if (de < n - step)
                de += step;
            break;
        case BorderButton::HighMinus:
            if (ds < de - step)
                de -= step;
            // Lowering the data end drags the fit end along with it.
            fe = std::min(fe, de);
            break;
        }
    } else {
        switch (button) {
        case BorderButton::LowPlus:
            // Fit borders widen only up to the data borders: fit start 12 with step 5 and data
            // start 10 becomes 10.
            fs = std::max(fs - step, ds);
            break;
        case BorderButton::LowMinus:
            if (fs + step < de)
                fs += step;
            break;
        case BorderButton::HighPlus:
            fe = std::min(fe + step, de);
            break;
        case BorderButton::HighMinus:
            if (ds < fe - step)
                fe -= step;
            break;
        }
    }
    // Shrinking moves must leave a range the fit can work on.
    const bool shrinks = button == BorderButton::LowMinus || button == BorderButton::HighMinus;
    // Only narrowing moves are checked. E.g. data 10-20, fit 12-18, step 5, HighMinus on the data
    // range: the end goes to 15 and the fit end is dragged to 15, leaving a fit of 4 samples, so
    // the move is accepted.
    if (shrinks && (fe - fs + 1 < kMinFitSamples || de - ds + 1 < kMinFitSamples || fs < ds || fe > de))
        return false;
    // False when every border stayed put, e.g. a move blocked at an array end.
    const bool changed = ds != m.DataStart || de != m.DataEnd || fs != m.FitStart || fe != m.FitEnd;
    m.DataStart = int32_t(ds);
    m.DataEnd = int32_t(de);
    m.FitStart = int32_t(fs);
    m.FitEnd = int32_t(fe);
    return changed;
}

double resolutionOf(const TViewerGlobals &v, double position, double widthLeft, double widthRight)
{
    const double w = (widthLeft + widthRight) / 2;
    // The negated test also rejects NaN.
    if (!(w > 0) || !std::isfinite(w))
        return 0;
    // E.g. position 100 with widths 0.04 and 0.06: mean width 0.05, resolution 2000.
    if (v.XAxisType == XUnitMass)
        return position / w;
    auto mass = [&v](double x) { return ConvertSpectrumX(v, x, v.XAxisType, XUnitMass, 0); };
    // The half-width points, converted to mass, give the FWHM in mass; abs keeps it positive on a
    // decreasing conversion.
    const double fwhm = std::abs(mass(position + widthRight / 2) - mass(position - widthLeft / 2));
    return fwhm > 0 ? mass(position) / fwhm : 0.0;
}

double countRate(const TViewerGlobals &v, double amplitude, double widthLeft, double widthRight,
                 double position, double mu)
{
    // Negated tests, so NaN values also give 0.
    if (!(v.SingleIonSignal > 0) || !(v.TofPeriod > 0))
        return 0;
    auto sample = [&v](double x) { return ConvertSpectrumX(v, x, v.XAxisType, XUnitSampleIndex, 0); };
    const double t = sample(position);
    // Here the edges sit a full width from the position. dl and dh are those widths in samples;
    // their mean, the amplitude and the shape factor (linear in mu) are then scaled by the sample
    // interval, single-ion signal and TOF period.
    const double dl = t - sample(position - widthLeft);
    const double dh = sample(position + widthRight) - t;
    return amplitude * (dl + dh) / 2 * (kLorentzExtra * mu + kGaussFactor) * double(v.SampleInterval) * 1e9 /
           double(v.SingleIonSignal) / (double(v.TofPeriod) * 1e-9);
}

std::vector<double> curveAbscissae(double x0, double x1, int pixels)
{
    std::vector<double> xs;
    // pixels below 1 count as 1. A reversed, empty or non-finite span gives no points.
    const double step = (x1 - x0) / std::max(pixels, 1);
    if (!(step > 0) || !std::isfinite(step))
        return xs;
    for (int j = 0; j < kMaxCurvePoints; ++j) {
        // Each point is computed from j rather than summed, so rounding does not add up. E.g. 100
        // to 101 at 4 pixels gives 100, 100.25, 100.5 and 100.75; x1 itself is excluded.
        const double x = x0 + j * step;
        if (!(x < x1))
            break;
        xs.push_back(x);
    }
    return xs;
}

std::string singlePeakText(const TViewerGlobals &v, const std::array<double, 7> &p,
                           const NumberSeparators &sep)
{
    // Indices per Single: amplitude 2, widths 3 and 4, position 5, fraction 6.
    const double rate = countRate(v, p[2], p[3], p[4], p[5], p[6]);
    return "position: " + fixed(p[5], 4, sep) +
           "\r\nresolution: " + fixed(resolutionOf(v, p[5], p[3], p[4]), 1, sep) +
           "\r\ncps: " + fixed(rate, 1, sep);
}

FitResult multiPeakResult(const TViewerGlobals &v, const FitArrays &a, int32_t fitStart, int32_t fitEnd,
                          const std::vector<double> &positions, const std::vector<double> &amplitudes,
                          const std::vector<std::string> &labels, const std::array<double, 6> &common,
                          int32_t options, int pixels, const NumberSeparators &sep)
{
    FitResult r;
    // Extra entries in the longer of the two lists are ignored.
    const size_t peaks = std::min(positions.size(), amplitudes.size());
    // A fit range outside the arrays gives an empty result, with neither curve nor text.
    if (fitStart < 0 || fitEnd < fitStart || size_t(fitEnd) >= a.Count)
        return r;
    const int np = int(peaks);
    double residual = 0, baseline = 0;
    for (int32_t i = fitStart; i <= fitEnd; ++i) {
        const double x = a.X[i];
        const double f = VmEvalMultiPeak(x, np, positions.data(), amplitudes.data(), common.data());
        residual += (a.Y[i] - f) * (a.Y[i] - f);
        // The baseline is summed over every sample of the fit range, not averaged.
        baseline += common[CommonOffset] + common[CommonSlope] * x;
    }
    const int32_t n = fitEnd - fitStart + 1;
    // E.g. residuals 1, -1 and 2 over 3 samples give sqrt(6 / 3), about 1.41.
    r.Rms = std::sqrt(residual / n);
    r.CurveX = fitCurveX(a, fitStart, fitEnd, pixels);
    r.CurveY.reserve(r.CurveX.size());
    for (double x : r.CurveX)
        r.CurveY.push_back(VmEvalMultiPeak(x, np, positions.data(), amplitudes.data(), common.data()));

    const double wl = common[CommonWidthLeft], wr = common[CommonWidthRight], mu = common[CommonShape];
    std::string t;
    double resolutionSum = 0;
    for (size_t k = 0; k < peaks; ++k) {
        // Labels may be fewer than the peaks; an unlabeled peak is named by its position at five
        // decimals.
        const std::string label = k < labels.size() ? labels[k] : std::string();
        t += (label.empty() ? fixed(positions[k], 5, sep) : label) +
             " cps: " + fixed(countRate(v, amplitudes[k], wl, wr, positions[k], mu), 2, sep) + "\r\n";
        resolutionSum += resolutionOf(v, positions[k], wl, wr);
    }
    // The baseline as a count rate on the same scale as the peaks' rates.
    if (baseline != 0) {
        // The same scaling as countRate without the width and shape terms; 0 when the signal or
        // the period is not positive.
        const double rate = v.SingleIonSignal > 0 && v.TofPeriod > 0
                                ? baseline * double(v.SampleInterval) * 1e9 / double(v.SingleIonSignal) /
                                      (double(v.TofPeriod) * 1e-9)
                                : 0.0;
        t += "baseline cps: " + fixed(rate, 2, sep) + "\r\n";
    }
    t += "\r\ncommon parameters:\r\n";
    t += "baseline offset: " + exponentP(common[CommonOffset], 4, 2, sep) + "\r\n";
    t += "baseline slope: " + exponentP(common[CommonSlope], 4, 2, sep) + "\r\n";
    // Reports 0 when there is no peak.
    t += "avg. resolution: " + fixed(peaks > 0 ? resolutionSum / double(peaks) : 0.0, 1, sep) + "\r\n";
    t += "common shift: " + fixed(common[CommonShift], 4, sep) + "\r\n";
    // Only for shape code 2: mu 0.3 prints "70% G, 30% L".
    if ((options & MpfShapeMask) == 2)
        t += "shape: " + fixed(100 - 100 * mu, 0, sep) + "% G, " + fixed(100 * mu, 0, sep) + "% L\r\n";
    t += "RMS error: " + exponentP(r.Rms, 4, 2, sep) + "\r\n";
    r.Text = std::move(t);
    return r;
}

FitResult runPeakFit(const TViewerGlobals &v, PeakFitModel &m, const FitArrays &a, int pixels,
                     const NumberSeparators &sep)
{
    FitResult r;
    // The arrays belong to the cache, which a file load or a new acquisition resizes: the ranges
    // are bounded by the arrays at hand.
    if (a.X == nullptr || a.Y == nullptr || m.DataStart < 0 || m.DataEnd < 0 ||
        size_t(m.DataStart) >= a.Count || size_t(m.DataEnd) >= a.Count) {
        r.Close = true;
        return r;
    }
    // The fit range is clamped into the data range, which the guard above bounds by the arrays, so
    // a.X + fs and n stay in range.
    const int32_t fs = std::clamp(m.FitStart, m.DataStart, m.DataEnd);
    const int32_t fe = std::clamp(m.FitEnd, m.DataStart, m.DataEnd);
    const int32_t n = fe - fs + 1;
    if (m.MultiPeak) {
        const int np = int(m.peakCount());
        // Too few samples, no peak or a failed library fit set only KeepPrevious, with no text or
        // curve.
        if (n < kMinFitSamples || np < 1 ||
            VmMultiPeakFit(n, a.X + fs, a.Y + fs, np, m.Positions.data(), m.Amplitudes.data(),
                           m.Common.data(), m.Options) != VM_SUCCESS) {
            r.KeepPrevious = true;
            return r;
        }
        return multiPeakResult(v, a, fs, fe, m.Positions, m.Amplitudes, m.Labels, m.Common, m.Options, pixels,
                               sep);
    }
    bool ok = false;
    if (n >= kMinFitSamples) {
        // The single fit takes Y before X. If it fails, Single is zeroed and the fit is tried
        // exactly once more.
        ok = VmFitSinglePeak2(n, a.Y + fs, a.X + fs, m.SingleType, m.Single.data()) == VM_SUCCESS;
        if (!ok) {
            m.Single = {};
            ok = VmFitSinglePeak2(n, a.Y + fs, a.X + fs, m.SingleType, m.Single.data()) == VM_SUCCESS;
        }
    }
    // Too few samples, or both attempts failed: only the failure text, with no curve.
    if (!ok) {
        r.Text = "peak fit failed";
        return r;
    }
    r.CurveX = fitCurveX(a, fs, fe, pixels);
    r.CurveY.reserve(r.CurveX.size());
    for (double x : r.CurveX)
        r.CurveY.push_back(VmEvalSinglePeak(x, m.Single.data()));
    r.Text = singlePeakText(v, m.Single, sep);
    return r;
}

std::optional<std::array<double, 2>> logAxisRange(const FitArrays &a, int32_t start, int32_t end)
{
    // These stay infinite when no positive value, or no value at all, is seen.
    double minPositive = HUGE_VAL, maxValue = -HUGE_VAL;
    // The range is cut to the array, so an end beyond Count or a negative start still reads only
    // valid samples.
    const int64_t last = std::min<int64_t>(end, int64_t(a.Count) - 1);
    for (int64_t i = std::max(start, 0); i <= last; ++i) {
        const double y = a.Y[i];
        if (y > 0 && y < minPositive)
            minPositive = y;
        if (y > maxValue)
            maxValue = y;
    }
    if (!std::isfinite(minPositive) || !std::isfinite(maxValue))
        return std::nullopt;
    // E.g. values 0, 4 and 50 give [2, 100]; zero and negative values affect only the maximum.
    return std::array<double, 2>{0.5 * minPositive, 2 * maxValue};
}

std::optional<double> wheelStep(const std::string &text, int caret)
{
    const int len = int(text.size());
    // At caret 0 there is no character to its left.
    if (caret <= 0 || caret > len)
        return std::nullopt;
    // Plain decimal numbers only: sign, digits and one decimal separator.
    int point = len + 1; // 1-based position of the separator, behind the text when there is none
    bool digits = false;
    for (int i = 0; i < len; ++i) {
        const char ch = text[size_t(i)];
        if (ch >= '0' && ch <= '9')
            digits = true;
        else if ((ch == '.' || ch == ',') && point == len + 1)
            point = i + 1;
        else if (!((ch == '-' || ch == '+') && i == 0))
            return std::nullopt;
    }
    if (!digits)
        return std::nullopt;
    // E.g. "12.5" has its separator at 3: caret 1 steps 10, caret 2 steps 1, caret 3 (just after
    // the separator) steps 1 and caret 4 steps 0.1.
    return caret < point ? std::pow(10.0, point - caret - 1) : std::pow(10.0, point - caret);
}

std::optional<WheelResult> wheelStepText(const std::string &text, int caret, int notches)
{
    const std::optional<double> step = wheelStep(text, caret);
    // The value comes from parseDouble, apart from the place-value check above.
    const std::optional<double> value = parseDouble(text);
    if (!step || !value)
        return std::nullopt;
    WheelResult r;
    // notches may be negative or more than one: -3 notches at step 0.1 subtract 0.3.
    r.Value = *value + notches * *step;
    r.Text = positionText(r.Value);
    return r;
}

std::string positionText(double position)
{
    // Always six decimals with "." as the separator and an empty second separator, independent of
    // the caller's separators.
    return fixed(position, 6, {".", ""});
}

int initialTrackPosition(int k, double initial)
{
    // The inverse of applyTrackBar's shape mapping: fraction 0.37 gives position 37.
    if (k == CommonShape)
        return std::clamp(truncIndex(100 * initial), 0, 100);
    // The inverse of the shift mapping: shift 0.01 gives 55, and shifts beyond plus or minus 0.1
    // pin to the ends.
    if (k == CommonShift)
        return std::clamp(truncIndex(500 * initial + 50), 0, 100);
    // The other bars scale the initial value, so they start in the middle, at factor 1.
    return 50;
}

void applyTrackBar(std::array<double, 6> &edited, const std::array<double, 6> &initial, int k, int p,
                   bool asymmetric)
{
    // An out-of-range bar index changes nothing.
    if (k < 0 || k >= kCommonParameterCount)
        return;
    const auto i = size_t(k);
    if (k == CommonShape)
        edited[i] = p * 0.01;
    else if (k == CommonShift)
        edited[i] = (p - 50) * 0.002;
    else
        edited[i] = initial[i] * std::pow(10.0, (p - 50) * 0.02);
    // On symmetric peaks the left width is mirrored into the right one, whose bar the dialog
    // disables for them.
    if (k == CommonWidthLeft && !asymmetric)
        edited[CommonWidthRight] = edited[CommonWidthLeft];
}

std::string trackLabelText(double edited, double initial, const NumberSeparators &sep)
{
    // The same form as the sample text the dialog sizes its labels by.
    return "value: " + exponentP(edited, 8, 2, sep) + "  (initial: " + exponentP(initial, 8, 2, sep) + ")";
}

} // namespace corvix
