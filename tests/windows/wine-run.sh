#!/bin/sh
# CTest's emulator for the cross-build: runs one Windows program under Wine, headless, in the
# build's own prefix, and never for longer than VH_WINE_TIMEOUT seconds.
#   wine-run.sh PREFIX PROGRAM.exe [ARGUMENTS...]
# tools/test-windows.sh creates and sets up PREFIX; without it Wine would quietly make a default
# one, with a graphics driver and crash dialogs that a headless run cannot have.
prefix=$(realpath -m "$1")  # Wine wants it absolute
shift
if [ ! -e "$prefix/.vh-ready" ]; then
  echo "wine-run.sh: no prepared Wine prefix at $prefix; run tools/test-windows.sh" >&2
  exit 2
fi
export WINEPREFIX="$prefix" WINEARCH=win64 WINEDEBUG=-all LANG=C.UTF-8
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
exec timeout -k 10 "${VH_WINE_TIMEOUT:-240}" wine "$@"
