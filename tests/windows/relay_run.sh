#!/usr/bin/env bash
# Hosting and joining through a relay server between the Windows program under Wine and the Linux
# program, both ways: Debian's coturn and two players nobody can reach, in the network namespaces
# of tools/netns-turn.sh (made here, named with this script's PID, removed at the end, on failure
# too), the relayed addresses on the server's own address as a community's server has them:
#
#   server  10.88.0.1   coturn on 3478
#   host    10.88.0.2   every new inbound connection dropped; the host's program
#   joiner  10.88.0.3   the same; the joining program
#
# Both sides are the real window offscreen (tests/support/lobby_process.cpp, built for each
# system), with the server set (--relay), the router asked (there is none) and their own
# addresses. Checked, each way: the host's router line finds no way in and gives the relayed
# address:port; the joiner joins by that address:port through the server; both list the joiner at
# its own address (never the server's) and the host at its own; chat goes both ways; the joiner
# leaves and the host says so.
#   1. The Windows program hosts, the Linux program joins and closes its window.
#   2. The Linux program hosts, the Windows program joins and its process is killed.
#   3. The server restarted under the Windows program's lobby: it says once that the connection
#      fell, allocates again and says where the others come in now; the Linux program joins there.
#
# Wine opens a Windows program's sockets in its wineserver, not in the program's own process:
# every Wine process of a namespace therefore runs in a copy of the prefix of that namespace's
# own, whose server is started there, and never meets the caller's wineserver (which sits in the
# machine's own namespace) nor the other namespace's.
#
#   relay_run.sh WINDOWS-LOBBY-PROCESS.exe LINUX-LOBBY-PROCESS WINE-PREFIX WORK-FOLDER
# WINE-PREFIX is copied, not used; WINEPATH must name the folders of Qt's and the compiler's DLLs.
# Needs root; says SKIPPED where namespaces cannot be made. Exits non-zero when a check fails.
set -uo pipefail
cd "$(dirname "$0")/../.."
source tools/testlib.sh
source tools/wine.sh

[ $# -eq 4 ] || vh_usage
WINDOWS=$(realpath "$1")
LINUX=$(realpath "$2")
SOURCE_PREFIX=$(realpath "$3")
WORK=$(realpath -m "$4")/relay-$$

vh_install_coturn nftables iproute2 || exit 1

export VH_NETNS_TAG=vhwr$$
VHT_RELAY_IP=10.88.0.1
source tools/netns-turn.sh

vh_need_netns "$VHT_TAG" "hosting and joining through a relay server between the Windows and \
the Linux program" nft turnserver

rm -rf "$WORK"
mkdir -p "$WORK" || exit 1
vh_wine_env "$WORK/prefix"
unset WINEPREFIX  # each namespace names its own
VH_PROGRAM_DIR=$WORK
SERVER="$VHT_SERVER_IP:$VHT_PORT"

# prefix NAMESPACE: the folder of that namespace's copy of the prefix.
prefix() { echo "$WORK/prefix-$1"; }

# The servers of the prefix copies and the programs each started for itself (services,
# winedevice), in their namespaces, bounded.
end_wine() {
  local ns
  for ns in "$VHT_HOST" "$VHT_JOINER"; do
    [ -d "$(prefix "$ns")" ] && ip netns pids "$ns" >/dev/null 2>&1 || continue
    timeout 30 ip netns exec "$ns" env WINEPREFIX="$(prefix "$ns")" wineserver -k 2>/dev/null
    timeout 30 ip netns exec "$ns" env WINEPREFIX="$(prefix "$ns")" wineserver -w 2>/dev/null
  done
}
vh_on_exit 'rm -rf "$WORK"'
vh_on_exit vht_down
vh_on_exit end_wine
vh_on_exit 'vh_close_inputs; vh_end_pids 30 "${VH_PIDS[@]}"'

failures=0

# start_side NAME linux|windows NAMESPACE ARGS...: the lobby program of that side in NAMESPACE,
# with the server set, the router asked and its own address shown.
start_side() {
  local name=$1 side=$2 ns=$3
  shift 3
  local args=("$@" --router --own-address --relay "$SERVER" "$VHT_USER" "$VHT_PASSWORD")
  if [ "$side" = windows ]; then
    vh_start_program "$name" ip netns exec "$ns" env WINEPREFIX="$(prefix "$ns")" wine \
      "$WINDOWS" "${args[@]}"
  else
    vh_start_lobby "$name" "$ns" "$LINUX" "${args[@]}"
  fi
}

# expect NAME PATTERN SECONDS: the program's first line matching PATTERN, printed, or a failure
# with the end of what it said.
expect() {
  local line
  if line=$(vh_wait_output "$1" "$2" "$3"); then
    echo "$1: $line"
    return 0
  fi
  vh_fail "$1: no line '$2' within $3 s; it said: $(tr -d '\r' <"$WORK/$1.out" | tail -c 600 |
    tr '\n' '|') and on standard error: $(grep -v '^ALSA' "$WORK/$1.err" | tail -c 600 |
    tr '\n' '|')"
  return 1
}

entries() { vh_roster "$@"; }

# relayed NAME: the address:port the host's line about the server gives.
relayed() {
  tr -d '\r' <"$WORK/$1.out" | grep -o 'entram por [0-9.]*:[0-9]*' | tail -1 | awk '{ print $3 }'
}

# through CASE HOST-SIDE JOINER-SIDE closed|killed: the host's side hosts in the host's
# namespace, the joiner's side joins it from the joiner's namespace by the relayed address:port,
# then leaves: its window closed, or its process killed (the host must still see it go).
through() {
  local case=$1 host=$1-$2-hosts joiner=$1-$3-joins
  local what="$case, $2 hosts, $3 joins" started entry roster stop=("$joiner" "$host")
  started=$(vh_now_ms)
  start_side "$host" "$2" "$VHT_HOST" host 8501
  # Wine's first start in a namespace makes its server and devices: allow it time.
  expect "$host" '^ready' 60 || { vh_stop_programs 10 "$host"; return; }
  if ! expect "$host" "^log [0-9]* Roteador.*Pelo servidor de retransmissão $SERVER, os outros entram por $VHT_SERVER_IP:[0-9]* — para o jogo, digite /changeip $VHT_HOST_IP\$" 40; then
    vh_stop_programs 10 "$host"
    return
  fi
  entry=$(relayed "$host")
  echo "$what: the host's line $(($(vh_now_ms) - started)) ms after its start; joining $entry"
  start_side "$joiner" "$3" "$VHT_JOINER" client 8501 0.0.0.0 Bia --join "$entry"
  if expect "$joiner" '^ready' 60 && expect "$host" '^log [0-9]* Bia entrou no chat!' 10; then
    roster=$(entries "$host")
    echo "$what: the host lists $roster"
    [ "$roster" = "Hana@$VHT_HOST_IP Bia@$VHT_JOINER_IP" ] || vh_fail "$what: the host lists $roster"
    roster=$(entries "$joiner")
    echo "$what: the joiner lists $roster"
    [ "$roster" = "Bia@$VHT_JOINER_IP Hana@$VHT_HOST_IP" ] ||
      vh_fail "$what: the joiner lists $roster"
    vh_tell "$joiner" "say oi pelo servidor"
    expect "$host" '^log [0-9]* Bia: oi pelo servidor$' 10
    vh_tell "$host" "say oi de volta"
    expect "$joiner" '^log [0-9]* Hana: oi de volta$' 10
    # The firewall holds: straight from the joiner to the host, nothing gets in.
    if vh_in_ns "$VHT_JOINER" timeout 2 bash -c "exec 3<>/dev/tcp/$VHT_HOST_IP/8501" 2>/dev/null; then
      vh_fail "$what: the joiner reached the host directly: the bed is not what it says"
    fi
    local gone='^log [0-9]* Bia saiu do chat!$'
    started=$(vh_now_ms)
    if [ "$4" = killed ]; then
      kill -KILL "${VH_PROGRAM_PID[$joiner]}"
      wait "${VH_PROGRAM_PID[$joiner]}" 2>/dev/null
      local fd=${VH_PROGRAM_FD[$joiner]}
      unset "VH_PROGRAM_FD[$joiner]"
      exec {fd}>&-
      stop=("$host")
      # No goodbye: the host drops it when the server ends its connection.
      gone='^log [0-9]* Bia caiu\. (timeout)$'
    else
      vh_tell "$joiner" close
    fi
    expect "$host" "$gone" 10 &&
      echo "$what: the host told of the joiner $4 after $(($(vh_now_ms) - started)) ms"
  fi
  vh_stop_programs 15 "${stop[@]}"
}

# restarted: the Windows program hosts through the server, which is restarted under it; the Linux
# program joins it at its new relayed address.
restarted() {
  local host=3-windows-hosts joiner=3-linux-joins entry
  start_side "$host" windows "$VHT_HOST" host 8501
  expect "$host" '^ready' 60 || { vh_stop_programs 10 "$host"; return; }
  if ! expect "$host" "^log [0-9]* Roteador.*os outros entram por $VHT_SERVER_IP:[0-9]* " 40; then
    vh_stop_programs 10 "$host"
    return
  fi
  vht_daemon || vh_fail "turnserver did not start again"
  expect "$host" '^log [0-9]* Servidor de retransmissão .*: a ligação com ele caiu' 10
  if expect "$host" "^log [0-9]* Servidor de retransmissão $SERVER: de novo no ar; os outros entram por $VHT_SERVER_IP:[0-9]*\.\$" 20; then
    [ "$(tr -d '\r' <"$WORK/$host.out" | grep -c 'a ligação com ele caiu')" -eq 1 ] ||
      vh_fail "restarted: the loss was told more than once"
    entry=$(relayed "$host")
    start_side "$joiner" linux "$VHT_JOINER" client 8501 0.0.0.0 Bia --join "$entry"
    expect "$joiner" '^ready' 20 && expect "$host" '^log [0-9]* Bia entrou no chat!' 10
    vh_stop_programs 15 "$joiner"
  fi
  vh_stop_programs 15 "$host"
}

cp -a "$SOURCE_PREFIX" "$(prefix "$VHT_HOST")" && cp -a "$SOURCE_PREFIX" "$(prefix "$VHT_JOINER")" ||
  { echo "FAIL: the prefix could not be copied"; exit 1; }
vht_up || { echo "FAIL: the namespaces could not be made"; exit 1; }
vht_daemon || { echo "FAIL: turnserver did not start"; exit 1; }

echo "--- 1. The Windows program hosts through the server, the Linux program joins"
through 1 windows linux closed
echo "--- 2. The Linux program hosts through the server, the Windows program joins"
through 2 linux windows killed
echo "--- 3. The server restarted under the Windows program's lobby"
restarted

if [ "$failures" -gt 0 ]; then
  echo "Windows and Linux lobbies through a relay server: $failures failure(s)"
  exit 1
fi
echo "Windows and Linux lobbies through a relay server: every check passed"
