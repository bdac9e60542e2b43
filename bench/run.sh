#!/usr/bin/env bash
# Builds the Release configuration if needed and runs every benchmark; prints one figure a line,
# "name: value unit", and "name_ratio: X" (ours divided by the reference of the same run).
#
#   bench/run.sh                       builds in build-bench/ beside the sources
#   VH_BENCH_BUILD_DIR=build bench/run.sh   uses another build folder (build/ is the usual one)
#   VH_BENCH_ROUNDS=5 bench/run.sh          more relay rounds (3 by default) for steadier medians
#
# Everything stays on loopback; every process started here, or by the benchmark programs, is
# ended by its PID. Not part of test.sh or CI: figures are not pass or fail.
set -uo pipefail
cd "$(dirname "$0")/.."

BUILD=${VH_BENCH_BUILD_DIR:-build-bench}
ROUNDS=${VH_BENCH_ROUNDS:-3}
TARGETS=(vh-bench-relay vh-bench-host vh-bench-minirelay vh-bench-frames vh-bench-startup
  vh-bench-startup-app vh-bench-startup-bare vh-bench-clip vh-bench-tunnel vh-bench-udpforward
  vh-bench-maps)

source tools/deps.sh
# ngircd is the second reference of the relay: a real chat server, started and ended by the
# benchmark itself on loopback with a configuration of its own.
vh_install_deps ngircd >&2 || exit 1
if [ ! -f "$BUILD/CMakeCache.txt" ]; then
  cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DVH_BENCH=ON >&2 || exit 1
fi
cmake --build "$BUILD" -j"$VH_JOBS" --target "${TARGETS[@]}" >&2 || exit 1
BIN="$BUILD/bench"

# A sound server of our own with a null output (tools/services.sh), so that the start-up opens a
# real audio device as on a player's desktop, and the clip bench plays through one.
source tools/services.sh
trap vh_stop_services EXIT
WITH_SOUND="unix:/nonexistent"
if command -v pulseaudio >/dev/null && vh_start_pulse >&2; then
  WITH_SOUND=$PULSE_SERVER
fi
# The relay's host runs without an audio device: its sound thread would add a steady cost that
# has nothing to do with relaying.
NO_SOUND="unix:/nonexistent"

# Each program gets a time limit and its figures go straight to standard output.
run() {
  local limit=$1
  shift
  timeout --signal=TERM --kill-after=10 "$limit" "$@" \
    2> >(grep -v -e XDG_RUNTIME_DIR -e PulseAudioService -e pa_context_connect >&2)
  local rc=$?
  [ $rc -eq 0 ] || echo "# $(basename "$1") ended with status $rc" >&2
}

echo "# $(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) cores, $(uname -m), build $BUILD"
run 60 "$BIN/vh-bench-frames"
PULSE_SERVER=$NO_SOUND run 200 "$BIN/vh-bench-relay" --rounds "$ROUNDS"
PULSE_SERVER=$NO_SOUND run 60 "$BIN/vh-bench-tunnel"
PULSE_SERVER=$NO_SOUND QT_QPA_PLATFORM=offscreen run 120 "$BIN/vh-bench-maps"
PULSE_SERVER=$WITH_SOUND run 90 "$BIN/vh-bench-startup" 10
PULSE_SERVER=$WITH_SOUND QT_QPA_PLATFORM=offscreen run 60 "$BIN/vh-bench-clip"
# The relay server's UDP allocations need root and network namespaces: SKIPPED without them.
VH_BENCH_BUILD_DIR=$BUILD run 150 bench/turnudp.sh
# The same over a link with 40 ± 10 ms and 2 % loss each way on one player's side: about 200 s.
VH_BENCH_BUILD_DIR=$BUILD run 450 bench/turnudp.sh --lossy
