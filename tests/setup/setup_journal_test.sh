#!/usr/bin/env bash
# A journal left in an installed product's folder is outside input: the product's own
# setup.exe and its uninstaller act on it only as far as it names what the product owns, by
# the product's own name (install.properties, the record), never the journal's. And one run
# of a product at a time, uninstall included.
# - a planted journal (the product's GUID, another product's name; that product's files in
#   the program-data and local-app-data folders, folders of its name in both temporary
#   folders, other programs' shortcuts on both desktops), then setup.exe /S again, and
#   separately the quiet uninstall: nothing of the others is touched, the product is
#   installed or removed, and the log (the uninstaller's debugger lines) says the journal
#   was ignored;
# - a journal of the product's own name whose lines lead through links (a link in the
#   install folder, a temporary folder that is a link): what the links lead to stays;
# - the quiet uninstall while an upgrade of the product is at work: 1618, nothing removed,
#   and the upgrade completes; setup.exe /S while the uninstaller asks its question: 1618,
#   with the reason in the log, and an installer another controller starts does nothing;
# - an upgrade killed after its registration: the next run puts the earlier key values back;
# - a rollback that can only schedule a deletion (a program of the killed run still runs):
#   setup.exe exits 3010, and so does the quiet uninstall.
HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$HERE/wizard_lib.sh"

wizard_session setup_journal
GUID='{2E3F4051-6273-4A84-95A6-B7C8D9EAFB0C}'
make_product JournalNotes 'Journal Notes' "$GUID"
SUBKEY="SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\$GUID"
DIR_WIN="$(win_folder %ProgramFiles%)\\Journal Notes"
DIR=$(unix_path "$DIR_WIN")
build_setup "$WORK/setup.exe" "3=$PRODUCT/app"
V1="$WORK/app-v1"
cp -r "$PRODUCT/app" "$V1"

registered() { wine reg query "HKLM\\$SUBKEY" >/dev/null 2>&1; }
not_registered() { ! registered; }
setup_s() { probe run-code "\"$(winpath "$WORK/setup.exe")\" /S /NOSHORTCUT /LOG=$(winpath "$1") /D=$DIR_WIN"; }
# uninstall_s <debug output>: the registered quiet uninstall; the uninstaller's debugger
# lines (OutputDebugStringW, which Wine reports on its "seh" channel) land in the file.
# Answers the exit code.
uninstall_s() {
  WINEDEBUG=warn+seh wine "$PROBE" run-code "\"$DIR_WIN\\uninstall.exe\" /S" 2>"$1" </dev/null | nocr | tail -n 1
}
no_uninstaller_running() { [ -z "$(processes_named '^uni.*[.]tmp$')" ]; }
forward() { printf '%s' "${1//\\//}"; }

# --- what belongs to others ------------------------------------------------------------------
OTHER=OtherVendor
DATA_WIN="$(probe known-folder 35)\\$OTHER"
LOCAL_WIN="$(probe known-folder 28)\\$OTHER"
USER_TEMP_WIN="$(win_folder %TEMP%)\\$OTHER"
SYSTEM_TEMP_WIN="$(win_folder %SystemRoot%)\\Temp\\$OTHER"
DESKTOP_WIN="$(probe known-folder 16)\\Other Program.lnk"
PUBLIC_DESKTOP_WIN="$(probe known-folder 25)\\Other Program.lnk"
OTHERS=()
plant_others() {
  OTHERS=()
  local folder
  for folder in "$DATA_WIN" "$LOCAL_WIN" "$USER_TEMP_WIN" "$SYSTEM_TEMP_WIN"; do
    mkdir -p "$(unix_path "$folder")/sub"
    echo "$OTHER's own" >"$(unix_path "$folder")/sub/data.txt"
    OTHERS+=("$(unix_path "$folder")/sub/data.txt")
  done
  for folder in "$DESKTOP_WIN" "$PUBLIC_DESKTOP_WIN"; do
    mkdir -p "$(dirname "$(unix_path "$folder")")"
    echo "a shortcut of another program" >"$(unix_path "$folder")"
    OTHERS+=("$(unix_path "$folder")")
  done
}
others_whole() {
  local file
  for file in "${OTHERS[@]}"; do [ -f "$file" ] || { log "gone: $file"; return 1; }; done
}
# The journal a planter writes: the product's GUID (public: in the registry and the record),
# another product's name, lines for that product's files and folders and for the product's
# own files (which a journal ignored whole leaves alone as well).
plant_journal() {
  printf '%s\n' JOURNAL-1 "GUID $GUID" "PRODUCT $OTHER" 'PD sub/data.txt' 'PD sub' 'PD ' 'UL sub/data.txt' \
    'UL sub' 'UL ' "TEMP $USER_TEMP_WIN" "TEMP $SYSTEM_TEMP_WIN" "AP $(forward "$DESKTOP_WIN")" \
    "AP $(forward "$PUBLIC_DESKTOP_WIN")" 'PF README.txt' >"$DIR/install.journal"
}

# --- installed, a journal planted, setup.exe /S again ------------------------------------------
check_eq 'the product installs' "$(setup_s "$WORK/first.log")" 0
check 'its files are its own' same_tree "$V1" "$DIR"
plant_others
plant_journal
check_eq 'planted journal: setup.exe /S again exits 0' "$(setup_s "$WORK/again.log")" 0
check 'the log says that the journal was ignored' grep -q -F -x \
  "Interrupted install: ignored, the journal of another product $DIR_WIN\\install.journal" \
  <(nocr <"$WORK/again.log")
check 'nothing was taken back' bash -c "! grep -q 'Interrupted install: removed' '$WORK/again.log'"
check "nothing of $OTHER's or of the other programs is touched" others_whole
check 'the product is installed, whole' same_tree "$V1" "$DIR"
check 'and registered' registered
check 'no journal is left' test ! -e "$DIR/install.journal"

# --- the same journal, then the quiet uninstall ---------------------------------------------------
plant_journal
check_eq 'planted journal: the quiet uninstall exits 0' "$(uninstall_s "$WORK/uninstall.debug")" 0
check "the uninstaller's debugger lines say that the journal was ignored" grep -q -F \
  "uninstall: interrupted install: ignored, the journal of another product" "$WORK/uninstall.debug"
check "nothing of $OTHER's or of the other programs is touched" others_whole
check 'the product is removed' test ! -e "$DIR/README.txt" -a ! -e "$DIR/uninstall.info"
check 'and no longer registered' not_registered
rm -rf "$DIR"

# --- the product's own name, lines through links ---------------------------------------------------
check_eq 'the product installs again' "$(setup_s "$WORK/third.log")" 0
OUTSIDE="$WORK/outside"
mkdir -p "$OUTSIDE/folder" "$OUTSIDE/temp"
echo 'behind a link' >"$OUTSIDE/folder/victim.txt"
echo 'behind a link' >"$OUTSIDE/temp/victim.txt"
ln -sfn "$OUTSIDE/folder" "$DIR/linked"
TEMP_LINK_WIN="$(win_folder %TEMP%)\\ins1A2B.tmp"
TEMP_LINK="$(unix_path "$(win_folder %TEMP%)")/ins1A2B.tmp"
ln -sfn "$OUTSIDE/temp" "$TEMP_LINK"
printf '%s\n' JOURNAL-1 "GUID $GUID" 'PRODUCT JournalNotes' 'PF linked/victim.txt' 'PF linked' \
  "TEMP $TEMP_LINK_WIN" >"$DIR/install.journal"
check_eq 'a journal through links: setup.exe /S exits 0' "$(setup_s "$WORK/links.log")" 0
check 'the log says that the killed run was rolled back' grep -q -F -x \
  "Interrupted install: rolling back the journal $DIR_WIN\\install.journal" <(nocr <"$WORK/links.log")
check 'and that it passed lines over' grep -q -F 'Interrupted install: ignored lines that name what the product does not own' \
  <(nocr <"$WORK/links.log")
check 'the file behind the link in the install folder stays' test -f "$OUTSIDE/folder/victim.txt"
check 'the folder a temporary link leads to stays whole' test -f "$OUTSIDE/temp/victim.txt"
rm -f "$DIR/linked" "$TEMP_LINK"

# --- the quiet uninstall while an upgrade of the product is at work -----------------------------------
mkdir -p "$WORK/plugin"
cp "$BUILD_DIR/tests/hold-plugin/install-plugin.dll" "$WORK/plugin/install-plugin.dll"
VERSION=2.1.0 make_product JournalNotes 'Journal Notes' "$GUID"
echo 'the upgrade' >"$PRODUCT/app/upgrade.txt"
build_setup "$WORK/upgrade.exe" "3=$PRODUCT/app" "6=$WORK/plugin"
RELEASE="$WORK/release"
rm -f "$RELEASE" "$RELEASE.held"
WIZARD_TEST_HOLD=$(winpath "$RELEASE") wine "$PROBE" run-code \
  "\"$(winpath "$WORK/upgrade.exe")\" /S /NOSHORTCUT /LOG=$(winpath "$WORK/upgrade.log") /D=$DIR_WIN" \
  >"$WORK/upgrade.code" 2>/dev/null </dev/null &
UPGRADE=$!
wait_until 'the upgrade is at work (held by its plug-in)' test -e "$RELEASE.held"
check_eq 'during the upgrade: the quiet uninstall exits 1618' "$(uninstall_s "$WORK/busy.debug")" 1618
check 'its debugger line says why' grep -q -F 'uninstall: a setup of this product is running; nothing was removed' \
  "$WORK/busy.debug"
# Started by a person: the message says what is going on and what to do.
wine "$PROBE" run "\"$DIR_WIN\\uninstall.exe\"" >/dev/null 2>&1 </dev/null || true
REFUSAL=$(wait_window Error)
screenshot 'uninstall-during-setup'
check_eq 'during the upgrade: a person starting the uninstall reads why nothing happens' "$(dialog_text Error)" \
  "Journal Notes cannot be uninstalled now: a setup of it is running.

Wait until the setup has finished, then uninstall again."
answer "$REFUSAL" Return
wait_until 'the refused uninstaller has ended' no_uninstaller_running
check "the upgrade's journal was not taken back" test -f "$DIR/install.journal"
check 'the product is still registered' registered
touch "$RELEASE"
wait "$UPGRADE" || true
check_eq 'the upgrade then completes: exit 0' "$(nocr <"$WORK/upgrade.code" | tail -n 1)" 0
check 'the product is whole, in its new version' same_tree "$PRODUCT/app" "$DIR"
check 'and registered' registered
check_eq 'its version is registered' \
  "$(wine reg query "HKLM\\$SUBKEY" /v DisplayVersion 2>/dev/null | nocr | sed -n 's/.*REG_SZ[[:space:]]*//p')" 2.1.0

# --- setup.exe /S while the uninstaller asks -----------------------------------------------------------
wine "$PROBE" run "\"$DIR_WIN\\uninstall.exe\"" >/dev/null 2>&1 </dev/null || true
CONFIRM=$(wait_window Uninstall)
screenshot 'uninstall-asks'
# The installed version's own setup (an older one would be refused with 1638 first).
check_eq 'during an uninstall: setup.exe /S exits 1618' \
  "$(probe run-code "\"$(winpath "$WORK/upgrade.exe")\" /S /NOSHORTCUT /LOG=$(winpath "$WORK/during.log") /D=$DIR_WIN")" 1618
check 'its log says why' grep -q -F -x 'setup: failed: an uninstall of this product is running' <(nocr <"$WORK/during.log")
# Another controller (setupctl) starts the installer itself: the installer sees the
# uninstaller at work and does nothing.
STAGE="$WORK/stage"
mkdir -p "$STAGE"
cp "$PRODUCT/install.properties" "$STAGE/install.properties"
cp "$BIN_DIR/uninstall.exe" "$STAGE/uninstall.exe"
SETUPCTL=0
(cd "$STAGE" && wine "$BIN_DIR/setupctl.exe" --dir "$DIR_WIN" "$(winpath "$WORK/setup.exe")") \
  >"$WORK/setupctl.out" 2>&1 </dev/null || SETUPCTL=$?
check_eq 'during an uninstall: setupctl fails (exit 1)' "$SETUPCTL" 1
check 'it wrote nothing: the product is whole' same_tree "$PRODUCT/app" "$DIR"
# A person's wizard meanwhile: it goes through its pages and ends on the failure page, which
# gives the reason.
start_wizard "$WORK/upgrade.exe" "/LOG=$(winpath "$WORK/wizard.log")"
wait_page 'Repair, change or remove'
press Return
wait_page 'Setup failed'
page_shot 'wizard-during-uninstall'
check 'the failure page gives the reason' bash -c '[[ "$1" == *"n uninstall of this product is running. Details:"* ]]' _ \
  "$(control_text "$ID_FINISH_DETAILS")"
press Return
wait_wizard_exit
check_eq 'the wizard exits 1618' "$EXIT_CODE" 1618
check 'the product is still whole' same_tree "$PRODUCT/app" "$DIR"
answer "$CONFIRM" y
wait_until 'the uninstall has removed the product' not_registered
wait_until 'and its files' test ! -e "$DIR/uninstall.info"
check "nothing of $OTHER's or of the other programs is touched" others_whole
check_eq 'after it, setup.exe /S installs again: exit 0' "$(setup_s "$WORK/after.log")" 0
check 'the product is whole' same_tree "$V1" "$DIR"

# --- an upgrade killed after its registration: the next run puts the earlier key back ------------------
rm -f "$RELEASE" "$RELEASE.held"
WIZARD_TEST_HOLD=$(winpath "$RELEASE") wine "$WORK/upgrade.exe" /S /NOSHORTCUT "/D=$DIR_WIN" </dev/null >/dev/null 2>&1 &
SETUP_PID=$!
wait_until 'the upgrade is held by its plug-in, after its registration' test -e "$RELEASE.held"
registered_version() {
  wine reg query "HKLM\\$SUBKEY" /v DisplayVersion 2>/dev/null | nocr | sed -n 's/.*REG_SZ[[:space:]]*//p'
}
check_eq 'the held upgrade has registered its version' "$(registered_version)" 2.1.0
ROOM=$(clean_rooms | head -n 1)
INSTALLER_PID=$(room_installers "$ROOM" | tail -n 1)
check 'the installer runs from the clean room' test -n "$INSTALLER_PID"
# shellcheck disable=SC2086
kill -KILL $INSTALLER_PID "$SETUP_PID"
wait "$SETUP_PID" 2>/dev/null || true
check 'the killed upgrade left its journal' test -f "$DIR/install.journal"
check 'which holds the earlier version of the key' grep -q -x 'RV HKLM DisplayVersion 1 2.0.1' \
  <(nocr <"$DIR/install.journal")
check_eq 'the earlier setup.exe /S then exits 0' "$(setup_s "$WORK/after-kill.log")" 0
check 'its log says the earlier values were put back' grep -q -F -x \
  "Interrupted install: put back the earlier values of HKLM $SUBKEY" <(nocr <"$WORK/after-kill.log")
check_eq 'the earlier version is registered' "$(registered_version)" 2.0.1
check 'the earlier product is whole' same_tree "$V1" "$DIR"
check_eq 'and its quiet uninstall exits 0' "$(uninstall_s "$WORK/last.debug")" 0
check 'nothing of the product is left' test ! -e "$DIR"

# --- a rollback that can only schedule a deletion: 3010 ---------------------------------------------
check_eq 'the product installs once more' "$(setup_s "$WORK/again2.log")" 0
# A program the killed run had put in the product's program-data folder runs; the product's
# payload does not have it, so setup.exe leaves it open, and it cannot be deleted now.
HELD_WIN="$(probe known-folder 35)\\JournalNotes\\held-program.exe"
HELD=$(unix_path "$HELD_WIN")
mkdir -p "$(dirname "$HELD")"
cp "$BUILD_DIR/tests/window-program.exe" "$HELD"
(cd "$(dirname "$HELD")" && exec wine "$HELD_WIN") </dev/null >/dev/null 2>&1 &
wait_window 'held-program window' >/dev/null
printf '%s\n' JOURNAL-1 "GUID $GUID" 'PRODUCT JournalNotes' 'PD held-program.exe' >"$DIR/install.journal"
check_eq 'a rollback that can only schedule: setup.exe /S exits 3010' "$(setup_s "$WORK/scheduled.log")" 3010
check 'the log names what goes at the restart' grep -q -E \
  '^Interrupted install: in use, removed at the next restart .*JournalNotes[/\\]held-program\.exe$' <(nocr <"$WORK/scheduled.log")
check 'and says why the restart is needed' grep -q -F \
  "setup: the interrupted install's rollback left files for the restart" <(nocr <"$WORK/scheduled.log")
check 'the product is whole' same_tree "$V1" "$DIR"
printf '%s\n' JOURNAL-1 "GUID $GUID" 'PRODUCT JournalNotes' 'PD held-program.exe' >"$DIR/install.journal"
check_eq 'the same in the quiet uninstall: exit 3010' "$(uninstall_s "$WORK/final.debug")" 3010
check 'its debugger lines name what goes at the restart' grep -q -E \
  'uninstall: interrupted install: in use, removed at the next restart .*held-program\.exe' "$WORK/final.debug"
check 'the product is removed' not_registered
for pid in $(processes_named '^held-program[.]exe$' | cut -f1); do wine taskkill /F /PID "$pid" >/dev/null 2>&1 || true; done
rm -rf "$(dirname "$HELD")"

for file in "${OTHERS[@]}"; do rm -f "$file"; done
rm -rf "$(unix_path "$DATA_WIN")" "$(unix_path "$LOCAL_WIN")" "$(unix_path "$USER_TEMP_WIN")" "$(unix_path "$SYSTEM_TEMP_WIN")"
wizard_finish
