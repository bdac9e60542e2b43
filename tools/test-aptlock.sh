#!/usr/bin/env bash
# Set-up while another package manager runs (a desktop's automatic updates): vh_install_deps
# (tools/deps.sh, used by run.sh, test.sh and every tools/ script) installs a small missing
# package while a stand-in holds the package system's locks as apt-get and dpkg take them (POSIX
# record locks, as apt's own). It must wait, say that it waits, and install the package once the
# locks are let go; locks that stay held longer than VH_APT_LOCK_WAIT make it give up within that
# bound, saying why. The package is removed again; nothing else on the machine changes.
# Needs root, apt and Debian's mirrors; SKIPPED, failing nothing, where it cannot run.
#   VH_APT_TEST_PACKAGE   the package installed and removed (hello: 60 kB, needs only libc6)
set -uo pipefail
cd "$(dirname "$0")/.."
source tools/testlib.sh

PACKAGE=${VH_APT_TEST_PACKAGE:-hello}
LISTS=/var/lib/apt/lists/lock
ARCHIVES=/var/cache/apt/archives/lock
DPKG=(/var/lib/dpkg/lock-frontend /var/lib/dpkg/lock)

if [ "$(id -u)" -ne 0 ] || ! command -v apt-get >/dev/null || ! command -v python3 >/dev/null; then
  echo "SKIPPED: needs root, apt-get and python3; the package-lock test did not run"
  exit 0
fi
installed() { vh_installed "$PACKAGE"; }
if installed; then
  echo "SKIPPED: $PACKAGE is installed already, and the test installs a missing package;" \
    "the package-lock test did not run"
  exit 0
fi

WORK=$(mktemp -d /tmp/vh-aptlock-test.XXXXXX)
HOLDER=
SETUP=
vh_on_exit 'rm -rf "$WORK"'
vh_on_exit 'installed && VH_APT_LOCK_WAIT=120 vh_apt_get remove -y "$PACKAGE" >/dev/null'
vh_on_exit 'vh_end_held HOLDER 30'
vh_on_exit '[ -z "$SETUP" ] || kill "$SETUP" 2>/dev/null'

# hold_locks FILE...: the files' locks, taken as apt does (fcntl write locks on the whole file),
# until vh_end_held HOLDER; returns once they are held.
hold_locks() {
  python3 -c '
import fcntl, sys, time
files = [open(p, "a") for p in sys.argv[1:]]
for f in files:
    fcntl.lockf(f, fcntl.LOCK_EX | fcntl.LOCK_NB)
print("held", flush=True)
time.sleep(600)
' "$@" >"$WORK/holder.out" 2>&1 &
  HOLDER=$!
  for _ in $(seq 50); do
    grep -q held "$WORK/holder.out" && return 0
    kill -0 "$HOLDER" 2>/dev/null || break
    sleep 0.1
  done
  echo "could not take the locks: $(cat "$WORK/holder.out")"
  return 1
}

failures=0

# The lists fresh beforehand, so that a case's time is the locks' and the download's.
vh_apt_get update >"$WORK/update.log" 2>&1 ||
  { cat "$WORK/update.log"; echo "SKIPPED: apt-get update fails without any lock held (no mirror?);" \
    "the package-lock test did not run"; exit 0; }

# wait_for SECONDS COMMAND...: polls COMMAND every 0.2 s until it succeeds or the time is up.
wait_for() {
  local limit=$(($1 * 5))
  shift
  for _ in $(seq "$limit"); do "$@" && return 0; sleep 0.2; done
  return 1
}
running() { kill -0 "$SETUP" 2>/dev/null; }
ended() { ! running; }
says_it_waits() { grep -q 'Waiting for' "$WORK/$NAME.log"; }
says_it_waits_or_ended() { says_it_waits || ended; }

# one_case NAME LIMIT OUTCOME FILE...: vh_install_deps with VH_APT_LOCK_WAIT=LIMIT while the
# FILEs' locks are held. "installed": once it says it waits, the locks are kept 3 s more (it must
# still be waiting), then let go, and it must install the package. "gave up": the locks are
# never let go, and it must fail on its own, saying which lock, within its bound (one LIMIT for
# the lists, one for the installation).
one_case() {
  NAME=$1
  local limit=$2 outcome=$3
  shift 3
  echo "--- $NAME"
  hold_locks "$@" || { vh_fail "$NAME: the stand-in could not take the locks"; return; }
  local started=$SECONDS
  # Under `set -e`, as tools/qt-mingw.sh and the packaging scripts call it.
  (set -e; VH_APT_LOCK_WAIT=$limit vh_install_deps "$PACKAGE") >"$WORK/$NAME.log" 2>&1 &
  SETUP=$!
  wait_for 120 says_it_waits_or_ended
  if ! says_it_waits; then
    vh_fail "$NAME: no line said that it waits"
  elif [ "$outcome" = installed ]; then
    sleep 3
    running && ! installed || vh_fail "$NAME: it did not keep waiting while the locks were held"
    vh_end_held HOLDER 30
  fi
  wait_for $((2 * limit + 60)) ended || { vh_fail "$NAME: still running after $((SECONDS - started)) s"; kill "$SETUP"; }
  local status=0
  wait "$SETUP" || status=$?
  echo "$NAME: vh_install_deps returned $status after $((SECONDS - started)) s"
  vh_end_held HOLDER 30
  if [ "$outcome" = installed ]; then
    [ "$status" -eq 0 ] && installed || vh_fail "$NAME: $PACKAGE was not installed"
  else
    [ "$status" -ne 0 ] && ! installed || vh_fail "$NAME: it did not give up"
    grep -q 'Could not get lock' "$WORK/$NAME.log" || vh_fail "$NAME: it did not say which lock"
  fi
  grep '^Waiting for' "$WORK/$NAME.log" | head -2 | sed 's/^/  said: /'
  [ "$failures" -eq 0 ] || sed 's/^/  /' "$WORK/$NAME.log"
  if installed; then vh_apt_get remove -y "$PACKAGE" >/dev/null 2>&1 || vh_fail "$NAME: could not remove $PACKAGE"; fi
}

one_case "apt-get update running" 120 installed "$LISTS"
one_case "packages being downloaded and installed" 120 installed "$ARCHIVES" "${DPKG[@]}"
one_case "locks held past the limit" 5 "gave up" "$LISTS" "$ARCHIVES" "${DPKG[@]}"

if [ "$failures" -ne 0 ]; then
  echo "package locks: $failures check(s) failed"
  exit 1
fi
echo "package locks: all cases passed"
