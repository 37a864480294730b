# shellcheck shell=bash
# Sourced by the end-to-end scripts of programs in use (wizard_lib.sh first): a product, Busy
# Notes, whose programs keep a window open (window-program: notes.exe, bin/helper.exe, and
# bin/stubborn.exe, which refuses to close), built in versions that differ in size; a person
# opening them; the processes and windows seen from outside; and Wine's restart.

# programs_session <name>: the session, and where the product goes.
programs_session() {
  wizard_session "$1"
  GUID='{3C5D7E9F-1A2B-4C6D-8E0F-B1D2F3A4C517}'
  KEY="HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\$GUID"
  DIR_WIN="$(programs_folder)\\Busy Notes"
  DIR=$(unix_path "$DIR_WIN")
}

reg_value() { wine reg query "$KEY" /v "$1" 2>/dev/null | nocr | sed -n "s/^ *$1 *REG_[A-Z_]* *//p"; }
log_has() { nocr <"$1" | grep -q -F -x -- "$2"; }
forward() { printf '%s' "${1//\\//}"; }

# build_version <n>: setup-<n>.exe of version n.0.0, whose programs are window-program with
# n KB appended, so that each build has a size of its own (window-program logs its size).
build_version() {
  VERSION=$1.0.0 make_product BusyNotes 'Busy Notes' "$GUID"
  sed -i 's/^mainExe = .*/mainExe = notes.exe/; /^postInstallExe/d' "$PRODUCT/install.properties"
  rm "$PRODUCT/app/wizard-notes.exe"
  mkdir -p "$PRODUCT/app/bin"
  local exe
  for exe in notes.exe bin/helper.exe bin/stubborn.exe; do
    cp "$BUILD_DIR/tests/window-program.exe" "$PRODUCT/app/$exe"
    head -c $(($1 * 1024)) /dev/zero >>"$PRODUCT/app/$exe"
  done
  cp -r "$PRODUCT/app" "$WORK/app-$1"
  build_setup "$WORK/setup-$1.exe" "3=$PRODUCT/app"
}
size_of() { stat -c %s "$WORK/app-$1/notes.exe"; }

# The start lines window-program writes: "<pid> <size> <path>".
started_file() { find "$DRIVE_C/users" -name "started-$1.txt" 2>/dev/null | head -1; }
starts() { local file; file=$(started_file "$1"); [ -n "$file" ] && nocr <"$file" | wc -l || echo 0; }
last_start() { nocr <"$(started_file "$1")" | tail -1; }
# Whether a Windows process id runs a program of that file name.
running() { processes_named "$2" | awk -F '\t' -v pid="$1" '$1 == pid { found = 1 } END { exit !found }'; }
ended() { ! running "$@"; }
started_more_than() { [ "$(starts "$1")" -gt "$2" ]; }
window_shown() { [ -n "$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null || true)" ]; }
no_window() { ! window_shown "$@"; }

# open_program <relative path>: a person opens the installed program from its folder; answers
# the Windows process id once its window is shown.
open_program() {
  local name=${1##*/} before
  before=$(starts "$name")
  # Not through the answer's pipe, which it would hold open for as long as it runs.
  (cd "$(dirname "$DIR/$1")" && exec wine "$DIR_WIN\\${1//\//\\}") </dev/null >/dev/null 2>&1 &
  wait_until "$name starts" started_more_than "$name" "$before"
  wait_window "${name%.exe} window" >/dev/null
  last_start "$name" | cut -d' ' -f1
}

# run_silent <command line>: runs it elevated and without a desktop shell, as a deployment
# tool does, waited for; answers the exit code in EXIT_CODE. run_person: the same started by
# the person, unelevated (the token linked to Wine's elevated one), as Explorer starts it.
run_silent() {
  wine "$PROBE" "${RUN_VERB:-run-code}" "$1" >"$WORK/exit-code.part" 2>/dev/null </dev/null || true
  EXIT_CODE=$(nocr <"$WORK/exit-code.part" | tail -n 1)
}
run_person() { RUN_VERB=run-code-unelevated run_silent "$@"; }

# restart: the person's programs end (taskkill /F, as a shutdown ends what does not close),
# then every process of the prefix and its server; then Wine's restart.
restart() {
  local pid
  for pid in "$@"; do wine taskkill /F /PID "$pid" >/dev/null 2>&1 || true; done
  wineserver -k 2>/dev/null || true
  wineserver -w
  wineboot -r >>"$ARTIFACTS/wineboot.log" 2>&1 || true
  wineserver -w
  wineserver -p >/dev/null 2>&1 </dev/null || true
}
set_aside_files() { find "$DIR" -name '*.setaside' 2>/dev/null | LC_ALL=C sort; }
