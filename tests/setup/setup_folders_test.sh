#!/usr/bin/env bash
# Where a product installs, as an administrator and a person choose it (under Xvfb):
# - /S /D= the Windows folder (and a folder below it), a program-files root, ProgramData and
#   the desktop: 1639, the reason in the log, nothing written anywhere on drive C, and no
#   program looked for or asked to close (a program of another vendor runs in ProgramData);
# - the folder page refuses them by keyboard with the reason on the page (screenshots);
# - two products, one folder: the second's /S /D= that folder exits 1639 naming the first,
#   its wizard says so on the page, the reference controller's installer refuses it too, and
#   nothing is written; the first is still installed and its uninstall removes exactly it;
# - /D= normalized before it is used and registered (C:/fwd/slash/ is C:\fwd\slash);
# - upgrades find the earlier install: v1 with /D=C:\Other, then v2 with /S goes there; v2
#   with /D= another folder (or typed on the wizard's page, which proposes the earlier one)
#   removes v1 through its own uninstaller first, and v2's uninstall leaves nothing in either; the same across /32 and /64 (v2 /S alone stays 32-bit) and
#   from /CURRENTUSER to /ALLUSERS; an
#   earlier install that cannot be removed fails the run with 1603 and stays whole.
HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$HERE/wizard_lib.sh"

wizard_session setup_folders
[ "$(windows_bits)" = 64 ] || fail "the test prefix is not 64-bit Windows (is wine64 installed?)"

GUID_A='{2D4F6A8C-0E1B-4C3D-9E5F-7A9B1C3D5E71}'
GUID_B='{2D4F6A8C-0E1B-4C3D-9E5F-7A9B1C3D5E72}'
# product <version> <setup.exe>: Folder Notes in that version, with a 32-bit and a 64-bit
# payload beside the shared one (as setup_bits has it).
product_a() {
  VERSION=$1 make_product FolderNotes 'Folder Notes' "$GUID_A"
  mkdir -p "$PRODUCT/bin32" "$PRODUCT/bin64"
  echo "the 32-bit engine $1" >"$PRODUCT/bin32/engine32.txt"
  echo "the 64-bit engine $1" >"$PRODUCT/bin64/engine64.txt"
  build_setup "$2" "1=$PRODUCT/bin32" "2=$PRODUCT/bin64" "3=$PRODUCT/app"
}
product_a 1.0.0 "$WORK/a1.exe"
product_a 2.0.0 "$WORK/a2.exe"
# Other Notes, another vendor's product that ships a file of the same name.
make_product OtherNotes 'Other Notes' "$GUID_B"
build_setup "$WORK/b.exe" "3=$PRODUCT/app"
cp "$BIN_DIR/uninstall.exe" "$PRODUCT/uninstall.exe"

SUBKEY='SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall'
# value <guid> <name>: a value of the product's key (the installer's 32-bit view).
value() { wine reg query "HKLM\\$SUBKEY\\$1" /reg:32 /v "$2" 2>/dev/null | nocr | sed -n "s/^ *$2 *REG_[A-Z_]* *//p"; }
registered() { wine reg query "HKLM\\$SUBKEY\\$1" /reg:32 >/dev/null 2>&1; }
# A per-user install is registered for the user (HKCU), whatever rights setup.exe has.
user_value() { wine reg query "HKCU\\$SUBKEY\\$1" /reg:32 /v "$2" 2>/dev/null | nocr | sed -n "s/^ *$2 *REG_[A-Z_]* *//p"; }
not_registered() { ! registered "$1"; }
log_has() { nocr <"$1" | grep -q -F -x -- "$2"; }
log_lacks() { ! nocr <"$1" | grep -q -F -- "$2"; }
# run_silent <command line>: waited for; the exit code in EXIT_CODE.
run_silent() {
  wine "$PROBE" run-code "$1" >"$WORK/exit-code.part" 2>/dev/null </dev/null || true
  EXIT_CODE=$(nocr <"$WORK/exit-code.part" | tail -n 1)
}
setup_s() { run_silent "\"$(winpath "$1")\" $2"; }
# Every file and folder of drive C, with the content's checksum, and both products' keys.
everything() {
  (cd "$DRIVE_C" && find . -xdev -type f -exec md5sum {} + 2>/dev/null; find . -xdev -type d) | LC_ALL=C sort
  registered "$GUID_A" && echo "registered A"
  registered "$GUID_B" && echo "registered B"
  true
}
# A folder's files with their checksums.
tree_sums() { (cd "$1" && find . -type f -exec md5sum {} + | LC_ALL=C sort); }

WINDIR=$(win_folder %windir%)
PROGRAM_FILES=$(win_folder %ProgramFiles%)
NATIVE=$(programs_folder)
PROGRAM_DATA=$(win_folder %ProgramData%)
DESKTOP="$(win_folder %USERPROFILE%)\\Desktop"
NATIVE_DIR="$NATIVE\\FolderNotes"
X86_DIR="$PROGRAM_FILES\\FolderNotes"

# --- system and shared folders: 1639, nothing written, no program asked to close ----------
# Another vendor's program runs from ProgramData, as services and tray programs do.
VENDOR_DIR="$DRIVE_C/ProgramData/Vendor Tools"
mkdir -p "$VENDOR_DIR"
cp "$BUILD_DIR/tests/window-program.exe" "$VENDOR_DIR/vendor-tool.exe"
(cd "$VENDOR_DIR" && exec wine "$PROGRAM_DATA\\Vendor Tools\\vendor-tool.exe") </dev/null >/dev/null 2>&1 &
wait_window 'vendor-tool window' >/dev/null
WINDOWS_REASON='The install folder cannot be the Windows folder or a folder inside it.'
SHARED_REASON='A shared folder such as Program Files or Documents cannot be the install folder; choose a folder inside it.'
i=0
while IFS='|' read -r dir reason; do
  i=$((i + 1))
  BEFORE=$(everything)
  LOG="$WORK/system-$i.log"
  setup_s "$WORK/a1.exe" "/S /LOG=$(winpath "$LOG") /D=$dir"
  check_eq "/D=$dir: exit 1639" "$EXIT_CODE" 1639
  check "/D=$dir: the log says why" log_has "$LOG" "setup: invalid command line: /D=${dir%\\}: $reason"
  check "/D=$dir: no program was looked for" log_lacks "$LOG" 'programs in use'
  check "/D=$dir: no program was asked to close" log_lacks "$LOG" 'closing'
  check_eq "/D=$dir: nothing was written on drive C, nothing registered" "$(everything)" "$BEFORE"
done <<EOF
$WINDIR|$WINDOWS_REASON
$WINDIR\\System32\\FolderNotes|$WINDOWS_REASON
$PROGRAM_FILES|$SHARED_REASON
$NATIVE\\|$SHARED_REASON
$PROGRAM_DATA|$SHARED_REASON
$DESKTOP|$SHARED_REASON
EOF
vendor_runs() { test -n "$(xdotool search --onlyvisible --name '^vendor-tool window$' 2>/dev/null || true)"; }
check 'the vendor program in ProgramData still runs' vendor_runs

# --- the folder page, by keyboard: the reason on the page -----------------------------------
CAPTION='Folder Notes 1.0.0 Setup'
start_wizard "$WORK/a1.exe"
wait_page 'Welcome to Folder Notes Setup'
press Return
wait_page 'Install folder and options'
type_folder "$WINDIR"
press Return
check_eq 'the page refuses the Windows folder with its reason' "$(control_text "$ID_ERROR")" "$WINDOWS_REASON"
check 'the wizard stays on the options page' page_is 'Install folder and options'
page_shot page-windows
type_folder "$PROGRAM_DATA\\"
press Return
check_eq 'the page refuses ProgramData with its reason' "$(control_text "$ID_ERROR")" "$SHARED_REASON"
check_eq 'the page shows the folder as it is used' "$(control_text "$ID_FOLDER")" "$PROGRAM_DATA"
page_shot page-programdata
press Escape
answer "$(wait_window 'Cancel Setup')" y
wait_wizard_exit
check_eq 'the refused wizard, cancelled: 1602' "$EXIT_CODE" 1602
check 'the vendor program was never asked to close' vendor_runs

# --- two products, one folder -----------------------------------------------------------
SHARED='C:\Shared'
SHARED_U=$(unix_path "$SHARED")
setup_s "$WORK/a1.exe" "/S /D=$SHARED"
check_eq 'Folder Notes into C:\Shared: exit 0' "$EXIT_CODE" 0
A_TREE=$(tree_sums "$SHARED_U")
BEFORE=$(everything)
HOLDS="$SHARED holds Folder Notes; choose another folder."
LOG="$WORK/second.log"
setup_s "$WORK/b.exe" "/S /LOG=$(winpath "$LOG") /D=$SHARED"
check_eq 'Other Notes into the same folder: exit 1639' "$EXIT_CODE" 1639
check 'the log names the product the folder holds' log_has "$LOG" "setup: invalid command line: /D=$SHARED: $HOLDS"
check_eq 'nothing was written, Other Notes is not registered' "$(everything)" "$BEFORE"
# The installer refuses it for any controller: the reference one here.
(cd "$PRODUCT" && wine "$BIN_DIR/setupctl.exe" --dir "$SHARED" --installer-log "$(winpath "$WORK/setupctl.log")" \
  "$(winpath "$WORK/b.exe")" >"$WORK/setupctl.out" 2>&1 </dev/null) && CTL=0 || CTL=$?
check_eq 'setupctl into the same folder: the installation failed (1)' "$CTL" 1
check 'the installer said why' grep -q -F -x "$HOLDS" <(nocr <"$WORK/setupctl.log")
check_eq 'the installer wrote nothing' "$(everything)" "$BEFORE"
# The wizard of Other Notes says so on its page.
CAPTION='Other Notes 2.0.1 Setup'
start_wizard "$WORK/b.exe"
wait_page 'Welcome to Other Notes Setup'
press Return
wait_page 'Install folder and options'
type_folder "$SHARED"
press Return
check_eq 'the page names the product the folder holds' "$(control_text "$ID_ERROR")" "$HOLDS"
page_shot page-other-product
press Escape
answer "$(wait_window 'Cancel Setup')" y
wait_wizard_exit
check_eq 'Folder Notes is whole' "$(tree_sums "$SHARED_U")" "$A_TREE"
check_eq 'Folder Notes is still registered there' "$(value "$GUID_A" InstallLocation)" "$SHARED"
check_eq "Folder Notes' uninstall: exit 0" "$(probe run-code "\"$SHARED\\uninstall.exe\" /S")" 0
check 'it removed its folder' test ! -e "$SHARED_U"
check 'and its key' not_registered "$GUID_A"
# (The uninstaller's temporary copy leaves its folder in the system's temporary folder for
# the restart.)
check_eq 'and nothing else' "$(everything | grep -v -F -e './Shared' -e 'registered A' -e './windows/temp/')" \
  "$(grep -v -F -e './Shared' -e 'registered A' -e './windows/temp/' <<<"$BEFORE")"

# --- /D= normalized before it is used and registered ------------------------------------
setup_s "$WORK/a1.exe" '/S /D=C:/fwd//slash/'
check_eq '/D=C:/fwd//slash/: exit 0' "$EXIT_CODE" 0
check_eq 'InstallLocation is C:\fwd\slash' "$(value "$GUID_A" InstallLocation)" 'C:\fwd\slash'
check_eq 'UninstallString names it so' "$(value "$GUID_A" UninstallString)" '"C:\fwd\slash\uninstall.exe"'
check_eq 'its uninstall: exit 0' "$(probe run-code '"C:\fwd\slash\uninstall.exe" /S')" 0
check 'nothing is left of it' test ! -e "$DRIVE_C/fwd"

# --- upgrades find the earlier install -----------------------------------------------------
OTHER='C:\Other' TWO='C:\Two'
setup_s "$WORK/a1.exe" "/S /D=$OTHER"
check_eq 'v1 into C:\Other: exit 0' "$EXIT_CODE" 0
LOG="$WORK/upgrade-same.log"
setup_s "$WORK/a2.exe" "/S /LOG=$(winpath "$LOG")"
check_eq 'v2 /S without /D=: exit 0' "$EXIT_CODE" 0
check_eq 'v2 went to the earlier folder' "$(value "$GUID_A" InstallLocation)/$(value "$GUID_A" DisplayVersion)" \
  "$OTHER/2.0.0"
check 'the log says where' log_has "$LOG" "setup: install: folder \"$OTHER\", 64-bit, all users, no shortcut"
check 'nothing in the default folder' test ! -e "$(unix_path "$NATIVE_DIR")"
LOG="$WORK/upgrade-moved.log"
setup_s "$WORK/a2.exe" "/S /LOG=$(winpath "$LOG") /D=$TWO"
check_eq 'v2 with /D=C:\Two: exit 0' "$EXIT_CODE" 0
check 'the log says the earlier install is removed first' log_has "$LOG" \
  "setup: earlier install: version 2.0.0 in $OTHER; it is removed before the install into $TWO"
check 'the log says it went' log_has "$LOG" "setup: earlier install: removed from $OTHER"
check 'C:\Other is gone' test ! -e "$(unix_path "$OTHER")"
check_eq 'registered in C:\Two' "$(value "$GUID_A" InstallLocation)" "$TWO"
check 'the 64-bit payload is in C:\Two' test -f "$(unix_path "$TWO")/engine64.txt"
check_eq "v2's uninstall: exit 0" "$(probe run-code "\"$TWO\\uninstall.exe\" /S")" 0
check 'nothing left in C:\Two' test ! -e "$(unix_path "$TWO")"
check 'nothing left in C:\Other' test ! -e "$(unix_path "$OTHER")"
check 'not registered' not_registered "$GUID_A"

# The wizard proposes the earlier folder; a folder typed instead moves the install there.
OLD='C:\Wizard Old' NEW='C:\Wizard New'
setup_s "$WORK/a1.exe" "/S /D=$OLD"
check_eq 'v1 into C:\Wizard Old: exit 0' "$EXIT_CODE" 0
CAPTION='Folder Notes 2.0.0 Setup'
start_wizard "$WORK/a2.exe" "/LOG=$(winpath "$WORK/wizard-move.log")"
wait_page 'Welcome to Folder Notes Setup'
press Return
wait_page 'Install folder and options'
check_eq 'the wizard proposes the earlier folder' "$(control_text "$ID_FOLDER")" "$OLD"
type_folder "$NEW"
press alt+i
wait_page 'Setup completed'
page_shot wizard-moved
press alt+r
press Return
wait_wizard_exit
check_eq 'the wizard into another folder: exit 0' "$EXIT_CODE" 0
check 'its log says the earlier install went' log_has "$WORK/wizard-move.log" "setup: earlier install: removed from $OLD"
check 'C:\Wizard Old is gone' test ! -e "$(unix_path "$OLD")"
check_eq 'registered in C:\Wizard New' "$(value "$GUID_A" InstallLocation)" "$NEW"
check_eq "its uninstall: exit 0" "$(probe run-code "\"$NEW\\uninstall.exe\" /S")" 0
check 'nothing left in either' test ! -e "$(unix_path "$NEW")" -a ! -e "$(unix_path "$OLD")"

# Across /32 and /64: v1 /32 in the 32-bit program folder; v2 /S alone stays there, 32-bit;
# v2 /64 moves to the 64-bit one, and its uninstall leaves neither.
setup_s "$WORK/a1.exe" '/S /32'
check_eq 'v1 /32: exit 0' "$EXIT_CODE" 0
check_eq 'v1 /32 in the 32-bit program folder' "$(value "$GUID_A" InstallLocation)" "$X86_DIR"
setup_s "$WORK/a2.exe" '/S'
check_eq 'v2 /S after a 32-bit install: exit 0' "$EXIT_CODE" 0
check_eq 'v2 stays in the 32-bit program folder' "$(value "$GUID_A" InstallLocation)/$(value "$GUID_A" DisplayVersion)" \
  "$X86_DIR/2.0.0"
check 'v2 stays 32-bit' grep -q -x 'the 32-bit engine 2.0.0' "$(unix_path "$X86_DIR")/engine32.txt"
check 'and has no 64-bit payload there' test ! -e "$(unix_path "$X86_DIR")/engine64.txt"
LOG="$WORK/upgrade-64.log"
setup_s "$WORK/a2.exe" "/S /64 /LOG=$(winpath "$LOG")"
check_eq 'v2 /64: exit 0' "$EXIT_CODE" 0
check_eq 'v2 /64 moved to the 64-bit program folder' "$(value "$GUID_A" InstallLocation)" "$NATIVE_DIR"
check 'the 32-bit program folder is gone' test ! -e "$(unix_path "$X86_DIR")"
check 'the log says so' log_has "$LOG" "setup: earlier install: removed from $X86_DIR"
check_eq "v2's uninstall: exit 0" "$(probe run-code "\"$NATIVE_DIR\\uninstall.exe\" /S")" 0
check 'nothing left in the 64-bit program folder' test ! -e "$(unix_path "$NATIVE_DIR")"
check 'nothing left in the 32-bit one' test ! -e "$(unix_path "$X86_DIR")"
check 'not registered' not_registered "$GUID_A"

# Across the scope: v1 for the current user in its per-user folder, then v2 for all users.
PER_USER_DIR="$(win_folder %LOCALAPPDATA%)\\Programs\\FolderNotes"
setup_s "$WORK/a1.exe" '/S /CURRENTUSER'
check_eq 'v1 /CURRENTUSER: exit 0' "$EXIT_CODE" 0
check_eq 'v1 in the per-user folder, registered for the user' "$(user_value "$GUID_A" InstallLocation)" "$PER_USER_DIR"
setup_s "$WORK/a2.exe" '/S /ALLUSERS'
check_eq 'v2 /ALLUSERS: exit 0' "$EXIT_CODE" 0
check_eq 'v2 /ALLUSERS in the program folder' "$(value "$GUID_A" InstallLocation)" "$NATIVE_DIR"
check 'the per-user folder is gone' test ! -e "$(unix_path "$PER_USER_DIR")"
check_eq 'and its registration for the user' "$(user_value "$GUID_A" InstallLocation)" ''
check_eq "v2's uninstall: exit 0" "$(probe run-code "\"$NATIVE_DIR\\uninstall.exe\" /S")" 0
check 'nothing left in either' test ! -e "$(unix_path "$NATIVE_DIR")" -a ! -e "$(unix_path "$PER_USER_DIR")"
check 'not registered' not_registered "$GUID_A"

# A per-user registration (HKCU, the person's own to write): its uninstaller runs with the
# person's own rights where an unelevated shell is there to start it from, and the install
# moves on.
PU_OLD='C:\PerUser Old' PU_NEW='C:\PerUser New'
setup_s "$WORK/a1.exe" "/S /D=$PU_OLD"
check_eq 'v1 into C:\PerUser Old: exit 0' "$EXIT_CODE" 0
for name in InstallLocation DisplayVersion UninstallString; do
  wine reg add "HKCU\\$SUBKEY\\$GUID_A" /v "$name" /t REG_SZ /d "$(value "$GUID_A" "$name")" /f >/dev/null 2>&1
done
wine reg delete "HKLM\\$SUBKEY\\$GUID_A" /reg:32 /f >/dev/null 2>&1
sed -i 's/^RK HKLM /RK HKCU /' "$(unix_path "$PU_OLD")/uninstall.info"
LOG="$WORK/upgrade-per-user.log"
setup_s "$WORK/a2.exe" "/S /LOG=$(winpath "$LOG") /D=$PU_NEW"
check_eq 'v2 over a per-user registration, elsewhere: exit 0' "$EXIT_CODE" 0
check 'the log says its uninstaller ran' log_has "$LOG" "setup: earlier install: running \"$PU_OLD\\uninstall.exe\" /S"
# Wine's shell runs elevated as every process does, so there is none to start it from.
check 'the log says with whose rights' grep -q -F -x -e \
  "setup: earlier install: a per-user install; its uninstaller runs with the person's own rights" -e \
  "setup: earlier install: a per-user install, but no unelevated shell; its uninstaller runs with this process's rights" \
  <(nocr <"$LOG")
check 'the log says it went' log_has "$LOG" "setup: earlier install: removed from $PU_OLD"
check 'its folder is gone' test ! -e "$(unix_path "$PU_OLD")"
check 'its HKCU key is gone' bash -c "! wine reg query 'HKCU\\$SUBKEY\\$GUID_A' >/dev/null 2>&1"
check_eq 'v2 is registered in its folder' "$(value "$GUID_A" InstallLocation)" "$PU_NEW"
check_eq "v2's uninstall: exit 0" "$(probe run-code "\"$PU_NEW\\uninstall.exe\" /S")" 0
check 'nothing left of v2' test ! -e "$(unix_path "$PU_NEW")"

# An earlier install whose uninstaller does not remove it: the run fails, the earlier stays.
STUCK='C:\Stuck'
setup_s "$WORK/a1.exe" "/S /D=$STUCK"
check_eq 'v1 into C:\Stuck: exit 0' "$EXIT_CODE" 0
cp "$(unix_path "$STUCK")/uninstall.exe" "$WORK/uninstall.saved"
cp "$BUILD_DIR/tests/run-marker.exe" "$(unix_path "$STUCK")/uninstall.exe"
STUCK_TREE=$(tree_sums "$(unix_path "$STUCK")")
LOG="$WORK/upgrade-stuck.log"
setup_s "$WORK/a2.exe" "/S /LOG=$(winpath "$LOG") /D=C:\\Elsewhere"
check_eq 'v2 elsewhere, the earlier cannot be removed: exit 1603' "$EXIT_CODE" 1603
check 'the log says why' log_has "$LOG" "setup: failed: the earlier install in $STUCK could not be removed"
check_eq 'the earlier install is whole' "$(tree_sums "$(unix_path "$STUCK")")" "$STUCK_TREE"
check_eq 'and registered as it was' "$(value "$GUID_A" InstallLocation)/$(value "$GUID_A" DisplayVersion)" "$STUCK/1.0.0"
check 'nothing was written elsewhere' test ! -e "$DRIVE_C/Elsewhere"
cp "$WORK/uninstall.saved" "$(unix_path "$STUCK")/uninstall.exe"
check_eq 'its own uninstall, restored: exit 0' "$(probe run-code "\"$STUCK\\uninstall.exe\" /S")" 0
check 'C:\Stuck is gone' test ! -e "$(unix_path "$STUCK")"
check_eq 'no clean room is left' "$(clean_rooms)" ''
wizard_finish
