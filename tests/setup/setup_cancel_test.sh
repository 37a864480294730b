#!/usr/bin/env bash
# Cancel while the installer works, as a person does it (under Xvfb, by keyboard):
# - a fresh install through the wizard: closing the window (Alt+F4) on the progress page asks,
#   Return takes the default No and the install goes on; Esc and Yes stop it: the finish page says it was
#   cancelled, setup.exe exits 1602, and nothing of the run is left (files, folders, key,
#   journal, clean room, the installer's temporary folder);
# - an upgrade over an installed version 1 of the same payload: Cancel part way through
#   version 2's install leaves version 1 byte for byte, its registration value for value, and
#   it still uninstalls completely;
# - the /P progress window: closing it asks too (No goes on), Cancel and Yes take the run back
#   with 1602;
# - setup.exe /S, which never asks to stop, installs as before.
# The installer unpacks such a payload in well under a second here; so that "part way" is
# certain, the test holds the installer's process (SIGSTOP) once its journal names some of
# the run's files and lets it go on (SIGCONT) after the person's answer: the stop request
# then waits in the pipe, as it does for an installer busy with a large file.
# CANCEL_PAYLOAD_MB sets the generated payload's size (default 24; the bench's 297 MB kind
# is CANCEL_PAYLOAD_MB=297).
HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$HERE/wizard_lib.sh"

wizard_session setup_cancel
[ "$(windows_bits)" = 64 ] || fail "the test prefix is not 64-bit Windows (is wine64 installed?)"
GUID='{5C1A7E93-4B2D-4F6E-8A10-3B5C7D9E1F37}'
KEY="HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\$GUID"
ID_PROGRESS_STATUS=300
ID_PROGRESS_PERCENT=302
ID_PROGRESS_NOTE=303
QUESTION='Cancel the installation of Cancel Notes? What was installed so far is removed.'
CANCELLED_TEXT='The installation of Cancel Notes was cancelled and what it had installed was removed. Your computer is as it was before Setup started.'
# The 32-bit installer writes in the 32-bit registry view.
key_values() { wine reg query "$KEY" /reg:32 2>/dev/null | nocr | sed '/^$/d' | LC_ALL=C sort; }
registered() { wine reg query "$KEY" /reg:32 >/dev/null 2>&1; }
not_registered() { ! registered; }
log_has() { nocr <"$1" | grep -q -F -- "$2"; }
tree_sums() { (cd "$1" && find . -type f -exec md5sum {} + | LC_ALL=C sort; find . -type d | LC_ALL=C sort); }
# Temporary folders of the installer and setup.exe under the user's and the system's folders.
run_folders() {
  clean_rooms
  find "$DRIVE_C/windows" "$DRIVE_C/users"/*/AppData/Local -mindepth 2 -maxdepth 2 -type d \( \
    -ipath '*/temp/CancelNotes*' -o -ipath '*/systemtemp/CancelNotes*' -o -ipath '*/temp/ins*' \) 2>/dev/null || true
}
# hold_part_way <install folder, Linux path> <caption> <percent control>: the installer of the
# run held once its journal names at least 40 changes and the window shows a percentage above
# 0 (resumed in short steps until then); its pids in HELD.
journal_lines() { if [ -f "$1/install.journal" ]; then wc -l <"$1/install.journal"; else echo 0; fi; }
# start_catching: from now on, the first installer of this test's prefix (a clean room's
# installer.exe) is held the moment it is seen (the install may take well under a second, so
# the look is a tight one, in the background); its pids land in $WORK/held.
start_catching() {
  rm -f "$WORK/held"
  (
    held=
    for _ in $(seq 1 6000); do
      for pid in $(pgrep -f 'setup-[0-9a-f]*.installer\.exe' 2>/dev/null || true); do
        { tr '\0' '\n' <"/proc/$pid/environ"; } 2>/dev/null | grep -q -x -F "WINEPREFIX=$WINEPREFIX" || continue
        kill -STOP "$pid" 2>/dev/null && held="$held $pid"
      done
      [ -n "$held" ] && break
    done
    echo "$held" >"$WORK/held.part" && mv "$WORK/held.part" "$WORK/held"
  ) &
}
hold_part_way() {
  wait_until 'the installer is seen' test -f "$WORK/held"
  HELD=$(cat "$WORK/held")
  [ -n "$HELD" ] || fail 'the installer was not seen running'
  local step
  for step in $(seq 1 400); do
    [ "$(journal_lines "$1")" -ge 40 ] && percent_above_zero "$2" "$3" && break
    # shellcheck disable=SC2086
    kill -CONT $HELD 2>/dev/null || true; sleep 0.02; kill -STOP $HELD 2>/dev/null || break
  done
  [ "$(journal_lines "$1")" -ge 40 ] || fail 'the installer did not get part way'
  log "installer $HELD held with $(journal_lines "$1") journal lines"
}
# shellcheck disable=SC2086
resume() { kill -CONT $HELD 2>/dev/null || true; }
cancelling_shown() { [ "$(control_text "$ID_PROGRESS_STATUS")" = 'Cancelling: removing what was installed so far...' ]; }
# reply <key>: the question answered with that key; a key that a busy Wine delivers before
# the box has the focus is pressed again (bounded), as a person presses it again.
reply() {
  local attempt box
  for attempt in 1 2 3; do
    box=$(xdotool search --onlyvisible --name '^Cancel Setup$' 2>/dev/null | head -1 || true)
    [ -n "$box" ] || return 0
    answer "$box" "$1"
    for _ in $(seq 1 10); do question_gone && return 0; sleep 0.2; done
    log "the question is still there after '$1' (attempt $attempt)"
  done
  fail "the question did not take '$1'"
}
question_gone() { [ -z "$(xdotool search --onlyvisible --name '^Cancel Setup$' 2>/dev/null || true)" ]; }
# percent_above_zero <caption> <control>: the install got part way (a percentage above 0 shown).
percent_above_zero() { local text; text=$(controls "$1" | awk -F '\t' -v id="$2" '$1 == id { print $3; exit }'); [[ "$text" =~ ^[1-9] ]]; }

# The product: a generated payload of the representative kind (many files, a big log, a big
# random file), the same in both versions except for one file that tells the version.
PAYLOAD="$WORK/payload"
python3 "$SOURCE_DIR/tools/bench/gen_payload.py" --mix product --size "${CANCEL_PAYLOAD_MB:-24}" "$PAYLOAD" >/dev/null
product() {
  VERSION=$1 make_product CancelNotes 'Cancel Notes' "$GUID"
  cp -r "$PAYLOAD/." "$PRODUCT/app/"
  echo "version $1" >"$PRODUCT/app/version.txt"
  build_setup "$2" "3=$PRODUCT/app"
}
product 1.0.0 "$WORK/setup-1.exe"
cp -r "$PRODUCT/app" "$WORK/app-1"
product 2.0.0 "$WORK/setup-2.exe"
DIR='C:\Cancel Notes'
DIR_U=$(unix_path "$DIR")
CAPTION_2='Cancel Notes 2.0.0 Setup'
WIZARD_RUN=run-code  # as from an administrator's prompt: the wizard installs itself

# cancel_in_wizard <setup.exe> <case>: to the progress page, part way, cancelled by keyboard.
cancel_in_wizard() {
  local log="$WORK/$2.log"
  CAPTION="Cancel Notes $3 Setup"
  start_wizard "$1" "/LOG=$(winpath "$log")"
  wait_page 'Welcome to Cancel Notes Setup'
  press Return
  wait_page 'Install folder and options'
  type_folder "$DIR"
  start_catching
  press alt+i
  hold_part_way "$DIR_U" "$CAPTION" "$ID_PROGRESS_PERCENT"
  wait_page 'Installing'
  check_eq "$2: the page tells that Cancel takes the install back" "$(control_text "$ID_PROGRESS_NOTE")" \
    'Cancel stops the installation and removes what it has installed so far.'
  page_shot "$2-progress"
  # Closing the window asks too; once No (the default, by Return): the install goes on.
  press alt+F4
  local confirm
  confirm=$(wait_window 'Cancel Setup')
  check_eq "$2: the question" "$(dialog_text 'Cancel Setup')" "$QUESTION"
  page_shot "$2-question" "$confirm"
  reply Return
  check "$2: No keeps the install going" page_is 'Installing'
  # Then Yes.
  press Escape
  wait_window 'Cancel Setup' >/dev/null
  reply y
  wait_until "$2: the page says it is cancelling" cancelling_shown
  page_shot "$2-cancelling"
  resume
  wait_page 'Installation cancelled'
  page_shot "$2-cancelled"
  check_eq "$2: the page says what happened" "$(control_text "$ID_FINISH_TEXT")" "$CANCELLED_TEXT"
  press Return
  wait_wizard_exit
  check_eq "$2: setup.exe exits 1602" "$EXIT_CODE" 1602
  check "$2: the log tells of the cancel" log_has "$log" 'cancelled: the installer stopped and took back what it had installed'
  check "$2: the installer stopped on the request" log_has "$log" "Stopped at the controller's request: the run is taken back"
  check "$2: the log's result" log_has "$log" 'result: cancelled (exit code 1602)'
}

# --- a fresh install, cancelled part way ---------------------------------------------------
BEFORE=$(machine_snapshot)
cancel_in_wizard "$WORK/setup-2.exe" fresh 2.0.0
check_eq 'fresh: nothing of the run is left on disk or in the registry' "$(machine_snapshot)" "$BEFORE"
check 'fresh: no install folder' test ! -e "$DIR_U"
check_eq 'fresh: no temporary folder of the run' "$(run_folders)" ''

# --- an upgrade, cancelled part way ----------------------------------------------------------
run_silent() { wine "$PROBE" run-code "$1" >"$WORK/exit-code.part" 2>/dev/null </dev/null || true; EXIT_CODE=$(nocr <"$WORK/exit-code.part" | tail -n 1); }
run_silent "\"$(winpath "$WORK/setup-1.exe")\" /S /D=$DIR"
check_eq 'version 1 installs' "$EXIT_CODE" 0
V1_TREE=$(tree_sums "$DIR_U")
V1_KEY=$(key_values)
check 'version 1 is every file of its payload' same_tree "$WORK/app-1" "$DIR_U"
BEFORE=$(machine_snapshot)
cancel_in_wizard "$WORK/setup-2.exe" upgrade 2.0.0
check_eq 'upgrade: version 1 is as it was, byte for byte' "$(tree_sums "$DIR_U")" "$V1_TREE"
check_eq 'upgrade: its registration is as it was' "$(key_values)" "$V1_KEY"
check_eq 'upgrade: nothing else of the run is left' "$(machine_snapshot)" "$BEFORE"
check 'upgrade: no journal' test ! -e "$DIR_U/install.journal"
check_eq 'upgrade: no set-aside file' "$(find "$DIR_U" -iname '*.setaside' | wc -l)" 0
check_eq 'upgrade: no temporary folder of the run' "$(run_folders)" ''
# Version 1 still uninstalls, completely.
run_silent "\"$DIR\\uninstall.exe\" /S"
check_eq 'version 1 uninstalls' "$EXIT_CODE" 0
# The uninstaller's copy goes on after the one started returns.
wait_until 'the uninstall removed the install folder' test ! -e "$DIR_U"
wait_until 'version 1 is no longer registered' not_registered

# --- /P: the progress window's Cancel ------------------------------------------------------
BEFORE=$(machine_snapshot)
CAPTION=$CAPTION_2
LOG="$WORK/progress.log"
start_catching
start_wizard "$WORK/setup-2.exe" "/P /LOG=$(winpath "$LOG") /D=$DIR"
hold_part_way "$DIR_U" "$CAPTION" 12
page_shot progress-window
# Closing the window asks as Cancel does; No goes on.
press alt+F4
wait_window 'Cancel Setup' >/dev/null
reply n
press Escape
wait_window 'Cancel Setup' >/dev/null
check_eq '/P: the question' "$(dialog_text 'Cancel Setup')" "$QUESTION"
reply y
check_eq '/P: the window says it is cancelling' "$(control_text 10)" 'Cancelling: removing what was installed so far...'
page_shot progress-window-cancelling
resume
wait_wizard_exit
check_eq '/P: setup.exe exits 1602' "$EXIT_CODE" 1602
check '/P: the log tells of the cancel' log_has "$LOG" 'cancel: asked in the progress window; the installer is told to stop'
check_eq '/P: nothing of the run is left' "$(machine_snapshot)" "$BEFORE"
check_eq '/P: no temporary folder of the run' "$(run_folders)" ''

# --- a controller that never asks to stop: as before ---------------------------------------
run_silent "\"$(winpath "$WORK/setup-2.exe")\" /S /D=$DIR"
check_eq 'an install that is not cancelled completes' "$EXIT_CODE" 0
check 'every file of version 2' same_tree "$PRODUCT/app" "$DIR_U"
run_silent "\"$DIR\\uninstall.exe\" /S"
wizard_finish
