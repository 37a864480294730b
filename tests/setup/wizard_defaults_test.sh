#!/usr/bin/env bash
# The wizard with its defaults, as a person clicks through it: Enter on each page's default
# button from the welcome page to Finish (with /LOG=). The product lands in the default all-users folder
# with every file equal to its source, registered, with a desktop shortcut; the "Run" check
# box starts the main program from the install folder; the clean room is gone.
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
# setup.exe runs elevated here (Wine): the start goes to the shell's process where there is
# a shell window; Wine has none, so setup.exe starts the program itself.
PARENT=$(sed -n 2p "$MARKER" | nocr)
log "the main program's parent: $PARENT"
check 'the main program was started by the shell or by setup.exe' \
  bash -c '[ "$1" = explorer.exe ] || [ "$1" = setup.exe ]' _ "$PARENT"
check_eq 'no clean room is left' "$(clean_rooms)" ''
check 'the log holds the result' bash -c "nocr <'$WORK/setup.log' | grep -q -x -F 'setup: result: installed (exit code 0)'"
wizard_finish
