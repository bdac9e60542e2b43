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
source tools/testlib.sh
vh_install_deps iproute2 || exit 1

T=vhd$$
NS_A=$T-a
NS_B=$T-b
NS_C=$T-c
NS_R=$T-r

vh_need_netns "$T" "the discovery test"

BUILD=${VH_BUILD_DIR:-build}
vh_need_programs "$BUILD" tests/vh-lobby-process:vh-lobby-process || exit 1
PROGRAM=$(realpath "$BUILD/tests/vh-lobby-process")

WORK=$(mktemp -d /tmp/vh-discovery-test.XXXXXX)
VH_PROGRAM_DIR=$WORK
vh_on_exit 'rm -rf "$WORK"'
vh_on_exit 'vh_netns_down "$NS_A" "$NS_B" "$NS_C" "$NS_R"'
vh_on_exit 'vh_end_pids 30 "${VH_PIDS[@]}"'

failures=0

make_lans() {
  local ns
  for ns in "$NS_A" "$NS_B" "$NS_C" "$NS_R"; do
    ip netns add "$ns" || return 1
    vh_in_ns "$ns" ip link set lo up
  done
  # The pairs are made inside r, so no end ever shows in the machine's own namespace.
  vh_in_ns "$NS_R" ip link add br1 type bridge || return 1
  vh_in_ns "$NS_R" ip link add r-a type veth peer name a0 netns "$NS_A" || return 1
  vh_in_ns "$NS_R" ip link add r-b type veth peer name b0 netns "$NS_B" || return 1
  vh_in_ns "$NS_R" ip link add r-c type veth peer name c0 netns "$NS_C" || return 1
  vh_in_ns "$NS_R" ip link set r-a master br1
  vh_in_ns "$NS_R" ip link set r-b master br1
  vh_in_ns "$NS_R" ip addr add 10.78.1.254/24 dev br1
  vh_in_ns "$NS_R" ip addr add 10.78.2.254/24 dev r-c
  for link in br1 r-a r-b r-c; do vh_in_ns "$NS_R" ip link set "$link" up; done
  vh_in_ns "$NS_R" sysctl -qw net.ipv4.ip_forward=1 || return 1
  vh_in_ns "$NS_A" ip addr add 10.78.1.1/24 dev a0
  vh_in_ns "$NS_B" ip addr add 10.78.1.2/24 dev b0
  vh_in_ns "$NS_C" ip addr add 10.78.2.1/24 dev c0
  vh_in_ns "$NS_A" ip link set a0 up
  vh_in_ns "$NS_B" ip link set b0 up
  vh_in_ns "$NS_C" ip link set c0 up
  vh_in_ns "$NS_A" ip route add default via 10.78.1.254 metric 100
  vh_in_ns "$NS_B" ip route add default via 10.78.1.254 metric 100
  vh_in_ns "$NS_C" ip route add default via 10.78.2.254 metric 100
}

# lan_case NAME: the two players look, a hosts, b finds and joins, c sees nothing.
lan_case() {
  local case=$1
  vh_start_lobby "$case-b" "$NS_B" "$PROGRAM" seek 8501 Bia --lan
  vh_start_lobby "$case-c" "$NS_C" "$PROGRAM" seek 8501 Caio --lan
  vh_wait_output "$case-b" '^ready' 10 >/dev/null || { vh_fail "$case: b did not start"; cat "$WORK/$case-b.err"; return; }
  vh_wait_output "$case-c" '^ready' 10 >/dev/null || { vh_fail "$case: c did not start"; return; }
  vh_start_lobby "$case-a" "$NS_A" "$PROGRAM" host 8501 --lan
  local clicked offer
  clicked=$(vh_wait_output "$case-a" '^host-clicked ' 10) || { vh_fail "$case: a did not host"; cat "$WORK/$case-a.err"; return; }
  vh_wait_output "$case-a" '^ready' 10 >/dev/null || { vh_fail "$case: the lobby did not open"; return; }
  if offer=$(vh_wait_output "$case-b" '^offer [0-9]* 10\.78\.1\.1 ' 5); then
    local ms=$(($(awk '{ print $2 }' <<<"$offer") - $(awk '{ print $2 }' <<<"$clicked")))
    echo "$case: b's box offers \"${offer#offer * }\" $ms ms after HOST"
    [ "${offer#offer * }" = "10.78.1.1 - Hana (1 jogador)" ] || vh_fail "$case: the entry reads \"${offer#offer * }\""
    [ "$ms" -le 2000 ] || vh_fail "$case: the entry came $ms ms after HOST (more than 2 s)"
  else
    vh_fail "$case: b's box never offered the host"
    return
  fi
  vh_tell "$case-b" "choose 10.78.1.1"
  vh_wait_output "$case-b" '^box 10\.78\.1\.1$' 5 >/dev/null || vh_fail "$case: choosing the entry left the box as: $(grep '^box' "$WORK/$case-b.out")"
  vh_tell "$case-b" "join"
  vh_wait_output "$case-b" '^joined' 10 >/dev/null || vh_fail "$case: JOIN did not join"
  vh_wait_output "$case-a" '^log [0-9]* Bia entrou no chat!' 5 >/dev/null || vh_fail "$case: the host did not see Bia enter"
  # c has been asking all along, a router away from a.
  sleep 2
  ! grep -q '^offer ' "$WORK/$case-c.out" || vh_fail "$case: c, on another LAN, was offered: $(grep '^offer' "$WORK/$case-c.out")"
  ! grep -q '^box ' "$WORK/$case-a.out" || vh_fail "$case: the host showed a box"
  vh_stop_programs 5 "$case-b" "$case-c" "$case-a"
}

make_lans || { echo "FAIL: the namespaces could not be made"; exit 1; }

echo "--- 1. One LAN, a second one behind a router"
lan_case lan
echo "--- 2. The same with a decoy interface of lower metric in b"
if vh_decoy "$NS_B"; then
  vh_in_ns "$NS_B" ip route get 255.255.255.255 | head -1
  lan_case decoy
else
  vh_fail "decoy: the dummy interface could not be made"
fi

if [ "$failures" -gt 0 ]; then
  echo "discovery test: $failures failure(s)"
  exit 1
fi
echo "discovery test: both cases passed"
