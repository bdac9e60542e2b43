#!/usr/bin/env bash
# Two builds of the Windows release from the same commit give the same bytes: the current commit
# (HEAD; changes not committed are not in it) is cloned twice, into folders whose paths differ in
# length, and tools/package-windows.sh runs in each; the two SHA256SUMS (zip, installer and the
# two executables) and every file of the two release folders must be identical.
#
# Both builds use the compiler cache, which keeps the test to a few minutes: the clones share its
# entries (paths are taken relative to each clone, and ccache hashes only the new side of a prefix
# map), so the objects are compiled once. A source or generated file whose text differs between
# the clones still misses the cache and is compiled in each; what the cache could hide is the
# compiler itself writing a path or a time into an object, which the prefix maps and
# SOURCE_DATE_EPOCH prevent: VH_NO_CCACHE=1 compiles both builds without the cache (about ten
# minutes more on two cores) to check that too.
#
# Needs Qt for Windows in its cache (tools/qt-mingw.sh, about two hours to build): without it the
# test says SKIPPED and passes, as building Qt is the Windows program suite's work.
set -uo pipefail
cd "$(dirname "$0")/.."
source tools/deps.sh

vh_install_deps git || exit 1

QT=$(tools/qt-mingw.sh --prefix)
if [ ! -e "$QT/.vh-complete" ]; then
  echo "SKIPPED: no Qt for Windows in $QT yet (tools/qt-mingw.sh builds it)"
  exit 0
fi

COMMIT=$(git rev-parse HEAD) || exit 1
WORK=$(mktemp -d /tmp/vh-reproducible.XXXXXX) || exit 1
trap 'rm -rf "$WORK"' EXIT

build() {
  local clone=$1
  shift
  local started
  started=$(date +%s)
  git clone -q --no-hardlinks "$PWD" "$clone" && git -C "$clone" checkout -q --detach "$COMMIT" ||
    return 1
  (cd "$clone" && env "$@" CCACHE_BASEDIR="$clone" tools/package-windows.sh >"$clone.log" 2>&1) ||
    { tail -n 30 "$clone.log" >&2; return 1; }
  echo "$(basename "$clone"): built in $(($(date +%s) - started)) s"
  sed 's/^/  /' "$clone/build-winqt/release/SHA256SUMS"
}

FIRST=$WORK/a
SECOND=$WORK/a-second-clone-whose-path-is-longer
cache=()
[ "${VH_NO_CCACHE:-0}" = 1 ] && cache=(CCACHE_DISABLE=1)
build "$FIRST" "${cache[@]}" || { echo "FAIL: the first build failed"; exit 1; }
build "$SECOND" "${cache[@]}" || { echo "FAIL: the second build failed"; exit 1; }

status=0
if ! cmp -s "$FIRST/build-winqt/release/SHA256SUMS" "$SECOND/build-winqt/release/SHA256SUMS"; then
  echo "FAIL: the two builds of $COMMIT differ"
  status=1
fi
# Which files differ, to start looking from.
(cd "$FIRST/build-winqt/release/vesk-holvane" && find . -type f | sort) >"$WORK/files"
while read -r file; do
  cmp -s "$FIRST/build-winqt/release/vesk-holvane/$file" \
    "$SECOND/build-winqt/release/vesk-holvane/$file" || { echo "  differs: $file"; status=1; }
done <"$WORK/files"
diff -rq "$FIRST/build-winqt/release/vesk-holvane" "$SECOND/build-winqt/release/vesk-holvane" |
  grep '^Only' && status=1
[ $status -eq 0 ] && echo "ok: both builds of $COMMIT are identical, byte for byte"
exit $status
