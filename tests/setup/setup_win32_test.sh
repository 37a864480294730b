#!/usr/bin/env bash
# The same kind of product on 32-bit Windows (a prefix of its own): there is one program
# folder; the 32-bit payload is chosen by default, by the wizard and by /S; /64 is refused with
# 1633 before anything starts; the uninstall removes the install.
HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$HERE/wizard_lib.sh"

session_start setup_win32 win32
wine_draws_frames
WORK="$BUILD_DIR/test-scratch/setup_win32"
rm -rf "$WORK" && mkdir -p "$WORK"
DRIVE_C="$WINEPREFIX/drive_c"
[ "$(windows_bits)" = 32 ] || fail "the prefix is not 32-bit Windows"
make_product Win32Notes 'Win32 Notes' '{2D4F6A8C-1E3B-4C5D-8E7F-9A0B1C2D3E32}'
rm "$PRODUCT/app/wizard-notes.exe"
mkdir -p "$PRODUCT/bin32" "$PRODUCT/bin64"
cp "$BUILD_DIR/tests/run-marker.exe" "$PRODUCT/bin32/wizard-notes.exe"
cp "$BUILD_DIR/tests/run-marker64.exe" "$PRODUCT/bin64/wizard-notes.exe"
build_setup "$WORK/setup.exe" "1=$PRODUCT/bin32" "2=$PRODUCT/bin64" "3=$PRODUCT/app"
KEY="HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\$PRODUCT_GUID"
PROGRAM_FILES=$(win_folder %ProgramFiles%)
DIR_WIN="$PROGRAM_FILES\\$PRODUCT_NAME"

check_eq 'there is no second program folder' "$(win_folder %ProgramW6432%)" '%ProgramW6432%'
check 'no "Program Files (x86)" exists' test ! -e "$DRIVE_C/Program Files (x86)"

# The wizard proposes the only program folder.
start_wizard "$WORK/setup.exe"
wait_page "Welcome to $DISPLAY_NAME Setup"
press Return
wait_page 'Install folder and options'
check_eq 'the wizard proposes the program folder' "$(control_text "$ID_FOLDER")" "$DIR_WIN"
page_shot options-32
press Escape
answer "$(wait_window 'Cancel Setup')" y
wait_wizard_exit
check_eq 'the wizard, cancelled: 1602' "$EXIT_CODE" 1602

# /64 is refused before anything starts.
BEFORE=$(machine_snapshot)
check_eq '/64: exit 1633' "$(probe run-code "\"$(winpath "$WORK/setup.exe")\" /S /64 /LOG=$(winpath "$WORK/refused.log")")" 1633
check '/64: the log says why' grep -q '^setup: result: .*(exit code 1633)' <(nocr <"$WORK/refused.log")
check_eq '/64: nothing changed on the machine' "$(machine_snapshot)" "$BEFORE"

# /S without /32 or /64: the 32-bit payload into the program folder.
check_eq '/S: exit 0' "$(probe run-code "\"$(winpath "$WORK/setup.exe")\" /S /LOG=$(winpath "$WORK/silent.log")")" 0
check '/S: the log says 32-bit' grep -q -F "setup: install: folder \"$DIR_WIN\", 32-bit, all users, no shortcut" \
  <(nocr <"$WORK/silent.log")
DIR=$(unix_path "$DIR_WIN")
check '/S: the 32-bit payload is installed' same_tree "$PRODUCT/bin32" "$DIR"
check '/S: the shared payload is installed' same_tree "$PRODUCT/app" "$DIR"
check '/S: registered' wine reg query "$KEY" /v InstallLocation
MARKER=$(unix_path "$(win_folder %TEMP%)\\ran-wizard-notes.exe.txt")
launch "\"$DIR_WIN\\wizard-notes.exe\""
wait_until 'the installed program has run' test -f "$MARKER"
check_eq '/S: the installed program is the 32-bit one' "$(sed -n 3p "$MARKER" | nocr)" 32-bit

check_eq 'the quiet uninstall exits 0' "$(probe run-code "\"$DIR_WIN\\uninstall.exe\" /S")" 0
check 'the uninstall removed the folder' test ! -e "$DIR"
check 'the uninstall removed the key' bash -c "! wine reg query '$KEY' >/dev/null 2>&1"
check_eq 'no clean room is left' "$(clean_rooms)" ''
wizard_finish
