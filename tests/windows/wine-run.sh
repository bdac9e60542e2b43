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
# The output goes through a file, not straight into the pipe of whoever runs this (ctest): the
# first program of a Wine session that makes a window starts the session's desktop process
# (explorer.exe /desktop), which inherits the program's standard handles and lives until the last
# window of the session is gone, a few seconds after the last test. Writing into ctest's pipe, it
# kept that pipe open: the first test of a Wine run passed in 52 ms and ran into its 180 s limit.
out=$(mktemp "${TMPDIR:-/tmp}/vh-wine-run.XXXXXX") || exit 2
timeout -k 10 "${VH_WINE_TIMEOUT:-240}" wine "$@" >"$out" 2>&1
status=$?
cat "$out"
rm -f "$out"
exit $status
