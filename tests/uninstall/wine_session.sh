# shellcheck shell=bash
# Sourced by the uninstaller's end-to-end scripts: a Wine prefix of the test's own, an Xvfb
# display on a free number (tests/support/x_display.sh: the waits, and the answers a person
# gives to message boxes), and the probes that look into the prefix.
# Needs BIN_DIR (built programs) from ctest; the build folder is its parent.

BUILD_DIR=$(cd "$BIN_DIR/.." && pwd)
PROBE="$BUILD_DIR/tests/uninstall_probe.exe"
export WINEDEBUG=-all
# No desktop integration: shortcuts made by a test must not reach the real home folder.
export WINEDLLOVERRIDES="mscoree=;mshtml=;winemenubuilder.exe=d"

# shellcheck source=SCRIPTDIR/../support/x_display.sh
source "$(dirname "${BASH_SOURCE[0]}")/../support/x_display.sh"
OWN_PREFIX=

# Messages go to stderr, so that they survive inside command substitutions.
log() { printf '[%s] %s\n' "$SESSION_NAME" "$*" >&2; }
fail() { log "FAIL: $*"; exit 1; }

# session_start <name> [win32]: artefacts in build/test-artifacts/<name>, a fresh prefix in
# build/test-prefixes/<name>, and an X display of our own. The prefix is 64-bit Windows (the
# machine most people have); with "win32" it is 32-bit Windows.
session_start() {
  SESSION_NAME=$1
  if [ "${2:-}" = win32 ]; then export WINEARCH=win32; else unset WINEARCH; fi
  ARTIFACTS="$BUILD_DIR/test-artifacts/$SESSION_NAME"
  rm -rf "$ARTIFACTS" && mkdir -p "$ARTIFACTS"
  export WINEPREFIX="$BUILD_DIR/test-prefixes/$SESSION_NAME"
  OWN_PREFIX=$WINEPREFIX
  trap session_end EXIT
  start_xvfb 120
  log "Xvfb on $DISPLAY (pid $XVFB_PID)"
  rm -rf "$WINEPREFIX" && mkdir -p "$(dirname "$WINEPREFIX")"
  log "creating the Wine prefix $WINEPREFIX"
  # A persistent server for the whole session, stopped in session_end.
  wineserver -p >/dev/null 2>&1 </dev/null || true
  wineboot -i >"$ARTIFACTS/wineboot.log" 2>&1 || true
  unlink_home_folders
}

# A passed test's prefix (over a gigabyte for 64-bit Windows) is removed, so that a whole run
# fits on a small disk; a failed one's stays for a look, and KEEP_TEST_PREFIXES=1 keeps all.
# Never while something is mounted below it.
session_end() {
  local status=$?
  if [ -n "$OWN_PREFIX" ]; then
    WINEPREFIX=$OWN_PREFIX wineserver -k 2>/dev/null || true
    if [ "$status" = 0 ] && [ -z "${KEEP_TEST_PREFIXES:-}" ]; then
      WINEPREFIX=$OWN_PREFIX wineserver -w 2>/dev/null || true
      if ! awk '{ print $2 }' /proc/mounts | grep -q -F "$OWN_PREFIX/"; then
        rm -rf --one-file-system "$OWN_PREFIX"
      fi
    fi
  fi
  stop_xvfb
  exit $status
}

# Wine links Desktop, Documents and the like to the Unix home folder; a test prefix gets
# folders of its own.
unlink_home_folders() {
  local user_dir link
  for user_dir in "$WINEPREFIX"/drive_c/users/*; do
    for link in "$user_dir"/*; do
      if [ -L "$link" ]; then rm "$link" && mkdir "$link"; fi
    done
  done
}

# Linux path of a Windows path in the prefix.
unix_path() { realpath -m "$(winepath -u "$1" 2>/dev/null | tr -d '\r')"; }

probe() { wine "$PROBE" "$@" 2>/dev/null | tr -d '\r'; }

# launch <command line> [<current directory>]: starts it as the list of installed programs
# does (or, with a directory, as a person who starts it from there) and answers its exit
# code. Not through a pipe: the processes it leaves running inherit the output.
launch() { wine "$PROBE" run "$@" >/dev/null 2>&1 </dev/null; }

# wait_window <exact name>: the X window id of a top-level window with that name; fails the
# test when none appears within a generous bound.
wait_window() {
  local name=$1 id
  for _ in $(seq 1 600); do
    id=$(xdotool search --onlyvisible --name "^$name\$" 2>/dev/null | head -1 || true)
    if [ -n "$id" ]; then echo "$id"; return 0; fi
    sleep 0.2
  done
  fail "no window named '$name' appeared"
}


# screenshot <name>: the whole screen into the artefacts.
screenshot() { screenshot_to "$ARTIFACTS/$1.png"; }

# The text of the message box with that caption, line ends as LF.
dialog_text() { probe dialog-text "$1"; }

# Lines "pid<TAB>name<TAB>command line" of processes whose executable matches a pattern.
processes_named() { probe processes | awk -F '\t' -v pattern="$1" 'tolower($2) ~ pattern'; }

# quiet_uninstall <label> <command line> <expected exit code> [<current directory>]: runs it as
# a deployment tool does, watching the display for any window meanwhile. Sets RC.
quiet_uninstall() {
  local label=$1 command=$2 expected=$3 watcher windows
  local directory=("${@:4}")
  : >"$ARTIFACTS/$label.windows"
  (while true; do xdotool search --onlyvisible --name '.' >>"$ARTIFACTS/$label.windows" 2>/dev/null || true; sleep 0.05; done) &
  watcher=$!
  set +e
  RC=$(timeout 600 wine "$PROBE" run-code "$command" "${directory[@]}" 2>/dev/null </dev/null | tr -d '\r')
  local status=$?
  set -e
  [ "$status" != 124 ] || RC=124
  kill "$watcher" 2>/dev/null || true
  wait "$watcher" 2>/dev/null || true
  [ "$RC" != 124 ] || fail "$label: the uninstaller did not finish"
  [ -n "$RC" ] || fail "$label: the uninstaller could not be started"
  [ "$RC" = "$expected" ] || fail "$label: exit code $RC, expected $expected"
  windows=$(sort -u "$ARTIFACTS/$label.windows" | tr '\n' ' ')
  [ -z "$windows" ] || { screenshot "$label-window"; fail "$label: windows appeared: $windows"; }
  log "$label: exit code $RC, no window appeared"
}

# install: the product of the stage "$T/stage" and the module "$T/setup.dll" through setupctl
# into DIR_WIN (DIR on the Linux side), with a desktop shortcut (needs e2e_lib.sh).
install() {
  run_setupctl "$T/stage" "$T/progress.txt" --dir "$DIR_WIN" --shortcut "$(winpath "$T/setup.dll")" ||
    { cat "$T/stage/setupctl.log" >&2; fail "the install failed"; }
  [ -f "$DIR/uninstall.info" ] || fail "no record after the install"
}
