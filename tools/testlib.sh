# Sourced by the suites under tools/ and tests/windows/ and by tools/netns-*.sh, once (with
# tools/deps.sh and tools/services.sh, which it sources first): the checks' helpers they share,
# the steps that undo a suite's set-up at its exit, the programs a suite drives through their
# standard input, and network namespaces. A suite counts its failures in $failures.
[ -z "${VH_TESTLIB_SOURCED:-}" ] || return 0
VH_TESTLIB_SOURCED=1
source "$(dirname "${BASH_SOURCE[0]}")/deps.sh"
source "$(dirname "${BASH_SOURCE[0]}")/services.sh"

# vh_fail MESSAGE...: says what failed and counts it.
vh_fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# vh_usage: the leading comment of the script run by hand, as its usage; then exit 2.
vh_usage() {
  sed -n '2,/^$/s/^# \{0,1\}//p' "$0"
  exit 2
}

# vh_by_hand PREFIX VERB ARGS...: a tools/netns-*.sh run by hand (as root), whose verbs are its
# functions PREFIX_by_hand_VERB ("-" in VERB spelled "_"): runs that one with ARGS under `set -u`
# once PREFIX_possible says namespaces can be made; any other VERB gets the script's usage.
vh_by_hand() {
  local prefix=$1 verb=${2:-}
  shift 2 || vh_usage
  local run=${prefix}_by_hand_${verb//-/_}
  declare -F "$run" >/dev/null || vh_usage
  "${prefix}_possible" || vh_die "cannot make network namespaces here (root, ip, nft, miniupnpd)"
  set -u
  "$run" "$@"
}

# --- What undoes the set-up, at exit

# vh_on_exit COMMAND: COMMAND (a line for eval, expanded then) runs when this shell exits, on
# failure too, after every step registered later: the steps run in reverse order from one EXIT
# trap. A subshell that registers a step starts a list of its own (it never runs its parent's).
VH_EXIT_STEPS=()
VH_EXIT_SHELL=$BASHPID
vh_on_exit() {
  if [ "$VH_EXIT_SHELL" != "$BASHPID" ]; then
    VH_EXIT_STEPS=()
    VH_EXIT_SHELL=$BASHPID
  fi
  VH_EXIT_STEPS+=("$1")
  trap vh_run_exit_steps EXIT
}
vh_run_exit_steps() {
  [ "$VH_EXIT_SHELL" = "$BASHPID" ] || return 0
  local i
  for ((i = ${#VH_EXIT_STEPS[@]} - 1; i >= 0; i--)); do eval "${VH_EXIT_STEPS[$i]}"; done
  VH_EXIT_STEPS=()
}

# The processes a suite started that are still to be ended by their PIDs at its exit; a suite
# registers `vh_on_exit 'vh_end_pids 30 "${VH_PIDS[@]}"'` (tools/services.sh) once.
VH_PIDS=()

# vh_end_held VARIABLE TENTHS: the process whose PID VARIABLE holds, if any, ended by that PID as
# vh_end_pids does, and reaped; VARIABLE is emptied.
vh_end_held() {
  local -n vh_held_pid=$1
  [ -n "$vh_held_pid" ] || return 0
  vh_end_pids "$2" "$vh_held_pid"
  wait "$vh_held_pid" 2>/dev/null
  vh_held_pid=
}

# --- Waiting for output

# vh_wait_line FILE PID PATTERN SECONDS: waits, at most SECONDS and while PID runs, for a line of
# FILE that matches PATTERN (Windows' line ends taken off); prints the first. One read a poll, so
# that a reader leaving early cannot fail the pipeline under pipefail.
vh_wait_line() {
  local file=$1 pid=$2 pattern=$3 limit=$(($4 * 20)) line
  for _ in $(seq "$limit"); do
    line=$(tr -d '\r' 2>/dev/null <"$file" | grep -m1 -- "$pattern")
    if [ -n "$line" ]; then
      printf '%s\n' "$line"
      return 0
    fi
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.05
  done
  return 1
}

# vh_close_and_wait FD PID SECONDS: closes FD, the program's standard input (whose end ends it),
# and waits for PID, at most SECONDS; kills it and returns 1 if it was still there.
vh_close_and_wait() {
  local fd=$1 pid=$2 limit=$(($3 * 100))
  exec {fd}>&-
  for _ in $(seq "$limit"); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.01
  done
  if kill -0 "$pid" 2>/dev/null; then
    kill -9 "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
    return 1
  fi
  wait "$pid" 2>/dev/null
}

# --- Programs driven through their standard input

# Each program a suite starts has a NAME: its input is the pipe $VH_PROGRAM_DIR/NAME.in, of which
# this shell holds the writing end (VH_PROGRAM_FD[NAME]); its output goes to NAME.out and NAME.err
# beside it. The program ends when that input ends. Set VH_PROGRAM_DIR before the first start.
VH_PROGRAM_DIR=
declare -A VH_PROGRAM_PID=() VH_PROGRAM_FD=()

# vh_close_inputs: closes this shell's ends of the programs' input pipes. A child about to start
# a program calls it first: a program that kept another's pipe open would keep that input from
# ever ending.
vh_close_inputs() {
  local fd
  for fd in "${VH_PROGRAM_FD[@]}"; do eval "exec $fd>&-" 2>/dev/null; done
}

# vh_start_program NAME COMMAND...: starts COMMAND (a program, not a function: it is exec'd, so
# the PID held is the program's own) as the program NAME; its PID is VH_PROGRAM_PID[NAME] and
# joins VH_PIDS.
vh_start_program() {
  local name=$1
  shift
  mkfifo "$VH_PROGRAM_DIR/$name.in"
  (
    vh_close_inputs
    exec "$@" <"$VH_PROGRAM_DIR/$name.in" >"$VH_PROGRAM_DIR/$name.out" 2>"$VH_PROGRAM_DIR/$name.err"
  ) &
  local pid=$!
  VH_PIDS+=("$pid")
  VH_PROGRAM_PID[$name]=$pid
  local fd
  exec {fd}>"$VH_PROGRAM_DIR/$name.in"
  VH_PROGRAM_FD[$name]=$fd
}

# vh_start_lobby NAME NAMESPACE PROGRAM ARGS...: a build of tests/qt/lobby_process.cpp (the real
# window, offscreen) in NAMESPACE, as vh_start_program NAME.
vh_start_lobby() {
  local name=$1 ns=$2
  shift 2
  vh_start_program "$name" ip netns exec "$ns" env QT_QPA_PLATFORM=offscreen "$@"
}

# vh_tell NAME LINE: one line to the program's standard input.
vh_tell() { echo "$2" >&"${VH_PROGRAM_FD[$1]}"; }

# vh_wait_output NAME PATTERN SECONDS: the first line of the program's output that matches (as
# vh_wait_line), once there; at most SECONDS, and only while it runs.
vh_wait_output() { vh_wait_line "$VH_PROGRAM_DIR/$1.out" "${VH_PROGRAM_PID[$1]}" "$2" "$3"; }

# vh_expect NAME PATTERN SECONDS: the program's first line matching PATTERN (vh_wait_output),
# printed with the program's name and kept in NAME.last beside its output; else a failure that
# shows the end of what it said.
vh_expect() {
  local line
  if line=$(vh_wait_output "$1" "$2" "$3"); then
    echo "$1: $line"
    printf '%s\n' "$line" >"$VH_PROGRAM_DIR/$1.last"
    return 0
  fi
  vh_fail "$1: no line '$2' within $3 s; it said: $(tail -c 600 "$VH_PROGRAM_DIR/$1.out" | tr '\n' '|')"
  return 1
}

# vh_roster NAME: a lobby program's roster as "nick@address ...", from its "show" (the "entry"
# lines up to "shown"; tests/support/lobby_process.cpp), within 5 s.
vh_roster() {
  local out=$VH_PROGRAM_DIR/$1.out lines
  lines=$(wc -l <"$out")
  vh_tell "$1" show
  for _ in $(seq 100); do
    tail -n +$((lines + 1)) "$out" | grep -q '^shown' && break
    sleep 0.05
  done
  tail -n +$((lines + 1)) "$out" | tr -d '\r' | awk '$1 == "shown" { exit }
    $1 == "entry" { printf "%s%s@%s", sep, $2, $3; sep = " " } END { print "" }'
}

# vh_stop_program NAME SECONDS: closes the program's input and waits for it to end, at most
# SECONDS (then it is killed). VH_TOOK is the milliseconds it took, or "never" (and it returns 1).
vh_stop_program() {
  local name=$1 fd=${VH_PROGRAM_FD[$1]} started
  started=$(vh_now_ms)
  unset "VH_PROGRAM_FD[$name]"
  if ! vh_close_and_wait "$fd" "${VH_PROGRAM_PID[$name]}" "$2"; then
    VH_TOOK=never
    return 1
  fi
  VH_TOOK=$(($(vh_now_ms) - started))
}

# vh_stop_programs SECONDS NAME...: vh_stop_program for each, one after the other; each that did
# not end within SECONDS is a failure.
vh_stop_programs() {
  local limit=$1 name
  shift
  for name; do vh_stop_program "$name" "$limit" || vh_fail "$name did not end"; done
}

# vh_need_programs BUILD PROGRAM:TARGET...: each PROGRAM (a path under the build folder BUILD)
# there, else its TARGET built (BUILD configured first).
vh_need_programs() {
  local build=$1 item missing=()
  shift
  for item; do [ -x "$build/${item%%:*}" ] || missing+=("${item#*:}"); done
  [ ${#missing[@]} -eq 0 ] && return 0
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null || return 1
  cmake --build "$build" -j"$VH_JOBS" --target "${missing[@]}"
}

# --- Network namespaces, each named with the suite's tag (its PID in it)

# vh_netns_possible TAG [COMMAND...]: whether this machine lets us make namespaces at all: root,
# ip and each COMMAND there, and a namespace TAG-probe made and removed.
vh_netns_possible() {
  local tag=$1 command
  shift
  [ "$(id -u)" -eq 0 ] || return 1
  for command in ip "$@"; do command -v "$command" >/dev/null || return 1; done
  ip netns add "$tag-probe" 2>/dev/null || return 1
  ip netns del "$tag-probe"
}

# vh_need_netns TAG WHAT [COMMAND...]: exits 0 with a line that says SKIPPED and that WHAT did not
# run, unless vh_netns_possible TAG COMMAND... says namespaces can be made here.
vh_need_netns() {
  local tag=$1 what=$2
  shift 2
  vh_netns_possible "$tag" "$@" && return 0
  local needs="root and ip netns"
  [ $# -eq 0 ] || needs="root, ip netns, $(printf '%s, ' "$@")"
  echo "SKIPPED: network namespaces cannot be made here (needs ${needs%, }); $what did not run"
  exit 0
}

# vh_in_ns NAMESPACE COMMAND...
vh_in_ns() {
  local ns=$1
  shift
  ip netns exec "$ns" "$@"
}

# vh_netns_down NAMESPACE...: every process still in them ended by its PID, bounded; then the
# namespaces removed.
vh_netns_down() {
  local ns
  # shellcheck disable=SC2046
  vh_end_pids 30 $(for ns; do ip netns pids "$ns" 2>/dev/null; done)
  for ns; do ip netns del "$ns" 2>/dev/null; done
  return 0
}

# vh_netns_named PREFIX: the namespaces whose names start with PREFIX.
vh_netns_named() { ip netns list 2>/dev/null | awk '{ print $1 }' | grep "^$1"; }

# vh_decoy NAMESPACE: a second interface whose default route wins, as a virtual adapter of a VM
# host: a veth pair of the namespace's own, one end up without an address, the other up with
# 10.79.0.2/24 and the default route of metric 1, so that 255.255.255.255 leaves through it.
# (A dummy interface would do too, but needs a kernel module containers often lack.)
vh_decoy() {
  local ns=$1
  vh_in_ns "$ns" ip link add decoy0 type veth peer name decoy1 || return 1
  vh_in_ns "$ns" ip addr add 10.79.0.2/24 dev decoy0
  vh_in_ns "$ns" ip link set decoy1 up
  vh_in_ns "$ns" ip link set decoy0 up
  vh_in_ns "$ns" ip route add default via 10.79.0.1 metric 1
}

# vh_miniupnpd_forwards NAMESPACE: the forwards that miniupnpd has made in the router NAMESPACE
# (in its default chain, prerouting_miniupnpd), one per line: "udp 8500 10.80.3.2 8500"
# (protocol, outside port, inside address, inside port).
vh_miniupnpd_forwards() {
  # miniupnpd's rules name the protocol by its number in the IP header (6 TCP, 17 UDP):
  #   iif "wan" @nh,72,8 0x6 th dport 8501 dnat ip to 10.80.3.2:8501
  ip netns exec "$1" nft list chain inet filter prerouting_miniupnpd 2>/dev/null |
    sed -n 's/.*@nh,72,8 \(0x[0-9a-f]*\) th dport \([0-9]*\) dnat ip to \([0-9.]*\):\([0-9]*\).*/\1 \2 \3 \4/p' |
    sed 's/^0x6 /tcp /; s/^0x11 /udp /'
}

# vh_until_up PID TRIES NAP COMMAND...: runs COMMAND every NAP seconds until it succeeds (0), or
# until the daemon PID has gone or TRIES have passed (1): a daemon's readiness, bounded, and no
# wait for one that died.
vh_until_up() {
  local pid=$1 tries=$2 nap=$3
  shift 3
  for _ in $(seq "$tries"); do
    "$@" 2>/dev/null && return 0
    kill -0 "$pid" 2>/dev/null || return 1
    sleep "$nap"
  done
  return 1
}

# vh_miniupnpd NAMESPACE DIR WAN LAN LAN-ADDRESS UPNP NATPMP UUID: Debian's miniupnpd on the router
# NAMESPACE, its outside interface WAN, its inside one LAN (LAN-ADDRESS, of a /24 whose hosts
# alone may ask for forwards, of ports 1024 and up), UPnP IGD (on port 5000) and NAT-PMP each
# "yes" or "no"; its files in DIR, its PID in DIR/daemon.pid. Returns once it answers (its UPnP
# port, or else its NAT-PMP line in its log), or fails with its log.
vh_miniupnpd() {
  local ns=$1 dir=$2 wan=$3 lan=$4 address=$5 upnp=$6 natpmp=$7 uuid=$8
  mkdir -p "$dir" || return 1
  cat >"$dir/miniupnpd.conf" <<EOF
ext_ifname=$wan
listening_ip=$lan
http_port=5000
enable_upnp=$upnp
enable_natpmp=$natpmp
secure_mode=yes
system_uptime=yes
notify_interval=60
clean_ruleset_interval=600
min_lifetime=60
max_lifetime=86400
uuid=$uuid
lease_file=$dir/leases
allow 1024-65535 ${address%.*}.0/24 1024-65535
deny 0-65535 0.0.0.0/0 0-65535
EOF
  : >"$dir/leases"
  # -d keeps it in the foreground (it logs to standard error), and `ip netns exec` becomes the
  # daemon itself, so $! is the daemon's PID.
  ip netns exec "$ns" miniupnpd -d -4 -f "$dir/miniupnpd.conf" -P "$dir/miniupnpd.pid" \
    >"$dir/miniupnpd.log" 2>&1 &
  local pid=$!
  echo "$pid" >"$dir/daemon.pid"
  # Up once its UPnP port answers, or, for NAT-PMP alone, once its log says it listens.
  local ready=(ip netns exec "$ns" bash -c "exec 3<>/dev/tcp/$address/5000")
  [ "$upnp" = yes ] || ready=(grep -q 'NAT-PMP' "$dir/miniupnpd.log")
  vh_until_up "$pid" 50 0.1 "${ready[@]}" && return 0
  echo "miniupnpd in $ns did not start:" >&2
  cat "$dir/miniupnpd.log" >&2
  return 1
}
