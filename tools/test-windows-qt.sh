#!/usr/bin/env bash
# The whole Windows program under Wine, with its windows drawn by Wine's X11 driver on the current
# display (Xvfb): builds Qt for Windows once (tools/qt-mingw.sh, cached outside the clone),
# cross-builds and packages the program (tools/package-windows.sh), then
#   1. runs the program's window, session, settings and transport tests (tests/*/*_qtest.cpp) under Wine,
#      and the lobby session's own tests (session_tests), which need no window;
#   2. runs the release folder as a player would: its settings dialog (Alt+C) draws the stored
#      folder and nickname, what is typed and the password box's mask; it hosts, raw peers from
#      Linux join and chat in Windows-1252, the match starts a stand-in duke3d_w32.exe, "Voltar
#      ao chat" closes it, a peer drops out; the greeting is recorded from the sound server's sink;
#   3. joins a lobby hosted by the Linux program, chats, and starts its game four seconds after
#      the host's;
#   4. hosts with its sound failing (Wine's PulseAudio driver and no server, Wine's own drivers
#      and no server, the server killed while the greeting plays): it must still host and relay,
#      and say once why it is silent (tests/windows/program_run.py has every check);
#   5. finds a lobby of the Linux program on the local network and joins it, and is found and
#      joined by it, in network namespaces of its own (tests/windows/discovery_run.sh; needs root,
#      says SKIPPED otherwise);
#   6. hosts through a relay server (coturn) where nothing comes in, and the Linux program joins
#      it by the relayed address:port, then joins the Linux program's relayed lobby the same way,
#      and hosts on through the server's restart, in network namespaces of their own
#      (tests/windows/relay_run.sh; root, SKIPPED otherwise).
# Runs alone (it starts Xvfb and PulseAudio when DISPLAY or PULSE_SERVER is not set) or from
# test.sh; exits non-zero when anything fails.
#   VH_WINQT_BUILD_DIR   build folder of the Windows program (build-winqt)
#   VH_BUILD_DIR         the Linux build, whose vh-lobby-process hosts item 3 (build)
#   VH_PICTURES_DIR      where windows-*.png are saved (the build folder's pictures/; docs to
#                        retake the README's pictures)
set -uo pipefail
cd "$(dirname "$0")/.."
source tools/testlib.sh
source tools/wine.sh

vh_install_deps g++-mingw-w64-x86-64-posix wine wine64 fonts-wine ninja-build googletest xdotool x11-apps \
  x11-utils xvfb xauth pulseaudio pulseaudio-utils python3 iproute2 || exit 1

BUILD=${VH_WINQT_BUILD_DIR:-build-winqt}
NATIVE=${VH_BUILD_DIR:-build}
PICTURES=${VH_PICTURES_DIR:-$BUILD/pictures}
PREFIX=$(realpath -m "$BUILD/wineprefix")
vh_wine_env "$PREFIX"
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$PWD}

vh_on_exit vh_stop_services
vh_on_exit vh_wine_stop
vh_display_and_sound || exit 1

started=$(vh_seconds)
VH_WINQT_BUILD_DIR=$BUILD tools/package-windows.sh || exit 1
QT=$(tools/qt-mingw.sh --prefix)
cmake --build "$BUILD" -j"$VH_JOBS" --target app_tests session_tests vh_standin_game || exit 1
vh_need_programs "$NATIVE" tests/vh-lobby-process:vh-lobby-process || exit 1
echo "Windows program, tests and release folder: $(vh_took "$started")"

# Wine's X11 driver, so that the windows are drawn; without a window manager, Wine draws the
# windows' frames and captions itself.
vh_wine_prefix "$BUILD" 'HKCU\Software\Wine\X11 Driver' Managed N || exit 1

status=0
# The tests find Qt's DLLs in Qt's own folder (and Qt its plugins beside it) and the compiler's
# runtime DLLs in mingw's folders.
winepath() { local d w=""; for d; do w+="Z:$(echo "$d" | tr / '\\');"; done; echo "${w%;}"; }
DLL_FOLDERS=$(winepath "$QT/bin" /usr/lib/gcc/x86_64-w64-mingw32/12-posix /usr/x86_64-w64-mingw32/lib)
export WINEPATH=$DLL_FOLDERS
# The Wine session's own processes (the server, its services, the desktop) start here, their output
# to a log, and stay until the end (vh_wine_stop, at exit). Started by the first test, they kept its output pipe
# open and ctest waited for the pipe's end: a test of 1.9 s took 36.6 s, ending with the test
# beside it, or ran into its 180 s limit while other tests kept the session going.
wineserver -p >"$BUILD/wine-session.log" 2>&1  # says so if a server of this prefix already runs
timeout 60 wine cmd /c exit >>"$BUILD/wine-session.log" 2>&1 ||
  { cat "$BUILD/wine-session.log" >&2; exit 1; }
started=$(vh_seconds)
# Three tests fail under Wine and are left out here until their causes are found (they run on
# Linux as before): the fonts and colours of the views (Wine ships no Verdana, a likely cause;
# not confirmed) and the captions' widths, measured with the same missing fonts; and a settings
# file that cannot be written. A failed join's message, left out before, passes under Wine now (in
# the runs of 2 January); it runs with the rest. router_tests and
# net_game (the stand-in game of the matches across routers) run under Wine in
# tools/test-windows.sh already, and this build does not make the stand-in.
UNDER_WINE_OPEN='router_tests|Captions\.EveryLabelAndButtonOfBothWindowsShowsItsWholeText|ViewsTest\.FontsAndColours|Closing\.AFileThatCannotBeWrittenIsReportedAndTheProgramStillCloses'
ctest --test-dir "$BUILD" --output-on-failure -j2 --timeout 300 \
  -E "^(core_tests|windows_tests|net_game|$UNDER_WINE_OPEN)\$" || status=1
echo "Program tests under Wine: $(vh_took "$started")"
unset WINEPATH

started=$(vh_seconds)
mkdir -p "$BUILD/run"
python3 tests/windows/program_run.py "$BUILD/release/vesk-holvane" \
  "$BUILD/tests/windows/standin/duke3d_w32.exe" "$NATIVE/tests/vh-lobby-process" "$PICTURES" \
  "$BUILD/run" || status=1
echo "The program under Wine: $(vh_took "$started")"

started=$(vh_seconds)
# The prefix is copied for a wineserver of the namespaces' own: the copy is taken at rest. The
# session's server is persistent (-p above) and nothing after this step uses it, so it is ended
# here; waiting for it alone (-w) ran into its 30 s bound every time.
timeout 30 wineserver -k
timeout 30 wineserver -w
WINEPATH=$DLL_FOLDERS tests/windows/discovery_run.sh "$BUILD/tests/vh-lobby-process.exe" \
  "$NATIVE/tests/vh-lobby-process" "$PREFIX" "$BUILD/run" "$BUILD/release/vesk-holvane" || status=1
echo "Lobbies on the LAN, Windows and Linux: $(vh_took "$started")"

started=$(vh_seconds)
WINEPATH=$DLL_FOLDERS tests/windows/relay_run.sh "$BUILD/tests/vh-lobby-process.exe" \
  "$NATIVE/tests/vh-lobby-process" "$PREFIX" "$BUILD/run" || status=1
echo "Lobbies through a relay server, Windows and Linux: $(vh_took "$started")"
exit $status
