# Sourced by run.sh and test.sh: installs the Debian 12 packages that are missing.
# Every package the build, the program or a test needs is named here, once.
VH_PACKAGES=(
  build-essential cmake pkg-config ccache clang-format
  qt6-base-dev qt6-multimedia-dev libgl-dev qt6-qpa-plugins libqt6multimedia6
  gstreamer1.0-plugins-base
  libgtest-dev libx11-dev libminiupnpc-dev libnatpmp-dev
  xvfb xauth x11-utils fonts-dejavu-core
  pulseaudio pulseaudio-utils
)

vh_install_deps() {
  local missing=()
  local p
  for p in "${VH_PACKAGES[@]}" "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing: ${missing[*]}"
  local sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -q
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
}
