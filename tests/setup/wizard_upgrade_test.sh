#!/usr/bin/env bash
# An install over an earlier one: version 1.0.0 is installed through the wizard into a folder
# of the person's choosing; the wizard of version 2.0.0 then says so on its welcome page,
# proposes that folder, and installs there. A registration without InstallLocation is told
# too, with the default folder proposed.
HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$HERE/wizard_lib.sh"

wizard_session wizard_upgrade
GUID='{7A0C3E51-2B6D-4C8E-9F10-A1B2C3D4E541}'
KEY="HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\$GUID"
EARLIER='C:\Tools\Upgrade Notes'
reg_value() { wine reg query "$KEY" /v "$1" 2>/dev/null | nocr | sed -n "s/^ *$1 *REG_SZ *//p"; }

# finish_without_running: the finish page of a success, closed without starting the product.
finish_without_running() {
  wait_page 'Setup completed'
  press alt+r
  press Return
  wait_wizard_exit
}

VERSION=1.0.0 make_product UpgradeNotes 'Upgrade Notes' "$GUID"
build_setup "$WORK/setup-1.exe" "3=$PRODUCT/app"
start_wizard "$WORK/setup-1.exe"
wait_page 'Welcome to Upgrade Notes Setup'
press Return
wait_page 'Install folder and options'
type_folder "$EARLIER"
press alt+i
finish_without_running
check_eq 'version 1.0.0 is installed' "$EXIT_CODE/$(reg_value DisplayVersion)" 0/1.0.0

VERSION=2.0.0 make_product UpgradeNotes 'Upgrade Notes' "$GUID"
build_setup "$WORK/setup-2.exe" "3=$PRODUCT/app"
start_wizard "$WORK/setup-2.exe"
wait_page 'Welcome to Upgrade Notes Setup'
page_shot welcome-installed
check_eq 'the welcome page tells of the earlier install' "$(control_text "$ID_INSTALLED")" \
  "Upgrade Notes 1.0.0 is already installed in $EARLIER. Setup installs version 2.0.0 over it."
press Return
wait_page 'Install folder and options'
page_shot options-earlier-folder
check_eq 'the earlier folder is proposed' "$(control_text "$ID_FOLDER")" "$EARLIER"
press alt+m
check_eq 'the proposed folder stays when the scope changes' "$(control_text "$ID_FOLDER")" "$EARLIER"
press alt+a
press Return
finish_without_running
check_eq 'setup.exe exits 0' "$EXIT_CODE" 0
check_eq 'version 2.0.0 is registered' "$(reg_value DisplayVersion)" 2.0.0
check_eq 'in the earlier folder' "$(reg_value InstallLocation)" "$EARLIER"
check 'every file equals its source' same_tree "$PRODUCT/app" "$(unix_path "$EARLIER")"
check 'nothing went to the default folder' test ! -e "$(unix_path "$(programs_folder)\\UpgradeNotes")"
check_eq 'no clean room is left' "$(clean_rooms)" ''

# A registration without InstallLocation: the wizard says the product is installed but has
# no folder to propose; the default folder stands. Cancelled from the options page.
wine reg delete "$KEY" /v InstallLocation /f >/dev/null 2>&1
start_wizard "$WORK/setup-2.exe"
wait_page 'Welcome to Upgrade Notes Setup'
check_eq 'no folder: the welcome page tells of the install' "$(control_text "$ID_INSTALLED")" \
  'Upgrade Notes 2.0.0 is already installed. Setup installs version 2.0.0 over it.'
press Return
wait_page 'Install folder and options'
check_eq 'no folder: the default folder is proposed' "$(control_text "$ID_FOLDER")" "$(programs_folder)\\UpgradeNotes"
press Escape
answer "$(wait_window 'Cancel Setup')" y
wait_wizard_exit
check_eq 'no folder: cancelled' "$EXIT_CODE" 1602
wizard_finish
