// SPDX-License-Identifier: GPL-3.0-or-later
// The peak profile shared by the single- and multi-peak fits: a pseudo-Voigt (Gaussian and
// Lorentzian of the same full width at half maximum, mixed by the Lorentzian fraction mu), with
// its own width on each side of the position.
#pragma once

#include <cmath>

namespace toollib {

inline constexpr double kLn2 = 0.69314718055994530942;
inline constexpr double kGaussAreaFactor = 1.0644670194312262;   // sqrt(pi / (4 ln 2))
inline constexpr double kLorentzAreaFactor = 1.5707963267948966; // pi / 2

struct PeakValue
{
    double s = 0.0;     // profile value, 1 at the position
    double dsdt = 0.0;  // derivative by t = 4 (x - position)^2 / w^2
    double dsdmu = 0.0; // derivative by mu
};

// Profile at distance d from the position for full width w (w != 0).
inline PeakValue peakProfile(double d, double w, double mu)
{
    const double t = 4.0 * d * d / (w * w);
    // Pure shapes skip the other half's transcendental work.
    const double g = mu < 1.0 ? std::exp(-kLn2 * t) : 0.0;
    const double l = mu > 0.0 ? 1.0 / (1.0 + t) : 0.0;
    PeakValue v;
    v.s = (1.0 - mu) * g + mu * l;
    v.dsdt = -(1.0 - mu) * kLn2 * g - mu * l * l;
    v.dsdmu = (mu > 0.0 ? l : 1.0 / (1.0 + t)) - (mu < 1.0 ? g : std::exp(-kLn2 * t));
    return v;
}

// Profile value only; a zero width contributes nothing.
inline double peakValue(double d, double wl, double wr, double mu)
{
    const double w = d < 0.0 ? wl : wr;
    if (w == 0.0)
        return 0.0;
    const double t = 4.0 * d * d / (w * w);
    return (1.0 - mu) * std::exp(-kLn2 * t) + mu / (1.0 + t);
}

inline double peakAreaFactor(double mu)
{
    return kGaussAreaFactor + (kLorentzAreaFactor - kGaussAreaFactor) * mu;
}

} // namespace toollib
