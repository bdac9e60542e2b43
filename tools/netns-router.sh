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
# Sourced, it gives the same steps as functions (vhr_up, vhr_daemon, vhr_stop, vhr_down,
# vhr_mappings); the caller owns the trap that calls vhr_down.

VHR_TAG=${VH_NETNS_TAG:-vhr}
VHR_HOME=$VHR_TAG-home
VHR_ROUTER=$VHR_TAG-router
VHR_NET=$VHR_TAG-net
VHR_HOME_IP=10.77.1.2
VHR_LAN_IP=10.77.1.1
VHR_WAN_IP=11.77.0.1
VHR_NET_IP=11.77.0.2
VHR_STATE=${TMPDIR:-/tmp}/$VHR_TAG-router-state

vhr_in() {  # vhr_in NAMESPACE COMMAND...
  local ns=$1
  shift
  ip netns exec "$ns" "$@"
}

# Says whether this machine lets us make namespaces at all.
vhr_possible() {
  [ "$(id -u)" -eq 0 ] || return 1
  command -v ip >/dev/null && command -v nft >/dev/null && command -v miniupnpd >/dev/null ||
    return 1
  local probe=$VHR_TAG-probe
  ip netns add "$probe" 2>/dev/null || return 1
  ip netns del "$probe"
}

vhr_up() {
  vhr_down 2>/dev/null
  mkdir -p "$VHR_STATE" || return 1
  ip netns add "$VHR_HOME" && ip netns add "$VHR_ROUTER" && ip netns add "$VHR_NET" || return 1
  # The pairs are made inside the router's namespace, so no end ever shows in the machine's own.
  vhr_in "$VHR_ROUTER" ip link add r-lan type veth peer name h0 netns "$VHR_HOME" || return 1
  vhr_in "$VHR_ROUTER" ip link add r-wan type veth peer name n0 netns "$VHR_NET" || return 1
  local ns
  for ns in "$VHR_HOME" "$VHR_ROUTER" "$VHR_NET"; do vhr_in "$ns" ip link set lo up; done
  vhr_in "$VHR_HOME" ip addr add "$VHR_HOME_IP/24" dev h0
  vhr_in "$VHR_HOME" ip link set h0 up
  vhr_in "$VHR_HOME" ip route add default via "$VHR_LAN_IP"
  vhr_in "$VHR_ROUTER" ip addr add "$VHR_LAN_IP/24" dev r-lan
  vhr_in "$VHR_ROUTER" ip addr add "$VHR_WAN_IP/24" dev r-wan
  vhr_in "$VHR_ROUTER" ip link set r-lan up
  vhr_in "$VHR_ROUTER" ip link set r-wan up
  vhr_in "$VHR_NET" ip addr add "$VHR_NET_IP/24" dev n0
  vhr_in "$VHR_NET" ip link set n0 up
  vhr_in "$VHR_ROUTER" sysctl -qw net.ipv4.ip_forward=1 || return 1
  # The tables and chains miniupnpd fills (its default names): a router that forwards what goes
  # out and, inwards, only what miniupnpd has opened.
  vhr_in "$VHR_ROUTER" nft -f - <<'EOF' || return 1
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
  mkdir -p "$VHR_STATE" || return 1
  cat >"$VHR_STATE/miniupnpd.conf" <<EOF
ext_ifname=r-wan
listening_ip=r-lan
http_port=5000
enable_upnp=$upnp
enable_natpmp=$natpmp
secure_mode=yes
system_uptime=yes
notify_interval=60
clean_ruleset_interval=600
min_lifetime=60
max_lifetime=86400
uuid=3a8f6e52-7c1d-4f0e-9b5a-0d2e6c4a1b77
lease_file=$VHR_STATE/leases
allow 1024-65535 10.77.1.0/24 1024-65535
deny 0-65535 0.0.0.0/0 0-65535
EOF
  : >"$VHR_STATE/leases"
  # -d keeps it in the foreground (it logs to standard error), so its PID is the one we hold.
  # `ip netns exec` becomes the daemon itself, so $! is the daemon's PID.
  ip netns exec "$VHR_ROUTER" miniupnpd -d -4 -f "$VHR_STATE/miniupnpd.conf" \
    -P "$VHR_STATE/miniupnpd.pid" >"$VHR_STATE/miniupnpd.log" 2>&1 &
  echo $! >"$VHR_STATE/daemon.pid"
  local i
  for i in $(seq 50); do
    if [ "$upnp" = yes ]; then
      vhr_in "$VHR_ROUTER" bash -c "exec 3<>/dev/tcp/$VHR_LAN_IP/5000" 2>/dev/null && return 0
    elif grep -q 'NAT-PMP' "$VHR_STATE/miniupnpd.log"; then
      return 0
    fi
    kill -0 "$(cat "$VHR_STATE/daemon.pid")" 2>/dev/null || break
    sleep 0.1
  done
  echo "miniupnpd did not start:" >&2
  cat "$VHR_STATE/miniupnpd.log" >&2
  return 1
}

# Ends the daemon by its PID, bounded; its rules stay in the chains until vhr_flush or vhr_down.
vhr_stop() {
  local pidfile=$VHR_STATE/daemon.pid
  [ -f "$pidfile" ] || return 0
  local pid
  pid=$(cat "$pidfile")
  rm -f "$pidfile"
  kill "$pid" 2>/dev/null || return 0
  local i
  for i in $(seq 30); do kill -0 "$pid" 2>/dev/null || return 0; sleep 0.1; done
  kill -9 "$pid" 2>/dev/null
  return 0
}

# The router's forwards, one per line: "tcp 8501 10.77.1.2 8501" (protocol, external port,
# internal address, internal port).
vhr_mappings() {
  # miniupnpd's rules name the protocol by its number in the IP header (6 TCP, 17 UDP):
  #   iif "r-wan" @nh,72,8 0x6 th dport 8501 dnat ip to 10.77.1.2:8501
  vhr_in "$VHR_ROUTER" nft list chain inet filter prerouting_miniupnpd 2>/dev/null |
    sed -n 's/.*@nh,72,8 \(0x[0-9a-f]*\) th dport \([0-9]*\) dnat ip to \([0-9.]*\):\([0-9]*\).*/\1 \2 \3 \4/p' |
    sed 's/^0x6 /tcp /; s/^0x11 /udp /'
}

vhr_flush() {
  local chain
  for chain in miniupnpd prerouting_miniupnpd postrouting_miniupnpd; do
    vhr_in "$VHR_ROUTER" nft flush chain inet filter "$chain" 2>/dev/null
  done
  return 0
}

vhr_down() {
  vhr_stop
  local ns
  for ns in "$VHR_HOME" "$VHR_ROUTER" "$VHR_NET"; do
    ip netns del "$ns" 2>/dev/null
  done
  rm -rf "$VHR_STATE"
  return 0
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
  set -u
  case "${1:-}" in
    up)
      vhr_possible || { echo "cannot make network namespaces here (root, ip, nft, miniupnpd)" >&2; exit 1; }
      vhr_up || { vhr_down; exit 1; }
      if [ "${2:-both}" != none ]; then vhr_daemon "${2:-both}" || { vhr_down; exit 1; }; fi
      echo "home $VHR_HOME ($VHR_HOME_IP), router $VHR_ROUTER ($VHR_LAN_IP / $VHR_WAN_IP)," \
        "internet $VHR_NET ($VHR_NET_IP); state in $VHR_STATE"
      ;;
    daemon) vhr_daemon "${2:-both}" ;;
    stop) vhr_stop ;;
    mappings) vhr_mappings ;;
    down) vhr_down ;;
    *) sed -n '2,/^$/s/^# \{0,1\}//p' "$0"; exit 2 ;;
  esac
fi
