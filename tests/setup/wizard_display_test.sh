#!/usr/bin/env bash
# What a person sees at another display scale, and the /P window. For each DPI of the table
# the wizard's window grows with the DPI (its layout is in units of 1/96 inch) and its pages
# are photographed; at the larger DPI, setup.exe /P shows one small window, the progress
# window: the product and folder, a progress bar, Cancel as its one button, and it installs.
HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$HERE/wizard_lib.sh"

wizard_session wizard_display
make_product DisplayNotes 'Display Notes' '{7A0C3E51-2B6D-4C8E-9F10-A1B2C3D4E551}'
build_setup "$WORK/setup.exe" "3=$PRODUCT/app"

# set_dpi <dpi>: the display scale Wine reports to programs started after it.
set_dpi() {
  wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$1" /f >/dev/null 2>&1
  wineserver -k 2>/dev/null || true
  wineserver -w 2>/dev/null || true
  wineserver -p >/dev/null 2>&1 </dev/null || true
}
window_width() { xdotool getwindowgeometry --shell "$WINDOW" | sed -n 's/^WIDTH=//p'; }

# The wizard at each DPI: its width, and a screenshot of the first two pages.
declare -A WIDTH
for dpi in 96 144; do
  set_dpi "$dpi"
  start_wizard "$WORK/setup.exe"
  wait_page 'Welcome to Display Notes Setup'
  WIDTH[$dpi]=$(window_width)
  page_shot "dpi$dpi-welcome"
  press Return
  wait_page 'Install folder and options'
  page_shot "dpi$dpi-options"
  press Escape
  answer "$(wait_window 'Cancel Setup')" y
  wait_wizard_exit
  check_eq "$dpi dpi: cancelled" "$EXIT_CODE" 1602
done
log "window widths: 96 dpi ${WIDTH[96]}, 144 dpi ${WIDTH[144]}"
# 520 units of 1/96 inch of client area and a frame that grows less than the client.
check 'at 144 dpi the window is about 1.5 times as wide' \
  test $((WIDTH[144] * 100 / WIDTH[96])) -ge 140 -a $((WIDTH[144] * 100 / WIDTH[96])) -le 152

# /P at 144 dpi. The module carries a plug-in that holds the install under way (after the
# files, before the final 100) until the test releases it: the window is looked at while
# the install certainly runs, whatever the machine's speed.
FOLDER="$(programs_folder)\\Display Notes P"
CAPTION_P='Display Notes 2.0.1 Setup'
mkdir -p "$WORK/plugin"
cp "$BUILD_DIR/tests/hold-plugin/install-plugin.dll" "$WORK/plugin/install-plugin.dll"
build_setup "$WORK/setup-held.exe" "3=$PRODUCT/app" "6=$WORK/plugin"
RELEASE="$WORK/release"
rm -f "$RELEASE" "$RELEASE.held" "$WORK/exit-code.part"
WIZARD_TEST_HOLD=$(winpath "$RELEASE") wine "$PROBE" run-code "\"$(winpath "$WORK/setup-held.exe")\" /P /D=$FOLDER" \
  >"$WORK/exit-code.part" 2>/dev/null </dev/null &
WIZARD_RUNNER=$!
wait_until 'the install is held under way' test -e "$RELEASE.held"
WINDOW=$(wait_window "$CAPTION_P")
page_shot progress-window
CONTROLS=$(controls "$CAPTION_P" || true)
touch "$RELEASE"
log "progress window controls: $(printf '%s' "$CONTROLS" | tr '\t\n' ' |')"
check_eq '/P: the window names the product and the folder' "$(printf '%s\n' "$CONTROLS" | awk -F '\t' '$1 == 10 { print $3 }')" \
  "Installing Display Notes 2.0.1 into $FOLDER"
check '/P: a progress bar' bash -c "printf '%s\n' \"\$1\" | awk -F '\t' '\$1 == 11' | grep -q ." _ "$CONTROLS"
check_eq '/P: Cancel, and nothing else to look at or press' \
  "$(printf '%s\n' "$CONTROLS" | wc -l)/$(printf '%s\n' "$CONTROLS" | awk -F '\t' '$1 == 2 { print $3 }')" 4/Cancel
check_eq '/P: no other window of setup.exe' "$(xdotool search --onlyvisible --name 'Display Notes' 2>/dev/null | wc -l)" 1
wait_wizard_exit
check_eq '/P: setup.exe exits 0' "$EXIT_CODE" 0
check '/P: every file equals its source' same_tree "$PRODUCT/app" "$(unix_path "$FOLDER")"
check_eq '/P: no clean room is left' "$(clean_rooms)" ''
wizard_finish
