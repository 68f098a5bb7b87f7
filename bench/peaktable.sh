#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# "Save to HDF5" of the peak table editor on a generated 2 GB file against the bare
# VmChangePeakTable2 call with the same table and options, in the same run (ratio editor / library:
# what the editor adds to the library's rewrite, mostly the reload of the file).
# CORVIX_BENCH_KEEP=1 keeps the generated file for the next run.
set -euo pipefail
BUILD=$(cd "${1:-build}" && pwd)
save="$BUILD/bench/peaktable_save"
mkdata="$BUILD/recorder/corvix-mkdata"
if [ ! -x "$save" ] || [ ! -x "$mkdata" ]; then
  echo "peaktable: peaktable_save or corvix-mkdata not built, skipped"
  exit 0
fi
data="$BUILD/bench-data"
mkdir -p "$data"
large="$data/peaktable-2gb.h5"
[ -f "$large" ] || "$mkdata" --out "$large" --samples 20000 --segments 20 --bufs 10 --size-mb 2048
log="$data/peaktable-save.log"
if ! out=$("$save" "$large" "${CORVIX_BENCH_ROUNDS:-5}" 2>"$log"); then
  cat "$log" >&2
  exit 1
fi
value() { echo "$out" | grep "^$1 " | awk '{ print $2 }'; }
size=$(du -h "$large" | cut -f1)
printf '%-44s %10s %10s %8s\n' "operation" "editor" "library" "ratio"
printf '%-44s %8.3f s %8.3f s %7.2fx\n' "Save to HDF5, $(value peaks) peaks ($size), wall" \
  "$(value editor_s)" "$(value library_s)" "$(value ratio)"
printf '%-44s %8.3f s %8.3f s %7.2fx\n' "Save to HDF5, $(value peaks) peaks ($size), CPU" \
  "$(value editor_cpu_s)" "$(value library_cpu_s)" "$(value cpu_ratio)"
if [ "${CORVIX_BENCH_KEEP:-0}" != 1 ]; then rm -f "$large"; fi
