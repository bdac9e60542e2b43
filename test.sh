#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test. Exits non-zero when any test fails.
set -uo pipefail
cd "$(dirname "$0")"
source tools/deps.sh
# The compiler cache matches a file by its path from the build folder, wherever the clone lives.
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$PWD}
source tools/services.sh
trap vh_stop_services EXIT

vh_install_deps || exit 1

status=0
# Every C++ file of the repository as .clang-format has it; `clang-format -i` on the files named
# here fixes them.
if ! find app base bench game lobby platform router settings sound tests tools \
    \( -name '*.cpp' -o -name '*.h' \) -print0 | xargs -0 clang-format --dry-run -Werror; then
  echo "FAILED: clang-format finds the files above differ from .clang-format" >&2
  status=1
fi

BUILD=${VH_BUILD_DIR:-build}
cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=Release || exit 1
cmake --build "$BUILD" -j"$VH_JOBS" || exit 1

vh_start_xvfb || exit 1
vh_start_pulse || exit 1

# Each test runs once: a test that fails only now and then is a fault to find, not to rerun.
started=$(vh_seconds)
ctest --test-dir "$BUILD" --output-on-failure -j2 --timeout 300 || status=1
times=("ctest: $(vh_took "$started")")

# Further suites (sanitizers, fuzzing, the Windows side) live in tools/test-*.sh.
for suite in tools/test-*.sh; do
  [ -x "$suite" ] || continue
  echo "=== $suite"
  started=$(vh_seconds)
  "$suite" || status=1
  times+=("$suite: $(vh_took "$started")")
done
echo "=== time taken, by suite"
printf '  %s\n' "${times[@]}" "in all, set-up and builds included: $SECONDS s"

exit $status
