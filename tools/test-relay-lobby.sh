#!/usr/bin/env bash
# The program hosting and joining through a relay server: the real window (offscreen,
# tests/support/lobby_process.cpp) against Debian's coturn in network namespaces
# (tools/netns-turn.sh, the relayed addresses on the server's own address as a community's server
# has them), a host and a joiner whose firewalls drop every new inbound connection. No traffic
# leaves the namespaces. Linux only: the namespaces and coturn are Linux's.
#   1. The host, whose router line finds no way in, hosts through the server and its line gives
#      the relayed address:port; a player joins it by that address and is listed at its own
#      address (never the server's); a second player on the host's machine joins it directly;
#      chat goes both ways.
#   2. The server restarted under the host: one line, the player on the host's machine stays,
#      the host allocates again and says where the others come in now; a player joins there.
#   3. A wrong password: one line, no box, the lobby stays open; never asked again (the lobby's
#      allocation nor the game's).
#   4. The server's quota of one allocation per user: the second host's line says so, once.
#   5. A server that takes the connection and never answers (SIGSTOP): the router line and the
#      server's within the bound (10 s), the lobby open meanwhile.
#   6. A program that speaks only the lobby's old protocol and knows only port 8501 joins a host
#      through a server run as the README tells (--server-relay, relay port pinned to 8501), and
#      is listed at its own address; then it floods the host with chat through the server and
#      the host still answers.
#   VH_BUILD_DIR   build folder (build)
set -uo pipefail
cd "$(dirname "$0")/.."
source tools/testlib.sh

vh_install_coturn nftables iproute2 || exit 1

export VH_NETNS_TAG=vhl$$
VHT_RELAY_IP=10.88.0.1
source tools/netns-turn.sh

vh_need_netns "$VHT_TAG" "the lobby through a relay server" nft turnserver

BUILD=${VH_BUILD_DIR:-build}
vh_need_programs "$BUILD" tests/vh-lobby-process:vh-lobby-process || exit 1
PROGRAM=$(realpath "$BUILD/tests/vh-lobby-process")

WORK=$(mktemp -d /tmp/vh-relay-lobby.XXXXXX)
VH_PROGRAM_DIR=$WORK
VH_PIDS=()
vh_on_exit 'rm -rf "$WORK"'
vh_on_exit vht_down
vh_on_exit 'vh_close_inputs; vh_end_pids 30 "${VH_PIDS[@]}"'
failures=0
SERVER="$VHT_SERVER_IP:$VHT_PORT"

# lobby NAME NAMESPACE ROLE ARGS...: the window as the program NAME, with the server set.
lobby() {
  local name=$1 ns=$2
  shift 2
  vh_start_lobby "$name" "$ns" "$PROGRAM" "$@" --router --own-address
}

expect() { vh_expect "$@"; }

# count NAME PATTERN: how many of the program's lines match.
count() { grep -c -- "$2" "$WORK/$1.out"; }

entries() { vh_roster "$@"; }

# relayed NAME: the address:port the host's last line about the server gives.
relayed() { grep -o 'entram por [0-9.]*:[0-9]*' "$WORK/$1.out" | tail -1 | awk '{ print $3 }'; }

vht_up || { echo "FAIL: the namespaces could not be made"; exit 1; }
vht_daemon || { echo "FAIL: turnserver did not start"; exit 1; }

echo "--- 1. Hosting through the server, joined by address:port"
lobby Hana "$VHT_HOST" host 8501 --relay "$SERVER" "$VHT_USER" "$VHT_PASSWORD"
expect Hana '^ready' 10
if expect Hana "^log [0-9]* Roteador.*Pelo servidor de retransmissão $SERVER, os outros entram por $VHT_SERVER_IP:[0-9]* — para o jogo, digite /changeip $VHT_HOST_IP\$" 20; then
  entry=$(relayed Hana)
  lobby Bia "$VHT_JOINER" client 8501 0.0.0.0 Bia --join "$entry" --relay "$SERVER" "$VHT_USER" \
    "$VHT_PASSWORD"
  expect Bia '^ready' 10
  # On the host's own machine, straight to its lobby.
  lobby Caio "$VHT_HOST" client 8501 127.0.0.5 Caio --join 127.0.0.1
  expect Caio '^ready' 10
  expect Hana '^log [0-9]* Caio entrou no chat!' 5
  roster=$(entries Hana)
  echo "Hana's roster: $roster"
  [ "$roster" = "Hana@$VHT_HOST_IP Bia@$VHT_JOINER_IP Caio@127.0.0.5" ] ||
    vh_fail "the host lists $roster"
  # A joined player lists itself first.
  roster=$(entries Bia)
  [ "$roster" = "Bia@$VHT_JOINER_IP Hana@$VHT_HOST_IP Caio@127.0.0.5" ] ||
    vh_fail "the joiner lists $roster"
  vh_tell Bia "say oi pelo servidor"
  expect Hana '^log [0-9]* Bia: oi pelo servidor$' 5
  vh_tell Hana "say oi de volta"
  expect Bia '^log [0-9]* Hana: oi de volta$' 5
  expect Caio '^log [0-9]* Bia: oi pelo servidor$' 5
  # The firewall holds: straight from the joiner to the host, nothing gets in.
  if vh_in_ns "$VHT_JOINER" timeout 2 bash -c "exec 3<>/dev/tcp/$VHT_HOST_IP/8501" 2>/dev/null; then
    vh_fail "the joiner reached the host directly: the bed is not what it says"
  fi

  # Its goodbye passes through the server.
  vh_tell Bia close
  expect Hana '^log [0-9]* Bia saiu do chat!$' 5

  echo "--- 2. The server restarted under the host"
  vh_stop_programs 5 Bia
  vht_daemon || vh_fail "turnserver did not start again"
  expect Hana '^log [0-9]* Servidor de retransmissão .*: a ligação com ele caiu' 5
  expect Hana "^log [0-9]* Servidor de retransmissão $SERVER: de novo no ar; os outros entram por $VHT_SERVER_IP:[0-9]*\.\$" 15
  [ "$(count Hana 'a ligação com ele caiu')" -eq 1 ] || vh_fail "the loss was told more than once"
  grep -q '^box' "$WORK/Hana.out" && vh_fail "the host got a box: $(grep '^box' "$WORK/Hana.out")"
  kill -0 "${VH_PROGRAM_PID[Caio]}" 2>/dev/null || vh_fail "the player on the host's machine is gone"
  vh_tell Caio "say ainda aqui"
  expect Hana '^log [0-9]* Caio: ainda aqui$' 5
  lobby Davi "$VHT_JOINER" client 8501 0.0.0.0 Davi --join "$(relayed Hana)" --relay "$SERVER" \
    "$VHT_USER" "$VHT_PASSWORD"
  expect Davi '^ready' 10
  vh_stop_programs 5 Davi Caio
fi
vh_stop_programs 5 Hana

echo "--- 3. A wrong password"
lobby Eva "$VHT_HOST" host 8501 --relay "$SERVER" "$VHT_USER" not-the-password
expect Eva '^ready' 10
expect Eva '^log [0-9]* Roteador.*Ninguém de fora entra' 20
expect Eva "^log [0-9]* Servidor de retransmissão $SERVER: recusou o usuário ou a senha .*; ninguém de fora entra por ele\.\$" 5
# Each refusal leaves its reason in the failure log (standard error here): the lobby's allocation
# and the game's, once each, and none after the first retry's time.
refusals() { LC_ALL=C grep -c 'servidor de retransmiss.*refused the user name or password' "$WORK/Eva.err"; }
sleep 1
before=$(refusals)
sleep 6
[ "$(count Eva 'Servidor de retransmissão')" -eq 1 ] || vh_fail "the refusal was told more than once"
grep -q '^box' "$WORK/Eva.out" && vh_fail "a wrong password gave a box"
grep -q -- "$VHT_PASSWORD\|not-the-password" "$WORK/Eva.out" "$WORK/Eva.err" &&
  vh_fail "a password is in the program's output"
[ "$before" -le 2 ] && [ "$(refusals)" -eq "$before" ] ||
  vh_fail "asked again: $(LC_ALL=C grep 'servidor de retransmiss' "$WORK/Eva.err" | tr '\n' '|')"
vh_stop_programs 5 Eva

echo "--- 4. The quota of one allocation"
vht_daemon --user-quota=1 || vh_fail "turnserver did not start with a quota"
lobby Fabi "$VHT_HOST" host 8501 --relay "$SERVER" "$VHT_USER" "$VHT_PASSWORD"
expect Fabi '^log [0-9]* Roteador.*Pelo servidor de retransmissão' 20
lobby Gil "$VHT_JOINER" host 8501 --relay "$SERVER" "$VHT_USER" "$VHT_PASSWORD"
expect Gil '^log [0-9]* Roteador.*Ninguém de fora entra' 20
expect Gil "^log [0-9]* Servidor de retransmissão $SERVER: sem vaga .*; tentando de novo em 5 s\.\$" 5
sleep 6
[ "$(count Gil 'Servidor de retransmissão')" -eq 1 ] || vh_fail "the quota was told more than once"
vh_stop_programs 5 Gil Fabi

echo "--- 5. A server that never answers"
vht_daemon || vh_fail "turnserver did not start"
kill -STOP "$(cat "$VHT_STATE/daemon.pid")"
lobby Hugo "$VHT_HOST" host 8501 --relay "$SERVER" "$VHT_USER" "$VHT_PASSWORD"
expect Hugo '^ready' 10
start=$(vh_now_ms)
expect Hugo '^log [0-9]* Roteador.*Ninguém de fora entra' 25
expect Hugo "^log [0-9]* Servidor de retransmissão $SERVER: não respondeu; tentando de novo em 5 s\.\$" 5
echo "the lines after $(($(vh_now_ms) - start)) ms"
vh_tell Hugo "say ainda no lobby"
expect Hugo '^log [0-9]* Hana: ainda no lobby$' 5
vh_stop_programs 5 Hugo
kill -CONT "$(cat "$VHT_STATE/daemon.pid")"

echo "--- 6. A program of the old protocol, through a server that relays for anyone on 8501"
vht_daemon --server-relay --min-port=8501 --max-port=8501 || vh_fail "turnserver did not start"
lobby Iara "$VHT_HOST" host 8501 --relay "$SERVER" "$VHT_USER" "$VHT_PASSWORD"
if expect Iara "^log [0-9]* Roteador.*os outros entram por $VHT_SERVER_IP:8501 " 20; then
  # A raw peer: NICK: and a line, then the host's welcome read back, then a burst of chat.
  vh_in_ns "$VHT_JOINER" timeout 20 python3 - "$VHT_SERVER_IP" >"$WORK/raw.out" 2>&1 <<'PY' &
import socket, sys, time
s = socket.create_connection((sys.argv[1], 8501), timeout=5)
s.sendall(b"NICK:Velho\xff")
got = b""
deadline = time.time() + 5
while b"IPLS:" not in got and time.time() < deadline:
    got += s.recv(4096)
print("welcome", got.split(b"\xff")[:2])
s.sendall(b"TEXT:Velho: ola\xff")
burst = b"".join(b"TEXT:Velho: %05d\xff" % i for i in range(20000))
s.sendall(burst)
print("flooded", len(burst), flush=True)
time.sleep(8)
s.close()
PY
  raw=$!
  VH_PIDS+=("$raw")
  expect Iara '^log [0-9]* Velho entrou no chat!' 10
  expect Iara '^log [0-9]* Velho: ola$' 10
  vh_wait_line "$WORK/raw.out" "$raw" '^flooded' 10 >/dev/null || vh_fail "the raw peer did not flood"
  grep -q "^welcome \[b'LIST:Hana,', b'IPLS:$VHT_HOST_IP,'\]" "$WORK/raw.out" ||
    vh_fail "the raw peer was not welcomed: $(cat "$WORK/raw.out")"
  roster=$(entries Iara)
  if [ "$roster" = "Hana@$VHT_HOST_IP Velho@$VHT_JOINER_IP" ]; then
    echo "after the flood, the host answers: $roster"
  else
    vh_fail "after the flood, the host lists '$roster'"
  fi
  wait "$raw"
fi
vh_stop_programs 5 Iara

if ((failures)); then
  echo "Lobby through the relay server: $failures FAILED"
  exit 1
fi
echo "Lobby through the relay server: all passed"
