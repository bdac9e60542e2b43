# Sourced by test.sh: the services that the tests need, each started here and ended by its PID.
VH_SERVICE_PIDS=()
VH_SERVICE_DIRS=()

vh_stop_services() {
  local pid
  for pid in "${VH_SERVICE_PIDS[@]}"; do
    kill "$pid" 2>/dev/null || true
  done
  for pid in "${VH_SERVICE_PIDS[@]}"; do
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$pid" 2>/dev/null || true
  done
  VH_SERVICE_PIDS=()
  local d
  for d in "${VH_SERVICE_DIRS[@]}"; do rm -rf "$d"; done
  VH_SERVICE_DIRS=()
}

# An X server for the tests that need a real one (window titles, screenshots); sets DISPLAY.
vh_start_xvfb() {
  local n
  for n in $(seq 90 120); do
    [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] || break
  done
  Xvfb ":$n" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
  VH_SERVICE_PIDS+=($!)
  export DISPLAY=":$n"
  for _ in $(seq 100); do
    xdpyinfo >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  echo "Xvfb did not start" >&2
  return 1
}
