#!/usr/bin/env bash
# The game's datagrams through a relay server's UDP allocations against a bare UDP forwarder, in
# one run (bench/turnudp_bench.cpp): Debian's coturn and vh-bench-udpforward side by side in the
# server's namespace of tools/netns-turn.sh, the two players in the host's. Needs root and network
# namespaces (it says SKIPPED without them); nothing leaves the namespaces, and every process it
# starts is ended by its PID. Prints the figures as bench/run.sh does.
#
# --lossy: the first player's link, both paths', goes over a wire with delay and loss on each
# crossing, each way (Debian's vde2: a vde_switch with a tap interface in the players' namespace,
# another in the server's, and a wirefilter between them; 40 ± 10 ms, uniform, and 2 % by
# default). The first player's sockets are bound to its own address on that wire, which a rule
# of the players' namespace routes over it; the second player keeps the clean link. Every round
# trip crosses the lossy wire twice, so that about 1 − 0.98² = 3.96 % of them go unanswered on
# either path. Figures are named turnudp_lossy_*; 1,000 round trips over each path by default.
#
#   bench/turnudp.sh                        builds in build-bench/ (as bench/run.sh) if needed
#   VH_BENCH_BUILD_DIR=build bench/turnudp.sh
#   VH_TURNUDP_ARGS="--count 2000 --rounds 6" bench/turnudp.sh
#   bench/turnudp.sh --lossy
#   VH_TURNUDP_DELAY=40+10U VH_TURNUDP_LOSS=2 bench/turnudp.sh --lossy   (wirefilter's syntax)
set -uo pipefail
cd "$(dirname "$0")/.."
source tools/testlib.sh

LOSSY=0
[ "${1:-}" = "--lossy" ] && LOSSY=1
DEPENDS=(nftables iproute2)
COMMANDS=(nft turnserver)
if [ $LOSSY = 1 ]; then
  DEPENDS+=(vde2)
  COMMANDS+=(vde_switch wirefilter)
fi
vh_install_coturn "${DEPENDS[@]}" >&2 || exit 1
export VH_NETNS_TAG=vhb$$
source tools/netns-turn.sh
vh_need_netns "$VHT_TAG" "the relay server benchmark" "${COMMANDS[@]}"

BUILD=${VH_BENCH_BUILD_DIR:-build-bench}
if [ ! -f "$BUILD/CMakeCache.txt" ]; then
  cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DVH_BENCH=ON >&2 || exit 1
fi
cmake --build "$BUILD" -j"$VH_JOBS" --target vh-bench-turnudp vh-bench-udpforward >&2 || exit 1
BIN=$(realpath "$BUILD/bench")
FORWARDER_PORT=4000

# The lossy wire: the first player's address on it, the server's end, their taps.
LOSSY_PLAYER_IP=10.88.1.2
LOSSY_SERVER_IP=10.88.1.1
LOSSY_TABLE=88
WIRE_DIR=
PLAYER_SWITCH_PID=
SERVER_SWITCH_PID=
WIREFILTER_PID=

# tap_mac NAMESPACE DEVICE; has_link NAMESPACE DEVICE
tap_mac() { vh_in_ns "$1" cat "/sys/class/net/$2/address"; }
has_link() { vh_in_ns "$1" ip link show "$2" >/dev/null; }

# A vde_switch and a tap interface in each namespace, a wirefilter between the switches. Each
# program reads its console from a pipe that only this shell holds open for writing: it ends by
# itself at this shell's end, whatever way that comes (vde_switch and wirefilter leave at the end
# of their input), and is ended by its PID before.
lossy_wire() {
  WIRE_DIR=$(mktemp -d /tmp/vh-turnudp-wire.XXXXXX) || return 1
  mkfifo "$WIRE_DIR/console" || return 1
  exec {CONSOLE}<>"$WIRE_DIR/console"
  vh_in_ns "$VHT_HOST" vde_switch -s "$WIRE_DIR/player" -t lossy0 \
    <"$WIRE_DIR/console" {CONSOLE}>&- >"$WIRE_DIR/player.log" 2>&1 &
  PLAYER_SWITCH_PID=$!
  vh_in_ns "$VHT_SERVER" vde_switch -s "$WIRE_DIR/server" -t lossy1 \
    <"$WIRE_DIR/console" {CONSOLE}>&- >"$WIRE_DIR/server.log" 2>&1 &
  SERVER_SWITCH_PID=$!
  if ! vh_until_up "$PLAYER_SWITCH_PID" 100 0.05 has_link "$VHT_HOST" lossy0 ||
    ! vh_until_up "$SERVER_SWITCH_PID" 100 0.05 has_link "$VHT_SERVER" lossy1; then
    cat "$WIRE_DIR"/*.log >&2
    return 1
  fi
  vh_in_ns "$VHT_SERVER" wirefilter -v "$WIRE_DIR/player:$WIRE_DIR/server" \
    -d "${VH_TURNUDP_DELAY:-40+10U}" -l "${VH_TURNUDP_LOSS:-2}" \
    <"$WIRE_DIR/console" {CONSOLE}>&- >"$WIRE_DIR/wirefilter.log" 2>&1 &
  WIREFILTER_PID=$!
  vh_until_up "$WIREFILTER_PID" 100 0.05 grep -q starting "$WIRE_DIR/wirefilter.log" || {
    cat "$WIRE_DIR"/*.log >&2
    return 1
  }
  # No IPv6 on the wire: its solicitations would queue ahead of datagrams (wirefilter keeps a
  # wire's order).
  vh_in_ns "$VHT_HOST" sysctl -qw net.ipv6.conf.lossy0.disable_ipv6=1
  vh_in_ns "$VHT_SERVER" sysctl -qw net.ipv6.conf.lossy1.disable_ipv6=1
  vh_in_ns "$VHT_HOST" ip addr add "$LOSSY_PLAYER_IP/24" dev lossy0 || return 1
  vh_in_ns "$VHT_SERVER" ip addr add "$LOSSY_SERVER_IP/24" dev lossy1 || return 1
  vh_in_ns "$VHT_HOST" ip link set lossy0 up || return 1
  vh_in_ns "$VHT_SERVER" ip link set lossy1 up || return 1
  # Neighbours known for good: no ARP over the wire, so that its loss and delay fall on the
  # datagrams alone.
  vh_in_ns "$VHT_HOST" ip neigh replace "$LOSSY_SERVER_IP" \
    lladdr "$(tap_mac "$VHT_SERVER" lossy1)" dev lossy0 nud permanent || return 1
  vh_in_ns "$VHT_SERVER" ip neigh replace "$LOSSY_PLAYER_IP" \
    lladdr "$(tap_mac "$VHT_HOST" lossy0)" dev lossy1 nud permanent || return 1
  # What leaves from the first player's address goes to the server over the wire; the server
  # answers that address over it too (its own route to 10.88.1.0/24).
  vh_in_ns "$VHT_HOST" ip rule add from "$LOSSY_PLAYER_IP" lookup "$LOSSY_TABLE" || return 1
  vh_in_ns "$VHT_HOST" ip route add 10.88.0.0/24 via "$LOSSY_SERVER_IP" dev lossy0 \
    table "$LOSSY_TABLE" || return 1
}

lossy_wire_down() {
  vh_end_held WIREFILTER_PID 30
  vh_end_held PLAYER_SWITCH_PID 30
  vh_end_held SERVER_SWITCH_PID 30
  [ -z "$WIRE_DIR" ] || rm -rf "$WIRE_DIR"
}

FORWARDER_PID=
vh_on_exit vht_down
vh_on_exit lossy_wire_down
vh_on_exit 'vh_end_held FORWARDER_PID 30'
vht_up || { echo "# the namespaces could not be made" >&2; exit 1; }
vht_daemon >&2 || exit 1

out=$(mktemp /tmp/vh-turnudp-bench.XXXXXX)
vh_on_exit 'rm -f "$out"'
ip netns exec "$VHT_SERVER" "$BIN/vh-bench-udpforward" "$FORWARDER_PORT" "$VHT_SERVER_IP" >"$out" &
FORWARDER_PID=$!
vh_until_up "$FORWARDER_PID" 100 0.05 grep -q ready "$out" || { echo "# no forwarder" >&2; exit 1; }

LIMIT=120
BENCH_ARGS=()
WIRE=
if [ $LOSSY = 1 ]; then
  lossy_wire || { echo "# the lossy wire could not be made" >&2; exit 1; }
  # About 85 ms a round trip and 200 ms for each lost one: some 190 s for the default.
  LIMIT=420
  BENCH_ARGS=(--count 500 --rounds 2 --first-address "$LOSSY_PLAYER_IP" --name turnudp_lossy)
  WIRE=", wirefilter ${VH_TURNUDP_DELAY:-40+10U} ms and ${VH_TURNUDP_LOSS:-2} % each way"
  WIRE+=" on the first player's link"
fi

echo "# $(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg), coturn $(dpkg-query -W -f '${Version}' coturn)$WIRE"
# shellcheck disable=SC2086
timeout --signal=TERM --kill-after=10 "$LIMIT" ip netns exec "$VHT_HOST" "$BIN/vh-bench-turnudp" \
  "$VHT_SERVER_IP" "$VHT_PORT" "$VHT_USER" "$VHT_PASSWORD" "$VHT_SERVER_IP" "$FORWARDER_PORT" \
  "${BENCH_ARGS[@]}" ${VH_TURNUDP_ARGS:-}
