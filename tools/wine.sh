# Sourced by the Windows suites: Wine's environment, its end, and the Wine prefix.

# vh_wine_env PREFIX: Wine's environment for a 64-bit prefix at PREFIX, quiet, with no .NET or
# Gecko installer prompts and no menu entries written into the user's home.
vh_wine_env() {
  export WINEPREFIX=$1 WINEARCH=win64 WINEDEBUG=-all LANG=C.UTF-8
  export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
}

# vh_wine_stop: the prefix's wineserver and the session's processes ended, bounded.
vh_wine_stop() { timeout 30 wineserver -k 2>/dev/null || true; }

# The Wine prefix named by WINEPREFIX, made once and kept with the build (remove it to start
# afresh), with no crash dialog that nobody would close.
#   vh_wine_prefix LOG-FOLDER [KEY VALUE-NAME DATA]...
# Each further three words are one more registry setting of the prefix.
vh_wine_prefix() {
  local logs=$1
  shift
  [ -e "$WINEPREFIX/.vh-ready" ] && return 0
  local started
  started=$(vh_seconds)
  rm -rf "$WINEPREFIX"
  mkdir -p "$logs"
  # Wine's notes (among them a missing 32-bit loader, which nothing here needs) go to a log.
  timeout 300 wineboot -i >"$logs/wineboot.log" 2>&1 ||
    { cat "$logs/wineboot.log" >&2; echo "wineboot failed" >&2; return 1; }
  timeout 60 wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f \
    >/dev/null || return 1
  while [ $# -ge 3 ]; do
    timeout 60 wine reg add "$1" /v "$2" /d "$3" /f >/dev/null || return 1
    shift 3
  done
  # The settings are read when the server starts.
  timeout 60 wineserver -k
  timeout 60 wineserver -w
  touch "$WINEPREFIX/.vh-ready"
  echo "Wine prefix: $(vh_took "$started")"
}
