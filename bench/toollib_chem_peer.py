# SPDX-License-Identifier: GPL-3.0-or-later
# Chemistry calls of the tool library against numpy peers doing the same work on the same input,
# timed in this one process, interleaved, medians (ratio = numpy / library):
#  - mass decomposition over CHNOPS at 5 ppm: numpy enumeration with C looped, N, O, P and S as
#    one vectorised grid and H solved; when the library cuts its list at 10 000 the peer keeps the
#    10 000 closest too, and both lists are compared composition by composition;
#  - isotope patterns: numpy with the same binomial walk, binary powers, pruning and merging; the
#    outputs are compared peak by peak; timed in CPU time of the thread (both run in it), which a
#    busy machine disturbs less than the wall clock, with the spread of the pairwise ratios; glibc's
#    trim and mmap thresholds fixed first, so that neither side's page faults depend on the other;
#  - the isotope pattern's work bound: the time the library takes to give up (code 11) on the
#    largest isotope-rich formulas, and one large formula that stays inside the bound (no peer).
import ctypes
import math
import os
import sys
import time

import numpy as np

BUILD = sys.argv[1] if len(sys.argv) > 1 else "build"
lib = ctypes.CDLL(os.path.join(BUILD, "libs", "toollib", "libcorvix_toollib.so"))
c_int_p = ctypes.POINTER(ctypes.c_int)
c_dbl_p = ctypes.POINTER(ctypes.c_double)
lib.VmDecomposeMass.argtypes = [ctypes.c_double, ctypes.c_double, ctypes.c_int, c_dbl_p, ctypes.c_char_p,
                                ctypes.c_int, c_int_p, c_int_p, c_dbl_p, c_dbl_p, c_int_p]
lib.VmGetComposition.argtypes = [ctypes.c_int, ctypes.c_char_p, c_int_p, c_dbl_p, c_dbl_p]
lib.VmGetIsotopePattern.argtypes = [ctypes.c_char_p, ctypes.c_double, c_int_p, c_dbl_p, c_dbl_p]
lib.VmGetElementInfo.argtypes = [ctypes.c_int, ctypes.c_char_p, ctypes.c_char_p, c_int_p, c_dbl_p, c_dbl_p,
                                 c_int_p]
VM_SUCCESS, VM_SIZE, VM_TIMEOUT, VM_LIST_CUT = 4, 9, 11, 12
MAX_RESULTS = 10000


# ---- mass decomposition --------------------------------------------------------------------
SYMBOLS = ["C", "H", "N", "O", "P", "S"]
MASSES = [12.0, 1.00782503207, 14.0030740048, 15.9949146196, 30.97376151, 31.972071]
LABELS = b"C\0H\0N\0O\0P\0S\0"


class DecomposePeer:
    """Grid of N, O, P, S counts sorted by mass, built per call (the library also starts from
    nothing on each call); per carbon count the grid part below the window, H solved from the rest."""

    def build(self, high):
        # grown one element at a time, dropping partial sums past the window at each step
        mass = np.zeros(1)
        counts = np.zeros((1, 0), np.int32)
        for m in MASSES[2:]:
            k = np.arange(int(high // m) + 1)
            grown = mass[:, None] + k[None, :] * m
            rows, cols = np.nonzero(grown <= high)
            mass = grown[rows, cols]
            counts = np.hstack((counts[rows], k[cols, None].astype(np.int32)))
        order = np.argsort(mass, kind="stable")
        self.counts = counts[order]
        self.mass = mass[order]

    def run(self, target, tol):
        mc, mh = MASSES[0], MASSES[1]
        lo, hi = target - tol, target + tol
        self.build(hi)
        found_counts, found_mass = [], []
        for c in range(int(hi // mc) + 1):
            base = c * mc
            end = np.searchsorted(self.mass, hi - base, side="right")
            rest = base + self.mass[:end]
            h = np.ceil((lo - rest) / mh)
            np.maximum(h, 0, out=h)
            total = rest + h * mh
            ok = total <= hi
            # the window is narrower than one H: at most one H count per cell
            if ok.any():
                idx = np.nonzero(ok)[0]
                cnt = np.empty((idx.size, 6), np.int32)
                cnt[:, 0] = c
                cnt[:, 1] = h[idx]
                cnt[:, 2:] = self.counts[idx]
                found_counts.append(cnt)
        if not found_counts:
            return np.empty((0, 6), np.int32), np.empty(0), 0
        counts = np.concatenate(found_counts)
        # the exact mass in block order, as the library sums it
        mass = np.zeros(len(counts))
        for i in range(6):
            mass += counts[:, i] * MASSES[i]
        ok = np.abs(mass - target) <= tol
        counts, mass = counts[ok], mass[ok]
        total = len(counts)
        if total > MAX_RESULTS:
            keep = np.argpartition(np.abs(mass - target), MAX_RESULTS - 1)[:MAX_RESULTS]
            counts, mass = counts[keep], mass[keep]
        return counts, mass, total


def hill(counts):
    return "".join(s + (str(n) if n > 1 else "") for s, n in zip(SYMBOLS, counts) if n > 0)


def library_decompose(target, tol):
    n = ctypes.c_int(0)
    arr = (ctypes.c_double * 6)(*MASSES)
    rc = lib.VmDecomposeMass(target, tol, 6, arr, LABELS, 0, None, None, None, None, ctypes.byref(n))
    return rc, n.value


def library_compositions(n):
    out = set()
    buf = ctypes.create_string_buffer(256)
    length, mass, err = ctypes.c_int(256), ctypes.c_double(), ctypes.c_double()
    for i in range(n):
        length.value = 256
        lib.VmGetComposition(i, buf, ctypes.byref(length), ctypes.byref(mass), ctypes.byref(err))
        out.add(buf.value.decode())
    return out


def interleaved_cpu(a, b, min_s=0.6, max_runs=31):
    """CPU and wall times (ms) of a and b run alternately after one warm-up call each: lists of
    (cpu, wall) per run. The CPU time is the calling thread's, so other load on the machine
    stretches it far less than the wall time."""
    a()
    b()
    ta, tb = [], []
    start = time.perf_counter()
    while len(ta) < max_runs and (len(ta) < 5 or time.perf_counter() - start < min_s):
        for f, t in ((a, ta), (b, tb)):
            c, w = time.thread_time(), time.perf_counter()
            f()
            t.append(((time.thread_time() - c) * 1e3, (time.perf_counter() - w) * 1e3))
    return ta, tb


def decomposition():
    print("mass decomposition over CHNOPS, 5 ppm (ratio = numpy / library; thread CPU time, medians of")
    print("interleaved runs, [quartiles]; wall = ratio of the wall-time medians); load average %.2f %.2f %.2f"
          % os.getloadavg())
    print("%8s %8s %9s %22s %22s %7s %6s  %s" % ("mass", "results", "peer found", "library ms cpu", "numpy ms cpu",
                                                  "ratio", "wall", "check"))
    for target in (100.0371, 200.0371, 500.0371, 1000.0371):
        tol = target * 5e-6
        peer = DecomposePeer()
        state = {}

        def ours():
            state["lib"] = library_decompose(target, tol)

        def theirs():
            state["peer"] = peer.run(target, tol)

        t_lib, t_peer = interleaved_cpu(ours, theirs)
        lib_cpu = np.percentile([t[0] for t in t_lib], [25, 50, 75])
        peer_cpu = np.percentile([t[0] for t in t_peer], [25, 50, 75])
        wall = float(np.median([t[1] for t in t_peer])) / float(np.median([t[1] for t in t_lib]))
        rc, n = state["lib"]
        counts, _, total = state["peer"]
        want = {hill(c) for c in counts}
        got = library_compositions(n)
        if got == want:
            check = "same compositions"
        else:
            check = "MISMATCH: %d missing, %d extra" % (len(want - got), len(got - want))
        if rc == VM_LIST_CUT:
            check += "; list cut at %d of %d (both keep the closest)" % (MAX_RESULTS, total)
        print("%8.1f %8d %9d %8.3f [%5.3f-%5.3f] %8.3f [%5.3f-%5.3f] %6.1fx %5.1fx  %s"
              % (target, n, total, lib_cpu[1], lib_cpu[0], lib_cpu[2], peer_cpu[1], peer_cpu[0], peer_cpu[2],
                 peer_cpu[1] / lib_cpu[1], wall, check))


# ---- isotope patterns ----------------------------------------------------------------------
PRUNE = 1e-13
KEEP = 1e-9


def element(z):
    n = ctypes.c_int(0)
    lib.VmGetElementInfo(z, None, None, ctypes.byref(n), None, None, None)
    m = (ctypes.c_double * n.value)()
    a = (ctypes.c_double * n.value)()
    lib.VmGetElementInfo(z, None, None, ctypes.byref(n), m, a, None)
    m, a = np.array(m), np.array(a)
    ok = a > 0
    return m[ok], a[ok] / a.sum()


def merge(m, p, d):
    order = np.argsort(m, kind="stable")
    m, p = m[order], p[order]
    if m.size < 2:
        return m, p
    starts = np.concatenate(([0], np.nonzero(np.diff(m) >= d)[0] + 1))
    ps = np.add.reduceat(p, starts)
    ms = np.add.reduceat(m * p, starts) / ps
    return ms, ps


def settle(m, p, d):
    m, p = merge(m, p, d)
    keep = p >= PRUNE * p.max()
    return m[keep], p[keep]


def convolve(a, b, d):
    (ma, pa), (mb, pb) = a, b
    limit = PRUNE * pa.max() * pb.max()
    p = np.multiply.outer(pa, pb)
    ok = p >= limit
    m = np.add.outer(ma, mb)[ok]
    return settle(m, p[ok], d)


def binomial(m, p, n, d):
    mode = min(max(int(math.floor((n + 1) * p[1])), 0), n)
    k = np.arange(n + 1, dtype=float)
    logp = (math.lgamma(n + 1) - np.array([math.lgamma(x + 1) + math.lgamma(n - x + 1) for x in k])
            + k * math.log(p[1]) + (n - k) * math.log(p[0]))
    rel = logp - logp[mode]
    ok = rel >= math.log(PRUNE)
    prob = np.exp(rel[ok])
    return settle((n - k[ok]) * m[0] + k[ok] * m[1], prob / prob.sum(), d)


def power(single, n, d):
    m, p = single
    if m.size == 2:
        return binomial(m, p, n, d)
    base = single
    result = (np.array([0.0]), np.array([1.0]))
    while n > 0:
        if n & 1:
            result = convolve(result, base, d)
        n >>= 1
        if n > 0:
            base = convolve(base, base, d)
    return result


def numpy_pattern(parts, singles, d):
    factors = sorted((power(singles[z], n, d) for z, n in parts), key=lambda f: f[0].size)
    result = (np.array([0.0]), np.array([1.0]))
    for f in factors:
        result = convolve(result, f, d)
    m, p = merge(*result, d)
    keep = p >= KEEP * p.max()
    m, p = m[keep], p[keep]
    return m, 100.0 * p / p.max()


def library_pattern(formula, d):
    one = ctypes.c_int(0)
    lib.VmGetIsotopePattern(b"H", 0.0, ctypes.byref(one), None, None)  # defeats the kept last pattern
    n = ctypes.c_int(0)
    rc = lib.VmGetIsotopePattern(formula, d, ctypes.byref(n), None, None)
    if rc != VM_SIZE:
        return rc, np.empty(0), np.empty(0)
    # numpy arrays filled in place (the usual way to hand arrays to a C library)
    m = np.empty(n.value)
    a = np.empty(n.value)
    rc = lib.VmGetIsotopePattern(formula, d, ctypes.byref(n), m.ctypes.data_as(c_dbl_p), a.ctypes.data_as(c_dbl_p))
    return rc, m, a


def pin_allocator():
    """glibc gives freed memory back to the system and moves its mmap threshold after what was freed
    last, so whether the peer's large temporaries fault their pages in again on every call depended
    on what the library had allocated before (a third more numpy time in one build than in another).
    Fixed thresholds keep freed memory in the process for both sides, whatever the other did."""
    try:
        libc = ctypes.CDLL("libc.so.6")
        m_trim_threshold, m_mmap_threshold = -1, -3
        return libc.mallopt(m_trim_threshold, 1 << 30) == 1 and libc.mallopt(m_mmap_threshold, 32 << 20) == 1
    except (OSError, AttributeError):
        return False


def isotope_patterns():
    pinned = pin_allocator()
    cases = [
        (b"C254H377N65O75S6", [(6, 254), (1, 377), (7, 65), (8, 75), (16, 6)]),
        (b"C100H150Cl20Br10S8", [(6, 100), (1, 150), (17, 20), (35, 10), (16, 8)]),
    ]
    singles = {z: element(z) for _, parts in cases for z, _ in parts}
    print("\nisotope patterns (CPU time of this thread, medians; ratio = numpy / library, spread = quartiles"
          " of the ratios of the interleaved pairs; allocator thresholds %s)" % ("fixed" if pinned else "default"))
    print("%-20s %9s %8s %12s %12s %8s %13s  %s" % ("formula", "merge u", "peaks", "library ms", "numpy ms",
                                                     "ratio", "spread", "check"))
    for formula, parts in cases:
        # the halogen-rich formula at 1e-5 u passes the library's work bound (it coarsens the
        # merge distance), which the peer does not copy: compared only at the coarser distances
        for d in ((1e-5, 1e-3, 0.01) if b"Cl" not in formula else (1e-3, 0.01)):
            state = {}

            def ours():
                state["lib"] = library_pattern(formula, d)

            def theirs():
                state["peer"] = numpy_pattern(parts, singles, d)

            runs_lib, runs_peer = interleaved_cpu(ours, theirs, min_s=1.0, max_runs=61)
            cpu_lib = np.array([c for c, _ in runs_lib])
            cpu_peer = np.array([c for c, _ in runs_peer])
            t_lib, t_peer = float(np.median(cpu_lib)), float(np.median(cpu_peer))
            ratios = cpu_peer / np.maximum(cpu_lib, 1e-9)
            q1, q3 = np.percentile(ratios, 25), np.percentile(ratios, 75)
            rc, m, a = state["lib"]
            pm, pa = state["peer"]
            if rc != VM_SUCCESS:
                check = "library code %d" % rc
            elif m.size != pm.size:
                check = "MISMATCH: %d peaks, numpy %d" % (m.size, pm.size)
            else:
                dm = np.max(np.abs(m - pm))
                da = np.max(np.abs(a - pa))
                check = "same peaks (max |dm| %.1e u, |da| %.1e %%)" % (dm, da)
            print("%-20s %9g %8d %12.3f %12.3f %7.1fx %5.1fx-%5.1fx  %s" % (
                formula.decode(), d, m.size, t_lib, t_peer, t_peer / t_lib, q1, q3, check))


def work_bound():
    many = "".join(e + "500000" for e in ("Sn", "Xe", "Hg", "Cd", "Te", "Mo", "Ru", "Nd", "Sm", "Gd", "Dy", "Er",
                                           "Yb", "Ba", "Os", "Pt", "Zn", "Ge", "Se", "Kr"))
    print("\nisotope pattern work bound (library only; code 11 = more work than the bound allows)")
    print("%-36s %9s %6s %8s %12s" % ("formula", "merge u", "code", "peaks", "library ms"))
    for formula in ("Sn10000000", many, "Cl1000000Br1000000"):
        for d in (1e-5, 0.5):
            times = []
            for _ in range(3):
                n = ctypes.c_int(0)
                s = time.perf_counter()
                rc = lib.VmGetIsotopePattern(formula.encode(), d, ctypes.byref(n), None, None)
                times.append((time.perf_counter() - s) * 1e3)
                lib.VmGetIsotopePattern(b"H", 0.0, ctypes.byref(ctypes.c_int(0)), None, None)
            label = formula if len(formula) <= 36 else formula[:24] + "... (20 el.)"
            print("%-36s %9g %6d %8d %12.1f" % (label, d, rc, n.value if rc == VM_SIZE else 0,
                                                   float(np.median(times))))


if __name__ == "__main__":
    decomposition()
    isotope_patterns()
    work_bound()
    print("\nload average: %.2f %.2f %.2f" % os.getloadavg())
