#!/usr/bin/env bash
# Qt 6.4.2 for 64-bit Windows (x86_64-w64-mingw32, posix threads), built from Debian 12's own
# source packages with Debian's mingw-w64: qtbase, qtshadertools (qtmultimedia needs it) and
# qtmultimedia, only the parts the program uses, as shared DLLs.
#
#   tools/qt-mingw.sh            builds it unless it is already in the cache; prints the prefix
#                                (the last line of the output) and exits 0 when it is there
#   tools/qt-mingw.sh --prefix   prints the prefix the current recipe installs into, builds nothing
#
# The result lives outside the clone, in one folder per thing built under the cache root
#   ${VH_CACHE_DIR:-$HOME/.cache/vesk-holvane}/qt-6.4.2-mingw-<digest>
# where the digest covers the source versions, the compiler, the host Qt, the configure options and
# the source fixes below; a folder without its `.vh-complete` stamp (a killed build) is never used
# and is built afresh. Sources and build trees go to <cache root>/work/ and are removed afterwards.
# The host's moc, rcc, uic and qsb (Debian's Qt 6.4.2) serve as host tools through QT_HOST_PATH.
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/deps.sh
source tools/services.sh

QT_VERSION=6.4.2
# The exact Debian source versions: a different one would be a different Qt.
SOURCES=(qt6-base=6.4.2+dfsg-10 qt6-shadertools=6.4.2-1 qt6-multimedia=6.4.2-5)
# And each one's .dsc by its SHA-256, in the same order: the .dsc holds the digests of the
# tarballs, which dpkg-source checks when it unpacks them. A mirror that serves anything else
# stops the build before it starts.
SOURCE_PINS=(
  "1b4b5c8610a553d4211fa81e268b1a3b0a6339ae5444fdb7e60d7616da651970 qt6-base_6.4.2+dfsg-10.dsc"
  "45d0e1088d42b1ded0bba43dd5b35455920d90374bf615f07b5e790576d35e97 qt6-shadertools_6.4.2-1.dsc"
  "5f24223b37594895e9b88e4bbac618a5a8159827365f307a879898cb30a2c95c qt6-multimedia_6.4.2-5.dsc"
)
# Wine's tablet headers (below), from this one package.
WINE_DEV=libwine-dev=8.0~repack-4
WINE_DEV_PIN="7f9616b192c9c31894b5cd267704c9e4ca7688847d87d22492fd764287f695d5 libwine-dev_8.0~repack-4_amd64.deb"
TRIPLET=x86_64-w64-mingw32
SYSROOT=/usr/$TRIPLET

CACHE_ROOT=${VH_CACHE_DIR:-$HOME/.cache/vesk-holvane}
JOBS=${VH_QT_JOBS:-$VH_JOBS}

# Only what the program uses: Core, Gui, Widgets, Network (Schannel for TLS, no OpenSSL), Test,
# Concurrent (Qt Multimedia's Windows plugin includes one of its headers, and switching it on
# later rebuilds nearly all of qtbase); the bundled image and font libraries; no OpenGL, D-Bus,
# SQL, printing, XML or ICU.
QTBASE_OPTIONS=(
  -release -shared -nomake examples -nomake tests
  -no-opengl -no-dbus -no-direct2d -no-icu -no-glib -no-pkg-config
  -qt-zlib -qt-pcre -qt-libpng -no-libjpeg -qt-freetype -qt-harfbuzz -qt-doubleconversion
  -no-feature-sql -no-feature-printsupport -no-feature-xml -no-openssl -schannel
)
# No FFmpeg (not in the sysroot) and no spatial audio; the Windows Media Foundation libraries are
# named, since Qt's finder looks for them under the Windows SDK's names.
MULTIMEDIA_OPTIONS=(
  -DFEATURE_spatialaudio=OFF -DFEATURE_ffmpeg=OFF
  -DWMF_MF_LIBRARY=$SYSROOT/lib/libmf.a
  -DWMF_MFUUID_LIBRARY=$SYSROOT/lib/libmfuuid.a
  -DWMF_MFPLAT_LIBRARY=$SYSROOT/lib/libmfplat.a
  -DWMF_MFCORE_LIBRARY=$SYSROOT/lib/libmfcore.a
  -DWMF_PROPSYS_LIBRARY=$SYSROOT/lib/libpropsys.a
)

# The toolchain file Qt's CMake files keep referring to: it is written into the prefix itself, so
# the installed Qt does not depend on any clone.
toolchain_text() {
  cat <<EOF
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER /usr/bin/$TRIPLET-gcc-posix)
set(CMAKE_CXX_COMPILER /usr/bin/$TRIPLET-g++-posix)
set(CMAKE_RC_COMPILER /usr/bin/$TRIPLET-windres)
set(CMAKE_FIND_ROOT_PATH $SYSROOT)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
EOF
}

# Replaces one exact text in a file, and fails when the text is not there (the sources changed).
replace_once() {
  local file=$1 from=$2 to=$3
  python3 - "$file" "$from" "$to" <<'EOF'
import sys
path, old, new = sys.argv[1:4]
text = open(path, encoding="utf-8").read()
if text.count(old) != 1:
    sys.exit(f"{path}: expected one {old!r}, found {text.count(old)}")
open(path, "w", encoding="utf-8").write(text.replace(old, new))
EOF
}

# What Debian's repacked sources need before they build for Windows.
fix_qtbase() {
  local src=$1
  # The +dfsg tarball drops src/3rdparty/wintab, whose two headers the Windows platform plugin
  # includes for tablet input. Wine's LGPL headers declare the same API (libwine-dev, unpacked,
  # not installed); they expect windows.h first, the calling convention macro API and Wine's
  # macros that pick the A or W name of a type.
  mkdir -p "$src/src/3rdparty/wintab"
  cp "$WORK/wine-dev/usr/include/wine/wine/windows/pktdef.h" "$src/src/3rdparty/wintab/pktdef.h"
  {
    printf '#pragma once\n#include <windows.h>\n#ifndef API\n#define API WINAPI\n#endif\n'
    printf '#ifndef WINELIB_NAME_AW\n#ifdef UNICODE\n#define WINELIB_NAME_AW(name) name##W\n'
    printf '#else\n#define WINELIB_NAME_AW(name) name##A\n#endif\n#endif\n'
    printf '#ifndef DECL_WINELIB_TYPE_AW\n'
    printf '#define DECL_WINELIB_TYPE_AW(type) typedef WINELIB_NAME_AW(type) type;\n#endif\n'
    cat "$WORK/wine-dev/usr/include/wine/wine/windows/wintab.h"
  } >"$src/src/3rdparty/wintab/wintab.h"
  # The DirectWrite font database is only built along with Direct2D, which mingw's headers do not
  # carry in full; without Direct2D the plugin must choose the GDI font database.
  replace_once "$src/src/plugins/platforms/windows/qwindowsintegration.cpp" \
    $'#if QT_CONFIG(directwrite3)\n        if (d->m_options & QWindowsIntegration::FontDatabaseDirectWrite)' \
    $'#if QT_CONFIG(directwrite3) && QT_CONFIG(direct2d)\n        if (d->m_options & QWindowsIntegration::FontDatabaseDirectWrite)'
}

fix_qtmultimedia() {
  local src=$1
  # QSystemLibrary appends ".dll" itself: "Mfplat.dll" would be looked for as Mfplat.dll.dll, and
  # without it no format other than the device's own opens.
  replace_once "$src/src/multimedia/windows/qwindowsmediafoundation_p.h" \
    'm_mfplat(QStringLiteral("Mfplat.dll"))' 'm_mfplat(QStringLiteral("Mfplat"))'
}

# The Windows SDK's header names with capitals, as qtmultimedia includes them; mingw's are in
# lower case. A folder of links, added to the include path.
CAPITAL_HEADERS=(Mfidl.h Mferror.h Mfreadwrite.h Wmcodecdsp.h InitGuid.h Dbt.h
  Functiondiscoverykeys_devpkey.h)

recipe() {
  printf '%s\n' "$QT_VERSION" "${SOURCES[@]}" "${SOURCE_PINS[@]}" "$WINE_DEV_PIN" \
    "${QTBASE_OPTIONS[@]}" "${MULTIMEDIA_OPTIONS[@]}" \
    "${CAPITAL_HEADERS[@]}"
  toolchain_text
  declare -f replace_once fix_qtbase fix_qtmultimedia build_all
  dpkg-query -W -f='${Package} ${Version}\n' g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev \
    qt6-base-dev-tools qt6-shadertools-dev 2>/dev/null || true
}

PACKAGES=(g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev ninja-build cmake dpkg-dev python3
  qt6-base-dev qt6-base-dev-tools qt6-shadertools-dev qt6-shader-baker xz-utils)

build_all() {
  local base=$WORK/src/qtbase shader=$WORK/src/qtshadertools mm=$WORK/src/qtmultimedia

  # qtbase: configured for the target, Debian's host Qt as host tools.
  mkdir -p "$WORK/build/qtbase"
  (cd "$WORK/build/qtbase" &&
    "$base/configure" -prefix "$PREFIX" -qt-host-path /usr "${QTBASE_OPTIONS[@]}" -- -G Ninja \
      -DCMAKE_TOOLCHAIN_FILE="$PREFIX/mingw-toolchain.cmake" \
      -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
      -DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  cmake --build "$WORK/build/qtbase" --parallel "$JOBS"
  cmake --install "$WORK/build/qtbase"

  # Later modules through the installed prefix's own configure script.
  mkdir -p "$WORK/build/qtshadertools"
  (cd "$WORK/build/qtshadertools" &&
    "$PREFIX/bin/qt-configure-module" "$shader" -- \
      -DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  cmake --build "$WORK/build/qtshadertools" --parallel "$JOBS"
  cmake --install "$WORK/build/qtshadertools"

  mkdir -p "$WORK/caps"
  local h
  for h in "${CAPITAL_HEADERS[@]}"; do
    ln -sf "$SYSROOT/include/${h,,}" "$WORK/caps/$h"
  done
  # One source includes Qt's <QUrl.h>, which exists only as <QUrl>.
  ln -sf "$PREFIX/include/QtCore/qurl.h" "$WORK/caps/QUrl.h"
  mkdir -p "$WORK/build/qtmultimedia"
  (cd "$WORK/build/qtmultimedia" &&
    "$PREFIX/bin/qt-configure-module" "$mm" -- "${MULTIMEDIA_OPTIONS[@]}" \
      "-DCMAKE_CXX_FLAGS=-I$WORK/caps" "-DCMAKE_C_FLAGS=-I$WORK/caps" \
      -DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  cmake --build "$WORK/build/qtmultimedia" --parallel "$JOBS"
  cmake --install "$WORK/build/qtmultimedia"
}

DIGEST=$(recipe | sha256sum | cut -c1-12)
PREFIX=$CACHE_ROOT/qt-$QT_VERSION-mingw-$DIGEST
if [ "${1:-}" = --prefix ]; then
  echo "$PREFIX"
  exit 0
fi
if [ -e "$PREFIX/.vh-complete" ]; then
  echo "$PREFIX"
  exit 0
fi

vh_install_deps "${PACKAGES[@]}" ccache
# The digest read the compilers' versions: installing them may have changed it.
DIGEST=$(recipe | sha256sum | cut -c1-12)
PREFIX=$CACHE_ROOT/qt-$QT_VERSION-mingw-$DIGEST

mkdir -p "$CACHE_ROOT"
# One build at a time per cache root; a second caller waits and then finds the result.
exec 9>"$CACHE_ROOT/.qt-mingw.lock"
flock 9
if [ -e "$PREFIX/.vh-complete" ]; then
  echo "$PREFIX"
  exit 0
fi

started=$(date +%s)
# A fixed work folder (not named after the digest), so that a rebuild after a change to the recipe
# finds its unchanged objects in ccache.
WORK=$CACHE_ROOT/work/qt-$QT_VERSION-mingw
rm -rf "$WORK" "$PREFIX"
mkdir -p "$WORK/src" "$PREFIX"
# Depend mode: a compile that misses the cache is not preprocessed a second time for its key.
export CCACHE_BASEDIR=$WORK CCACHE_DEPEND=1
export CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
toolchain_text >"$PREFIX/mingw-toolchain.cmake"

# Debian's sources through a list and state folder of our own: the machine's apt set-up is
# neither read nor changed.
DEBIAN="[signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian bookworm main"
vh_private_apt "$WORK/apt" "deb $DEBIAN" "deb-src $DEBIAN" || exit 1
APT=("${VH_APT[@]}")
apt-get "${APT[@]}" update -q
for i in "${!SOURCES[@]}"; do
  vh_debian_source "$WORK/src" "${SOURCES[$i]}" "${SOURCE_PINS[$i]}" ||
    vh_die "cannot build Qt for Windows"
done
(cd "$WORK" && apt-get "${APT[@]}" download -q "$WINE_DEV") &&
  vh_pinned "$WORK/${WINE_DEV_PIN#* }" "${WINE_DEV_PIN%% *}" &&
  dpkg-deb -x "$WORK/${WINE_DEV_PIN#* }" "$WORK/wine-dev" ||
  vh_die "cannot take Wine's headers from $WINE_DEV"
mv "$WORK/src/qt6-base" "$WORK/src/qtbase"
mv "$WORK/src/qt6-shadertools" "$WORK/src/qtshadertools"
mv "$WORK/src/qt6-multimedia" "$WORK/src/qtmultimedia"

fix_qtbase "$WORK/src/qtbase"
fix_qtmultimedia "$WORK/src/qtmultimedia"

build_all

# Where the sources come from, for the release folder's notes.
{
  echo "Qt $QT_VERSION for x86_64-w64-mingw32, built from Debian 12 (bookworm) source packages:"
  printf '  %s\n' "${SOURCES[@]}"
  echo "whose .dsc files have these SHA-256 digests:"
  printf '  %s\n' "${SOURCE_PINS[@]}"
  echo "from http://deb.debian.org/debian (also at https://sources.debian.org/)."
  echo "Changes made to build them for Windows: see tools/qt-mingw.sh in the program's sources."
} >"$PREFIX/SOURCES.txt"
mkdir -p "$PREFIX/licenses"
cp "$WORK/src/qtbase/LICENSES/"*.txt "$PREFIX/licenses/" 2>/dev/null || true
cp "$WORK/src/qtbase/debian/copyright" "$PREFIX/licenses/qtbase-copyright.txt"
cp "$WORK/src/qtmultimedia/debian/copyright" "$PREFIX/licenses/qtmultimedia-copyright.txt"
cp "$WORK/src/qtshadertools/debian/copyright" "$PREFIX/licenses/qtshadertools-copyright.txt"

# Only a whole result enters the cache: every library and plugin the release takes from it, each a
# 64-bit Windows DLL.
for f in bin/Qt6Core.dll bin/Qt6Gui.dll bin/Qt6Widgets.dll bin/Qt6Network.dll bin/Qt6Multimedia.dll \
  bin/Qt6Test.dll plugins/platforms/qwindows.dll plugins/styles/qwindowsvistastyle.dll \
  plugins/multimedia/windowsmediaplugin.dll plugins/imageformats/qico.dll; do
  "$TRIPLET-objdump" -f "$PREFIX/$f" 2>/dev/null | grep -q 'file format pei-x86-64' ||
    vh_die "the build gave no 64-bit Windows $f; not cached"
done
[ -e "$PREFIX/lib/cmake/Qt6/Qt6Config.cmake" ] ||
  vh_die "the build gave no lib/cmake/Qt6; not cached"
touch "$PREFIX/.vh-complete"
rm -rf "$WORK"
echo "Qt for Windows built in $(($(date +%s) - started)) s" >&2
echo "$PREFIX"
