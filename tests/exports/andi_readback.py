#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
# Reads an exported ANDI/MS file with scipy's netCDF reader (and its header with ncdump) and
# compares every scan, rebuilt from scan_index and point_count, with h5py reads of the data file.
# usage: andi_readback.py CDF H5 MODE EXPERIMENT_TIME_STAMP
#   MODE: centroided-all | centroided-avg | continuum-bufs-SEG-relPERCENT
import subprocess
import sys

import h5py
import numpy as np
from scipy.io import netcdf_file

DIMS = ["_2_byte_string", "_4_byte_string", "_8_byte_string", "_16_byte_string", "_32_byte_string",
        "_64_byte_string", "_128_byte_string", "_255_byte_string", "range", "point_number",
        "error_number", "scan_number", "instrument_number"]
VARS = ["error_log", "a_d_sampling_rate", "a_d_coaddition_factor", "scan_acquisition_time",
        "scan_duration", "inter_scan_time", "resolution", "actual_scan_number", "total_intensity",
        "mass_range_min", "mass_range_max", "time_range_min", "time_range_max", "scan_index",
        "point_count", "flag_count", "mass_values", "intensity_values", "instrument_name",
        "instrument_id", "instrument_mfr", "instrument_model", "instrument_serial_no",
        "instrument_sw_version", "instrument_fw_version", "instrument_os_version",
        "instrument_app_version", "instrument_comments"]
GLOBALS = ["dataset_completeness", "ms_template_revision", "netcdf_revision", "languages",
           "dataset_origin", "dataset_owner", "netcdf_file_date_time_stamp",
           "experiment_date_time_stamp", "operator_name", "source_file_reference",
           "source_file_format", "source_file_date_time_stamp", "experiment_type",
           "number_of_times_processed", "number_of_times_calibrated", "sample_state",
           "test_separation_type", "test_ms_inlet", "test_ionization_mode",
           "test_ionization_polarity", "test_detector_type", "test_resolution_type",
           "test_scan_function", "test_scan_direction", "test_scan_law", "raw_data_mass_format",
           "raw_data_time_format", "raw_data_intensity_format", "units", "starting_scan_number",
           "global_mass_min", "global_mass_max", "actual_run_time_length",
           "raw_data_uniform_sampling_flag"]

failures = []


def expect(cond, what):
    if not cond:
        failures.append(what)


def header_order(cdf):
    """Names of dimensions, variables and global attributes in the order ncdump shows them."""
    text = subprocess.run(["ncdump", "-h", cdf], check=True, capture_output=True, text=True).stdout
    dims, variables, globs, section = [], [], [], None
    for line in text.splitlines():
        s = line.strip()
        if s in ("dimensions:", "variables:"):
            section = s
        elif s.startswith("// global attributes:"):
            section = "globals"
        elif section == "dimensions:" and "=" in s:
            dims.append(s.split("=")[0].strip())
        elif section == "variables:" and s.endswith(";") and not s.startswith(":") and "(" in s \
                and ":" not in s.split("(")[0]:
            variables.append(s.split("(")[0].split()[-1])
        elif section == "globals" and s.startswith(":"):
            globs.append(s[1:].split("=")[0].strip())
    return dims, variables, globs


def text(attr):
    return attr.decode("latin-1").rstrip("\0") if isinstance(attr, bytes) else str(attr)


def main():
    cdf, h5, mode, stamp = sys.argv[1:5]
    dims, variables, globs = header_order(cdf)
    expect(dims == DIMS, "dimensions %s" % dims)
    expect(variables == VARS, "variables %s" % variables)
    expect(globs == GLOBALS, "global attributes %s" % globs)

    with h5py.File(h5, "r") as f, netcdf_file(cdf, "r", mmap=False) as nc:
        root = f["/"].attrs
        waveforms, blocks = int(root["NbrWaveforms"]), int(root["NbrBlocks"])
        memories = int(root["NbrMemories"]) if "NbrMemories" in root else 1
        period = float(f["/TimingData"].attrs["TofPeriod"]) * 1e-9
        tof = f["/FullSpectra/TofData"][...]
        peaks = f["/PeakData/PeakData"][...]
        masses = f["/PeakData/PeakTable"]["mass"].astype(np.float32)
        buf_times = f["/TimingData/BufTimes"][...]
        writes, bufs, segments, samples = tof.shape
        factor = waveforms * blocks * memories

        a = nc._attributes
        expect(text(a["experiment_date_time_stamp"]) == stamp, "experiment time %r" % a["experiment_date_time_stamp"])
        expect(text(a["source_file_reference"]) == h5, "source file")
        expect(len(text(a["netcdf_file_date_time_stamp"])) == 19, "file time stamp")
        expect(text(nc.variables["instrument_name"][0].tobytes()) == "Time-of-Flight Mass Spectromete",
               "instrument name")
        expect(text(nc.variables["mass_values"].units) == "M/Z", "mass units")

        index = nc.variables["scan_index"][:].astype(np.int64)
        count = nc.variables["point_count"][:].astype(np.int64)
        mass_values = nc.variables["mass_values"][:]
        intensity_values = nc.variables["intensity_values"][:]
        times = nc.variables["scan_acquisition_time"][:]
        totals = nc.variables["total_intensity"][:]
        expect(index[0] == 0 and np.all(index[1:] == np.cumsum(count)[:-1]), "scan_index runs over point_count")
        expect(np.sum(count) == len(mass_values), "points")

        rel = 0.0
        if mode == "centroided-all":
            scans = [(k % segments, (k // segments) % bufs, k // (segments * bufs))
                     for k in range(segments * bufs * writes)]
        elif mode == "centroided-avg":
            scans = list(range(segments))
        else:
            _, _, seg, relpart = mode.split("-")
            rel = float(relpart[3:])
            scans = [(int(seg), k % bufs, k // bufs) for k in range(bufs * writes)]
        low, high = float(masses.min()), float(masses.max())
        axis = masses if mode.startswith("centroided") else \
            ((np.arange(samples) / 100.0) ** 2).astype(np.float32)
        expect(len(index) == len(scans), "scan count %d" % len(index))
        for k, scan in enumerate(scans):
            if mode == "centroided-avg":
                spectrum = peaks[:, :, scan, :].astype(np.float64).mean(axis=(0, 1)) * factor
                when = waveforms * scan * period
            else:
                s, b, w = scan
                spectrum = peaks[w, b, s].astype(np.float64) * factor if mode.startswith("centroided") \
                    else tof[w, b, s].astype(np.float64)
                when = waveforms * s * period + buf_times[w, b]
            inside = (axis >= low) & (axis <= high)
            top = spectrum[inside].max() if inside.any() else 0.0
            keep = inside & (spectrum >= 0) & (spectrum >= rel * 0.01 * top)
            got_m = mass_values[index[k]:index[k] + count[k]]
            got_i = intensity_values[index[k]:index[k] + count[k]]
            expect(np.array_equal(got_m, axis[keep]), "masses of scan %d" % k)
            expect(np.allclose(got_i, spectrum[keep], rtol=1e-6), "intensities of scan %d" % k)
            expect(abs(totals[k] - spectrum[keep].sum()) <= 1e-6 * max(1.0, abs(totals[k])), "total of scan %d" % k)
            expect(abs(times[k] - when) < 1e-9, "time of scan %d: %r != %r" % (k, times[k], when))
    for f in failures[:20]:
        print("andi_readback:", f, file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
