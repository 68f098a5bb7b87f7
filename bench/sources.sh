#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Refresh after one selector step or a peak change (file fill) against the bare library reads of
# that step, on a small and a large generated file (100 000 samples); then the same with the
# profile displays open and redrawn after the fill (the peer stays the bare reads). Sizes in MB from
# CORVIX_BENCH_SOURCES_MB (default "256 2048"); files go to ${TMPDIR:-/tmp} and are removed.
set -euo pipefail
BUILD=${1:-build}
cd "$(dirname "$0")/.."
RUN="$BUILD/bench/sources_fill_run"
MKDATA="$BUILD/recorder/corvix-mkdata"
if [ ! -x "$RUN" ] || [ ! -x "$MKDATA" ]; then
  echo "sources: $RUN or $MKDATA not built, skipped"
  exit 0
fi
DIR=$(mktemp -d "${TMPDIR:-/tmp}/corvix-bench-sources.XXXXXX")
trap 'rm -rf "$DIR"' EXIT
for MB in ${CORVIX_BENCH_SOURCES_MB:-256 2048}; do
  FILE="$DIR/bench-$MB.h5"
  "$MKDATA" --out "$FILE" --samples 100000 --segments 10 --bufs 10 --size-mb "$MB" --seed 3
  echo "-- $(du -m "$FILE" | cut -f1) MB"
  "$RUN" "$FILE" "${CORVIX_BENCH_SOURCES_REPS:-10}"
  if [ -x "$BUILD/bench/profile_refresh_run" ]; then
    "$BUILD/bench/profile_refresh_run" "$FILE" "${CORVIX_BENCH_SOURCES_REPS:-10}"
  fi
  rm -f "$FILE"
done
