# SPDX-License-Identifier: GPL-3.0-or-later
# The h5py + numpy side of the data-file comparison: the same reads, sums and peak-table change as
# datafile_ops, printed as "name seconds" lines (best of a few runs); "compare" checks the peak data
# of the last peak-table change against the peer's, bit for bit.
import sys
import time

import h5py
import numpy as np


def best(runs, fn):
    result = 1e30
    for _ in range(runs):
        t0 = time.perf_counter()
        fn()
        result = min(result, time.perf_counter() - t0)
    return result


def tables(path):
    # The whole peak table and log in one read each, as the block calls do.
    with h5py.File(path, "r") as f:
        print("peak_table_block %.6f" % best(3, lambda: f["/PeakData/PeakTable"][...]))
        print("log_block %.6f" % best(3, lambda: f["/AcquisitionLog/Log"][...]))


def dims(f):
    a = f["/"].attrs
    return int(a["NbrSegments"]), int(a["NbrBufs"]), int(a["NbrWrites"])


def open_file(path):
    def run():
        with h5py.File(path, "r") as f:
            _ = {k: f["/"].attrs[k] for k in ("NbrSamples", "NbrSegments", "NbrBufs", "NbrWrites")}
            _ = f["/FullSpectra"].attrs["MassCalibration p1"]
            _ = f["/FullSpectra/TofData"][0, 0, 0, :]
            _ = f["/FullSpectra/SumSpectrum"][:]
    print("open %.6f" % best(5, run))


# The same chunk caches as the library: none for the uncompressed TOF data (reads go straight into
# the buffer), 32 MB for the peak data.
TOF_CACHE = 0
PEAK_CACHE = 32 << 20


def open_dataset(f, name, cache):
    dapl = h5py.h5p.create(h5py.h5p.DATASET_ACCESS)
    dapl.set_chunk_cache(1021, cache, 0.75)
    return h5py.Dataset(h5py.h5d.open(f.id, name.encode(), dapl))


def reads(path):
    # Each read freshly opened (best of 3) and warm (one warm-up, then best of 3), as datafile_ops.
    state = {}

    def reopen():
        if "f" in state:
            state["f"].close()
        f = h5py.File(path, "r")
        state["f"] = f
        state["tof"] = open_dataset(f, "/FullSpectra/TofData", TOF_CACHE)
        state["pd"] = open_dataset(f, "/PeakData/PeakData", PEAK_CACHE)
        state["dims"] = dims(f)

    reopen()
    s, b, w = state["dims"]
    w1 = 0
    w2 = w - 1
    n = state["tof"].shape[3]
    block = np.empty((b, s, n), dtype=np.float32)
    acc = np.empty(n, dtype=np.float64)
    pblock = np.empty((b, s, state["pd"].shape[3]), dtype=np.float32)

    def sum_spectra():
        # One write at a time into a reused buffer, summed into one accumulator.
        acc[:] = 0
        for wi in range(w1, w2 + 1):
            state["tof"].read_direct(block, np.s_[wi])
            np.add(acc, block.reshape(-1, n).sum(axis=0, dtype=np.float64), out=acc)

    def segment_profile():
        out = np.zeros((s, pblock.shape[2]), dtype=np.float64)
        for wi in range(w):
            state["pd"].read_direct(pblock, np.s_[wi])
            out += pblock.sum(axis=0, dtype=np.float64)

    def bufwrite_profile():
        out = np.empty((w, b, pblock.shape[2]), dtype=np.float64)
        for wi in range(w):
            state["pd"].read_direct(pblock, np.s_[wi])
            out[wi] = pblock.sum(axis=1, dtype=np.float64)

    for name, fn in (("sum_spectra", sum_spectra), ("segment_profile", segment_profile),
                     ("bufwrite_profile", bufwrite_profile)):
        def cold():
            reopen()
            fn()
        print("%s_cold %.6f" % (name, best(3, cold)))
        fn()
        print("%s_warm %.6f" % (name, best(3, fn)))
    state["f"].close()


def window_spans(first, last):
    # Peak windows merged into disjoint spans of samples (windows may overlap).
    order = np.argsort(first, kind="stable")
    spans = []
    for i in order:
        if first[i] > last[i]:
            continue
        if spans and first[i] <= spans[-1][1] + 1:
            spans[-1][1] = max(spans[-1][1], last[i])
        else:
            spans.append([first[i], last[i]])
    return spans


def peaktable(path):
    # Reads only the samples inside the peak windows (one span read per run of overlapping windows)
    # and sums each window in double, in sample order.
    def run():
        with h5py.File(path, "r+") as f:
            s, b, w = dims(f)
            fs = f["/FullSpectra"]
            p1, p2 = fs.attrs["MassCalibration p1"], fs.attrs["MassCalibration p2"]
            scale = fs.attrs["SampleInterval"] * 1e9 / fs.attrs["SingleIonSignal"]
            table = f["/PeakData/PeakTable"][:]
            tof = open_dataset(f, "/FullSpectra/TofData", TOF_CACHE)
            n = tof.shape[3]
            a = p1 * np.sqrt(table["lower integration limit"].astype(np.float64)) + p2
            z = p1 * np.sqrt(table["upper integration limit"].astype(np.float64)) + p2
            lo, hi = np.minimum(a, z), np.maximum(a, z)
            inside = (hi >= 0) & (lo <= n - 1)
            first = np.where(inside, np.maximum(0, np.ceil(lo)), 0).astype(np.int64)
            last = np.where(inside, np.minimum(n - 1, np.floor(hi)), -1).astype(np.int64)
            spans = window_spans(first, last)
            g = f["/PeakData"]
            if "PeakData.peer" in g:
                del g["PeakData.peer"]
            peaks = len(table)
            out = g.create_dataset("PeakData.peer", shape=(w, b, s, peaks), maxshape=(None, b, s, peaks),
                                   dtype=np.float32, chunks=(1, b, s, peaks), compression="gzip",
                                   compression_opts=4, shuffle=True)
            # All spans of a write in one union selection and one read into a packed buffer (separate
            # small reads cost a sieve-buffer read per row each); the windows as reduceat index pairs
            # (start, end) in the packed buffer, with one spare column so an end at the edge stays a
            # valid index. reduceat adds in sample order.
            offsets = np.cumsum([0] + [hi_ - lo_ + 1 for lo_, hi_ in spans])
            packed = int(offsets[-1])
            valid = np.nonzero(first <= last)[0]
            span_of = np.searchsorted([hi_ for _, hi_ in spans], first[valid])
            idx = np.empty(2 * len(valid), dtype=np.int64)
            idx[0::2] = offsets[span_of] + first[valid] - np.array([spans[k][0] for k in span_of], dtype=np.int64)
            idx[1::2] = idx[0::2] + last[valid] - first[valid] + 1
            buf = np.empty(b * s * packed, dtype=np.float32)
            wide = np.zeros((b, s, packed + 1), dtype=np.float64)
            mspace = h5py.h5s.create_simple((b * s * packed,))
            fspace = tof.id.get_space()
            values = np.zeros((b, s, peaks), dtype=np.float64)
            for wi in range(w):
                op = h5py.h5s.SELECT_SET
                for lo_, hi_ in spans:
                    fspace.select_hyperslab((wi, 0, 0, lo_), (1, b, s, hi_ - lo_ + 1), op=op)
                    op = h5py.h5s.SELECT_OR
                if packed:
                    tof.id.read(mspace, fspace, buf)
                    wide[:, :, :packed] = buf.reshape(b, s, packed)
                    values[:, :, valid] = np.add.reduceat(wide, idx, axis=2)[:, :, 0::2]
                out[wi] = (values * scale).astype(np.float32)
    print("change_peak_table %.6f" % best(1, run))


def compare(path):
    # The peer's peak data against the library's, bit for bit; the peer's copy is removed.
    with h5py.File(path, "r+") as f:
        g = f["/PeakData"]
        ours = g["PeakData"][...]
        peer = g["PeakData.peer"][...]
        same = ours.shape == peer.shape and np.array_equal(ours.view(np.uint32), peer.view(np.uint32))
        differing = int(np.count_nonzero(ours.view(np.uint32) != peer.view(np.uint32))) if ours.shape == peer.shape else -1
        del g["PeakData.peer"]
    print("identical %s" % ("yes" if same else "no"))
    print("differing_values %d of %d" % (differing, ours.size))


if __name__ == "__main__":
    {"open": open_file, "reads": reads, "peaktable": peaktable, "tables": tables, "compare": compare}[sys.argv[1]](sys.argv[2])
