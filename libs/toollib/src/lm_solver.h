// SPDX-License-Identifier: GPL-3.0-or-later
// A small dense Levenberg-Marquardt minimiser for the library's fits with a handful of parameters.
// The peak fits run thousands of times per second, so the solver keeps everything in fixed-size
// arrays and lets the model fill the residuals and the Jacobian in one pass.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <vector>

namespace toollib {

inline constexpr int kLmMaxParams = 8;

struct LmOutcome
{
    bool converged = false; // stopped by a convergence test, not by the iteration limit
    int iterations = 0;
    double cost = 0.0; // sum of squared residuals at the result
};

// Solves A x = b for a symmetric positive definite p x p matrix (row-major): A is overwritten by
// its Cholesky factor, b by x. Returns false when the matrix is not positive definite.
inline bool choleskySolveInPlace(double *a, double *b, int p)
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

// The same on a copy of A; b becomes x.
inline bool choleskySolve(std::array<double, kLmMaxParams * kLmMaxParams> a,
                          std::array<double, kLmMaxParams> &b, int p)
{
    return choleskySolveInPlace(a.data(), b.data(), p);
}

// Model concept:
//   int residualCount() const;
//   bool evaluate(const double *theta, double *r, double *jac);  // jac (n x p, row-major) may be null
//   void project(double *theta) const;                            // keeps parameters in their domain
// evaluate returns false when the parameters cannot be evaluated (treated as a failed step).
template <class Model>
LmOutcome lmMinimize(Model &model, double *theta, int p, int maxIterations, double xtol = 1e-12,
                     double ftol = 1e-13)
{
    LmOutcome out;
    const int n = model.residualCount();
    if (p < 1 || p > kLmMaxParams || n < 1)
        return out;
    std::vector<double> r(static_cast<std::size_t>(n)), rTry(static_cast<std::size_t>(n)),
        jac(static_cast<std::size_t>(n) * static_cast<std::size_t>(p));
    std::array<double, kLmMaxParams * kLmMaxParams> a{};
    std::array<double, kLmMaxParams> g{}, step{}, trial{};

    auto sumSq = [](const std::vector<double> &v) {
        double s = 0.0;
        for (double e : v)
            s += e * e;
        return s;
    };
    auto buildNormal = [&]() {
        a.fill(0.0);
        g.fill(0.0);
        for (int i = 0; i < n; ++i) {
            const double *row = &jac[static_cast<std::size_t>(i) * p];
            for (int j = 0; j < p; ++j) {
                g[j] += row[j] * r[i];
                for (int k = 0; k <= j; ++k)
                    a[j * p + k] += row[j] * row[k];
            }
        }
        for (int j = 0; j < p; ++j)
            for (int k = 0; k < j; ++k)
                a[k * p + j] = a[j * p + k];
    };

    if (!model.evaluate(theta, r.data(), jac.data()))
        return out;
    double cost = sumSq(r);
    if (!std::isfinite(cost))
        return out;
    buildNormal();
    double maxDiag = 0.0;
    for (int j = 0; j < p; ++j)
        maxDiag = std::max(maxDiag, a[j * p + j]);
    double mu = 1e-3; // relative to the diagonal, see the damping below
    double nu = 2.0;

    for (int it = 0; it < maxIterations; ++it) {
        out.iterations = it + 1;
        if (cost == 0.0) {
            out.converged = true;
            break;
        }
        // Marquardt scaling by the diagonal, with a floor so that a parameter without influence
        // still gets a bounded step.
        auto damped = a;
        for (int j = 0; j < p; ++j) {
            const double d = std::max(a[j * p + j], 1e-12 * maxDiag + 1e-300);
            damped[j * p + j] += mu * d;
        }
        // Parameters that the step would push out of their domain are held at the boundary and
        // the step is solved again for the others (an active set), so that a fit whose optimum
        // lies on a bound converges instead of zig-zagging along it.
        std::array<bool, kLmMaxParams> held{};
        std::array<double, kLmMaxParams> heldStep{};
        bool solved = false;
        for (int pass = 0; pass <= p; ++pass) {
            auto m = damped;
            for (int i = 0; i < p; ++i) {
                if (held[i]) {
                    for (int k = 0; k < p; ++k)
                        m[i * p + k] = m[k * p + i] = 0.0;
                    m[i * p + i] = 1.0;
                }
            }
            for (int i = 0; i < p; ++i) {
                if (held[i]) {
                    step[i] = heldStep[i];
                    continue;
                }
                double rhs = -g[i];
                for (int k = 0; k < p; ++k)
                    if (held[k])
                        rhs -= damped[i * p + k] * heldStep[k];
                step[i] = rhs;
            }
            if (!choleskySolve(m, step, p))
                break;
            for (int j = 0; j < p; ++j)
                trial[j] = theta[j] + step[j];
            model.project(trial.data());
            bool changed = false;
            for (int j = 0; j < p; ++j) {
                if (!held[j] && trial[j] != theta[j] + step[j]) {
                    held[j] = true;
                    heldStep[j] = trial[j] - theta[j];
                    changed = true;
                }
            }
            if (!changed) {
                solved = true;
                break;
            }
        }
        if (!solved) {
            mu *= nu;
            nu *= 2.0;
            if (mu > 1e30)
                break;
            continue;
        }
        bool smallStep = true;
        for (int j = 0; j < p; ++j)
            if (std::abs(trial[j] - theta[j]) > xtol * (std::abs(theta[j]) + xtol))
                smallStep = false;
        // A step that changes the linearised residuals by less than 1e-9 of their size is lost in
        // rounding of the cost, whatever the parameters' scale.
        double stepEffect = 0.0;
        for (int j = 0; j < p; ++j)
            for (int k = 0; k < p; ++k)
                stepEffect += (trial[j] - theta[j]) * a[j * p + k] * (trial[k] - theta[k]);
        if (stepEffect <= 1e-18 * cost)
            smallStep = true;
        double predicted = 0.0; // predicted reduction of the linearised model
        for (int j = 0; j < p; ++j) {
            const double dj = trial[j] - theta[j];
            double ad = 0.0;
            for (int k = 0; k < p; ++k)
                ad += a[j * p + k] * (trial[k] - theta[k]);
            predicted -= dj * (2.0 * g[j] + ad);
        }
        const bool ok = model.evaluate(trial.data(), rTry.data(), nullptr);
        const double costTry = ok ? sumSq(rTry) : INFINITY;
        if (ok && std::isfinite(costTry) && costTry < cost) {
            const double reduction = cost - costTry;
            for (int j = 0; j < p; ++j)
                theta[j] = trial[j];
            const double rho = predicted > 0.0 ? reduction / predicted : 0.5;
            const double f = 1.0 - std::pow(2.0 * rho - 1.0, 3);
            mu *= std::max(1.0 / 3.0, f);
            nu = 2.0;
            if (!model.evaluate(theta, r.data(), jac.data()))
                break;
            cost = sumSq(r);
            buildNormal();
            if (smallStep || reduction <= ftol * cost) {
                out.converged = true;
                break;
            }
        } else {
            if (smallStep) {
                // No step of meaningful size lowers the cost: we sit at the minimum.
                out.converged = true;
                break;
            }
            mu *= nu;
            nu *= 2.0;
            if (mu > 1e30) {
                out.converged = true;
                break;
            }
        }
    }
    out.cost = cost;
    return out;
}

} // namespace toollib
