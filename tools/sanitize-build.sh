# Sourced by tools/test-sanitize.sh and tools/test-fuzz.sh: one clang build with AddressSanitizer,
# UndefinedBehaviorSanitizer and libFuzzer's coverage serves both, so the libraries are compiled
# once. -O1 keeps the build short and the stacks readable; no benchmarks, no tools.
#   VH_SAN_BUILD_DIR   build folder (build-san)
VH_SAN_BUILD=${VH_SAN_BUILD_DIR:-build-san}
VH_SAN_ROOT=$(pwd)

# Any finding ends the process with an error, and leaks count; the suppressions name third-party
# libraries only.
export ASAN_OPTIONS=detect_leaks=1:halt_on_error=1:detect_stack_use_after_return=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export LSAN_OPTIONS=suppressions=$VH_SAN_ROOT/tests/sanitize/lsan.supp:print_suppressions=0

vh_san_configure() {
  vh_install_deps clang libclang-rt-14-dev || return 1
  # The line tables name the sources relative to the clone: ccache hashes the folder a compile
  # runs in whenever there is debugging information, unless it is mapped away like this, and
  # every clean clone (CI's among them) would compile everything afresh, about 5 minutes.
  local flags="-O1 -gline-tables-only -fdebug-prefix-map=$VH_SAN_ROOT=."
  mkdir -p "$VH_SAN_BUILD"
  CC=clang CXX=clang++ cmake -S . -B "$VH_SAN_BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    "-DCMAKE_C_FLAGS_RELWITHDEBINFO=$flags" "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=$flags" \
    -DCMAKE_CXX_FLAGS=-Wno-unknown-warning-option -DCMAKE_C_FLAGS=-Wno-unknown-warning-option \
    -DVH_SANITIZE=ON -DVH_FUZZ=ON -DVH_BENCH=OFF >"$VH_SAN_BUILD/configure.log" 2>&1 ||
    { cat "$VH_SAN_BUILD/configure.log" >&2; return 1; }
}

source tools/services.sh
