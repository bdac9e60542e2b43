#!/usr/bin/env bash
# Lobbies found on the local network, end to end, in network namespaces made here and removed at
# the end (on failure too). Nothing reaches the machine's own network: the namespaces are joined
# only to each other.
#
#   a  10.78.1.1/24  the host  ─┐
#   b  10.78.1.2/24  a player  ─┴─ bridge in r (10.78.1.254): one LAN
#   c  10.78.2.1/24  a player on another LAN, routed through r (10.78.2.254)
#
# The real window (tests/support/lobby_process.cpp, offscreen, no router asked) hosts in a and looks
# from b and c. Checked: b's address box offers the host within 2 s of HOST; choosing the entry
# fills the box and JOIN joins; c, one router away, never sees it (broadcasts stop at routers).
# Then the same with a decoy in b: a second interface whose default route has the lower metric,
# so that 255.255.255.255 leaves through it (as Windows sends it out of one interface, often a
# virtual one) and only the LAN's own broadcast address reaches a.
# Prints the time from HOST to the entry. Needs root; says SKIPPED where namespaces cannot be
# made.
#   VH_BUILD_DIR   build folder (build)
set -uo pipefail
cd "$(dirname "$0")/.."
source tools/deps.sh
source tools/services.sh
source tools/testlib.sh
vh_install_deps iproute2 || exit 1

T=vhd$$
NS_A=$T-a
NS_B=$T-b
NS_C=$T-c
NS_R=$T-r

possible() {
  [ "$(id -u)" -eq 0 ] && command -v ip >/dev/null || return 1
  ip netns add "$T-probe" 2>/dev/null || return 1
  ip netns del "$T-probe"
}
if ! possible; then
  echo "SKIPPED: network namespaces cannot be made here (needs root and ip netns);" \
    "the discovery test did not run"
  exit 0
fi

BUILD=${VH_BUILD_DIR:-build}
PROGRAM=$BUILD/tests/vh-lobby-process
if [ ! -x "$PROGRAM" ]; then
  cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=Release >/dev/null || exit 1
  cmake --build "$BUILD" -j"$VH_JOBS" --target vh-lobby-process || exit 1
fi
PROGRAM=$(realpath "$PROGRAM")

WORK=$(mktemp -d /tmp/vh-discovery-test.XXXXXX)
PIDS=()
declare -A PROGRAM_PID PROGRAM_FD
down() {
  local ns
  for ns in "$NS_A" "$NS_B" "$NS_C" "$NS_R"; do ip netns del "$ns" 2>/dev/null; done
}
cleanup() {
  vh_end_pids 30 "${PIDS[@]}"
  down
  rm -rf "$WORK"
}
trap cleanup EXIT

failures=0

in_ns() {  # in_ns NAMESPACE COMMAND...
  local ns=$1
  shift
  ip netns exec "$ns" "$@"
}

up() {
  local ns
  for ns in "$NS_A" "$NS_B" "$NS_C" "$NS_R"; do
    ip netns add "$ns" || return 1
    in_ns "$ns" ip link set lo up
  done
  # The pairs are made inside r, so no end ever shows in the machine's own namespace.
  in_ns "$NS_R" ip link add br1 type bridge || return 1
  in_ns "$NS_R" ip link add r-a type veth peer name a0 netns "$NS_A" || return 1
  in_ns "$NS_R" ip link add r-b type veth peer name b0 netns "$NS_B" || return 1
  in_ns "$NS_R" ip link add r-c type veth peer name c0 netns "$NS_C" || return 1
  in_ns "$NS_R" ip link set r-a master br1
  in_ns "$NS_R" ip link set r-b master br1
  in_ns "$NS_R" ip addr add 10.78.1.254/24 dev br1
  in_ns "$NS_R" ip addr add 10.78.2.254/24 dev r-c
  for link in br1 r-a r-b r-c; do in_ns "$NS_R" ip link set "$link" up; done
  in_ns "$NS_R" sysctl -qw net.ipv4.ip_forward=1 || return 1
  in_ns "$NS_A" ip addr add 10.78.1.1/24 dev a0
  in_ns "$NS_B" ip addr add 10.78.1.2/24 dev b0
  in_ns "$NS_C" ip addr add 10.78.2.1/24 dev c0
  in_ns "$NS_A" ip link set a0 up
  in_ns "$NS_B" ip link set b0 up
  in_ns "$NS_C" ip link set c0 up
  in_ns "$NS_A" ip route add default via 10.78.1.254 metric 100
  in_ns "$NS_B" ip route add default via 10.78.1.254 metric 100
  in_ns "$NS_C" ip route add default via 10.78.2.254 metric 100
}

# A second interface in b whose default route wins: a veth to r that leads nowhere (no address
# on r's end, as a virtual adapter of a VM host), up, with an address of its own and the lower
# metric. (A dummy interface would do too, but needs a kernel module containers often lack.)
decoy() {
  in_ns "$NS_R" ip link add r-decoy type veth peer name decoy0 netns "$NS_B" || return 1
  in_ns "$NS_R" ip link set r-decoy up
  in_ns "$NS_B" ip addr add 10.79.0.2/24 dev decoy0
  in_ns "$NS_B" ip link set decoy0 up
  in_ns "$NS_B" ip route add default via 10.79.0.1 metric 1
}

# start_program NAME NAMESPACE ARGS...: standard input from a pipe that stop_program closes.
start_program() {
  local name=$1 ns=$2
  shift 2
  mkfifo "$WORK/$name.in"
  (
    for other in "${PROGRAM_FD[@]}"; do eval "exec $other>&-" 2>/dev/null; done
    exec ip netns exec "$ns" env QT_QPA_PLATFORM=offscreen "$PROGRAM" "$@" \
      <"$WORK/$name.in" >"$WORK/$name.out" 2>"$WORK/$name.err"
  ) &
  local pid=$!
  PIDS+=("$pid")
  PROGRAM_PID[$name]=$pid
  local fd
  exec {fd}>"$WORK/$name.in"
  PROGRAM_FD[$name]=$fd
}
tell() { echo "$2" >&"${PROGRAM_FD[$1]}"; }

# wait_line NAME PATTERN SECONDS: waits for a line of the program's output; prints it.
wait_line() { vh_wait_line "$WORK/$1.out" "${PROGRAM_PID[$1]}" "$2" "$3"; }

stop_program() {
  local fd=${PROGRAM_FD[$1]}
  unset "PROGRAM_FD[$1]"
  vh_close_and_wait "$fd" "${PROGRAM_PID[$1]}" 5 || vh_fail "$1 did not end"
}

# run_case NAME: the two players look, a hosts, b finds and joins, c sees nothing.
run_case() {
  local case=$1
  start_program "$case-b" "$NS_B" seek 8501 Bia --lan
  start_program "$case-c" "$NS_C" seek 8501 Caio --lan
  wait_line "$case-b" '^ready' 10 >/dev/null || { vh_fail "$case: b did not start"; cat "$WORK/$case-b.err"; return; }
  wait_line "$case-c" '^ready' 10 >/dev/null || { vh_fail "$case: c did not start"; return; }
  start_program "$case-a" "$NS_A" host 8501 --lan
  local clicked offer
  clicked=$(wait_line "$case-a" '^host-clicked ' 10) || { vh_fail "$case: a did not host"; cat "$WORK/$case-a.err"; return; }
  wait_line "$case-a" '^ready' 10 >/dev/null || { vh_fail "$case: the lobby did not open"; return; }
  if offer=$(wait_line "$case-b" '^offer [0-9]* 10\.78\.1\.1 ' 5); then
    local ms=$(($(awk '{ print $2 }' <<<"$offer") - $(awk '{ print $2 }' <<<"$clicked")))
    echo "$case: b's box offers \"${offer#offer * }\" $ms ms after HOST"
    [ "${offer#offer * }" = "10.78.1.1 - Hana (1 jogador)" ] || vh_fail "$case: the entry reads \"${offer#offer * }\""
    [ "$ms" -le 2000 ] || vh_fail "$case: the entry came $ms ms after HOST (more than 2 s)"
  else
    vh_fail "$case: b's box never offered the host"
    return
  fi
  tell "$case-b" "choose 10.78.1.1"
  wait_line "$case-b" '^box 10\.78\.1\.1$' 5 >/dev/null || vh_fail "$case: choosing the entry left the box as: $(grep '^box' "$WORK/$case-b.out")"
  tell "$case-b" "join"
  wait_line "$case-b" '^joined' 10 >/dev/null || vh_fail "$case: JOIN did not join"
  wait_line "$case-a" '^log [0-9]* Bia entrou no chat!' 5 >/dev/null || vh_fail "$case: the host did not see Bia enter"
  # c has been asking all along, a router away from a.
  sleep 2
  ! grep -q '^offer ' "$WORK/$case-c.out" || vh_fail "$case: c, on another LAN, was offered: $(grep '^offer' "$WORK/$case-c.out")"
  ! grep -q '^box ' "$WORK/$case-a.out" || vh_fail "$case: the host showed a box"
  stop_program "$case-b"
  stop_program "$case-c"
  stop_program "$case-a"
}

up || { echo "FAIL: the namespaces could not be made"; exit 1; }

echo "--- 1. One LAN, a second one behind a router"
run_case lan
echo "--- 2. The same with a decoy interface of lower metric in b"
if decoy; then
  in_ns "$NS_B" ip route get 255.255.255.255 | head -1
  run_case decoy
else
  vh_fail "decoy: the dummy interface could not be made"
fi

if [ "$failures" -gt 0 ]; then
  echo "discovery test: $failures failure(s)"
  exit 1
fi
echo "discovery test: both cases passed"
