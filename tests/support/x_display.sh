# shellcheck shell=bash
# Sourced by the end-to-end scripts and by the demo: an X display of the caller's own under
# Xvfb, a bounded wait, keys pressed and screenshots taken on it. The caller defines fail and
# calls stop_xvfb when it ends.

# shellcheck source=wine_fonts.sh
source "$(dirname "${BASH_SOURCE[0]}")/wine_fonts.sh"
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

# answer <window id> <key>: focuses the window and presses a key, as a person would.
answer() {
  xdotool windowfocus --sync "$1" 2>/dev/null || xdotool windowfocus "$1"
  sleep 0.2
  xdotool key --clearmodifiers "$2"
}

# screenshot_to <file>: the whole screen into the file; a window is mapped before Wine paints
# it, so an all-black picture is taken again (bounded).
screenshot_to() {
  for _ in $(seq 1 25); do
    import -window root "$1"
    [ "$(convert "$1" -format '%[fx:maxima.intensity]' info: 2>/dev/null)" != 0 ] && return 0
    sleep 0.2
  done
}

# wine_draws_frames: the prefix's Wine draws its own window frames (there is no window manager
# under Xvfb), so that screenshots show the caption a person sees, with Wine's own Tahoma and
# Marlett (Debian's fonts-wine): the message font and the caption buttons' glyphs, and the
# fonts of the other scripts (wine_fonts.sh). Needs WINEPREFIX.
wine_draws_frames() {
  wine reg add 'HKCU\Software\Wine\X11 Driver' /v Decorated /t REG_SZ /d N /f >/dev/null 2>&1
  use_test_fonts
}
