#!/usr/bin/env bash
# libminiupnpc and libnatpmp for 64-bit Windows: Debian ships them for Linux only, so they are
# cross-built with mingw-w64 from Debian's own source packages (the same versions the Linux build
# links), as static libraries. The result is cached; the last line printed is its folder (with
# include/ and lib/), for -DVH_ROUTER_PREFIX=.
#   VH_CACHE_DIR   cache root (~/.cache/vesk-holvane)
#
# The source packages are fetched with a package list and state folder of this script's own:
# the machine's apt configuration is never read or changed.
set -euo pipefail
cd "$(dirname "$0")/.."

MINIUPNPC=miniupnpc=2.2.4-1
NATPMP=libnatpmp=20150609-7.1
MIRROR=${VH_DEBIAN_MIRROR:-http://deb.debian.org/debian}
TRIPLET=x86_64-w64-mingw32

# The folder's name carries the versions and a digest of everything that shapes the result.
digest=$( (cat "$0"; echo "$MINIUPNPC $NATPMP"; "$TRIPLET-gcc-posix" --version 2>/dev/null | head -1) |
  sha256sum | cut -c1-12)
ROOT=${VH_CACHE_DIR:-$HOME/.cache/vesk-holvane}/router-libs-${MINIUPNPC#*=}-${NATPMP#*=}-$digest
if [ -e "$ROOT/.done" ]; then
  echo "$ROOT"
  exit 0
fi

source tools/deps.sh
source tools/services.sh
vh_install_deps g++-mingw-w64-x86-64 cmake dpkg-dev >&2

work=$(mktemp -d "${TMPDIR:-/tmp}/vh-router-libs.XXXXXX")
trap 'rm -rf "$work"' EXIT

# fetch SUITE PACKAGE[=VERSION]: the source package into $work/src-SUITE, through a package list
# of its own. Succeeds when at least the upstream tarball arrived (apt checks its digest).
fetch() {
  local suite=$1 package=$2 apt=$work/apt-$1
  mkdir -p "$work/src-$suite"
  vh_private_apt "$apt" "deb-src $MIRROR $suite main" || return 1
  [ -e "$apt/lists/.updated" ] || { apt-get -q "${VH_APT[@]}" update >&2 && touch "$apt/lists/.updated"; }
  (cd "$work/src-$suite" && apt-get -q "${VH_APT[@]}" source --download-only "$package" >&2) || true
  compgen -G "$work/src-$suite/${package%%=*}_*.orig.tar.*" >/dev/null
}

# unpack SUITE PACKAGE: the Debian source tree when every part arrived, else the upstream tarball.
unpack() {
  local suite=$1 package=$2 dir=$work/src-$1
  local dsc
  dsc=$(compgen -G "$dir/${package}_*.dsc" | head -1) || true
  if [ -n "$dsc" ] && (cd "$dir" && dpkg-source -x "$dsc" "$work/$package" >&2 2>/dev/null); then
    return 0
  fi
  mkdir -p "$work/$package"
  tar -xf "$(compgen -G "$dir/${package}_*.orig.tar.*" | grep -v '\.asc$' | head -1)" \
    -C "$work/$package" --strip-components=1
}

echo "Fetching $MINIUPNPC and $NATPMP (Debian sources)" >&2
fetch bookworm "$MINIUPNPC" || { echo "cannot fetch $MINIUPNPC" >&2; exit 1; }
unpack bookworm miniupnpc
# The mirror in use has been seen to lack bookworm's libnatpmp tarball; the next release's
# upstream tarball (same interface) stands in for it then.
used="$MINIUPNPC (bookworm)"
if fetch bookworm "$NATPMP"; then
  unpack bookworm libnatpmp
  used+=", $NATPMP (bookworm)"
elif fetch trixie "${NATPMP%%=*}"; then
  echo "bookworm's $NATPMP is not on $MIRROR; using trixie's upstream tarball" >&2
  unpack trixie libnatpmp
  used+=", $(basename "$(compgen -G "$work/src-trixie/libnatpmp_*.orig.tar.*" | grep -v '\.asc$' | head -1)") (trixie)"
else
  echo "cannot fetch libnatpmp" >&2
  exit 1
fi

toolchain=$work/toolchain.cmake
cat >"$toolchain" <<EOF
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER $TRIPLET-gcc-posix)
set(CMAKE_RC_COMPILER $TRIPLET-windres)
set(CMAKE_FIND_ROOT_PATH /usr/$TRIPLET)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
EOF

stage=$work/prefix
mkdir -p "$stage/include/miniupnpc" "$stage/lib"

# miniupnpc: its own CMake build, static only.
src=$work/miniupnpc
cmake -S "$src" -B "$work/build-miniupnpc" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
  -DCMAKE_BUILD_TYPE=Release -DUPNPC_BUILD_STATIC=ON -DUPNPC_BUILD_SHARED=OFF \
  -DUPNPC_BUILD_TESTS=OFF -DUPNPC_BUILD_SAMPLE=OFF -DCMAKE_INSTALL_PREFIX="$stage" >&2
cmake --build "$work/build-miniupnpc" -j"$VH_JOBS" >&2
cmake --install "$work/build-miniupnpc" >&2

# libnatpmp: three C files; built directly, as its Makefile knows no cross-compiler.
src=$work/libnatpmp
objects=()
for c in natpmp.c getgateway.c wingettimeofday.c; do
  "$TRIPLET-gcc-posix" -O2 -DNATPMP_STATICLIB -DENABLE_STRNATPMPERR -c "$src/$c" \
    -o "$work/${c%.c}.o" >&2
  objects+=("$work/${c%.c}.o")
done
"$TRIPLET-ar" rcs "$stage/lib/libnatpmp.a" "${objects[@]}"
cp "$src/natpmp.h" "$src/declspec.h" "$stage/include/"
[ -e "$src/natpmp_declspec.h" ] && cp "$src/natpmp_declspec.h" "$stage/include/"

echo "$used" >"$stage/SOURCES"
# Only a whole result enters the cache.
mkdir -p "$(dirname "$ROOT")"
rm -rf "$ROOT"
mv "$stage" "$ROOT"
touch "$ROOT/.done"
echo "$ROOT"
