// SPDX-License-Identifier: GPL-3.0-or-later
// Multi-peak fit: peaks at fixed positions share widths, shape, baseline and a common shift.
// The model is linear in the amplitudes and the baseline, so those are solved exactly for every
// trial of the few shared nonlinear parameters (variable projection); Levenberg-Marquardt moves
// only the shared ones. The fit therefore needs no start values for the amplitudes.
#include "lm_solver.h"
#include "peak_shape.h"
#include "toollib_fit.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <vector>

namespace toollib {
namespace {

constexpr int kMaxIterations = 200;
constexpr int kMaxPeaks = 2000;
constexpr double kMaxMatrixElements = 2e7;

struct SharedLayout
{
    int widthLeft = -1, widthRight = -1, mu = -1, shift = -1;
    int count = 0;
};

// Solves the linear part for given shared parameters. Columns: one per peak, then offset and
// slope (about the middle of x) when the baseline is fitted.
class LinearPart
{
  public:
    LinearPart(int n, const double *x, const double *y, int nbrPeaks, const double *positions,
               const double *common, int options)
        : m_n(n), m_x(x), m_nbrPeaks(nbrPeaks), m_positions(positions)
    {
        m_fitBaseline = (options & VM_MPF_FIT_BASELINE) != 0;
        m_constrain = (options & VM_MPF_CONSTRAIN_TOTAL) != 0;
        m_q = nbrPeaks + (m_fitBaseline ? 2 : 0);
        double xMin = x[0], xMax = x[0];
        for (int i = 1; i < n; ++i) {
            xMin = std::min(xMin, x[i]);
            xMax = std::max(xMax, x[i]);
        }
        m_xCentre = 0.5 * (xMin + xMax);
        m_spacing = (xMax - xMin) / (n - 1);
        m_target.resize(static_cast<std::size_t>(n));
        for (int i = 0; i < n; ++i)
            m_target[i] = m_fitBaseline ? y[i] : y[i] - (common[0] + common[1] * x[i]);
        m_cols.resize(static_cast<std::size_t>(n) * m_q);
        m_beta.resize(static_cast<std::size_t>(m_q));
    }

    int columnCount() const { return m_q; }
    double xCentre() const { return m_xCentre; }
    const std::vector<double> &beta() const { return m_beta; }

    // Fills r = model - target; false when the system cannot be solved.
    bool solve(double wl, double wr, double mu, double shift, double *r)
    {
        const std::size_t n = static_cast<std::size_t>(m_n);
        for (int k = 0; k < m_nbrPeaks; ++k) {
            double *col = &m_cols[k * n];
            const double centre = m_positions[k] + shift;
            for (std::size_t i = 0; i < n; ++i)
                col[i] = peakValue(m_x[i] - centre, wl, wr, mu);
        }
        if (m_fitBaseline) {
            double *c0 = &m_cols[m_nbrPeaks * n];
            double *c1 = &m_cols[(m_nbrPeaks + 1) * n];
            for (std::size_t i = 0; i < n; ++i) {
                c0[i] = 1.0;
                c1[i] = m_x[i] - m_xCentre;
            }
        }
        const int q = m_q;
        // A peak whose profile inside the range has less than 1e-3 of the norm it would have if it
        // lay fully inside (its centre well outside the range) cannot be measured: its column is
        // dropped and its amplitude comes out 0, instead of a huge value fitted to the noise at
        // the range's edge. The full norm^2 is about 0.75 FWHM / spacing for every shape.
        const double fullNorm2 = 0.75 * 0.5 * (wl + wr) / m_spacing;
        for (int k = 0; k < m_nbrPeaks; ++k) {
            double *col = &m_cols[k * n];
            double s = 0.0;
            for (std::size_t i = 0; i < n; ++i)
                s += col[i] * col[i];
            if (s < 1e-6 * fullNorm2)
                std::fill(col, col + n, 0.0);
        }
        // Scale columns to unit length; a column without any weight in the range stays zero and
        // its coefficient comes out 0.
        std::vector<double> scale(static_cast<std::size_t>(q), 0.0);
        for (int j = 0; j < q; ++j) {
            double s = 0.0;
            const double *col = &m_cols[j * n];
            for (std::size_t i = 0; i < n; ++i)
                s += col[i] * col[i];
            s = std::sqrt(s);
            scale[j] = s;
            if (s > 0.0) {
                double *c = &m_cols[j * n];
                for (std::size_t i = 0; i < n; ++i)
                    c[i] /= s;
            }
        }
        std::vector<double> target = m_target;
        int eliminated = -1;
        std::vector<double> csum(static_cast<std::size_t>(q), 0.0);
        double total = 0.0;
        if (m_constrain) {
            // Sum of the model over the points equals the sum of the data: eliminate the
            // coefficient with the largest weight in that sum.
            for (std::size_t i = 0; i < n; ++i)
                total += m_target[i];
            for (int j = 0; j < q; ++j) {
                const double *col = &m_cols[j * n];
                double s = 0.0;
                for (std::size_t i = 0; i < n; ++i)
                    s += col[i];
                csum[j] = s;
                if (eliminated < 0 || std::abs(s) > std::abs(csum[eliminated]))
                    eliminated = j;
            }
            if (eliminated < 0 || !(std::abs(csum[eliminated]) > 1e-12))
                return false;
            const double *ce = &m_cols[eliminated * n];
            const double ratioT = total / csum[eliminated];
            for (std::size_t i = 0; i < n; ++i)
                target[i] -= ce[i] * ratioT;
            for (int j = 0; j < q; ++j) {
                if (j == eliminated)
                    continue;
                const double ratio = csum[j] / csum[eliminated];
                double *c = &m_cols[j * n];
                for (std::size_t i = 0; i < n; ++i)
                    c[i] -= ce[i] * ratio;
            }
        }
        // Normal equations of the scaled columns with a tiny ridge: coefficients the data do not
        // determine go to 0 instead of making the system singular.
        std::vector<double> a(static_cast<std::size_t>(q) * q, 0.0), b(static_cast<std::size_t>(q), 0.0);
        for (int j = 0; j < q; ++j) {
            if (j == eliminated)
                continue;
            const double *cj = &m_cols[j * n];
            double s = 0.0;
            for (std::size_t i = 0; i < n; ++i)
                s += cj[i] * target[i];
            b[j] = s;
            for (int k = 0; k <= j; ++k) {
                if (k == eliminated)
                    continue;
                const double *ck = &m_cols[k * n];
                double t = 0.0;
                for (std::size_t i = 0; i < n; ++i)
                    t += cj[i] * ck[i];
                a[j * q + k] = t;
                a[k * q + j] = t;
            }
        }
        double maxDiag = 1.0;
        for (int j = 0; j < q; ++j)
            maxDiag = std::max(maxDiag, a[j * q + j]);
        for (int j = 0; j < q; ++j)
            a[j * q + j] += (j == eliminated ? 1.0 : 1e-12 * maxDiag);
        if (!choleskyInPlace(a, b, q))
            return false;
        if (eliminated >= 0) {
            double s = total;
            for (int j = 0; j < q; ++j)
                if (j != eliminated)
                    s -= csum[j] * b[j];
            b[eliminated] = s / csum[eliminated];
        }
        for (int j = 0; j < q; ++j)
            m_beta[j] = scale[j] > 0.0 ? b[j] / scale[j] : 0.0;
        if (r) {
            // Residuals from the unscaled model, so that they do not depend on the elimination.
            for (std::size_t i = 0; i < n; ++i) {
                double f = 0.0;
                for (int k = 0; k < m_nbrPeaks; ++k)
                    f += m_beta[k] * peakValue(m_x[i] - (m_positions[k] + shift), wl, wr, mu);
                if (m_fitBaseline)
                    f += m_beta[m_nbrPeaks] + m_beta[m_nbrPeaks + 1] * (m_x[i] - m_xCentre);
                r[i] = f - m_target[i];
            }
        }
        for (double v : m_beta)
            if (!std::isfinite(v))
                return false;
        return true;
    }

  private:
    static bool choleskyInPlace(std::vector<double> &a, std::vector<double> &b, int p)
    {
        for (int j = 0; j < p; ++j) {
            double d = a[j * p + j];
            for (int k = 0; k < j; ++k)
                d -= a[j * p + k] * a[j * p + k];
            if (!(d > 0.0) || !std::isfinite(d))
                return false;
            d = std::sqrt(d);
            a[j * p + j] = d;
            for (int i = j + 1; i < p; ++i) {
                double s = a[i * p + j];
                for (int k = 0; k < j; ++k)
                    s -= a[i * p + k] * a[j * p + k];
                a[i * p + j] = s / d;
            }
        }
        for (int i = 0; i < p; ++i) {
            double s = b[i];
            for (int k = 0; k < i; ++k)
                s -= a[i * p + k] * b[k];
            b[i] = s / a[i * p + i];
        }
        for (int i = p - 1; i >= 0; --i) {
            double s = b[i];
            for (int k = i + 1; k < p; ++k)
                s -= a[k * p + i] * b[k];
            b[i] = s / a[i * p + i];
        }
        return true;
    }

    int m_n;
    const double *m_x;
    int m_nbrPeaks;
    const double *m_positions;
    bool m_fitBaseline = false;
    bool m_constrain = false;
    int m_q = 0;
    double m_xCentre = 0.0;
    double m_spacing = 1.0;
    std::vector<double> m_target;
    std::vector<double> m_cols; // column-major n x q
    std::vector<double> m_beta;
};

class SharedModel
{
  public:
    SharedModel(LinearPart &linear, int n, const SharedLayout &layout, double wl, double wr, double mu,
                double shift, bool asymmetric, double widthScale)
        : m_linear(linear), m_n(n), m_layout(layout), m_wl(wl), m_wr(wr), m_mu(mu), m_shift(shift),
          m_asymmetric(asymmetric), m_widthScale(widthScale), m_shifted(static_cast<std::size_t>(n))
    {
    }

    int residualCount() const { return m_n; }

    void unpack(const double *theta, double &wl, double &wr, double &mu, double &shift) const
    {
        wl = m_layout.widthLeft >= 0 ? theta[m_layout.widthLeft] : m_wl;
        wr = m_layout.widthRight >= 0 ? theta[m_layout.widthRight] : (m_asymmetric ? m_wr : wl);
        mu = m_layout.mu >= 0 ? theta[m_layout.mu] : m_mu;
        shift = m_layout.shift >= 0 ? theta[m_layout.shift] : m_shift;
    }

    bool evaluate(const double *theta, double *r, double *jac)
    {
        double wl, wr, mu, shift;
        unpack(theta, wl, wr, mu, shift);
        if (!(wl > 0.0) || !(wr > 0.0))
            return false;
        if (!m_linear.solve(wl, wr, mu, shift, r))
            return false;
        if (!jac)
            return true;
        // Forward differences of the projected residuals; the shared parameters are few.
        const int p = m_layout.count;
        std::array<double, kLmMaxParams> t{};
        for (int j = 0; j < p; ++j) {
            std::copy(theta, theta + p, t.begin());
            double h;
            if (j == m_layout.mu)
                h = t[j] > 0.5 ? -1e-7 : 1e-7;
            else if (j == m_layout.shift)
                h = 1e-7 * m_widthScale;
            else
                h = 1e-7 * std::abs(t[j]);
            t[j] += h;
            unpack(t.data(), wl, wr, mu, shift);
            if (!m_linear.solve(wl, wr, mu, shift, m_shifted.data()))
                return false;
            for (int i = 0; i < m_n; ++i)
                jac[static_cast<std::size_t>(i) * p + j] = (m_shifted[i] - r[i]) / h;
        }
        unpack(theta, wl, wr, mu, shift);
        return m_linear.solve(wl, wr, mu, shift, nullptr); // leave the solution of theta behind
    }

    void project(double *theta) const
    {
        const double minWidth = 1e-9 * m_widthScale;
        if (m_layout.widthLeft >= 0)
            theta[m_layout.widthLeft] = std::max(theta[m_layout.widthLeft], minWidth);
        if (m_layout.widthRight >= 0)
            theta[m_layout.widthRight] = std::max(theta[m_layout.widthRight], minWidth);
        if (m_layout.mu >= 0)
            theta[m_layout.mu] = std::clamp(theta[m_layout.mu], 0.0, 1.0);
    }

  private:
    LinearPart &m_linear;
    int m_n;
    SharedLayout m_layout;
    double m_wl, m_wr, m_mu, m_shift;
    bool m_asymmetric;
    double m_widthScale;
    std::vector<double> m_shifted;
};

bool finiteArray(const double *v, int n)
{
    for (int i = 0; i < n; ++i)
        if (!std::isfinite(v[i]))
            return false;
    return true;
}

int multiPeakFit(int n, const double *x, const double *y, int nbrPeaks, double *positions, double *amplitudes,
                 double *common, int options)
{
    if (!x || !y || !positions || !amplitudes || !common)
        return VM_INVALID_PARAM;
    if (n < 3 || nbrPeaks < 1 || nbrPeaks > kMaxPeaks || options < 0 || options > 255)
        return VM_INVALID_PARAM;
    const int shape = options & VM_MPF_SHAPE_MASK;
    if (shape == 3)
        return VM_INVALID_PARAM;
    if (!finiteArray(x, n) || !finiteArray(y, n) || !finiteArray(positions, nbrPeaks) ||
        !finiteArray(amplitudes, nbrPeaks) || !finiteArray(common, 6))
        return VM_INVALID_VALUE;
    const bool asymmetric = (options & VM_MPF_ASYMMETRIC) != 0;
    const bool optWidth = (options & VM_MPF_FIT_WIDTH) != 0;
    const bool optShape = (options & VM_MPF_FIT_SHAPE) != 0 && shape == 2;
    const bool optShift = (options & VM_MPF_FIT_SHIFT) != 0;
    const bool fitBaseline = (options & VM_MPF_FIT_BASELINE) != 0;
    const double wl = common[2];
    const double wr = asymmetric ? common[3] : common[2];
    if (!(wl > 0.0) || !(wr > 0.0))
        return VM_INVALID_VALUE;
    double mu = shape == 0 ? 0.0 : (shape == 1 ? 1.0 : common[4]);
    if (mu < 0.0 || mu > 1.0)
        return VM_INVALID_VALUE;
    double xMin = x[0], xMax = x[0];
    for (int i = 1; i < n; ++i) {
        xMin = std::min(xMin, x[i]);
        xMax = std::max(xMax, x[i]);
    }
    if (!(xMax > xMin))
        return VM_INVALID_VALUE;
    const int q = nbrPeaks + (fitBaseline ? 2 : 0);
    if (static_cast<double>(n) * (q + 1) > kMaxMatrixElements)
        return VM_NO_MEMORY;

    SharedLayout layout;
    if (optWidth) {
        layout.widthLeft = layout.count++;
        if (asymmetric)
            layout.widthRight = layout.count++;
    }
    if (optShape)
        layout.mu = layout.count++;
    if (optShift)
        layout.shift = layout.count++;
    const int freeCount = q + layout.count - ((options & VM_MPF_CONSTRAIN_TOTAL) ? 1 : 0);
    if (freeCount > n)
        return VM_INVALID_VALUE;

    LinearPart linear(n, x, y, nbrPeaks, positions, common, options);
    std::array<double, kLmMaxParams> theta{};
    if (layout.widthLeft >= 0)
        theta[layout.widthLeft] = wl;
    if (layout.widthRight >= 0)
        theta[layout.widthRight] = wr;
    if (layout.mu >= 0)
        theta[layout.mu] = mu;
    if (layout.shift >= 0)
        theta[layout.shift] = common[5];

    SharedModel model(linear, n, layout, wl, wr, mu, common[5], asymmetric, wl);
    double fitWl = wl, fitWr = wr, fitMu = mu, fitShift = common[5];
    if (layout.count > 0) {
        const LmOutcome res = lmMinimize(model, theta.data(), layout.count, kMaxIterations, 1e-10, 1e-14);
        if (!res.converged)
            return VM_ERROR;
        model.unpack(theta.data(), fitWl, fitWr, fitMu, fitShift);
        if (!linear.solve(fitWl, fitWr, fitMu, fitShift, nullptr))
            return VM_ERROR;
    } else if (!linear.solve(wl, wr, mu, common[5], nullptr)) {
        return VM_ERROR;
    }
    const double range = xMax - xMin;
    if (!std::isfinite(fitWl) || !std::isfinite(fitWr) || !std::isfinite(fitMu) || !std::isfinite(fitShift) ||
        !(fitWl > 0.0) || !(fitWr > 0.0) || fitWl > 100.0 * range || fitWr > 100.0 * range)
        return VM_ERROR;
    const std::vector<double> &beta = linear.beta();
    for (int k = 0; k < nbrPeaks; ++k)
        amplitudes[k] = beta[k];
    if (fitBaseline) {
        const double slope = beta[nbrPeaks + 1];
        common[0] = beta[nbrPeaks] - slope * linear.xCentre();
        common[1] = slope;
    }
    common[2] = fitWl;
    common[3] = asymmetric ? fitWr : fitWl;
    common[4] = fitMu;
    common[5] = fitShift;
    return VM_SUCCESS;
}

} // namespace
} // namespace toollib

extern "C" {

TOOLLIB_API int VmMultiPeakFit(int n, const double *x, const double *y, int nbrPeaks, double *positions,
                               double *amplitudes, double *common, int options)
{
    try {
        return toollib::multiPeakFit(n, x, y, nbrPeaks, positions, amplitudes, common, options);
    } catch (...) {
        return VM_NO_MEMORY;
    }
}

TOOLLIB_API double VmEvalMultiPeak(double x, int nbrPeaks, const double *positions, const double *amplitudes,
                                   const double *common)
{
    if (!common || !std::isfinite(x) || nbrPeaks < 0 || (nbrPeaks > 0 && (!positions || !amplitudes)))
        return 0.0;
    for (int i = 0; i < 6; ++i)
        if (!std::isfinite(common[i]))
            return 0.0;
    double v = common[0] + common[1] * x;
    const double wl = std::abs(common[2]), wr = std::abs(common[3]);
    for (int k = 0; k < nbrPeaks; ++k) {
        if (!std::isfinite(positions[k]) || !std::isfinite(amplitudes[k]))
            return 0.0;
        v += amplitudes[k] * toollib::peakValue(x - (positions[k] + common[5]), wl, wr, common[4]);
    }
    return std::isfinite(v) ? v : 0.0;
}

} // extern "C"
