#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
# Reads exported MDF and mobility text files with numpy.loadtxt and compares them with h5py reads
# of the data file.
# usage: text_readback.py mdf BASE H5         (BASE_0000.mdf ... one per buf and write, TOF mode)
#        text_readback.py mobility TXT H5     (all segments, samples T0..end, all bufs and writes)
import sys

import h5py
import numpy as np


def mdf(base, h5):
    with h5py.File(h5, "r") as f:
        tof = f["/FullSpectra/TofData"][...]
    writes, bufs, segments, samples = tof.shape
    for w in range(writes):
        for b in range(bufs):
            n = b + w * bufs
            name = "%s_%04d.mdf" % (base, n)
            with open(name, "rb") as fh:
                raw = fh.read()
            if raw.count(b"\r\n") != samples + 1 or raw.count(b"\n") != samples + 1:
                print("%s: not %d CR LF lines" % (name, samples + 1))
                return 1
            table = np.loadtxt(name, delimiter="\t", usecols=range(segments + 1))
            if not np.array_equal(table[0], np.array([n] + list(range(segments)), dtype=float)):
                print("%s: header %s" % (name, table[0]))
                return 1
            if not np.array_equal(table[1:, 0], np.arange(samples)):
                print("%s: index column" % name)
                return 1
            # Six significant digits of each 32-bit value.
            if not np.allclose(table[1:, 1:], tof[w, b].T, rtol=5e-6, atol=0):
                print("%s: values differ" % name)
                return 1
    return 0


def mobility(txt, h5):
    with h5py.File(h5, "r") as f:
        tof = f["/FullSpectra/TofData"][...].astype(np.float64)
    summed = tof.sum(axis=(0, 1))  # segments x samples
    with open(txt, "rb") as fh:
        raw = fh.read()
    if raw.count(b"\n") != raw.count(b"\r\n"):
        print("line ends are not CR LF")
        return 1
    table = np.atleast_2d(np.loadtxt(txt, skiprows=15))
    first = summed.shape[1] - table.shape[0]
    # Cells with two decimals; 0 exactly for empty cells.
    expected = summed[:, first:].T
    if not np.allclose(table[:, 1:], expected, atol=0.0051, rtol=1e-7):
        print("mobility values differ")
        return 1
    if not np.all(table[:, 1:][expected == 0] == 0):
        print("zero cells differ")
        return 1
    return 0


if __name__ == "__main__":
    kind, a, h5 = sys.argv[1:4]
    sys.exit(mdf(a, h5) if kind == "mdf" else mobility(a, h5))
