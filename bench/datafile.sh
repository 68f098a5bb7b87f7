#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Data-file library against h5py + numpy on generated files of about 20 MB and 2 GB: the same
# reads, sums and peak-table change in one run, with the ratio peer time / our time (> 1: faster).
# Reads are timed freshly opened and warm with the same chunk caches on both sides; each row names
# its peer and the load average is printed between the phases.
# CORVIX_BENCH_KEEP=1 keeps the generated files for the next run.
set -euo pipefail
BUILD=$(cd "${1:-build}" && pwd)
cd "$(dirname "$0")"
ops="$BUILD/bench/datafile_ops"
mkdata="$BUILD/recorder/corvix-mkdata"
python=/usr/bin/python3
[ -x "$python" ] || python=python3
if [ ! -x "$ops" ] || [ ! -x "$mkdata" ]; then
  echo "datafile: datafile_ops or corvix-mkdata not built, skipped"
  exit 0
fi
if ! "$python" -c "import h5py, numpy" 2>/dev/null; then
  echo "datafile: h5py/numpy missing, skipped"
  exit 0
fi
data="$BUILD/bench-data"
mkdir -p "$data"
small="$data/datafile-20mb.h5"
large="$data/datafile-2gb.h5"
[ -f "$small" ] || "$mkdata" --out "$small" --samples 20000 --segments 10 --bufs 13 --writes 2
[ -f "$large" ] || "$mkdata" --out "$large" --samples 20000 --segments 20 --bufs 10 --size-mb 2048

row() { # name ours peer [peer name]
  awk -v n="$1" -v a="$2" -v b="$3" -v p="${4:-h5py+numpy}" \
    'BEGIN { printf "%-38s %10.4f s %10.4f s %6.2fx   %s\n", n, a, b, b / a, p }'
}
value() { grep "^$1 " | awk '{ print $2 }'; }

load() { echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"; }
load
echo "operation                                   ours         peer   ratio   peer"
ours=$("$ops" reads "$large"); peer=$("$python" datafile_peer.py reads "$large")
k=$(echo "$ours" | value spectra_count)
for t in cold warm; do
  label="freshly opened"
  [ $t = warm ] && label="warm, same chunk cache"
  echo "-- reads, $label"
  row "sum of all $k spectra (2 GB)" "$(echo "$ours" | value sum_spectra_$t)" "$(echo "$peer" | value sum_spectra_$t)" \
    "h5py, one write per read"
  row "sum of all $k spectra (2 GB)" "$(echo "$ours" | value sum_spectra_$t)" "$(echo "$ours" | value sum_floor_$t)" \
    "C read + vectorised sum"
  row "segment profile, all bufs+writes" "$(echo "$ours" | value segment_profile_$t)" \
    "$(echo "$peer" | value segment_profile_$t)" "h5py+numpy"
  row "buf/write profile, all peaks" "$(echo "$ours" | value bufwrite_profile_$t)" \
    "$(echo "$peer" | value bufwrite_profile_$t)" "h5py+numpy"
done
load
# Rewrites alternate with the peer's, best of 3 each; the last pair is compared bit for bit.
best_ours=1e30; best_peer=1e30
for round in 1 2 3; do
  t=$("$ops" peaktable "$large" | value change_peak_table)
  best_ours=$(awk -v a="$best_ours" -v b="$t" 'BEGIN { print (b < a ? b : a) }')
  t=$("$python" datafile_peer.py peaktable "$large" | value change_peak_table)
  best_peer=$(awk -v a="$best_peer" -v b="$t" 'BEGIN { print (b < a ? b : a) }')
  same=$("$python" datafile_peer.py compare "$large")
done
row "VmChangePeakTable2 (2 GB)" "$best_ours" "$best_peer" "h5py, peak windows only"
echo "   output identical to the peer's: $(echo "$same" | value identical) ($(echo "$same" | grep '^differing' | cut -d' ' -f2-) differ)"
load
# A 2^20-peak table and a 100 000-entry log: one call per entry (the earlier viewer) and blocks.
tables="$data/datafile-tables.h5"
if [ ! -f "$tables" ]; then
  "$mkdata" --out "$tables" --samples 20000 --segments 1 --bufs 1 --writes 1 --log 100000 --no-peaks
  "$ops" bigtable "$tables" 1048576
fi
ours=$("$ops" tables "$tables"); peer=$("$python" datafile_peer.py tables "$tables")
row "peak table, 1 call per peak" "$(echo "$ours" | value peak_table_each)" "$(echo "$peer" | value peak_table_block)"
row "peak table, one block" "$(echo "$ours" | value peak_table_block)" "$(echo "$peer" | value peak_table_block)"
row "log, 1 call per entry" "$(echo "$ours" | value log_each)" "$(echo "$peer" | value log_block)"
row "log, blocks of 4096" "$(echo "$ours" | value log_block)" "$(echo "$peer" | value log_block)"
for f in "$small" "$large"; do
  size=$(du -h "$f" | cut -f1)
  ours=$("$ops" open "$f"); peer=$("$python" datafile_peer.py open "$f")
  row "open+descriptor+spectra ($size)" "$(echo "$ours" | value open)" "$(echo "$peer" | value open)"
done
if [ "${CORVIX_BENCH_KEEP:-0}" != 1 ]; then rm -f "$small" "$large" "$tables"; fi
