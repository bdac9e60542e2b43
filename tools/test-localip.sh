#!/usr/bin/env bash
# The host's own address on a Linux desktop, with the whole program: Debian's and Ubuntu's
# installers write "127.0.1.1 <hostname>" into /etc/hosts, and that address must never reach the
# other players. The program (build/vesk-holvane, on Xvfb, [Rede] Roteador=0) runs in a network
# namespace of its own ("desk": two networks on veth pairs) with a host name of its own and a
# hosts file bind-mounted over /etc/hosts in a private mount namespace (the machine's own file is
# never touched); tests/localip/own_address.py, in a second namespace ("lan", at the other end of
# the desk's d0), reads the address the lobby shows, joins as a raw peer and reads the welcome's
# IPLS:, starts the match and reads holvanenet.txt. Each must give the address of the interface
# that carries the default route, or without one the first interface that is up, in every case
# below. No traffic leaves the two namespaces. Needs root; where namespaces cannot be made it says
# SKIPPED and fails nothing.
#   VH_BUILD_DIR   build folder (build)
set -uo pipefail
cd "$(dirname "$0")/.."
source tools/testlib.sh

vh_install_deps iproute2 util-linux python3 xdotool xclip xvfb xauth x11-utils || exit 1

TAG=vhl$$
DESK=$TAG-desk
LAN=$TAG-lan
DESK_IP=10.79.0.2
LAN_IP=10.79.0.1
OTHER_IP=10.79.9.2
DESK_NAME=$TAG-desktop

vh_need_netns "$TAG" "the own-address test"
if ! unshare --mount --uts true 2>/dev/null; then
  echo "SKIPPED: private mount and host-name namespaces cannot be made here (unshare);" \
    "the own-address test did not run"
  exit 0
fi

BUILD=${VH_BUILD_DIR:-build}
vh_need_programs "$BUILD" vesk-holvane:vesk-holvane || exit 1
DRIVER=$(realpath tests/localip/own_address.py)
# Debian's own interpreter, which the package list above installs.
PY=/usr/bin/python3

WORK=$(mktemp -d /tmp/vh-localip-test.XXXXXX)
# The program of the case running, ended by its PID after the case (and at exit).
PROGRAM_PID=
vh_on_exit 'rm -rf "$WORK"'
vh_on_exit 'vh_netns_down "$DESK" "$LAN"'
vh_on_exit vh_stop_services
vh_on_exit 'vh_end_held PROGRAM_PID 50'

# The pairs are made inside the desk's namespace, so no end of them ever shows in the machine's
# own. The desk has a second network first (x0, listed before d0), which carries no default route:
# the address to give is the route's, not the first interface's.
ip netns add "$DESK" && ip netns add "$LAN" &&
  ip netns exec "$DESK" ip link add x0 type veth peer name x1 &&
  ip netns exec "$DESK" ip addr add "$OTHER_IP/24" dev x0 &&
  ip netns exec "$DESK" ip link set x1 up &&
  ip netns exec "$DESK" ip link add d0 type veth peer name l0 netns "$LAN" &&
  ip netns exec "$DESK" ip link set lo up && ip netns exec "$LAN" ip link set lo up &&
  ip netns exec "$DESK" ip addr add "$DESK_IP/24" dev d0 &&
  ip netns exec "$LAN" ip addr add "$LAN_IP/24" dev l0 &&
  ip netns exec "$DESK" ip link set d0 up && ip netns exec "$LAN" ip link set l0 up &&
  ip netns exec "$LAN" ip route add "${OTHER_IP%.*}.0/24" via "$DESK_IP" ||
  { echo "FAIL: the namespaces could not be made"; exit 1; }

vh_start_xvfb || exit 1

# A name server that answers nothing at once (the desk's own loopback, no server there), so that a
# name the hosts file lacks fails within milliseconds rather than after the resolver's retries.
printf 'nameserver 127.0.0.1\noptions attempts:1 timeout:1\n' >"$WORK/resolv.conf"

# One copy of the program with its settings file beside it, and a game folder with a stand-in
# game (a script: not "MZ", so it is started directly, not through Wine).
mkdir -p "$WORK/program" "$WORK/game"
cp "$BUILD/vesk-holvane" "$WORK/program/"
printf '#!/bin/sh\nexit 0\n' >"$WORK/game/duke3d_w32.exe"
chmod +x "$WORK/game/duke3d_w32.exe"
: >"$WORK/game/E1L1.MAP"

failures=0

# address_case NAME EXPECTED HOSTS-LINE ROUTE OTHER: EXPECTED is the address that must be given;
# HOSTS-LINE is the hosts file's entry for the desk's name
# ("" for none); ROUTE is "default" (a default route through the lan's end) or "none"; OTHER is
# the state of the desk's other network, "up" or "down".
address_case() {
  local name=$1 expected=$2 entry=$3 route=$4 other=$5
  echo "--- $name"
  {
    printf '127.0.0.1\tlocalhost\n'
    [ -z "$entry" ] || printf '%s\n' "$entry"
    printf '::1\tlocalhost ip6-localhost ip6-loopback\n'
  } >"$WORK/hosts"
  printf '[Principal]\r\nNick=Ana\r\nPasta=%s\r\n[Rede]\r\nRoteador=0\r\n' "$WORK/game" \
    >"$WORK/program/ruzazezu.ini"
  rm -f "$WORK/game/holvanenet.txt"
  ip netns exec "$DESK" ip link set x0 "$other"
  ip netns exec "$DESK" ip route del default 2>/dev/null
  if [ "$route" = default ]; then
    ip netns exec "$DESK" ip route add default via "$LAN_IP" || { vh_fail "$name: no route"; return; }
  fi
  # `ip netns exec`, unshare and sh each become the next, so $! is the program's own PID.
  ip netns exec "$DESK" unshare --mount --uts sh -c \
    'hostname "$1" && mount --bind "$2" /etc/hosts && mount --bind "$3" /etc/resolv.conf &&
     shift 3 && exec "$@"' \
    sh "$DESK_NAME" "$WORK/hosts" "$WORK/resolv.conf" \
    "$WORK/program/vesk-holvane" >"$WORK/$name.log" 2>&1 &
  PROGRAM_PID=$!
  if ! ip netns exec "$LAN" timeout -k 5 100 "$PY" "$DRIVER" "$expected" "$WORK/game"; then
    vh_fail "$name"
    sed 's/^/  program: /' "$WORK/$name.log"
  fi
  vh_end_held PROGRAM_PID 50
}

address_case "hosts file names the desktop 127.0.1.1, default route" \
  "$DESK_IP" "127.0.1.1	$DESK_NAME" default up
address_case "hosts file does not name the desktop, default route" \
  "$DESK_IP" "" default up
address_case "hosts file names the desktop 127.0.1.1, no default route, the first network up" \
  "$OTHER_IP" "127.0.1.1	$DESK_NAME" none up
address_case "hosts file names the desktop 127.0.1.1, no default route, the first network down" \
  "$DESK_IP" "127.0.1.1	$DESK_NAME" none down

if [ "$failures" -ne 0 ]; then
  echo "own address: $failures case(s) failed"
  exit 1
fi
echo "own address: all cases passed"
