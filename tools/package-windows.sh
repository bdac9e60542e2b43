#!/usr/bin/env bash
# The Windows release: cross-builds the program with Qt for Windows (tools/qt-mingw.sh builds that
# Qt once, or finds it in its cache) and makes the folder a player unpacks and runs, and its zip:
#
#   tools/package-windows.sh
#
# gives build-winqt/release/vesk-holvane/ and, beside it, vesk-holvane-<version>-windows-x64.zip,
# the installer vesk-holvane-<version>-windows-x64-setup.exe (NSIS, packaging/windows/installer.nsi)
# and SHA256SUMS. The folder holds the two executables, the Qt DLLs and the plugins they load, the
# compiler's runtime DLLs, the licences, where Qt's sources come from, and LEIA-ME.txt on how to
# start. Nothing outside the folder is needed on Windows.
#
# Two builds of one commit give the same bytes, wherever the clone is and whenever it is built:
# every time stamp is the commit's (SOURCE_DATE_EPOCH, which also reaches rcc through the build),
# source and build paths are mapped away, the linker writes no time stamp, strip keeps each file's
# own, and the zip and the installer take the files in sorted order.
#   VH_WINQT_BUILD_DIR   build folder (build-winqt)
#   SOURCE_DATE_EPOCH    the release's time (the commit's time by default)
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/deps.sh

vh_install_deps g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 ninja-build python3 nsis git

if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  SOURCE_DATE_EPOCH=$(git log -1 --format=%ct 2>/dev/null) ||
    { echo "not a git clone: set SOURCE_DATE_EPOCH to the release's time" >&2; exit 1; }
fi
export SOURCE_DATE_EPOCH

BUILD=${VH_WINQT_BUILD_DIR:-build-winqt}
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$PWD}
QT=$(tools/qt-mingw.sh | tail -n 1)
[ -e "$QT/.vh-complete" ] || { echo "no Qt for Windows" >&2; exit 1; }

# The home router's libraries (libminiupnpc, libnatpmp), cross-built once and cached; linked
# statically, so the release folder needs no DLL of theirs.
ROUTER=$(tools/build-router-libs.sh | tail -n 1)
[ -n "$ROUTER" ] || { echo "no router libraries for Windows" >&2; exit 1; }

started=$(date +%s)
PREFIX=$(realpath -m "$BUILD/wineprefix")
# __FILE__ and any other path the compiler keeps name the clone as "." and the build folder as
# "build" (GCC tries the last map first, so a build folder inside the clone is mapped as itself).
# The linker's PE time stamp is 0: the time of the link would make every build's bytes differ.
PATH_MAPS="-ffile-prefix-map=$PWD=. -ffile-prefix-map=$(realpath -m "$BUILD")=build"
"$QT/bin/qt-cmake" -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVH_BENCH=OFF \
  -DVH_ROUTER=ON "-DVH_ROUTER_PREFIX=$ROUTER" \
  "-DCMAKE_CXX_FLAGS=$PATH_MAPS" "-DCMAKE_C_FLAGS=$PATH_MAPS" \
  -DCMAKE_EXE_LINKER_FLAGS=-Wl,--no-insert-timestamp -DCMAKE_MODULE_LINKER_FLAGS=-Wl,--no-insert-timestamp \
  "-DCMAKE_CROSSCOMPILING_EMULATOR=$PWD/tests/windows/wine-run.sh;$PREFIX" >/dev/null
cmake --build "$BUILD" -j"$VH_JOBS" --target vesk-holvane vesk-holvane-senha
echo "Windows program built in $(($(date +%s) - started)) s" >&2

VERSION=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$BUILD/CMakeCache.txt")
NAME=vesk-holvane
OUT=$BUILD/release
DIR=$OUT/$NAME
rm -rf "$DIR" "$DIR.partial"
mkdir -p "$DIR.partial"
STRIP=x86_64-w64-mingw32-strip
RUNTIME_DIRS=(/usr/lib/gcc/x86_64-w64-mingw32/12-posix /usr/x86_64-w64-mingw32/lib)

# The sound module (vesk-holvane-som.dll, loaded at the first clip) beside the program.
cp "$BUILD/vesk-holvane.exe" "$BUILD/vesk-holvane-senha.exe" "$BUILD/vesk-holvane-som.dll" \
  "$DIR.partial/"
# The plugins Qt loads at run time (window system, style, sound, the icon format); every DLL they
# and the executables import is then found by walking their import tables.
for plugin in platforms/qwindows.dll styles/qwindowsvistastyle.dll \
  multimedia/windowsmediaplugin.dll imageformats/qico.dll; do
  mkdir -p "$DIR.partial/$(dirname "$plugin")"
  cp "$QT/plugins/$plugin" "$DIR.partial/$plugin"
done
imports() { x86_64-w64-mingw32-objdump -p "$1" | sed -n 's/^\s*DLL Name: //p'; }
pending=("$DIR.partial"/*.exe "$DIR.partial"/*.dll "$DIR.partial"/*/*.dll)
while [ ${#pending[@]} -gt 0 ]; do
  file=${pending[0]}
  pending=("${pending[@]:1}")
  while read -r dll; do
    [ -e "$DIR.partial/$dll" ] && continue
    for dir in "$QT/bin" "${RUNTIME_DIRS[@]}"; do
      if [ -e "$dir/$dll" ]; then
        cp "$dir/$dll" "$DIR.partial/$dll"
        pending+=("$DIR.partial/$dll")
        break
      fi
    done
    # Anything else is Windows' own (KERNEL32.dll, USER32.dll, ...).
  done < <(imports "$file")
done
# strip writes the time of the strip into a PE file's header (SOURCE_DATE_EPOCH when set, through
# Debian's binutils), so each file is given its own time stamp back: the Qt and runtime DLLs then
# come out the same in every release (antivirus programs know them by their hashes), and ours
# keep the linker's 0.
pe_time_stamp() { # the field 8 bytes into the PE header, whose offset is at 0x3c
  local header
  header=$(od -An -tu4 -j60 -N4 "$1" | tr -d ' ')
  od -An -tu4 -j$((header + 8)) -N4 "$1" | tr -d ' '
}
find "$DIR.partial" -name '*.exe' -o -name '*.dll' | while read -r f; do
  SOURCE_DATE_EPOCH=$(pe_time_stamp "$f") "$STRIP" --strip-unneeded "$f"
done

# Licences: Qt's (LGPL 3, taken as shared DLLs), the compiler runtime's and the program's notes.
mkdir -p "$DIR.partial/licencas"
cp -r "$QT/licenses/." "$DIR.partial/licencas/qt/"
cp "$QT/SOURCES.txt" "$DIR.partial/licencas/qt/FONTES.txt"
cp /usr/share/doc/gcc-mingw-w64-base/copyright "$DIR.partial/licencas/gcc-runtime.txt"
cp /usr/share/doc/mingw-w64-common/copyright "$DIR.partial/licencas/mingw-w64.txt"

# The player's notes, in Windows-1252 with CRLF line ends, as Notepad reads them anywhere.
python3 - "$DIR.partial/LEIA-ME.txt" "$VERSION" <<'EOF'
import sys
path, version = sys.argv[1:3]
text = f"""Vesk Holvane {version} para Windows
==============================

Lobby e lançador de partidas em rede do Duke Nukem 3D (duke3d_w32.exe).

Como começar
------------
1. Com o instalador (vesk-holvane-{version}-windows-x64-setup.exe), o programa vai
   para a sua pasta %LOCALAPPDATA%\\Programs\\Vesk Holvane, com um atalho no menu
   Iniciar; não é preciso ser administrador. Com o zip, descompacte esta pasta
   inteira num lugar onde você possa gravar, por exemplo C:\\Jogos\\VeskHolvane
   (não em "Arquivos de Programas"). Nos dois casos as configurações ficam no
   arquivo ruzazezu.ini, ao lado do programa.
2. Abra o Vesk Holvane (vesk-holvane.exe). Na primeira vez ele pede o seu
   apelido e a pasta do jogo, a que tem o duke3d_w32.exe e os mapas (*.MAP).
3. Para criar uma partida clique em HOST; para entrar na de outro jogador,
   digite o endereço IP dele ao lado de JOIN e clique em JOIN.
4. Deixe passar no firewall a porta TCP 8501 (o lobby) e a porta 8500 do jogo.

A senha dos apelidos reservados ("vesk", "duke", "DukeNukem") é definida com
vesk-holvane-senha.exe, que fica na mesma pasta.

Tudo o que o programa precisa está nesta pasta. Para remover uma instalação,
use "Aplicativos e recursos" do Windows: as suas configurações podem ficar.

Licenças
--------
O programa usa o Qt 6.4.2 como DLLs (licença LGPL versão 3) e as bibliotecas
de execução do compilador MinGW-w64 (GCC). Os textos das licenças e a origem
dos códigos-fonte do Qt estão na pasta "licencas".
"""
with open(path, "wb") as f:
    f.write(text.replace("\n", "\r\n").encode("cp1252"))
EOF

# The installer stores each file's time and sets it when installing: the commit's time, as in the zip.
find "$DIR.partial" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
mv "$DIR.partial" "$DIR"
ZIP=$OUT/$NAME-$VERSION-windows-x64.zip
SETUP=$OUT/$NAME-$VERSION-windows-x64-setup.exe
rm -f "$ZIP" "$SETUP" "$OUT/SHA256SUMS"
python3 tools/release-files.py zip "$DIR" "$ZIP" "$SOURCE_DATE_EPOCH"
python3 tools/release-files.py nsis "$DIR" "$BUILD/installer-files.nsh"
makensis -V2 -INPUTCHARSET UTF8 "-DVERSION=$VERSION" "-DFILES=$(realpath "$BUILD/installer-files.nsh")" \
  "-DICON=$PWD/assets/icon.ico" "-DOUTFILE=$(realpath -m "$SETUP.partial")" \
  packaging/windows/installer.nsi >&2
mv "$SETUP.partial" "$SETUP"
(cd "$OUT" && sha256sum "$(basename "$ZIP")" "$(basename "$SETUP")" "$NAME/vesk-holvane.exe" \
  "$NAME/vesk-holvane-senha.exe" >SHA256SUMS)
echo "Release folder: $DIR ($(du -sm "$DIR" | cut -f1) MB), zip: $ZIP ($(du -sm "$ZIP" | cut -f1) MB)," \
  "installer: $SETUP ($(du -sm "$SETUP" | cut -f1) MB)" >&2
cat "$OUT/SHA256SUMS" >&2
echo "$ZIP"
