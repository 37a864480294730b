# shellcheck shell=bash
# Sourced by both halves of the demo: an X display of the demo's own under Xvfb (the wizard
# and the uninstaller's confirmation are answered on it), and a bounded wait. The caller
# defines fail and stops XVFB_PID on exit.

XVFB_PID=

# start_xvfb <first display number>: the first free display from that number on.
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
    # The socket may be another server's that took the number at the same moment: the display
    # is ours only when the lock file names our server.
    if kill -0 "$XVFB_PID" 2>/dev/null && [ "$(tr -d ' \n' <"/tmp/.X$n-lock" 2>/dev/null)" = "$XVFB_PID" ]; then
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
}

# poll <what> <command...>: waits, bounded, until the command succeeds.
poll() {
  local what=$1
  shift
  for _ in $(seq 1 600); do
    "$@" && return 0
    sleep 0.2
  done
  fail "timed out waiting until $what"
}
