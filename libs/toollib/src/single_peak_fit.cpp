// SPDX-License-Identifier: GPL-3.0-or-later
// Single-peak fit: one pseudo-Voigt family peak, optionally asymmetric, on an optionally fitted
// linear baseline, by Levenberg-Marquardt with the analytic Jacobian.
#include "lm_solver.h"
#include "peak_shape.h"
#include "toollib_fit.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <vector>

namespace toollib {
namespace {

// Iteration limit passed to lmMinimize for every shape code.
constexpr int kMaxIterations = 200;

struct ShapeCode
{
    int shape = 0; // 0 Gaussian, 1 Lorentzian, 2 pseudo-Voigt
    bool fitBaseline = false;
    bool asymmetric = false;
};

// Decoding example: code 7 gives 7 % 3 = 1 (Lorentzian), (7 / 3) % 2 = 0 (no baseline) and
// asymmetric. Code 4 gives a Lorentzian with baseline, symmetric.
bool decodeShape(int code, ShapeCode &out)
{
    if (code < 0 || code > 11)
        return false;
    out.shape = code % 3;
    out.fitBaseline = (code / 3) % 2 == 1;
    out.asymmetric = code > 5;
    return true;
}

// Parameter vector: amplitude, position, left width, [right width], [mu], [offset, slope].
// The baseline offset is taken at the middle of the x range, which keeps the normal equations
// well conditioned when x runs over large sample indices.
struct Layout
{
    // widthRight equal to widthLeft means one shared width parameter; -1 marks an absent
    // parameter.
    int amplitude = 0, position = 1, widthLeft = 2, widthRight = 2, mu = -1, offset = -1, slope = -1;
    int count = 3;
};

// Indexes are assigned in order. Code 11 (asymmetric, baseline, pseudo-Voigt) gives amplitude 0,
// position 1, widths 2 and 3, mu 4, offset 5, slope 6 and count 7. A symmetric Gaussian without
// baseline has count 3.
Layout makeLayout(const ShapeCode &c)
{
    Layout l;
    int next = 3;
    if (c.asymmetric)
        l.widthRight = next++;
    if (c.shape == 2)
        l.mu = next++;
    if (c.fitBaseline) {
        l.offset = next++;
        l.slope = next++;
    }
    l.count = next;
    return l;
}

class SinglePeakModel
{
  public:
    SinglePeakModel(int n, const double *x, const double *y, const ShapeCode &code, const Layout &layout,
                    double xCentre, double fixedOffset, double fixedSlope, double minWidth)
        : m_n(n), m_x(x), m_y(y), m_code(code), m_layout(layout), m_xCentre(xCentre),
          m_fixedOffset(fixedOffset), m_fixedSlope(fixedSlope), m_minWidth(minWidth)
    {
    }

    int residualCount() const { return m_n; }

    double muOf(const double *theta) const
    {
        if (m_layout.mu >= 0)
            return theta[m_layout.mu];
        return m_code.shape == 1 ? 1.0 : 0.0;
    }

    // Non-positive widths make evaluate return false. d = 0 uses the right width.
    bool evaluate(const double *theta, double *r, double *jac) const
    {
        const double amp = theta[m_layout.amplitude];
        const double pos = theta[m_layout.position];
        const double wl = theta[m_layout.widthLeft];
        const double wr = theta[m_layout.widthRight];
        const double mu = muOf(theta);
        if (!(wl > 0.0) || !(wr > 0.0))
            return false;
        const int p = m_layout.count;
        for (int i = 0; i < m_n; ++i) {
            const double xi = m_x[i];
            const double d = xi - pos;
            const bool left = d < 0.0;
            const double w = left ? wl : wr;
            const PeakValue v = peakProfile(d, w, mu);
            double base;
            // A fitted baseline is measured from xCentre. A fixed baseline uses the caller's
            // offset and slope in raw x.
            if (m_layout.offset >= 0)
                base = theta[m_layout.offset] + theta[m_layout.slope] * (xi - m_xCentre);
            else
                base = m_fixedOffset + m_fixedSlope * xi;
            r[i] = base + amp * v.s - m_y[i];
            if (jac) {
                double *row = jac + static_cast<std::size_t>(i) * p;
                std::fill(row, row + p, 0.0);
                row[m_layout.amplitude] = v.s;
                // With t = 4 d² / w², dt/dposition = -8 d / w² and dt/dw = -8 d² / w³. The chain
                // rule with dsdt gives both entries.
                row[m_layout.position] = amp * v.dsdt * (-8.0 * d / (w * w));
                const double dw = amp * v.dsdt * (-8.0 * d * d / (w * w * w));
                // When the widths are shared, the derivative goes to the one width column
                // whichever side the point is on.
                if (m_layout.widthRight == m_layout.widthLeft)
                    row[m_layout.widthLeft] = dw;
                else
                    row[left ? m_layout.widthLeft : m_layout.widthRight] = dw;
                if (m_layout.mu >= 0)
                    row[m_layout.mu] = amp * v.dsdmu;
                if (m_layout.offset >= 0) {
                    row[m_layout.offset] = 1.0;
                    row[m_layout.slope] = xi - m_xCentre;
                }
            }
        }
        return true;
    }

    // Widths are held at or above 1e-9 of the x range, which keeps them positive for evaluate, and
    // mu stays within [0, 1].
    void project(double *theta) const
    {
        theta[m_layout.widthLeft] = std::max(theta[m_layout.widthLeft], m_minWidth);
        theta[m_layout.widthRight] = std::max(theta[m_layout.widthRight], m_minWidth);
        if (m_layout.mu >= 0)
            theta[m_layout.mu] = std::clamp(theta[m_layout.mu], 0.0, 1.0);
    }

  private:
    int m_n;
    const double *m_x;
    const double *m_y;
    ShapeCode m_code;
    Layout m_layout;
    double m_xCentre;
    double m_fixedOffset;
    double m_fixedSlope;
    double m_minWidth;
};

bool allFinite(const double *v, int n)
{
    for (int i = 0; i < n; ++i)
        if (!std::isfinite(v[i]))
            return false;
    return true;
}

// Three-point apex: the parabola through the largest value and its two neighbours, taken on the
// logarithm when all three are positive (exact for a Gaussian), else on the values themselves.
int apexEstimate(int n, const double *y, const double *x, double *par)
{
    // k is the first maximum; a maximum at either end has no neighbour pair. Check: a Gaussian
    // with amplitude 1 and FWHM 2 sampled at -1, 0, 1 has log values -ln2 x², so a = -ln2 and
    // sqrt(-4 ln2 / a) = 2.
    int k = 0;
    for (int i = 1; i < n; ++i)
        if (y[i] > y[k])
            k = i;
    if (k == 0 || k == n - 1)
        return VM_ERROR;
    const double x0 = x[k - 1], x1 = x[k], x2 = x[k + 1];
    const bool useLog = y[k - 1] > 0.0 && y[k] > 0.0 && y[k + 1] > 0.0;
    const double v0 = useLog ? std::log(y[k - 1]) : y[k - 1];
    const double v1 = useLog ? std::log(y[k]) : y[k];
    const double v2 = useLog ? std::log(y[k + 1]) : y[k + 1];
    const double h0 = x0 - x1, h2 = x2 - x1;
    // x need not be sorted, but the three abscissae must be distinct, otherwise a would divide by
    // zero.
    if (h0 == 0.0 || h2 == 0.0 || h0 == h2)
        return VM_INVALID_VALUE;
    // v = v1 + b u + a u^2 with u = x - x1 through the three points
    const double d0 = (v0 - v1) / h0, d2 = (v2 - v1) / h2;
    const double a = (d2 - d0) / (h2 - h0);
    const double b = d0 - a * h0;
    // Only a downward parabola (a < 0) has a maximum.
    if (!(a < 0.0) || !std::isfinite(a))
        return VM_ERROR;
    const double u = -b / (2.0 * a);
    const double top = v1 + b * u + a * u * u;
    double amplitude, fwhm;
    if (useLog) {
        amplitude = std::exp(top);
        fwhm = std::sqrt(-4.0 * kLn2 / a);
    } else {
        amplitude = top;
        // For the value parabola, half height lies where a u² = -top / 2, and the FWHM is twice
        // that u. A non-positive top falls back to half the neighbour span.
        fwhm = top > 0.0 ? 2.0 * std::sqrt(top / (-2.0 * a)) : std::abs(h2 - h0) / 2.0;
    }
    const double position = x1 + u;
    if (!std::isfinite(amplitude) || !std::isfinite(fwhm) || !std::isfinite(position) || !(fwhm > 0.0))
        return VM_ERROR;
    // The estimate uses the seven-value layout with a zero baseline, equal widths and mu 0.
    par[0] = 0.0;
    par[1] = 0.0;
    par[2] = amplitude;
    par[3] = fwhm;
    par[4] = fwhm;
    par[5] = position;
    par[6] = 0.0;
    return VM_SUCCESS;
}

int fitSinglePeak(int n, const double *y, const double *x, int code, double *par)
{
    if (!y || !x || !par)
        return VM_INVALID_PARAM;
    if (n < 3)
        return VM_INVALID_PARAM;
    if (!allFinite(y, n) || !allFinite(x, n))
        return VM_INVALID_VALUE;
    // Code -1 returns the three-point estimate without fitting.
    if (code == -1)
        return apexEstimate(n, y, x, par);
    ShapeCode sc;
    if (!decodeShape(code, sc))
        return VM_INVALID_PARAM;
    const Layout layout = makeLayout(sc);
    // At least as many points as parameters are needed.
    if (n < layout.count)
        return VM_INVALID_PARAM;

    double xMin = x[0], xMax = x[0];
    for (int i = 1; i < n; ++i) {
        xMin = std::min(xMin, x[i]);
        xMax = std::max(xMax, x[i]);
    }
    const double range = xMax - xMin;
    if (!(range > 0.0) || !std::isfinite(range))
        return VM_INVALID_VALUE;
    const double xCentre = 0.5 * (xMin + xMax);
    // The mean spacing is added to the width estimate, so a peak with a single point above half
    // height still gets a positive width.
    const double spacing = range / (n - 1);

    double offset = std::isfinite(par[0]) ? par[0] : 0.0;
    double slope = std::isfinite(par[1]) ? par[1] : 0.0;
    // Without a fitted baseline, par[0] and par[1] are the fixed baseline and must be finite.
    if (!sc.fitBaseline && (!std::isfinite(par[0]) || !std::isfinite(par[1])))
        return VM_INVALID_VALUE;

    // Fixed baseline of the fits without the baseline flag.
    const double fixedOffset = offset, fixedSlope = slope;
    // The baseline is converted from its value at x = 0 to its value at xCentre. For a symmetric
    // shape, the two widths are averaged into one.
    auto pack = [&](double amp, double pos, double wl, double wr, double mu, double b0, double b1) {
        std::array<double, kLmMaxParams> t{};
        if (!sc.asymmetric)
            wl = wr = 0.5 * (wl + wr);
        t[layout.amplitude] = amp;
        t[layout.position] = pos;
        t[layout.widthLeft] = wl;
        t[layout.widthRight] = wr;
        if (layout.mu >= 0)
            t[layout.mu] = mu;
        if (layout.offset >= 0) {
            t[layout.offset] = b0 + b1 * xCentre;
            t[layout.slope] = b1;
        }
        return t;
    };
    const double muDefault = sc.shape == 1 ? 1.0 : (sc.shape == 2 ? 0.5 : 0.0);

    // Start from the data: the largest deviation from the baseline marks the peak, whichever
    // its sign; the points above half of it give the width. Needs neither sorted x nor even
    // spacing.
    double b0 = offset, b1 = slope;
    // The fitted-baseline start is the lowest y with zero slope.
    if (sc.fitBaseline) {
        b0 = *std::min_element(y, y + n);
        b1 = 0.0;
    }
    int peakIndex = 0;
    double best = 0.0;
    // The sign of the largest deviation is kept, so a dip gives a negative amplitude. All
    // deviations zero ends with VM_ERROR.
    for (int i = 0; i < n; ++i) {
        const double v = y[i] - b0 - b1 * x[i];
        if (std::abs(v) > std::abs(best)) {
            best = v;
            peakIndex = i;
        }
    }
    if (best == 0.0)
        return VM_ERROR;
    double lo = x[peakIndex], hi = x[peakIndex];
    for (int i = 0; i < n; ++i) {
        const double v = y[i] - b0 - b1 * x[i];
        // Width example: deviations 1, 4, 10, 6, 2 at x 0..4 give best 10 and half 5, so x 2..3.
        // w0 is then 1 plus spacing 1, which is 2.
        if (v * best > 0.0 && std::abs(v) >= 0.5 * std::abs(best)) {
            lo = std::min(lo, x[i]);
            hi = std::max(hi, x[i]);
        }
    }
    const double w0 = (hi - lo) + spacing;
    std::array<double, kLmMaxParams> theta = pack(best, x[peakIndex], w0, w0, muDefault, b0, b1);

    SinglePeakModel model(n, x, y, sc, layout, xCentre, fixedOffset, fixedSlope, 1e-9 * range);
    // The caller's start values (the previous fit, or estimates of its own) win when they
    // describe the data better than the estimate; values left over from a different peak or
    // from a failed fit do not.
    const double wlIn = par[3], wrIn = par[4];
    // Caller start values are considered only with a nonzero amplitude, positive widths below 10
    // ranges and a position inside the data.
    const bool startUsable = std::isfinite(par[2]) && par[2] != 0.0 && std::isfinite(wlIn) && wlIn > 0.0 &&
                             std::isfinite(wrIn) && wrIn > 0.0 && std::isfinite(par[5]) && par[5] >= xMin &&
                             par[5] <= xMax && wlIn < 10.0 * range && wrIn < 10.0 * range;
    if (startUsable) {
        const double muIn =
            sc.shape == 2 ? (std::isfinite(par[6]) ? std::clamp(par[6], 0.0, 1.0) : 0.5) : muDefault;
        const auto given = pack(par[2], par[5], wlIn, wrIn, muIn, offset, slope);
        std::vector<double> r(static_cast<std::size_t>(n));
        auto cost = [&](const std::array<double, kLmMaxParams> &t) {
            if (!model.evaluate(t.data(), r.data(), nullptr))
                return std::numeric_limits<double>::infinity();
            double c = 0.0;
            for (double e : r)
                c += e * e;
            return c;
        };
        // The smaller sum of squared residuals wins; a tie keeps the caller's values.
        if (cost(given) <= cost(theta))
            theta = given;
    }

    const LmOutcome res = lmMinimize(model, theta.data(), layout.count, kMaxIterations);
    if (!res.converged)
        return VM_ERROR;
    for (int j = 0; j < layout.count; ++j)
        if (!std::isfinite(theta[j]))
            return VM_ERROR;
    const double fitPos = theta[layout.position];
    const double fitWl = theta[layout.widthLeft];
    const double fitWr = theta[layout.widthRight];
    // A peak far outside the data or wider than anything the data can show is not a fit.
    if (fitPos < xMin - range || fitPos > xMax + range || !(fitWl > 0.0) || !(fitWr > 0.0) ||
        fitWl > 100.0 * range || fitWr > 100.0 * range)
        return VM_ERROR;

    // The offset is converted back to x = 0. Without a fitted baseline, the caller's par[0] and
    // par[1] are returned unchanged.
    if (layout.offset >= 0) {
        slope = theta[layout.slope];
        offset = theta[layout.offset] - slope * xCentre;
    }
    par[0] = offset;
    par[1] = slope;
    par[2] = theta[layout.amplitude];
    par[3] = fitWl;
    par[4] = fitWr;
    par[5] = fitPos;
    // Pure shapes report their fixed mu: 0 for Gaussian, 1 for Lorentzian.
    par[6] = model.muOf(theta.data());
    return VM_SUCCESS;
}

// Replaces only non-finite entries with 0; finite ones stay as they are.
void scrubNonFinite(double *par)
{
    for (int i = 0; i < 7; ++i)
        if (!std::isfinite(par[i]))
            par[i] = 0.0;
}

} // namespace
} // namespace toollib

extern "C" {

// The fit runs on a copy, so a failed fit leaves par7 as given except for non-finite entries.
// Those become 0, leaving finite start values usable for another call.
TOOLLIB_API int VmFitSinglePeak2(int n, const double *y, const double *x, int shape, double *par7)
{
    if (!par7)
        return VM_INVALID_PARAM;
    try {
        std::array<double, 7> work;
        std::copy(par7, par7 + 7, work.begin());
        const int rc = toollib::fitSinglePeak(n, y, x, shape, work.data());
        if (rc == VM_SUCCESS)
            std::copy(work.begin(), work.end(), par7);
        else
            toollib::scrubNonFinite(par7);
        return rc;
    } catch (...) {
        toollib::scrubNonFinite(par7);
        return VM_ERROR;
    }
}

// All seven pointers are required, in the same order as par7.
TOOLLIB_API int VmFitSinglePeak(int n, const double *y, const double *x, int shape, double *offset,
                                double *slope, double *amplitude, double *widthLeft, double *widthRight,
                                double *position, double *mu)
{
    double *out[7] = {offset, slope, amplitude, widthLeft, widthRight, position, mu};
    for (double *p : out)
        if (!p)
            return VM_INVALID_PARAM;
    double par[7];
    for (int i = 0; i < 7; ++i)
        par[i] = *out[i];
    const int rc = VmFitSinglePeak2(n, y, x, shape, par);
    for (int i = 0; i < 7; ++i)
        *out[i] = par[i];
    return rc;
}

// Widths are used by absolute value. A zero width on the side of x contributes only the baseline.
// Any non-finite input or result gives 0.
TOOLLIB_API double VmEvalSinglePeak(double x, const double *par7)
{
    if (!par7 || !std::isfinite(x))
        return 0.0;
    for (int i = 0; i < 7; ++i)
        if (!std::isfinite(par7[i]))
            return 0.0;
    const double v = par7[0] + par7[1] * x +
                     par7[2] * toollib::peakValue(x - par7[5], std::abs(par7[3]), std::abs(par7[4]), par7[6]);
    return std::isfinite(v) ? v : 0.0;
}

} // extern "C"
