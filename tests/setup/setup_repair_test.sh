#!/usr/bin/env bash
# The installed version again, an older one, and the repair from the list of installed
# programs, as an administrator and a person meet them under Wine:
# - /S installs and keeps the whole setup.exe, byte for byte, as repair-setup.exe in the
#   install folder; ModifyPath names it with /REPAIR, NoModify and NoRepair are 0; Wine's own
#   list of installed programs shows the product once;
# - a deleted and a changed program file and a deleted shortcut: the registered ModifyPath,
#   run exactly as it stands (the wizard straight on the repair), restores them byte for
#   byte and leaves a file the person made; /S and /P of the same version repair in the same way,
#   leaves what is whole untouched (its time), logs each file it restored; lines planted in
#   the record that name a file of the kept copy's name elsewhere make neither the repair
#   nor the uninstall touch it;
# - an older setup.exe: 1638 with /S and nothing changed, the message in the wizard;
#   /ALLOWDOWNGRADE installs it;
# - the uninstall removes the kept copy with the rest;
# - keepForRepair = false keeps nothing: NoModify and NoRepair 1, no ModifyPath;
# - /REPAIR with nothing installed: 1605.
HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$HERE/wizard_lib.sh"

wizard_session setup_repair
GUID='{3C5E7A91-0B2D-4F6A-8C1E-9D0F2A3B4C61}'
KEY="HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\$GUID"
reg_value() { wine reg query "$KEY" /v "$1" 2>/dev/null | nocr | sed -n -E "s/^ *$1 *REG_(SZ|DWORD) *//p"; }
log_has() { nocr <"$1" | grep -q -F -- "$2"; }

# run_code <command line>: runs it exactly so (elevated, as an administrator's prompt does);
# EXIT_CODE gets its exit code.
run_code() {
  EXIT_CODE=$(wine "$PROBE" run-code "$1" 2>/dev/null </dev/null | nocr | tail -n 1)
}

VERSION=2.0.1 make_product RepairNotes 'Repair Notes' "$GUID"
build_setup "$WORK/setup.exe" "3=$PRODUCT/app"
SOURCE="$PRODUCT/app"
VERSION=1.5.0 make_product RepairNotes 'Repair Notes' "$GUID"
PRODUCT_OLD="$WORK/product-old"
rm -rf "$PRODUCT_OLD" && mv "$PRODUCT" "$PRODUCT_OLD"
PRODUCT="$PRODUCT_OLD" build_setup "$WORK/setup-old.exe" "3=$PRODUCT_OLD/app"
VERSION=2.0.1 make_product RepairNotes 'Repair Notes' "$GUID"
CAPTION='Repair Notes 2.0.1 Setup'
DIR_WIN="$(programs_folder)\\RepairNotes"
DIR=$(unix_path "$DIR_WIN")
DESKTOP=$(unix_path "$(probe known-folder 16)")

# --- install: the kept copy and the list's values ---------------------------------------
run_code "\"$(winpath "$WORK/setup.exe")\" /S /SHORTCUT /LOG=$(winpath "$WORK/install.log")"
check_eq 'install: exit 0' "$EXIT_CODE" 0
check 'install: the kept copy is setup.exe byte for byte' cmp -s "$WORK/setup.exe" "$DIR/repair-setup.exe"
check 'install: the record lists the kept copy' grep -q -x -F 'PF repair-setup.exe' <(nocr <"$DIR/uninstall.info")
BITS=$(reg_value ModifyPath | sed -n -E 's/.* \/(32|64)$/\1/p')
check_eq 'install: ModifyPath names the kept copy with /REPAIR' "$(reg_value ModifyPath)" \
  "\"$DIR_WIN\\repair-setup.exe\" /REPAIR /$BITS"
check_eq 'install: NoModify and NoRepair are 0' "$(reg_value NoModify)/$(reg_value NoRepair)" 0x0/0x0
check 'install: the log says the copy was checked and kept' log_has "$WORK/install.log" 'Repair copy kept'
LISTED=$(wine uninstaller --list 2>/dev/null | nocr | grep -c -F 'Repair Notes' || true)
check_eq "Wine's list of installed programs shows the product once" "$LISTED" 1
LINK=$(find "$DESKTOP" -maxdepth 1 -iname 'Repair Notes.lnk' | head -1)
check 'install: the shortcut is there' test -n "$LINK"

# --- damage, then the registered ModifyPath exactly as it stands -------------------------
damage() {
  rm -f "$DIR/README.txt"
  printf 'damaged' >"$DIR/docs/guide.txt"
  rm -f "$LINK"
}
damage
printf 'the person wrote this' >"$DIR/docs/my notes.txt"
touch -d '2001-01-01 00:00:00' "$DIR/data/nested/deep/values.csv"
MODIFY_PATH=$(reg_value ModifyPath)
start_wizard_command() {
  rm -f "$WORK/exit-code"
  wine "$PROBE" run-code "$1" >"$WORK/exit-code.part" 2>/dev/null </dev/null &
  WIZARD_RUNNER=$!
  WINDOW=$(wait_window "$CAPTION")
}
start_wizard_command "${MODIFY_PATH/\/REPAIR/\/REPAIR \/LOG=$(winpath "$WORK/modify-path.log")}"
wait_page 'Setup completed'
page_shot repair-finish
check_eq 'ModifyPath: the finish page says it was repaired' "$(control_text "$ID_FINISH_TEXT")" \
  "Repair Notes 2.0.1 has been repaired in $DIR_WIN."
press alt+r
press Return
wait_wizard_exit
check_eq 'ModifyPath: exit 0' "$EXIT_CODE" 0
check 'ModifyPath: every program file equals its source again' same_tree "$SOURCE" "$DIR"
check_eq "ModifyPath: the person's file is left" "$(cat "$DIR/docs/my notes.txt")" 'the person wrote this'
check 'ModifyPath: the shortcut is made again' test -n "$(find "$DESKTOP" -maxdepth 1 -iname 'Repair Notes.lnk')"
check 'ModifyPath: a whole file is not written again' test "$(stat -c %Y "$DIR/data/nested/deep/values.csv")" = \
  "$(date -d '2001-01-01 00:00:00' +%s)"
check 'ModifyPath: the log names each restored file' log_has "$WORK/modify-path.log" "Repaired - $DIR_WIN\\docs\\guide.txt"
check 'ModifyPath: and the missing one' log_has "$WORK/modify-path.log" "Repaired - $DIR_WIN\\README.txt"
check 'ModifyPath: the kept copy is not copied over itself' log_has "$WORK/modify-path.log" 'this setup.exe is the kept copy'
check_eq 'ModifyPath: still one entry in the list' "$(wine uninstaller --list 2>/dev/null | nocr | grep -c -F 'Repair Notes' || true)" 1
check_eq 'ModifyPath: the values stay' "$(reg_value NoModify)/$(reg_value NoRepair)" 0x0/0x0

# --- /S of the same version repairs -------------------------------------------------------
# The record is outside input: lines planted in it that name another file of the kept copy's
# name make neither the repair nor the uninstall touch that file.
VICTIM="$DRIVE_C/victim"
mkdir -p "$VICTIM" && printf 'not the product' >"$VICTIM/repair-setup.exe"
plant() {
  local record="$DIR/uninstall.info"
  { nocr <"$record" | grep -v -x 'PF uninstall.info'
    printf 'AP C:/victim/repair-setup.exe\nPF ../../victim/repair-setup.exe\nPF uninstall.info\n'; } >"$record.new"
  mv "$record.new" "$record"
}
plant
damage
run_code "\"$(winpath "$WORK/setup.exe")\" /S /LOG=$(winpath "$WORK/same.log")"
check_eq 'same version /S: exit 0' "$EXIT_CODE" 0
check 'same version /S: a repair' log_has "$WORK/same.log" 'the installed version again: a repair of'
check 'same version /S: every program file equals its source again' same_tree "$SOURCE" "$DIR"
check 'same version /S: the shortcut it had is made again' test -n "$(find "$DESKTOP" -maxdepth 1 -iname 'Repair Notes.lnk')"
check 'same version /S: two files restored' log_has "$WORK/same.log" 'files intact, 2 restored'
check 'same version /S: the kept copy is still setup.exe' cmp -s "$WORK/setup.exe" "$DIR/repair-setup.exe"
rm -f "$DIR/README.txt"
run_code "\"$(winpath "$WORK/setup.exe")\" /P /LOG=$(winpath "$WORK/same-p.log")"
check_eq 'same version /P: exit 0' "$EXIT_CODE" 0
check 'same version /P: a repair, one file restored' log_has "$WORK/same-p.log" 'files intact, 1 restored'
check 'same version /P: every program file equals its source again' same_tree "$SOURCE" "$DIR"

check_eq 'planted record: the repair left the other file alone' "$(cat "$VICTIM/repair-setup.exe")" 'not the product'

# --- an older version: refused, unless /ALLOWDOWNGRADE -------------------------------------
machine_snapshot >"$WORK/before-old"
run_code "\"$(winpath "$WORK/setup-old.exe")\" /S /LOG=$(winpath "$WORK/old.log")"
check_eq 'older /S: exit 1638' "$EXIT_CODE" 1638
check 'older /S: the log says why' log_has "$WORK/old.log" 'refused: a newer version of Repair Notes (2.0.1) is already installed'
machine_snapshot >"$WORK/after-old"
check 'older /S: nothing changed' cmp -s "$WORK/before-old" "$WORK/after-old"
check_eq 'older /S: version 2.0.1 stays registered' "$(reg_value DisplayVersion)" 2.0.1
CAPTION='Repair Notes 1.5.0 Setup'
wine "$PROBE" run-code-unelevated "\"$(winpath "$WORK/setup-old.exe")\"" >"$WORK/exit-code.part" 2>/dev/null </dev/null &
WIZARD_RUNNER=$!
MESSAGE=$(wait_window 'Setup')
page_shot downgrade-message "$MESSAGE"
check_eq 'older, wizard: the message' "$(dialog_text Setup | grep -F 'newer' | head -1)" \
  'A newer version of Repair Notes is already installed.'
answer "$MESSAGE" Return
wait_wizard_exit
check_eq 'older, wizard: exit 1638' "$EXIT_CODE" 1638
check_eq 'older, wizard: version 2.0.1 stays registered' "$(reg_value DisplayVersion)" 2.0.1
run_code "\"$(winpath "$WORK/setup-old.exe")\" /S /ALLOWDOWNGRADE /LOG=$(winpath "$WORK/downgrade.log")"
check_eq '/ALLOWDOWNGRADE: exit 0' "$EXIT_CODE" 0
check_eq '/ALLOWDOWNGRADE: version 1.5.0 is registered' "$(reg_value DisplayVersion)" 1.5.0
check '/ALLOWDOWNGRADE: every file equals the older source' same_tree "$PRODUCT_OLD/app" "$DIR"
check '/ALLOWDOWNGRADE: the kept copy is the older setup.exe' cmp -s "$WORK/setup-old.exe" "$DIR/repair-setup.exe"

# --- the uninstall removes the kept copy --------------------------------------------------
plant
run_code "\"$DIR_WIN\\uninstall.exe\" /S"
check_eq 'uninstall: exit 0' "$EXIT_CODE" 0
check 'uninstall: the kept copy is gone' test ! -e "$DIR/repair-setup.exe"
check_eq "uninstall: only the person's file is left in the folder" "$(cd "$DIR" && find . -type f)" './docs/my notes.txt'
check_eq 'planted record: the uninstall left the other file alone' "$(cat "$VICTIM/repair-setup.exe")" 'not the product'
check_eq 'uninstall: the key is gone' "$(wine reg query "$KEY" >/dev/null 2>&1 && echo there)" ''
check_eq 'uninstall: no entry in the list' "$(wine uninstaller --list 2>/dev/null | nocr | grep -c -F 'Repair Notes' || true)" 0

# --- /REPAIR with nothing installed -------------------------------------------------------
run_code "\"$(winpath "$WORK/setup.exe")\" /S /REPAIR /LOG=$(winpath "$WORK/nothing.log")"
check_eq '/REPAIR, nothing installed: exit 1605' "$EXIT_CODE" 1605
check '/REPAIR, nothing installed: nothing made' test ! -e "$DIR/uninstall.info"

# --- keepForRepair = false ----------------------------------------------------------------
echo 'keepForRepair = false' >>"$PRODUCT/install.properties"
build_setup "$WORK/setup-nokeep.exe" "3=$PRODUCT/app"
run_code "\"$(winpath "$WORK/setup-nokeep.exe")\" /S /LOG=$(winpath "$WORK/nokeep.log")"
check_eq 'keepForRepair = false: exit 0' "$EXIT_CODE" 0
check 'keepForRepair = false: no copy kept' test ! -e "$DIR/repair-setup.exe"
check_eq 'keepForRepair = false: NoModify and NoRepair are 1' "$(reg_value NoModify)/$(reg_value NoRepair)" 0x1/0x1
check_eq 'keepForRepair = false: no ModifyPath' "$(reg_value ModifyPath)" ''
run_code "\"$DIR_WIN\\uninstall.exe\" /S"
check_eq 'keepForRepair = false: uninstalled' "$EXIT_CODE" 0
wizard_finish
