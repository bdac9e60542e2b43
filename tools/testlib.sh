# Sourced by the suites under tools/ and tests/windows/ that drive a program through its standard
# input and read its output: the checks' helpers they share. A suite counts its failures in
# $failures.

# vh_fail MESSAGE...: says what failed and counts it.
vh_fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# vh_wait_line FILE PID PATTERN SECONDS: waits, at most SECONDS and while PID runs, for a line of
# FILE that matches PATTERN (Windows' line ends taken off); prints the first. One read a poll, so
# that a reader leaving early cannot fail the pipeline under pipefail.
vh_wait_line() {
  local file=$1 pid=$2 pattern=$3 limit=$(($4 * 20)) line
  for _ in $(seq "$limit"); do
    line=$(tr -d '\r' 2>/dev/null <"$file" | grep -m1 -- "$pattern")
    if [ -n "$line" ]; then
      printf '%s\n' "$line"
      return 0
    fi
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.05
  done
  return 1
}

# vh_close_and_wait FD PID SECONDS: closes FD, the program's standard input (whose end ends it),
# and waits for PID, at most SECONDS; kills it and returns 1 if it was still there.
vh_close_and_wait() {
  local fd=$1 pid=$2 limit=$(($3 * 100))
  exec {fd}>&-
  for _ in $(seq "$limit"); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.01
  done
  if kill -0 "$pid" 2>/dev/null; then
    kill -9 "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
    return 1
  fi
  wait "$pid" 2>/dev/null
}
