#!/usr/bin/env bash
# A product with a 32-bit and a 64-bit payload on 64-bit Windows, as most people have it:
# - the wizard proposes the native program folder (%ProgramW6432%) and installs the 64-bit
#   payload there; the registration lies in the installer's own (32-bit) registry view; the
#   desktop shortcut starts the 64-bit program;
# - the next setup.exe finds that install (its welcome page names it, the folder is proposed);
# - the quiet uninstall removes it from the folder and the registry;
# - /32 installs the 32-bit payload into the 32-bit program folder (%ProgramFiles% as a 32-bit
#   program sees it), which its uninstall removes again.
HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$HERE/wizard_lib.sh"

wizard_session setup_bits
[ "$(windows_bits)" = 64 ] || fail "the test prefix is not 64-bit Windows (is wine64 installed?)"
make_product BitsNotes 'Bits Notes' '{0B7E5C2A-6F3D-4E81-9A2B-3C4D5E6F7A81}'
# The main program lies in the payload of each width, built for that width; the shared part
# (app/) has none.
rm "$PRODUCT/app/wizard-notes.exe"
mkdir -p "$PRODUCT/bin32" "$PRODUCT/bin64"
cp "$BUILD_DIR/tests/run-marker.exe" "$PRODUCT/bin32/wizard-notes.exe"
cp "$BUILD_DIR/tests/run-marker64.exe" "$PRODUCT/bin64/wizard-notes.exe"
echo 'the 32-bit engine' >"$PRODUCT/bin32/engine32.txt"
echo 'the 64-bit engine' >"$PRODUCT/bin64/engine64.txt"
build_setup "$WORK/setup.exe" "1=$PRODUCT/bin32" "2=$PRODUCT/bin64" "3=$PRODUCT/app"

SUBKEY="SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\$PRODUCT_GUID"
# registered <32|64>: the product's key exists in that registry view.
registered() { wine reg query "HKLM\\$SUBKEY" "/reg:$1" >/dev/null 2>&1; }
not_registered() { ! registered "$1"; }
reg_value() { wine reg query "HKLM\\$SUBKEY" /reg:32 /v "$1" 2>/dev/null | nocr | sed -n "s/^ *$1 *REG_SZ *//p"; }
NATIVE_DIR_WIN="$(win_folder %ProgramW6432%)\\$PRODUCT_NAME"
X86_DIR_WIN="$(win_folder %ProgramFiles%)\\$PRODUCT_NAME"
check 'the two program folders differ' test "$NATIVE_DIR_WIN" != "$X86_DIR_WIN"
MARKER=$(unix_path "$(win_folder %TEMP%)\\ran-wizard-notes.exe.txt")
DESKTOP_LINK="$DRIVE_C/users/$(ls "$DRIVE_C/users" | grep -v -x -e Public | head -n 1)/Desktop/$DISPLAY_NAME.lnk"

# installed_as <bits> <folder (Windows)> <what>: that width's payload and the shared one are in
# the folder, the other width's is not, and the product is registered there.
installed_as() {
  local bits=$1 dir other=32
  dir=$(unix_path "$2")
  [ "$bits" = 32 ] && other=64
  check "$3: the $bits-bit payload is in $2" same_tree "$PRODUCT/bin$bits" "$dir"
  check "$3: the shared payload is there" same_tree "$PRODUCT/app" "$dir"
  check "$3: the $other-bit payload is not" test ! -e "$dir/engine$other.txt"
  check_eq "$3: registered with that folder" "$(reg_value InstallLocation)" "$2"
}
# uninstalled <folder (Windows)> <what>: the quiet uninstall leaves neither files nor key.
uninstalled() {
  check_eq "$2: the quiet uninstall exits 0" "$(probe run-code "\"$1\\uninstall.exe\" /S")" 0
  check "$2: the folder is gone" test ! -e "$(unix_path "$1")"
  check "$2: the key is gone from the 32-bit view" not_registered 32
  check "$2: the key is gone from the 64-bit view" not_registered 64
}

# --- the wizard: the 64-bit payload into the native program folder -------------------------
start_wizard "$WORK/setup.exe" "/LOG=$(winpath "$WORK/wizard.log")"
wait_page "Welcome to $DISPLAY_NAME Setup"
press Return
wait_page 'Install folder and options'
check_eq 'the wizard proposes the native program folder' "$(control_text "$ID_FOLDER")" "$NATIVE_DIR_WIN"
page_shot options-64
press Return
wait_page 'Setup completed'
press alt+r
press Return
wait_wizard_exit
check_eq 'wizard: exit 0' "$EXIT_CODE" 0
check 'wizard: the log says 64-bit' grep -q -F "setup: install: folder \"$NATIVE_DIR_WIN\", 64-bit, all users, shortcut" \
  <(nocr <"$WORK/wizard.log")
installed_as 64 "$NATIVE_DIR_WIN" wizard
check 'wizard: registered in the installer'"'"'s own (32-bit) registry view' registered 32
check 'wizard: not in the 64-bit view' not_registered 64
check 'wizard: a desktop shortcut was made' test -f "$DESKTOP_LINK"

# The shortcut, opened as a double click opens it, starts the 64-bit program.
rm -f "$MARKER"
wine start /unix "$DESKTOP_LINK" >/dev/null 2>&1 </dev/null || true
wait_until 'the program behind the shortcut has run' test -f "$MARKER"
check_eq 'the shortcut names the program in the install folder' \
  "$(wine "$BIN_DIR/showlink.exe" "$(winpath "$DESKTOP_LINK")" 2>/dev/null | nocr | sed -n 's/^target: //p')" \
  "$NATIVE_DIR_WIN\\wizard-notes.exe"
check_eq 'the shortcut started the 64-bit program' "$(sed -n 3p "$MARKER" | nocr)" 64-bit

# --- the next setup.exe finds the install ---------------------------------------------------
# The same version: its maintenance page, whose Repair keeps the 64-bit payload in its folder.
start_wizard "$WORK/setup.exe" "/LOG=$(winpath "$WORK/repair.log")"
wait_page 'Repair, change or remove'
check_eq 'the next setup names the installed version' "$(control_text 700)" \
  "Setup found $DISPLAY_NAME $VERSION, the version it carries. Choose what it does:"
rm -f "$(unix_path "$NATIVE_DIR_WIN")/engine64.txt"
press Return
wait_page 'Setup completed'
press alt+r
press Return
wait_wizard_exit
check_eq 'the next setup, Repair: exit 0' "$EXIT_CODE" 0
check 'the repair: 64-bit, in its folder' grep -q -F "setup: repair: folder \"$NATIVE_DIR_WIN\", 64-bit, all users, shortcut" \
  <(nocr <"$WORK/repair.log")
installed_as 64 "$NATIVE_DIR_WIN" 'the repair'

uninstalled "$NATIVE_DIR_WIN" '64-bit install'
check 'the uninstall removed the shortcut' test ! -e "$DESKTOP_LINK"

# --- /32: the 32-bit payload into the 32-bit program folder ---------------------------------
check_eq '/32: exit 0' "$(probe run-code "\"$(winpath "$WORK/setup.exe")\" /S /32 /LOG=$(winpath "$WORK/silent32.log")")" 0
installed_as 32 "$X86_DIR_WIN" /32
check '/32: nothing in the native program folder' test ! -e "$(unix_path "$NATIVE_DIR_WIN")"
rm -f "$MARKER"
launch "\"$X86_DIR_WIN\\wizard-notes.exe\""
wait_until 'the 32-bit program has run' test -f "$MARKER"
check_eq '/32: the installed program is the 32-bit one' "$(sed -n 3p "$MARKER" | nocr)" 32-bit
uninstalled "$X86_DIR_WIN" '32-bit install'
check_eq 'no clean room is left' "$(clean_rooms)" ''
wizard_finish
