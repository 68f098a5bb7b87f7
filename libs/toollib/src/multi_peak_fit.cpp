// SPDX-License-Identifier: GPL-3.0-or-later
// Multi-peak fit: peaks at fixed positions share widths, shape, baseline and a common shift.
// The model is linear in the amplitudes and the baseline, so those are solved exactly for every
// trial of the few shared nonlinear parameters (variable projection); Levenberg-Marquardt moves
// only the shared ones. The fit therefore needs no start values for the amplitudes.
#include "lm_solver.h"
#include "multi_peak_linear_part.h"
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
// Limit on n*(q+1), checked before MultiPeakLinearPart allocates. n=10000 with q=2000 gives
// 20,010,000, which is over the limit and returns VM_NO_MEMORY.
constexpr double kMaxMatrixElements = 2e7;

// Index of each shared parameter in theta, or -1 when it is held at its start value. count is the
// number of free entries.
struct SharedLayout
{
    int widthLeft = -1, widthRight = -1, mu = -1, shift = -1;
    int count = 0;
};

// The model lmMinimize works on. Every evaluation re-solves the amplitudes and baseline through
// the shared linear part, so the residuals are always the projected ones.
class SharedModel
{
  public:
    SharedModel(MultiPeakLinearPart &linear, int n, const SharedLayout &layout, double wl, double wr,
                double mu, double shift, bool asymmetric, double widthScale)
        : m_linear(linear), m_n(n), m_layout(layout), m_wl(wl), m_wr(wr), m_mu(mu), m_shift(shift),
          m_asymmetric(asymmetric), m_widthScale(widthScale), m_shifted(static_cast<std::size_t>(n))
    {
    }

    int residualCount() const { return m_n; }

    void unpack(const double *theta, double &wl, double &wr, double &mu, double &shift) const
    {
        wl = m_layout.widthLeft >= 0 ? theta[m_layout.widthLeft] : m_wl;
        // In symmetric mode the right width follows the left, whether the left is free or fixed.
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
            // mu steps away from the nearer end so the probe stays within [0, 1]. shift uses a
            // step scaled to the width because it may start at 0. Widths take a relative step.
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
        return true; // the linear solution now belongs to the last probe; the caller solves again
    }

    void project(double *theta) const
    {
        // Keeps widths at least 1e-9 of the starting left width, and mu within [0, 1].
        const double minWidth = 1e-9 * m_widthScale;
        if (m_layout.widthLeft >= 0)
            theta[m_layout.widthLeft] = std::max(theta[m_layout.widthLeft], minWidth);
        if (m_layout.widthRight >= 0)
            theta[m_layout.widthRight] = std::max(theta[m_layout.widthRight], minWidth);
        if (m_layout.mu >= 0)
            theta[m_layout.mu] = std::clamp(theta[m_layout.mu], 0.0, 1.0);
    }

  private:
    // The caller reads beta from the same object after the fit, which is why it re-solves at the
    // final theta.
    MultiPeakLinearPart &m_linear;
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

// common holds offset, slope, left width, right width, mu and shift. It is read as the start
// values and overwritten with the result.
int multiPeakFit(int n, const double *x, const double *y, int nbrPeaks, double *positions, double *amplitudes,
                 double *common, int options)
{
    if (!x || !y || !positions || !amplitudes || !common)
        return VM_INVALID_PARAM;
    if (n < 3 || nbrPeaks < 1 || nbrPeaks > kMaxPeaks || options < 0 || options > 255)
        return VM_INVALID_PARAM;
    const int shape = options & VM_MPF_SHAPE_MASK;
    // Shape value 3 is rejected; 0 and 1 pin mu at 0 and 1, and 2 takes mu from common[4].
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
    // Linear unknowns: one amplitude per peak, plus offset and slope when the baseline is fitted.
    const int q = nbrPeaks + (fitBaseline ? 2 : 0);
    if (static_cast<double>(n) * (q + 1) > kMaxMatrixElements)
        return VM_NO_MEMORY;

    SharedLayout layout;
    // Free parameters are packed in the order left width, right width, mu, shift. An asymmetric
    // width fit with shift gives the indices 0, 1 and 2, and count 3.
    if (optWidth) {
        layout.widthLeft = layout.count++;
        if (asymmetric)
            layout.widthRight = layout.count++;
    }
    if (optShape)
        layout.mu = layout.count++;
    if (optShift)
        layout.shift = layout.count++;
    // The total constraint fixes one coefficient. The free unknowns must not outnumber the points.
    const int freeCount = q + layout.count - ((options & VM_MPF_CONSTRAIN_TOTAL) ? 1 : 0);
    if (freeCount > n)
        return VM_INVALID_VALUE;

    MultiPeakLinearPart linear(n, x, y, nbrPeaks, positions, common, options);
    std::array<double, kLmMaxParams> theta{};
    if (layout.widthLeft >= 0)
        theta[layout.widthLeft] = wl;
    if (layout.widthRight >= 0)
        theta[layout.widthRight] = wr;
    if (layout.mu >= 0)
        theta[layout.mu] = mu;
    if (layout.shift >= 0)
        theta[layout.shift] = common[5];

    // The starting left width sets the scale for the shift step and the width floor.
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
    // Widths over 100 times the x range are rejected as a diverged fit.
    if (!std::isfinite(fitWl) || !std::isfinite(fitWr) || !std::isfinite(fitMu) || !std::isfinite(fitShift) ||
        !(fitWl > 0.0) || !(fitWr > 0.0) || fitWl > 100.0 * range || fitWr > 100.0 * range)
        return VM_ERROR;
    const std::vector<double> &beta = linear.beta();
    for (int k = 0; k < nbrPeaks; ++k)
        amplitudes[k] = beta[k];
    if (fitBaseline) {
        const double slope = beta[nbrPeaks + 1];
        // The baseline was fitted in x - xCentre, so the offset is moved back to x = 0. Offset 10,
        // slope 2 and xCentre 5 give common[0] = 0.
        common[0] = beta[nbrPeaks] - slope * linear.xCentre();
        common[1] = slope;
    }
    common[2] = fitWl;
    // In symmetric mode the left width is written to both width slots.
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
    // Invalid input returns 0, the same as a zero model value.
    if (!common || !std::isfinite(x) || nbrPeaks < 0 || (nbrPeaks > 0 && (!positions || !amplitudes)))
        return 0.0;
    for (int i = 0; i < 6; ++i)
        if (!std::isfinite(common[i]))
            return 0.0;
    double v = common[0] + common[1] * x;
    // Width signs are ignored, so values copied from common work even if negative.
    const double wl = std::abs(common[2]), wr = std::abs(common[3]);
    for (int k = 0; k < nbrPeaks; ++k) {
        if (!std::isfinite(positions[k]) || !std::isfinite(amplitudes[k]))
            return 0.0;
        // Each peak is centred at its position plus the common shift, using the same peakValue as
        // the fit.
        v += amplitudes[k] * toollib::peakValue(x - (positions[k] + common[5]), wl, wr, common[4]);
    }
    return std::isfinite(v) ? v : 0.0;
}

} // extern "C"
