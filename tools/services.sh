# Sourced by test.sh and the scripts under tools/ and bench/: the services that the tests need, each
# started here and ended by its PID, and the shell helpers the scripts share (timing, an apt of
# their own).
VH_SERVICE_PIDS=()
VH_SERVICE_DIRS=()

# vh_end_pids TENTHS PID...: asks each process to end, gives them TENTHS tenths of a second each,
# then kills those still there.
vh_end_pids() {
  local tenths=$1 pid
  shift
  for pid; do kill "$pid" 2>/dev/null || true; done
  for pid; do
    for _ in $(seq "$tenths"); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$pid" 2>/dev/null || true
  done
}

vh_stop_services() {
  vh_end_pids 50 "${VH_SERVICE_PIDS[@]}"
  VH_SERVICE_PIDS=()
  local d
  for d in "${VH_SERVICE_DIRS[@]}"; do rm -rf "$d"; done
  VH_SERVICE_DIRS=()
}

# An X server for the tests that need a real one (window titles, screenshots); sets DISPLAY.
vh_start_xvfb() {
  local n
  for n in $(seq 90 120); do
    [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] || break
  done
  Xvfb ":$n" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
  VH_SERVICE_PIDS+=($!)
  export DISPLAY=":$n"
  for _ in $(seq 100); do
    xdpyinfo >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  echo "Xvfb did not start" >&2
  return 1
}

# A PulseAudio server whose default output is a null sink, for the tests that play clips and
# record them; exports PULSE_SERVER, and VH_AUDIO_TESTS so that those tests run rather than skip.
# Root may run it only in user mode, so it gets a HOME and runtime folder of its own.
vh_start_pulse() {
  local dir
  dir=$(mktemp -d /tmp/vh-pulse.XXXXXX) || return 1
  VH_SERVICE_DIRS+=("$dir")
  mkdir -p "$dir/home" "$dir/run" && chmod 700 "$dir/run"
  HOME="$dir/home" XDG_RUNTIME_DIR="$dir/run" pulseaudio -n --daemonize=no --exit-idle-time=-1 \
    --use-pid-file=no --realtime=no --high-priority=no --log-target=stderr --log-level=error \
    --load="module-native-protocol-unix auth-anonymous=1 socket=$dir/run/native" \
    --load="module-null-sink sink_name=vh_null" >"$dir/log" 2>&1 &
  VH_SERVICE_PIDS+=($!)
  export PULSE_SERVER="unix:$dir/run/native"
  for _ in $(seq 100); do
    if pactl info >/dev/null 2>&1; then
      pactl set-default-sink vh_null || return 1
      export VH_AUDIO_TESTS=1
      return 0
    fi
    sleep 0.1
  done
  echo "PulseAudio did not start:" >&2
  cat "$dir/log" >&2
  return 1
}

# vh_display_and_sound: the caller's display and sound server when it set them (test.sh does),
# else Xvfb and PulseAudio of our own.
vh_display_and_sound() {
  [ -n "${DISPLAY:-}" ] || vh_start_xvfb || return 1
  [ -n "${PULSE_SERVER:-}" ] || vh_start_pulse
}

# Timing: started=$(vh_seconds); ...; echo "took $(vh_took "$started")" prints "12.3 s".
vh_seconds() { date +%s.%N; }
vh_took() { awk -v a="$1" -v b="$(vh_seconds)" 'BEGIN { printf "%.1f s", b - a }'; }
# The clock's milliseconds since 1970.
vh_now_ms() { date +%s%3N; }

# vh_private_apt FOLDER SOURCE-LINE...: an apt state of its own in FOLDER, whose source list holds
# the given lines, so that `apt-get "${VH_APT[@]}" ...` neither reads nor changes the machine's
# apt set-up. Sets the array VH_APT.
vh_private_apt() {
  local folder=$1
  shift
  mkdir -p "$folder/lists/partial" "$folder/archives/partial" || return 1
  printf '%s\n' "$@" >"$folder/sources.list"
  VH_APT=(-o "Dir::Etc::SourceList=$folder/sources.list" -o Dir::Etc::SourceParts=/dev/null
    -o "Dir::State::Lists=$folder/lists" -o "Dir::Cache::Archives=$folder/archives"
    -o "Dir::Cache=$folder" -o Dir::Cache::pkgcache= -o Dir::Cache::srcpkgcache=)
}

# vh_die MESSAGE...: the calling script's name and MESSAGE on standard error, then exit 1.
vh_die() {
  echo "$(basename "$0"): $*" >&2
  exit 1
}

# vh_pinned FILE SHA256: succeeds when FILE is there and has that digest; otherwise says which.
# What is fetched from outside the clone is checked thus before anything is built from it: a
# mirror may serve another build under the same name, and a cache would hide it.
vh_pinned() {
  local file=$1 want=$2 got
  [ -e "$file" ] || { echo "$(basename "$file") did not arrive" >&2; return 1; }
  got=$(sha256sum "$file" | cut -d' ' -f1)
  [ "$got" = "$want" ] && return 0
  echo "$(basename "$file") has SHA-256 $got, not the pinned $want" >&2
  return 1
}

# vh_debian_source DIR PACKAGE=VERSION "SHA256 FILE"...: a Debian source package downloaded into
# DIR through VH_APT (vh_private_apt), every file checked against its pinned digest, then unpacked
# by dpkg-source with Debian's patches applied into DIR/PACKAGE. The first FILE is the .dsc.
# Fails naming the package and the cause.
vh_debian_source() {
  local dir=$1 package=$2 pin
  shift 2
  mkdir -p "$dir" || return 1
  (cd "$dir" && apt-get -q "${VH_APT[@]}" source --download-only "$package" >&2) ||
    { echo "$package: not served by the package lists in use" >&2; return 1; }
  for pin in "$@"; do
    vh_pinned "$dir/${pin#* }" "${pin%% *}" || { echo "$package: not the pinned source" >&2; return 1; }
  done
  (cd "$dir" && dpkg-source -x "${1#* }" "$dir/${package%%=*}" >&2) ||
    { echo "$package: dpkg-source cannot unpack ${1#* }" >&2; return 1; }
}
