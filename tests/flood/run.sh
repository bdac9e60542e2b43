#!/usr/bin/env bash
# The flood and fault tests of tests/app/flood_qtest.cpp at their full counts: 500 connect-chat-drop
# cycles, 100 MB without a terminator, 1,000,000 empty frames, 100,000 random frames, 10,000
# change-ip boxes on a host and on a client, 20,000 chat lines full of sound cues on a PulseAudio
# null sink, 256 MB forwarded past a player who has stopped reading, 100,000 answers to a host
# that has stopped reading, a client and a host killed. Each test prints its figures ("flood ...": count, time,
# resident memory before, at peak and after, open descriptors before and after).
#
#   tests/flood/run.sh
#   VH_FLOOD_BUILD_DIR   build folder (build-flood), an optimised build of the tests
set -uo pipefail
cd "$(dirname "$0")/../.."
source tools/deps.sh
source tools/services.sh
trap vh_stop_services EXIT

vh_install_deps || exit 1
BUILD=${VH_FLOOD_BUILD_DIR:-build-flood}
cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DVH_BENCH=OFF >/dev/null || exit 1
cmake --build "$BUILD" -j"$VH_JOBS" --target app_tests || exit 1

# The cue flood needs a sound server; one of our own unless one answers already.
pactl info >/dev/null 2>&1 || vh_start_pulse || exit 1

export VH_FLOOD_LARGE=1 QT_QPA_PLATFORM=offscreen
status=0
for test in $("$BUILD/tests/app_tests" --gtest_list_tests --gtest_filter='Flood*' |
  awk '/^[^ ]/ { suite = $1 } /^  / { print suite $1 }'); do
  # One process each, as ctest runs them.
  timeout 1200 "$BUILD/tests/app_tests" --gtest_filter="$test" --gtest_brief=1 || status=1
done
exit $status
