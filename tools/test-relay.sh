#!/usr/bin/env bash
# The community relay's installer and configuration (tools/relay/): install-relay.sh's argument
# checks, always with --dry-run, which installs and changes nothing (the installer itself never
# runs here); then the configuration it makes, run by coturn's turnserver in a network namespace
# of this suite's own (a veth pair inside it, 11.80.0.7 and 11.80.0.8, nothing else reachable):
# the user's password is accepted and a wrong one refused, relay to relay carries UDP and TCP
# (RFC 6062) both ways, and a private peer address is refused. That part installs coturn with its
# service masked (vh_install_coturn, tools/deps.sh), needs root and network namespaces, and says
# SKIPPED without them. Shell and Debian's coturn only: nothing of it runs under Wine.
set -uo pipefail
cd "$(dirname "$0")/.." || exit 1
source tools/testlib.sh

failures=0
work=$(mktemp -d /tmp/vh-relay.XXXXXX) || exit 1
vh_on_exit 'rm -rf "$work"'
install=tools/relay/install-relay.sh
password='uma-senha-longa-1'
printf '%s\n' "$password" >"$work/password"
printf 'curta-11ch\n' >"$work/short"
: >"$work/empty"
good=(--public-ip 11.80.0.7 --realm relay.test --user ana --password-file "$work/password")

# dry NAME EXPECTED_STATUS PATTERN ARGS...: the installer with --dry-run first and ARGS, its
# input not a terminal; its status must be EXPECTED_STATUS and its output (both streams) hold
# PATTERN, and never the password.
dry() {
  local name=$1 expected=$2 pattern=$3 status
  shift 3
  "$install" --dry-run "$@" </dev/null >"$work/out" 2>&1
  status=$?
  if [ "$status" -ne "$expected" ]; then
    vh_fail "$name: status $status, expected $expected"
    sed 's/^/  /' "$work/out"
  elif ! grep -q -- "$pattern" "$work/out"; then
    vh_fail "$name: the output does not say '$pattern'"
    sed 's/^/  /' "$work/out"
  fi
  if grep -qF -- "$password" "$work/out"; then vh_fail "$name: the output shows the password"; fi
}

dry "the good arguments" 0 '^  user=ana:0x<the key' "${good[@]}"
dry "the listening and relay address" 0 '^  relay-ip=11.80.0.7$' "${good[@]}"
dry "the firewall's ports" 0 '50000-50999' "${good[@]}"
dry "behind a 1:1 NAT" 0 '^  external-ip=11.80.0.7/10.0.0.5$' "${good[@]}" --private-ip 10.0.0.5
dry "behind a 1:1 NAT, both allowed" 0 '^  allowed-peer-ip=10.0.0.5$' "${good[@]}" --private-ip 10.0.0.5
for address in 10.0.0.1 172.16.0.1 192.168.1.1 100.64.0.1 127.0.0.1 169.254.1.1 203.0.113.7 \
  198.51.100.1 192.0.2.1 0.0.0.0 224.0.0.1 255.255.255.255; do
  dry "public address $address" 2 'is not an address on the internet' --public-ip "$address" \
    --realm relay.test --user ana --password-file "$work/password"
done
for address in 256.1.1.1 01.2.3.4 1.2.3 1.2.3.4.5 a.b.c.d '1.2.3.4 ' 1.2.3.4:3478 relay.test; do
  dry "public address '$address'" 2 'is not a dotted IPv4 address' --public-ip "$address" \
    --realm relay.test --user ana --password-file "$work/password"
done
dry "private address the public one" 2 'leave it out' "${good[@]}" --private-ip 11.80.0.7
dry "private address not IPv4" 2 'is not a dotted IPv4' "${good[@]}" --private-ip 10.0.0
for realm in 'relay test' '-relay.test' 'relay.test.' 'relay;reboot' 'relay|x' "$(printf 'r%.0s' {1..254})"; do
  dry "realm '${realm:0:20}'" 2 'letters, digits' --public-ip 11.80.0.7 --realm "$realm" \
    --user ana --password-file "$work/password"
done
for user in 'ana:b' 'ana b' 'ana|x' "$(printf 'u%.0s' {1..65})"; do
  dry "user '${user:0:20}'" 2 'letters, digits' --public-ip 11.80.0.7 --realm relay.test \
    --user "$user" --password-file "$work/password"
done
dry "a short password" 2 'at least 12' --public-ip 11.80.0.7 --realm relay.test --user ana \
  --password-file "$work/short"
dry "an empty password file" 2 'empty' --public-ip 11.80.0.7 --realm relay.test --user ana \
  --password-file "$work/empty"
dry "a missing password file" 2 'cannot be read' --public-ip 11.80.0.7 --realm relay.test \
  --user ana --password-file "$work/none"
dry "the password on the command line" 2 'never given on the command line' "${good[@]}" \
  --password "$password"
dry "the password on the command line, joined" 2 'never given on the command line' "${good[@]}" \
  "--password=$password"
dry "no password and no terminal" 2 'no terminal to ask for the password' --public-ip 11.80.0.7 \
  --realm relay.test --user ana
dry "no realm and no terminal" 2 'no terminal to ask on' --public-ip 11.80.0.7 --user ana \
  --password-file "$work/password"
dry "a value missing" 2 'needs a value' --public-ip
dry "an unknown argument" 2 'unknown argument' "${good[@]}" --server-relay
dry "an unknown argument with a value" 2 "unknown argument '--senha'" "${good[@]}" \
  "--senha=$password"

# The configuration written, with its key and nothing of the password.
"$install" --dry-run "${good[@]}" --output "$work/turnserver.conf" </dev/null >/dev/null 2>&1 ||
  vh_fail "the dry run with --output failed"
key=$(printf 'ana:relay.test:%s' "$password" | md5sum | cut -d' ' -f1)
grep -qx "user=ana:0x$key" "$work/turnserver.conf" || vh_fail "the key is not MD5(user:realm:password)"
grep -qF -- "$password" "$work/turnserver.conf" && vh_fail "the configuration holds the password"
[ "$(stat -c %a "$work/turnserver.conf")" = 600 ] || vh_fail "the written configuration is not 0600"
if ((failures)); then
  echo "Relay: $failures FAILED in the installer's checks"
  exit 1
fi

# --- The configuration under coturn, in a namespace of this suite's own -----------------------
vh_install_coturn iproute2 || exit 1
vh_need_netns "vhs$$" "the relay's configuration under coturn" turnserver turnutils_uclient
ns=vhs$$-relay
vh_on_exit "vh_netns_down $ns"
ip netns add "$ns" || exit 1
vh_in_ns "$ns" ip link set lo up
vh_in_ns "$ns" ip link add v0 type veth peer name v1
vh_in_ns "$ns" ip addr add 11.80.0.7/24 dev v0
vh_in_ns "$ns" ip addr add 11.80.0.8/24 dev v1
vh_in_ns "$ns" ip link set v0 up
vh_in_ns "$ns" ip link set v1 up
sed 's|^log-file=.*|log-file=stdout|' "$work/turnserver.conf" >"$work/ns.conf"
vh_in_ns "$ns" turnserver -c "$work/ns.conf" --pidfile="$work/turn.pid" --userdb="$work/turndb" \
  >"$work/turn.log" 2>&1 &
server=$!
VH_PIDS+=("$server")
vh_on_exit 'vh_end_pids 30 "${VH_PIDS[@]}"'
vh_wait_line "$work/turn.log" "$server" 'Relay ports initialization done' 10 >/dev/null ||
  vh_fail "turnserver did not start: $(tail -3 "$work/turn.log")"

# uclient NAME PASSWORD ARGS...: turnutils_uclient from the second address, bounded; its output
# in $work/NAME.
uclient() {
  local name=$1 pass=$2
  shift 2
  timeout 20 ip netns exec "$ns" turnutils_uclient -u ana -w "$pass" -c -m 1 -n 20 -l 100 \
    -L 11.80.0.8 "$@" 11.80.0.7 >"$work/$name" 2>&1
}
uclient udp "$password" -y
grep -q 'tot_send_msgs=40, tot_recv_msgs=40' "$work/udp" ||
  vh_fail "relay to relay over UDP: $(grep -m3 'ERROR\|error\|tot_' "$work/udp")"
uclient tcp "$password" -y -T
grep -q 'tot_send_msgs=40, tot_recv_msgs=40' "$work/tcp" ||
  vh_fail "relay to relay over TCP: $(grep -m3 'ERROR\|error\|tot_' "$work/tcp")"
uclient wrong "not-$password" -y
grep -q 'tot_recv_msgs=[1-9]' "$work/wrong" && vh_fail "a wrong password was let through"
grep -q 'user ana credentials are incorrect' "$work/turn.log" ||
  vh_fail "the server did not refuse the wrong password"
uclient private "$password" -e 10.1.2.3 -n 2
grep -q '403 (Forbidden IP)' "$work/private" ||
  vh_fail "a private peer was not refused: $(grep -m3 'ERROR\|error' "$work/private")"
grep -qF -- "$password" "$work/turn.log" && vh_fail "the server's log shows the password"
grep -qF -- "$key" "$work/turn.log" && vh_fail "the server's log shows the key"

if ((failures)); then
  echo "Relay: $failures FAILED"
  exit 1
fi
echo "Relay: the installer's checks, and coturn with its configuration: UDP and TCP relay to relay, wrong password and private peer refused"
