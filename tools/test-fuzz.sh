#!/usr/bin/env bash
# Builds the libFuzzer targets of tests/fuzz (clang, with AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs each for a fixed time, starting from its committed seeds.
# A crash, a sanitizer finding, a leak, a hang (one input over 10 s) or an input that a target's
# own checks reject fails the run; the input is kept in the build folder's fuzz/findings/.
#
#   tools/test-fuzz.sh                      every target, 20 s each (what test.sh runs)
#   VH_FUZZ_SECONDS=300 tools/test-fuzz.sh  the longer run
#   tools/test-fuzz.sh fuzz_host            only the named targets
#   VH_SAN_BUILD_DIR   build folder, shared with tools/test-sanitize.sh (build-san)
set -uo pipefail
cd "$(dirname "$0")/.."
source tools/deps.sh
source tools/sanitize-build.sh

SECONDS_EACH=${VH_FUZZ_SECONDS:-20}
TARGETS=("$@")
[ ${#TARGETS[@]} -gt 0 ] || TARGETS=(fuzz_wire fuzz_commands fuzz_ini fuzz_stun fuzz_host fuzz_client)

started=$(vh_seconds)
vh_san_configure || exit 1
cmake --build "$VH_SAN_BUILD" -j"$VH_JOBS" --target "${TARGETS[@]}" || exit 1
echo "Fuzz build: $(vh_took "$started")"

# Absolute paths throughout: the client target's launches change its working directory.
WORK=$(realpath -m "$VH_SAN_BUILD/fuzz")
mkdir -p "$WORK/findings"

# fuzz TARGET: one target's run, its exit status in $WORK/TARGET.rc.
fuzz() {
  local target=$1
  local seeds=$VH_SAN_ROOT/tests/fuzz/${target#fuzz_} corpus=$WORK/corpus/$target
  mkdir -p "$corpus"
  # The window targets need no display; the offscreen platform is set by the target itself.
  timeout --kill-after=10 $((SECONDS_EACH + 120)) \
    "$(realpath "$VH_SAN_BUILD/tests/fuzz/$target")" -max_total_time="$SECONDS_EACH" -timeout=10 \
    -print_final_stats=1 -artifact_prefix="$WORK/findings/$target-" "$corpus" "$seeds" \
    >"$WORK/$target.log" 2>&1
  echo $? >"$WORK/$target.rc"
}

# One target per core at a time (a libFuzzer run keeps one core busy): each still gets its
# SECONDS_EACH of a core, and the five take three rounds instead of five.
JOBS=${VH_FUZZ_JOBS:-$(nproc)}
running=()
for target in "${TARGETS[@]}"; do
  rm -f "$WORK/$target.rc"
  while [ ${#running[@]} -ge "$JOBS" ]; do
    wait -n
    alive=()
    for pid in "${running[@]}"; do kill -0 "$pid" 2>/dev/null && alive+=("$pid"); done
    running=("${alive[@]}")
  done
  fuzz "$target" &
  running+=($!)
done
wait

status=0
for target in "${TARGETS[@]}"; do
  log=$WORK/$target.log
  rc=$(cat "$WORK/$target.rc" 2>/dev/null || echo "none")
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log")
  if [ "$rc" = 0 ]; then
    echo "$target: ${SECONDS_EACH} s without a finding, ${runs:-?} inputs, ${rate:-?} exec/s"
  else
    echo "$target: FAILED (exit $rc) after ${runs:-?} inputs; log $log" >&2
    grep -E -A30 '==ERROR|runtime error|deadly signal|Timeout|timeout' "$log" | head -60 >&2
    status=1
  fi
done
echo "Fuzzing: $(vh_took "$started") in all"
exit $status
