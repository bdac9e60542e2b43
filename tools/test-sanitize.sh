#!/usr/bin/env bash
# The whole test suite (core_tests, router_tests, session_tests and app_tests) built with
# AddressSanitizer and UndefinedBehaviorSanitizer and run by ctest; any finding fails its test.
# Runs alone or from test.sh; exits non-zero when the build or any test fails.
#   VH_SAN_BUILD_DIR   build folder, shared with tools/test-fuzz.sh (build-san)
set -uo pipefail
cd "$(dirname "$0")/.."
source tools/deps.sh
source tools/sanitize-build.sh

started=$(vh_seconds)
vh_san_configure || exit 1
cmake --build "$VH_SAN_BUILD" -j"$VH_JOBS" --target core_tests app_tests router_tests session_tests vh-net-game || exit 1
echo "Sanitizer build: $(vh_took "$started")"

started=$(vh_seconds)
status=0
ctest --test-dir "$VH_SAN_BUILD" --output-on-failure -j2 --timeout 300 || status=1
echo "Sanitizer tests: $(vh_took "$started")"
exit $status
