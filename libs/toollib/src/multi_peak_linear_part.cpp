// SPDX-License-Identifier: GPL-3.0-or-later
#include "multi_peak_linear_part.h"

#include "lm_solver.h"
#include "peak_shape.h"
#include "toollib_fit.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace toollib {

MultiPeakLinearPart::MultiPeakLinearPart(int n, const double *x, const double *y, int nbrPeaks,
                                         const double *positions, const double *common, int options)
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
    m_raw.resize(m_cols.size());
    m_work.resize(static_cast<std::size_t>(n));
    m_beta.resize(static_cast<std::size_t>(m_q));
    m_scale.resize(static_cast<std::size_t>(m_q));
    m_csum.resize(static_cast<std::size_t>(m_q));
    m_normal.resize(static_cast<std::size_t>(m_q) * m_q);
    m_rhs.resize(static_cast<std::size_t>(m_q));
}

bool MultiPeakLinearPart::solve(double wl, double wr, double mu, double shift, double *r)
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
    // The unscaled columns give the residuals at the end, independent of scaling and elimination.
    std::copy(m_cols.begin(), m_cols.end(), m_raw.begin());
    // Scale columns to unit length; a column without any weight in the range stays zero and
    // its coefficient comes out 0.
    std::vector<double> &scale = m_scale;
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
    std::vector<double> &target = m_work;
    std::copy(m_target.begin(), m_target.end(), target.begin());
    int eliminated = -1;
    std::vector<double> &csum = m_csum;
    std::fill(csum.begin(), csum.end(), 0.0);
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
    std::vector<double> &a = m_normal, &b = m_rhs;
    std::fill(a.begin(), a.end(), 0.0);
    std::fill(b.begin(), b.end(), 0.0);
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
        for (std::size_t i = 0; i < n; ++i)
            r[i] = -m_target[i];
        for (int j = 0; j < q; ++j) {
            const double bj = m_beta[j];
            if (bj == 0.0)
                continue;
            const double *col = &m_raw[j * n];
            for (std::size_t i = 0; i < n; ++i)
                r[i] += bj * col[i];
        }
    }
    for (double v : m_beta)
        if (!std::isfinite(v))
            return false;
    return true;
}

bool MultiPeakLinearPart::choleskyInPlace(std::vector<double> &a, std::vector<double> &b, int p)
{
    if (p < 0 || a.size() < size_t(p) * size_t(p) || b.size() < size_t(p))
        return false;
    return choleskySolveInPlace(a.data(), b.data(), p);
}

} // namespace toollib
