# Sourced by run.sh and test.sh: installs the Debian 12 packages that are missing.
# Every package the build, the program or a test needs is named here, once.
VH_PACKAGES=(
  build-essential cmake pkg-config ccache clang-format
  qt6-base-dev qt6-multimedia-dev libgl-dev qt6-qpa-plugins libqt6multimedia6
  gstreamer1.0-plugins-base
  libgtest-dev libx11-dev libminiupnpc-dev libnatpmp-dev
  xvfb xauth x11-utils xdotool fonts-dejavu-core
  pulseaudio pulseaudio-utils
)

# Compiles at once: one per core, at most 8 (a sanitizer build's clang takes up to 2 GiB, and the
# machines have 24 GiB whatever their cores: 2 on some, 15 on others).
VH_JOBS=${VH_JOBS:-$(n=$(nproc 2>/dev/null || echo 2); echo $((n > 8 ? 8 : n)))}

# How long apt-get waits for another package manager (a desktop's automatic updates run one) to
# let go of the package system's locks before it gives up, in seconds.
VH_APT_LOCK_WAIT=${VH_APT_LOCK_WAIT:-600}

# apt-get ARGS... as root (through sudo otherwise), waiting at most VH_APT_LOCK_WAIT seconds for
# the locks another apt-get or dpkg holds, and saying so. apt 2.6 waits for dpkg's lock when told
# (DPkg::Lock::Timeout; it says "Waiting for cache lock") but gives up at once on the package
# lists' lock (apt-get update) and the downloads' lock (/var/cache/apt/archives/lock): a call
# refused one of those has done nothing yet, so it is made again every 2 s until the time is up.
vh_apt_get() {
  local sudo="" errors status held
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  local deadline=$((SECONDS + VH_APT_LOCK_WAIT))
  errors=$(mktemp) || return 1
  while :; do
    # The messages in English, for the lock's to be recognised; standard error still shown.
    # Braces: the redirection is this shell's own, so $! is tee's and can be waited for.
    {
      $sudo env LC_ALL=C DEBIAN_FRONTEND=noninteractive apt-get -q \
        -o "DPkg::Lock::Timeout=$((deadline > SECONDS ? deadline - SECONDS : 0))" "$@"
    } 2> >(tee "$errors" >&2)
    status=$?
    wait $!  # tee has written all of it
    # `|| true`: no lock named is the usual case, and callers under `set -e` (tools/qt-mingw.sh)
    # would otherwise end right here, after a successful installation.
    held=$(grep -m1 '^E: Could not get lock' "$errors" || true)
    if [ "$status" -eq 0 ] || [ -z "$held" ] || [ "$SECONDS" -ge "$deadline" ]; then
      rm -f "$errors"
      return "$status"
    fi
    echo "Waiting for another package manager (${held#E: }), at most $((deadline - SECONDS)) s more"
    sleep 2
  done
}

# vh_installed PACKAGE: whether dpkg has PACKAGE installed.
vh_installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }

vh_install_deps() {
  local missing=()
  local p
  for p in "${VH_PACKAGES[@]}" "$@"; do
    vh_installed "$p" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing: ${missing[*]}"
  # Lists that could not be refreshed may still hold every missing package.
  vh_apt_get update || echo "apt-get update failed; installing from the package lists as they are"
  vh_apt_get install -y --no-install-recommends "${missing[@]}"
}

# vh_install_coturn [PACKAGE...]: vh_install_deps with Debian's coturn, whose package starts a
# relay server on every address at once where systemd runs (it enables coturn.service, which
# reads /etc/turnserver.conf whatever /etc/default/coturn says). The suites run their own in
# network namespaces, so the service is masked before the package comes: nothing starts, now or
# at boot. Without systemd, /etc/init.d/coturn starts nothing unless TURNSERVER_ENABLED=1 in
# /etc/default/coturn, which the package leaves commented out.
vh_install_coturn() {
  if ! vh_installed coturn && [ -d /run/systemd/system ]; then
    local sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    $sudo systemctl mask coturn.service || return 1
  fi
  vh_install_deps coturn "$@"
}
