#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The mzML export of a 2 GB file (every segment of every buf and write, profile spectra, zlib
# arrays) against peers doing the same work on the same data in the same run, each warmed up once
# and then the best of three: the bare library reads of the same spectra plus zlib compression of
# the same arrays at the same level (goal: ours <= 1.5 x the peer's time), and the continuum ANDI/MS
# export of the same selection. Ratio = peer time / our time (> 1: we are faster).
# CORVIX_BENCH_SIZE_MB sets the size of the file (2048); it is shared with bench/exports.sh.
set -euo pipefail
BUILD=$(cd "${1:-build}" && pwd)
cd "$(dirname "$0")"
ops="$BUILD/bench/mzml_ops"
mkdata="$BUILD/recorder/corvix-mkdata"
for x in "$ops" "$mkdata"; do
  [ -x "$x" ] || { echo "mzml: $x not built, skipped"; exit 0; }
done
size=${CORVIX_BENCH_SIZE_MB:-2048}
data="$BUILD/bench-data"
mkdir -p "$data"
large="$data/exports-${size}mb.h5"
[ -f "$large" ] || "$mkdata" --out "$large" --samples 20000 --segments 20 --bufs 10 --size-mb "$size" >/dev/null
work=$(mktemp -d "$data/mzml-run.XXXXXX")
trap 'rm -rf "$work"' EXIT

best() { sort -g | head -1; }
value() { awk '{ print $2 }'; }
row() {
  awk -v n="$1" -v a="$2" -v b="$3" 'BEGIN { printf "%-44s %9.3f s %9.3f s %7.2fx\n", n, a, b, b / a }'
}
# Best of three runs of "$@" after one warm-up, as timed by mzml_ops itself.
timed() {
  "$@" >/dev/null 2>&1
  for _ in 1 2 3; do "$@" 2>/dev/null | value; done | best
}

echo "operation                                        ours          peer     ratio"
ours=$(timed "$ops" mzml "$large" "$work/a.mzML")
peer=$(timed "$ops" peer "$large")
row "mzML vs reads + zlib, ${size} MB" "$ours" "$peer"
andi=$(timed "$ops" andi "$large" "$work/a.cdf")
row "mzML vs ANDI/MS continuum, ${size} MB" "$ours" "$andi"
echo "mzML file: $(stat -c %s "$work/a.mzML") bytes; ANDI/MS file: $(stat -c %s "$work/a.cdf") bytes"
