#!/usr/bin/env bash
# The Windows installer under Wine: makes the release (tools/package-windows.sh: the program, its
# zip and vesk-holvane-<version>-windows-x64-setup.exe), then, in a fresh Wine prefix with Wine's
# X11 driver on the current display (tests/windows/installer_run.py has every check):
#   - the installer's first page, photographed;
#   - its components page: the list shows "Atalho na área de trabalho" whole, with no scroll bar
#     (tests/windows/window_controls.cpp reads the list's scroll bars);
#   - a silent install (/S): the files, the Start menu and desktop shortcuts, the uninstall entry
#     in the registry; the installed program starts and its window appears, and an install over
#     it while it runs is refused;
#   - an upgrade install keeps a changed ruzazezu.ini;
#   - the uninstaller by hand, answered with Enter, keeps the settings file; a silent uninstall
#     leaves nothing of the program but that file.
# Runs alone (it starts Xvfb and PulseAudio when DISPLAY or PULSE_SERVER is not set) or from
# test.sh; exits non-zero when anything fails.
#   VH_WINQT_BUILD_DIR   build folder of the Windows program (build-winqt)
#   VH_PICTURES_DIR      where windows-installer.png is saved (the build folder's pictures/; docs
#                        to retake the README's picture)
set -uo pipefail
cd "$(dirname "$0")/.."
source tools/testlib.sh
source tools/wine.sh

vh_install_deps wine wine64 fonts-wine nsis xdotool x11-apps x11-utils xvfb xauth pulseaudio \
  pulseaudio-utils python3 || exit 1

BUILD=${VH_WINQT_BUILD_DIR:-build-winqt}
PICTURES=$(realpath -m "${VH_PICTURES_DIR:-$BUILD/pictures}")
WORK=$(realpath -m "$BUILD/installer-run")
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$PWD}

started=$(date +%s)
ZIP=$(VH_WINQT_BUILD_DIR=$BUILD tools/package-windows.sh | tail -n 1) && [ -f "$ZIP" ] || exit 1
RELEASE=$(dirname "$ZIP")
SETUP=${ZIP%.zip}-setup.exe
cmake --build "$BUILD" -j"$VH_JOBS" --target vh_window_controls || exit 1
CONTROLS=$(realpath "$BUILD/tests/windows/vh_window_controls.exe")
echo "Windows release: $(($(date +%s) - started)) s"

# A fresh prefix each run: the test is of a first install. Wine links the prefix's desktop and
# documents folders to HOME, so the Wine processes get a home inside the work folder: the desktop
# shortcut must not land on this machine's real desktop.
rm -rf "$WORK"
mkdir -p "$WORK/home"
# A real display's cookie stays where it was.
export XAUTHORITY=${XAUTHORITY:-$HOME/.Xauthority}
export HOME=$WORK/home
vh_wine_env "$WORK/wineprefix"

vh_on_exit vh_stop_services
vh_on_exit vh_wine_stop
# The installed program opens its sound output as the Windows program suite's run does.
vh_display_and_sound || exit 1

# Wine draws the windows' frames and captions itself (no window manager).
vh_wine_prefix "$WORK" 'HKCU\Software\Wine\X11 Driver' Managed N || exit 1

started=$(date +%s)
python3 tests/windows/installer_run.py "$SETUP" "$RELEASE/vesk-holvane" "$PICTURES" "$WORK" \
  "$CONTROLS"
status=$?
echo "The installer under Wine: $(($(date +%s) - started)) s"
exit $status
