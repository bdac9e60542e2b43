#!/usr/bin/env bash
# Lobbies on the local network between the Windows program under Wine and the Linux program, both
# ways, on a LAN of two network namespaces made here and removed at the end (on failure too):
#
#   l  10.78.1.1/24  the Linux program  ── veth ──  w  10.78.1.2/24  the Windows program (Wine)
#
# Both sides are the real window offscreen (tests/support/lobby_process.cpp, built for each system;
# no router asked). Checked, each way: the seeker's address box offers the host, with the host's
# address on the LAN; choosing the entry fills the box, JOIN joins and the host sees the player
# enter. Then the same with a decoy on each side: a second interface whose default route has the
# lower metric, so that 255.255.255.255 leaves through it and only the LAN's own broadcast
# address (10.78.1.255) reaches the other side. That shows Wine's GetAdaptersAddresses giving the
# LAN's prefix and a broadcast-capable adapter, and the Windows responder taking a directed
# broadcast. Last, when a release folder is given and there is a display: the Windows program
# itself (vesk-holvane.exe, drawn by Wine's X11 driver) joins a Linux host from its address box,
# clicked and typed into with xdotool (the entry chosen, or the address typed with the list open
# and then one click on JOIN, or Enter), then hosts, HOST clicked, and the Linux program finds it,
# joins and is welcomed with both names. Prints the time from HOST to the
# entry.
#
# Wine opens a Windows program's sockets in its wineserver, not in the program's own process, and
# lists the interfaces in its winedevice.exe, both started with the prefix's first program: every
# Wine process here therefore runs in w, in a copy of the prefix whose server is started there,
# and never meets the caller's wineserver (which sits in the machine's own namespace).
#
#   discovery_run.sh WINDOWS-LOBBY-PROCESS.exe LINUX-LOBBY-PROCESS WINE-PREFIX WORK-FOLDER \
#     [RELEASE-FOLDER]
# WINE-PREFIX is copied, not used; WINEPATH must name the folders of Qt's and the compiler's DLLs;
# the release folder is the packaged program, which needs nothing else, and DISPLAY an X server.
# Needs root; says SKIPPED where namespaces cannot be made. Exits non-zero when a check fails.
set -uo pipefail
cd "$(dirname "$0")/../.."
source tools/testlib.sh
source tools/wine.sh

WINDOWS=$(realpath "$1")
LINUX=$(realpath "$2")
SOURCE_PREFIX=$(realpath "$3")
WORK=$(realpath -m "$4")/discovery-$$
RELEASE=${5:+$(realpath "$5")}

T=vhw$$
NS_L=$T-l
NS_W=$T-w

vh_need_netns "$T" "the search for each other's lobbies by the Windows and the Linux program"

rm -rf "$WORK"
mkdir -p "$WORK" || exit 1
vh_wine_env "$WORK/prefix"
cp -a "$SOURCE_PREFIX" "$WINEPREFIX" || exit 1
VH_PROGRAM_DIR=$WORK

# The prefix copy's server and the programs it started for itself (services, winedevice).
end_wine_in_w() {
  ip netns pids "$NS_W" >/dev/null 2>&1 || return 0
  timeout 30 ip netns exec "$NS_W" wineserver -k 2>/dev/null
  timeout 30 ip netns exec "$NS_W" wineserver -w 2>/dev/null
}
vh_on_exit 'rm -rf "$WORK"'
vh_on_exit 'vh_netns_down "$NS_L" "$NS_W"'
vh_on_exit end_wine_in_w
vh_on_exit 'vh_end_pids 30 "${VH_PIDS[@]}"'

failures=0

make_lan() {
  ip netns add "$NS_L" && ip netns add "$NS_W" || return 1
  vh_in_ns "$NS_L" ip link set lo up
  vh_in_ns "$NS_W" ip link set lo up
  # Made inside l, so no end ever shows in the machine's own namespace.
  vh_in_ns "$NS_L" ip link add l0 type veth peer name w0 netns "$NS_W" || return 1
  vh_in_ns "$NS_L" ip addr add 10.78.1.1/24 dev l0
  vh_in_ns "$NS_W" ip addr add 10.78.1.2/24 dev w0
  vh_in_ns "$NS_L" ip link set l0 up
  vh_in_ns "$NS_W" ip link set w0 up
  # The LAN's router (absent, as a home router switched off): a default route as every LAN has.
  vh_in_ns "$NS_L" ip route add default via 10.78.1.254 metric 100
  vh_in_ns "$NS_W" ip route add default via 10.78.1.254 metric 100
}

# start_side NAME linux|windows ARGS...: the lobby program of that side, in l or w.
start_side() {
  local name=$1 side=$2
  shift 2
  if [ "$side" = windows ]; then
    vh_start_program "$name" ip netns exec "$NS_W" wine "$WINDOWS" "$@"
  else
    vh_start_lobby "$name" "$NS_L" "$LINUX" "$@"
  fi
}

# choose_and_join SEEKER ADDRESS WHAT: the seeker chooses the box's entry for ADDRESS, which must
# fill the box, and JOIN must join.
choose_and_join() {
  local seeker=$1 address=$2 what=$3
  vh_tell "$seeker" "choose $address"
  vh_wait_output "$seeker" "^box ${address//./\\.}\$" 10 >/dev/null ||
    vh_fail "$what: choosing the entry left the box as: $(tr -d '\r' <"$WORK/$seeker.out" | grep '^box')"
  vh_tell "$seeker" "join"
  vh_wait_output "$seeker" '^joined' 15 >/dev/null || vh_fail "$what: JOIN did not join"
}

# look CASE HOST-SIDE HOST-ADDRESS SEEKER-SIDE: the seeker looks, the host hosts, the seeker finds
# it, chooses it and joins.
look() {
  local case=$1 host_side=$2 address=$3 seeker_side=$4
  local host=$case-$host_side-hosts seeker=$case-$seeker_side-seeks
  local what="$case, $host_side hosts, $seeker_side seeks"
  start_side "$seeker" "$seeker_side" seek 8501 Bia --lan
  # Wine's first start in a namespace makes its server and devices: allow it time.
  vh_wait_output "$seeker" '^ready' 60 >/dev/null ||
    { vh_fail "$what: the seeker did not start"; grep -v '^ALSA' "$WORK/$seeker.err"; return; }
  start_side "$host" "$host_side" host 8501 --lan
  local clicked offer
  clicked=$(vh_wait_output "$host" '^host-clicked ' 60) ||
    { vh_fail "$what: no HOST"; grep -v '^ALSA' "$WORK/$host.err"; vh_stop_programs 10 "$seeker"; return; }
  vh_wait_output "$host" '^ready' 10 >/dev/null || vh_fail "$what: the lobby did not open"
  if offer=$(vh_wait_output "$seeker" "^offer [0-9]* ${address//./\\.} " 10); then
    local ms=$(($(awk '{ print $2 }' <<<"$offer") - $(awk '{ print $2 }' <<<"$clicked")))
    echo "$what: the box offers \"${offer#offer * }\" $ms ms after HOST"
    [ "${offer#offer * }" = "$address - Hana (1 jogador)" ] ||
      vh_fail "$what: the entry reads \"${offer#offer * }\""
    choose_and_join "$seeker" "$address" "$what"
    vh_wait_output "$host" '^log [0-9]* Bia entrou no chat!' 10 >/dev/null ||
      vh_fail "$what: the host did not see Bia enter"
  else
    vh_fail "$what: the box never offered the host at $address: $(tr -d '\r' <"$WORK/$seeker.out" |
      grep '^offer')"
  fi
  vh_stop_programs 10 "$seeker" "$host"
}

# both_ways CASE: the Linux program hosts and the Windows one seeks, then the other way round.
both_ways() {
  look "$1" linux 10.78.1.1 windows
  look "$1" windows 10.78.1.2 linux
}

# The Windows program's main window, found by its title: prints its id.
TITLE='Vesk Holvane v1.0'
find_window() {
  local id
  for _ in $(seq 120); do
    id=$(xdotool search --onlyvisible --name "^$TITLE\$" 2>/dev/null | head -1)
    [ -n "$id" ] && { echo "$id"; return 0; }
    sleep 0.5
  done
  return 1
}

# click WINDOW X Y: a click at a place of the window's client area (640 by 319 under Wine's own
# frame: the borders left, right and below alike, the caption and the menu bar above). CLICKED is
# the clock's milliseconds since 1970 as the button goes down.
click() {
  local X Y WIDTH HEIGHT border
  eval "$(xdotool getwindowgeometry --shell "$1" | grep -E '^(X|Y|WIDTH|HEIGHT)=')"
  border=$(((WIDTH - 640) / 2))
  xdotool mousemove --sync $((X + border + $2)) $((Y + HEIGHT - border - 319 + $3))
  sleep 0.2
  CLICKED=$(vh_now_ms)
  xdotool click 1
}

# The release folder, copied with a settings file of its own (no router asked), and a game folder.
release_folder() {
  local folder=$WORK/program game=$WORK/game
  cp -a "$RELEASE" "$folder" || return 1
  mkdir -p "$game" && : >"$game/duke3d_w32.exe"
  printf '[Principal]\r\nNick=Ana\r\nPasta=Z:%s\r\n[Rede]\r\nRoteador=0\r\n' \
    "$(tr / '\\' <<<"$game")" >"$folder/ruzazezu.ini"
}

# start_release: the Windows program in w; RELEASE_PID is its id, and WINDOW its main window's
# once it has had its first activation (address, settings, map list).
start_release() {
  (
    vh_close_inputs
    exec ip netns exec "$NS_W" wine "$WORK/program/vesk-holvane.exe" >>"$WORK/release.out" 2>&1
  ) &
  RELEASE_PID=$!
  VH_PIDS+=("$RELEASE_PID")
  WINDOW=$(find_window) || return 1
  sleep 3
}

# end_release: ended by its id; waits for its window to go, so that the next is the one found.
end_release() {
  vh_end_held RELEASE_PID 30
  for _ in $(seq 40); do
    [ -z "$(xdotool search --onlyvisible --name "^$TITLE\$" 2>/dev/null)" ] && return 0
    sleep 0.5
  done
  vh_fail "release: the Windows program's window stayed after it ended"
}

# count_lines NAME PATTERN: how many lines of the program's output match.
count_lines() { tr -d '\r' <"$WORK/$1.out" 2>/dev/null | grep -c -- "$2"; }

# wait_more NAME PATTERN BEFORE SECONDS: waits until more than BEFORE lines match.
wait_more() {
  for _ in $(seq $(($4 * 20))); do
    [ "$(count_lines "$1" "$2")" -gt "$3" ] && return 0
    kill -0 "${VH_PROGRAM_PID[$1]}" 2>/dev/null || return 1
    sleep 0.05
  done
  return 1
}

# The Linux program hosts in l; the Windows program, started afresh for each way, opens the
# drop-down of its address box with a click and joins: the first entry taken with Down and Enter,
# then JOIN; the host's address typed over the box's text, which the list offers too, so the list
# stays open, then one click on JOIN; the same, then Enter in the box.
release_seeks() {
  local host=release-l-hosts way before
  local entered='^log [0-9]* Ana entrou no chat!'
  start_side "$host" linux host 8501 --lan
  vh_wait_output "$host" '^ready' 10 >/dev/null || { vh_fail "release: the Linux host did not start"; return; }
  for way in "the first entry, then JOIN" "typed, then one click on JOIN" "typed, then Enter"; do
    before=$(count_lines "$host" "$entered")
    start_release || { vh_fail "release ($way): the Windows program's window did not open"; break; }
    click "$WINDOW" 279 191  # the address box: its drop-down opens
    sleep 0.5
    case $way in
      "the first entry"*)
        xdotool key Down
        sleep 0.3
        xdotool key Return
        ;;
      typed*)
        xdotool key ctrl+a
        xdotool type --delay 60 10.78.1.1
        ;;
    esac
    sleep 0.3
    if [ "$way" = "typed, then Enter" ]; then
      xdotool key Return
    else
      click "$WINDOW" 384 191  # JOIN
    fi
    if wait_more "$host" "$entered" "$before" 15; then
      echo "release, linux hosts, the Windows program seeks ($way): it joined the Linux host"
    else
      vh_fail "release: the Windows program did not join the Linux host from its box ($way)"
    fi
    end_release
  done
  vh_stop_programs 10 "$host"
}

# The Windows program hosts in w, HOST clicked; the Linux program seeks in l, chooses and joins.
release_hosts() {
  local seeker=release-l-seeks
  start_side "$seeker" linux seek 8501 Bia --lan
  vh_wait_output "$seeker" '^ready' 10 >/dev/null || { vh_fail "release: the seeker did not start"; return; }
  start_release || { vh_fail "release: the Windows program's window did not open"; return; }
  local offer
  click "$WINDOW" 320 145  # HOST
  if offer=$(vh_wait_output "$seeker" '^offer [0-9]* 10\.78\.1\.2 ' 10); then
    echo "release, the Windows program hosts, linux seeks: the box offers" \
      "\"${offer#offer * }\" $(($(awk '{ print $2 }' <<<"$offer") - CLICKED)) ms after HOST"
    [ "${offer#offer * }" = "10.78.1.2 - Ana (1 jogador)" ] ||
      vh_fail "release: the entry reads \"${offer#offer * }\""
    choose_and_join "$seeker" 10.78.1.2 release
    sleep 1  # the welcome's two lists
    vh_tell "$seeker" "show"
    vh_wait_output "$seeker" '^shown' 10 >/dev/null
    local players
    players=$(tr -d '\r' <"$WORK/$seeker.out" | sed -n 's/^player //p' | tr '\n' ,)
    [ "$players" = "Bia,Ana," ] || vh_fail "release: the Linux player's list reads \"$players\""
  else
    vh_fail "release: the box never offered the Windows program at 10.78.1.2"
  fi
  vh_stop_programs 10 "$seeker"
  end_release
}

make_lan || { echo "FAIL: the namespaces could not be made"; exit 1; }
echo "--- 1. One LAN: the Linux program in l, the Windows program under Wine in w"
both_ways lan
echo "--- 2. The same with a decoy interface of lower metric on each side"
if vh_decoy "$NS_L" && vh_decoy "$NS_W"; then
  vh_in_ns "$NS_W" ip route get 255.255.255.255 | head -1
  both_ways decoy
else
  vh_fail "decoy: the decoy interfaces could not be made"
fi

echo "--- 3. The Windows program itself seeks, then hosts (the decoys still there)"
if [ -z "$RELEASE" ] || [ -z "${DISPLAY:-}" ] || ! command -v xdotool >/dev/null; then
  echo "SKIPPED: the release folder, a display or xdotool is missing; the Windows program itself" \
    "did not seek or host here"
elif release_folder; then
  release_seeks
  release_hosts
else
  vh_fail "release: the release folder could not be copied"
fi

if [ "$failures" -gt 0 ]; then
  echo "Windows and Linux lobbies on the LAN: $failures failure(s)"
  exit 1
fi
echo "Windows and Linux lobbies on the LAN: every check passed"
