#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Exports against peers doing the same work on the same data in the same run, each warmed up once
# and then the best of three: the continuum ANDI/MS export of a 2 GB file against bare library
# reads plus the same netCDF written with the netCDF library alone; the MDF export in TOF mode
# against numpy.savetxt from h5py reads; corvix-export over 8 files with xargs -P 2 against one
# after another. Ratio = peer time / our time (> 1: we are faster). CORVIX_BENCH_SIZE_MB sets the
# size of the large file (2048).
set -euo pipefail
BUILD=$(cd "${1:-build}" && pwd)
cd "$(dirname "$0")"
ops="$BUILD/bench/exports_ops"
cli="$BUILD/viewer/exports/corvix-export"
mkdata="$BUILD/recorder/corvix-mkdata"
python=/usr/bin/python3
[ -x "$python" ] || python=python3
for x in "$ops" "$cli" "$mkdata"; do
  [ -x "$x" ] || { echo "exports: $x not built, skipped"; exit 0; }
done
"$python" -c "import h5py, numpy" 2>/dev/null || { echo "exports: h5py/numpy missing, skipped"; exit 0; }
size=${CORVIX_BENCH_SIZE_MB:-2048}
data="$BUILD/bench-data"
mkdir -p "$data"
large="$data/exports-${size}mb.h5"
medium="$data/exports-mdf.h5"
[ -f "$large" ] || "$mkdata" --out "$large" --samples 20000 --segments 20 --bufs 10 --size-mb "$size" >/dev/null
[ -f "$medium" ] || "$mkdata" --out "$medium" --samples 20000 --segments 10 --bufs 10 --writes 2 >/dev/null
for i in 1 2 3 4 5 6 7 8; do
  f="$data/exports-batch-$i.h5"
  [ -f "$f" ] || "$mkdata" --out "$f" --samples 20000 --segments 10 --bufs 10 --writes 4 --seed "$i" >/dev/null
done
work=$(mktemp -d "$data/exports-run.XXXXXX")
trap 'rm -rf "$work"' EXIT

best() { sort -g | head -1; }
value() { awk '{ print $2 }'; }
row() {
  awk -v n="$1" -v a="$2" -v b="$3" 'BEGIN { printf "%-44s %9.3f s %9.3f s %7.2fx\n", n, a, b, b / a }'
}
# Times "$@" three times after one warm-up; prints the best wall time.
wall() {
  "$@" >/dev/null
  for _ in 1 2 3; do
    s=$(date +%s.%N); "$@" >/dev/null; e=$(date +%s.%N)
    echo "$e - $s" | bc -l
  done | best
}

echo "operation                                        ours          peer     ratio"
minI=5
"$ops" andi "$large" "$work/a.cdf" $minI >/dev/null; "$ops" andi-peer "$large" "$work/p.cdf" $minI >/dev/null
ours=$(for _ in 1 2 3; do "$ops" andi "$large" "$work/a.cdf" $minI | value; done | best)
peer=$(for _ in 1 2 3; do "$ops" andi-peer "$large" "$work/p.cdf" $minI | value; done | best)
row "ANDI/MS continuum, ${size} MB" "$ours" "$peer"

"$ops" mdf "$medium" "$work" >/dev/null; "$python" exports_peer.py "$medium" "$work" >/dev/null
ours=$(for _ in 1 2 3; do "$ops" mdf "$medium" "$work" | value; done | best)
peer=$(for _ in 1 2 3; do "$python" exports_peer.py "$medium" "$work" | value; done | best)
row "MDF, TOF mode, 20 files" "$ours" "$peer"
cmp -s "$work/ours_0007.mdf" "$work/peer_0007.mdf" || echo "  (note: the MDF texts differ)"

mkdir -p "$work/batch"
files=$(ls "$data"/exports-batch-*.h5)
par=$(wall sh -c "ls $data/exports-batch-*.h5 | xargs -P 2 -n 1 $cli andi --min-intensity $minI --overwrite --out $work/batch")
seq=$(wall "$cli" andi --min-intensity $minI --overwrite --out "$work/batch" $files)
row "corvix-export andi, 8 files, xargs -P 2" "$par" "$seq"
