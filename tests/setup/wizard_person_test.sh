#!/usr/bin/env bash
# The wizard tried as a person, by keyboard under Xvfb, with screenshots:
# - the license page in English, German and Arabic: Alt and the accept key, then Alt and
#   Next's key goes on to the options page (no choice of the page shares a key with the
#   frame's buttons); the welcome page says that the license comes next, and still does
#   after Back from a folder on another drive, whose drive it then names;
# - mksetup --license de=<file> beside --license <file>: German shows the German one, English
#   and Arabic the one without a language;
# - the English license under /LANG=ar reads from left to right in the mirrored window (its
#   numbers and stops where they are written); Tab into it leaves it at its start, nothing
#   selected;
# - on the options page an empty folder asks for one, a refused character is named, a drive
#   that is not there is named as such (and has no free-space line), C:/... has its free
#   space line, and leaving the field shows the folder as it is used;
# - a second start while the wizard is open brings it to the front and ends with 1618;
# - sizes in the person's locale's number format: "1.53 MB" in English, "1,53 MB" under the
#   German locale;
# - /? started without standard output (a shortcut, the Run box) shows its help in a
#   message box.
# Screenshots in build/test-artifacts/wizard_person/.
HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$HERE/wizard_lib.sh"

ID_INTRO=100
ID_LICENSE_TEXT=601
ID_ACCEPT=602
ID_SPACE=204
ID_NEEDED=109
ID_FREE_LABEL=105

wizard_session wizard_person
make_product WizardNotes 'Wizard Notes' '{7A0C3E51-2B6D-4C8E-9F10-A1B2C3D4E571}'
# 1.5 MB more: the space needed has decimals ("1.53 MB").
head -c 1500000 /dev/zero >"$PRODUCT/app/data.bin"
{
  printf 'WIZARD NOTES LICENSE AGREEMENT\n\n'
  printf '1. Grant. You may install Wizard Notes on any number of computers.\n\n'
  for n in $(seq 2 30); do printf '%s. Clause %s of the agreement, long enough to wrap at the edge.\n\n' "$n" "$n"; done
  printf 'END OF AGREEMENT\n'
} >"$WORK/license.txt"
{
  printf 'LIZENZVEREINBARUNG FÜR WIZARD NOTES\n\n'
  printf '1. Gewährung. Sie dürfen Wizard Notes auf beliebig vielen Computern installieren.\n'
} >"$WORK/lizenz.txt"
# The German license for German, the one without a language for every other.
wine "$BIN_DIR/mksetup.exe" --setup "$(winpath "$WORK/setup.exe")" --properties "$(winpath "$PRODUCT/install.properties")" \
  --license "$(winpath "$WORK/license.txt")" --license "de=$(winpath "$WORK/lizenz.txt")" 3="$(winpath "$PRODUCT/app")" \
  >"$ARTIFACTS/mksetup.log" 2>&1 </dev/null ||
  fail "mksetup --setup failed: $(nocr <"$ARTIFACTS/mksetup.log")"

# cancel <label>: Escape, and Yes in the cancel question (No is its default button).
cancel() {
  press Escape
  local box
  box=$(other_window)
  answer "$box" shift+Tab
  answer "$box" Return
  wait_wizard_exit
  check_eq "$1: cancelled" "$EXIT_CODE" 1602
}
# The agreement's first line (the probe shows its line ends as blanks).
license_heading() {
  local text
  text=$(control_text "$ID_LICENSE_TEXT")
  echo "${text%%  *}"
}
matches() { [[ $1 =~ $2 ]]; }
selection() { wine "$WIZARD_PROBE" selection "$CAPTION" "$1" 2>/dev/null | nocr; }
layout_of() { wine "$WIZARD_PROBE" layout "$CAPTION" 2>/dev/null | nocr | awk -F '\t' -v id="$1" '$1 == id { print $4 }'; }

# --- /? from a shortcut or the Run box (no standard output): the help in a message box -----
speak_locale C.UTF-8
CAPTION=Setup
WIZARD_RUN=run-without-output
PROBE=$WIZARD_PROBE start_wizard "$WORK/setup.exe" '/?'
unset WIZARD_RUN
HELP=$(dialog_text Setup)
check '/? without standard output: the help in a message box' grep -q -F '/LANG=<tag>' <<<"$HELP"
page_shot help-box
answer "$WINDOW" Return
wait_wizard_exit
check_eq '/?: exit 0' "$EXIT_CODE" 0

# --- English -------------------------------------------------------------------------------
CAPTION='Wizard Notes 2.0.1 Setup'
start_wizard "$WORK/setup.exe"
wait_page 'Welcome to Wizard Notes Setup'
page_shot en-welcome
check 'English locale: the size with a decimal point' matches "$(control_text "$ID_NEEDED")" '^[0-9]\.[0-9]{2} MB$'
check_eq 'English: the welcome page says the license comes next' "$(control_text "$ID_INTRO")" \
  'Setup will guide you through the installation. Next you read the license agreement; then you choose the folder, who may use the program, and a desktop shortcut.'
# A second start while the wizard is open: it brings this one to the front and ends with 1618.
SECOND=$(wine "$PROBE" run-code-unelevated "\"$(winpath "$WORK/setup.exe")\"" 2>/dev/null </dev/null | nocr | tail -n 1)
check_eq 'a second start ends with 1618' "$SECOND" 1618
check_eq 'one wizard window only' "$(xdotool search --onlyvisible --name "^$CAPTION\$" 2>/dev/null | wc -l)" 1
check_eq 'the open wizard is in front' "$(wine "$WIZARD_PROBE" foreground 2>/dev/null | nocr)" "$CAPTION"
check 'the open wizard stays on its page' page_is 'Welcome to Wizard Notes Setup'
page_shot en-second-start
press Return
wait_page 'License agreement'
press Tab
press shift+Tab
page_shot en-license-tabbed
check_eq 'English: Tab back into the agreement selects nothing, shown from its start' "$(selection "$ID_LICENSE_TEXT")" '0 0 0'
check_eq 'English: the license without a language' "$(license_heading)" 'WIZARD NOTES LICENSE AGREEMENT'
press alt+a
check_eq 'English: Alt+A accepts' "$(control_state "$ID_ACCEPT")" on
press alt+n
wait_page 'Install folder and options'
page_shot en-options
FOLDER=$(control_text "$ID_FOLDER")
check_eq 'English: the folder shown whole, the caret at its end' "$(selection "$ID_FOLDER")" "${#FOLDER} ${#FOLDER} 0"
# An empty field, then a character no name may hold.
press alt+f
press BackSpace
press alt+i
check_eq 'English: an empty folder asks for one' "$(control_text "$ID_ERROR")" \
  'Type the folder to install into, such as C:\Program Files\Product.'
page_shot en-options-empty
type_folder 'C:\Apps|Notes'
press alt+i
check_eq 'English: the refused character is named' "$(control_text "$ID_ERROR")" \
  "The install folder's path holds \"|\", a character that names cannot hold."
page_shot en-options-bad-character
# A drive the computer does not have: no free space to tell, and the reason is the drive.
type_folder 'Q:\Held Setup'
SPACE=$(control_text "$ID_SPACE")
check_eq 'English: only the space needed for a drive that is not there' "${SPACE%%:*}/$(grep -c 'Free on' <<<"$SPACE")" \
  'Space needed/0'
press alt+i
check_eq 'English: a drive that is not there is named' "$(control_text "$ID_ERROR")" \
  'There is no drive Q: on this computer.'
page_shot en-options-no-drive
# Leaving the field shows the folder as it is used.
type_folder 'C:\Apps\Held Setup\  '
press Tab
check_eq 'English: leaving the field tidies the folder' "$(control_text "$ID_FOLDER")" 'C:\Apps\Held Setup'
# Another drive, then Back to the welcome page: its text is current (the license still
# comes next, the free space is the new folder's drive), and Next returns to that folder.
type_folder 'Z:\tmp\Held Setup'
press Tab
press alt+b
wait_page 'License agreement'
press alt+b
wait_page 'Welcome to Wizard Notes Setup'
page_shot en-welcome-after-back
check_eq 'English: after Back the welcome page still says the license comes next' "$(control_text "$ID_INTRO")" \
  'Setup will guide you through the installation. Next you read the license agreement; then you choose the folder, who may use the program, and a desktop shortcut.'
check_eq 'English: after Back the welcome page names the new folder'"'"'s drive' "$(control_text "$ID_FREE_LABEL")" \
  'Space free on Z:'
press Return
wait_page 'License agreement'
press alt+n
wait_page 'Install folder and options'
check_eq 'English: Next returns to the folder typed' "$(control_text "$ID_FOLDER")" 'Z:\tmp\Held Setup'
# Forward slashes: the free space of drive C: all the same, and the folder as it is used.
type_folder 'C:/Tools/Held Setup'
check 'English: the free space line for C:/...' grep -q -F 'Free on C:' <<<"$(control_text "$ID_SPACE")"
press Tab
check_eq 'English: C:/Tools/... shown with backslashes' "$(control_text "$ID_FOLDER")" 'C:\Tools\Held Setup'
press alt+m  # only for me: no elevation
press alt+i
wait_page 'Setup completed'
page_shot en-finish-normalized
check_eq 'English: the finish page names the folder as it is used' "$(control_text "$ID_FINISH_TEXT")" \
  'Wizard Notes 2.0.1 has been installed in C:\Tools\Held Setup.'
press alt+r  # Run unchecked
press Return
wait_wizard_exit
check_eq 'English: installed' "$EXIT_CODE" 0
check 'English: into the folder as shown' test -f "$DRIVE_C/Tools/Held Setup/uninstall.info"
# Removed again: the installed version would open the wizards below on the maintenance page.
check_eq 'English: removed again' "$(probe run-code '"C:\Tools\Held Setup\uninstall.exe" /S')" 0

# --- German, under the German locale ------------------------------------------------------
speak_locale de_DE.UTF-8
start_wizard "$WORK/setup.exe" /LANG=de
wait_page 'Willkommen beim Setup von Wizard Notes'
page_shot de-welcome
check 'German locale: the size with a decimal comma' matches "$(control_text "$ID_NEEDED")" '^[0-9],[0-9]{2} MB$'
press Return
wait_page 'Lizenzvereinbarung'
check_eq "German: the vendor's German license" "$(license_heading)" 'LIZENZVEREINBARUNG FÜR WIZARD NOTES'
press alt+a
check_eq 'German: Alt+A accepts' "$(control_state "$ID_ACCEPT")" on
page_shot de-license-accepted
press alt+w
wait_page 'Installationsordner und Optionen'
page_shot de-options
cancel German

# --- Arabic: the English license reads from left to right ---------------------------------
speak_locale C.UTF-8
CAPTION=$'إعداد \u202aWizard Notes\u202c \u202a2.0.1\u202c'
WINDOW_NAME='.*Wizard Notes.*'
start_wizard "$WORK/setup.exe" /LANG=ar
wait_page $'مرحبًا بك في إعداد \u202aWizard Notes\u202c'
press Return
wait_page 'اتفاقية الترخيص'
page_shot ar-license-english
check_eq 'Arabic: the window is mirrored' "$(wine "$WIZARD_PROBE" layout "$CAPTION" 2>/dev/null | nocr | head -1)" rtl
check_eq 'Arabic: the license without a language' "$(license_heading)" 'WIZARD NOTES LICENSE AGREEMENT'
check_eq 'Arabic: the English license reads from left to right' "$(layout_of "$ID_LICENSE_TEXT")" ltr
# xdotool types a letter outside the keyboard map by remapping a spare key, which a busy
# Wine can read before the new map: pressed again, as a person presses again, until it acts.
press_arabic() {  # <key> <command that holds once it acted>
  local attempt
  for attempt in 1 2 3; do
    press "$1"
    sleep 0.5
    "${@:2}" && return 0
    log "$1 did not act (attempt $attempt)"
  done
  return 1
}
accepted() { [ "$(control_state "$ID_ACCEPT")" == on ]; }
check 'Arabic: Alt and its accept key accepts' press_arabic alt+Arabic_waw accepted
check 'Arabic: Alt and the key of Next goes on' press_arabic alt+Arabic_teh page_is 'مجلد التثبيت والخيارات'
page_shot ar-options
cancel Arabic
unset WINDOW_NAME

wizard_finish
