#!/usr/bin/env bash
# The destinations an elevated setup.exe /S installs into are made by the run, never taken
# from someone else:
# - an all-users install outside the program-files folders: the install folder, the folder
#   made above it and the product's all-users data folder are made with a protected DACL
#   (read back: Wine keeps of a DACL what the Unix mode holds, so SYSTEM and the owner, who
#   stands for Administrators, and no entry for everyone, which a folder made plainly has);
# - an upgrade of that install whose folder had been opened to everyone gets the DACL back;
# - below the program-files folder the install works as before;
# - an install folder, an all-users data folder, or a folder inside an earlier install
#   folder that is a link (Wine shows a Linux symbolic link as a reparse point): refused with
#   1603, a log line that says so, nothing written where the link leads, nothing left.
HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$HERE/wizard_lib.sh"

wizard_session setup_roots
make_product RootNotes 'Root Notes' '{7D6C5B4A-3E2F-4A1B-9C8D-5E4F3A2B1C01}'
mkdir -p "$WORK/data"
echo 'shared settings' >"$WORK/data/settings.ini"
build_setup "$WORK/setup.exe" "3=$PRODUCT/app" "4=$WORK/data"
USER_SID=$(probe user-sid)
PROTECTED="D:(A;OICI;FA;;;SY)(A;OICI;FA;;;$USER_SID)"
COMMON="$DRIVE_C/ProgramData/RootNotes"

# install <folder (Windows)> <log>: setup.exe /S into it; answers the exit code.
install() { probe run-code "\"$(winpath "$WORK/setup.exe")\" /S /NOSHORTCUT /LOG=$(winpath "$2") /D=$1"; }
uninstall() { probe run-code "\"$1\\uninstall.exe\" /S"; }
log_says() { nocr <"$1" | grep -q -F -- "$2"; }

# --- outside the program-files folders --------------------------------------------------
APPS_WIN='C:\Apps Root'
DIR_WIN="$APPS_WIN\\Root Notes"
DIR=$(unix_path "$DIR_WIN")
check_eq 'outside program files: exit 0' "$(install "$DIR_WIN" "$WORK/outside.log")" 0
check 'outside program files: the files are installed' same_tree "$PRODUCT/app" "$DIR"
check_eq 'the install folder has the protected DACL' "$(probe dacl "$DIR_WIN")" "$PROTECTED"
check_eq 'the folder made above it too' "$(probe dacl "$APPS_WIN")" "$PROTECTED"
check_eq "the product's all-users data folder too" "$(probe dacl 'C:\ProgramData\RootNotes')" "$PROTECTED"
check 'a folder made plainly has an entry for everyone (the readback tells them apart)' \
  grep -q ';;;WD)' <<<"$(probe dacl 'C:\')"
# An earlier version's folder opened to everyone: the upgrade takes that back.
probe set-dacl "$DIR_WIN" 'D:(A;OICI;FA;;;WD)' >/dev/null
check 'the folder is opened to everyone' grep -q ';;;WD)' <<<"$(probe dacl "$DIR_WIN")"
check_eq 'the upgrade: exit 0' "$(install "$DIR_WIN" "$WORK/upgrade.log")" 0
check_eq 'after the upgrade the install folder has the protected DACL again' "$(probe dacl "$DIR_WIN")" "$PROTECTED"
check_eq 'the quiet uninstall exits 0' "$(uninstall "$DIR_WIN")" 0
check 'the uninstall removed the folders the install made' test ! -e "$(unix_path "$APPS_WIN")"
# The uninstaller acts on no all-users data entry: that folder stays.
rm -rf "$COMMON"

# --- below the program-files folder -------------------------------------------------------
PF_DIR_WIN="$(win_folder %ProgramFiles%)\\Root Notes"
check_eq 'below program files: exit 0' "$(install "$PF_DIR_WIN" "$WORK/below.log")" 0
check 'below program files: the files are installed' same_tree "$PRODUCT/app" "$(unix_path "$PF_DIR_WIN")"
check_eq 'below program files: the quiet uninstall exits 0' "$(uninstall "$PF_DIR_WIN")" 0
rm -rf "$COMMON"

# --- links ---------------------------------------------------------------------------------
# refused <case> <log> <target>: the run ended 1603, said why, wrote nothing through the link
# and left nothing.
refused() {
  check_eq "$1: exit 1603" "$CODE" 1603
  check "$1: the log names the refusal" log_says "$2" 'Refused'
  check_eq "$1: nothing was written where the link leads" "$(find "$3" -mindepth 1 | LC_ALL=C sort)" "$(cat "$3.before")"
  check "$1: no install folder is left" test ! -e "$(unix_path "$LINK_DIR_WIN")/uninstall.info"
  check "$1: the product is not registered" not_registered
}
not_registered() { ! wine reg query "HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\$PRODUCT_GUID" >/dev/null 2>&1; }
snapshot() { find "$1" -mindepth 1 | LC_ALL=C sort >"$1.before"; }

# The install folder itself a link to a folder elsewhere.
mkdir -p "$WORK/elsewhere" && snapshot "$WORK/elsewhere"
mkdir -p "$DRIVE_C/Linked"
ln -s "$WORK/elsewhere" "$DRIVE_C/Linked/Root Notes"
LINK_DIR_WIN='C:\Linked\Root Notes'
CODE=$(install "$LINK_DIR_WIN" "$WORK/link-root.log")
refused 'install folder a link' "$WORK/link-root.log" "$WORK/elsewhere"
rm "$DRIVE_C/Linked/Root Notes"

# The product's all-users data folder a link: the install folder made for the run goes again.
mkdir -p "$WORK/common-elsewhere" && snapshot "$WORK/common-elsewhere"
ln -s "$WORK/common-elsewhere" "$COMMON"
LINK_DIR_WIN='C:\Linked\Root Notes'
CODE=$(install "$LINK_DIR_WIN" "$WORK/link-common.log")
refused 'all-users data folder a link' "$WORK/link-common.log" "$WORK/common-elsewhere"
check 'the install folder made for the refused run is gone' test ! -e "$DRIVE_C/Linked/Root Notes"
rm "$COMMON"

# A folder of the payload ("docs") inside an earlier install folder is a link.
check_eq 'a first install for the inner link case: exit 0' "$(install "$LINK_DIR_WIN" "$WORK/inner-first.log")" 0
mkdir -p "$WORK/docs-elsewhere" && snapshot "$WORK/docs-elsewhere"
rm -rf "$DRIVE_C/Linked/Root Notes/docs"
ln -s "$WORK/docs-elsewhere" "$DRIVE_C/Linked/Root Notes/docs"
CODE=$(install "$LINK_DIR_WIN" "$WORK/link-inner.log")
check_eq 'inner link: exit 1603' "$CODE" 1603
check 'inner link: the log names the refusal' log_says "$WORK/link-inner.log" 'Refused'
check_eq 'inner link: nothing was written where the link leads' \
  "$(find "$WORK/docs-elsewhere" -mindepth 1 | LC_ALL=C sort)" "$(cat "$WORK/docs-elsewhere.before")"
check 'inner link: the earlier install is still registered' wine reg query \
  "HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\$PRODUCT_GUID"
rm "$DRIVE_C/Linked/Root Notes/docs"
check_eq 'inner link: the quiet uninstall exits 0' "$(uninstall "$LINK_DIR_WIN")" 0
rm -rf "$COMMON"

wizard_finish
