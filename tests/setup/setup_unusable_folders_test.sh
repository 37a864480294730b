#!/usr/bin/env bash
# Folders an install cannot use, refused before anything is written, each with its own reason
# (under Xvfb):
# - a folder too long for the payload's deepest file (a path 33 units below the folder): /S
#   /D= one unit over the limit exits 1639 naming the limit, the longest that fits installs
#   the deepest file, and the folder page refuses the longer one with the same sentence;
# - a file in the way (C:\AFile, C:\AFile\Sub), a name Windows reserves (C:\con\Held), a
#   network folder that cannot be reached (\\server\share\Held), names ending in dots or
#   blanks (C:\Held Dots..., C:\Held   ): /S /D= exits 1639 with the reason in the log and
#   nothing written on drive C; the folder page shows the reason (screenshots), the typed
#   blanks at the end kept in the field, not dropped.
HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$HERE/wizard_lib.sh"

wizard_session setup_unusable_folders
make_product FolderLimits 'Folder Limits' '{3E7B1D95-6A2C-4E8F-9B14-5D7F9A1C3E59}'
# The deepest file: 33 units below the install folder with the separator before it.
DEEP='deeper/folder/of/the/pro/end.txt'
[ "${#DEEP}" = 32 ] || fail "the deep path is ${#DEEP} units, not 32"
mkdir -p "$PRODUCT/app/$(dirname "$DEEP")"
echo 'the deepest file' >"$PRODUCT/app/$DEEP"
build_setup "$WORK/setup.exe" "3=$PRODUCT/app"
LIMIT=$((259 - 33))

log_has() { nocr <"$1" | grep -q -F -x -- "$2"; }
run_silent() { wine "$PROBE" run-code "$1" >"$WORK/exit-code.part" 2>/dev/null </dev/null || true; EXIT_CODE=$(nocr <"$WORK/exit-code.part" | tail -n 1); }
everything() {
  (cd "$DRIVE_C" && find . -xdev -path ./windows -prune -o -type f -exec md5sum {} + 2>/dev/null; find . -xdev -path ./windows -prune -o -type d -print) | LC_ALL=C sort
  wine reg query "HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\$PRODUCT_GUID" /reg:32 >/dev/null 2>&1 && echo registered
  true
}
# folder_of <length>: C:\ and a name of x, then y, of that many units in all.
folder_of() { local name; name=$(printf 'x%.0s' $(seq 1 $(($1 - 4)))); printf 'C:\\%sy' "$name"; }

echo 'a file, not a folder' >"$DRIVE_C/AFile"
TOO_LONG=$(folder_of $((LIMIT + 1)))
TOO_LONG_REASON="The folder name is too long for Folder Limits: at most $LIMIT characters."
FILE_REASON='A file named C:\AFile is in the way: the install folder cannot be made there.'
DOTS_REASON='A folder name cannot end in a dot or a space: Windows would drop it from the name.'

# --- /S /D=: 1639, the reason in the log, nothing written ------------------------------------
# <folder>|<log line after "setup: ">
i=0
while IFS='|' read -r dir line; do
  i=$((i + 1))
  BEFORE=$(everything)
  LOG="$WORK/silent-$i.log"
  run_silent "\"$(winpath "$WORK/setup.exe")\" /S /LOG=$(winpath "$LOG") /D=$dir"
  check_eq "/D=$dir: exit 1639" "$EXIT_CODE" 1639
  check "/D=$dir: the log says why" log_has "$LOG" "setup: $line"
  check_eq "/D=$dir: nothing written on drive C, nothing registered" "$(everything)" "$BEFORE"
done <<EOF
$TOO_LONG|invalid command line: /D=$TOO_LONG: $TOO_LONG_REASON
C:\\AFile|invalid command line: /D=C:\\AFile: $FILE_REASON
C:\\AFile\\Sub|invalid command line: /D=C:\\AFile\\Sub: $FILE_REASON
C:\\con\\Held|invalid command line: /D=C:\\con\\Held: con is a name Windows reserves for a device; choose another folder name.
\\\\server\\share\\Held|invalid command line: /D=\\\\server\\share\\Held: The network folder \\\\server\\share cannot be reached.
C:\\Held Dots...|the /D= folder "C:\\Held Dots...": $DOTS_REASON
C:\\Held Dots...\\Sub|the /D= folder "C:\\Held Dots...\\Sub": $DOTS_REASON
C:\\Held   |the /D= folder "C:\\Held   ": $DOTS_REASON
EOF

# The longest folder that holds the deepest file installs it, and uninstalls.
FITS=$(folder_of "$LIMIT")
run_silent "\"$(winpath "$WORK/setup.exe")\" /S /D=$FITS"
check_eq "a folder of $LIMIT characters installs" "$EXIT_CODE" 0
check 'the deepest file is there' cmp -s "$PRODUCT/app/$DEEP" "$(unix_path "$FITS")/$DEEP"
run_silent "\"$FITS\\uninstall.exe\" /S"
check_eq 'and uninstalls' "$EXIT_CODE" 0

# --- the folder page, by keyboard ----------------------------------------------------------
BEFORE=$(everything)
start_wizard "$WORK/setup.exe"
wait_page 'Welcome to Folder Limits Setup'
press Return
wait_page 'Install folder and options'
n=0
while IFS='|' read -r dir reason; do
  n=$((n + 1))
  type_folder "$dir"
  press alt+i
  check_eq "page: $dir is refused with its reason" "$(control_text "$ID_ERROR")" "$reason"
  check_eq "page: $dir stays in the field as typed" "$(control_text "$ID_FOLDER")" "$dir"
  check "page: $dir keeps the wizard on the folder page" page_is 'Install folder and options'
  page_shot "page-$n"
done <<EOF
$TOO_LONG|$TOO_LONG_REASON
C:\\AFile\\Sub|$FILE_REASON
C:\\con\\Held|con is a name Windows reserves for a device; choose another folder name.
\\\\server\\share\\Held|The network folder \\\\server\\share cannot be reached.
C:\\Held Dots...|$DOTS_REASON
C:\\Held   |$DOTS_REASON
EOF
press Escape
answer "$(wait_window 'Cancel Setup')" y
wait_wizard_exit
check_eq 'the wizard, cancelled: 1602' "$EXIT_CODE" 1602
check_eq 'the wizard wrote nothing' "$(everything)" "$BEFORE"
wizard_finish
