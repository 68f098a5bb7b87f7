#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Single-peak fits of the tool library against scipy.optimize.curve_fit on the same noisy data.

Writes the data sets, runs the library through toollib_fit_peer_run, fits the same sets with
curve_fit from the same start values and prints, per shape, the time per fit of both (scipy with
its default tolerances and with tight ones) and their ratio, the largest relative difference of
the peak parameters (amplitude, position, width, Lorentzian fraction) against the tight scipy
fit, the largest difference of the baseline at the window's middle relative to the amplitude, and
the largest relative difference of the sum of squared residuals (negative: ours lower).

The baseline offset is the value at x = 0, a thousand samples away from the data, and the slope
is barely determined by 41 noisy points: along that direction the cost is flat to 1e-11, so both
fitters stop at slightly different offsets and slopes of the same cost. The baseline is therefore
compared where the data are."""
import os
import struct
import subprocess
import sys
import tempfile
import time

import numpy as np
from scipy.optimize import curve_fit

LN2 = np.log(2.0)
POINTS = 41
SETS = 200


def profile(x, amp, pos, w, mu):
    t = 4.0 * (x - pos) ** 2 / (w * w)
    return amp * ((1.0 - mu) * np.exp(-LN2 * t) + mu / (1.0 + t))


# shape code, name, model, indices of the fitted values in the 7-value record
CASES = [
    (0, "Gaussian", lambda x, a, p, w: profile(x, a, p, w, 0.0), [2, 5, 3]),
    (1, "Lorentzian", lambda x, a, p, w: profile(x, a, p, w, 1.0), [2, 5, 3]),
    (2, "pseudo-Voigt", lambda x, a, p, w, mu: profile(x, a, p, w, mu), [2, 5, 3, 6]),
    (3, "Gaussian+baseline", lambda x, a, p, w, b0, b1: b0 + b1 * x + profile(x, a, p, w, 0.0), [2, 5, 3, 0, 1]),
    (5, "pseudo-Voigt+baseline",
     lambda x, a, p, w, mu, b0, b1: b0 + b1 * x + profile(x, a, p, w, mu), [2, 5, 3, 6, 0, 1]),
]


def make_sets(code, rng):
    sets = []
    for _ in range(SETS):
        pos = 1000.0 + rng.uniform(-2.0, 2.0)
        amp = rng.uniform(500.0, 5000.0)
        w = rng.uniform(3.0, 6.0)
        mu = 0.0 if code % 3 == 0 else (1.0 if code % 3 == 1 else rng.uniform(0.2, 0.8))
        b0, b1 = (rng.uniform(20.0, 80.0), rng.uniform(-0.02, 0.02)) if code // 3 == 1 else (0.0, 0.0)
        x = np.arange(POINTS, dtype=float) + np.floor(pos) - POINTS // 2
        y = b0 + b1 * x + profile(x, amp, pos, w, mu)
        y = y + rng.normal(0.0, 1.0, POINTS) * np.sqrt(np.abs(y) + 10.0)
        # Shared start values from a crude look at the data, as a caller would make them.
        k = int(np.argmax(y))
        base = float(np.min(y)) if code // 3 == 1 else 0.0
        start = [base, 0.0, float(y[k] - base), 4.5, 4.5, float(x[k]), 0.5 if code % 3 == 2 else mu]
        sets.append((x, y, start))
    return sets


def run_library(build, code, sets, repeats, tmp):
    inp, out = os.path.join(tmp, "in.bin"), os.path.join(tmp, "out.bin")
    with open(inp, "wb") as f:
        f.write(struct.pack("<4i", len(sets), POINTS, code, repeats))
        for x, y, start in sets:
            f.write(np.asarray(start, dtype="<f8").tobytes())
            f.write(x.astype("<f8").tobytes())
            f.write(y.astype("<f8").tobytes())
    exe = os.path.join(build, "bench", "toollib_fit_peer_run")
    micros = float(subprocess.run([exe, inp, out], check=True, capture_output=True, text=True).stdout)
    res = np.fromfile(out, dtype="<f8").reshape(len(sets), 8)
    return micros, res


def run_scipy(model, idx, sets, **tol):
    results = []
    t0 = time.perf_counter()
    for x, y, start in sets:
        p0 = [start[i] for i in idx]
        popt, _ = curve_fit(model, x, y, p0=p0, **tol)
        results.append(popt)
    return (time.perf_counter() - t0) * 1e6 / len(sets), results


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build"
    rng = np.random.default_rng(20261213)
    print(f"{'shape':<22} {'ours us':>8} {'scipy us':>9} {'ratio':>6} {'tight us':>9} {'ratio':>6} "
          f"{'peak rel':>9} {'base/amp':>9} {'cost rel':>9} {'failed':>6}")
    with tempfile.TemporaryDirectory() as tmp:
        for code, name, model, idx in CASES:
            sets = make_sets(code, rng)
            ours, res = run_library(build, code, sets, 50, tmp)
            t_default, _ = run_scipy(model, idx, sets)
            t_tight, ref = run_scipy(model, idx, sets, ftol=1e-15, xtol=1e-15, gtol=1e-15, maxfev=20000)
            peak, base, cost, failed = 0.0, 0.0, 0.0, 0
            for (x, y, _), row, popt in zip(sets, res, ref):
                if row[0] != 4:
                    failed += 1
                    continue
                ours_p = [row[1 + i] for i in idx]
                for j, i in enumerate(idx):
                    if i in (2, 3, 5, 6):
                        ref_v = abs(popt[j]) if i == 3 else popt[j]  # the width enters squared
                        peak = max(peak, abs(ours_p[j] - ref_v) / max(abs(ref_v), 1e-300))
                if 0 in idx:
                    xm = 0.5 * (x[0] + x[-1])
                    j0, j1 = idx.index(0), idx.index(1)
                    diff = (ours_p[j0] + ours_p[j1] * xm) - (popt[j0] + popt[j1] * xm)
                    base = max(base, abs(diff) / abs(popt[idx.index(2)]))
                c_ours = np.sum((model(x, *ours_p) - y) ** 2)
                c_ref = np.sum((model(x, *popt) - y) ** 2)
                rel = c_ours / c_ref - 1.0
                cost = rel if abs(rel) > abs(cost) else cost
            print(f"{name:<22} {ours:8.2f} {t_default:9.1f} {t_default / ours:6.1f} {t_tight:9.1f} "
                  f"{t_tight / ours:6.1f} {peak:9.1e} {base:9.1e} {cost:9.1e} {failed:6d}")

if __name__ == "__main__":
    main()
