#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
# Reads an exported mzML file with pymzml and compares every spectrum with h5py reads of the data
# file and the mass calibration applied in numpy; checks the index offsets, the file checksum,
# the source file's SHA-1 and the compression terms with plain byte reads.
# usage: mzml_readback.py MZML H5 REPRESENTATION COMPRESSION SELECTION
#   REPRESENTATION: profile | centroid    COMPRESSION: zlib | none
#   SELECTION: all | avg | bufs-SEG | segment-BUF-WRITE
import hashlib
import re
import sys

import h5py
import numpy as np
import pymzml

failures = []


def expect(cond, what):
    if not cond:
        failures.append(what)


def check_bytes(mzml, h5, compression, count):
    data = open(mzml, "rb").read()
    # The checksum covers the file up to and including the opening tag of its element.
    tag = b"<fileChecksum>"
    at = data.rfind(tag)
    expect(at > 0, "no fileChecksum")
    stated = data[at + len(tag):data.index(b"</fileChecksum>", at)].decode()
    expect(stated == hashlib.sha1(data[:at + len(tag)]).hexdigest(), "file checksum")
    source = re.search(rb'accession="MS:1000569" name="SHA-1" value="([0-9a-f]{40})"', data)
    expect(source is not None and source.group(1).decode() == hashlib.sha1(open(h5, "rb").read()).hexdigest(),
           "SHA-1 of the source file")
    # Every index entry points at the <spectrum> it names, the list offset at <indexList>.
    offsets = re.findall(rb'<offset idRef="([^"]*)">(\d+)</offset>', data)
    expect(len(offsets) == count, "index entries %d" % len(offsets))
    for k, (ref, off) in enumerate(offsets):
        head = data[int(off):int(off) + 200]
        expect(head.startswith(b'<spectrum index="%d" id="%s"' % (k, ref)), "offset of %r" % ref)
    list_offset = int(re.search(rb"<indexListOffset>(\d+)</indexListOffset>", data).group(1))
    expect(data[list_offset:].startswith(b"<indexList "), "indexListOffset")
    term = b'accession="MS:1000574"' if compression == "zlib" else b'accession="MS:1000576"'
    expect(data.count(term) == 2 * count, "compression terms")
    return [ref.decode() for ref, _ in offsets]


def main():
    mzml, h5, representation, compression, selection = sys.argv[1:6]
    centroid = representation == "centroid"
    with h5py.File(h5, "r") as f:
        root = f["/"].attrs
        waveforms, blocks = int(root["NbrWaveforms"]), int(root["NbrBlocks"])
        memories = int(root["NbrMemories"]) if "NbrMemories" in root else 1
        period = float(f["/TimingData"].attrs["TofPeriod"]) * 1e-9
        tof = f["/FullSpectra/TofData"][...]
        peaks = f["/PeakData/PeakData"][...] if "/PeakData/PeakData" in f else None
        masses = f["/PeakData/PeakTable"]["mass"] if "/PeakData/PeakTable" in f else None
        buf_times = f["/TimingData/BufTimes"][...]
        spectra = f["/FullSpectra"].attrs
        mode = int(spectra["MassCalibMode"])
        p1, p2 = float(spectra["MassCalibration p1"]), float(spectra["MassCalibration p2"])
    writes, bufs, segments, samples = tof.shape
    factor = waveforms * blocks * memories
    if mode != 0:
        print("mzml_readback: only calibration mode 0 is checked", file=sys.stderr)
        return 1

    if selection == "all":
        scans = [(k % segments, (k // segments) % bufs, k // (segments * bufs))
                 for k in range(segments * bufs * writes)]
    elif selection == "avg":
        scans = list(range(segments))
    elif selection.startswith("bufs-"):
        seg = int(selection.split("-")[1])
        scans = [(seg, k % bufs, k // bufs) for k in range(bufs * writes)]
    else:
        _, b, w = selection.split("-")
        scans = [(s, int(b), int(w)) for s in range(segments)]

    if centroid:
        order = np.argsort(masses, kind="stable")
        axis = masses[order].astype(np.float64)
    else:
        base = (np.arange(samples, dtype=np.float64) - p2) / p1
        mass = np.where(base > 0, base * base, 0.0)
        first = int(np.argmax(mass > 0))
        order = np.arange(first, samples)
        axis = mass[first:]

    ids = check_bytes(mzml, h5, compression, len(scans))
    run = pymzml.run.Reader(mzml)
    expect(run.get_spectrum_count() == len(scans), "spectrum count %s" % run.get_spectrum_count())
    got = 0
    for k, spec in enumerate(run):
        got += 1
        if k >= len(scans):
            break
        scan = scans[k]
        if selection == "avg":
            cube = (peaks if centroid else tof)[:, :, scan, :].astype(np.float64)
            spectrum = cube.mean(axis=(0, 1))
            when = waveforms * scan * period
            name = "segment=%d buf=0-%d write=0-%d" % (scan, bufs - 1, writes - 1)
        else:
            s, b, w = scan
            spectrum = (peaks if centroid else tof)[w, b, s].astype(np.float64)
            when = waveforms * s * period + buf_times[w, b]
            name = "segment=%d buf=%d write=%d" % (s, b, w)
        if centroid:
            spectrum = spectrum * factor
        expect(spec.element.get("id") == name and ids[k] == name, "id of spectrum %d: %s" % (k, ids[k]))
        expect(spec.ms_level == 1, "ms level of %s" % name)
        expect(spec.get("MS:1000127" if centroid else "MS:1000128") is not None, "representation of %s" % name)
        expect(np.array_equal(spec.mz, axis), "m/z of %s" % name)
        expect(np.allclose(spec.i, spectrum[order], rtol=1e-12, atol=0), "intensities of %s" % name)
        t, unit = spec.scan_time
        expect(unit == "second" and abs(t - when) < 1e-9, "scan time of %s: %r != %r" % (name, t, when))
    expect(got == len(scans), "spectra read %d" % got)
    # Seeking through the index.
    last = run[ids[-1]]
    expect(last.element.get("id") == ids[-1] and len(last.mz) == len(axis), "spectrum %s by its id" % ids[-1])

    for f in failures[:20]:
        print("mzml_readback:", f, file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
