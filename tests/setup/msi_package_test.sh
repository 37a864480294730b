#!/usr/bin/env bash
# mksetup --msi, as an administrator deploys it with Wine's msiexec: the package's tables read
# back by msitools (an independent reader); /i /qn installs as setup.exe /S does, with
# setup.exe's log in the Windows Installer log; one entry in the list of installed programs;
# /x removes the product and the package's registration; a newer package replaces the older
# (one entry, the older refused afterwards); a program in use with CLOSEAPPLICATIONS=0 ends
# with 3010; INSTALLDIR= moves it, and the entry's own command removes it; the per-user
# properties install for the user; a product that fails (1603) leaves nothing.
HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$HERE/wizard_lib.sh"
source "$HERE/programs_lib.sh"

wizard_session msi_package
GUID='{7A1E3C5B-2D4F-4B6A-9C8E-0F1A2B3C4D5E}'
UNINSTALL='SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall'
DIR_WIN="$(programs_folder)\\MsiNotes"
DIR=$(unix_path "$DIR_WIN")

# build <version> <extra payload file>: setup-<version>.exe and msi-notes-<version>.msi of the
# product, whose main program keeps a window open (window-program).
build() {
  VERSION=$1 make_product MsiNotes 'Msi Notes' "$GUID"
  sed -i 's/^mainExe = .*/mainExe = notes.exe/; /^postInstallExe/d; s/^versionMinor = .*/versionMinor = 1/' \
    "$PRODUCT/install.properties"
  echo 'publisherURL = https://example.com/msi-notes' >>"$PRODUCT/install.properties"
  rm "$PRODUCT/app/wizard-notes.exe"
  cp "$BUILD_DIR/tests/window-program.exe" "$PRODUCT/app/notes.exe"
  echo "version $1" >"$PRODUCT/app/$2"
  cp -r "$PRODUCT/app" "$WORK/app-$1"
  wine "$BIN_DIR/mksetup.exe" --setup "$(winpath "$WORK/setup-$1.exe")" --msi "$(winpath "$WORK/msi-notes-$1.msi")" \
    --properties "$(winpath "$PRODUCT/install.properties")" "3=$(winpath "$PRODUCT/app")" \
    >"$ARTIFACTS/mksetup-$1.log" 2>&1 </dev/null || fail "mksetup --msi failed: $(nocr <"$ARTIFACTS/mksetup-$1.log")"
}
# msiexec <arguments>: run elevated without a desktop shell, as a deployment tool runs it.
msiexec() { run_silent "msiexec $*"; }
# The name-based codes, computed here with Python's own UUID functions.
uuid5() { python3 -c "import uuid, sys; print('{%s}' % str(uuid.uuid5(uuid.UUID(sys.argv[1]), sys.argv[2])).upper())" "$1" "$2"; }
prop() { msiinfo export "$1" Property | tr -d '\r' | awk -F '\t' -v key="$2" '$1 == key { print $2 }'; }
# The sequence number of an action, from msidump's export of the table.
sequence_of() { tr -d '\r' <"$WORK/dump/InstallExecuteSequence.idt" | awk -F '\t' -v key="$1" '$1 == key { print $3 }'; }
# The list of installed programs: every entry of both hives and both views that is no system
# component, as "<DisplayName>|<DisplayVersion>|<key name>", sorted.
visible_entries() {
  local hive view
  for hive in HKLM HKCU; do
    for view in 32 64; do
      wine reg query "$hive\\$UNINSTALL" /s /reg:$view 2>/dev/null | nocr | awk '
        /^HKEY/ { if (key != "" && !hidden && name != "") print name "|" version "|" key; n = split($0, p, "\\"); key = p[n]; hidden = 0; name = ""; version = "" }
        /^ +DisplayName +REG_SZ/ { sub(/^ +DisplayName +REG_SZ +/, ""); name = $0 }
        /^ +DisplayVersion +REG_SZ/ { sub(/^ +DisplayVersion +REG_SZ +/, ""); version = $0 }
        /^ +SystemComponent +REG_DWORD +0x1$/ { hidden = 1 }
        END { if (key != "" && !hidden && name != "") print name "|" version "|" key }'
    done
  done | grep '^Msi Notes|' | LC_ALL=C sort -u || true
}
product_value() { wine reg query "$1\\$UNINSTALL\\$GUID" /reg:32 /v "$2" 2>/dev/null | nocr | sed -n "s/^ *$2 *REG_[A-Z_]* *//p"; }
registered() { wine reg query "$1\\$UNINSTALL\\$2" /reg:32 >/dev/null 2>&1; }
not() { ! "$@"; }
log_holds() { tr -d '\r' <"$1" | grep -q -F -- "$2"; }

build 2.0.1 first.txt
PRODUCT_CODE=$(uuid5 "$GUID" 'ProductCode 2.0.1')
UPGRADE_CODE=$(uuid5 "$GUID" 'UpgradeCode')
MSI="$WORK/msi-notes-2.0.1.msi"

# --- the tables, read back by msitools ------------------------------------------------------
check_eq 'ProductCode: name-based on productGUID and the version' "$(prop "$MSI" ProductCode)" "$PRODUCT_CODE"
check_eq 'UpgradeCode: name-based on productGUID' "$(prop "$MSI" UpgradeCode)" "$UPGRADE_CODE"
check_eq 'ProductVersion from displayVersion' "$(prop "$MSI" ProductVersion)" 2.0.1
check_eq 'ProductName' "$(prop "$MSI" ProductName)" 'Msi Notes'
check_eq 'Manufacturer' "$(prop "$MSI" Manufacturer)" 'Wizard & Sons'
check_eq 'per-machine by default' "$(prop "$MSI" ALLUSERS)" 1
check_eq 'the product entry links the publisher' "$(prop "$MSI" ARPURLINFOABOUT)" 'https://example.com/msi-notes'
rm -rf "$WORK/dump" && mkdir "$WORK/dump" && msidump -t -s -d "$WORK/dump" "$MSI" >/dev/null
tr -d '\r' <"$WORK/dump/CustomAction.idt" >"$WORK/actions.idt"
for row in 'SetupPrepare	1	SetupAction	SetupPrepare' 'SetupInstallMachine	3073	SetupAction	SetupRun' \
  'SetupInstallUser	1025	SetupAction	SetupRun' 'SetupUndoMachine	3329	SetupAction	SetupRun' \
  'SetupRemoveMachine	3073	SetupAction	SetupRun' 'SetupRemoveUser	1025	SetupAction	SetupRun'; do
  check "custom action: ${row//	/ }" grep -q -x -F "$row" "$WORK/actions.idt"
done
in_order() {  # the actions' sequence numbers rise in the order given
  local last=0 action number
  for action in "$@"; do
    number=$(sequence_of "$action")
    [ -n "$number" ] && [ "$number" -gt "$last" ] || { log "$action: sequence '$number' after $last"; return 1; }
    last=$number
  done
}
check 'sequence: our actions, then the removal of older packages, then the registration' in_order FindRelatedProducts \
  LaunchConditions InstallInitialize SetupPrepare SetupRemoveMachine SetupInstallMachine SetupUndoMachine \
  InstallExecute RemoveExistingProducts RegisterProduct PublishProduct InstallFinalize
check_eq 'the install action runs only where the preparation set its data' \
  "$(tr -d '\r' <"$WORK/dump/InstallExecuteSequence.idt" | awk -F '\t' '$1 == "SetupInstallMachine" { print $2 }')" \
  SetupInstallMachine
msiinfo export "$MSI" Upgrade | tr -d '\r' >"$WORK/upgrade.idt"
check 'Upgrade: older versions are removed' grep -q -x -F "$UPGRADE_CODE	0.0.0	2.0.1		257		SETUPOLDERFOUND" "$WORK/upgrade.idt"
check 'Upgrade: a newer version is detected' grep -q -x -F "$UPGRADE_CODE	2.0.1			2		SETUPNEWERFOUND" "$WORK/upgrade.idt"
msiinfo suminfo "$MSI" >"$WORK/suminfo.txt"
check 'summary: fixed creation time' grep -q -x 'Created: Sat Jan  1 00:00:00 2000' "$WORK/suminfo.txt"
check 'summary: 32-bit package of Windows Installer 2.0' grep -q -x 'Template: Intel;1033' "$WORK/suminfo.txt"
SETUP_SIZE=$(stat -c %s "$WORK/setup-2.0.1.exe")
check 'the action carries setup.exe byte for byte' cmp -s <(tail -c $((SETUP_SIZE + 16)) "$WORK/dump/_Streams/Binary.SetupAction" | head -c "$SETUP_SIZE") "$WORK/setup-2.0.1.exe"
check_eq 'and its trailer' "$(tail -c 8 "$WORK/dump/_Streams/Binary.SetupAction")" SETUPEXE
check 'the action before it is the built setup-action.dll' cmp -s <(head -c "$(stat -c %s "$BIN_DIR/setup-action.dll")" "$WORK/dump/_Streams/Binary.SetupAction") "$BIN_DIR/setup-action.dll"
for copy in once again; do
  mkdir -p "$WORK/$copy"
  wine "$BIN_DIR/mksetup.exe" --msi "$(winpath "$WORK/$copy/msi-notes.msi")" --properties "$(winpath "$PRODUCT/install.properties")" \
    "3=$(winpath "$PRODUCT/app")" >"$ARTIFACTS/mksetup-$copy.log" 2>&1 </dev/null
done
check_eq '--msi alone writes the package only' "$(ls "$WORK/once")" msi-notes.msi
check 'the same inputs give the same bytes' cmp -s "$WORK/once/msi-notes.msi" "$WORK/again/msi-notes.msi"

# Refused before anything is written: no package version, a name outside the package's code
# page.
refused() {  # <description> <expected words> <properties lines to change (sed)>
  rm -rf "$WORK/refused" && mkdir -p "$WORK/refused"
  sed "$3" "$PRODUCT/install.properties" >"$WORK/refused/install.properties"
  local status=0
  wine "$BIN_DIR/mksetup.exe" --setup "$(winpath "$WORK/refused/out/setup.exe")" --msi "$(winpath "$WORK/refused/out/p.msi")" \
    --properties "$(winpath "$WORK/refused/install.properties")" "3=$(winpath "$PRODUCT/app")" \
    >"$WORK/refused/out.txt" 2>&1 </dev/null || status=$?
  check_eq "$1: exit 1" "$status" 1
  check "$1: says why" grep -q -F -- "$2" <(nocr <"$WORK/refused/out.txt")
  check "$1: nothing written" test ! -e "$WORK/refused/out"
}
refused 'no package version' 'is no package version' 's/^displayVersion = .*/displayVersion = 2 beta/; s/^versionMajor = .*/versionMajor = 300/'
refused 'a name outside Windows-1252' "the productDisplayName has characters outside Windows-1252" 's/^productDisplayName = .*/productDisplayName = Notes \xe2\x82\xac\xe2\x84\xa2 \xe6\x97\xa5\xe6\x9c\xac/'

# --- install, one entry, the log -------------------------------------------------------------
msiexec /i "\"$(winpath "$MSI")\"" /qn /l*v "\"$(winpath "$WORK/install.log")\""
check_eq '/i /qn: exit 0' "$EXIT_CODE" 0
check 'the files are installed as setup.exe /S installs them' same_tree "$WORK/app-2.0.1" "$DIR"
check 'the record is there' test -f "$DIR/uninstall.info"
check_eq 'the product key names the folder' "$(product_value HKLM InstallLocation)" "$DIR_WIN"
check 'the package is registered' registered HKLM "$PRODUCT_CODE"
check_eq 'the list of installed programs shows one entry: the package' "$(visible_entries)" "Msi Notes|2.0.1|$PRODUCT_CODE"
check 'the Windows Installer log holds setup.exe log' log_holds "$WORK/install.log" 'setup: result: installed (exit code 0)'
check 'and the command line the action ran' log_holds "$WORK/install.log" '\setup.exe" /S /ALLUSERS /LOG="'
check 'the action left no temporary folder' test -z "$(find "$DRIVE_C/windows/temp" "$DRIVE_C/windows/systemtemp" -maxdepth 1 -iname 'setup-*' 2>/dev/null)"

# The same package again changes nothing; a repair (REINSTALL=ALL, as msiexec /fa sets it:
# Wine's msiexec /f fails on its own) runs setup.exe again over it.
echo 'changed by the person' >"$DIR/first.txt"
msiexec /i "\"$(winpath "$MSI")\"" /qn /l*v "\"$(winpath "$WORK/again.log")\""
check_eq 'the same package again: exit 0' "$EXIT_CODE" 0
check 'the same package again: setup.exe did not run' log_holds "$WORK/again.log" 'the package is installed already and no repair is asked for'
check_eq 'the same package again: the file stays as it was' "$(cat "$DIR/first.txt")" 'changed by the person'
msiexec /i "$PRODUCT_CODE" REINSTALL=ALL /qn /l*v "\"$(winpath "$WORK/repair.log")\""
check_eq 'repair: exit 0' "$EXIT_CODE" 0
check 'repair: setup.exe ran again' log_holds "$WORK/repair.log" 'setup.exe exited with 0'
check 'repair: the product'"'"'s files are put back' same_tree "$WORK/app-2.0.1" "$DIR"
check_eq 'repair: still one entry' "$(visible_entries)" "Msi Notes|2.0.1|$PRODUCT_CODE"

# --- the upgrade: the newer package replaces the older ----------------------------------------
build 2.1.0 second.txt
msiexec /i "\"$(winpath "$WORK/msi-notes-2.1.0.msi")\"" /qn /l*v "\"$(winpath "$WORK/upgrade.log")\""
check_eq 'upgrade /i /qn: exit 0' "$EXIT_CODE" 0
NEW_CODE=$(uuid5 "$GUID" 'ProductCode 2.1.0')
check_eq 'upgrade: one entry, the new version' "$(visible_entries)" "Msi Notes|2.1.0|$NEW_CODE"
check 'upgrade: the older package is no longer registered' not registered HKLM "$PRODUCT_CODE"
check_eq 'upgrade: the product key has the new version' "$(product_value HKLM DisplayVersion)" 2.1.0
check 'upgrade: the new files are there' test -f "$DIR/second.txt"
check 'upgrade: setup.exe upgraded the product in place' log_holds "$WORK/upgrade.log" "installed already: version 2.0.1 ("
check 'upgrade: ... in its folder' log_holds "$WORK/upgrade.log" ") in $DIR_WIN"
msiexec /i "\"$(winpath "$MSI")\"" /qn /l*v "\"$(winpath "$WORK/downgrade.log")\""
check_eq 'the older package after the newer: refused (1603)' "$EXIT_CODE" 1603
check 'refused: the newer package was found' log_holds "$WORK/downgrade.log" "SETUPNEWERFOUND = $NEW_CODE"
check_eq 'refused: the newer stays as it was' "$(visible_entries)" "Msi Notes|2.1.0|$NEW_CODE"

# --- a program in use, CLOSEAPPLICATIONS=0: 3010 ----------------------------------------------
PID=$(open_program notes.exe)
build 2.2.0 third.txt
msiexec /i "\"$(winpath "$WORK/msi-notes-2.2.0.msi")\"" CLOSEAPPLICATIONS=0 /qn /l*v "\"$(winpath "$WORK/in-use.log")\""
check_eq 'upgrade with the program open and CLOSEAPPLICATIONS=0: msiexec ends with 3010' "$EXIT_CODE" 3010
check 'the action passed /NOCLOSEAPPLICATIONS' log_holds "$WORK/in-use.log" '/S /ALLUSERS /NOCLOSEAPPLICATIONS /LOG='
check 'setup.exe said 3010' log_holds "$WORK/in-use.log" 'setup.exe exited with 3010'
check 'the program still runs' running "$PID" notes.exe
LATEST_CODE=$(uuid5 "$GUID" 'ProductCode 2.2.0')
check_eq '3010: one entry, the new version' "$(visible_entries)" "Msi Notes|2.2.0|$LATEST_CODE"
restart "$PID"

# --- /x removes the product and the package ---------------------------------------------------
msiexec /x "$LATEST_CODE" /qn /l*v "\"$(winpath "$WORK/remove.log")\""
check_eq '/x: exit 0' "$EXIT_CODE" 0
check '/x: the install folder is gone' test ! -e "$DIR"
check '/x: the product key is gone' not registered HKLM "$GUID"
check '/x: the package is no longer registered' not registered HKLM "$LATEST_CODE"
check_eq '/x: no entry is left' "$(visible_entries)" ''
check '/x: the log holds the uninstall log' log_holds "$WORK/remove.log" 'uninstall: result: '

# --- INSTALLDIR=, removed by the entry's own command ------------------------------------------
CUSTOM_WIN='C:\Deployed Apps\Msi Notes'
msiexec /i "\"$(winpath "$MSI")\"" "INSTALLDIR=\"$CUSTOM_WIN\"" DESKTOPSHORTCUT=0 /qn
check_eq 'INSTALLDIR=: exit 0' "$EXIT_CODE" 0
check 'INSTALLDIR=: the files are there' same_tree "$WORK/app-2.0.1" "$(unix_path "$CUSTOM_WIN")"
check 'INSTALLDIR=: nothing in the default folder' test ! -e "$DIR"
check_eq 'INSTALLDIR=: registered there' "$(product_value HKLM InstallLocation)" "$CUSTOM_WIN"
ENTRY_COMMAND=$(wine reg query "HKLM\\$UNINSTALL\\$PRODUCT_CODE" /reg:32 /v UninstallString 2>/dev/null | nocr |
  sed -n 's/^ *UninstallString *REG_[A-Z_]* *//p')
check_eq 'the entry removes through msiexec' "$ENTRY_COMMAND" "MsiExec.exe /X$PRODUCT_CODE"
run_silent "$ENTRY_COMMAND /qn"
check_eq 'the entry'"'"'s command: exit 0' "$EXIT_CODE" 0
check 'the entry'"'"'s command: the folder is gone' test ! -e "$(unix_path "$CUSTOM_WIN")"
check 'the entry'"'"'s command: the product key is gone' not registered HKLM "$GUID"
check_eq 'the entry'"'"'s command: no entry is left' "$(visible_entries)" ''

# --- the product's own uninstaller first: the package's removal then only unregisters ----------
msiexec /i "\"$(winpath "$MSI")\"" /qn
check_eq 'installed again: exit 0' "$EXIT_CODE" 0
run_silent "$(product_value HKLM QuietUninstallString)"
check_eq 'the product'"'"'s own quiet uninstall: exit 0' "$EXIT_CODE" 0
check 'the product'"'"'s own quiet uninstall: the folder is gone' test ! -e "$DIR"
msiexec /x "$PRODUCT_CODE" /qn /l*v "\"$(winpath "$WORK/remove-after.log")\""
check_eq 'then /x: exit 0' "$EXIT_CODE" 0
check 'then /x: it found nothing to uninstall' log_holds "$WORK/remove-after.log" 'the product is not registered any more: nothing to uninstall'
check_eq 'then /x: no entry is left' "$(visible_entries)" ''

# --- per user ---------------------------------------------------------------------------------
USER_DIR_WIN="$(win_folder %LOCALAPPDATA%)\\Programs\\MsiNotes"
# ALLUSERS="" (Wine's msiexec does not take MSIINSTALLPERUSER=1, Windows 7's form, and
# installs such a package for the machine, as the action then does too).
msiexec /i "\"$(winpath "$MSI")\"" 'ALLUSERS=""' /qn /l*v "\"$(winpath "$WORK/user.log")\""
check_eq 'ALLUSERS="": exit 0' "$EXIT_CODE" 0
check 'per user: setup.exe ran with /CURRENTUSER' log_holds "$WORK/user.log" '/S /CURRENTUSER /LOG='
check 'per user: the files are in the user'"'"'s programs' same_tree "$WORK/app-2.0.1" "$(unix_path "$USER_DIR_WIN")"
check 'per user: registered under HKCU' registered HKCU "$GUID"
check 'per user: not under HKLM' not registered HKLM "$GUID"
check_eq 'per user: one entry' "$(visible_entries | cut -d'|' -f1,2)" 'Msi Notes|2.0.1'
msiexec /x "\"$(winpath "$MSI")\"" 'ALLUSERS=""' /qn /l*v "\"$(winpath "$WORK/user-remove.log")\""
check_eq 'per user /x: exit 0' "$EXIT_CODE" 0
check 'per user /x: the folder is gone' test ! -e "$(unix_path "$USER_DIR_WIN")"
check 'per user /x: the key is gone' not registered HKCU "$GUID"
check_eq 'per user /x: no entry is left' "$(visible_entries)" ''

# --- a product that does not install: 1603, nothing left ----------------------------------------
# A stored archive damaged after its first file: the installer fails halfway and takes back
# what it wrote (as tests/setup/setup_silent_test.sh shows for setup.exe itself).
mkdir -p "$WORK/damaged/payload"
echo 'written before the damage' >"$WORK/damaged/payload/a.txt"
python3 -c "import random, sys; random.seed(2); sys.stdout.buffer.write(random.randbytes(65536))" >"$WORK/damaged/payload/b.bin"
cp "$BUILD_DIR/tests/window-program.exe" "$WORK/damaged/payload/notes.exe"
wine "$BIN_DIR/mkpackage.exe" --store "$(winpath "$WORK/damaged/payload")" "$(winpath "$WORK/damaged/app.zpk")" \
  >/dev/null 2>&1 </dev/null || fail 'mkpackage failed'
printf '\xff' | dd of="$WORK/damaged/app.zpk" bs=1 seek=$((16 + $(stat -c %s "$WORK/damaged/payload/a.txt") + 30000)) \
  conv=notrunc status=none
wine "$BIN_DIR/mksetup.exe" --msi "$(winpath "$WORK/damaged.msi")" --properties "$(winpath "$PRODUCT/install.properties")" \
  "3=$(winpath "$WORK/damaged/app.zpk")" >"$ARTIFACTS/mksetup-damaged.log" 2>&1 </dev/null || fail 'mksetup --msi (damaged) failed'
BEFORE=$(machine_snapshot)
msiexec /i "\"$(winpath "$WORK/damaged.msi")\"" /qn /l*v "\"$(winpath "$WORK/damaged.log")\""
check_eq 'a failing product: msiexec exits 1603' "$EXIT_CODE" 1603
check 'its log says setup.exe failed with 1603' log_holds "$WORK/damaged.log" 'setup.exe exited with 1603'
check 'and holds setup.exe'"'"'s reason' log_holds "$WORK/damaged.log" 'setup: result: failed (exit code 1603)'
check_eq 'nothing is left on the machine' "$(machine_snapshot)" "$BEFORE"
check 'the package is not registered' not registered HKLM "$PRODUCT_CODE"
check_eq 'no entry is left' "$(visible_entries)" ''

wizard_finish
