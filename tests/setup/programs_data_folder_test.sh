#!/usr/bin/env bash
# Programs of the product that run from its program-data folder (archive 4) while an upgrade
# runs silently (under Xvfb), and a program that merely lies in the install folder without
# being a file of the product:
# - /S upgrade, started by the person, while the program-data program runs: exit 0, closed,
#   the new file in place, no set-aside file left anywhere, started again from the new file;
#   the stranger in the install folder is neither listed nor closed;
# - /S upgrade by a deployment tool (elevated, no desktop shell): closed and replaced, but
#   not started again, since only the elevated token could start it (the log says why);
# - /S /NOCLOSEAPPLICATIONS while it runs: exit 3010, the old file set aside in the
#   program-data folder, gone after the restart;
# - the quiet uninstall while it runs: it is closed and not started again.
HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$HERE/wizard_lib.sh"

# shellcheck source=programs_lib.sh
source "$HERE/programs_lib.sh"
wizard_session programs_data_folder
GUID='{7E1F3A5C-9B2D-4F6E-8A0C-D2E4F6A8B0C3}'
KEY="HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\$GUID"
DIR_WIN="$(programs_folder)\\Data Notes"
DIR=$(unix_path "$DIR_WIN")
DATA_WIN="$(win_folder %ProgramData%)\\DataNotes"
DATA=$(unix_path "$DATA_WIN")

# data_version <n>: setup-<n>.exe of version n.0.0 whose program-data archive holds sync.exe
# (window-program with n KB appended).
data_version() {
  VERSION=$1.0.0 make_product DataNotes 'Data Notes' "$GUID"
  sed -i 's/^mainExe = .*/mainExe = wizard-notes.exe/; /^postInstallExe/d' "$PRODUCT/install.properties"
  mkdir -p "$PRODUCT/data"
  cp "$BUILD_DIR/tests/window-program.exe" "$PRODUCT/data/sync.exe"
  head -c $(($1 * 1024)) /dev/zero >>"$PRODUCT/data/sync.exe"
  cp -r "$PRODUCT/data" "$WORK/data-$1"
  build_setup "$WORK/setup-$1.exe" "3=$PRODUCT/app" "4=$PRODUCT/data"
}
for n in 1 2 3; do data_version "$n"; done
data_size() { stat -c %s "$WORK/data-$1/sync.exe"; }
data_set_aside() { find "$DATA" "$DIR" -name '*.setaside' 2>/dev/null | LC_ALL=C sort; }

# open_from <folder> <Windows folder> <file>: a person opens a program there; answers its
# Windows process id once its window is shown.
open_from() {
  local before
  before=$(starts "$3")
  (cd "$1" && exec wine "$2\\$3") </dev/null >/dev/null 2>&1 &
  wait_until "$3 starts" started_more_than "$3" "$before"
  wait_window "${3%.exe} window" >/dev/null
  last_start "$3" | cut -d' ' -f1
}

run_silent "\"$(winpath "$WORK/setup-1.exe")\" /S /D=$DIR_WIN"
check_eq 'version 1 installed' "$EXIT_CODE" 0
check 'version 1: the program-data program is in place' cmp -s "$WORK/data-1/sync.exe" "$DATA/sync.exe"
OLD_PID=$(open_from "$DATA" "$DATA_WIN" sync.exe)
# Not a file of the product, though it lies in the install folder: never closed for it.
mkdir -p "$DIR/extra"
cp "$BUILD_DIR/tests/window-program.exe" "$DIR/extra/stranger.exe"
STRANGER_PID=$(open_from "$DIR/extra" "$DIR_WIN\\extra" stranger.exe)

# --- /S upgrade while it runs: closed, replaced, started again ----------------------------
LOG="$WORK/upgrade.log"
run_person "\"$(winpath "$WORK/setup-2.exe")\" /S /LOG=$(winpath "$LOG") /D=$DIR_WIN"
check_eq '/S upgrade while the program-data program runs: exit 0' "$EXIT_CODE" 0
check '/S upgrade: the new program-data file is in place' cmp -s "$WORK/data-2/sync.exe" "$DATA/sync.exe"
check_eq '/S upgrade: no set-aside file is left' "$(data_set_aside)" ''
check '/S upgrade: the old process was closed' ended "$OLD_PID" sync.exe
wait_until 'the program-data program is started again' started_more_than sync.exe 1
read -r NEW_PID NEW_SIZE NEW_PATH <<<"$(last_start sync.exe)"
check_eq '/S upgrade: it runs again, from the new file' "$NEW_SIZE $NEW_PATH" "$(data_size 2) $DATA_WIN\\sync.exe"
check '/S upgrade: its process runs' running "$NEW_PID" sync.exe
check '/S upgrade: the stranger in the install folder still runs' running "$STRANGER_PID" stranger.exe
check_eq '/S upgrade: the stranger was started once only' "$(starts stranger.exe)" 1
check '/S upgrade: the stranger'"'"'s file is left alone' test -f "$DIR/extra/stranger.exe"
for line in "setup: program in use: sync window (process $OLD_PID, $DATA_WIN\\sync.exe)" \
  "setup: closing sync window (process $OLD_PID): WM_CLOSE to 1 window(s)" \
  "setup: closed sync window (process $OLD_PID)" "setup: started again: $DATA_WIN\\sync.exe" \
  'setup: result: installed (exit code 0)'; do
  check "/S upgrade: the log holds '$line'" log_has "$LOG" "$line"
done
check '/S upgrade: the stranger is no program in use' bash -c "! grep -q 'stranger' '$LOG'"
page_shot data-program-open "$(xdotool search --onlyvisible --name '^sync window$' | head -1)"

# --- /S by a deployment tool: closed, replaced, not started with the elevated token ------
# (version 1 over 2: a downgrade the tool allows)
OLD_PID=$NEW_PID
BEFORE=$(starts sync.exe)
LOG="$WORK/deployment.log"
run_silent "\"$(winpath "$WORK/setup-1.exe")\" /S /ALLOWDOWNGRADE /LOG=$(winpath "$LOG") /D=$DIR_WIN"
check_eq 'deployment tool: exit 0' "$EXIT_CODE" 0
check 'deployment tool: the program-data program was closed' ended "$OLD_PID" sync.exe
check 'deployment tool: its file is replaced' cmp -s "$WORK/data-1/sync.exe" "$DATA/sync.exe"
check_eq 'deployment tool: no set-aside file is left' "$(data_set_aside)" ''
sleep 3
check_eq 'deployment tool: it is not started again' "$(starts sync.exe)" "$BEFORE"
check 'deployment tool: the log says why' log_has "$LOG" \
  "setup: programs are not started again: this process is elevated and no unelevated shell is there to start them with the person's own rights"
OLD_PID=$(open_from "$DATA" "$DATA_WIN" sync.exe)

# --- /S /NOCLOSEAPPLICATIONS while it runs: 3010, set aside, gone after the restart -------
LOG="$WORK/noclose.log"
run_silent "\"$(winpath "$WORK/setup-3.exe")\" /S /NOCLOSEAPPLICATIONS /LOG=$(winpath "$LOG") /D=$DIR_WIN"
check_eq '/NOCLOSEAPPLICATIONS while it runs: exit 3010' "$EXIT_CODE" 3010
check '/NOCLOSEAPPLICATIONS: the new file is in place' cmp -s "$WORK/data-3/sync.exe" "$DATA/sync.exe"
check '/NOCLOSEAPPLICATIONS: the old process still runs' running "$OLD_PID" sync.exe
ASIDE=$(data_set_aside)
check '/NOCLOSEAPPLICATIONS: the old file is set aside beside it' grep -q -x "$DATA/sync\.exe~[0-9]*\.setaside" <<<"$ASIDE"
check '/NOCLOSEAPPLICATIONS: the set-aside file is the old version' cmp -s "$WORK/data-1/sync.exe" "$ASIDE"
for line in "setup: program in use: sync window (process $OLD_PID, $DATA_WIN\\sync.exe)" \
  "setup: in use, left for the restart: $DATA_WIN\\${ASIDE##*/}" \
  'setup: result: installed; a restart completes the installation (exit code 3010)'; do
  check "/NOCLOSEAPPLICATIONS: the log holds '$line'" log_has "$LOG" "$line"
done
restart "$OLD_PID" "$STRANGER_PID"
check_eq 'after the restart: nothing set aside is left' "$(data_set_aside)" ''
check 'after the restart: the new version is intact' cmp -s "$WORK/data-3/sync.exe" "$DATA/sync.exe"
check 'after the restart: the stranger'"'"'s file is left alone' test -f "$DIR/extra/stranger.exe"

# --- the quiet uninstall while it runs: closed, not started again -------------------------
OLD_PID=$(open_from "$DATA" "$DATA_WIN" sync.exe)
BEFORE=$(starts sync.exe)
run_silent "$(reg_value QuietUninstallString)"
check_eq 'quiet uninstall while the program-data program runs: exit 0' "$EXIT_CODE" 0
check 'quiet uninstall: the program-data program was closed' ended "$OLD_PID" sync.exe
check_eq 'quiet uninstall: nothing was started again' "$(starts sync.exe)" "$BEFORE"
check_eq 'quiet uninstall: only the stranger is left in the install folder' \
  "$(cd "$DIR" 2>/dev/null && find . -type f | LC_ALL=C sort)" ./extra/stranger.exe

wizard_finish
