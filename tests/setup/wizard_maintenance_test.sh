#!/usr/bin/env bash
# The wizard of the installed version, by keyboard as a person uses it, a screenshot of each
# page: it opens on the maintenance page (Repair chosen); Enter repairs a deleted and a
# changed file byte for byte; Change (Alt+C) adds the desktop shortcut, and next time offers
# to remove it; Remove (Alt+M) starts the product's uninstaller, whose question removes it.
# In German the page reads in German; in Arabic it is mirrored.
HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$HERE/wizard_lib.sh"

wizard_session wizard_maintenance
GUID='{8D2F4A61-3B5C-4E7D-9A0B-1C2D3E4F5A71}'
KEY="HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\$GUID"
ID_MAINT_INTRO=700
ID_MAINT_MODIFY=703
reg_value() { wine reg query "$KEY" /v "$1" 2>/dev/null | nocr | sed -n -E "s/^ *$1 *REG_(SZ|DWORD) *//p"; }

make_product MaintenanceNotes 'Maintenance Notes' "$GUID"
build_setup "$WORK/setup.exe" "3=$PRODUCT/app"
DIR_WIN="$(programs_folder)\\MaintenanceNotes"
DIR=$(unix_path "$DIR_WIN")
LINK="$(unix_path "$(probe known-folder 16)")/Maintenance Notes.lnk"
EXIT_CODE=$(wine "$PROBE" run-code "\"$(winpath "$WORK/setup.exe")\" /S /NOSHORTCUT" 2>/dev/null </dev/null | nocr | tail -n 1)
check_eq 'installed silently' "$EXIT_CODE" 0

# finish <screenshot>: the finish page of a success, closed without starting the product.
finish() {
  wait_page 'Setup completed'
  page_shot "$1"
  press alt+r
  press Return
  wait_wizard_exit
}

# --- Repair -------------------------------------------------------------------------------
rm -f "$DIR/README.txt"
printf 'damaged' >"$DIR/docs/guide.txt"
start_wizard "$WORK/setup.exe" "/LOG=$(winpath "$WORK/repair.log")"
wait_page 'Repair, change or remove'
page_shot maintenance
check_eq 'maintenance: the page names the installed version' "$(control_text "$ID_MAINT_INTRO")" \
  'Setup found Maintenance Notes 2.0.1, the version it carries. Choose what it does:'
check_eq 'maintenance: Change offers the shortcut the install lacks' "$(control_text "$ID_MAINT_MODIFY")" \
  '&Change: add a desktop shortcut'
press Return
finish repaired
check_eq 'Repair: exit 0' "$EXIT_CODE" 0
check 'Repair: every file equals its source again' same_tree "$PRODUCT/app" "$DIR"
check 'Repair: no shortcut was made (the install had none)' test ! -e "$LINK"
check 'Repair: the log says so' grep -q -F 'maintenance: Repair' "$WORK/repair.log"

# --- Change: the shortcut ------------------------------------------------------------------
start_wizard "$WORK/setup.exe"
wait_page 'Repair, change or remove'
press alt+c
page_shot change-chosen
press Return
finish changed
check_eq 'Change: exit 0' "$EXIT_CODE" 0
check 'Change: the desktop shortcut is there' test -e "$LINK"
check 'Change: the record lists it' grep -q '^AP .*\.lnk' <(nocr <"$DIR/uninstall.info")
start_wizard "$WORK/setup.exe"
wait_page 'Repair, change or remove'
check_eq 'Change, next time: removing the shortcut is offered' "$(control_text "$ID_MAINT_MODIFY")" \
  '&Change: remove the desktop shortcut'
press alt+c
press Return
finish shortcut-removed
check 'Change, next time: the shortcut is gone' test ! -e "$LINK"
check 'Change, next time: the files are whole' same_tree "$PRODUCT/app" "$DIR"

# --- German ---------------------------------------------------------------------------------
CAPTION='Maintenance Notes 2.0.1 Setup'
start_wizard "$WORK/setup.exe" '/LANG=de'
wait_page 'Reparieren, ändern oder entfernen'
page_shot maintenance-de
press Escape
answer "$(wait_window 'Setup abbrechen')" y
wait_wizard_exit
check_eq 'German: cancelled' "$EXIT_CODE" 1602

# --- Arabic: the page mirrored ------------------------------------------------------------
CAPTION=$'إعداد \u202aMaintenance Notes\u202c \u202a2.0.1\u202c'
WINDOW_NAME='.*Maintenance Notes.*'
start_wizard "$WORK/setup.exe" '/LANG=ar'
wait_page 'إصلاح أو تغيير أو إزالة'
page_shot maintenance-ar
check_eq 'Arabic: the window is mirrored' "$(wine "$WIZARD_PROBE" layout "$CAPTION" 2>/dev/null | nocr | head -1)" rtl
press Escape
# The question's No is the default: Shift+Tab reaches Yes, whatever the language's letters.
BOX=$(other_window)
answer "$BOX" shift+Tab
answer "$BOX" Return
wait_wizard_exit
check_eq 'Arabic: cancelled' "$EXIT_CODE" 1602
unset WINDOW_NAME
CAPTION='Maintenance Notes 2.0.1 Setup'

# --- Remove --------------------------------------------------------------------------------
start_wizard "$WORK/setup.exe"
wait_page 'Repair, change or remove'
press alt+m
page_shot remove-chosen
press Return
wait_wizard_exit
check_eq 'Remove: setup.exe ends with 0 once the uninstaller runs' "$EXIT_CODE" 0
QUESTION=$(wait_window Uninstall)
page_shot uninstall-question "$QUESTION"
answer "$QUESTION" y
wait_until 'the uninstall is done' bash -c "! wine reg query '$KEY' >/dev/null 2>&1 && test ! -e '$DIR'"
check 'Remove: the install folder, kept copy included, is gone' test ! -e "$DIR"
wizard_finish
