#!/usr/bin/env bash
# Hosting through a relay server: the relay client (lobby/turnclient.*, driven by vh-turn-check)
# against Debian's coturn in network namespaces (tools/netns-turn.sh), a host and joiners that
# nobody can reach (every new inbound connection dropped); then the game's datagrams through the
# server's UDP allocations (lobby/turnudp.*, driven by vh-turnudp-check), from the same places.
# No traffic leaves the namespaces.
# Linux only: coturn and the namespaces are Linux's; the codec under the client (lobby/stun.*,
# base/digest.*) is tested under Wine in core_tests. Needs root; where namespaces cannot be made
# it says SKIPPED and fails nothing.
#   1. Relay to relay: the host allocates and permits the server's relay address, a joiner
#      allocates and connects to the host's relayed address; a line each way, and the echo; the
#      host sees the joiner's relayed address, each sees its own address as the server does; a
#      direct connection between them is dropped.
#   2. Two joiners at once: each bound, told apart by port, each echoed.
#   3. A host that permits the server's listening address instead of its relay address: the
#      joiner's connection fails within the bound, the host gets no peer.
#   4. A wrong password: a failure that says so, at once; no password in any line.
#   5. The server stopped under an allocated host: a failure within 2 s.
#   6. A server that takes the connection and never answers (the daemon stopped with SIGSTOP):
#      a failure when the client's bound (2 s) runs out, not later.
#   7. No server at all: a failure at once; a server whose packets are dropped (no answer to the
#      connection's first packet): a failure at the client's bound (2 s).
#   8. The server's quota of one allocation per user: the second host is refused (486).
#   9. coturn's REST credentials (a shared secret): allocated, and a wrong secret refused.
#  10. A lifetime of 4 s (--max-allocate-lifetime): the host's Refresh after 2 s is taken by the
#      server, and a joiner connects after 5 s.
#  11. UDP, two players: each allocates and binds the other's relayed address; a datagram each way
#      and its echo, on channels (the server's log shows both ChannelBinds); a burst of 200 each
#      way, nearly all delivered (the count printed); 1500 bytes delivered, 1501 refused by Send.
#  12. UDP, a third player that nobody bound: it binds the first and sends, the first gets none
#      of it (the server lets it through, as permissions are by address alone and every relayed
#      address here is on one), while the second's datagrams still come.
#  13. UDP, the server stopped under two bound players: the next datagram sent ends the
#      allocation at once (the server's port closed), not at a bound.
#  14. UDP, a wrong password: one failure line that says so, at once; no password in any line.
#  15. UDP, a server that never answers (SIGSTOP): the Allocate sent 3 times (0, 0.5, 1.5 s) and
#      failed at the 2 s bound; a server whose answers stop after the allocation: a Bind fails at
#      the bound.
#  16. UDP, the server's first answer lost: the Allocate sent again after 0.5 s, and allocated.
#  17. UDP, a nonce that goes stale after 2 s and a lifetime of 4 s: a Bind after 3 s, answered
#      438, is signed again with the fresh nonce and bound; the Refresh is taken, and datagrams
#      pass after 6 s.
# Prints the time of each step.
#   VH_BUILD_DIR   build folder (build)
set -uo pipefail
cd "$(dirname "$0")/.."
source tools/testlib.sh

vh_install_coturn nftables iproute2 || exit 1

export VH_NETNS_TAG=vht$$
source tools/netns-turn.sh

vh_need_netns "$VHT_TAG" "the relay server test" nft turnserver

BUILD=${VH_BUILD_DIR:-build}
vh_need_programs "$BUILD" tests/vh-turn-check:vh-turn-check \
  tests/vh-turnudp-check:vh-turnudp-check || exit 1
CHECK=$(realpath "$BUILD/tests/vh-turn-check")
UDP_CHECK=$(realpath "$BUILD/tests/vh-turnudp-check")

WORK=$(mktemp -d /tmp/vh-turn-test.XXXXXX)
VH_PROGRAM_DIR=$WORK
vh_on_exit 'rm -rf "$WORK"'
vh_on_exit vht_down
vh_on_exit 'vh_end_pids 30 "${VH_PIDS[@]}"'

failures=0

# turn_check NAME NAMESPACE ROLE [USER PASSWORD] OPTIONS...: vh-turn-check as the program NAME.
turn_check() {
  local name=$1 ns=$2 role=$3
  shift 3
  vh_start_program "$name" ip netns exec "$ns" "$CHECK" "$role" "$VHT_SERVER_IP" "$VHT_PORT" "$@"
}

expect() { vh_expect "$@"; }

# The milliseconds on a line ("WORD MS ...") and a field of it ("relayed=IP:PORT").
ms_of() { awk '{ print $2 }' <<<"$1"; }
field() { sed -n "s/.* $2=\([^ ]*\).*/\1/p" <<<"$1"; }

# host NAME PERMIT: a host that allocates and permits PERMIT; sets RELAYED to its address.
host() {
  turn_check "$1" "$VHT_HOST" host "$VHT_USER" "$VHT_PASSWORD" --permit "$2"
  local line
  line=$(vh_wait_output "$1" '^allocated' 5) || { vh_fail "$1: not allocated: $(cat "$WORK/$1.out")"; return 1; }
  echo "$1: $line"
  RELAYED=$(field "$line" relayed)
  HOST_MAPPED=$(field "$line" mapped)
  expect "$1" '^permitted' 5
}

echo "--- 1. Relay to relay"
vht_up || { echo "FAIL: the namespaces could not be made"; exit 1; }
vht_daemon || { echo "FAIL: turnserver did not start"; exit 1; }
if host h1 "$VHT_RELAY_IP"; then
  [ "${RELAYED%:*}" = "$VHT_RELAY_IP" ] || vh_fail "h1: relayed on $RELAYED, not on the relay address"
  [ "${HOST_MAPPED%:*}" = "$VHT_HOST_IP" ] || vh_fail "h1: its own address seen as $HOST_MAPPED"
  turn_check j1 "$VHT_JOINER" join "$VHT_USER" "$VHT_PASSWORD" --peer "$RELAYED"
  if expect j1 '^allocated' 5; then
    joiner=$(cat "$WORK/j1.last")
    [ "$(field "$joiner" mapped | cut -d: -f1)" = "$VHT_JOINER_IP" ] ||
      vh_fail "j1: its own address seen as $(field "$joiner" mapped)"
    expect j1 '^connected' 5 && echo "j1: start to end-to-end connection: $(ms_of "$(cat "$WORK/j1.last")") ms"
    expect j1 '^got [0-9]* hello from the host$' 5
    expect j1 '^got [0-9]* echo hello from the joiner$' 5
    expect h1 "^peer [0-9]* $(field "$joiner" relayed)\$" 5
    expect h1 '^got [0-9]* hello from the joiner$' 5
  fi
  # The firewall holds: straight from the joiner to the host, nothing gets in.
  if vh_in_ns "$VHT_JOINER" timeout 2 bash -c "exec 3<>/dev/tcp/$VHT_HOST_IP/8501" 2>/dev/null; then
    vh_fail "the joiner reached the host directly: the bed is not what it says"
  fi
  vh_stop_programs 5 j1

  echo "--- 2. Two joiners at once"
  turn_check j2 "$VHT_JOINER" join "$VHT_USER" "$VHT_PASSWORD" --peer "$RELAYED"
  turn_check j3 "$VHT_JOINER" join "$VHT_USER" "$VHT_PASSWORD" --peer "$RELAYED"
  for j in j2 j3; do
    expect "$j" '^allocated' 5 && grep -q "" "$WORK/$j.last" && cp "$WORK/$j.last" "$WORK/$j.allocated"
    expect "$j" '^got [0-9]* echo hello from the joiner$' 5
  done
  for j in j2 j3; do
    [ -f "$WORK/$j.allocated" ] && expect h1 "^peer [0-9]* $(field "$(cat "$WORK/$j.allocated")" relayed)\$" 5
  done
  [ "$(grep -c '^got [0-9]* hello from the joiner$' "$WORK/h1.out")" -eq 3 ] ||
    vh_fail "h1: not three joiners' lines: $(tr '\n' '|' <"$WORK/h1.out")"
  vh_stop_programs 5 j2 j3 h1
fi

echo "--- 3. The listening address permitted instead of the relay address"
if host h3 "$VHT_SERVER_IP"; then
  turn_check j4 "$VHT_JOINER" join "$VHT_USER" "$VHT_PASSWORD" --peer "$RELAYED" --timeout-ms 3000
  expect j4 '^connect-failed' 5 && echo "j4: start to the failure: $(ms_of "$(cat "$WORK/j4.last")") ms"
  grep -q '^peer ' "$WORK/h3.out" && vh_fail "h3: a peer came in without its permission"
  vh_stop_programs 5 j4 h3
fi

echo "--- 4. A wrong password"
turn_check wrong "$VHT_HOST" host "$VHT_USER" "not-$VHT_PASSWORD"
if expect wrong '^failed' 5; then
  line=$(cat "$WORK/wrong.last")
  grep -q 'refused the user name or password (401' <<<"$line" || vh_fail "wrong: the line does not say why"
  [ "$(ms_of "$line")" -lt 2000 ] || vh_fail "wrong: took $(ms_of "$line") ms"
fi
vh_stop_programs 5 wrong

echo "--- 5. The server stopped under an allocated host"
if host h5 "$VHT_RELAY_IP"; then
  stopped=$(vh_now_ms)
  vht_stop
  if line=$(vh_wait_output h5 '^failed' 5); then
    echo "h5: $line"
    echo "h5: from the server's end to the failure: $(($(vh_now_ms) - stopped)) ms"
  else
    vh_fail "h5: no failure within 5 s of the server's end"
  fi
  vh_stop_programs 5 h5
fi

echo "--- 6. A server that never answers"
vht_daemon || vh_fail "turnserver did not start again"
kill -STOP "$VHT_DAEMON_PID"
turn_check silent "$VHT_HOST" host "$VHT_USER" "$VHT_PASSWORD" --timeout-ms 2000
if expect silent '^failed' 6; then
  line=$(cat "$WORK/silent.last")
  grep -q 'did not answer the Allocate within 2 s' <<<"$line" || vh_fail "silent: the line does not say why"
  ms=$(ms_of "$line")
  [ "$ms" -ge 2000 ] && [ "$ms" -lt 3000 ] || vh_fail "silent: failed after $ms ms, not at its 2 s bound"
fi
vh_stop_programs 5 silent
kill -CONT "$VHT_DAEMON_PID"

echo "--- 7. No server"
vht_stop
turn_check none "$VHT_HOST" host "$VHT_USER" "$VHT_PASSWORD"
if expect none '^failed' 5; then
  ms=$(ms_of "$(cat "$WORK/none.last")")
  [ "$ms" -lt 1000 ] || vh_fail "none: failed after $ms ms"
fi
vh_stop_programs 5 none
vh_in_ns "$VHT_SERVER" nft -f - <<'NFT' || vh_fail "the server's packets could not be dropped"
table inet unanswered {
  chain input {
    type filter hook input priority 0; policy accept;
    tcp dport 3478 drop
  }
}
NFT
turn_check dropped "$VHT_HOST" host "$VHT_USER" "$VHT_PASSWORD" --timeout-ms 2000
if expect dropped '^failed' 6; then
  line=$(cat "$WORK/dropped.last")
  grep -q 'no connection to the relay server .* within 2 s' <<<"$line" || vh_fail "dropped: the line does not say why"
  ms=$(ms_of "$line")
  [ "$ms" -ge 2000 ] && [ "$ms" -lt 3000 ] || vh_fail "dropped: failed after $ms ms, not at its 2 s bound"
fi
vh_stop_programs 5 dropped
vh_in_ns "$VHT_SERVER" nft delete table inet unanswered

echo "--- 8. One allocation per user"
if vht_daemon --user-quota=1; then
  if host h8 "$VHT_RELAY_IP"; then
    turn_check second "$VHT_JOINER" host "$VHT_USER" "$VHT_PASSWORD"
    expect second '^failed' 5 && { grep -q 'refused the Allocate: 486' "$WORK/second.last" ||
      vh_fail "second: not refused for its quota"; }
    vh_stop_programs 5 second h8
  fi
else
  vh_fail "turnserver did not start with a quota"
fi

echo "--- 9. coturn's REST credentials"
SECRET=vh-shared-secret
if vht_daemon --use-auth-secret --static-auth-secret="$SECRET"; then
  turn_check rest "$VHT_HOST" host player unused --secret "$SECRET"
  expect rest '^allocated' 5
  turn_check forged "$VHT_HOST" host player unused --secret "not-$SECRET"
  expect forged '^failed' 5 && { grep -q 'refused the user name or password' "$WORK/forged.last" ||
    vh_fail "forged: the line does not say why"; }
  vh_stop_programs 5 rest forged
else
  vh_fail "turnserver did not start with a shared secret"
fi

echo "--- 10. A short lifetime, refreshed"
if vht_daemon --max-allocate-lifetime=4; then
  if host h10 "$VHT_RELAY_IP"; then
    grep -q '^allocated .* lifetime=4$' "$WORK/h10.out" || vh_fail "h10: not given a lifetime of 4 s"
    refreshed=
    for _ in $(seq 40); do
      refreshed=$(grep -m1 'REFRESH processed, success' "$VHT_STATE/turnserver.log") && break
      sleep 0.1
    done
    [ -n "$refreshed" ] && echo "server: $refreshed" || vh_fail "h10: no refresh within 4 s"
    # Past the first lifetime's end.
    sleep 3
    turn_check j10 "$VHT_JOINER" join "$VHT_USER" "$VHT_PASSWORD" --peer "$RELAYED"
    expect j10 '^got [0-9]* echo hello from the joiner$' 5
    vh_stop_programs 5 j10 h10
  fi
else
  vh_fail "turnserver did not start with a short lifetime"
fi

# udp NAME NAMESPACE [PASSWORD] OPTIONS...: vh-turnudp-check as the program NAME, with the test's
# user and password (or PASSWORD when it does not start with "--").
udp() {
  local name=$1 ns=$2 password=$VHT_PASSWORD
  shift 2
  if [ $# -gt 0 ] && [ "${1#--}" = "$1" ]; then
    password=$1
    shift
  fi
  vh_start_program "$name" ip netns exec "$ns" "$UDP_CHECK" "$VHT_SERVER_IP" "$VHT_PORT" \
    "$VHT_USER" "$password" "$@"
}

# udp_allocated NAME: waits for the allocation; RELAYED_OF[NAME] is its relayed address.
declare -A RELAYED_OF=()
udp_allocated() {
  expect "$1" '^allocated' 5 || return 1
  RELAYED_OF[$1]=$(field "$(cat "$WORK/$1.last")" relayed)
}

# got_count NAME FROM PATTERN: how many datagrams from FROM matching PATTERN NAME has printed.
got_count() { grep -c "^got [0-9]* $2 bytes=[0-9]* $3" "$WORK/$1.out"; }

# udp_pair A B NAMESPACE-A NAMESPACE-B [OPTIONS...]: two players allocated and bound to each other
# (A echoes); returns 1, with the failure said, if any step did not come.
udp_pair() {
  udp "$1" "$3" --echo "${@:5}"
  udp "$2" "$4" "${@:5}"
  udp_allocated "$1" && udp_allocated "$2" || return 1
  vh_tell "$1" "bind ${RELAYED_OF[$2]}"
  vh_tell "$2" "bind ${RELAYED_OF[$1]}"
  expect "$1" "^bound [0-9]* ${RELAYED_OF[$2]}\$" 5 && expect "$2" "^bound [0-9]* ${RELAYED_OF[$1]}\$" 5
}

echo "--- 11. UDP: two players through their allocations"
if vht_daemon && udp_pair ua ub "$VHT_HOST" "$VHT_JOINER"; then
  A=${RELAYED_OF[ua]} B=${RELAYED_OF[ub]}
  [ "${A%:*}" = "$VHT_RELAY_IP" ] || vh_fail "ua: relayed on $A, not on the relay address"
  grep -q "^allocated .* mapped=$VHT_HOST_IP:" "$WORK/ua.out" || vh_fail "ua: its own address not seen"
  grep -q "^allocated .* mapped=$VHT_JOINER_IP:" "$WORK/ub.out" || vh_fail "ub: its own address not seen"
  vh_tell ub "send $A hello from ub"
  expect ua "^got [0-9]* $B bytes=13 hello from ub\$" 5
  expect ub "^got [0-9]* $A bytes=18 echo hello from ub\$" 5
  [ "$(grep -c 'CHANNEL_BIND processed, success' "$VHT_STATE/turnserver.log")" -ge 2 ] ||
    vh_fail "the server's log shows no two ChannelBinds"
  vh_tell ub "burst $A 200"
  vh_tell ua "burst $B 200"
  expect ub '^sent [0-9]* 200$' 5
  expect ua '^sent [0-9]* 200$' 5
  # Nothing more comes once both ends have had a second since.
  sleep 1
  for pair in "ua $B" "ub $A"; do
    set -- $pair
    n=$(got_count "$1" "$2" 'burst [0-9]*$')
    echo "$1: $n of 200 burst datagrams arrived"
    [ "$n" -ge 195 ] || vh_fail "$1: only $n of 200 burst datagrams arrived"
    [ "$n" -le 200 ] || vh_fail "$1: $n burst datagrams, more than were sent"
  done
  vh_tell ub "big $A 1501"
  expect ub '^refused' 5
  vh_tell ub "big $A 1500"
  expect ua "^got [0-9]* $B bytes=1500 x*\$" 5
  [ "$(got_count ua "$B" 'x')" -eq 1 ] || vh_fail "ua: the refused datagram arrived"

  echo "--- 12. UDP: a player nobody bound"
  udp uc "$VHT_JOINER"
  if udp_allocated uc; then
    C=${RELAYED_OF[uc]}
    vh_tell uc "bind $A"
    expect uc "^bound [0-9]* $A\$" 5
    vh_tell uc "send $A hello from uc"
    vh_tell ub "send $A after uc"
    expect ua "^got [0-9]* $B bytes=8 after uc\$" 5
    sleep 0.5
    grep "^got [0-9]* $C " "$WORK/ua.out" && vh_fail "ua: a datagram from a peer it never bound"
  fi
  vh_stop_programs 5 uc

  echo "--- 13. UDP: the server stopped under two bound players"
  stopped=$(vh_now_ms)
  vht_stop
  vh_tell ua "send $B anyone there"
  if line=$(vh_wait_output ua '^failed' 5); then
    echo "ua: $line"
    took=$(($(vh_now_ms) - stopped))
    echo "ua: from the server's end to the failure: $took ms"
    [ "$took" -lt 1000 ] || vh_fail "ua: failed $took ms after the server's end, not at once"
  else
    vh_fail "ua: no failure within 5 s of the server's end"
  fi
  vh_stop_programs 5 ua ub
else
  vh_fail "the two players were not allocated and bound"
fi

echo "--- 14. UDP: a wrong password"
vht_daemon || vh_fail "turnserver did not start again"
udp uwrong "$VHT_HOST" "not-$VHT_PASSWORD"
if expect uwrong '^failed' 5; then
  line=$(cat "$WORK/uwrong.last")
  grep -q 'refused the user name or password (401' <<<"$line" || vh_fail "uwrong: the line does not say why"
  [ "$(ms_of "$line")" -lt 2000 ] || vh_fail "uwrong: took $(ms_of "$line") ms"
fi
vh_stop_programs 5 uwrong
[ "$(grep -c '^failed' "$WORK/uwrong.out")" -eq 1 ] || vh_fail "uwrong: not one failure line"

echo "--- 15. UDP: a server that never answers"
vh_in_ns "$VHT_SERVER" nft -f - <<'NFT' || vh_fail "the server's datagrams could not be counted"
table inet counted {
  chain input {
    type filter hook input priority 0; policy accept;
    udp dport 3478 counter
  }
}
NFT
kill -STOP "$VHT_DAEMON_PID"
udp usilent "$VHT_HOST" --timeout-ms 2000
if expect usilent '^failed' 6; then
  line=$(cat "$WORK/usilent.last")
  grep -q 'did not answer the Allocate within 2 s' <<<"$line" || vh_fail "usilent: the line does not say why"
  ms=$(ms_of "$line")
  [ "$ms" -ge 2000 ] && [ "$ms" -lt 3000 ] || vh_fail "usilent: failed after $ms ms, not at its 2 s bound"
fi
sendings=$(vh_in_ns "$VHT_SERVER" nft list table inet counted | sed -n 's/.*counter packets \([0-9]*\).*/\1/p')
echo "usilent: the Allocate sent $sendings times"
[ "$sendings" = 3 ] || vh_fail "usilent: the Allocate sent $sendings times, not 3 (at 0, 0.5, 1.5 s)"
vh_stop_programs 5 usilent
kill -CONT "$VHT_DAEMON_PID"
vh_in_ns "$VHT_SERVER" nft delete table inet counted
udp uquiet "$VHT_HOST" --timeout-ms 2000
if udp_allocated uquiet; then
  vh_in_ns "$VHT_SERVER" nft -f - <<'NFT' || vh_fail "the server's answers could not be dropped"
table inet unanswered {
  chain output {
    type filter hook output priority 0; policy accept;
    udp sport 3478 drop
  }
}
NFT
  asked=$(vh_now_ms)
  vh_tell uquiet "bind $VHT_JOINER_IP:9"
  if line=$(vh_wait_output uquiet '^failed' 5); then
    echo "uquiet: $line"
    took=$(($(vh_now_ms) - asked))
    grep -q 'did not answer the \(CreatePermission\|ChannelBind\) within 2 s' <<<"$line" ||
      vh_fail "uquiet: the line does not say why"
    [ "$took" -ge 1900 ] && [ "$took" -lt 3000 ] || vh_fail "uquiet: failed $took ms after the Bind"
  else
    vh_fail "uquiet: no failure within 5 s of the Bind"
  fi
  vh_in_ns "$VHT_SERVER" nft delete table inet unanswered
fi
vh_stop_programs 5 uquiet

echo "--- 16. UDP: the server's first answer lost"
# Its first datagram out alone (an answer of about 100 bytes) is under the quota.
vh_in_ns "$VHT_SERVER" nft -f - <<'NFT' || vh_fail "the server's first answer could not be dropped"
table inet lossy {
  chain output {
    type filter hook output priority 0; policy accept;
    udp sport 3478 quota until 150 bytes counter drop
  }
}
NFT
udp ulossy "$VHT_HOST"
if expect ulossy '^allocated' 5; then
  ms=$(ms_of "$(cat "$WORK/ulossy.last")")
  echo "ulossy: allocated after $ms ms"
  [ "$ms" -ge 500 ] && [ "$ms" -lt 1500 ] || vh_fail "ulossy: allocated after $ms ms, not after one retransmission"
fi
dropped=$(vh_in_ns "$VHT_SERVER" nft list table inet lossy | sed -n 's/.*counter packets \([0-9]*\).*/\1/p')
[ "$dropped" = 1 ] || vh_fail "ulossy: $dropped answers dropped, not 1"
vh_stop_programs 5 ulossy
vh_in_ns "$VHT_SERVER" nft delete table inet lossy

echo "--- 17. UDP: a stale nonce and a short lifetime"
if vht_daemon --stale-nonce=2 --max-allocate-lifetime=4 && udp_pair us ut "$VHT_HOST" "$VHT_JOINER"; then
  grep -q '^allocated .* lifetime=4$' "$WORK/us.out" || vh_fail "us: not given a lifetime of 4 s"
  sleep 3
  vh_tell us "bind $VHT_JOINER_IP:9"
  expect us "^bound [0-9]* $VHT_JOINER_IP:9\$" 5
  grep -q 'error 438' "$VHT_STATE/turnserver.log" || vh_fail "the server answered no 438 (stale nonce)"
  grep -q 'REFRESH processed, success' "$VHT_STATE/turnserver.log" || vh_fail "no Refresh taken"
  # Past the first lifetime's end.
  sleep 3
  vh_tell ut "send ${RELAYED_OF[us]} still here"
  expect us "^got [0-9]* ${RELAYED_OF[ut]} bytes=10 still here\$" 5
  expect ut "^got [0-9]* ${RELAYED_OF[us]} bytes=15 echo still here\$" 5
  grep '^failed' "$WORK/us.out" "$WORK/ut.out" && vh_fail "a player lost its allocation"
  vh_stop_programs 5 us ut
else
  vh_fail "turnserver did not start with a stale nonce, or the players were not bound"
fi

# Credentials are never in what the clients say.
if grep -l -e "$VHT_PASSWORD" -e "$SECRET" "$WORK"/*.out "$WORK"/*.err 2>/dev/null; then
  vh_fail "a password or secret in the lines above"
fi

if [ "$failures" -gt 0 ]; then
  echo "relay server test: $failures failure(s)"
  exit 1
fi
echo "relay server test: every case passed"
