#!/usr/bin/env bash
# The router's port forwards end to end, against Debian's miniupnpd in network namespaces
# (tools/netns-router.sh): the real window hosts or joins (offscreen, tests/support/lobby_process.cpp)
# in the "home" namespace, and the checks come from the "internet" one. No traffic leaves the
# namespaces. Needs root; where namespaces cannot be made it says SKIPPED and fails nothing.
#   1. UPnP: the success line with the router's external address; from the internet the lobby
#      welcomes a raw peer through the router and a datagram reaches the game's port at home;
#      after the program closes no forward of it is left and the same connection is refused.
#   2. The same with UPnP switched off in the daemon, through NAT-PMP.
#   3. No daemon: the hand-opening line within a few seconds, the lobby working meanwhile, no box,
#      and no delay at exit.
#   4. A joined player gets the game's port only, taken back at exit.
#   5. The router behind the provider's (carrier-grade NAT: its outside address in 100.64.0.0/10),
#      UPnP and NAT-PMP on: miniupnpd answers but opens nothing, and the line says why and who
#      can host instead; it must not say that no router answered, nor to open ports by hand.
# Prints the time from HOST to the router's line and the exit time of each case.
#   VH_BUILD_DIR   build folder (build)
set -uo pipefail
cd "$(dirname "$0")/.."
source tools/testlib.sh

# miniupnpd-nftables alone, without the recommended "miniupnpd" package, brings no service or
# configuration: nothing starts when it is installed, and the test runs its own daemon.
vh_install_deps miniupnpd-nftables nftables iproute2 python3 libminiupnpc-dev libnatpmp-dev || exit 1

export VH_NETNS_TAG=vhr$$
source tools/netns-router.sh

vh_need_netns "$VHR_TAG" "the router test" nft miniupnpd

BUILD=${VH_BUILD_DIR:-build}
vh_need_programs "$BUILD" tests/vh-lobby-process:vh-lobby-process || exit 1
PROGRAM=$(realpath "$BUILD/tests/vh-lobby-process")
PEER=$(realpath tests/router/peer.py)
# Debian's own interpreter, which the package list above installs: a version manager's shim in
# PATH was seen to take three seconds to start.
PY=/usr/bin/python3

WORK=$(mktemp -d /tmp/vh-router-test.XXXXXX)
VH_PROGRAM_DIR=$WORK
vh_on_exit 'rm -rf "$WORK"'
vh_on_exit vhr_down
vh_on_exit 'vh_end_pids 30 "${VH_PIDS[@]}"'

failures=0

# The milliseconds from the click to the router's line, from a "log MS line" output line.
line_ms() { awk '{ print $2 }' <<<"$1"; }

mappings_of_home() { vhr_mappings | grep " $VHR_HOME_IP " | sort; }

# check_hosting CASE METHOD: cases 1 and 2.
check_hosting() {
  local case=$1 method=$2
  vh_start_lobby "$case" "$VHR_HOME" "$PROGRAM" host 8501 --router
  vh_wait_output "$case" '^ready' 10 >/dev/null || { vh_fail "$case: the lobby did not open"; cat "$WORK/$case.err"; return; }
  local line
  if ! line=$(vh_wait_output "$case" '^log [0-9]* Roteador' 20); then
    vh_fail "$case: no router line"
    return
  fi
  echo "$case: $line"
  local expected="Roteador ($method): portas 8501 e 8500 abertas. Pela internet, os outros entram por $VHR_WAN_IP — para o jogo, digite /changeip $VHR_WAN_IP"
  [ "${line#log * }" = "$expected" ] || vh_fail "$case: the line is not the success line with the external address"
  echo "$case: HOST to the success line: $(line_ms "$line") ms"

  local want
  want=$(printf '%s\n' "tcp 8500 $VHR_HOME_IP 8500" "tcp 8501 $VHR_HOME_IP 8501" \
    "udp 8500 $VHR_HOME_IP 8500")
  [ "$(mappings_of_home)" = "$want" ] || vh_fail "$case: the router's forwards are: $(vhr_mappings | tr '\n' ';')"

  vh_in_ns "$VHR_NET" "$PY" "$PEER" welcome "$VHR_WAN_IP" 8501 >"$WORK/$case.welcome" ||
    vh_fail "$case: no welcome from the internet through the router: $(cat "$WORK/$case.welcome")"

  vh_in_ns "$VHR_HOME" "$PY" "$PEER" udp-recv 8500 5 >"$WORK/$case.udp" &
  local receiver=$!
  VH_PIDS+=("$receiver")
  for _ in $(seq 50); do grep -q listening "$WORK/$case.udp" && break; sleep 0.1; done
  vh_in_ns "$VHR_NET" "$PY" "$PEER" udp-send "$VHR_WAN_IP" 8500 "partida-$case"
  wait "$receiver"
  grep -q "got partida-$case from $VHR_NET_IP" "$WORK/$case.udp" ||
    vh_fail "$case: the datagram to $VHR_WAN_IP:8500 did not arrive at home: $(cat "$WORK/$case.udp")"

  vh_stop_program "$case" 10 || vh_fail "$case: the program did not end"
  echo "$case: exit with 3 forwards to take back: $VH_TOOK ms"
  [ "$VH_TOOK" != never ] && [ "$VH_TOOK" -lt 3000 ] || vh_fail "$case: the exit took $VH_TOOK ms"
  [ -z "$(mappings_of_home)" ] || vh_fail "$case: forwards left after exit: $(mappings_of_home | tr '\n' ';')"
  local refused=0
  vh_in_ns "$VHR_NET" "$PY" "$PEER" welcome "$VHR_WAN_IP" 8501 >/dev/null || refused=$?
  [ "$refused" -eq 3 ] || vh_fail "$case: after exit the connection from the internet was not refused"
  ! grep -q '^box ' "$WORK/$case.out" || vh_fail "$case: a message box was shown"
}

vhr_up || { echo "FAIL: the namespaces could not be made"; exit 1; }

echo "--- 1. UPnP IGD"
if vhr_daemon upnp; then check_hosting upnp UPnP; else vh_fail "upnp: miniupnpd did not start"; fi

echo "--- 2. NAT-PMP, with UPnP switched off in the router"
vhr_stop
vhr_flush
if vhr_daemon natpmp; then check_hosting natpmp NAT-PMP; else vh_fail "natpmp: miniupnpd did not start"; fi

echo "--- 3. No router daemon"
vhr_stop
vhr_flush
# Its own address is the home network's (10.77.1.2), behind the router that does not answer.
vh_start_lobby none "$VHR_HOME" "$PROGRAM" host 8501 --router --own-address
if vh_wait_output none '^ready' 10 >/dev/null; then
  # The lobby welcomes a player while the router is still being looked for.
  vh_in_ns "$VHR_HOME" "$PY" "$PEER" welcome "$VHR_HOME_IP" 8501 >"$WORK/none.welcome" ||
    vh_fail "none: no welcome while the router was looked for"
  grep -q '^log [0-9]* Roteador' "$WORK/none.out" &&
    vh_fail "none: the router's line came before the lobby's first welcome (was the lobby held?)"
  if line=$(vh_wait_output none '^log [0-9]* Roteador' 10); then
    echo "none: $line"
    echo "none: HOST to the hand-opening line: $(line_ms "$line") ms"
    [[ "$line" == *"nenhum roteador respondeu"*"8501 (TCP) e 8500 (UDP e TCP)"* ]] ||
      vh_fail "none: not the hand-opening line"
    [ "$(line_ms "$line")" -lt 8000 ] || vh_fail "none: the line took more than 8 s"
  else
    vh_fail "none: no router line within 10 s"
  fi
  ! grep -q '^box ' "$WORK/none.out" || vh_fail "none: a message box was shown"
  vh_stop_program none 10 || vh_fail "none: the program did not end"
  echo "none: exit with nothing to take back: $VH_TOOK ms"
  [ "$VH_TOOK" != never ] && [ "$VH_TOOK" -lt 2000 ] || vh_fail "none: the exit took $VH_TOOK ms"
else
  vh_fail "none: the lobby did not open"
fi

echo "--- 4. A joined player"
if vhr_daemon both; then
  vh_start_lobby lobby "$VHR_HOME" "$PROGRAM" host 8501
  if vh_wait_output lobby '^ready' 10 >/dev/null; then
    vh_start_lobby player "$VHR_HOME" "$PROGRAM" client 8501 127.0.0.1 Bia --router
    if vh_wait_output player '^ready' 10 >/dev/null &&
      line=$(vh_wait_output player '^log [0-9]* Roteador' 20); then
      echo "player: $line"
      echo "player: JOIN to the router's line: $(line_ms "$line") ms"
      [ "${line#log * }" = "Roteador (UPnP): porta 8500 aberta." ] || vh_fail "player: not the player's line"
      want=$(printf '%s\n' "tcp 8500 $VHR_HOME_IP 8500" "udp 8500 $VHR_HOME_IP 8500")
      [ "$(mappings_of_home)" = "$want" ] ||
        vh_fail "player: the router's forwards are: $(vhr_mappings | tr '\n' ';')"
    else
      vh_fail "player: no router line"
    fi
    vh_stop_program player 10 || vh_fail "player: the program did not end"
    echo "player: exit with 2 forwards to take back: $VH_TOOK ms"
    [ -z "$(mappings_of_home)" ] || vh_fail "player: forwards left after exit: $(mappings_of_home | tr '\n' ';')"
    vh_stop_program lobby 10
  else
    vh_fail "player: the host's lobby did not open"
  fi
else
  vh_fail "player: miniupnpd did not start"
fi

echo "--- 5. The router behind carrier-grade NAT"
vhr_stop
vhr_flush
vh_in_ns "$VHR_ROUTER" ip addr del "$VHR_WAN_IP/24" dev r-wan &&
  vh_in_ns "$VHR_ROUTER" ip addr add 100.64.0.1/24 dev r-wan || vh_fail "cgn: the outside address could not be changed"
if vhr_daemon both; then
  vh_start_lobby cgn "$VHR_HOME" "$PROGRAM" host 8501 --router
  if vh_wait_output cgn '^ready' 10 >/dev/null && line=$(vh_wait_output cgn '^log [0-9]* Roteador' 20); then
    echo "cgn: $line"
    [[ "$line" == *"Roteador (UPnP): "*"NAT de operadora"*"quem pode hospedar é outro jogador"* ]] ||
      vh_fail "cgn: not the line for a router behind the provider's"
    [[ "$line" != *"nenhum roteador respondeu"* && "$line" != *"à mão"* ]] ||
      vh_fail "cgn: the line says no router answered, or to open ports by hand"
    [ -z "$(mappings_of_home)" ] || vh_fail "cgn: forwards were made: $(mappings_of_home | tr '\n' ';')"
  else
    vh_fail "cgn: no router line"
  fi
  ! grep -q '^box ' "$WORK/cgn.out" || vh_fail "cgn: a message box was shown"
  vh_stop_program cgn 10 || vh_fail "cgn: the program did not end"
else
  vh_fail "cgn: miniupnpd did not start"
fi

if [ "$failures" -gt 0 ]; then
  echo "router test: $failures failure(s); the daemon's log:"
  tail -n 40 "$VHR_STATE/miniupnpd.log" 2>/dev/null
  exit 1
fi
echo "router test: all five cases passed"
