#!/usr/bin/env bash
# The Windows side: cross-builds the plain C++ modules, the Windows platform layer and their tests
# with mingw-w64, and runs the tests under Wine, headless, in a prefix of its own under the build
# folder. Runs alone or from test.sh; exits non-zero when the build or any test fails.
#   VH_WIN_BUILD_DIR   build folder (build-win)
set -uo pipefail
cd "$(dirname "$0")/.."
source tools/testlib.sh
source tools/wine.sh

vh_install_deps g++-mingw-w64-x86-64 wine wine64 googletest || exit 1

BUILD=${VH_WIN_BUILD_DIR:-build-win}
PREFIX=$(realpath -m "$BUILD/wineprefix")
vh_wine_env "$PREFIX"
vh_on_exit vh_wine_stop

# libminiupnpc and libnatpmp, cross-built once from Debian's sources and cached.
# Without them the release could not be built either: a failure here is the suite's.
prefix=$(tools/build-router-libs.sh | tail -n 1) && [ -n "$prefix" ] ||
  { echo "FAILED: the router libraries could not be built for Windows (above)" >&2; exit 1; }
router=(-DVH_ROUTER=ON "-DVH_ROUTER_PREFIX=$prefix")

started=$(vh_seconds)
cmake -S . -B "$BUILD" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DCMAKE_BUILD_TYPE=Release \
  -DVH_WITH_QT=OFF -DVH_BENCH=OFF "${router[@]}" \
  "-DCMAKE_CROSSCOMPILING_EMULATOR=$PWD/tests/windows/wine-run.sh;$PREFIX" || exit 1
cmake --build "$BUILD" -j"$VH_JOBS" || exit 1
echo "Windows build: $(vh_took "$started")"

# Windows exist without a display (the window tests need them).
vh_wine_prefix "$BUILD" 'HKCU\Software\Wine\Drivers' Graphics null || exit 1

# No sound server for these tests: under Wine a process's Unix environment is the one Wine was
# started with, whatever the Windows side sets, so the audio-device test's child would find the
# suite's server (test.sh exports PULSE_SERVER) and its enumerator would be created after all.
PULSE_SERVER=unix:/nonexistent/vh-no-sound-server \
  ctest --test-dir "$BUILD" --output-on-failure -j2 --timeout 300
