// SPDX-License-Identifier: GPL-3.0-or-later
// Mass calibration: the six modes that map a sample index (timebin) to mass over charge and back,
// and their weighted least-squares fit to calibration points.
#include "gsl_error_guard.h"
#include "toollib_fit.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <gsl/gsl_errno.h>
#include <gsl/gsl_multifit.h>
#include <gsl/gsl_multifit_nlinear.h>
#include <memory>
#include <vector>

namespace toollib {
namespace {

// Number of calibration modes; valid mode numbers run from 0 to 5 and index kModes directly.
constexpr int kModeCount = 6;

// One row of the mode table: the formula text that VmGetMassCalibInfo hands out, and how many
// parameters the mode reads, checks and fits.
struct ModeInfo
{
    const char *text;
    int parameterCount;
};

// In each formula i is the timebin and m the mass; p1 to p5 are params[0] to params[4]. Mode 2 is
// the only one that is nonlinear in its parameters. Mode 4 is the only one written as m in terms
// of i.
constexpr std::array<ModeInfo, kModeCount> kModes = {{
    {"i = p1*sqrt(m) + p2", 2},
    {"i = p1*sqrt(m) + p2 + p3*m", 3},
    {"i = p1*m^p3 + p2", 3},
    {"i = p1*sqrt(m) + p2 + p3*m + p4*m^1.5", 4},
    {"m = (p1*i + p2 + p3*i^2)^2", 3},
    {"i = p1*sqrt(m) + p2 + p3*m + p4*m^1.5 + p5*m^2", 5},
}};

bool validMode(int mode)
{
    return mode >= 0 && mode < kModeCount;
}

// Only the first parameterCount entries are read, so a caller's buffer needs no more than that
// many values.
bool finiteParams(int mode, const double *p)
{
    for (int k = 0; k < kModes[mode].parameterCount; ++k)
        if (!std::isfinite(p[k]))
            return false;
    return true;
}

// Coefficients of i as a polynomial in s = sqrt(m) for the modes 0, 1, 3 and 5: c[0] + c[1] s + ...
int polynomialInRootMass(int mode, const double *p, std::array<double, 5> &c)
{
    // Slots past the mode's length stay 0, so evalPoly never reads stale coefficients.
    c.fill(0.0);
    // p2 is the constant term and p1 the coefficient of s. Mode 1 gives c = {p2, p1, p3}, so i =
    // p2 + p1 s + p3 s^2, because m = s^2.
    c[0] = p[1];
    c[1] = p[0];
    switch (mode) {
    case 0:
        return 2;
    case 1:
        c[2] = p[2];
        return 3;
    case 3:
        c[2] = p[2];
        c[3] = p[3];
        return 4;
    case 5:
        c[2] = p[2];
        c[3] = p[3];
        c[4] = p[4];
        return 5;
    default:
        // Modes 2 and 4 are not polynomials in sqrt(m); their callers handle them in their own
        // cases and never use this length.
        return 0;
    }
}

// Horner's scheme that carries the derivative along. For c = {1, 2, 3}, len 3, s = 2: k=2 gives
// v=3, d=0; k=1 gives d=3, v=8; k=0 gives d=14, v=17. That matches 1+4+12 and 2+12.
double evalPoly(const std::array<double, 5> &c, int len, double s, double *derivative)
{
    double v = 0.0, d = 0.0;
    for (int k = len - 1; k >= 0; --k) {
        d = d * s + v;
        v = v * s + c[k];
    }
    if (derivative)
        *derivative = d;
    return v;
}

// Root of a + b u + c u^2 = target on the branch that turns into the linear solution as c goes
// to 0 (the larger root when b = 0). False when there is no real root.
bool quadraticBranch(double a, double b, double c, double target, double &root)
{
    // Moves the target to the left side, which leaves a plain quadratic in u.
    const double k = a - target; // c u^2 + b u + k = 0
    // With c = 0 the equation is linear. With b = 0 as well it is constant, so no root is returned
    // even when k is 0.
    if (c == 0.0) {
        if (b == 0.0)
            return false;
        root = -k / b;
        return true;
    }
    const double disc = b * b - 4.0 * c * k;
    if (disc < 0.0)
        return false;
    // Here disc >= 0 means c*k <= 0, so -k/c >= 0. The max only absorbs rounding.
    if (b == 0.0) {
        root = std::sqrt(std::max(0.0, -k / c));
        return true;
    }
    // Cancellation-free form. The two roots are q/c and k/q, and k/q tends to -k/b as c goes to 0.
    // Example: a=0, b=2, c=1, target=3 gives k=-3, disc=16, q=-3, root=1, and 0+2+1 = 3.
    const double q = -0.5 * (b + std::copysign(std::sqrt(disc), b));
    if (q == 0.0)
        return false;
    root = k / q;
    return true;
}

// Root s >= 0 of the polynomial for the higher modes: bracket from the linear guess outwards,
// then safeguarded Newton. The branch followed is the one that starts at s = 0 in the direction
// of the leading slope p1.
double polynomialRoot(const std::array<double, 5> &c, int len, double target)
{
    // The sign of the first non-constant coefficient gives the branch direction. Multiplying by it
    // makes h rise from s = 0 along that branch.
    double sign = c[1] != 0.0 ? (c[1] > 0.0 ? 1.0 : -1.0) : 0.0;
    for (int k = 2; sign == 0.0 && k < len; ++k)
        if (c[k] != 0.0)
            sign = c[k] > 0.0 ? 1.0 : -1.0;
    // Every non-constant coefficient is 0: the curve is flat, and -1 signals "no root" to
    // tofToMass.
    if (sign == 0.0)
        return -1.0;
    auto h = [&](double s, double *d) {
        const double v = sign * (evalPoly(c, len, s, d) - target);
        if (d)
            *d *= sign;
        return v;
    };
    double lo = 0.0;
    const double h0 = h(0.0, nullptr);
    if (h0 > 0.0)
        return -1.0; // before mass 0
    if (h0 == 0.0)
        return 0.0;
    // The first upper guess is the mode-0 solution |(target - p2)/p1|, and never less than 1.
    double hi = c[1] != 0.0 ? std::max(std::abs((target - c[0]) / c[1]), 1.0) : 1.0;
    int grow = 0;
    // Doubles hi until h(hi) >= 0, so [lo, hi] brackets a sign change. After 200 doublings, or on
    // overflow, it gives up with -1.
    while (h(hi, nullptr) < 0.0) {
        lo = hi;
        hi *= 2.0;
        if (++grow > 200 || !std::isfinite(hi))
            return -1.0;
    }
    double s = 0.5 * (lo + hi);
    for (int it = 0; it < 200; ++it) {
        double d = 0.0;
        const double v = h(s, &d);
        if (v == 0.0)
            return s;
        // The bracket shrinks on every pass, so the Newton steps can never leave it.
        if (v < 0.0)
            lo = s;
        else
            hi = s;
        // A zero derivative, or a Newton step outside (lo, hi), falls back to bisection.
        double next = (d != 0.0) ? s - v / d : 0.5 * (lo + hi);
        if (!(next > lo && next < hi))
            next = 0.5 * (lo + hi);
        // Stops when the step or the bracket is within about two units of double rounding,
        // relative to its size.
        if (std::abs(next - s) <= 2e-16 * std::abs(next) || hi - lo <= 2e-16 * hi)
            return next;
        s = next;
    }
    // If 200 passes do not converge, the last iterate is returned as it is.
    return s;
}

// Inverts each mode from timebin to mass. A timebin with no solution on the branch gives mass 0.
double tofToMass(double i, int mode, const double *p)
{
    switch (mode) {
    // m = ((i - p2)/p1)^(1/p3). Example: p1=2, p2=10, p3=0.5, i=30 gives base 10 and m=100, and
    // 2*sqrt(100)+10 = 30.
    case 2: {
        if (p[0] == 0.0 || p[2] == 0.0)
            return 0.0;
        const double base = (i - p[1]) / p[0];
        if (!(base > 0.0))
            return 0.0;
        return std::pow(base, 1.0 / p[2]);
    }
    // The bracket is sqrt(m). A non-positive value is mapped to 0 rather than squared into a
    // positive mass.
    case 4: {
        const double root = p[0] * i + p[1] + p[2] * i * i;
        return root > 0.0 ? root * root : 0.0;
    }
    default: {
        std::array<double, 5> c;
        const int len = polynomialInRootMass(mode, p, c);
        double s;
        // Mode 0: s = (i - p2)/p1. With p1=2, p2=10, i=30 this gives s=10 and m=100.
        if (len == 2)
            s = c[1] != 0.0 ? (i - c[0]) / c[1] : -1.0;
        else if (len == 3) {
            if (!quadraticBranch(c[0], c[1], c[2], i, s))
                s = -1.0;
        } else
            s = polynomialRoot(c, len, i);
        // Covers the -1 "no root" result as well as roots at or below zero.
        return s > 0.0 ? s * s : 0.0;
    }
    }
}

double massToTof(double m, int mode, const double *p)
{
    // Negative masses are clamped to 0 before any root or power is taken.
    const double mass = m > 0.0 ? m : 0.0;
    switch (mode) {
    case 2:
        // Avoids pow(0, p3) for p3 <= 0, which is 1 or infinite.
        if (mass == 0.0 && p[2] <= 0.0)
            return 0.0;
        return p[0] * std::pow(mass, p[2]) + p[1];
    case 4: {
        double i = 0.0;
        // Solves p2 + p1 i + p3 i^2 = sqrt(m) for i on the branch that is linear when p3 = 0.
        // Example: p1=1, p2=0, p3=0, m=25 gives i=5.
        return quadraticBranch(p[1], p[0], p[2], std::sqrt(mass), i) ? i : 0.0;
    }
    default: {
        std::array<double, 5> c;
        const int len = polynomialInRootMass(mode, p, c);
        return evalPoly(c, len, std::sqrt(mass), nullptr);
    }
    }
}

// Deleters that let unique_ptr free the GSL objects on every return path.
struct MatrixDeleter
{
    void operator()(gsl_matrix *m) const { gsl_matrix_free(m); }
};
struct VectorDeleter
{
    void operator()(gsl_vector *v) const { gsl_vector_free(v); }
};
struct LinearWorkDeleter
{
    void operator()(gsl_multifit_linear_workspace *w) const { gsl_multifit_linear_free(w); }
};
struct NlinearWorkDeleter
{
    void operator()(gsl_multifit_nlinear_workspace *w) const { gsl_multifit_nlinear_free(w); }
};
using MatrixPtr = std::unique_ptr<gsl_matrix, MatrixDeleter>;
using VectorPtr = std::unique_ptr<gsl_vector, VectorDeleter>;

// One calibration point whose weight is already positive and, within massCalibrate, relative to
// the largest weight.
struct Point
{
    double mass, timebin, weight;
};

// Basis of the linear modes: the fitted value is sum_k params[k] * basis_k.
void linearBasis(int mode, const Point &pt, double *row, double &target)
{
    // Mode 4 regresses sqrt(m) on i, with the row {i, 1, i^2} in the order p1, p2, p3.
    const double s = std::sqrt(pt.mass);
    if (mode == 4) {
        const double i = pt.timebin;
        row[0] = i;
        row[1] = 1.0;
        row[2] = i * i;
        target = s;
        return;
    }
    // The other linear modes regress i on {s, 1, s^2, s^3, s^4}, cut to the parameter count. Mode
    // 3 with m=4 gives s=2 and the row {2, 1, 4, 8}.
    row[0] = s;
    row[1] = 1.0;
    double power = s;
    for (int k = 2; k < kModes[mode].parameterCount; ++k) {
        power *= s;
        row[k] = power;
    }
    target = pt.timebin;
}

// Weighted least squares over linearBasis, solved by truncated SVD on scaled columns. Coefficients
// are returned in the unscaled basis.
int fitLinear(int mode, const std::vector<Point> &pts, double *out)
{
    const std::size_t n = pts.size();
    const std::size_t p = static_cast<std::size_t>(kModes[mode].parameterCount);
    MatrixPtr x(gsl_matrix_alloc(n, p));
    VectorPtr y(gsl_vector_alloc(n)), w(gsl_vector_alloc(n)), c(gsl_vector_alloc(p));
    MatrixPtr cov(gsl_matrix_alloc(p, p));
    std::unique_ptr<gsl_multifit_linear_workspace, LinearWorkDeleter> work(gsl_multifit_linear_alloc(n, p));
    // A failed allocation of any GSL object gives VM_NO_MEMORY.
    if (!x || !y || !w || !c || !cov || !work)
        return VM_NO_MEMORY;
    // Columns are scaled to a largest value of 1 so that the rank test sees their shape, not
    // their magnitude (sqrt(m) and m^2 differ by many orders).
    std::vector<double> colScale(p, 0.0);
    std::vector<double> row(p);
    for (std::size_t r = 0; r < n; ++r) {
        double target;
        linearBasis(mode, pts[r], row.data(), target);
        for (std::size_t k = 0; k < p; ++k) {
            gsl_matrix_set(x.get(), r, k, row[k]);
            colScale[k] = std::max(colScale[k], std::abs(row[k]));
        }
        gsl_vector_set(y.get(), r, target);
        gsl_vector_set(w.get(), r, pts[r].weight);
    }
    for (std::size_t k = 0; k < p; ++k) {
        // An all-zero column cannot be scaled and carries no information.
        if (!(colScale[k] > 0.0))
            return VM_INVALID_VALUE;
        for (std::size_t r = 0; r < n; ++r)
            gsl_matrix_set(x.get(), r, k, gsl_matrix_get(x.get(), r, k) / colScale[k]);
    }
    double chisq = 0.0;
    std::size_t rank = 0;
    // Singular values below 1e-12 relative to the largest are discarded. A rank below p means the
    // points cannot separate the terms, for example too few distinct masses.
    const int status = gsl_multifit_wlinear_tsvd(x.get(), w.get(), y.get(), 1e-12, c.get(), cov.get(), &chisq,
                                                 &rank, work.get());
    if (status != GSL_SUCCESS)
        return VM_ERROR;
    if (rank < p)
        return VM_INVALID_VALUE;
    for (std::size_t k = 0; k < p; ++k) {
        // Undoes the column scaling. A column scaled by 100 that got coefficient 3 yields 0.03.
        out[k] = gsl_vector_get(c.get(), k) / colScale[k];
        if (!std::isfinite(out[k]))
            return VM_ERROR;
    }
    return VM_SUCCESS;
}

// Mode 2, i = p1*m^p3 + p2: residuals sqrt(w) (model - i) with the analytic Jacobian.
int powerResiduals(const gsl_vector *par, void *data, gsl_vector *f)
{
    // data is the point vector that fitPower stores in fdf.params.
    const auto &pts = *static_cast<const std::vector<Point> *>(data);
    const double p1 = gsl_vector_get(par, 0), p2 = gsl_vector_get(par, 1), p3 = gsl_vector_get(par, 2);
    for (std::size_t r = 0; r < pts.size(); ++r) {
        const double v = p1 * std::pow(pts[r].mass, p3) + p2 - pts[r].timebin;
        // Scaling by sqrt(w) makes the sum of squares the weighted sum w*(model - i)^2.
        gsl_vector_set(f, r, std::sqrt(pts[r].weight) * v);
    }
    return GSL_SUCCESS;
}

// Derivatives of the unweighted model are m^p3, 1 and p1*m^p3*ln(m). Masses are positive, so the
// log is defined.
int powerJacobian(const gsl_vector *par, void *data, gsl_matrix *jac)
{
    const auto &pts = *static_cast<const std::vector<Point> *>(data);
    const double p1 = gsl_vector_get(par, 0), p3 = gsl_vector_get(par, 2);
    for (std::size_t r = 0; r < pts.size(); ++r) {
        const double sw = std::sqrt(pts[r].weight);
        const double mp = std::pow(pts[r].mass, p3);
        gsl_matrix_set(jac, r, 0, sw * mp);
        gsl_matrix_set(jac, r, 1, sw);
        gsl_matrix_set(jac, r, 2, sw * p1 * mp * std::log(pts[r].mass));
    }
    return GSL_SUCCESS;
}

int fitPower(const std::vector<Point> &pts, double *out)
{
    // A three-parameter curve needs at least three distinct masses; repeated masses add no shape.
    std::size_t distinct = 0;
    {
        std::vector<double> masses;
        for (const Point &pt : pts)
            masses.push_back(pt.mass);
        std::sort(masses.begin(), masses.end());
        distinct = static_cast<std::size_t>(std::unique(masses.begin(), masses.end()) - masses.begin());
    }
    if (distinct < 3)
        return VM_INVALID_VALUE;
    // Start from the square-root law.
    double start[2];
    // Mode 0 is mode 2 with p3 = 0.5, so its fit gives p1 and p2 for that start.
    const int rc = fitLinear(0, pts, start);
    if (rc != VM_SUCCESS)
        return rc;
    const std::size_t n = pts.size();
    gsl_multifit_nlinear_fdf fdf{};
    fdf.f = powerResiduals;
    fdf.df = powerJacobian;
    fdf.fvv = nullptr;
    fdf.n = n;
    fdf.p = 3;
    // GSL takes a void pointer; both callbacks only read the points.
    fdf.params = const_cast<std::vector<Point> *>(&pts);
    gsl_multifit_nlinear_parameters params = gsl_multifit_nlinear_default_parameters();
    std::unique_ptr<gsl_multifit_nlinear_workspace, NlinearWorkDeleter> work(
        gsl_multifit_nlinear_alloc(gsl_multifit_nlinear_trust, &params, n, 3));
    VectorPtr x0(gsl_vector_alloc(3));
    if (!work || !x0)
        return VM_NO_MEMORY;
    gsl_vector_set(x0.get(), 0, start[0]);
    gsl_vector_set(x0.get(), 1, start[1]);
    gsl_vector_set(x0.get(), 2, 0.5);
    if (gsl_multifit_nlinear_init(x0.get(), &fdf, work.get()) != GSL_SUCCESS)
        return VM_ERROR;
    int info = 0;
    // At most 200 iterations, with step, gradient and function tolerances of 1e-12.
    const int status =
        gsl_multifit_nlinear_driver(200, 1e-12, 1e-12, 1e-12, nullptr, nullptr, &info, work.get());
    // GSL_ENOPROG means no further progress was possible, so the current position is kept as the
    // result.
    if (status != GSL_SUCCESS && status != GSL_ENOPROG)
        return VM_ERROR;
    const gsl_vector *sol = gsl_multifit_nlinear_position(work.get());
    for (std::size_t k = 0; k < 3; ++k) {
        out[k] = gsl_vector_get(sol, k);
        if (!std::isfinite(out[k]))
            return VM_ERROR;
    }
    // p1 or p3 equal to 0 would make tofToMass return 0 for every timebin.
    if (out[0] == 0.0 || out[2] == 0.0)
        return VM_ERROR;
    return VM_SUCCESS;
}

int massCalibrate(int mode, int n, const double *masses, const double *timebins, const double *weights,
                  int *nbrParams, double *params)
{
    if (!validMode(mode) || !nbrParams)
        return VM_INVALID_PARAM;
    const int needed = kModes[mode].parameterCount;
    // nbrParams is in and out: the buffer capacity goes in, the needed count comes out even when
    // the call fails. Mode 3 with capacity 2 writes 4 and returns VM_SIZE.
    const int capacity = *nbrParams;
    *nbrParams = needed;
    if (!params || capacity < needed)
        return VM_SIZE;
    if (n < 0 || (n > 0 && (!masses || !timebins)))
        return VM_INVALID_PARAM;
    std::vector<Point> pts;
    pts.reserve(static_cast<std::size_t>(n));
    for (int k = 0; k < n; ++k) {
        // Without a weights array every point has weight 1.
        const double w = weights ? weights[k] : 1.0;
        if (!std::isfinite(w) || w < 0.0)
            return VM_INVALID_VALUE;
        // Zero-weight points are skipped and do not count toward the needed number of points.
        if (w == 0.0)
            continue;
        // A peak position at or before the first sample is never a measured one (an unset
        // point), and mass 0 or below has no place on the mass axis.
        if (!std::isfinite(masses[k]) || !std::isfinite(timebins[k]) || !(masses[k] > 0.0) ||
            !(timebins[k] > 0.0))
            return VM_INVALID_VALUE;
        pts.push_back({masses[k], timebins[k], w});
    }
    if (pts.size() < static_cast<std::size_t>(needed))
        return VM_INVALID_VALUE;
    // Relative weights keep the fit the same whatever the weights' unit.
    double wMax = 0.0;
    // Every kept weight is positive, so wMax > 0. The weights {2, 4} become {0.5, 1}.
    for (const Point &pt : pts)
        wMax = std::max(wMax, pt.weight);
    for (Point &pt : pts)
        pt.weight /= wMax;
    GslErrorGuard guard;
    // Holds more than the largest parameter count, which is 5.
    std::array<double, 8> result{};
    const int rc = mode == 2 ? fitPower(pts, result.data()) : fitLinear(mode, pts, result.data());
    if (rc != VM_SUCCESS)
        return rc;
    // Only the mode's own parameters are written to the caller's buffer.
    std::copy(result.begin(), result.begin() + needed, params);
    return VM_SUCCESS;
}

} // namespace
} // namespace toollib

extern "C" {

TOOLLIB_API double VmTof2Mass(double timebin, int mode, const double *params)
{
    // Invalid input returns 0, the same value as "no mass for this timebin".
    if (!toollib::validMode(mode) || !params || !std::isfinite(timebin) ||
        !toollib::finiteParams(mode, params))
        return 0.0;
    const double m = toollib::tofToMass(timebin, mode, params);
    return std::isfinite(m) ? m : 0.0;
}

TOOLLIB_API double VmMass2Tof(double mass, int mode, const double *params)
{
    if (!toollib::validMode(mode) || !params || !std::isfinite(mass) || !toollib::finiteParams(mode, params))
        return 0.0;
    const double i = toollib::massToTof(mass, mode, params);
    return std::isfinite(i) ? i : 0.0;
}

TOOLLIB_API int VmGetMassCalibInfo(int mode, char *text, int *nbrParams)
{
    if (!toollib::validMode(mode))
        return VM_INVALID_PARAM;
    // text needs room for 256 bytes: at most 255 characters are copied, plus the terminator.
    // Either output pointer may be null.
    if (text) {
        const char *src = toollib::kModes[mode].text;
        const std::size_t len = std::min<std::size_t>(std::strlen(src), 255);
        std::memcpy(text, src, len);
        text[len] = '\0';
    }
    if (nbrParams)
        *nbrParams = toollib::kModes[mode].parameterCount;
    return VM_SUCCESS;
}

TOOLLIB_API int VmMassCalibrate(int mode, int n, const double *masses, const double *timebins,
                                const double *weights, int *nbrParams, double *params, void *reserved1,
                                void *reserved2)
{
    (void)reserved1;
    (void)reserved2;
    // Any exception, such as a failed vector allocation, is reported as VM_NO_MEMORY.
    try {
        return toollib::massCalibrate(mode, n, masses, timebins, weights, nbrParams, params);
    } catch (...) {
        return VM_NO_MEMORY;
    }
}

} // extern "C"
