#!/usr/bin/env bash
# Makes this Debian machine, which has a public IPv4 address, a relay server for Vesk Holvane's
# community: installs coturn, writes /etc/turnserver.conf from tools/relay/turnserver.conf with
# this server's address, realm and first user, starts the service at every boot, and prints the
# ports to open in the firewall. Run as root, on the server itself (never by the test suites).
#
#   tools/relay/install-relay.sh --public-ip ADDRESS --realm REALM --user NAME
#                                [--password-file FILE] [--private-ip ADDRESS] [--dry-run]
#
#   --public-ip      the address players reach the server at (their [Rede] Servidor)
#   --realm          this server's name, usually its domain (relay.example.org); the keys depend
#                    on it, so keep it
#   --user           the first user's name: letters, digits, '.', '_' or '-', 1 to 64
#   --password-file  a file whose first line is that user's password; without it the password is
#                    asked twice, not shown. At least 12 characters. (Never on the command line,
#                    where every user of the machine reads it in the process list.)
#   --private-ip     the machine's own address, when the public one is a 1:1 NAT's in front of it
#                    (as on most cloud providers)
#   --dry-run        checks the arguments and prints the configuration and the steps, changing
#                    nothing; needs neither root nor Debian
#   --output FILE    with --dry-run: the configuration also written to FILE, to try it by hand
#
# Missing --realm or --user are asked for when the input is a terminal. The password itself is
# written nowhere: the configuration keeps MD5(user:realm:password), the key the server checks.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
template=$here/turnserver.conf
conf=/etc/turnserver.conf
log_dir=/var/log/turnserver
# The relay range of the template, opened in the firewall with the listening port.
listening_port=$(sed -n 's/^listening-port=//p' "$template")
min_port=$(sed -n 's/^min-port=//p' "$template")
max_port=$(sed -n 's/^max-port=//p' "$template")

usage() {
  sed -n '2,/^set -euo/{/^set -euo/d;s/^# \{0,1\}//p}' "$0" >&2
  exit 2
}
die() {
  echo "install-relay.sh: $*" >&2
  exit 2
}

# is_ipv4 TEXT: four numbers 0-255 joined by dots, no leading zeros, nothing else.
is_ipv4() {
  local part
  [[ $1 =~ ^[0-9]{1,3}\.[0-9]{1,3}\.[0-9]{1,3}\.[0-9]{1,3}$ ]] || return 1
  IFS=. read -r -a parts <<<"$1"
  for part in "${parts[@]}"; do
    [[ $part =~ ^(0|[1-9][0-9]*)$ ]] && ((part <= 255)) || return 1
  done
}

# is_public_ipv4 ADDRESS: none of the ranges that the configuration's denied-peer-ip lines name
# (private, loopback, link-local, carrier-grade NAT, documentation, reserved, multicast): players
# on the internet could not reach the server at such an address.
is_public_ipv4() {
  local a b
  IFS=. read -r a b _ _ <<<"$1"
  ((a == 0 || a == 10 || a == 127 || a >= 224)) && return 1
  ((a == 100 && b >= 64 && b <= 127)) && return 1
  ((a == 169 && b == 254)) && return 1
  ((a == 172 && b >= 16 && b <= 31)) && return 1
  ((a == 192 && b == 168)) && return 1
  ((a == 198 && (b == 18 || b == 19))) && return 1
  case $1 in
  192.0.0.* | 192.0.2.* | 192.88.99.* | 198.51.100.* | 203.0.113.*) return 1 ;;
  esac
  return 0
}

public_ip='' private_ip='' realm='' user='' password_file='' output='' dry_run=0
while (($#)); do
  case $1 in
  --public-ip | --private-ip | --realm | --user | --password-file | --output)
    (($# >= 2)) || die "$1 needs a value"
    case $1 in
    --output) output=$2 ;;
    --public-ip) public_ip=$2 ;;
    --private-ip) private_ip=$2 ;;
    --realm) realm=$2 ;;
    --user) user=$2 ;;
    --password-file) password_file=$2 ;;
    esac
    shift 2
    ;;
  --dry-run)
    dry_run=1
    shift
    ;;
  -h | --help) usage ;;
  --password | --password=* | --secret | --secret=*)
    die "${1%%=*}: the password is never given on the command line (the process list shows it to every user); use --password-file FILE or answer the prompt"
    ;;
  *) die "unknown argument '${1%%=*}' (--help lists them)" ;;
  esac
done

[ -z "$output" ] || ((dry_run)) || die "--output goes with --dry-run only"

ask() { # ask PROMPT VARIABLE: reads one line from the terminal into VARIABLE.
  [ -t 0 ] || die "$1 missing, and there is no terminal to ask on (see --help)"
  read -r -p "$1: " "$2"
}
[ -n "$public_ip" ] || ask "The server's public IPv4 address (--public-ip)" public_ip
[ -n "$realm" ] || ask "Realm, this server's name (--realm)" realm
[ -n "$user" ] || ask "The first user's name (--user)" user

is_ipv4 "$public_ip" || die "--public-ip '$public_ip' is not a dotted IPv4 address"
is_public_ipv4 "$public_ip" ||
  die "--public-ip $public_ip is not an address on the internet (private, carrier-grade NAT, documentation or reserved); with a 1:1 NAT in front, give the public one here and the machine's own with --private-ip"
if [ -n "$private_ip" ]; then
  is_ipv4 "$private_ip" || die "--private-ip '$private_ip' is not a dotted IPv4 address"
  [ "$private_ip" != "$public_ip" ] || die "--private-ip is the public address itself; leave it out"
fi
[[ $realm =~ ^[A-Za-z0-9]([A-Za-z0-9.-]{0,251}[A-Za-z0-9])?$ ]] ||
  die "--realm '$realm': letters, digits, '.' and '-' only (a domain name), at most 253"
[[ $user =~ ^[A-Za-z0-9._-]{1,64}$ ]] ||
  die "--user '$user': letters, digits, '.', '_' and '-' only, 1 to 64"

if [ -n "$password_file" ]; then
  [ -r "$password_file" ] || die "--password-file $password_file cannot be read"
  IFS= read -r password <"$password_file" || [ -n "${password:-}" ] ||
    die "--password-file $password_file is empty"
else
  [ -t 0 ] || die "no --password-file, and there is no terminal to ask for the password on"
  IFS= read -r -s -p "Password for $user (not shown): " password && echo >&2
  IFS= read -r -s -p "The same again: " again && echo >&2
  [ "$password" = "$again" ] || die "the two passwords differ"
  unset again
fi
password=${password%$'\r'}
((${#password} >= 12)) || die "the password has ${#password} characters; at least 12"

# The key coturn checks: MD5 of user:realm:password, through a pipe (not the process list).
key=$(printf '%s:%s:%s' "$user" "$realm" "$password" | md5sum | cut -d' ' -f1)
unset password

# The template with this server's values: listening and relay on the machine's own address, the
# public one told to clients through external-ip behind a 1:1 NAT, both allowed as peers.
own_ip=${private_ip:-$public_ip}
config=$(
  sed -e "s|^listening-ip=.*|listening-ip=$own_ip|" \
    -e "s|^relay-ip=.*|relay-ip=$own_ip|" \
    -e "s|^realm=.*|realm=$realm|" \
    -e "s|^user=.*|user=$user:0x$key|" \
    -e "s|^allowed-peer-ip=.*|allowed-peer-ip=$public_ip|" \
    -e "s|relay\.example\.org|$realm|g" \
    "$template"
)
if [ -n "$private_ip" ]; then
  config=$(printf '%s\n' "$config" |
    sed -e "s|^#external-ip=.*|external-ip=$public_ip/$private_ip|" \
      -e "s|^allowed-peer-ip=.*|&\nallowed-peer-ip=$private_ip|")
fi

firewall() {
  cat <<EOF

Open these ports to the internet, UDP and TCP, and nothing else of coturn's:
  $listening_port        the server (players' [Rede] Servidor=$public_ip)
  $min_port-$max_port  the relayed addresses (the lobbies' and games' traffic)
For instance, with nftables:
  nft add rule inet filter input udp dport { $listening_port, $min_port-$max_port } accept
  nft add rule inet filter input tcp dport { $listening_port, $min_port-$max_port } accept
or with ufw:
  ufw allow $listening_port && ufw allow $min_port:$max_port/udp && ufw allow $min_port:$max_port/tcp
Players put in ruzazezu.ini:
  [Rede]
  Servidor=$public_ip
  Usuario=$user
  Senha=<the password>
EOF
}

if ((dry_run)); then
  echo "Dry run: nothing is installed or changed."
  echo "Would run: apt-get install -y coturn"
  echo "Would write $conf (mode 0640, group turnserver), the older one kept as $conf.orig:"
  # The key lets whoever holds it use the server, as the password does: not printed.
  printf '%s\n' "$config" | grep -v '^#' | grep -v '^$' |
    sed -e 's/^\(user=[^:]*:0x\).*/\1<the key, 32 hexadecimal digits>/' -e 's/^/  /'
  if [ -n "$output" ]; then
    (umask 077 && printf '%s\n' "$config" >"$output")
    echo "Wrote that configuration to $output (mode 0600)."
  fi
  echo "Would make $log_dir (owner turnserver) and /etc/logrotate.d/coturn-vesk-holvane"
  echo "Would set TURNSERVER_ENABLED=1 in /etc/default/coturn and run: systemctl enable coturn; systemctl restart coturn"
  firewall
  exit 0
fi

[ "$(id -u)" -eq 0 ] || die "run as root (or try --dry-run)"
[ -r /etc/debian_version ] || die "this is not a Debian machine (/etc/debian_version)"

DEBIAN_FRONTEND=noninteractive apt-get install -y coturn
if [ -e "$conf" ] && [ ! -e "$conf.orig" ]; then cp -p "$conf" "$conf.orig"; fi
umask 027
printf '%s\n' "$config" >"$conf.new"
chgrp turnserver "$conf.new"
chmod 0640 "$conf.new"
mv "$conf.new" "$conf"
install -d -o turnserver -g turnserver -m 0750 "$log_dir"
cat >/etc/logrotate.d/coturn-vesk-holvane <<EOF
$log_dir/turnserver.log {
  weekly
  rotate 1
  compress
  missingok
  notifempty
  copytruncate
}
EOF
if grep -q '^#\{0,1\}TURNSERVER_ENABLED=' /etc/default/coturn 2>/dev/null; then
  sed -i 's/^#\{0,1\}TURNSERVER_ENABLED=.*/TURNSERVER_ENABLED=1/' /etc/default/coturn
fi
systemctl enable coturn
systemctl restart coturn
systemctl --no-pager --lines=0 status coturn || die "coturn did not start: journalctl -u coturn"
echo "coturn runs with $conf; its log is $log_dir/turnserver.log."
firewall
