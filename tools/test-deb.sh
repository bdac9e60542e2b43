#!/usr/bin/env bash
# The Debian package, as a player gets it: made with tools/package-deb.sh, checked with lintian,
# desktop-file-validate and appstreamcli, installed with apt-get, started from PATH under Xvfb by
# a user with a fresh home, closed through its menu, and removed again, leaving nothing in /usr.
# Runs alone or from test.sh (which provides DISPLAY); needs root, as it installs the package and
# makes the user. Exits non-zero when any step fails.
set -uo pipefail
cd "$(dirname "$0")/.."
source tools/testlib.sh

if [ "$(id -u)" -ne 0 ]; then
  echo "SKIPPED: the package test installs a package and makes a user, so it runs as root"
  exit 0
fi

vh_install_deps dpkg-dev file lintian desktop-file-utils appstream xdotool passwd util-linux || exit 1

PACKAGE=vesk-holvane
WAIT=30 # seconds, for each thing awaited
TEST_USER="vh-deb-$$"
work=""
user_made=0
installed_here=0
app_pid=""
failures=0

# Ends, by PID, what runs as the test user: the program, and anything it may have left behind.
end_user_processes() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null
  [ $user_made -eq 1 ] || return 0
  # shellcheck disable=SC2046
  vh_end_pids 50 $(ps -o pid= -u "$TEST_USER" 2>/dev/null)
}

# The package removed, when this test installed it and it is still there.
remove_ours() {
  [ $installed_here -eq 1 ] && vh_installed "$PACKAGE" && vh_apt_get -y remove "$PACKAGE" >/dev/null
}

vh_on_exit vh_stop_services
vh_on_exit '[ -n "$work" ] && rm -rf "$work"'
vh_on_exit remove_ours
vh_on_exit '[ $user_made -eq 1 ] && userdel -r "$TEST_USER" 2>/dev/null'
vh_on_exit end_user_processes

started=$(date +%s)
# Prints a step's heading with the seconds spent so far.
step() { echo "--- [$(($(date +%s) - started)) s] $*"; }

# One package test at a time on a machine: two would install and remove the same package.
exec 9>/run/lock/vesk-holvane-package-test.lock
flock -w 600 9 || { echo "FAIL: another package test holds the lock" >&2; exit 1; }

if vh_installed "$PACKAGE"; then
  echo "FAIL: $PACKAGE is installed on this machine already; the test would remove it" >&2
  exit 1
fi

step "making the package"
deb=$(tools/package-deb.sh | tail -n 1) && [ -f "$deb" ] || { echo "FAIL: no package" >&2; exit 1; }
echo "$(basename "$deb"): $(stat -c %s "$deb") bytes, installed size" \
  "$(dpkg-deb -f "$deb" Installed-Size) KiB"
dpkg-deb -f "$deb" Depends Recommends

work=$(mktemp -d /tmp/vh-deb.XXXXXX) || exit 1
dpkg-deb -x "$deb" "$work/root" || exit 1
mapfile -t files < <(cd "$work/root" && find . -type f -printf '/%P\n' | sort)

step "lintian"
# Errors and warnings fail; the informational tags are printed and explained in the README.
timeout 300 lintian --display-info --fail-on error,warning "$deb" >"$work/lintian.log" 2>&1 ||
  vh_fail "lintian found errors or warnings"
grep -v 'running with root privileges' "$work/lintian.log"

step "desktop entry and AppStream metadata"
timeout 60 desktop-file-validate "$work/root/usr/share/applications/$PACKAGE.desktop" ||
  vh_fail "desktop-file-validate"
timeout 60 appstreamcli validate --no-net "$work"/root/usr/share/metainfo/*.metainfo.xml ||
  vh_fail "appstreamcli validate"

# Nothing of the package may be on the machine before: dpkg would overwrite such files silently,
# and the check after the removal would prove nothing.
for f in "${files[@]}"; do
  [ -e "$f" ] && { echo "FAIL: $f exists before the package is installed" >&2; exit 1; }
done

step "installing"
installed_here=1
vh_apt_get -y install --no-install-recommends "$deb" >"$work/apt.log" 2>&1 ||
  { cat "$work/apt.log"; echo "FAIL: apt-get install" >&2; exit 1; }
for f in "${files[@]}"; do [ -f "$f" ] || vh_fail "$f is not installed"; done

step "starting $PACKAGE from PATH as a new user"
useradd --create-home --shell /bin/sh "$TEST_USER" || exit 1
user_made=1
home=$(getent passwd "$TEST_USER" | cut -d: -f6)
games="$home/jogos/duke3d"
config="$home/.config/vesk-holvane"
ini="$config/ruzazezu.ini"
# Both settings filled in, so no dialog stands between the start and the main window; the comment
# line must come through the program's rewrite of the file. No router asked and no broadcast
# sent onto this machine's networks: the start panel would look for lobbies there.
setpriv --reuid="$TEST_USER" --regid="$TEST_USER" --init-groups sh -c '
  umask 077 && mkdir -p "$1" "$2" "$3" && : >"$2/E1L1.MAP" &&
  printf "; preparado pelo teste do pacote\r\n[Principal]\r\nNick=Pacote\r\nPasta=%s\r\n[Rede]\r\nRoteador=0\r\nDescoberta=0\r\n" "$2" >"$4"
' sh "$home/run" "$games" "$config" "$ini" || exit 1

# The password tool, from PATH too, must find the same file.
said=$(printf 'segredo\nsegredo\n' | timeout "$WAIT" setpriv --reuid="$TEST_USER" \
  --regid="$TEST_USER" --init-groups --reset-env vesk-holvane-senha 2>/dev/null)
[ "$said" = "Senha gravada em $ini" ] || vh_fail "vesk-holvane-senha said: $said"
inode_before=$(stat -c %i "$ini")

if [ -z "${DISPLAY:-}" ]; then
  vh_start_xvfb || exit 1
fi

# A user's session as a desktop gives it, minus the sound server and D-Bus: both point at nothing
# in the user's home, so no library starts one of its own for the user.
setpriv --reuid="$TEST_USER" --regid="$TEST_USER" --init-groups --reset-env \
  env DISPLAY="$DISPLAY" XDG_RUNTIME_DIR="$home/run" LANG=C.UTF-8 QT_QPA_PLATFORM=xcb \
  PULSE_SERVER="unix:$home/run/no-sound-server" \
  DBUS_SESSION_BUS_ADDRESS="unix:path=$home/run/no-bus" \
  "$PACKAGE" >"$work/app.log" 2>&1 9>&- &
app_pid=$!

window=$(timeout "$WAIT" xdotool search --sync --onlyvisible --pid "$app_pid" \
  --name '^Vesk Holvane v' 2>/dev/null | head -n 1)
if [ -z "$window" ]; then
  vh_fail "no main window within $WAIT s"
else
  echo "main window: $(timeout 10 xdotool getwindowname "$window")"
  # The start-up runs on the first activation; anything it would open (the settings dialog, a
  # message) shows within this second.
  sleep 1
  others=$(xdotool search --onlyvisible --pid "$app_pid" --name '' 2>/dev/null |
    grep -vx "$window" | while read -r w; do timeout 10 xdotool getwindowname "$w"; done)
  [ -z "$others" ] || vh_fail "other windows at start-up: $(echo $others)"

  # Arquivo -> Sair, through the menu's access keys.
  timeout 10 xdotool windowfocus --sync "$window" 2>/dev/null
  timeout 10 xdotool key --clearmodifiers alt+a
  sleep 0.5
  timeout 10 xdotool key --clearmodifiers s
fi

for _ in $(seq $((WAIT * 10))); do kill -0 "$app_pid" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$app_pid" 2>/dev/null; then
  vh_fail "$PACKAGE still runs $WAIT s after Arquivo -> Sair"
  vh_end_pids 50 "$app_pid"
fi
wait "$app_pid"
code=$?
app_pid=""
[ $code -eq 0 ] || vh_fail "$PACKAGE ended with status $code"
if [ -s "$work/app.log" ]; then
  echo "its output:"
  sed 's/^/  /' "$work/app.log"
fi

step "the settings file"
if [ ! -f "$ini" ]; then
  vh_fail "no $ini"
else
  sed 's/^/  /' "$ini"
  [ "$(stat -c %i "$ini")" != "$inode_before" ] || vh_fail "$ini was not rewritten"
  [ "$(stat -c %U "$ini")" = "$TEST_USER" ] || vh_fail "$ini is not the user's"
  for line in '; preparado pelo teste do pacote' 'Nick=Pacote' "Pasta=$games" '[Senha]'; do
    tr -d '\r' <"$ini" | grep -qxF "$line" || vh_fail "$ini lacks: $line"
  done
  tr -d '\r' <"$ini" | grep -q '^Hash=.' || vh_fail "$ini lacks the password digest"
  leftovers=$(find "$config" -mindepth 1 ! -name ruzazezu.ini)
  [ -z "$leftovers" ] || vh_fail "left beside the settings file: $leftovers"
fi
[ ! -e /usr/bin/ruzazezu.ini ] || vh_fail "a settings file was written into /usr/bin"

end_user_processes
remaining=$(ps -o pid=,comm= -u "$TEST_USER" 2>/dev/null)
[ -z "$remaining" ] || vh_fail "processes of the user left after the program: $remaining"
userdel -r "$TEST_USER" 2>/dev/null
user_made=0

step "removing"
vh_apt_get -y remove "$PACKAGE" >"$work/apt.log" 2>&1 || { cat "$work/apt.log"; vh_fail "apt-get remove"; }
installed_here=0
if dpkg-query -W -f='${Status}' "$PACKAGE" 2>/dev/null | grep -q 'installed'; then
  vh_fail "dpkg still knows $PACKAGE: $(dpkg-query -W -f='${Status}' "$PACKAGE")"
fi
for f in "${files[@]}"; do [ ! -e "$f" ] || vh_fail "$f is left after the removal"; done
left=$(find /usr -xdev \( -iname '*vesk*holvane*' -o -iname 'ruzazezu*' \) 2>/dev/null)
[ -z "$left" ] || vh_fail "left in /usr: $left"

echo "Package test: $(($(date +%s) - started)) s"
exit $((failures > 0))
