#!/usr/bin/env bash
# Matches between homes behind routers of every common kind (tools/netns-nat.sh), played to the
# end: in each match three players, each in a home of its own, run the real window (offscreen,
# tests/support/lobby_process.cpp) with its own game folder, whose duke3d_w32.exe is the stand-in game
# (tests/standin/net_game.cpp). One hosts, asking its router for forwards, and follows its router
# line's hint (`/changeip <outside address>`) when the line gives one; the two others join the
# address the line gives through the relay server where it gives one, else the host's outside
# address (the hint's, else the address the internet reaches the host's home by); the host starts
# the match; every game runs 10 s and writes its record. The internet has a relay server (coturn
# with tools/relay's configuration, as its installer writes it), which every player's program names
# ([Rede] Servidor): a host that nobody reaches through its router hosts through it.
#
# Counted: ordered pairs of players (A, B) where A's game heard B's game within 10 s of the host's
# click on "Iniciar o jogo!". A match whose lobby a player could not join counts that player's
# pairs as not heard ("lobby not joinable"). Printed: one line per match, a table per pair of
# kinds, and last
#   pairs: X/Y heard each other, Z without the relay
# (Z: those whose game traffic went neither through the host nor through the relay server, as the
# sender's program said: "Jogo com A: pelo host", "pelo servidor"). The figure is what it is: the
# test fails only when the bed
# itself breaks (a namespace or router not made, a program that does not start, a game that
# leaves no record).
#
# Kinds: public, and fullcone, addrrestricted, portrestricted, symmetric and cgn, each with
# miniupnpd on the home router (+upnp) and without. The default matrix has every kind host once
# and join twice, plus two players behind one router (port-restricted, UPnP) with the host outside,
# with and without hairpin: 13 matches, about 2.5 minutes. --full plays every host kind against
# every joining kind (121 matches and the two, about 21 minutes).
#   VH_BUILD_DIR       build folder of the programs measured (build)
#   VH_NAT_PARALLEL    matches at once (3)
#   VH_NAT_VERBOSE     set: each match's router lines and game records too
#   VH_NAT_RESULTS     a folder to keep each match's lines in (mN.result)
#   VH_NAT_ONLY        the numbers of the matches to play ("0 11"), for a look at a few by hand
# Needs root; says SKIPPED where namespaces cannot be made. The players are the Linux build: the
# Windows program under Wine is not in these matches yet (the stand-in game is built for Windows
# and its own test, net_game, runs under Wine), and the run says so.
set -uo pipefail
cd "$(dirname "$0")/.."
source tools/testlib.sh

vh_install_deps miniupnpd-nftables nftables iproute2 util-linux libminiupnpc-dev libnatpmp-dev ||
  exit 1
vh_install_coturn || exit 1

export VH_NETNS_TAG=vhn$$
source tools/netns-nat.sh

FULL=no
[ "${1:-}" = --full ] && FULL=yes

vh_need_netns "$VHN_TAG" "the matches across home routers" nft miniupnpd turnserver

BUILD=${VH_BUILD_DIR:-build}
vh_need_programs "$BUILD" tests/vh-lobby-process:vh-lobby-process tests/vh-net-game:vh-net-game ||
  exit 1
PROGRAM=$(realpath "$BUILD/tests/vh-lobby-process")
GAME=$(realpath "$BUILD/tests/vh-net-game")
PARALLEL=${VH_NAT_PARALLEL:-3}
# How long the games run, and the window in which a pair counts as heard.
GAME_SECONDS=10
WINDOW_MS=10000

WORK=$(mktemp -d /tmp/vh-nat-test.XXXXXX)
MATCH_PIDS=()
vh_on_exit 'rm -rf "$WORK"'
vh_on_exit vhn_down
vh_on_exit 'if [ -n "${VH_NAT_RESULTS:-}" ]; then
  mkdir -p "$VH_NAT_RESULTS" && cp "$WORK"/m*.result "$VH_NAT_RESULTS"/ 2>/dev/null
fi'
vh_on_exit 'vh_end_pids 50 "${MATCH_PIDS[@]}"'
RELAY_PIDS=()
vh_on_exit 'vh_end_pids 30 "${RELAY_PIDS[@]}"'
trap 'exit 1' INT TERM

KINDS=(public fullcone fullcone+upnp addrrestricted addrrestricted+upnp portrestricted
  portrestricted+upnp symmetric symmetric+upnp cgn cgn+upnp)

# The community's relay server on the internet: coturn with tools/relay's configuration as its
# installer writes it, for the address RELAY_IP, in a namespace of its own. Every player's program
# names it ([Rede] Servidor); a host that nobody reaches through its router hosts through it.
RELAY_IP=11.80.0.250
RELAY_NS=$VHN_TAG-relay
RELAY_USER=comunidade
RELAY_PASSWORD=senha-da-comunidade
relay_up() {
  ip netns add "$RELAY_NS" && ip -n "$RELAY_NS" link set lo up &&
    vhn_link "$VHN_NET" hrelay "$RELAY_NS" wan &&
    ip -n "$VHN_NET" link set hrelay master br0 &&
    ip -n "$RELAY_NS" addr add "$RELAY_IP/24" dev wan &&
    ip -n "$RELAY_NS" route add default via "$VHN_GATEWAY" || return 1
  printf '%s\n' "$RELAY_PASSWORD" >"$WORK/relay-password"
  tools/relay/install-relay.sh --dry-run --public-ip "$RELAY_IP" --realm relay.test \
    --user "$RELAY_USER" --password-file "$WORK/relay-password" --output "$WORK/relay.conf" \
    </dev/null >"$WORK/relay-install.out" 2>&1 || { cat "$WORK/relay-install.out"; return 1; }
  sed -i 's|^log-file=.*|log-file=stdout|' "$WORK/relay.conf"
  # A user for each player, as the README advises an operator: the quota (12 allocations) then
  # counts each apart, and each player takes two (the lobby's, the game's) in each of the matches
  # that run at once.
  local nick
  for nick in Hana Bia Caio; do
    printf 'user=%s:0x%s\n' "$nick" \
      "$(printf '%s:relay.test:%s' "$nick" "$RELAY_PASSWORD" | md5sum | cut -d' ' -f1)" \
      >>"$WORK/relay.conf"
  done
  # Started from a shell of its own, so that it is no job of this one (whose `wait` waits for
  # the matches only); `ip netns exec` becomes the daemon, so the PID is the daemon's.
  RELAY_PIDS+=("$(bash -c 'ip netns exec "$1" turnserver -c "$2/relay.conf" \
    --pidfile="$2/relay.pid" --userdb="$2/relay-db" >"$2/relay.log" 2>&1 & echo $!' \
    sh "$RELAY_NS" "$WORK")")
  vh_wait_line "$WORK/relay.log" "${RELAY_PIDS[0]}" 'Relay ports initialization done' 10 \
    >/dev/null || { tail -5 "$WORK/relay.log"; return 1; }
}

# One match in a subshell of its own; its lines go to $WORK/mN.result:
#   player NICK KIND joined|not-joined
#   pair A-KIND B-KIND heard|not A-NICK B-NICK WHY
#   bed WHAT          (the bed broke)
# run_match N HOST-KIND J1-KIND J2-KIND [shared|shared+hairpin]
run_match() {
  local match=$1 shared=${5:-}
  local dir=$WORK/m$match result=$WORK/m$match.result
  mkdir -p "$dir"
  : >"$result"
  # Globals of this subshell, not locals: its exit steps run after the function has returned.
  # Each player is a program of vh_start_program, named by its nickname; its output is in
  # $dir/NICK.out.
  VH_PROGRAM_DIR=$dir
  VH_PIDS=()
  declare -gA NS=() IP=() KIND=()
  vh_on_exit 'for home in "${homes[@]}"; do vhn_home_down "$home"; done'
  vh_on_exit 'vh_close_inputs; vh_end_pids 30 "${VH_PIDS[@]}"'
  trap 'exit 1' TERM
  bed() { echo "bed $*" >>"$result"; }

  # The homes: three of their own, or the host's and one router for both others.
  # Home numbers are reused 60 matches later, when this match's homes are long gone.
  local base=$((match % 60 * 3)) label kind options nick
  local -a nicks=(Hana Bia Caio)
  local -a kinds=("$2" "$3" "$4")
  homes=($((base + 1)) $((base + 2)) $((base + 3)))
  local -a seats=(1 1 1)
  if [ -n "$shared" ]; then
    homes=($((base + 1)) $((base + 2)) $((base + 2)))
    seats=(1 1 2)
    kinds=("$2" "$shared" "$shared")
    vhn_home_up "${homes[0]}" "${2%+upnp}" $([[ $2 == *+upnp ]] && echo upnp) &&
      vhn_home_up "${homes[1]}" portrestricted upnp two \
        $([ "$shared" = shared+hairpin ] && echo hairpin) ||
      { bed "match $match: the homes could not be made"; return; }
  else
    local i
    for i in 0 1 2; do
      label=${kinds[$i]}
      vhn_home_up "${homes[$i]}" "${label%+upnp}" $([[ $label == *+upnp ]] && echo upnp) ||
        { bed "match $match: home ${homes[$i]} ($label) could not be made"; return; }
    done
  fi
  local i
  for i in 0 1 2; do
    nick=${nicks[$i]}
    NS[$nick]=$(vhn_player_ns "${homes[$i]}" "${seats[$i]}")
    IP[$nick]=$(vhn_player_ip "${homes[$i]}" "${seats[$i]}")
    KIND[$nick]=${kinds[$i]}
    mkdir -p "$dir/$nick/game"
    cp "$GAME" "$dir/$nick/game/duke3d_w32.exe"
    # A default Debian desktop: its own name stands for 127.0.1.1 only.
    printf '127.0.0.1\tlocalhost\n127.0.1.1\tcasa-%s\n' "$nick" >"$dir/$nick/hosts"
  done

  # play NICK ARGS...: the window in the player's namespace, with the desktop's name and hosts
  # file in a mount namespace of its own.
  play() {
    local nick=$1
    shift
    # `ip netns exec`, unshare and sh each become the next, so the PID held is the program's own.
    vh_start_program "$nick" ip netns exec "${NS[$nick]}" unshare --mount --uts sh -c \
      'hostname "$1" && mount --bind "$2" /etc/hosts && shift 2 && exec "$@"' \
      sh "casa-$nick" "$dir/$nick/hosts" \
      env QT_QPA_PLATFORM=offscreen VH_NET_GAME_SECONDS=$GAME_SECONDS "$PROGRAM" "$@" \
      --router --own-address --real-sleeps --game-dir "$dir/$nick/game" \
      --relay "$RELAY_IP:3478" "$nick" "$RELAY_PASSWORD"
  }

  play Hana host 8501
  vh_wait_output Hana '^ready' 15 >/dev/null ||
    { bed "match $match: the host did not open its lobby: $(tail -c 300 "$dir/Hana.err")"; return; }
  local line outside
  line=$(vh_wait_output Hana '^log [0-9]* Roteador' 15) ||
    { bed "match $match: the host's router line did not come"; return; }
  echo "line Hana ${line#log * }" >>"$result"
  local entry=""
  if [[ $line =~ /changeip\ ([0-9.]+) ]]; then
    outside=${BASH_REMATCH[1]}
    vh_tell Hana "say /changeip $outside"
    vh_wait_output Hana '^said' 5 >/dev/null || { bed "match $match: /changeip was not typed"; return; }
  else
    outside=$(vhn_outside_ip "${homes[0]}")
  fi
  # Through the relay server, the others type the address the line gives.
  [[ $line =~ entram\ por\ ([0-9.]+:[0-9]+) ]] && entry=${BASH_REMATCH[1]}
  echo "outside $outside" >>"$result"
  [ -z "$entry" ] || echo "through-server $entry" >>"$result"

  local -A JOINED=([Hana]=yes)
  for nick in Bia Caio; do
    play "$nick" client 8501 "${IP[$nick]}" "$nick" --join "${entry:-$outside}"
    if vh_wait_output "$nick" '^ready' 15 >/dev/null; then
      JOINED[$nick]=yes
      line=$(vh_wait_output "$nick" '^log [0-9]* Roteador' 15) && echo "line $nick ${line#log * }" >>"$result"
    else
      JOINED[$nick]=no
      # A join that failed ends the process with 1 (vh-lobby-process gives up after 5 s); any
      # other end is the program's failure, not the network's.
      kill -0 "${VH_PROGRAM_PID[$nick]}" 2>/dev/null &&
        { bed "match $match: $nick neither joined nor gave up"; return; }
      local code=0
      wait "${VH_PROGRAM_PID[$nick]}" || code=$?
      [ "$code" -eq 1 ] ||
        { bed "match $match: $nick's program ended with $code: $(tail -c 300 "$dir/$nick.err")"; return; }
    fi
  done
  for nick in Hana Bia Caio; do echo "player $nick ${KIND[$nick]} ${JOINED[$nick]}" >>"$result"; done
  # The forwards the joiners asked for are made; a reflecting router serves them inside too.
  vhn_hairpin "${homes[1]}" || { bed "match $match: hairpin rules not made"; return; }

  local launch
  launch=$(vh_now_ms)
  vh_tell Hana start
  vh_wait_output Hana '^started' 5 >/dev/null || { bed "match $match: the host did not start"; return; }
  # The host's game runs at once, the others' 4 s later; each then runs GAME_SECONDS.
  local deadline=$(($(vh_now_ms) + (GAME_SECONDS + 4 + 10) * 1000))
  for nick in Hana Bia Caio; do
    [ "${JOINED[$nick]}" = yes ] || continue
    while [ ! -f "$dir/$nick/game/standin-record.txt" ] && [ "$(vh_now_ms)" -lt "$deadline" ]; do
      sleep 0.2
    done
    [ -f "$dir/$nick/game/standin-record.txt" ] ||
      { bed "match $match: $nick's game left no record"; return; }
    sed "s/^/record $nick /" "$dir/$nick/game/standin-record.txt" >>"$result"
  done

  # The pairs: A heard B when A's record names B as a sender, in time; through the host when B's
  # program says its packets to A go that way (the tunnel's line "Jogo com A: pelo host").
  local a b start first name via why
  for a in Hana Bia Caio; do
    for b in Hana Bia Caio; do
      [ "$a" = "$b" ] && continue
      if [ "${JOINED[$a]}" != yes ] || [ "${JOINED[$b]}" != yes ]; then
        echo "pair ${KIND[$a]} ${KIND[$b]} not $a $b lobby not joinable" >>"$result"
        continue
      fi
      start=$(awk '$1 == "start-epoch-ms" { print $2 }' "$dir/$a/game/standin-record.txt")
      name=$(awk '$1 == "name" { print $2 }' "$dir/$b/game/standin-record.txt")
      first=$(awk -v s="$name" '$1 == "sender" && $2 == s { print $4 }' \
        "$dir/$a/game/standin-record.txt")
      if [ -n "$first" ] && [ $((start + first - launch)) -le "$WINDOW_MS" ]; then
        via=""
        grep -q "^log [0-9]* Jogo com $a: pelo host" "$dir/$b.out" && via=" through the host"
        grep -q "^log [0-9]* Jogo com $a: pelo servidor" "$dir/$b.out" && via=" through the server"
        echo "pair ${KIND[$a]} ${KIND[$b]} heard $a $b after $((start + first - launch)) ms$via" >>"$result"
      else
        why="never heard"
        [ -n "$first" ] && why="heard only after $((start + first - launch)) ms"
        grep -q '^bind .* failed' "$dir/$a/game/standin-record.txt" && why="$a's game could not bind"
        grep -q '^bind .* failed' "$dir/$b/game/standin-record.txt" && why="$b's game could not bind"
        echo "pair ${KIND[$a]} ${KIND[$b]} not $a $b $why" >>"$result"
      fi
    done
  done
  vh_close_inputs
  VH_PROGRAM_FD=()
  # Each program ends as a player's does, once its input has: its allocations on the relay server
  # are given back then. Killed, a program leaves its UDP allocation to count against its user's
  # quota (12) for the allocation's lifetime (10 minutes), and the hosts of later matches find
  # the server full.
  local pid
  for pid in "${VH_PIDS[@]}"; do
    for _ in $(seq 100); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.05
    done
  done
  echo "done" >>"$result"
}

# The whole run is one function, read entirely before it starts: bash reads a script as it goes,
# so an edit of this file during a run would otherwise change what the rest of the run does.
main() {
  # The matches: "HOST J1 J2" or "HOST - - shared[+hairpin]".
  MATCHES=()
  n=${#KINDS[@]}
  if [ "$FULL" = yes ]; then
    for ((h = 0; h < n; h++)); do
      for ((j = 0; j < n; j++)); do
        MATCHES+=("${KINDS[$h]} ${KINDS[$j]} ${KINDS[$(((j + 3) % n))]}")
      done
    done
  else
    # Every kind hosts once and joins twice, beside two different kinds.
    for ((h = 0; h < n; h++)); do
      MATCHES+=("${KINDS[$h]} ${KINDS[$(((h + 1) % n))]} ${KINDS[$(((h + 4) % n))]}")
    done
  fi
  MATCHES+=("public - - shared+hairpin" "public - - shared")

  vhn_internet_up || { echo "FAIL: the internet's namespace could not be made"; exit 1; }
  relay_up || { echo "FAIL: the relay server could not be started"; exit 1; }
  began=$(vh_now_ms)
  echo "matches: ${#MATCHES[@]}, $PARALLEL at once, programs of $BUILD (Linux builds only: the" \
    "Windows program under Wine does not play here yet)"
  SELECTED=${VH_NAT_ONLY:-$(seq 0 $((${#MATCHES[@]} - 1)))}
  for m in $SELECTED; do
    # At most PARALLEL at once: wait for the oldest running one.
    while [ "$(jobs -rp | wc -l)" -ge "$PARALLEL" ]; do wait -n; done
    # shellcheck disable=SC2086
    run_match "$m" ${MATCHES[$m]} >"$WORK/m$m.log" 2>&1 &
    MATCH_PIDS+=($!)
  done
  wait

  status=0
  heard=0
  relayed=0
  served=0
  total=0
  for m in $SELECTED; do
    result=$WORK/m$m.result
    if grep -q '^bed ' "$result" || ! grep -q '^done' "$result"; then
      echo "FAIL: the bed broke in match $m (${MATCHES[$m]}):"
      grep '^bed ' "$result" | sed 's/^bed /  /'
      tail -n 5 "$WORK/m$m.log" | sed 's/^/  /'
      status=1
      continue
    fi
    h=$(grep -c '^pair .* heard ' "$result")
    relayed=$((relayed + $(grep -c '^pair .* heard .* through the \(host\|server\)$' "$result")))
    served=$((served + $(grep -c '^pair .* heard .* through the server$' "$result")))
    t=$(grep -c '^pair ' "$result")
    heard=$((heard + h))
    total=$((total + t))
    read -r _ _ host_kind _ < <(grep -m1 '^player Hana' "$result")
    players=$(awk '$1 == "player" && $2 != "Hana" { printf "%s%s", sep, $3; sep = ", " }' "$result")
    note=$(awk '$1 == "player" && $4 == "no" { printf "%s%s", sep, $2; sep = ", " }' "$result")
    [ -z "$note" ] || note=" (lobby not joinable for $note)"
    printf 'match %2d: host %-20s players %-42s %d/%d%s\n' "$m" "$host_kind" "$players" "$h" "$t" "$note"
    [ -n "${VH_NAT_VERBOSE:-}" ] && grep -v '^pair ' "$result" | sed 's/^/          /'
    grep '^pair .* not ' "$result" | awk '{ $1 = ""; $2 = ""; $3 = ""; $4 = ""; sub(/^ +/, ""); print "          " $0 }'
  done

  echo
  echo "per pair of kinds (A's game heard B's game / pairs):"
  cat "$WORK"/m*.result 2>/dev/null | awk '$1 == "pair" {
      key = $2 " <- " $3; total[key]++; if ($4 == "heard") heard[key]++
    }
    END { for (k in total) printf "  %-50s %d/%d\n", k, heard[k], total[k] }' | sort

  echo
  echo "per host kind (matches whose lobby every player joined / matches; pairs heard / pairs):"
  awk '
    $1 == "player" && $2 == "Hana" { host = $3; matches[host]++ }
    $1 == "player" && $2 != "Hana" && $4 == "no" { unjoinable[FILENAME host]++ }
    $1 == "pair" { total[host]++; if ($4 == "heard") heard[host]++ }
    $1 == "done" { if (!(FILENAME host in unjoinable)) joined[host]++ }
    END { for (k in matches) printf "  %-22s joined %d/%d, heard %d/%d\n", k, joined[k], matches[k], heard[k], total[k] }' \
    "$WORK"/m*.result | sort

  echo "time: $((($(vh_now_ms) - began) / 1000)) s"
  [ "$status" -eq 0 ] || exit 1
  echo "through the relay server: $served pairs, through the host: $((relayed - served))"
  echo "pairs: $heard/$total heard each other, $((heard - relayed)) without the relay"
}

main "$@"
exit $?
