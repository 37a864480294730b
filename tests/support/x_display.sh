# shellcheck shell=bash
# Sourced by the end-to-end scripts and by the demo: an X display of the caller's own under
# Xvfb, and a bounded wait. The caller defines fail and calls stop_xvfb when it ends.

XVFB_PID=

# start_xvfb <first display number>: Xvfb on the first free display from that number on;
# exports DISPLAY.
start_xvfb() {
  local n
  for n in $(seq "$1" $(($1 + 100))); do
    { [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ]; } && continue
    Xvfb ":$n" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
    XVFB_PID=$!
    for _ in $(seq 1 100); do
      { [ -e "/tmp/.X11-unix/X$n" ] || ! kill -0 "$XVFB_PID" 2>/dev/null; } && break
      sleep 0.1
    done
    # The socket may be another server's that took the number at the same moment (ours then
    # exits soon after): the display is ours only when the lock file names our server.
    if kill -0 "$XVFB_PID" 2>/dev/null && [ -e "/tmp/.X11-unix/X$n" ] &&
       [ "$(tr -d ' \n' <"/tmp/.X$n-lock" 2>/dev/null)" = "$XVFB_PID" ]; then
      export DISPLAY=":$n"
      return 0
    fi
    kill "$XVFB_PID" 2>/dev/null || true
    wait "$XVFB_PID" 2>/dev/null || true
    XVFB_PID=
  done
  fail "no free X display for Xvfb"
}

stop_xvfb() {
  if [ -n "$XVFB_PID" ]; then kill "$XVFB_PID" 2>/dev/null || true; wait "$XVFB_PID" 2>/dev/null || true; fi
  XVFB_PID=
}

# wait_until <description> <command...>: polls the command, bounded.
wait_until() {
  local what=$1
  shift
  for _ in $(seq 1 600); do
    "$@" && return 0
    sleep 0.2
  done
  fail "timed out waiting until $what"
}
