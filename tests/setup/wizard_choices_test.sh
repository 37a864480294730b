#!/usr/bin/env bash
# The choices a person makes on the folder and options page, each on a product of its own
# in one prefix: Tab reaches every control of the page in order, a typed folder with non-ASCII characters (after a refused relative one),
# the only-for-me scope with the folder following it and no shortcut, and Browse opened and
# cancelled. Every run ends installed where the page said, with equal files and no clean room.
HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$HERE/wizard_lib.sh"

wizard_session wizard_choices
LOCAL_APPDATA=$(win_folder %LOCALAPPDATA%)

# to_options <case>: a fresh product and setup.exe, the wizard on its options page.
to_options() {
  make_product "Choice$1" "Choice $1" "{7A0C3E51-2B6D-4C8E-9F10-A1B2C3D4E5$2}"
  build_setup "$WORK/setup-$1.exe" "3=$PRODUCT/app"
  start_wizard "$WORK/setup-$1.exe"
  wait_page "Welcome to Choice $1 Setup"
  press Return
  wait_page 'Install folder and options'
}

# install_and_check <case> <folder> <shortcut yes|no>: Install, Finish without running the
# product, then what landed.
install_and_check() {
  local folder=$2 shortcut=$3 dir key
  press alt+i
  wait_page 'Setup completed'
  page_shot "$1-finish"
  check_eq "$1: the finish page names the folder" "$(control_text "$ID_FINISH_TEXT")" \
    "$DISPLAY_NAME 2.0.1 has been installed in $folder."
  press alt+r  # clears "Run"
  check_eq "$1: Run cleared" "$(control_state "$ID_RUN")" off
  press Return
  wait_wizard_exit
  check_eq "$1: setup.exe exits 0" "$EXIT_CODE" 0
  dir=$(unix_path "$folder")
  check "$1: every file equals its source in $folder" same_tree "$PRODUCT/app" "$dir"
  # The hive follows the installer's rights (elevated under Wine), not the scope.
  key=$(sed -n 's/^RK \(HK..\) /\1\\/p' "$dir/uninstall.info" | nocr)
  check "$1: registered ($key)" wine reg query "$key" /v InstallLocation
  if [ "$shortcut" = yes ]; then
    check "$1: a desktop shortcut" grep -q '^AP .*\.lnk$' "$dir/uninstall.info"
  else
    check "$1: no desktop shortcut" bash -c "! grep -q '^AP .*\.lnk$' '$dir/uninstall.info'"
  fi
  check_eq "$1: no clean room is left" "$(clean_rooms)" ''
  check "$1: the main program did not run" test ! -e "$(unix_path "$(win_folder %TEMP%)\\ran-wizard-notes.exe.txt")"
}

# Tab order of the options page: every control a person uses, then the buttons, and round.
# 201 folder, 202 Browse, 206 all users, 208 shortcut, 3 Back, 1 Install, 2 Cancel.
focused() { wine "$WIZARD_PROBE" focus "$CAPTION" 2>/dev/null | nocr; }
to_options Tabs 10
ORDER=$(focused)
for _ in 1 2 3 4 5 6 7; do press Tab; ORDER+=" $(focused)"; done
check_eq 'Tab goes through every control of the options page' "$ORDER" '1 2 201 202 206 208 3 1'
press Escape
answer "$(wait_window 'Cancel Setup')" y
wait_wizard_exit

# Typed folders: first a relative one, refused on the page with its reason, then one with
# non-ASCII characters.
to_options Typed 11
type_folder 'Notes\here'
press Return
check_eq 'a relative folder is refused with its reason' "$(control_text "$ID_ERROR")" \
  'The install folder must be a full path, such as C:\Program Files\Product.'
page_shot Typed-refused
check 'the wizard stays on the options page' page_is 'Install folder and options'
# Lower case: xdotool types upper-case letters outside the keyboard map as lower case.
NON_ASCII='C:\Données\Notes ünï ßé'
# With the leading blanks and the closing backslash a person may type along; they are not
# used. (Blanks at the end would be a name's end, refused: setup_unusable_folders.)
type_folder "  $NON_ASCII\\"
check 'the refusal is gone once the folder changes' test -z "$(control_text "$ID_ERROR")"
page_shot Typed-options
install_and_check Typed "$NON_ASCII" yes

# Only for me: the folder follows the scope; the shortcut box is cleared.
to_options OnlyMe 12
press alt+m
check_eq 'only for me is chosen' "$(control_state "$ID_ONLY_ME")" on
check_eq 'the folder follows the scope' "$(control_text "$ID_FOLDER")" "$LOCAL_APPDATA\\Programs\\ChoiceOnlyMe"
press alt+d
check_eq 'the shortcut box is cleared' "$(control_state "$ID_SHORTCUT")" off
press alt+a
check_eq 'back to all users, the folder follows again' "$(control_text "$ID_FOLDER")" \
  "$(programs_folder)\\ChoiceOnlyMe"
press alt+m
# Back to the welcome page and forward again: the choices are kept.
press alt+b
wait_page 'Welcome to Choice OnlyMe Setup'
press Return
wait_page 'Install folder and options'
check_eq 'Back and Next keep the scope' "$(control_state "$ID_ONLY_ME")/$(control_state "$ID_SHORTCUT")" on/off
page_shot OnlyMe-options
install_and_check OnlyMe "$LOCAL_APPDATA\\Programs\\ChoiceOnlyMe" no

# Browse: the platform's folder picker opens over the wizard; cancelling it changes nothing.
to_options Browse 13
BEFORE=$(control_text "$ID_FOLDER")
press alt+r
PICKER=$(wait_window 'Choose the folder to install Choice Browse in')
page_shot Browse-picker "$PICKER"
answer "$PICKER" Escape
wait_until 'the picker is closed' bash -c "! xdotool search --onlyvisible --name '^Choose the folder' >/dev/null 2>&1"
check_eq 'cancelling the picker keeps the folder' "$(control_text "$ID_FOLDER")" "$BEFORE"
check 'the wizard stays on the options page' page_is 'Install folder and options'
install_and_check Browse "$BEFORE" yes
wizard_finish
