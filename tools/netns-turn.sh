#!/usr/bin/env bash
# A relay server (Debian's coturn, `turnserver`) and two players that nobody can reach, in three
# network namespaces joined only to each other by a bridge in the server's. Nothing here reaches
# the machine's own network. Linux only.
#
#   server  10.88.0.1/24 (where clients connect) and 10.88.0.11/24 (the relayed addresses'),
#           the bridge, and the daemon when started
#   host    10.88.0.2/24, every new inbound TCP connection and UDP datagram dropped
#   joiner  10.88.0.3/24, the same
#
# The daemon runs with `-n` (no configuration file read), long-term credentials for the user
# vh (password vhpass) in the realm h8.test, TCP and UDP on 3478 only, no TLS, no DTLS, no CLI,
# its log on standard output (kept in the state folder) and its own user database there.
#
# By hand (as root):
#   tools/netns-turn.sh up                       # namespaces and daemon
#   tools/netns-turn.sh daemon [OPTION...]       # (re)starts the daemon, with extra options
#   tools/netns-turn.sh stop                     # stops the daemon
#   tools/netns-turn.sh log                      # the daemon's log
#   tools/netns-turn.sh down                     # daemon and namespaces gone
#   ip netns exec vht-host build/tests/vh-turn-check host 10.88.0.1 3478 vh vhpass --permit 10.88.0.11
# VH_NETNS_TAG names a set of its own (vht by default), so that two runs never share one.
# Sourced (after tools/testlib.sh), it gives the same steps as functions (vht_possible, vht_up,
# vht_daemon, vht_stop, vht_down); the caller owns the exit step that calls vht_down.

VHT_TAG=${VH_NETNS_TAG:-vht}
VHT_SERVER=$VHT_TAG-server
VHT_HOST=$VHT_TAG-host
VHT_JOINER=$VHT_TAG-joiner
VHT_SERVER_IP=10.88.0.1
# The relayed addresses' own address; a suite may give the server's, as a community's server has.
VHT_RELAY_IP=${VHT_RELAY_IP:-10.88.0.11}
VHT_HOST_IP=10.88.0.2
VHT_JOINER_IP=10.88.0.3
VHT_PORT=3478
VHT_USER=vh
VHT_PASSWORD=vhpass
VHT_REALM=h8.test
VHT_STATE=${TMPDIR:-/tmp}/$VHT_TAG-turn-state
VHT_DAEMON_PID=

vht_possible() { vh_netns_possible "$VHT_TAG" nft turnserver; }

vht_up() {
  vht_down 2>/dev/null
  mkdir -p "$VHT_STATE" || return 1
  local ns
  for ns in "$VHT_SERVER" "$VHT_HOST" "$VHT_JOINER"; do
    ip netns add "$ns" || return 1
    vh_in_ns "$ns" ip link set lo up
  done
  # The pairs are made inside the server's namespace, so no end ever shows in the machine's own.
  vh_in_ns "$VHT_SERVER" ip link add br0 type bridge || return 1
  vh_in_ns "$VHT_SERVER" ip link add s-host type veth peer name h0 netns "$VHT_HOST" || return 1
  vh_in_ns "$VHT_SERVER" ip link add s-joiner type veth peer name j0 netns "$VHT_JOINER" ||
    return 1
  vh_in_ns "$VHT_SERVER" ip link set s-host master br0
  vh_in_ns "$VHT_SERVER" ip link set s-joiner master br0
  vh_in_ns "$VHT_SERVER" ip addr add "$VHT_SERVER_IP/24" dev br0
  [ "$VHT_RELAY_IP" = "$VHT_SERVER_IP" ] || vh_in_ns "$VHT_SERVER" ip addr add "$VHT_RELAY_IP/24" dev br0
  local link
  for link in br0 s-host s-joiner; do vh_in_ns "$VHT_SERVER" ip link set "$link" up; done
  vh_in_ns "$VHT_HOST" ip addr add "$VHT_HOST_IP/24" dev h0
  vh_in_ns "$VHT_HOST" ip link set h0 up
  vh_in_ns "$VHT_JOINER" ip addr add "$VHT_JOINER_IP/24" dev j0
  vh_in_ns "$VHT_JOINER" ip link set j0 up
  # What a player behind carrier-grade NAT sees: nothing from outside comes in unless it answers
  # something sent from inside.
  for ns in "$VHT_HOST" "$VHT_JOINER"; do
    vh_in_ns "$ns" nft -f - <<'NFT' || return 1
table inet unreachable {
  chain input {
    type filter hook input priority 0; policy drop;
    iif "lo" accept
    ct state established,related accept
    icmp type { echo-reply, destination-unreachable, time-exceeded } accept
  }
}
NFT
  done
}

# vht_daemon [OPTION...]: turnserver in the server's namespace with the options above and these;
# its log in $VHT_STATE/turnserver.log, its PID in VHT_DAEMON_PID (and $VHT_STATE/daemon.pid).
# Returns once it takes connections, or fails with its log.
vht_daemon() {
  vht_stop
  rm -f "$VHT_STATE/turndb" "$VHT_STATE/turnserver.log"
  # The subshell and `ip netns exec` become the daemon itself, so $! is the daemon's PID. It
  # holds none of the programs' input pipes (vh_close_inputs), or a program started before it
  # would never see its input end.
  (
    vh_close_inputs
    exec ip netns exec "$VHT_SERVER" turnserver -n --lt-cred-mech \
      --user="$VHT_USER:$VHT_PASSWORD" --realm="$VHT_REALM" --listening-ip="$VHT_SERVER_IP" \
      --relay-ip="$VHT_RELAY_IP" --listening-port="$VHT_PORT" --no-tls --no-dtls --no-cli \
      --log-file=stdout --simple-log --verbose --pidfile="$VHT_STATE/turnserver.pid" \
      --userdb="$VHT_STATE/turndb" "$@" >"$VHT_STATE/turnserver.log" 2>&1
  ) &
  VHT_DAEMON_PID=$!
  echo "$VHT_DAEMON_PID" >"$VHT_STATE/daemon.pid"
  vh_until_up "$VHT_DAEMON_PID" 100 0.05 \
    vh_in_ns "$VHT_SERVER" bash -c "exec 3<>/dev/tcp/$VHT_SERVER_IP/$VHT_PORT" && return 0
  echo "turnserver in $VHT_SERVER did not start:" >&2
  cat "$VHT_STATE/turnserver.log" >&2
  return 1
}

# Ends the daemon by its PID, bounded.
vht_stop() {
  local pidfile=$VHT_STATE/daemon.pid pid
  [ -f "$pidfile" ] || return 0
  pid=$(cat "$pidfile")
  rm -f "$pidfile"
  # A stopped daemon (a test's "server that never answers") is let go on first, or no signal
  # but SIGKILL would end it.
  kill -CONT "$pid" 2>/dev/null
  vh_end_pids 30 "$pid"
  wait "$pid" 2>/dev/null
  VHT_DAEMON_PID=
}

vht_down() {
  vht_stop
  vh_netns_down "$VHT_SERVER" "$VHT_HOST" "$VHT_JOINER"
  rm -rf "$VHT_STATE"
}

# By hand: tools/netns-turn.sh VERB (vh_by_hand).
vht_by_hand_up() {
  vht_up || { vht_down; exit 1; }
  vht_daemon || { vht_down; exit 1; }
  echo "server $VHT_SERVER ($VHT_SERVER_IP, relay $VHT_RELAY_IP), host $VHT_HOST ($VHT_HOST_IP)," \
    "joiner $VHT_JOINER ($VHT_JOINER_IP); state in $VHT_STATE"
}
vht_by_hand_daemon() { vht_daemon "$@"; }
vht_by_hand_stop() { vht_stop; }
vht_by_hand_log() { cat "$VHT_STATE/turnserver.log"; }
vht_by_hand_down() { vht_down; }

[ "${BASH_SOURCE[0]}" != "$0" ] || { source "$(dirname "$0")/testlib.sh" && vh_by_hand vht "$@"; }
