#!/usr/bin/env bash
# The wizard and the interactive uninstaller while the product's programs are open, driven by
# keyboard under Xvfb with screenshots:
# - the wizard of an upgrade names the open programs on a page of their own after the options
#   page; a program the person closes by hand leaves the list on "Look again"; Install closes
#   the rest, and as Setup ends they open again from the new files (the finish page's Run is
#   left unchecked: the program opens anyway);
# - "Do not close" keeps the program running and ends on the finish page of a restart (its
#   header says so, Run unchecked and disabled, "Restart later" chosen; "Restart now" asks
#   first, and No stays), in English and in German, exit code 3010; after Wine's restart
#   nothing of the old version is left;
# - the uninstaller's confirmation names the open program and says it will be closed; Yes
#   closes it and removes everything; with a program that refuses to close, the uninstaller
#   says that a restart completes the removal, and after the restart nothing is left.
HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$HERE/wizard_lib.sh"
# shellcheck source=programs_lib.sh
source "$HERE/programs_lib.sh"
programs_session wizard_programs
ID_PROGRAMS_INTRO=500
ID_PROGRAMS_LIST=501
ID_PROGRAMS_CLOSE=503
ID_PROGRAMS_KEEP=504
ID_FINISH_RESTART=404
ID_RESTART_NOW=407
ID_RESTART_LATER=408
ID_SUBTITLE=21
list_items() { wine "$WIZARD_PROBE" items "$CAPTION" "$ID_PROGRAMS_LIST" 2>/dev/null | nocr; }
list_is() { [ "$(list_items)" == "$1" ]; }

for n in 1 2 3 4; do build_version "$n"; done
run_silent "\"$(winpath "$WORK/setup-1.exe")\" /S /D=$DIR_WIN"
check_eq 'version 1 installed' "$EXIT_CODE" 0

# --- the upgrade through the wizard while two programs are open ----------------------------
CAPTION='Busy Notes 2.0.0 Setup'
NOTES_PID=$(open_program notes.exe)
HELPER_PID=$(open_program bin/helper.exe)
start_wizard "$WORK/setup-2.exe"
wait_page 'Welcome to Busy Notes Setup'
press Return
wait_page 'Install folder and options'
check_eq 'the earlier folder is proposed' "$(control_text "$ID_FOLDER")" "$DIR_WIN"
press alt+i
wait_page 'Programs in use'
page_shot programs-in-use
check_eq 'the page names both programs' "$(list_items | LC_ALL=C sort)" $'helper window\nnotes window'
check_eq 'closing them is the default' "$(control_state "$ID_PROGRAMS_CLOSE")" on
check_eq 'the choice to close' "$(control_text "$ID_PROGRAMS_CLOSE")" \
  '&Close the programs and start them again at Finish'
check_eq 'the choice not to close' "$(control_text "$ID_PROGRAMS_KEEP")" \
  '&Do not close them; a restart will complete the installation'
check 'nothing was closed yet' running "$NOTES_PID" notes.exe
# The person closes the helper by hand (its close box) and looks again.
HELPER_WINDOW=$(wait_window 'helper window')
eval "$(xdotool getwindowgeometry --shell "$HELPER_WINDOW" | grep -E '^(WIDTH)=')"
xdotool mousemove --window "$HELPER_WINDOW" $((WIDTH - 14)) 12 click 1
wait_until 'the helper has ended' ended "$HELPER_PID" helper.exe
# Back to the wizard, as a person clicks its caption, then the keyboard.
xdotool mousemove --window "$WINDOW" 200 10 click 1
press alt+l
wait_until 'the list no longer names the helper' list_is 'notes window'
page_shot programs-looked-again
press alt+i
wait_page 'Setup completed'
page_shot finish-programs-closed
check 'Install closed the program' ended "$NOTES_PID" notes.exe
check_eq 'the finish page has no restart message' "$(control_text "$ID_FINISH_RESTART")" ''
check_eq 'Run is left unchecked: the program opens again anyway' "$(control_state "$ID_RUN")" off
BEFORE=$(starts notes.exe)
press Return
wait_wizard_exit
check_eq 'the wizard exits 0' "$EXIT_CODE" 0
check 'every file is the new version' same_tree "$WORK/app-2" "$DIR"
check_eq 'no set-aside file is left' "$(set_aside_files)" ''
wait_until 'the program opens again as Setup ends' started_more_than notes.exe "$BEFORE"
read -r NOTES_PID NEW_SIZE _ <<<"$(last_start notes.exe)"
check_eq 'it opens again from the new file' "$NEW_SIZE" "$(size_of 2)"
check_eq 'it opened once' "$(starts notes.exe)" $((BEFORE + 1))
check_eq 'the helper, closed by the person, stays closed' "$(starts helper.exe)" 1

# --- "Do not close": a restart completes the installation -----------------------------------
CAPTION='Busy Notes 3.0.0 Setup'
start_wizard "$WORK/setup-3.exe"
wait_page 'Welcome to Busy Notes Setup'
press Return
wait_page 'Install folder and options'
press alt+i
wait_page 'Programs in use'
check_eq 'the page names the program opened again' "$(list_items)" 'notes window'
press alt+d
check_eq '"Do not close" is chosen' "$(control_state "$ID_PROGRAMS_KEEP")" on
press alt+i
wait_page 'Restart to complete the installation'
page_shot finish-restart
check_eq 'the header says a restart completes it' "$(control_text "$ID_SUBTITLE")" \
  'Busy Notes is installed; a restart completes it.'
check_eq 'the finish page says a restart completes the installation' "$(control_text "$ID_FINISH_RESTART")" \
  'Some files were still in use. Restart the computer to complete the installation.'
check_eq 'Run is unchecked and disabled: the old program still runs' "$(control_state "$ID_RUN")" 'off,disabled'
check_eq 'the restart choices' "$(control_text "$ID_RESTART_NOW")|$(control_text "$ID_RESTART_LATER")" \
  'Restart &now|Restart &later'
check_eq '"Restart later" is chosen at first' "$(control_state "$ID_RESTART_NOW")/$(control_state "$ID_RESTART_LATER")" \
  off/on
# "Restart now" asks first; No stays on the page, nothing restarted.
press alt+n
check_eq 'Alt+N chooses "Restart now"' "$(control_state "$ID_RESTART_NOW")" on
press Return
QUESTION=$(wait_window 'Restart to complete the installation')
check_eq 'the restart is asked for first' "$(dialog_text 'Restart to complete the installation')" \
  'Restart the computer now? Save your work in other programs first.'
page_shot finish-restart-question "$QUESTION"
answer "$QUESTION" Return  # No is the default
wait_until 'the question is gone' bash -c "! xdotool search --onlyvisible --name '^Restart to complete the installation\$' >/dev/null 2>&1"
check 'No stays on the finish page' page_is 'Restart to complete the installation'
check 'nothing was restarted: the program still runs' running "$NOTES_PID" notes.exe
press alt+l
check_eq 'Alt+L chooses "Restart later"' "$(control_state "$ID_RESTART_LATER")" on
press Return
wait_wizard_exit
check_eq 'the wizard exits 3010' "$EXIT_CODE" 3010
check 'Restart later restarts nothing: the program still runs' running "$NOTES_PID" notes.exe
check 'every file is the new version' same_tree "$WORK/app-3" "$DIR"
check 'the old program is set aside' test -n "$(set_aside_files)"

# --- the same in German: the restart page speaks the language ---------------------------
# (version 4 over 3: an upgrade again, as the installed version would open its maintenance page)
CAPTION='Busy Notes 4.0.0 Setup'
start_wizard "$WORK/setup-4.exe" /LANG=de
wait_page 'Willkommen beim Setup von Busy Notes'
press Return
wait_page 'Installationsordner und Optionen'
press alt+i
wait_page 'Programme in Gebrauch'
press alt+n
check_eq 'German: "Nicht schließen" is chosen' "$(control_state "$ID_PROGRAMS_KEEP")" on
press alt+i
wait_page 'Neustart zum Abschließen der Installation'
page_shot finish-restart-de
check_eq 'German: the header' "$(control_text "$ID_SUBTITLE")" 'Busy Notes ist installiert; ein Neustart schließt die Installation ab.'
check_eq 'German: Run is unchecked and disabled' "$(control_state "$ID_RUN")" 'off,disabled'
check_eq 'German: the restart choices' "$(control_text "$ID_RESTART_NOW")|$(control_text "$ID_RESTART_LATER")" \
  '&Jetzt neu starten|Später &neu starten'
check_eq 'German: "Später neu starten" is chosen at first' "$(control_state "$ID_RESTART_LATER")" on
press Return
wait_wizard_exit
check_eq 'German: the wizard exits 3010' "$EXIT_CODE" 3010
check 'German: the program still runs' running "$NOTES_PID" notes.exe
restart "$NOTES_PID"
check_eq 'after the restart: nothing of the old version is left' "$(set_aside_files)" ''
check 'after the restart: the new version is intact' same_tree "$WORK/app-4" "$DIR"

# --- the interactive uninstaller names the open program -------------------------------------
NOTES_PID=$(open_program notes.exe)
UNINSTALL=$(reg_value UninstallString)
wine "$PROBE" run "$UNINSTALL" >/dev/null 2>&1 </dev/null &
CONFIRM=$(wait_window Uninstall)
check_eq 'the confirmation names the program and says it will be closed' "$(dialog_text Uninstall)" \
  $'Do you wish to uninstall Busy Notes?\n\nThese programs are running and will be closed:\n    notes window'
page_shot uninstall-confirm "$CONFIRM"
answer "$CONFIRM" y
wait_until 'the install folder is gone' test ! -e "$DIR"
check 'Yes closed the program' ended "$NOTES_PID" notes.exe
check_eq 'the key is gone' "$(reg_value DisplayName)" ''

# --- ... and says when a restart completes the removal --------------------------------------
run_silent "\"$(winpath "$WORK/setup-1.exe")\" /S /D=$DIR_WIN"
check_eq 'installed again' "$EXIT_CODE" 0
STUBBORN_PID=$(open_program bin/stubborn.exe)
wine "$PROBE" run "$(reg_value UninstallString)" >/dev/null 2>&1 </dev/null &
CONFIRM=$(wait_window Uninstall)
check 'the confirmation names the program that refuses' grep -q -x '    stubborn window' <<<"$(dialog_text Uninstall)"
answer "$CONFIRM" y
# The first box is gone once the second, with the same caption, asks nothing.
wait_until 'the uninstaller reports the restart' bash -c "wine '$PROBE' dialog-text Uninstall 2>/dev/null | grep -q 'Restart'"
REPORT=$(wait_window Uninstall)
check_eq 'the report says a restart completes the removal' "$(dialog_text Uninstall)" \
  $'Busy Notes was removed, but some of its files are still in use.\n\nRestart the computer to complete the removal.'
page_shot uninstall-restart "$REPORT"
answer "$REPORT" Return
check 'the program that refuses still runs' running "$STUBBORN_PID" stubborn.exe
check_eq 'its key is gone' "$(reg_value DisplayName)" ''
restart "$STUBBORN_PID"
check 'after the restart: nothing of the install folder is left' test ! -e "$DIR"

wizard_finish
