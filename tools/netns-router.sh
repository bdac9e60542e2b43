#!/usr/bin/env bash
# A home network behind a router, made of three network namespaces, with Debian's miniupnpd as the
# router's UPnP IGD and NAT-PMP daemon. Nothing here reaches the machine's own network: the
# namespaces are joined only to each other, by veth pairs.
#
#   home      10.77.1.2/24, default route through the router
#   router    10.77.1.1/24 towards home, 11.77.0.1/24 towards the internet, forwarding, nftables
#             chains for miniupnpd, and the daemon (when started)
#   internet  11.77.0.2/24, no route anywhere else
#
# The "internet" side uses 11.77.0.0/24 because miniupnpd refuses to serve a router whose external
# address is private or reserved (the documentation ranges included).
#
# By hand (as root):
#   tools/netns-router.sh up [upnp|natpmp|both|none]   # namespaces, and the daemon unless "none"
#   tools/netns-router.sh daemon upnp|natpmp|both       # (re)starts the daemon alone
#   tools/netns-router.sh stop                          # stops the daemon
#   tools/netns-router.sh mappings                      # the router's port forwards
#   tools/netns-router.sh down                          # daemon and namespaces gone
#   ip netns exec vhr-home ...                          # run something at home
# VH_NETNS_TAG names a set of its own (vhr by default), so that two runs never share one.
# Sourced (after tools/testlib.sh), it gives the same steps as functions
# (vhr_possible, vhr_up, vhr_daemon, vhr_stop, vhr_flush, vhr_down, vhr_mappings); the caller
# owns the exit step that calls vhr_down.

VHR_TAG=${VH_NETNS_TAG:-vhr}
VHR_HOME=$VHR_TAG-home
VHR_ROUTER=$VHR_TAG-router
VHR_NET=$VHR_TAG-net
VHR_HOME_IP=10.77.1.2
VHR_LAN_IP=10.77.1.1
VHR_WAN_IP=11.77.0.1
VHR_NET_IP=11.77.0.2
VHR_STATE=${TMPDIR:-/tmp}/$VHR_TAG-router-state

# Says whether this machine lets us make namespaces, routers and their daemon at all.
vhr_possible() { vh_netns_possible "$VHR_TAG" nft miniupnpd; }

vhr_up() {
  vhr_down 2>/dev/null
  mkdir -p "$VHR_STATE" || return 1
  ip netns add "$VHR_HOME" && ip netns add "$VHR_ROUTER" && ip netns add "$VHR_NET" || return 1
  # The pairs are made inside the router's namespace, so no end ever shows in the machine's own.
  vh_in_ns "$VHR_ROUTER" ip link add r-lan type veth peer name h0 netns "$VHR_HOME" || return 1
  vh_in_ns "$VHR_ROUTER" ip link add r-wan type veth peer name n0 netns "$VHR_NET" || return 1
  local ns
  for ns in "$VHR_HOME" "$VHR_ROUTER" "$VHR_NET"; do vh_in_ns "$ns" ip link set lo up; done
  vh_in_ns "$VHR_HOME" ip addr add "$VHR_HOME_IP/24" dev h0
  vh_in_ns "$VHR_HOME" ip link set h0 up
  vh_in_ns "$VHR_HOME" ip route add default via "$VHR_LAN_IP"
  vh_in_ns "$VHR_ROUTER" ip addr add "$VHR_LAN_IP/24" dev r-lan
  vh_in_ns "$VHR_ROUTER" ip addr add "$VHR_WAN_IP/24" dev r-wan
  vh_in_ns "$VHR_ROUTER" ip link set r-lan up
  vh_in_ns "$VHR_ROUTER" ip link set r-wan up
  vh_in_ns "$VHR_NET" ip addr add "$VHR_NET_IP/24" dev n0
  vh_in_ns "$VHR_NET" ip link set n0 up
  vh_in_ns "$VHR_ROUTER" sysctl -qw net.ipv4.ip_forward=1 || return 1
  # The tables and chains miniupnpd fills (its default names): a router that forwards what goes
  # out and, inwards, only what miniupnpd has opened.
  vh_in_ns "$VHR_ROUTER" nft -f - <<'EOF' || return 1
table inet filter {
  chain forward {
    type filter hook forward priority 0; policy drop;
    ct state established,related accept
    iifname "r-lan" oifname "r-wan" accept
    jump miniupnpd
  }
  chain miniupnpd {
  }
  chain prerouting {
    type nat hook prerouting priority -100; policy accept;
    jump prerouting_miniupnpd
  }
  chain postrouting {
    type nat hook postrouting priority 100; policy accept;
    oifname "r-wan" masquerade
    jump postrouting_miniupnpd
  }
  chain prerouting_miniupnpd {
  }
  chain postrouting_miniupnpd {
  }
}
EOF
}

# Starts miniupnpd in the router: "upnp" (UPnP IGD only), "natpmp" (NAT-PMP only) or "both".
vhr_daemon() {
  local mode=$1
  vhr_stop
  local upnp=yes natpmp=yes
  case "$mode" in
    upnp) natpmp=no ;;
    natpmp) upnp=no ;;
    both) ;;
    *) echo "vhr_daemon: upnp, natpmp or both" >&2; return 2 ;;
  esac
  vh_miniupnpd "$VHR_ROUTER" "$VHR_STATE" r-wan r-lan "$VHR_LAN_IP" "$upnp" "$natpmp" \
    3a8f6e52-7c1d-4f0e-9b5a-0d2e6c4a1b77
}

# Ends the daemon by its PID, bounded; its rules stay in the chains until vhr_flush or vhr_down.
vhr_stop() {
  local pidfile=$VHR_STATE/daemon.pid
  [ -f "$pidfile" ] || return 0
  local pid
  pid=$(cat "$pidfile")
  rm -f "$pidfile"
  vh_end_pids 30 "$pid"
}

# The router's forwards, one per line: "tcp 8501 10.77.1.2 8501" (protocol, external port,
# internal address, internal port).
vhr_mappings() { vh_miniupnpd_forwards "$VHR_ROUTER"; }

vhr_flush() {
  local chain
  for chain in miniupnpd prerouting_miniupnpd postrouting_miniupnpd; do
    vh_in_ns "$VHR_ROUTER" nft flush chain inet filter "$chain" 2>/dev/null
  done
  return 0
}

vhr_down() {
  vhr_stop
  vh_netns_down "$VHR_HOME" "$VHR_ROUTER" "$VHR_NET"
  rm -rf "$VHR_STATE"
}

# By hand: tools/netns-router.sh VERB (vh_by_hand).
vhr_by_hand_up() {
  vhr_up || { vhr_down; exit 1; }
  if [ "${1:-both}" != none ]; then vhr_daemon "${1:-both}" || { vhr_down; exit 1; }; fi
  echo "home $VHR_HOME ($VHR_HOME_IP), router $VHR_ROUTER ($VHR_LAN_IP / $VHR_WAN_IP)," \
    "internet $VHR_NET ($VHR_NET_IP); state in $VHR_STATE"
}
vhr_by_hand_daemon() { vhr_daemon "${1:-both}"; }
vhr_by_hand_stop() { vhr_stop; }
vhr_by_hand_mappings() { vhr_mappings; }
vhr_by_hand_down() { vhr_down; }

[ "${BASH_SOURCE[0]}" != "$0" ] || { source "$(dirname "$0")/testlib.sh" && vh_by_hand vhr "$@"; }
