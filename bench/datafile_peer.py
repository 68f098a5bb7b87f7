# SPDX-License-Identifier: GPL-3.0-or-later
# The h5py + numpy side of the data-file comparison: the same reads, sums and peak-table change as
# datafile_ops, printed as "name seconds" lines (best of a few runs).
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


def reads(path):
    with h5py.File(path, "r") as f:
        s, b, w = dims(f)
        tof = f["/FullSpectra/TofData"]
        pd = f["/PeakData/PeakData"]
        w1 = w // 2
        w2 = min(w - 1, w1 + 4)
        print("sum_spectra %.6f" % best(3, lambda: tof[w1:w2 + 1].sum(axis=(0, 1, 2), dtype=np.float64)))
        print("segment_profile %.6f" % best(3, lambda: pd[:w].sum(axis=(0, 1), dtype=np.float64)))
        print("bufwrite_profile %.6f" % best(3, lambda: pd[:w].sum(axis=2, dtype=np.float64)))


def peaktable(path):
    def run():
        with h5py.File(path, "r+") as f:
            s, b, w = dims(f)
            fs = f["/FullSpectra"]
            p1, p2 = fs.attrs["MassCalibration p1"], fs.attrs["MassCalibration p2"]
            scale = fs.attrs["SampleInterval"] * 1e9 / fs.attrs["SingleIonSignal"]
            table = f["/PeakData/PeakTable"][:]
            tof = f["/FullSpectra/TofData"]
            n = tof.shape[3]
            lo = p1 * np.sqrt(table["lower integration limit"].astype(np.float64)) + p2
            hi = p1 * np.sqrt(table["upper integration limit"].astype(np.float64)) + p2
            first = np.clip(np.ceil(lo), 0, n - 1).astype(np.int64)
            last = np.clip(np.floor(hi), 0, n - 1).astype(np.int64)
            g = f["/PeakData"]
            if "PeakData.peer" in g:
                del g["PeakData.peer"]
            out = g.create_dataset("PeakData.peer", shape=(w, b, s, len(table)), maxshape=(None, b, s, len(table)),
                                   dtype=np.float32, chunks=(1, b, s, len(table)), compression="gzip",
                                   compression_opts=4, shuffle=True)
            for wi in range(w):
                block = tof[wi].astype(np.float64)
                prefix = np.concatenate([np.zeros(block.shape[:2] + (1,)), np.cumsum(block, axis=2)], axis=2)
                values = (prefix[:, :, last + 1] - prefix[:, :, first]) * scale
                out[wi] = values.astype(np.float32)
            del g["PeakData.peer"]
    print("change_peak_table %.6f" % best(1, run))


if __name__ == "__main__":
    {"open": open_file, "reads": reads, "peaktable": peaktable, "tables": tables}[sys.argv[1]](sys.argv[2])
