#!/usr/bin/env bash
# The uninstaller as a person meets it under Wine: started from the list of installed
# programs (its registered UninstallString, no argument; here with the install folder as its
# current directory, as when started from there), it hands over to one temporary copy in a
# private folder under the system's temporary folder (Wine's processes are elevated), which
# asks; No removes nothing, Yes removes everything recorded, and the copy is gone after it
# has exited. Then the error boxes: a missing record and an install directory the
# (already elevated) process may not write. Screenshots land in build/test-artifacts/.
set -euo pipefail
HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=wine_session.sh
source "$HERE/wine_session.sh"
session_start uninstall_e2e

PRODUCT_GUID='{7C0F3A52-0E2D-4B6A-9D1E-5A11E2E0F001}'
PRODUCT_NAME=DemoProduct
DISPLAY_NAME='Demo Product'
INSTALL_DIR_WIN='C:\Program Files\Demo Product'
UNINSTALL_KEY="HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\$PRODUCT_GUID"

INSTALL_DIR=$(unix_path "$INSTALL_DIR_WIN")
DESKTOP_WIN=$(probe known-folder 16)
LOCAL_WIN=$(probe known-folder 28)
SHORTCUT_WIN="$DESKTOP_WIN\\$DISPLAY_NAME.lnk"
SHORTCUT=$(unix_path "$SHORTCUT_WIN")
SETTINGS=$(unix_path "$LOCAL_WIN\\$PRODUCT_NAME\\settings.ini")
TEMP_DIR=$(unix_path "$(wine cmd /c 'echo %TEMP%' 2>/dev/null | tr -d '\r')")
[ -n "$INSTALL_DIR" ] && [ -n "$SHORTCUT" ] && [ -n "$TEMP_DIR" ] || fail "cannot resolve the prefix's folders"

# make_install: what an installer leaves behind (files, the uninstaller, the record, the
# Uninstall key and a desktop shortcut). This is the place to put a real install instead.
make_install() {
  mkdir -p "$INSTALL_DIR/bin" "$INSTALL_DIR/data/empty-dir" "$(dirname "$SETTINGS")" "$(dirname "$SHORTCUT")"
  printf 'demo program\n' >"$INSTALL_DIR/bin/demo.exe"
  printf 'read me\n' >"$INSTALL_DIR/readme.txt"
  printf '[demo]\n' >"$SETTINGS"
  printf 'shortcut\n' >"$SHORTCUT"
  cp "$BIN_DIR/uninstall.exe" "$INSTALL_DIR/uninstall.exe"
  local desktop_forward=${DESKTOP_WIN//\\//}
  # "PF " first: the installer lists the install folder when it made it, as here.
  printf '%s\n' VERSION-1 "GUID $PRODUCT_GUID" "PRODUCT $PRODUCT_NAME" "NAME $DISPLAY_NAME" 'PF ' \
    'PF bin' 'PF bin/demo.exe' 'PF readme.txt' 'PF data' 'PF data/empty-dir' 'UL settings.ini' \
    'PF uninstall.exe' "RK HKLM SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\$PRODUCT_GUID" \
    "AP $desktop_forward/$DISPLAY_NAME.lnk" 'PF uninstall.info' >"$INSTALL_DIR/uninstall.info"
  wine reg add "$UNINSTALL_KEY" /v DisplayName /t REG_SZ /d "$DISPLAY_NAME" /f >/dev/null 2>&1
  wine reg add "$UNINSTALL_KEY" /v UninstallString /t REG_SZ /d "\"$INSTALL_DIR_WIN\\uninstall.exe\"" /f \
    >/dev/null 2>&1
}

uninstall_string() {
  wine reg query "$UNINSTALL_KEY" /v UninstallString 2>/dev/null | tr -d '\r' |
    sed -n 's/^.*UninstallString[[:space:]]*REG_SZ[[:space:]]*//p'
}

key_exists() { wine reg query "$UNINSTALL_KEY" >/dev/null 2>&1; }

installed_items=("$INSTALL_DIR/bin/demo.exe" "$INSTALL_DIR/readme.txt" "$INSTALL_DIR/data/empty-dir"
                 "$INSTALL_DIR/uninstall.exe" "$INSTALL_DIR/uninstall.info" "$SETTINGS" "$SHORTCUT")

temp_copies() { processes_named '^uni[0-9a-f]*[.]tmp$'; }
no_temp_copy_running() { [ -z "$(temp_copies)" ]; }

# start_from_program_list: runs the registered UninstallString the way the list of installed
# programs does, waits for the confirmation, and checks the one temporary copy behind it.
# Sets TEMP_COPY (Linux path of the copy).
start_from_program_list() {
  local label=$1 command rc copies
  command=$(uninstall_string)
  [ "$command" = "\"$INSTALL_DIR_WIN\\uninstall.exe\"" ] || fail "unexpected UninstallString: $command"
  set +e
  # From the install folder as the current directory, as a person starting it from there: a
  # folder that is a process's current directory cannot be removed, so the copy must not
  # inherit it.
  launch "$command" "$INSTALL_DIR_WIN"
  rc=$?
  set -e
  [ "$rc" = 0 ] || fail "the installed uninstaller exited with $rc"
  CONFIRM_WINDOW=$(wait_window Uninstall)
  screenshot "$label-confirmation"
  copies=$(temp_copies)
  [ "$(printf '%s\n' "$copies" | grep -c .)" = 1 ] || fail "expected exactly one temporary copy, got: $copies"
  local name cmdline copy_win
  name=$(printf '%s' "$copies" | cut -f2)
  cmdline=$(printf '%s' "$copies" | cut -f3)
  # Wine's processes are elevated: the copy lives in a new private folder ("uninstall-" and 16 hex digits)
  # under the system's temporary folder, never in the user's.
  copy_win=$(printf '%s' "$cmdline" | sed -n 's/^"\([^"]*\)" .*$/\1/p')
  local pattern="^${SYSTEM_TEMP_WIN//\\/\\\\}\\\\uninstall-[0-9a-f]{16}\\\\$name\$"
  printf '%s' "$copy_win" | grep -Eiq "$pattern" || fail "temporary copy $copy_win is not in a private folder under $SYSTEM_TEMP_WIN"
  [ "$cmdline" = "\"$copy_win\" $INSTALL_DIR_WIN" ] || fail "temporary copy's command line: [$cmdline]"
  TEMP_COPY=$(unix_path "$copy_win")
  [ -f "$TEMP_COPY" ] || fail "the temporary copy $TEMP_COPY does not exist"
  [ -z "$(processes_named '^uninstall[.]exe$')" ] || fail "the installed copy is still running"
  local text
  text=$(dialog_text Uninstall)
  [ "$text" = "Do you wish to uninstall $DISPLAY_NAME?" ] || fail "confirmation text: [$text]"
  log "$label: one temporary copy $name started with [$cmdline]; it asks [$text]"
}

temp_copy_gone() { [ ! -e "$TEMP_COPY" ]; }

SYSTEM_TEMP_WIN="$(wine cmd /c 'echo %SystemRoot%' 2>/dev/null | tr -d '\r')\\Temp"

make_install
for item in "${installed_items[@]}"; do [ -e "$item" ] || fail "hand-made install lacks $item"; done
key_exists || fail "hand-made install lacks the Uninstall key"

# 1. The person answers No: nothing is removed, and the temporary copy still goes away.
start_from_program_list answer-no
answer "$CONFIRM_WINDOW" n
wait_until "the temporary copy has exited" no_temp_copy_running
wait_until "the temporary copy is deleted" temp_copy_gone
for item in "${installed_items[@]}"; do [ -e "$item" ] || fail "No removed $item"; done
key_exists || fail "No removed the Uninstall key"
log "answer No: everything is still installed; the temporary copy is deleted"

# 2. The person answers Yes: everything recorded goes, the copy too.
start_from_program_list answer-yes
answer "$CONFIRM_WINDOW" y
wait_until "the temporary copy has exited" no_temp_copy_running
wait_until "the temporary copy is deleted" temp_copy_gone
for item in "${installed_items[@]}"; do [ ! -e "$item" ] || fail "Yes left $item"; done
[ ! -e "$INSTALL_DIR" ] || fail "Yes left the install directory: $(ls -A "$INSTALL_DIR")"
! key_exists || fail "Yes left the Uninstall key"
# The product's folder in local application data was not recorded, so it stays.
[ -d "$(dirname "$SETTINGS")" ] || fail "an unrecorded folder was removed"
log "answer Yes: files, directories, record, shortcut and key are gone; the temporary copy is deleted"

# 3. An argument that names no install record: the error box names the record file.
TOOLS_WIN='C:\tools'
mkdir -p "$(unix_path "$TOOLS_WIN")"
cp "$BIN_DIR/uninstall.exe" "$(unix_path "$TOOLS_WIN")/uninstall.exe"
expect_box() {  # <label> <argument> <caption> <expected text>
  local label=$1 argument=$2 caption=$3 expected=$4 window text rc
  launch "\"$TOOLS_WIN\\uninstall.exe\" $argument" &
  local runner=$!
  window=$(wait_window "$caption")
  screenshot "$label"
  text=$(dialog_text "$caption")
  [ -z "$(temp_copies)" ] || fail "$label: a temporary copy was started"
  answer "$window" Return
  set +e
  wait "$runner"
  rc=$?
  set -e
  [ "$rc" = 0 ] || fail "$label: exit code $rc"
  [ "$text" = "$expected" ] || fail "$label: box text [$text], expected [$expected]"
  log "$label: [$caption] box, exit code 0"
}
missing_text() {
  printf 'Unable to find uninstall file:\n\n%s\\uninstall.info\n\nYou will need to manually uninstall this program.' "$1"
}
expect_box missing-dir 'C:\no such dir' 'Missing Info File' "$(missing_text 'C:\no such dir')"
expect_box missing-record "$TOOLS_WIN" 'Missing Info File' "$(missing_text "$TOOLS_WIN")"
expect_box argument-is-file "$TOOLS_WIN\\uninstall.exe" 'Missing Info File' \
  "$(missing_text "$TOOLS_WIN\\uninstall.exe")"
printf 'VERSION-2\n' >"$(unix_path "$TOOLS_WIN")/uninstall.info"
expect_box wrong-header "$TOOLS_WIN" 'Missing Info File' "$(missing_text "$TOOLS_WIN")"

# 4. An install directory whose DACL denies writing. Wine's processes hold an elevated
# token, so the uninstaller does not start yet another elevated instance; it says so.
DENIED_WIN='C:\Denied Product'
DENIED=$(unix_path "$DENIED_WIN")
mkdir -p "$DENIED"
cp "$BIN_DIR/uninstall.exe" "$DENIED/uninstall.exe"
printf 'VERSION-1\nNAME Denied\nPF uninstall.info\n' >"$DENIED/uninstall.info"
probe set-dacl "$DENIED_WIN" 'D:P(D;OICI;FW;;;WD)(A;OICI;FA;;;WD)' || fail "cannot set the DACL"
denied_text() {
  printf 'Unable to access %s.\n\nYou will need to manually uninstall this program.' "$1"
}
expect_box denied-argument "$DENIED_WIN" Error "$(denied_text "$DENIED_WIN")"
# Without argument, from the denied install directory itself: no temporary copy either.
launch "\"$DENIED_WIN\\uninstall.exe\"" &
runner=$!
window=$(wait_window Error)
screenshot denied-no-argument
text=$(dialog_text Error)
[ -z "$(temp_copies)" ] || fail "denied-no-argument: a temporary copy was started"
answer "$window" Return
wait "$runner" || fail "denied-no-argument: non-zero exit code"
[ "$text" = "$(denied_text "$DENIED_WIN")" ] || fail "denied-no-argument: box text [$text]"
[ -f "$DENIED/uninstall.info" ] || fail "the denied record was touched"
probe set-dacl "$DENIED_WIN" 'D:P(A;OICI;FA;;;WD)' || true
log "denied install directory: [Error] box, no temporary copy, nothing removed"

log "PASS"
