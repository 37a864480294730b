#!/usr/bin/env bash
# The wizard with its defaults, as a person clicks through it: Enter on each page's default
# button from the welcome page to Finish (with /LOG=). The product lands in the default all-users folder
# with every file equal to its source, registered, with a desktop shortcut; the "Run" check
# box starts the main program from the install folder; the clean room is gone. Started
# elevated (an administrator's prompt) with no unelevated shell to start from, the finish page
# does not offer Run, says why, and nothing is started.
HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$HERE/wizard_lib.sh"

wizard_session wizard_defaults
make_product WizardNotes 'Wizard Notes' '{7A0C3E51-2B6D-4C8E-9F10-A1B2C3D4E501}'
build_setup "$WORK/setup.exe" "3=$PRODUCT/app"
TEMP_WIN=$(win_folder %TEMP%)
EXPECTED_DIR="$(programs_folder)\\WizardNotes"

# /LOG= is taken in the wizard's mode too.
start_wizard "$WORK/setup.exe" "/LOG=$(winpath "$WORK/setup.log")"
wait_page 'Welcome to Wizard Notes Setup'
page_shot 1-welcome
check_eq 'the welcome page names the publisher' "$(control_text 108)" 'Wizard & Sons'
check_eq 'the welcome page shows the version' "$(control_text 107)" '2.0.1'
check 'the welcome page shows the space needed' test -n "$(control_text 109)"
check 'the welcome page says nothing of an earlier install' test -z "$(control_text "$ID_INSTALLED")"

press Return
wait_page 'Install folder and options'
page_shot 2-options
check_eq 'the folder is the all-users default' "$(control_text "$ID_FOLDER")" "$EXPECTED_DIR"
check_eq 'for all users by default' "$(control_state "$ID_ALL_USERS")" on
check_eq 'a desktop shortcut by default' "$(control_state "$ID_SHORTCUT")" on

press Return
wait_page 'Setup completed'
page_shot 4-finish
check_eq 'the finish page names the folder' "$(control_text "$ID_FINISH_TEXT")" \
  "Wizard Notes 2.0.1 has been installed in $EXPECTED_DIR."
check_eq 'Run is checked' "$(control_state "$ID_RUN")" on
press Return
wait_wizard_exit
check_eq 'setup.exe exits 0' "$EXIT_CODE" 0

INSTALL_DIR=$(unix_path "$EXPECTED_DIR")
check 'every installed file equals its source' same_tree "$PRODUCT/app" "$INSTALL_DIR"
check 'the install record is there' test -f "$INSTALL_DIR/uninstall.info"
check 'the uninstaller is there' test -f "$INSTALL_DIR/uninstall.exe"
check 'the product is registered' wine reg query \
  "HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\$PRODUCT_GUID" /v InstallLocation
check 'a desktop shortcut was made' grep -q '^AP .*/Wizard Notes.lnk$' "$INSTALL_DIR/uninstall.info"
MARKER=$(unix_path "$TEMP_WIN\\ran-wizard-notes.exe.txt")
wait_until 'the main program has run' test -f "$MARKER"
check_eq 'the main program ran in the install folder' "$(head -n 1 "$MARKER" | nocr)" "$EXPECTED_DIR"
# The wizard a person double-clicked runs unelevated: it starts the program itself.
check_eq 'the main program was started by setup.exe' "$(sed -n 2p "$MARKER" | nocr)" setup.exe
check_eq 'no clean room is left' "$(clean_rooms)" ''
check 'the log holds the result' bash -c "nocr <'$WORK/setup.log' | grep -q -x -F 'setup: result: installed (exit code 0)'"

# --- started elevated, without an unelevated shell: Run is not offered ---------------------
# The same version again: the maintenance page, whose Repair (chosen) goes on to the finish.
rm -f "$MARKER"
WIZARD_RUN=run-code start_wizard "$WORK/setup.exe" "/LOG=$(winpath "$WORK/elevated.log")"
wait_page 'Repair, change or remove'
press Return
wait_page 'Setup completed'
page_shot 5-finish-elevated
check_eq 'elevated: no Run check box' "$(control_text "$ID_RUN")" ''
check_eq 'elevated: the page says why' "$(control_text 406)" \
  'Setup runs as administrator, so it does not start Wizard Notes. Start it yourself from its folder.'
press Return
wait_wizard_exit
check_eq 'elevated: setup.exe exits 0' "$EXIT_CODE" 0
sleep 2
check 'elevated: the main program was not started' test ! -e "$MARKER"
check 'elevated: the log says why' bash -c "nocr <'$WORK/elevated.log' | grep -q -F \"setup: Run is not offered: this process is elevated and no unelevated shell is there to start the product with the person's own rights\""
wizard_finish
