// SPDX-License-Identifier: GPL-3.0-or-later
// Resolving-power model R(m) = R0 / (1 + exp((m0 - m) / dm)) and its least-squares fit.
#include "lm_solver.h"
#include "toollib_fit.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace toollib {
namespace {

// Logistic function without overflow for any argument.
double logistic(double z)
{
    // exp is only ever taken of a non-positive argument, so it cannot overflow. For z = -800,
    // exp(z) underflows to 0 and the result is 0, not inf / inf.
    if (z >= 0.0)
        return 1.0 / (1.0 + std::exp(-z));
    const double e = std::exp(z);
    return e / (1.0 + e);
}

// A zero dm is treated as a step: 0 below m0, R0 above it and R0/2 exactly at m0. A negative dm
// makes the curve fall with mass.
double resolution(double r0, double m0, double dm, double m)
{
    if (dm == 0.0)
        return m > m0 ? r0 : (m == m0 ? 0.5 * r0 : 0.0);
    return r0 * logistic((m - m0) / dm);
}

class ResolutionModel
{
  public:
    ResolutionModel(int n, const double *masses, const double *values) : m_n(n), m_m(masses), m_r(values) {}

    int residualCount() const { return m_n; }

    // The Jacobian is row-major n × 3. s(1 - s) is the logistic derivative. With z = (m - m0) /
    // dm, dz/dm0 = -1/dm and dz/ddm = -z/dm, which gives columns 1 and 2. dm = 0 returns false
    // because z would divide by zero.
    bool evaluate(const double *theta, double *r, double *jac) const
    {
        const double r0 = theta[0], m0 = theta[1], dm = theta[2];
        if (dm == 0.0)
            return false;
        for (int i = 0; i < m_n; ++i) {
            const double z = (m_m[i] - m0) / dm;
            const double s = logistic(z);
            r[i] = r0 * s - m_r[i];
            if (jac) {
                const double ds = s * (1.0 - s);
                jac[i * 3 + 0] = s;
                jac[i * 3 + 1] = -r0 * ds / dm;
                jac[i * 3 + 2] = -r0 * ds * z / dm;
            }
        }
        return true;
    }

    // No bounds are imposed on the parameters.
    void project(double *) const {}

  private:
    int m_n;
    const double *m_m;
    const double *m_r;
};

// Three parameters need at least three points, all values positive and at least two distinct
// masses. The caller's values are the start unless R0 ≤ 0, a value is non-finite or dm = 0.
// Otherwise the start is (max value, lowest mass, max(1, span / 10)); masses 100..1100 give dm =
// 100. Outputs change only on success.
int fitResolution(int n, const double *masses, const double *values, double *r0, double *m0, double *dm)
{
    if (!masses || !values || !r0 || !m0 || !dm)
        return VM_INVALID_PARAM;
    if (n < 3)
        return VM_INVALID_PARAM;
    double mMin = masses[0], mMax = masses[0], rMax = 0.0;
    for (int i = 0; i < n; ++i) {
        if (!std::isfinite(masses[i]) || !std::isfinite(values[i]) || !(values[i] > 0.0))
            return VM_INVALID_VALUE;
        mMin = std::min(mMin, masses[i]);
        mMax = std::max(mMax, masses[i]);
        rMax = std::max(rMax, values[i]);
    }
    if (!(mMax > mMin))
        return VM_INVALID_VALUE;
    std::array<double, 3> theta = {*r0, *m0, *dm};
    const bool startUsable = std::isfinite(theta[0]) && theta[0] > 0.0 && std::isfinite(theta[1]) &&
                             std::isfinite(theta[2]) && theta[2] != 0.0;
    if (!startUsable)
        theta = {rMax, mMin, std::max(1.0, (mMax - mMin) / 10.0)};
    ResolutionModel model(n, masses, values);
    const LmOutcome res = lmMinimize(model, theta.data(), 3, 500);
    if (!res.converged)
        return VM_ERROR;
    if (!std::isfinite(theta[0]) || !std::isfinite(theta[1]) || !std::isfinite(theta[2]) ||
        !(theta[0] > 0.0) || theta[2] == 0.0)
        return VM_ERROR;
    *r0 = theta[0];
    *m0 = theta[1];
    *dm = theta[2];
    return VM_SUCCESS;
}

} // namespace
} // namespace toollib

extern "C" {

TOOLLIB_API double VmEvalResolution(double R0, double m0, double dm, double mass)
{
    if (!std::isfinite(R0) || !std::isfinite(m0) || !std::isfinite(dm) || !std::isfinite(mass) || !(R0 > 0.0))
        return 0.0;
    const double r = toollib::resolution(R0, m0, dm, mass);
    return std::isfinite(r) ? r : 0.0;
}

// Any exception is reported as VM_NO_MEMORY.
TOOLLIB_API int VmFitResolution(int n, const double *masses, const double *resolutions, double *R0,
                                double *m0, double *dm)
{
    try {
        return toollib::fitResolution(n, masses, resolutions, R0, m0, dm);
    } catch (...) {
        return VM_NO_MEMORY;
    }
}

} // extern "C"
