#!/usr/bin/env bash
# Upgrades and uninstalls while the product's program is open on the screen, silently, as a
# deployment tool runs them on a machine where someone works (under Xvfb). The product's
# program keeps a top-level window open; a "stubborn" copy ignores WM_CLOSE. Wine's restart
# is `wineboot -r` once every process of the prefix has ended: it carries out the deletions
# scheduled for the restart.
# - /S upgrade, started by the person, while it runs: exit 0, the new file in place, nothing
#   set aside left, the program closed and started again from the new file;
# - /S /NOCLOSEAPPLICATIONS while it runs: exit 3010, the new file in place, the old process
#   still running; after the restart nothing of the old version is left;
# - /S /NORESTARTAPPLICATIONS: closed, not started again;
# - the quiet uninstall while it runs: exit 0, the program closed, nothing left; with the
#   program that refuses: exit 3010, the key and the record gone, and after the restart
#   nothing of the install folder is left.
HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$HERE/wizard_lib.sh"

# shellcheck source=programs_lib.sh
source "$HERE/programs_lib.sh"
programs_session programs_in_use

for n in 1 2 3; do build_version "$n"; done

# --- version 1, and the person opens it ---------------------------------------------------
run_silent "\"$(winpath "$WORK/setup-1.exe")\" /S /D=$DIR_WIN"
check_eq 'version 1 installed' "$EXIT_CODE" 0
OLD_PID=$(open_program notes.exe)

# --- /S upgrade while it runs: closed, replaced, started again ----------------------------
LOG="$WORK/upgrade.log"
run_person "\"$(winpath "$WORK/setup-2.exe")\" /S /LOG=$(winpath "$LOG") /D=$DIR_WIN"
check_eq '/S upgrade while it runs: exit 0' "$EXIT_CODE" 0
check '/S upgrade: the new file is in place' cmp -s "$WORK/app-2/notes.exe" "$DIR/notes.exe"
check '/S upgrade: every file is the new version' same_tree "$WORK/app-2" "$DIR"
check_eq '/S upgrade: no set-aside file is left' "$(set_aside_files)" ''
check '/S upgrade: the old process was closed' ended "$OLD_PID" notes.exe
wait_until 'the program is started again' started_more_than notes.exe 1
read -r NEW_PID NEW_SIZE NEW_PATH <<<"$(last_start notes.exe)"
check_eq '/S upgrade: the program runs again, from the new file' "$NEW_SIZE $NEW_PATH" "$(size_of 2) $DIR_WIN\\notes.exe"
check '/S upgrade: its process runs' running "$NEW_PID" notes.exe
wait_until 'its window is shown again' window_shown 'notes window'
for line in "setup: program in use: notes window (process $OLD_PID, $DIR_WIN\\notes.exe)" \
  "setup: closing notes window (process $OLD_PID): WM_CLOSE to 1 window(s)" \
  "setup: closed notes window (process $OLD_PID)" "setup: started again: $DIR_WIN\\notes.exe" \
  'setup: result: installed (exit code 0)'; do
  check "/S upgrade: the log holds '$line'" log_has "$LOG" "$line"
done
page_shot upgraded-program-open "$(xdotool search --onlyvisible --name '^notes window$' | head -1)"

# --- /S /NOCLOSEAPPLICATIONS while it runs: 3010, the old process keeps running ------------
OLD_PID=$NEW_PID
LOG="$WORK/noclose.log"
run_silent "\"$(winpath "$WORK/setup-3.exe")\" /S /NOCLOSEAPPLICATIONS /LOG=$(winpath "$LOG") /D=$DIR_WIN"
check_eq '/NOCLOSEAPPLICATIONS while it runs: exit 3010' "$EXIT_CODE" 3010
check '/NOCLOSEAPPLICATIONS: the new file is in place' same_tree "$WORK/app-3" "$DIR"
check '/NOCLOSEAPPLICATIONS: the old process still runs' running "$OLD_PID" notes.exe
check_eq '/NOCLOSEAPPLICATIONS: nothing was started' "$(starts notes.exe)" 2
# The installer numbers what it sets aside in one run; the file in use is the one left.
ASIDE=$(set_aside_files)
check '/NOCLOSEAPPLICATIONS: the old file is set aside beside it' grep -q -x "$DIR/notes\.exe~[0-9]*\.setaside" <<<"$ASIDE"
check '/NOCLOSEAPPLICATIONS: the set-aside file is the old version' cmp -s "$WORK/app-2/notes.exe" "$ASIDE"
ASIDE_WIN="$DIR_WIN\\${ASIDE##*/}"
for line in "setup: program in use: notes window (process $OLD_PID, $DIR_WIN\\notes.exe)" \
  "In use, deleted at the next restart - $(forward "$ASIDE_WIN")" "setup: in use, left for the restart: $ASIDE_WIN" \
  'setup: files in use remain: a restart completes the installation' \
  'setup: result: installed; a restart completes the installation (exit code 3010)'; do
  check "/NOCLOSEAPPLICATIONS: the log holds '$line'" log_has "$LOG" "$line"
done
check '/NOCLOSEAPPLICATIONS: nothing was closed' bash -c "! nocr <'$LOG' | grep -q '^setup: clos'"
restart "$OLD_PID"
check_eq 'after the restart: nothing of the old version is left' "$(set_aside_files)" ''
check 'after the restart: the new version is intact' same_tree "$WORK/app-3" "$DIR"
check_eq 'after the restart: version 3 is registered' "$(reg_value DisplayVersion)" 3.0.0

# --- /NORESTARTAPPLICATIONS: closed, not started again (version 2 over 3, allowed) -------
OLD_PID=$(open_program notes.exe)
BEFORE=$(starts notes.exe)
LOG="$WORK/norestart.log"
run_silent "\"$(winpath "$WORK/setup-2.exe")\" /S /NORESTARTAPPLICATIONS /ALLOWDOWNGRADE /LOG=$(winpath "$LOG") /D=$DIR_WIN"
check_eq '/NORESTARTAPPLICATIONS: exit 0' "$EXIT_CODE" 0
check '/NORESTARTAPPLICATIONS: the program was closed' ended "$OLD_PID" notes.exe
check_eq '/NORESTARTAPPLICATIONS: it was not started again' "$(starts notes.exe)" "$BEFORE"
check '/NORESTARTAPPLICATIONS: no window of it is left' no_window 'notes window'
check_eq '/NORESTARTAPPLICATIONS: no set-aside file' "$(set_aside_files)" ''

# --- the quiet uninstall while it runs -----------------------------------------------------
OLD_PID=$(open_program notes.exe)
BEFORE=$(starts notes.exe)
QUIET=$(reg_value QuietUninstallString)
check_eq 'the quiet uninstall command is registered' "$QUIET" "\"$DIR_WIN\\uninstall.exe\" /S"
run_silent "$QUIET"
check_eq 'quiet uninstall while it runs: exit 0' "$EXIT_CODE" 0
check 'quiet uninstall: the program was closed' ended "$OLD_PID" notes.exe
check_eq 'quiet uninstall: nothing was started again' "$(starts notes.exe)" "$BEFORE"
check 'quiet uninstall: nothing of the install folder is left' test ! -e "$DIR"
check_eq 'quiet uninstall: the key is gone' "$(reg_value DisplayName)" ''

# --- the quiet uninstall while a program that refuses to close runs ------------------------
run_silent "\"$(winpath "$WORK/setup-1.exe")\" /S /D=$DIR_WIN"
check_eq 'installed again' "$EXIT_CODE" 0
STUBBORN_PID=$(open_program bin/stubborn.exe)
run_silent "$(reg_value QuietUninstallString)"
check_eq 'quiet uninstall while a program refuses to close: exit 3010' "$EXIT_CODE" 3010
check 'refused: the program still runs' running "$STUBBORN_PID" stubborn.exe
check_eq 'refused: the key is gone' "$(reg_value DisplayName)" ''
check 'refused: the record is gone' test ! -e "$DIR/uninstall.info"
check_eq 'refused: only the program in use is left, set aside' \
  "$(cd "$DIR" && find . -type f | LC_ALL=C sort)" './bin/stubborn.exe~1.setaside'
screenshot refused-program-open
restart "$STUBBORN_PID"
check 'after the restart: nothing of the install folder is left' test ! -e "$DIR"
check_eq 'after the restart: nothing of the product is left under Program Files' \
  "$(find "$(dirname "$DIR")" -maxdepth 1 -name 'Busy*')" ''

wizard_finish
