#!/usr/bin/env bash
# The layers' include check (cmake/checklayer.cmake) against a throw-away tree: each include that
# goes up or sideways, however it is written, stops it with a line naming the file; the includes
# the arrows allow pass. (The repository's own folders are checked by every build.)
# The check is a CMake script run by the machine that builds, the same for the Windows
# cross-builds: there is nothing of it to run under Wine.
set -uo pipefail
cd "$(dirname "$0")/.."

work=$(mktemp -d /tmp/vh-layers.XXXXXX) || exit 1
trap 'rm -rf "$work"' EXIT
status=0

# check FOLDER SEES LINE: runs the check on a tree whose FOLDER/x.cpp holds LINE.
check() {
  rm -rf "$work/tree" && mkdir -p "$work/tree/$1"
  printf '%s\n' '#include "base/text.h"' "$3" 'int x;' >"$work/tree/$1/x.cpp"
  cmake -DVH_ROOT="$work/tree" -DVH_FOLDER="$1" -DVH_SEES="$2" -DVH_STAMP="$work/stamp" \
    -P cmake/checklayer.cmake >"$work/out" 2>&1
}

# folder | what it sees | the line | pass or stop
while IFS='|' read -r folder sees line expected; do
  if check "$folder" "$sees" "$line"; then got=pass; else got=stop; fi
  if [ "$got" != "$expected" ]; then
    echo "FAILED: $folder/x.cpp with '$line': $got, expected $expected" >&2
    cat "$work/out" >&2
    status=1
  elif [ "$got" = stop ] && ! grep -qF "$folder/x.cpp: $line" "$work/out"; then
    echo "FAILED: the error for '$line' does not name the file and line:" >&2
    cat "$work/out" >&2
    status=1
  fi
done <<'CASES'
lobby|lobby,platform,base|#include "app/form1.h"|stop
lobby|lobby,platform,base|#include "settings/ini.h"|stop
lobby|lobby,platform,base|#include <sound/clips.h>|stop
lobby|lobby,platform,base|#include "../app/form1.h"|stop
lobby|lobby,platform,base|  #  include "router/ports.h"|stop
platform|platform,base|#include "game/netconfig.h"|stop
base|base|#include "platform/files.h"|stop
lobby|lobby,platform,base|#include "platform/clock.h"|pass
lobby|lobby,platform,base|#include "lobby/wire.h"|pass
app|app,sound,router,lobby,settings,game,platform,base|#include "router/ports.h"|pass
lobby|lobby,platform,base|#include <QObject>|pass
lobby|lobby,platform,base|#include "qt/fixture.h"|pass
CASES

[ $status -eq 0 ] && echo "Layers: each kind of wrong include stopped, the allowed ones passed"
exit $status
