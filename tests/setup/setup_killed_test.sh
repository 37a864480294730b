#!/usr/bin/env bash
# Installs killed halfway (power loss, Task Manager, a deployment tool's time-out) and what
# the next run makes of them. The kill comes from the test controller (rawctl --kill-at 33):
# it ends the installer as soon as it has reported a third, so the kill always falls inside
# the unpacking of the payload (300 files), never before or after it.
# - a fresh install killed, then setup.exe /S of a smaller build into the same folder, then
#   its quiet uninstall: nothing of either is left (files, journal, key, temporary folders);
# - v1 installed, the upgrade to v2 killed, then v1's quiet uninstall: nothing of either;
# - v1 installed, the upgrade killed, then the same upgrade again: exactly what an upgrade
#   that was never killed leaves, without set-aside files;
# - after every clean setup.exe /S and quiet uninstall, no PendingFileRenameOperations entry;
# - killed runs that nothing follows (the installer's and setup.exe's clean room, both killed
#   while the post-install plug-in holds the run, with the plug-in in the installer's
#   folder): in %SystemRoot%\Temp nothing is registered and the next run removes their
#   folders; with a SystemTemp folder they are registered and Wine's restart (wineboot -r)
#   removes them;
# - a repair killed halfway: the next setup.exe of the version takes it back and repairs.
HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$HERE/wizard_lib.sh"

wizard_session setup_killed
GUID='{6B0C1D2E-3F40-4A51-9B62-7C83D94EA5F1}'
make_product KilledNotes 'Killed Notes' "$GUID"
PROPERTIES="$PRODUCT/install.properties"
SUBKEY="SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\$GUID"
DIR_WIN="$(win_folder %ProgramFiles%)\\Killed Notes"
DIR=$(unix_path "$DIR_WIN")

# --- the two builds: v2 is large (300 files of 128 KiB, compressible, so that decoding takes
# a while), v1 small: 40 of the same names with other content, and a file of its own -------
V2="$WORK/v2"
V1="$WORK/v1"
mkdir -p "$V2/data" "$V1/data"
for i in $(seq -f %03g 1 300); do
  { seq -f "v2 line %g of file $i, some words to make the line longer" 1 4000 || true; } | head -c 131072 >"$V2/data/file$i.txt"
done
for i in $(seq -f %03g 1 40); do echo "v1 content of file $i" >"$V1/data/file$i.txt"; done
echo 'only in v1' >"$V1/v1-only.txt"
# Both carry the product's main program, as mksetup wants.
cp "$PRODUCT/app/wizard-notes.exe" "$V1/" && cp "$PRODUCT/app/wizard-notes.exe" "$V2/"
build_setup "$WORK/v2.exe" "3=$V2"
build_setup "$WORK/v1.exe" "3=$V1"
# A stage for the test controller: install.properties and the uninstaller beside it.
STAGE="$WORK/stage"
mkdir -p "$STAGE"
cp "$PROPERTIES" "$STAGE/install.properties"
cp "$BIN_DIR/uninstall.exe" "$STAGE/uninstall.exe"

registered() { wine reg query "HKLM\\$SUBKEY" >/dev/null 2>&1 || wine reg query "HKCU\\$SUBKEY" >/dev/null 2>&1; }
not_registered() { ! registered; }
# The folders a run leaves below the temporary folders (elevated installer, clean rooms, the
# installer's named folder).
temp_folders() {
  { find "$DRIVE_C/windows" -mindepth 2 -maxdepth 2 -type d \( -ipath '*/windows/temp/*' -o \
      -ipath '*/windows/systemtemp/*' \) 2>/dev/null || true
    find "$DRIVE_C/users"/*/AppData/Local -mindepth 2 -maxdepth 2 -type d \( -ipath '*/temp/setup-*' -o \
      -ipath '*/temp/KilledNotes' \) 2>/dev/null || true; } | LC_ALL=C sort -u
}
listing() { (cd "$1" && find . -mindepth 1 | sed 's|^\./||' | LC_ALL=C sort); }
set_aside_files() { find "$DIR" -name '*.setaside' 2>/dev/null || true; }

# kill_install <module> <what>: the installer killed after a third, by the test controller.
kill_install() {
  local status=0
  (cd "$STAGE" && wine "$BIN_DIR/rawctl.exe" --kill-at 33 "$BIN_DIR/installer.exe" "$DIR_WIN" 32 0 \
    "$(winpath "$1")") >"$WORK/killed.values" 2>"$WORK/killed.log" </dev/null || status=$?
  check_eq "$2: the installer was killed at a third" "$status" 3
  local count
  count=$(find "$DIR/data" -name 'file*.txt' 2>/dev/null | wc -l)
  check "$2: the killed run left some of its files ($count of 300)" test "$count" -gt 0 -a "$count" -lt 300
  check "$2: and its journal" test -f "$DIR/install.journal"
}
setup_s() { probe run-code "\"$(winpath "$1")\" /S /NOSHORTCUT /LOG=$(winpath "$2") /D=$DIR_WIN"; }
uninstall_s() { probe run-code "\"$DIR_WIN\\uninstall.exe\" /S"; }
# PendingFileRenameOperations as reg prints it ("\0" between the strings); empty when there
# is no such value.
pending_entries() {
  wine reg query 'HKLM\System\CurrentControlSet\Control\Session Manager' /v PendingFileRenameOperations \
    2>/dev/null | tr -d '\r' | sed -n 's/^ *PendingFileRenameOperations *REG_MULTI_SZ *//p'
}
# The temporary folders made since TEMPS_BEFORE that hold anything. The uninstaller's copy
# runs from a folder of its own to the end, so that folder stays, empty, until the next run
# of a setup of this system sweeps it.
filled_temp_folders() {
  local folder
  comm -13 <(printf '%s\n' "$TEMPS_BEFORE") <(temp_folders) | while read -r folder; do
    [ -z "$folder" ] || [ -z "$(ls -A "$folder")" ] || echo "$folder"
  done
}
nothing_left() {
  check "$1: the install folder is gone" test ! -e "$DIR"
  check "$1: no Uninstall key" not_registered
  check_eq "$1: no temporary folder holds anything of any run" "$(filled_temp_folders)" ''
  check_eq "$1: no restart is pending (PendingFileRenameOperations)" "$(pending_entries)" ''
  TEMPS_BEFORE=$(temp_folders)
}

TEMPS_BEFORE=$(temp_folders)

# --- a fresh install killed, a smaller build installed over it, then uninstalled -------------
kill_install "$WORK/v2.exe" 'fresh install'
check 'fresh install: nothing registered yet' not_registered
check_eq 'fresh install killed: then setup.exe /S of a smaller build exits 0' "$(setup_s "$WORK/v1.exe" "$WORK/fresh.log")" 0
check 'the log says that the killed run was rolled back' grep -q -F -x \
  "Interrupted install: rolling back the journal $DIR_WIN\\install.journal" <(nocr <"$WORK/fresh.log")
check 'the log names a file it removed' grep -q -E 'Interrupted install: removed file .*file[0-9]+\.txt' <(nocr <"$WORK/fresh.log")
check_eq 'the folder holds the smaller build alone' "$(listing "$DIR")" \
  "$( (listing "$V1"; printf '%s\n' repair-setup.exe uninstall.exe uninstall.info) | LC_ALL=C sort)"
check 'its files are its own' same_tree "$V1" "$DIR"
check_eq 'no temporary folder of the killed run is left' "$(temp_folders)" "$TEMPS_BEFORE"
check_eq 'its quiet uninstall exits 0' "$(uninstall_s)" 0
nothing_left 'fresh install killed, smaller build, uninstall'

# --- v1, the upgrade to v2 killed, then v1's uninstall ---------------------------------------
check_eq 'v1 installs' "$(setup_s "$WORK/v1.exe" "$WORK/v1-a.log")" 0
check_eq 'after a clean setup.exe /S no restart is pending' "$(pending_entries)" ''
kill_install "$WORK/v2.exe" 'upgrade'
check 'upgrade: v1 files were set aside for it' test -n "$(set_aside_files)"
check 'upgrade killed: v1 is still registered' registered
check_eq "upgrade killed: v1's quiet uninstall exits 0" "$(uninstall_s)" 0
nothing_left "upgrade killed, v1's uninstall"

# --- v1, the upgrade killed, then the same upgrade again --------------------------------------
check_eq 'v1 installs again' "$(setup_s "$WORK/v1.exe" "$WORK/v1-b.log")" 0
kill_install "$WORK/v2.exe" 'upgrade again'
check_eq 'upgrade killed: the same upgrade again exits 0' "$(setup_s "$WORK/v2.exe" "$WORK/v2.log")" 0
check 'the log says that the killed upgrade was rolled back' grep -q 'Interrupted install: put back' <(nocr <"$WORK/v2.log")
# An upgrade that was never killed leaves v2's files, the uninstaller, the record and the
# v1 file that v2 does not have (its record carries it for the uninstall).
check_eq 'the folder holds v2 exactly, as after an upgrade never killed' "$(listing "$DIR")" \
  "$( (listing "$V2"; printf '%s\n' repair-setup.exe uninstall.exe uninstall.info v1-only.txt) | LC_ALL=C sort)"
check 'every v2 file is v2' same_tree "$V2" "$DIR"
check_eq 'no set-aside file is left' "$(set_aside_files)" ''
check_eq 'the record lists each file once' "$(tail -n +2 "$DIR/uninstall.info" | nocr | LC_ALL=C sort | uniq -d)" ''
check 'the record carries the v1 file' grep -q -x 'PF v1-only.txt' <(nocr <"$DIR/uninstall.info")
check_eq "v2's quiet uninstall exits 0" "$(uninstall_s)" 0
nothing_left 'upgrade killed, upgrade again, uninstall'

# --- killed runs that nothing follows ------------------------------------------------------
# held_and_killed <what>: setup.exe and its installer killed together, while the plug-in
# holds the run: the clean room holds the installer, the installer's folder the plug-in.
# Sets ROOM and PLUGIN_FOLDER.
held_and_killed() {
  rm -rf "$DIR"
  rm -f "$RELEASE" "$RELEASE.held"
  WIZARD_TEST_HOLD=$(winpath "$RELEASE") wine "$WORK/held.exe" /S "/D=$DIR_WIN" </dev/null >/dev/null 2>&1 &
  SETUP_PID=$!
  wait_until "$1: the install is held by its plug-in" test -e "$RELEASE.held"
  check "$1: the process started is setup.exe" grep -q 'held.exe' <(tr '\0' ' ' <"/proc/$SETUP_PID/cmdline")
  ROOM=$(clean_rooms | head -n 1)
  check "$1: a clean room is there" test -n "$ROOM"
  # The installer that setup.exe started: the one whose image lies in that clean room.
  INSTALLER_PID=$(room_installers "$ROOM" | tail -n 1)
  check "$1: the installer runs from the clean room" test -n "$INSTALLER_PID"
  PLUGIN_FOLDER=$(dirname "$(find "$DRIVE_C/windows" -maxdepth 3 -ipath '*temp/*/install-plugin.dll' | head -n 1)")
  check "$1: the plug-in lies in the installer's folder" test -f "$PLUGIN_FOLDER/install-plugin.dll"
  # shellcheck disable=SC2086
  kill -KILL $INSTALLER_PID "$SETUP_PID"
  wait "$SETUP_PID" 2>/dev/null || true
  check "$1: the killed runs left their temporary folders" test -d "$ROOM" -a -d "$PLUGIN_FOLDER"
}
mkdir -p "$WORK/plugin"
cp "$BUILD_DIR/tests/hold-plugin/install-plugin.dll" "$WORK/plugin/install-plugin.dll"
build_setup "$WORK/held.exe" "3=$V1" "6=$WORK/plugin"
RELEASE="$WORK/release"

# In %SystemRoot%\Temp (Wine's, and Windows' without SystemTemp), where any user can make a
# folder, nothing is registered for the restart: the next run of a setup of this system
# removes what the killed runs left, and the uninstallers' emptied copy folders.
kill_install "$WORK/v2.exe" 'killed, nothing follows'
check 'the killed installer left its temporary folder' test "$(temp_folders)" != "$TEMPS_BEFORE"
held_and_killed 'held in Temp'
check 'the clean room lies in the Temp folder' grep -qi '/windows/temp/setup-' <<<"$ROOM"
check_eq 'nothing is registered for the restart' "$(pending_entries)" ''
check_eq 'the next setup.exe exits 0' "$(setup_s "$WORK/v1.exe" "$WORK/after-kill.log")" 0
check_eq "after the next run no temporary folder of the killed runs is left" \
  "$(comm -13 <(printf '%s\n' "$TEMPS_BEFORE") <(temp_folders))" ''
check_eq "the next run also took the uninstallers' empty folders" "$(temp_folders)" ''
check 'its files are its own' same_tree "$V1" "$DIR"
check_eq 'its quiet uninstall exits 0' "$(uninstall_s)" 0
nothing_left 'killed in Temp, next setup, uninstall'

# With %SystemRoot%\SystemTemp (newer Windows), where only SYSTEM and Administrators can
# make a name, the killed runs' folders are registered and Wine's restart (wineboot -r)
# removes them.
mkdir -p "$DRIVE_C/windows/SystemTemp"
held_and_killed 'held in SystemTemp'
check 'the clean room lies in SystemTemp' grep -qi '/windows/systemtemp/setup-' <<<"$ROOM"
check 'the clean room is registered for the restart' grep -qiF "systemtemp\\$(basename "$ROOM")" <<<"$(pending_entries)"
check "the installer's folder is registered for the restart" \
  grep -qiF "systemtemp\\$(basename "$PLUGIN_FOLDER")" <<<"$(pending_entries)"
wineboot -r >/dev/null 2>&1
check "after Wine's restart the killed runs' folders are gone" test ! -e "$ROOM" -a ! -e "$PLUGIN_FOLDER"
check_eq "after Wine's restart no temporary folder of the killed runs is left" \
  "$(comm -13 <(printf '%s\n' "$TEMPS_BEFORE") <(temp_folders))" ''
# The install folder's leftovers wait for the next run of the product, which takes them back.
check_eq 'the next setup.exe exits 0' "$(setup_s "$WORK/v1.exe" "$WORK/after-restart.log")" 0
# That run's own folders lay in SystemTemp, registered while they lived, and withdrawn: no
# restart is pending after it (nothing_left below checks the same after the uninstall).
check "the next run's clean room lay in SystemTemp" grep -qi 'clean room .*\\SystemTemp\\setup-' <(nocr <"$WORK/after-restart.log")
check_eq 'after that clean setup.exe /S no restart is pending' "$(pending_entries)" ''
check 'its files are its own' same_tree "$V1" "$DIR"
check_eq 'its quiet uninstall exits 0' "$(uninstall_s)" 0
nothing_left 'killed in SystemTemp, restart, setup, uninstall'
rm -rf "$DRIVE_C/windows/SystemTemp"

# --- a repair killed: taken back by the next run ----------------------------------------------
# v2 installed, every data file damaged, the repair (installMode = repair, as setup.exe hands
# it over) killed at a third: the files it restored so far are its own, the damaged ones set
# aside; the next setup.exe of the same version puts the damaged ones back first (the killed
# repair taken back), then repairs them all.
check_eq 'v2 installs for the repair' "$(setup_s "$WORK/v2.exe" "$WORK/v2-repair.log")" 0
for file in "$DIR"/data/file*.txt; do printf 'damaged' >"$file"; done
REPAIR_STAGE="$WORK/repair-stage"
mkdir -p "$REPAIR_STAGE"
{ printf 'installMode = repair\r\n'; cat "$PROPERTIES"; } >"$REPAIR_STAGE/install.properties"
cp "$BIN_DIR/uninstall.exe" "$REPAIR_STAGE/uninstall.exe"
status=0
(cd "$REPAIR_STAGE" && wine "$BIN_DIR/rawctl.exe" --kill-at 33 "$BIN_DIR/installer.exe" "$DIR_WIN" 32 0 \
  "$(winpath "$WORK/v2.exe")") >"$WORK/repair-killed.values" 2>"$WORK/repair-killed.log" </dev/null || status=$?
check_eq 'repair: the installer was killed at a third' "$status" 3
aside=$(set_aside_files | head -n 1)
check 'repair killed: the damaged files it replaced are set aside' test -n "$aside"
check_eq 'repair killed: as they were' "$(cat "$aside" 2>/dev/null)" damaged
check 'repair killed: and its journal' test -f "$DIR/install.journal"
check_eq 'repair killed: the next setup.exe of the version exits 0' "$(setup_s "$WORK/v2.exe" "$WORK/repair-again.log")" 0
check 'the log says that the killed repair was taken back' grep -q 'Interrupted install: put back' <(nocr <"$WORK/repair-again.log")
check 'and that the next run repaired' grep -q -F 'files intact, 300 restored' <(nocr <"$WORK/repair-again.log")
check 'every v2 file is v2 again' same_tree "$V2" "$DIR"
check_eq 'no set-aside file is left' "$(set_aside_files)" ''
check_eq "v2's quiet uninstall exits 0" "$(uninstall_s)" 0
nothing_left 'repair killed, repaired, uninstall'

wizard_finish
