#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
# The numpy side of the MDF comparison: the same text files (index column, then the samples of
# every segment, TAB after each field, CR LF) from h5py reads, one file per buf and write.
# usage: exports_peer.py FILE.h5 OUTDIR   prints "mdf <seconds>"
import sys
import time

import h5py
import numpy as np


def main():
    path, out = sys.argv[1:3]
    t0 = time.perf_counter()
    with h5py.File(path, "r") as f:
        tof = f["/FullSpectra/TofData"]
        writes, bufs, segments, samples = tof.shape
        index = np.arange(samples)
        fmt = ["%d"] + ["%g"] * segments
        header = "\t".join(str(x) for x in range(segments))
        for w in range(writes):
            for b in range(bufs):
                n = b + w * bufs
                block = tof[w, b]  # segments x samples
                table = np.column_stack([index, block.T.astype(np.float64)])
                with open("%s/peer_%04d.mdf" % (out, n), "w", newline="") as fh:
                    fh.write("%d\t%s\t\r\n" % (n, header))
                    np.savetxt(fh, table, fmt=fmt, delimiter="\t", newline="\t\r\n")
    print("mdf %.6f" % (time.perf_counter() - t0))


if __name__ == "__main__":
    main()
