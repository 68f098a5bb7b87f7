/* SPDX-License-Identifier: GPL-3.0-or-later */
/* Mass calibration, resolving-power model, single-peak and multi-peak fits of the tool library.
   Every int result is 4 (VM_SUCCESS) on success, 9 (VM_SIZE) for an answered size query, another
   code from corvix_types.h on failure. Calls that return a double give 0 for input they cannot
   evaluate; none of them ever returns NaN or infinity. docs/toollib-fits.md holds the details. */
#pragma once

#include "corvix_types.h"

#ifndef TOOLLIB_API
#if defined(__GNUC__)
#define TOOLLIB_API __attribute__((visibility("default")))
#else
#define TOOLLIB_API
#endif
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Mass calibration -------------------------------------------------------------------------
   i = sample index (timebin, fractional), m = mass over charge (Th), p1.. = params[0]..
     mode 0  i = p1*sqrt(m) + p2                              2 parameters, linear
     mode 1  i = p1*sqrt(m) + p2 + p3*m                       3 parameters, linear
     mode 2  i = p1*m^p3 + p2                                 3 parameters, nonlinear
     mode 3  i = p1*sqrt(m) + p2 + p3*m + p4*m^1.5            4 parameters, linear
     mode 4  m = (p1*i + p2 + p3*i^2)^2                       3 parameters, linear in sqrt(m)
     mode 5  i = p1*sqrt(m) + p2 + p3*m + p4*m^1.5 + p5*m^2   5 parameters, linear
   Masses below 0 do not exist: VmMass2Tof treats a negative mass as 0, and VmTof2Mass gives 0 for
   indices before the one of mass 0. Unknown modes, a null or non-finite parameter set and an
   index or mass that the mode cannot map give 0. Within the valid range the two calls are inverse
   to each other to rounding. */
TOOLLIB_API double VmTof2Mass(double timebin, int mode, const double *params);
TOOLLIB_API double VmMass2Tof(double mass, int mode, const double *params);

/* Mode description (text of at most 255 characters plus NUL into a 256-byte buffer; text may be
   null) and parameter count. VM_INVALID_PARAM for an unknown mode. */
TOOLLIB_API int VmGetMassCalibInfo(int mode, char *text, int *nbrParams);

/* Weighted least-squares fit of a calibration to n points (mass, timebin, weight). weights may be
   null (all 1); points of weight 0 do not count. *nbrParams holds the capacity of params on input
   and the mode's parameter count on output; a capacity below the count (or params null) answers
   VM_SIZE without fitting. Too few points, equal masses, masses or timebins <= 0, negative or non-finite
   values: VM_INVALID_VALUE; a fit that does not converge: VM_ERROR. params are written only on success.
   reserved1 and reserved2 are not used; pass null. */
TOOLLIB_API int VmMassCalibrate(int mode, int n, const double *masses, const double *timebins,
                                const double *weights, int *nbrParams, double *params, void *reserved1,
                                void *reserved2);

/* ---- Resolving power --------------------------------------------------------------------------
   R(m) = R0 / (1 + exp((m0 - m) / dm)): rises from low values at small masses to R0 above m0 over
   a mass scale dm; dm = 0 is the step at m0. Non-finite input or R0 <= 0 gives 0. */
TOOLLIB_API double VmEvalResolution(double R0, double m0, double dm, double mass);

/* Least-squares fit of R0, m0 and dm (start values in, results out) to n >= 3 points.
   Results are written only on success. */
TOOLLIB_API int VmFitResolution(int n, const double *masses, const double *resolutions, double *R0,
                                double *m0, double *dm);

/* ---- Single peak ------------------------------------------------------------------------------
   Shape code: shape (0 Gaussian, 1 Lorentzian, 2 pseudo-Voigt) + 3 (fit the linear baseline)
   + 6 (asymmetric: separate left and right widths), 0..11; -1 is the three-point apex estimate
   around the largest value. Record of 7 doubles: baseline offset, baseline slope, amplitude,
   left FWHM, right FWHM, position, Lorentzian fraction mu; widths and position in units of x.
   y(x) = offset + slope*x + amplitude*((1-mu)*G(x) + mu*L(x)) with
   G = exp(-4 ln2 (x-position)^2 / w^2), L = 1 / (1 + 4 (x-position)^2 / w^2),
   w = left FWHM for x < position, else right FWHM. Area = amplitude * (wl+wr)/2 *
   (1.0644670194312262 + 0.5063293073636704*mu).
   Without the baseline flag the baseline stays at the offset and slope passed in. The values
   passed in serve as start values when they can start a fit and describe the data at least as
   well as an estimate made from the data; otherwise the estimate is used. On failure the record keeps its
   input values (non-finite ones become 0). */
TOOLLIB_API int VmFitSinglePeak(int n, const double *y, const double *x, int shape, double *offset,
                                double *slope, double *amplitude, double *widthLeft, double *widthRight,
                                double *position, double *mu);
TOOLLIB_API int VmFitSinglePeak2(int n, const double *y, const double *x, int shape, double *par7);
/* Value of the record's peak at x; a null record or non-finite values give 0. */
TOOLLIB_API double VmEvalSinglePeak(double x, const double *par7);

/* ---- Multi-peak fit ---------------------------------------------------------------------------
   Peaks k share widths and shape: y(x) = offset + slope*x + sum_k amplitude_k *
   P(x - (position_k + shift); widthLeft, widthRight, mu). common[6]: offset, slope, widthLeft,
   widthRight, mu (Lorentzian fraction), shift. Options: */
enum {
    VM_MPF_SHAPE_MASK = 3,       /* 0 Gaussian, 1 Lorentzian, 2 pseudo-Voigt */
    VM_MPF_ASYMMETRIC = 4,       /* separate left and right width */
    VM_MPF_FIT_BASELINE = 8,     /* optimise offset and slope (else kept as passed) */
    VM_MPF_FIT_WIDTH = 16,       /* optimise the common width(s) */
    VM_MPF_FIT_SHAPE = 32,       /* optimise mu (pseudo-Voigt only) */
    VM_MPF_FIT_SHIFT = 64,       /* optimise the common shift */
    VM_MPF_CONSTRAIN_TOTAL = 128 /* sum of the model over the points equals the sum of y */
};
/* Amplitudes are always fitted; positions are the model's fixed peak positions (only the common
   shift moves them) and come back unchanged. On success common[3] = common[2] for symmetric
   peaks and common[4] = 0 (Gaussian) or 1 (Lorentzian), so that VmEvalMultiPeak reproduces the
   fit. On failure nothing is written. x before y. */
TOOLLIB_API int VmMultiPeakFit(int n, const double *x, const double *y, int nbrPeaks, double *positions,
                               double *amplitudes, double *common, int options);
TOOLLIB_API double VmEvalMultiPeak(double x, int nbrPeaks, const double *positions, const double *amplitudes,
                                   const double *common);

#ifdef __cplusplus
}
#endif
