#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Single-peak fits of the tool library against scipy.optimize.curve_fit (ratio = scipy / ours).
set -euo pipefail
BUILD=${1:-build}
cd "$(dirname "$0")/.."
if [ ! -x "$BUILD/bench/toollib_fit_peer_run" ]; then
  echo "toollib_fit: $BUILD/bench/toollib_fit_peer_run not built, skipped"
  exit 0
fi
# Debian's interpreter carries python3-numpy and python3-scipy.
PY=python3
[ -x /usr/bin/python3 ] && PY=/usr/bin/python3
LC_ALL=C "$PY" bench/toollib_fit_scipy.py "$BUILD"
