#!/usr/bin/env bash
# Makes the Debian package of the program with CPack:
#   tools/package-deb.sh     ->  build/packages/vesk-holvane_<version>_amd64.deb
# Reuses the Release build in build/ (or VH_BUILD_DIR) and builds only what the package holds.
# The last line printed is the package's path.
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/deps.sh
# dpkg-shlibdeps (dpkg-dev) computes the dependencies; CPack finds the executables with file.
vh_install_deps dpkg-dev file

BUILD=${VH_BUILD_DIR:-build}
cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr >/dev/null
cmake --build "$BUILD" -j"$VH_JOBS" --target vesk-holvane vesk-holvane-senha vesk-holvane-som vh_package_files
rm -f "$BUILD"/packages/vesk-holvane_*.deb
(cd "$BUILD" && cpack -G DEB >/dev/null)
package=("$BUILD"/packages/vesk-holvane_*_amd64.deb)
[ -f "${package[0]}" ] || { echo "cpack made no package" >&2; exit 1; }
realpath "${package[0]}"
