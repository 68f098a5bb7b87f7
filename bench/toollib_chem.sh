#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Chemistry calls of the tool library against numpy peers in the same run (bench/toollib_chem_peer.py).
set -euo pipefail
BUILD=$(cd "${1:-build}" && pwd)
cd "$(dirname "$0")/.."
if [ ! -f "$BUILD/libs/toollib/libcorvix_toollib.so" ]; then
  echo "toollib_chem: $BUILD/libs/toollib/libcorvix_toollib.so not built, skipped"
  exit 0
fi
PY=python3
[ -x /usr/bin/python3 ] && PY=/usr/bin/python3
LC_ALL=C "$PY" bench/toollib_chem_peer.py "$BUILD"
