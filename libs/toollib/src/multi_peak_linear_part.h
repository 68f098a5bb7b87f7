// SPDX-License-Identifier: GPL-3.0-or-later
// The linear part of the multi-peak model: for given shared widths, shape and shift it solves the
// amplitudes (and the baseline when it is fitted) exactly by least squares, optionally under the
// total-intensity constraint.
#pragma once

#include <vector>

namespace toollib {

class MultiPeakLinearPart
{
  public:
    // Columns: one per peak, then offset and slope (about the middle of x) when options ask for
    // the baseline; without it the baseline of common[0], common[1] is taken off the data.
    MultiPeakLinearPart(int n, const double *x, const double *y, int nbrPeaks, const double *positions,
                        const double *common, int options);

    int columnCount() const { return m_q; }
    double xCentre() const { return m_xCentre; }
    const std::vector<double> &beta() const { return m_beta; }

    // Fills r = model - target (r may be null); false when the system cannot be solved.
    bool solve(double wl, double wr, double mu, double shift, double *r);

  private:
    static bool choleskyInPlace(std::vector<double> &a, std::vector<double> &b, int p);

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
    std::vector<double> m_cols; // column-major n x q, scaled and reduced while solving
    std::vector<double> m_raw;  // the same before scaling
    std::vector<double> m_beta;
    // work space of solve(), kept to avoid allocations in the fit's inner loop
    std::vector<double> m_work, m_scale, m_csum, m_normal, m_rhs;
};

} // namespace toollib
