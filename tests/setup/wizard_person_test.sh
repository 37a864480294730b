#!/usr/bin/env bash
# The wizard tried as a person, by keyboard under Xvfb, with screenshots:
# - the license page in English, German and Arabic: Alt and the accept key, then Alt and
#   Next's key goes on to the options page (no choice of the page shares a key with the
#   frame's buttons); the welcome page says that the license comes next, and still does
#   after Back from a folder on another drive, whose drive it then names;
# - mksetup --license de=<file> beside --license <file>: German shows the German one, English
#   and Arabic the one without a language;
# - the English license under /LANG=ar reads from left to right in the mirrored window (its
#   numbers and stops where they are written), with its scroll bar drawn at its right, which
#   Page Down, the bar's arrow and its track move; Tab away and back keeps the place, Escape
#   in it asks whether to cancel; Tab into it leaves it at its start, nothing selected, and
#   Enter in it goes on once accepted; an Arabic license in the Arabic wizard reads from
#   right to left, its scroll bar at its left;
# - on the options page an empty folder asks for one, a refused character is named, a drive
#   that is not there is named as such (and has no free-space line), C:/... has its free
#   space line, and leaving the field shows the folder as it is used;
# - a second start while the wizard is open, another window in front of it, brings the
#   wizard to the front (the foreground window, the X stacking and the screen) and ends with
#   1618;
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
ID_FREE=110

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
{
  printf 'اتفاقية ترخيص Wizard Notes\n\n'
  printf '1. المنح. يجوز لك تثبيت Wizard Notes على أي عدد من أجهزة الكمبيوتر.\n\n'
  for n in $(seq 2 30); do printf '%s. البند %s من الاتفاقية، وهو طويل بما يكفي ليلتف عند الحافة.\n\n' "$n" "$n"; done
  printf 'نهاية الاتفاقية\n'
} >"$WORK/arabic.txt"
# The German license for German, the one without a language for every other.
wine "$BIN_DIR/mksetup.exe" --setup "$(winpath "$WORK/setup.exe")" --properties "$(winpath "$PRODUCT/install.properties")" \
  --license "$(winpath "$WORK/license.txt")" --license "de=$(winpath "$WORK/lizenz.txt")" 3="$(winpath "$PRODUCT/app")" \
  >"$ARTIFACTS/mksetup.log" 2>&1 </dev/null ||
  fail "mksetup --setup failed: $(nocr <"$ARTIFACTS/mksetup.log")"
# The same product with an Arabic license for Arabic.
wine "$BIN_DIR/mksetup.exe" --setup "$(winpath "$WORK/setup-ar.exe")" --properties "$(winpath "$PRODUCT/install.properties")" \
  --license "$(winpath "$WORK/license.txt")" --license "ar=$(winpath "$WORK/arabic.txt")" 3="$(winpath "$PRODUCT/app")" \
  >"$ARTIFACTS/mksetup-ar.log" 2>&1 </dev/null ||
  fail "mksetup --setup failed: $(nocr <"$ARTIFACTS/mksetup-ar.log")"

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
# box_of <id>: "<left> <right> <top> <bottom>" of the control on the screen.
box_of() { wine "$WIZARD_PROBE" layout "$CAPTION" 2>/dev/null | nocr | awk -F '\t' -v id="$1" '$1 == id { print $2, $3, $5, $6 }'; }
focused() { wine "$WIZARD_PROBE" focus "$CAPTION" 2>/dev/null | nocr; }
foreground() { wine "$WIZARD_PROBE" foreground 2>/dev/null | nocr; }
first_line() { selection "$ID_LICENSE_TEXT" | awk '{ print $3 }'; }
# The agreement's first visible line is below (above) that line.
scrolled_past() { [ "$(first_line)" -gt "$1" ]; }
scrolled_back() { [ "$(first_line)" -lt "$1" ]; }
# pixel <screenshot> <x> <y>: the colour there.
pixel() { convert "$1" -format "%[pixel:p{$2,$3}]" info:; }
# strip_colours <x>: how many colours the column x of the agreement shows from just below its
# top border to just above its bottom one, on the screen now (a blank strip has one).
strip_colours() {
  local left right top bottom
  read -r left right top bottom < <(box_of "$ID_LICENSE_TEXT")
  screenshot_to "$WORK/screen.png"
  convert "$WORK/screen.png" -crop "1x$((bottom - top - 4))+$1+$((top + 2))" +repage -format '%k' info:
}
# scroll_bar_drawn <left|right>: the agreement's scroll bar is drawn on that side, its arrows
# and thumb in several colours (a blank strip is the text's white alone).
scroll_bar_drawn() {
  local left right top bottom
  read -r left right top bottom < <(box_of "$ID_LICENSE_TEXT")
  [ "$(strip_colours "$(if [ "$1" = right ]; then echo $((right - 10)); else echo $((left + 9)); fi)")" -gt 2 ]
}
# upper <X window> <X window>: of the two, the one higher in the X stacking order (xwininfo
# lists the root's children from the top).
upper() {
  xwininfo -root -children | awk -v a="$(printf '0x%x' "$1")" -v b="$(printf '0x%x' "$2")" -v first="$1" -v second="$2" \
    '$1 == a { print first; exit } $1 == b { print second; exit }'
}
# z_upper <caption> <caption>: of the two windows, the one higher in Windows' z-order.
z_upper() { wine "$WIZARD_PROBE" upper "$1" "$2" 2>/dev/null | nocr; }
# shows_cover <screenshot> <x> <y> <cover x> <cover y>: a screenshot taken now into that file
# shows at x, y the colour of the other window at its point; shows_front: it does not.
shows_cover() { screenshot_to "$1" && [ "$(pixel "$1" "$2" "$3")" = "$(pixel "$1" "$4" "$5")" ]; }
shows_front() { screenshot_to "$1" && [ "$(pixel "$1" "$2" "$3")" != "$(pixel "$1" "$4" "$5")" ]; }
# eventually <command...>: the command holds within a few seconds (a window is painted after
# it is shown).
eventually() {
  for _ in $(seq 1 25); do
    "$@" && return 0
    sleep 0.2
  done
  return 1
}
# middle <X window>: "<x> <y>" of the window's middle on the screen.
middle() {
  local X Y WIDTH HEIGHT
  eval "$(xdotool getwindowgeometry --shell "$1" | grep -E '^(X|Y|WIDTH|HEIGHT)=')"
  echo "$((X + WIDTH / 2)) $((Y + HEIGHT / 2))"
}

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
# second_start <label> <X window> <its caption>: another window put in front of the wizard
# (larger, hiding it whole), then a second start: it brings the wizard to the front, the given
# window of it (the wizard or its open question) the foreground one, and ends with 1618.
# Wine without a window manager moves on the X side only a window that becomes the top one:
# the wizard below its open question stays behind there, so the X stacking and the screen are
# checked for the window in front, Windows' z-order for the wizard too.
second_start() {
  local label=$1 front=$2 caption=$3 cover cover_window shot middle_x middle_y cover_x cover_y
  wine "$WIZARD_PROBE" cover "$CAPTION" >"$WORK/cover.out" 2>/dev/null </dev/null &
  cover=$!
  wait_until 'the cover window is shown' grep -q covered "$WORK/cover.out"
  cover_window=$(wait_window 'Cover window')
  read -r middle_x middle_y < <(middle "$front")
  # A point of the cover outside the wizard: the cover's colour.
  read -r cover_x cover_y < <(xdotool getwindowgeometry --shell "$cover_window" |
    awk -F= '$1 == "X" { x = $2 } $1 == "Y" { y = $2 } END { print x + 20, y + 60 }')
  shot="$ARTIFACTS/$label-before.png"
  check_eq "$label, before: the other window is the foreground one" "$(foreground)" 'Cover window'
  check_eq "$label, before: the other window is above the wizard" "$(upper "$WINDOW" "$cover_window")" "$cover_window"
  check_eq "$label, before: the other window is above the wizard (z-order)" "$(z_upper "$CAPTION" 'Cover window')" \
    'Cover window'
  check "$label, before: the other window hides the wizard" eventually shows_cover "$shot" "$middle_x" "$middle_y" \
    "$cover_x" "$cover_y"
  SECOND=$(wine "$PROBE" run-code-unelevated "\"$(winpath "$WORK/setup.exe")\"" 2>/dev/null </dev/null | nocr | tail -n 1)
  check_eq "$label: a second start ends with 1618" "$SECOND" 1618
  check_eq "$label: one wizard window only" "$(xdotool search --onlyvisible --name "^$CAPTION\$" 2>/dev/null | wc -l)" 1
  check_eq "$label, after: the foreground window" "$(foreground)" "$caption"
  check_eq "$label, after: the wizard is above the other window (z-order)" "$(z_upper "$CAPTION" 'Cover window')" \
    "$CAPTION"
  [ "$caption" = "$CAPTION" ] || check_eq "$label, after: its window in front is above the other window (z-order)" \
    "$(z_upper "$caption" 'Cover window')" "$caption"
  check_eq "$label, after: its window in front is above the other window" "$(upper "$front" "$cover_window")" "$front"
  shot="$ARTIFACTS/$label.png"
  check "$label, after: the window in front is seen" eventually shows_front "$shot" "$middle_x" "$middle_y" \
    "$cover_x" "$cover_y"
  # The screenshots kept: the other window and what stands in front of it.
  local X Y WIDTH HEIGHT
  eval "$(xdotool getwindowgeometry --shell "$cover_window" | grep -E '^(X|Y|WIDTH|HEIGHT)=')"
  for shot in "$ARTIFACTS/$label-before.png" "$ARTIFACTS/$label.png"; do
    convert "$shot" -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage "$shot"
  done
  log "screenshots $ARTIFACTS/$label-before.png, $ARTIFACTS/$label.png"
  kill "$cover"
  wait "$cover" 2>/dev/null || true
}
second_start en-second-start "$WINDOW" "$CAPTION"
# With the cancel question open: the question comes to the front with it, and No goes back.
press Escape
QUESTION=$(other_window)
second_start en-second-start-question "$QUESTION" 'Cancel Setup'
answer "$QUESTION" Return
check 'the open wizard stays on its page' page_is 'Welcome to Wizard Notes Setup'
press Return
wait_page 'License agreement'
press Tab
press shift+Tab
page_shot en-license-tabbed
check_eq 'English: Tab back into the agreement selects nothing, shown from its start' "$(selection "$ID_LICENSE_TEXT")" '0 0 0'
check 'English: the scroll bar drawn at the right' eventually scroll_bar_drawn right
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
type_folder '  C:\Apps\Held Setup\\'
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
# Enter in the agreement presses Next (still accepted).
for _ in 1 2 3 4; do [ "$(focused)" = "$ID_LICENSE_TEXT" ] || press shift+Tab; done
check_eq 'English: shift+Tab reaches the agreement' "$(focused)" "$ID_LICENSE_TEXT"
press Return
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
check_eq 'English: registered with the folder as shown' "$(wine reg query \
  "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\$PRODUCT_GUID" /reg:32 /v InstallLocation 2>/dev/null |
  nocr | sed -n 's/^ *InstallLocation *REG_SZ *//p')" 'C:\Tools\Held Setup'
# Removed again: the installed version would open the wizards below on the maintenance page.
check_eq 'English: removed again' "$(probe run-code '"C:\Tools\Held Setup\uninstall.exe" /S')" 0

# --- German, under the German locale ------------------------------------------------------
speak_locale de_DE.UTF-8
start_wizard "$WORK/setup.exe" /LANG=de
wait_page 'Willkommen beim Setup von Wizard Notes'
page_shot de-welcome
check 'German locale: the size with a decimal comma' matches "$(control_text "$ID_NEEDED")" '^[0-9],[0-9]{2} MB$'
# The free space has three digits: a decimal comma below 100 of its unit, none above.
check "German locale: the free space in the German format ($(control_text "$ID_FREE"))" matches \
  "$(control_text "$ID_FREE")" '^[0-9]{1,2},[0-9]{1,2} [KMGT]B$|^[0-9]{3} [KMGT]B$'
press Return
wait_page 'Lizenzvereinbarung'
check_eq "German: the vendor's German license" "$(license_heading)" 'LIZENZVEREINBARUNG FÜR WIZARD NOTES'
press alt+a
check_eq 'German: Alt+A accepts' "$(control_state "$ID_ACCEPT")" on
page_shot de-license-accepted
press alt+w
wait_page 'Installationsordner und Optionen'
page_shot de-options
check "German locale: the options page's sizes ($(control_text "$ID_SPACE"))" matches "$(control_text "$ID_SPACE")" \
  '^Benötigter Speicher: [0-9],[0-9]{2} MB\. Frei auf C: ([0-9]{1,2},[0-9]{1,2}|[0-9]{3}) [KMGT]B\.$'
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
check 'Arabic: the English license has its scroll bar drawn at its right' eventually scroll_bar_drawn right
# Scrolled by the keyboard, the bar's down arrow and its track above the thumb.
check_eq 'Arabic: the agreement has the focus' "$(focused)" "$ID_LICENSE_TEXT"
press Next
press Next
check 'Arabic: Page Down scrolls the English license' eventually scrolled_past 0
LINE_KEYS=$(first_line)
read -r LEFT RIGHT TOP BOTTOM < <(box_of "$ID_LICENSE_TEXT")
xdotool mousemove $((RIGHT - 10)) $((BOTTOM - 10)) click 1
check "Arabic: the scroll bar's down arrow scrolls on from line $LINE_KEYS" eventually scrolled_past "$LINE_KEYS"
sleep 0.3
LINE_ARROW=$(first_line)
xdotool mousemove $((RIGHT - 10)) $((TOP + 25)) click 1
check "Arabic: the track above the thumb scrolls back from line $LINE_ARROW" eventually scrolled_back "$LINE_ARROW"
sleep 0.3
LINE_TRACK=$(first_line)
check "Arabic: by a page, not to the start (line $LINE_TRACK)" test "$LINE_TRACK" -gt 0
page_shot ar-license-english-scrolled
# Tab away and back: the place is kept; Escape in the agreement asks whether to cancel (No).
press Tab
check 'Arabic: Tab leaves the agreement' test "$(focused)" != "$ID_LICENSE_TEXT"
press shift+Tab
check_eq 'Arabic: shift+Tab returns to the agreement' "$(focused)" "$ID_LICENSE_TEXT"
check_eq 'Arabic: the agreement where it was read' "$(first_line)" "$LINE_TRACK"
press Escape
answer "$(other_window)" Return
check 'Arabic: No in the cancel question stays on the license page' page_is 'اتفاقية الترخيص'
check_eq 'Arabic: the agreement still there' "$(license_heading)" 'WIZARD NOTES LICENSE AGREEMENT'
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

# --- Arabic with an Arabic license: right to left, its scroll bar at its left -------------
start_wizard "$WORK/setup-ar.exe" /LANG=ar
wait_page $'مرحبًا بك في إعداد \u202aWizard Notes\u202c'
press Return
wait_page 'اتفاقية الترخيص'
check_eq "Arabic: the vendor's Arabic license" "$(license_heading)" 'اتفاقية ترخيص Wizard Notes'
check_eq 'Arabic: the Arabic license reads from right to left' "$(layout_of "$ID_LICENSE_TEXT")" rtl
check 'Arabic: the Arabic license has its scroll bar drawn at its left' eventually scroll_bar_drawn left
press Next
check 'Arabic: Page Down scrolls the Arabic license' eventually scrolled_past 0
page_shot ar-license-arabic
cancel 'Arabic license'
unset WINDOW_NAME

wizard_finish
