#!/usr/bin/env bash
# Cancelling the wizard before the install starts, from each place a person can: Escape on
# the welcome page (first answering No, which keeps the wizard where it was), Cancel on the
# options page after changing the choices, and closing the window (Alt+F4). Each asks for
# confirmation, exits 1602 and leaves nothing: the machine's files and the product's keys
# are as before, and no clean room is left.
HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$HERE/wizard_lib.sh"

wizard_session wizard_cancel
make_product CancelMe 'Cancel Me' '{7A0C3E51-2B6D-4C8E-9F10-A1B2C3D4E521}'
build_setup "$WORK/setup.exe" "3=$PRODUCT/app"
QUESTION='Do you want to cancel Setup? Cancel Me will not be installed.'

confirmation_shown() { CONFIRM=$(xdotool search --onlyvisible --name '^Cancel Setup$' 2>/dev/null | head -1); [ -n "$CONFIRM" ]; }
confirmation_gone() { ! confirmation_shown; }

# cancel_with <case> <key>: the key asks to cancel; the confirmation is answered Yes.
cancel_with() {
  press "$2"
  wait_until "$1: the confirmation appears" confirmation_shown
  check_eq "$1: the confirmation asks" "$(dialog_text 'Cancel Setup')" "$QUESTION"
  page_shot "$1-confirmation" "$CONFIRM"
  answer "$CONFIRM" y
  wait_wizard_exit
  check_eq "$1: setup.exe exits 1602" "$EXIT_CODE" 1602
}

# expect_nothing_left <case>: the machine as in $BEFORE.
expect_nothing_left() {
  check_eq "$1: nothing on disk or in the registry" "$(machine_snapshot)" "$BEFORE"
  check_eq "$1: no clean room is left" "$(clean_rooms)" ''
}

BEFORE=$(machine_snapshot)
start_wizard "$WORK/setup.exe"
wait_page 'Welcome to Cancel Me Setup'
press Escape
wait_until 'welcome: the confirmation appears' confirmation_shown
answer "$CONFIRM" n
wait_until 'welcome: No closes the confirmation' confirmation_gone
check 'welcome: No keeps the wizard on its page' page_is 'Welcome to Cancel Me Setup'
cancel_with welcome Escape
expect_nothing_left welcome

start_wizard "$WORK/setup.exe"
wait_page 'Welcome to Cancel Me Setup'
press Return
wait_page 'Install folder and options'
press alt+m
press alt+d
cancel_with options Escape
expect_nothing_left options

start_wizard "$WORK/setup.exe"
wait_page 'Welcome to Cancel Me Setup'
cancel_with close alt+F4
expect_nothing_left close
wizard_finish
