#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs the build tree into a scratch prefix and checks that the program and its desktop
# integration land where launchers look for them.
#   check_install.sh BUILD_DIR PREFIX BINDIR DATADIR LIBDIR
set -euo pipefail
build=$1 prefix=$2 bindir=$3 datadir=$4 libdir=$5
rm -rf "$prefix"
cmake --install "$build" --prefix "$prefix" > /dev/null
status=0
for f in "$bindir/corvix-viewer" \
         "$libdir/corvix-viewer/libcorvix_surface3d.so" \
         "$libdir/corvix-viewer/libcorvix_andi_netcdf.so" \
         "$datadir/applications/corvix-viewer.desktop" \
         "$datadir/icons/hicolor/scalable/apps/corvix-viewer.svg" \
         "$datadir/metainfo/org.corvix.viewer.metainfo.xml"; do
  if [ ! -s "$prefix/$f" ]; then
    echo "not installed: $f"
    status=1
  fi
done
# The installed program finds every library it needs (ours sit in the private module folder).
if [ -x "$prefix/$bindir/corvix-viewer" ] && missing=$(ldd "$prefix/$bindir/corvix-viewer" | grep "not found"); then
  echo "installed corvix-viewer lacks: $missing"
  status=1
fi
# The program carries HDF5 built in: it must export none of its symbols, or the shared HDF5 that
# netCDF brings for the ANDI/MS export would bind to them.
if [ -x "$prefix/$bindir/corvix-viewer" ] && exported=$(nm -D --defined-only "$prefix/$bindir/corvix-viewer" | grep -m3 -E " (H5|hdf5_)"); then
  echo "installed corvix-viewer exports HDF5 symbols: $exported"
  status=1
fi
rm -rf "$prefix"
exit $status
