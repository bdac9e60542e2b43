#!/usr/bin/env bash
# The game's datagrams through a relay server's UDP allocations against a bare UDP forwarder, in
# one run (bench/turnudp_bench.cpp): Debian's coturn and vh-bench-udpforward side by side in the
# server's namespace of tools/netns-turn.sh, the two players in the host's. Needs root and network
# namespaces (it says SKIPPED without them); nothing leaves the namespaces, and every process it
# starts is ended by its PID. Prints the figures as bench/run.sh does.
#
#   bench/turnudp.sh                        builds in build-bench/ (as bench/run.sh) if needed
#   VH_BENCH_BUILD_DIR=build bench/turnudp.sh
#   VH_TURNUDP_ARGS="--count 2000 --rounds 6" bench/turnudp.sh
set -uo pipefail
cd "$(dirname "$0")/.."
source tools/testlib.sh

vh_install_coturn nftables iproute2 >&2 || exit 1
export VH_NETNS_TAG=vhb$$
source tools/netns-turn.sh
vh_need_netns "$VHT_TAG" "the relay server benchmark" nft turnserver

BUILD=${VH_BENCH_BUILD_DIR:-build-bench}
if [ ! -f "$BUILD/CMakeCache.txt" ]; then
  cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DVH_BENCH=ON >&2 || exit 1
fi
cmake --build "$BUILD" -j"$VH_JOBS" --target vh-bench-turnudp vh-bench-udpforward >&2 || exit 1
BIN=$(realpath "$BUILD/bench")
FORWARDER_PORT=4000

FORWARDER_PID=
vh_on_exit vht_down
vh_on_exit 'vh_end_held FORWARDER_PID 30'
vht_up || { echo "# the namespaces could not be made" >&2; exit 1; }
vht_daemon >&2 || exit 1

out=$(mktemp /tmp/vh-turnudp-bench.XXXXXX)
vh_on_exit 'rm -f "$out"'
ip netns exec "$VHT_SERVER" "$BIN/vh-bench-udpforward" "$FORWARDER_PORT" "$VHT_SERVER_IP" >"$out" &
FORWARDER_PID=$!
vh_until_up "$FORWARDER_PID" 100 0.05 grep -q ready "$out" || { echo "# no forwarder" >&2; exit 1; }

echo "# $(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg), coturn $(dpkg-query -W -f '${Version}' coturn)"
# shellcheck disable=SC2086
timeout --signal=TERM --kill-after=10 120 ip netns exec "$VHT_HOST" "$BIN/vh-bench-turnudp" \
  "$VHT_SERVER_IP" "$VHT_PORT" "$VHT_USER" "$VHT_PASSWORD" "$VHT_SERVER_IP" "$FORWARDER_PORT" \
  ${VH_TURNUDP_ARGS:-}
