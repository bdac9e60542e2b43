#!/usr/bin/env bash
# libminiupnpc and libnatpmp for 64-bit Windows: Debian ships them for Linux only, so they are
# cross-built with mingw-w64 from Debian 12's own source packages (the versions the Linux build
# links), as static libraries. The result is checked (a program linked against every function the
# headers export) before it enters the cache; the last line printed is its folder (with include/
# and lib/), for -DVH_ROUTER_PREFIX=.
#   VH_CACHE_DIR   cache root (~/.cache/vesk-holvane)
#
# Each source is pinned to its version and to the digests of its files: a mirror that serves
# anything else, or nothing, stops the build here, naming the file. There is no fallback to
# another release: one recipe gives one library. The source packages are fetched with a package
# list and state folder of this script's own: the machine's apt configuration is never read or
# changed.
set -euo pipefail
cd "$(dirname "$0")/.."

MIRROR=${VH_DEBIAN_MIRROR:-http://deb.debian.org/debian}
SUITE=bookworm
TRIPLET=x86_64-w64-mingw32
# PACKAGE=VERSION, then "SHA-256 FILE" for each file of the source package.
MINIUPNPC=miniupnpc=2.2.4-1
MINIUPNPC_FILES=(
  "e01d3857ffda3ac0058cb47e1c06a404b2a679bfe0503dae8c243cacea63af51 miniupnpc_2.2.4-1.dsc"
  "481a5e4aede64e9ef29895b218836c3608d973e77a35b4f228ab1f3629412c4b miniupnpc_2.2.4.orig.tar.gz"
  "11d03ebc88e5f8eb0486b40dd8015e2006d52c5c4bd3e7c5097bfb1d395fffa5 miniupnpc_2.2.4-1.debian.tar.xz"
)
NATPMP=libnatpmp=20150609-7.1
NATPMP_FILES=(
  "92856a5c2c1e4069ab81166e7daf30cd4f8a267fbac27f28c093d00471381080 libnatpmp_20150609-7.1.dsc"
  "e1aa9c4c4219bc06943d6b2130f664daee213fb262fcb94dd355815b8f4536b0 libnatpmp_20150609.orig.tar.gz"
  "4c5ff2597b9e9f17ec52672490bbd072cfb93662601b31876f5be6a025faf3e6 libnatpmp_20150609-7.1.debian.tar.xz"
)
# What both libraries' headers need to declare their functions as static, not imported from a
# DLL: miniupnpc reads MINIUPNP_STATICLIB; this libnatpmp's declspec.h reads STATICLIB (later
# releases read NATPMP_STATICLIB, given too). router/CMakeLists.txt gives the program the same.
DEFINES=(MINIUPNP_STATICLIB NATPMP_STATICLIB STATICLIB)
SYSTEM_LIBS=(-lws2_32 -liphlpapi)

# The folder's name carries the versions, and its digest everything that shapes the result: this
# script (the pinned digests among it) and the compiler.
root() {
  local digest
  digest=$( (cat "$0"; "$TRIPLET-gcc-posix" --version 2>/dev/null | head -1 || true) |
    sha256sum | cut -c1-12)
  echo "${VH_CACHE_DIR:-$HOME/.cache/vesk-holvane}/router-libs-${MINIUPNPC#*=}-${NATPMP#*=}-$digest"
}
ROOT=$(root)
if [ -e "$ROOT/.done" ]; then
  echo "$ROOT"
  exit 0
fi

source tools/deps.sh
source tools/services.sh
vh_install_deps g++-mingw-w64-x86-64-posix cmake dpkg-dev python3 >&2
# The digest read the compiler's version: installing it may have changed it.
ROOT=$(root)
if [ -e "$ROOT/.done" ]; then
  echo "$ROOT"
  exit 0
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/vh-router-libs.XXXXXX")
trap 'rm -rf "$work"' EXIT

vh_private_apt "$work/apt" "deb-src $MIRROR $SUITE main" || vh_die "cannot make a package list"
apt-get -q "${VH_APT[@]}" update >&2 || vh_die "cannot read $SUITE's source packages from $MIRROR"

echo "Fetching $MINIUPNPC and $NATPMP ($SUITE sources)" >&2
vh_debian_source "$work/src" "$MINIUPNPC" "${MINIUPNPC_FILES[@]}" || vh_die "cannot build $MINIUPNPC"
vh_debian_source "$work/src" "$NATPMP" "${NATPMP_FILES[@]}" || vh_die "cannot build $NATPMP"

toolchain=$work/toolchain.cmake
cat >"$toolchain" <<TOOLCHAIN
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER $TRIPLET-gcc-posix)
set(CMAKE_RC_COMPILER $TRIPLET-windres)
set(CMAKE_FIND_ROOT_PATH /usr/$TRIPLET)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
TOOLCHAIN

stage=$work/prefix
mkdir -p "$stage/include/miniupnpc" "$stage/lib"
defines=("${DEFINES[@]/#/-D}")

# miniupnpc: its own CMake build, static only.
src=$work/src/miniupnpc
cmake -S "$src" -B "$work/build-miniupnpc" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
  -DCMAKE_BUILD_TYPE=Release -DUPNPC_BUILD_STATIC=ON -DUPNPC_BUILD_SHARED=OFF \
  -DUPNPC_BUILD_TESTS=OFF -DUPNPC_BUILD_SAMPLE=OFF -DCMAKE_INSTALL_PREFIX="$stage" \
  "-DCMAKE_C_FLAGS=${defines[*]}" >&2
cmake --build "$work/build-miniupnpc" -j"$VH_JOBS" >&2
cmake --install "$work/build-miniupnpc" >&2

# libnatpmp: three C files; built directly, as its Makefile knows no cross-compiler. A warning
# that a function is "redeclared without dllimport" means the defines do not match its headers.
src=$work/src/libnatpmp
objects=()
for c in natpmp.c getgateway.c wingettimeofday.c; do
  "$TRIPLET-gcc-posix" -O2 "${defines[@]}" -DENABLE_STRNATPMPERR -Werror=attributes \
    -c "$src/$c" -o "$work/${c%.c}.o" >&2 || vh_die "libnatpmp: $c does not compile"
  objects+=("$work/${c%.c}.o")
done
"$TRIPLET-ar" rcs "$stage/lib/libnatpmp.a" "${objects[@]}"
cp "$src/natpmp.h" "$src/declspec.h" "$stage/include/"

# The check: a program that takes the address of every function the installed headers export,
# compiled as the program's own sources are (C++, the same defines), must link against the two
# static libraries alone. A header that still declares them imported leaves __imp_ references
# that no static library satisfies.
python3 - "$stage/include" >"$work/probe.cpp" <<'PROBE'
import pathlib, re, sys
include = pathlib.Path(sys.argv[1])
headers = sorted(include.glob("miniupnpc/*.h")) + [include / "natpmp.h"]
names = []
for header in headers:
    text = "\n".join(l for l in header.read_text().splitlines() if not l.lstrip().startswith("#"))
    names += re.findall(r"\b(?:MINIUPNP_)?LIBSPEC\b[^;(){}]*?\b([A-Za-z]\w*)\s*\(", text)
if not names:
    sys.exit("no exported functions found in " + str(include))
print('extern "C" {')
for header in headers:
    print(f'#include "{header.relative_to(include)}"')
print("}")
print("int main() {")
print("  const void* used[] = {" + ", ".join(f"(const void*)&{n}" for n in names) + "};")
print("  return used[0] == nullptr;")
print("}")
PROBE
if ! "$TRIPLET-g++-posix" -std=gnu++20 "${defines[@]}" -DENABLE_STRNATPMPERR -I"$stage/include" "$work/probe.cpp" \
  -o "$work/probe.exe" -L"$stage/lib" -lminiupnpc -lnatpmp "${SYSTEM_LIBS[@]}" \
  2>"$work/probe.log"; then
  cat "$work/probe.log" >&2
  vh_die "a program does not link against the built libraries (above): their headers and the" \
    "defines ${DEFINES[*]} disagree on how the functions are exported"
fi
echo "Checked: $(grep -c '(const void\*)&' <(tr ',' '\n' <"$work/probe.cpp")) functions link" >&2

{
  echo "$MINIUPNPC ($SUITE)"
  printf '  %s\n' "${MINIUPNPC_FILES[@]}"
  echo "$NATPMP ($SUITE)"
  printf '  %s\n' "${NATPMP_FILES[@]}"
  echo "built with ${defines[*]}"
} >"$stage/SOURCES"
# Only a whole, checked result enters the cache.
mkdir -p "$(dirname "$ROOT")"
rm -rf "$ROOT"
mv "$stage" "$ROOT"
touch "$ROOT/.done"
echo "$ROOT"
