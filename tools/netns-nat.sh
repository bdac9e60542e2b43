#!/usr/bin/env bash
# Home networks behind routers of every common kind, made of network namespaces joined only to each
# other by veth pairs: nothing here reaches the machine's own network. One "internet" namespace
# holds a bridge (11.80.0.254/24) that every home's outside end joins; home N is numbered 1 to 200:
#
#   public          the player's namespace is on the internet itself, 11.80.0.(10+N)
#   fullcone        router at 11.80.0.(10+N), LAN 10.80.N.0/24 (router .1, players .2 and .3):
#                   the first player's UDP 8500 always leaves as the router's 8500, and anything
#                   sent to the router's 8500 reaches it (endpoint-independent mapping and filtering);
#                   its TCP 8501 is forwarded too: the forwards a player makes by hand
#   addrrestricted  the same mapping, but the router's 8500 lets in only addresses the player has
#                   sent to (a dynamic nftables set); others are dropped before conntrack sees them
#   portrestricted  Linux's masquerade as it is (conntrack): a reply from the address and port sent
#                   to comes in; the outside port is the inside one unless that is taken
#   symmetric       masquerade fully-random: a new outside port for every destination
#   cgn             the home router (masquerade) has its outside end at 100.64.N.2/24, behind a
#                   carrier's router (masquerade, 11.80.0.(10+N)) that never answers UPnP or NAT-PMP
#
# Every kind but public may run Debian's miniupnpd (UPnP IGD and NAT-PMP) on the home router;
# the carrier's router never does. The internet's addresses are not private ones, since miniupnpd
# refuses to serve a router whose outside address is (the carrier's 100.64.0.0/10 is such one).
# A home may hold two players behind one router; "hairpin" then lets the one reach the other
# through the router's outside address and forwards, as routers with NAT reflection do:
# vhn_hairpin copies the router's forwards at that moment into reflection rules (miniupnpd makes
# rules for the outside interface only).
#
# By hand (as root):
#   tools/netns-nat.sh up N KIND [upnp] [two] [hairpin]   # the internet (once) and home N
#   tools/netns-nat.sh show                               # every home: kind, players, outside
#   tools/netns-nat.sh hairpin N                          # copies home N's forwards to its LAN side
#   tools/netns-nat.sh home-down N                        # home N gone (its number free again)
#   tools/netns-nat.sh down                               # daemons ended, namespaces gone
#   ip netns exec vhn-3-p1 ...                            # run something as home 3's first player
# VH_NETNS_TAG names a set of its own (vhn by default), so that two runs never share one.
# Sourced (after tools/testlib.sh), it gives the same steps as functions
# (vhn_possible, vhn_internet_up, vhn_home_up, vhn_hairpin, vhn_mappings, vhn_home_down, vhn_down;
# vhn_player_ns, vhn_player_ip, vhn_outside_ip); the caller owns the exit step that calls vhn_down.

VHN_TAG=${VH_NETNS_TAG:-vhn}
VHN_NET=$VHN_TAG-net
VHN_STATE=${TMPDIR:-/tmp}/$VHN_TAG-nat-state
VHN_GATEWAY=11.80.0.254
VHN_KINDS="public fullcone addrrestricted portrestricted symmetric cgn"

vhn_player_ns() { echo "$VHN_TAG-$1-p$2"; }  # vhn_player_ns HOME PLAYER
vhn_router_ns() { echo "$VHN_TAG-$1-r"; }
vhn_carrier_ns() { echo "$VHN_TAG-$1-c"; }
vhn_outside_ip() { echo "11.80.0.$((10 + $1))"; }  # the address the internet reaches home N by
vhn_player_ip() {                                  # vhn_player_ip HOME PLAYER
  if [ "$(cat "$VHN_STATE/home-$1.kind")" = public ]; then
    vhn_outside_ip "$1"
  else
    echo "10.80.$1.$((1 + $2))"
  fi
}

# Says whether this machine lets us make namespaces, routers and their daemon at all.
vhn_possible() { vh_netns_possible "$VHN_TAG" nft miniupnpd; }

vhn_internet_up() {
  mkdir -p "$VHN_STATE" || return 1
  ip netns list | grep -q "^$VHN_NET\b" && return 0
  ip netns add "$VHN_NET" || return 1
  ip -n "$VHN_NET" link set lo up &&
    ip -n "$VHN_NET" link add br0 type bridge &&
    ip -n "$VHN_NET" addr add "$VHN_GATEWAY/24" dev br0 &&
    ip -n "$VHN_NET" link set br0 up
}

# vhn_link NS-A NAME-A NS-B NAME-B: a veth pair between two namespaces, made inside the first, so
# no end ever shows in the machine's own.
vhn_link() {
  ip -n "$1" link add "$2" type veth peer name "$4" netns "$3" &&
    ip -n "$1" link set "$2" up && ip -n "$3" link set "$4" up
}

# vhn_namespace NAME: a namespace with its loopback up and forwarding as given (0 or 1).
vhn_namespace() {
  ip netns add "$1" && ip -n "$1" link set lo up &&
    ip netns exec "$1" sysctl -qw net.ipv4.ip_forward="$2"
}

# vhn_on_internet HOME NS: NS's "wan" joins the internet's bridge with home's outside address.
vhn_on_internet() {
  vhn_link "$VHN_NET" "h$1" "$2" wan &&
    ip -n "$VHN_NET" link set "h$1" master br0 &&
    ip -n "$2" addr add "$(vhn_outside_ip "$1")/24" dev wan &&
    ip -n "$2" route add default via "$VHN_GATEWAY"
}

# The rules that make a router of each kind. Its chains bear miniupnpd's default names, which the
# daemon fills: forwards in prerouting_miniupnpd, the forwarded traffic let through in miniupnpd.
vhn_router_rules() {  # vhn_router_rules HOME KIND
  local home=$1 kind=$2 wan lan player
  wan=$(vhn_outside_ip "$home")
  [ "$kind" = cgn ] && wan=100.64.$home.2
  lan=10.80.$home.0/24
  player=10.80.$home.2
  local raw="" filter="" pre="" post=""
  case "$kind" in
    fullcone)
      pre="iifname \"wan\" udp dport 8500 dnat ip to $player:8500
           iifname \"wan\" tcp dport 8501 dnat ip to $player:8501"
      post="oifname \"wan\" ip saddr $player udp sport 8500 snat ip to $wan:8500"
      ;;
    addrrestricted)
      # Dropped before conntrack, or the dropped datagram's entry would take the mapping's port.
      raw="iifname \"wan\" udp dport 8500 ip saddr != @remotes drop"
      filter="iifname \"lan\" ip saddr $player udp sport 8500 update @remotes { ip daddr }"
      pre="iifname \"wan\" udp dport 8500 ip saddr @remotes dnat ip to $player:8500"
      post="oifname \"wan\" ip saddr $player udp sport 8500 snat ip to $wan:8500"
      ;;
    symmetric) post="oifname \"wan\" masquerade fully-random" ;;
    portrestricted | cgn) ;;
    *) echo "vhn_router_rules: no such kind: $kind" >&2; return 2 ;;
  esac
  ip netns exec "$(vhn_router_ns "$home")" nft -f - <<EOF
table inet filter {
  set remotes {
    type ipv4_addr
    flags dynamic,timeout
    timeout 10m
  }
  chain raw {
    type filter hook prerouting priority -300; policy accept;
    $raw
  }
  chain forward {
    type filter hook forward priority 0; policy drop;
    $filter
    ct state established,related accept
    iifname "lan" accept
    ct status dnat accept
    jump miniupnpd
  }
  chain miniupnpd {
  }
  chain prerouting {
    type nat hook prerouting priority -100; policy accept;
    $pre
    jump hairpin
    jump prerouting_miniupnpd
  }
  chain hairpin {
  }
  chain postrouting {
    type nat hook postrouting priority 100; policy accept;
    oifname "lan" ip saddr $lan ct status dnat masquerade
    $post
    oifname "wan" masquerade
    jump postrouting_miniupnpd
  }
  chain prerouting_miniupnpd {
  }
  chain postrouting_miniupnpd {
  }
}
EOF
}

# The carrier's router of a cgn home: masquerade, nothing in.
vhn_carrier_rules() {
  ip netns exec "$(vhn_carrier_ns "$1")" nft -f - <<'EOF'
table inet carrier {
  chain forward {
    type filter hook forward priority 0; policy drop;
    ct state established,related accept
    iifname "sub" oifname "wan" accept
  }
  chain postrouting {
    type nat hook postrouting priority 100; policy accept;
    oifname "wan" masquerade
  }
}
EOF
}

# vhn_daemon HOME: miniupnpd on home's router, UPnP and NAT-PMP, ended by its PID in vhn_down.
vhn_daemon() {
  vh_miniupnpd "$(vhn_router_ns "$1")" "$VHN_STATE/home-$1" wan lan "10.80.$1.1" yes yes \
    "3a8f6e52-7c1d-4f0e-9b5a-0d2e6c4a1b$(printf %02x "$1")"
}

# vhn_home_up HOME KIND [upnp] [two] [hairpin]: home HOME (1 to 200) of that kind, with miniupnpd
# on its router ("upnp"), two players behind the router ("two"), NAT reflection ("hairpin").
vhn_home_up() {
  local home=$1 kind=$2
  shift 2
  local upnp=no players=1 hairpin=no option
  for option in "$@"; do
    case "$option" in
      upnp) upnp=yes ;;
      two) players=2 ;;
      hairpin) hairpin=yes ;;
      *) echo "vhn_home_up: upnp, two or hairpin, not $option" >&2; return 2 ;;
    esac
  done
  [[ " $VHN_KINDS " == *" $kind "* ]] || { echo "vhn_home_up: no such kind: $kind" >&2; return 2; }
  [ "$home" -ge 1 ] && [ "$home" -le 200 ] || { echo "vhn_home_up: home 1 to 200" >&2; return 2; }
  vhn_internet_up || return 1
  echo "$kind" >"$VHN_STATE/home-$home.kind"
  echo "$players" >"$VHN_STATE/home-$home.players"
  echo "kind=$kind upnp=$upnp players=$players hairpin=$hairpin" >"$VHN_STATE/home-$home.about"
  if [ "$kind" = public ]; then
    local ns
    ns=$(vhn_player_ns "$home" 1)
    vhn_namespace "$ns" 0 && vhn_on_internet "$home" "$ns"
    return
  fi
  local router
  router=$(vhn_router_ns "$home")
  vhn_namespace "$router" 1 || return 1
  if [ "$kind" = cgn ]; then
    local carrier
    carrier=$(vhn_carrier_ns "$home")
    vhn_namespace "$carrier" 1 && vhn_on_internet "$home" "$carrier" &&
      vhn_link "$carrier" sub "$router" wan &&
      ip -n "$carrier" addr add "100.64.$home.1/24" dev sub &&
      ip -n "$router" addr add "100.64.$home.2/24" dev wan &&
      ip -n "$router" route add default via "100.64.$home.1" &&
      vhn_carrier_rules "$home" || return 1
  else
    vhn_on_internet "$home" "$router" || return 1
  fi
  ip -n "$router" link add lan type bridge && ip -n "$router" link set lan up &&
    ip -n "$router" addr add "10.80.$home.1/24" dev lan || return 1
  local n ns
  for n in $(seq "$players"); do
    ns=$(vhn_player_ns "$home" "$n")
    vhn_namespace "$ns" 0 && vhn_link "$router" "l$n" "$ns" eth0 &&
      ip -n "$router" link set "l$n" master lan &&
      ip -n "$ns" addr add "$(vhn_player_ip "$home" "$n")/24" dev eth0 &&
      ip -n "$ns" route add default via "10.80.$home.1" || return 1
  done
  vhn_router_rules "$home" "$kind" || return 1
  if [ "$upnp" = yes ]; then vhn_daemon "$home" || return 1; fi
  if [ "$hairpin" = yes ]; then touch "$VHN_STATE/home-$home.hairpin"; fi
  return 0
}

# The forwards of home HOME's router, one per line: "udp 8500 10.80.3.2 8500" (protocol, outside
# port, inside address, inside port).
vhn_mappings() { vh_miniupnpd_forwards "$(vhn_router_ns "$1")"; }

# vhn_hairpin HOME: when home HOME reflects, its router's forwards as they are now also serve its
# own LAN (the return path is masqueraded, so the answer comes back through the router).
vhn_hairpin() {
  local home=$1 router wan proto port to toport
  [ -f "$VHN_STATE/home-$home.hairpin" ] || return 0
  router=$(vhn_router_ns "$home")
  wan=$(vhn_outside_ip "$home")
  [ "$(cat "$VHN_STATE/home-$home.kind")" = cgn ] && wan=100.64.$home.2
  ip netns exec "$router" nft flush chain inet filter hairpin || return 1
  while read -r proto port to toport; do
    ip netns exec "$router" nft add rule inet filter hairpin iifname lan ip daddr "$wan" \
      "$proto" dport "$port" dnat ip to "$to:$toport" || return 1
  done < <(vhn_mappings "$home")
}

vhn_show() {
  local about home
  for about in "$VHN_STATE"/home-*.about; do
    [ -f "$about" ] || continue
    home=${about##*/home-}
    home=${home%.about}
    echo "home $home: $(cat "$about"), outside $(vhn_outside_ip "$home"), players" \
      "$(for n in $(seq "$(cat "$VHN_STATE/home-$home.players")"); do
        printf '%s(%s) ' "$(vhn_player_ns "$home" "$n")" "$(vhn_player_ip "$home" "$n")"
      done)"
  done
}

# vhn_home_down HOME: its processes ended, its namespaces gone, its number free again.
vhn_home_down() {
  # shellcheck disable=SC2046
  vh_netns_down $(vh_netns_named "$VHN_TAG-$1-")
  rm -rf "$VHN_STATE/home-$1" "$VHN_STATE/home-$1".*
  return 0
}

# Every process still in a namespace of this tag (the daemons, a game that a lobby started) ended
# by its PID, bounded; then the namespaces, by name.
vhn_down() {
  # shellcheck disable=SC2046
  vh_netns_down $(vh_netns_named "$VHN_TAG-")
  rm -rf "$VHN_STATE"
  return 0
}

# By hand: tools/netns-nat.sh VERB (vh_by_hand).
vhn_by_hand_up() {
  [ $# -ge 2 ] || vh_usage
  vhn_home_up "$@" || { echo "home $1 could not be made" >&2; exit 1; }
  vhn_show
}
vhn_by_hand_show() { vhn_show; }
vhn_by_hand_hairpin() { vhn_hairpin "$1"; }
vhn_by_hand_home_down() { vhn_home_down "$1"; }
vhn_by_hand_down() { vhn_down; }

[ "${BASH_SOURCE[0]}" != "$0" ] || { source "$(dirname "$0")/testlib.sh" && vh_by_hand vhn "$@"; }
