#!/usr/bin/env bash
# The vendor's setup as a person goes through it, by keyboard: the license page after Welcome
# (the agreement in a rich edit control, "I do not accept" selected, Enter and Next doing
# nothing until Alt+A accepts, then Alt+N goes on), the vendor's panel beside the first and last page and the
# header image, the support link on the finish page (Tab reaches it, Enter opens it), and
# the three web addresses registered and removed by the uninstall. Twice: a UTF-8 text
# license with PNG images at 96 dpi, an RTF license (bold, a list) with a BMP panel of twice
# the size at 144 dpi.
HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$HERE/wizard_lib.sh"

ID_NEXT=1
ID_LICENSE_TEXT=601
ID_ACCEPT=602
ID_DECLINE=603
ID_SUPPORT=405
KEY="HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall"

wizard_session wizard_vendor
make_product VendorWizard 'Vendor Wizard' '{7A0C3E51-2B6D-4C8E-9F10-A1B2C3D4E561}'
cat >>"$PRODUCT/install.properties" <<'EOF_PROPERTIES'
publisherURL = https://vendor.example/
supportURL = https://vendor.example/support?product=wizard&lang=en
updateURL = http://vendor.example/updates
EOF_PROPERTIES

# The vendor's files: images drawn here (a gradient with shapes, so that scaling and place
# show), a text license with characters beyond ASCII, an RTF license with bold and a list.
FILES="$WORK/vendor"
mkdir -p "$FILES"
convert -size 164x314 gradient:'#1f5fa8-#8fd0ff' -fill '#ffcc00' -draw 'circle 82,120 82,160' \
  -fill white -draw 'rectangle 20,250 144,270' "$FILES/panel.png"
convert -size 328x628 gradient:'#a81f1f-#ffd08f' -fill white -draw 'circle 164,240 164,320' \
  -draw 'rectangle 40,500 288,540' BMP3:"$FILES/panel-2x.bmp"
convert -size 150x57 gradient:'#207040-#a0f0c0' -fill white -draw 'rectangle 10,10 40,47' \
  -draw 'circle 100,28 100,45' "$FILES/header.png"
{
  printf 'VENDOR WIZARD END-USER LICENSE AGREEMENT\n\n'
  printf '1. Grant. Müller & Söhne grant you the right to use Vendor Wizard on one computer.\n\n'
  for n in $(seq 2 40); do printf '%s. Clause number %s of the agreement, long enough to wrap at the edge of the control.\n\n' "$n" "$n"; done
  printf 'END OF AGREEMENT\n'
} >"$FILES/license.txt"
cat >"$FILES/license.rtf" <<'EOF_RTF'
{\rtf1\ansi\ansicpg1252\deff0{\fonttbl{\f0\fswiss Tahoma;}}
\f0\fs20{\b VENDOR WIZARD LICENSE AGREEMENT}\par
\par
You may use this program {\b only} after accepting these terms:\par
{\pntext\u8226?\tab}{\*\pn\pnlvlblt\pnindent360{\pntxtb\u8226?}}\fi-360\li360 install it on one computer;\par
{\pntext\u8226?\tab}make one copy for backup;\par
{\pntext\u8226?\tab}do not sell it.\par
\pard\par
{\i Vendor Wizard is provided as is.}\par
}
EOF_RTF

# The link's target is recorded instead of opened: the prefix's handler of https addresses is
# run-marker under a name of its own (a program without a window, as a browser that is already
# open would take the address), which writes its arguments on its fourth line.
BROWSER="$WORK/browser/url-recorder.exe"
mkdir -p "$WORK/browser"
cp "$BUILD_DIR/tests/run-marker.exe" "$BROWSER"
wine reg add 'HKLM\Software\Classes\https\shell\open\command' /ve /d "\"$(winpath "$BROWSER")\" %1" /f >/dev/null 2>&1
OPENED=$(unix_path "$(win_folder %TEMP%)\ran-url-recorder.exe.txt")

set_dpi() {
  wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$1" /f >/dev/null 2>&1
  wineserver -k 2>/dev/null || true
  wineserver -w 2>/dev/null || true
  wineserver -p >/dev/null 2>&1 </dev/null || true
}
focused() { wine "$WIZARD_PROBE" focus "$CAPTION" 2>/dev/null | nocr; }

# The license page by keyboard: <shot prefix>.
license_by_keyboard() {
  wait_page 'License agreement'
  page_shot "$1-license"
  check_eq "$1: 'I do not accept' is selected at first" "$(control_state "$ID_ACCEPT")/$(control_state "$ID_DECLINE")" off/on
  check_eq "$1: the choices' texts" "$(control_text "$ID_ACCEPT")|$(control_text "$ID_DECLINE")" \
    'I &accept the agreement|I &do not accept the agreement'
  check_eq "$1: Next is disabled" "$(control_state "$ID_NEXT")" '-,disabled'
  check_eq "$1: the agreement has the focus" "$(focused)" "$ID_LICENSE_TEXT"
  press Page_Down
  press Return
  check "$1: Enter on the agreement does nothing" page_is 'License agreement'
  press Tab
  check_eq "$1: Tab goes on to the choice" "$(focused)" "$ID_DECLINE"
  press Return
  check "$1: Enter on the choice does nothing" page_is 'License agreement'
  press alt+a
  check_eq "$1: Alt+A accepts" "$(control_state "$ID_ACCEPT")" on
  check_eq "$1: Next is enabled" "$(control_state "$ID_NEXT")" '-'
  page_shot "$1-license-accepted"
  # Alt+N goes on: no choice of the page shares Next's access key.
  press alt+n
  wait_page 'Install folder and options'
}

# --- a text license, PNG images, 96 dpi: installed, the link opened --------------------------
set_dpi 96
wine "$BIN_DIR/mksetup.exe" --setup "$(winpath "$WORK/setup.exe")" --properties "$(winpath "$PRODUCT/install.properties")" \
  --license "$(winpath "$FILES/license.txt")" --wizard-image "$(winpath "$FILES/panel.png")" \
  --header-image "$(winpath "$FILES/header.png")" 3="$(winpath "$PRODUCT/app")" >"$ARTIFACTS/mksetup.log" 2>&1 </dev/null ||
  fail "mksetup --setup failed: $(nocr <"$ARTIFACTS/mksetup.log")"
start_wizard "$WORK/setup.exe"
wait_page 'Welcome to Vendor Wizard Setup'
page_shot dpi96-welcome
press Return
license_by_keyboard dpi96
press alt+b
wait_page 'License agreement'
check_eq 'Back and again: still accepted' "$(control_state "$ID_ACCEPT")" on
press Return
wait_page 'Install folder and options'
press alt+d  # no desktop shortcut
press Return
wait_page 'Setup completed'
page_shot dpi96-finish
check_eq 'the finish page shows the support address' "$(control_text "$ID_SUPPORT")" \
  'Help and support: <a>https://vendor.example/support?product=wizard&lang=en</a>'
for _ in 1 2 3 4; do
  [ "$(focused)" == "$ID_SUPPORT" ] && break
  press Tab
done
check_eq 'Tab reaches the support link' "$(focused)" "$ID_SUPPORT"
press Return
wait_until 'the link was opened' test -s "$OPENED"
check_eq 'Enter on the link opens the support address' "$(sed -n 4p "$OPENED" | nocr)" \
  'https://vendor.example/support?product=wizard&lang=en'
check 'the wizard stays open after the link' page_is 'Setup completed'
press alt+r  # Run unchecked
check_eq 'Alt+R clears Run' "$(control_state "$ID_RUN")" off
press alt+f  # Finish (Enter on the link would open it again)
wait_wizard_exit
check_eq 'setup.exe exits 0' "$EXIT_CODE" 0

INSTALL_DIR_WIN="$(programs_folder)\\VendorWizard"
PRODUCT_KEY="$KEY\\$PRODUCT_GUID"
while IFS='|' read -r name expected; do
  check_eq "registered: $name" "$(wine reg query "$PRODUCT_KEY" /v "$name" 2>/dev/null | nocr |
    awk -v n="$name" '$1 == n { sub(/^ *[^ ]+ +REG_SZ +/, ""); print }')" "$expected"
done <<'EOF_VALUES'
URLInfoAbout|https://vendor.example/
HelpLink|https://vendor.example/support?product=wizard&lang=en
URLUpdateInfo|http://vendor.example/updates
EOF_VALUES
check_eq 'the quiet uninstall exits 0' "$(probe run-code "\"$INSTALL_DIR_WIN\\uninstall.exe\" /S")" 0
check 'the uninstall removed the key with its web addresses' bash -c "! wine reg query '$PRODUCT_KEY' >/dev/null 2>&1"

# --- an RTF license, a BMP panel of twice the size, 144 dpi ----------------------------------
set_dpi 144
wine "$BIN_DIR/mksetup.exe" --setup "$(winpath "$WORK/setup-rtf.exe")" --properties "$(winpath "$PRODUCT/install.properties")" \
  --license "$(winpath "$FILES/license.rtf")" --wizard-image "$(winpath "$FILES/panel-2x.bmp")" \
  --header-image "$(winpath "$FILES/header.png")" 3="$(winpath "$PRODUCT/app")" >"$ARTIFACTS/mksetup-rtf.log" 2>&1 </dev/null ||
  fail "mksetup --setup failed: $(nocr <"$ARTIFACTS/mksetup-rtf.log")"
start_wizard "$WORK/setup-rtf.exe"
wait_page 'Welcome to Vendor Wizard Setup'
page_shot dpi144-welcome
press Return
license_by_keyboard dpi144
press Escape
answer "$(wait_window 'Cancel Setup')" y
wait_wizard_exit
check_eq 'cancelled after accepting: 1602' "$EXIT_CODE" 1602
check 'cancelled: nothing registered' bash -c "! wine reg query '$PRODUCT_KEY' >/dev/null 2>&1"
set_dpi 96
wizard_finish
