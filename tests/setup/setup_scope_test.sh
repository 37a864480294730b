#!/usr/bin/env bash
# The scope decides the hive. Under Wine every run is elevated, as an administrator's own is on
# Windows: a per-user install (/CURRENTUSER) is still registered under HKCU (and its record
# says "RK HKCU ..."), never for the whole machine. An all-users install of the same product
# afterwards registers under HKLM and leaves the per-user entry correct: each entry that is
# there names its own folder, whose record names that entry's own hive. Each uninstall then
# removes its own entry and folder and nothing of the other.
HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$HERE/wizard_lib.sh"

wizard_session setup_scope
GUID='{2C4D6E8F-0A1B-4C2D-8E3F-5A6B7C8D9E0F}'
make_product ScopeNotes 'Scope Notes' "$GUID"
build_setup "$WORK/setup.exe" "3=$PRODUCT/app"
SUBKEY="SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\$GUID"
USER_DIR_WIN="$(win_folder %LOCALAPPDATA%)\\Programs\\ScopeNotes"
USER_DIR=$(unix_path "$USER_DIR_WIN")
MACHINE_DIR_WIN="$(programs_folder)\\ScopeNotes"
MACHINE_DIR=$(unix_path "$MACHINE_DIR_WIN")

not() { ! "$@"; }
# The product's key under hive (HKLM in the 32-bit view, where the 32-bit installer writes).
registered_in() { wine reg query "$1\\$SUBKEY" /reg:32 >/dev/null 2>&1; }
value_of() { wine reg query "$1\\$SUBKEY" /reg:32 /v "$2" 2>/dev/null | nocr | sed -n "s/^ *$2 *REG_SZ *//p"; }
record_keys() { grep '^RK ' <(nocr <"$1/uninstall.info") || true; }
setup_s() { probe run-code "\"$(winpath "$WORK/setup.exe")\" /S /NOSHORTCUT $1 /LOG=$(winpath "$WORK/$2.log")"; }
# entry_correct <hive> <dir_win> <dir>: the entry names that folder, whose files and record are
# there and whose record's key line names this hive.
entry_correct() {
  [ "$(value_of "$1" InstallLocation)" = "$2" ] && [ -f "$3/uninstall.info" ] && [ -f "$3/uninstall.exe" ] &&
    [ "$(record_keys "$3")" = "RK $1 $SUBKEY" ] &&
    [ "$(value_of "$1" QuietUninstallString)" = "\"$2\\uninstall.exe\" /S" ]
}

# --- the per-user install ---------------------------------------------------------------------
check_eq 'setup.exe /S /CURRENTUSER exits 0' "$(setup_s /CURRENTUSER user)" 0
check 'its files are in the local application data' same_tree "$PRODUCT/app" "$USER_DIR"
check 'it is registered under HKCU' registered_in HKCU
check 'and not under HKLM' not registered_in HKLM
check_eq 'its record says RK HKCU' "$(record_keys "$USER_DIR")" "RK HKCU $SUBKEY"
check 'the HKCU entry is correct' entry_correct HKCU "$USER_DIR_WIN" "$USER_DIR"
check 'the log says where it is registered' grep -q 'registration for the current user, HKCU' <(nocr <"$WORK/user.log")

# --- the all-users install of the same product afterwards -------------------------------------
check_eq 'setup.exe /S /ALLUSERS exits 0' "$(setup_s /ALLUSERS machine)" 0
check 'its files are in the program files' same_tree "$PRODUCT/app" "$MACHINE_DIR"
check 'it is registered under HKLM' registered_in HKLM
check 'the HKLM entry is correct' entry_correct HKLM "$MACHINE_DIR_WIN" "$MACHINE_DIR"
# The per-user entry is either kept, still naming its own folder, or (where an install in
# another scope first removes the earlier one) gone together with its folder.
if registered_in HKCU; then
  check 'the HKCU entry is still correct' entry_correct HKCU "$USER_DIR_WIN" "$USER_DIR"
  check 'the per-user files are still there' same_tree "$PRODUCT/app" "$USER_DIR"
  PER_USER_KEPT=yes
else
  check 'without its entry the per-user folder is gone too' test ! -e "$USER_DIR"
  PER_USER_KEPT=no
fi

# --- each uninstall removes its own entry -----------------------------------------------------
check_eq "the all-users uninstall exits 0" "$(probe run-code "$(value_of HKLM QuietUninstallString)")" 0
wait_until 'the all-users folder is gone' test ! -e "$MACHINE_DIR"
check 'the HKLM entry is gone' not registered_in HKLM
if [ "$PER_USER_KEPT" = yes ]; then
  check 'the HKCU entry stays' entry_correct HKCU "$USER_DIR_WIN" "$USER_DIR"
  check 'the per-user files stay' same_tree "$PRODUCT/app" "$USER_DIR"
  check_eq "the per-user uninstall exits 0" "$(probe run-code "$(value_of HKCU QuietUninstallString)")" 0
  wait_until 'the per-user folder is gone' test ! -e "$USER_DIR"
  check 'the HKCU entry is gone' not registered_in HKCU
  check 'and no HKLM entry came back' not registered_in HKLM
fi

# --- the per-user uninstall first: the all-users entry stays ----------------------------------
check_eq 'setup.exe /S /ALLUSERS exits 0 again' "$(setup_s /ALLUSERS machine-2)" 0
check_eq 'setup.exe /S /CURRENTUSER exits 0 again' "$(setup_s /CURRENTUSER user-2)" 0
check 'the HKCU entry is correct' entry_correct HKCU "$USER_DIR_WIN" "$USER_DIR"
if registered_in HKLM; then
  check 'the HKLM entry is still correct' entry_correct HKLM "$MACHINE_DIR_WIN" "$MACHINE_DIR"
  check_eq "the per-user uninstall exits 0" "$(probe run-code "$(value_of HKCU QuietUninstallString)")" 0
  wait_until 'the per-user folder is gone' test ! -e "$USER_DIR"
  check 'the HKCU entry is gone' not registered_in HKCU
  check 'the HKLM entry stays' entry_correct HKLM "$MACHINE_DIR_WIN" "$MACHINE_DIR"
  check_eq "the all-users uninstall exits 0" "$(probe run-code "$(value_of HKLM QuietUninstallString)")" 0
  wait_until 'the all-users folder is gone' test ! -e "$MACHINE_DIR"
else
  check 'without its entry the all-users folder is gone too' test ! -e "$MACHINE_DIR"
  check_eq "the per-user uninstall exits 0" "$(probe run-code "$(value_of HKCU QuietUninstallString)")" 0
  wait_until 'the per-user folder is gone' test ! -e "$USER_DIR"
fi
check 'nothing is registered in either hive' not registered_in HKCU
check 'nothing is registered in HKLM' not registered_in HKLM

wizard_finish
