#!/usr/bin/env bash
# Failed installs leave the machine as it was: for each way an install can fail (a module
# that cannot be loaded, an archive that fails its checks, an identifier outside 1..7, a
# record that cannot be written) the folders the run touches and the product's Uninstall
# keys are listed before and after the run and must be the same, and the controller never
# receives 100.
source "$(dirname "${BASH_SOURCE[0]}")/e2e_lib.sh"

T=$TEST_SCRATCH/install_failures
rm -rf "$T"
mkdir -p "$T"

# --- payloads -------------------------------------------------------------------------------
SRC=$T/src
mkdir -p "$SRC"/app/docs "$SRC"/app/sub/deeper "$SRC"/common "$SRC"/local/cfg "$SRC"/temp "$SRC"/corrupt/part \
         "$SRC"/blocked/uninstall.info
echo "read me" > "$SRC/app/README.txt"
echo "a guide" > "$SRC/app/docs/guide.txt"
echo "deep" > "$SRC/app/sub/deeper/file.txt"
cp "$BIN_DIR/examples/sample-notes.exe" "$SRC/app/main.exe"
echo "common" > "$SRC/common/common.ini"
echo "local" > "$SRC/local/cfg/settings.ini"
cp "$BIN_DIR/test-plugin/install-plugin.dll" "$SRC/temp/install-plugin.dll"
echo "good first" > "$SRC/corrupt/part/good.txt"
head -c 4096 /dev/zero | tr '\0' 'z' > "$SRC/corrupt/part/zz.bin"
# The product with a folder named like the record: "uninstall.info" cannot be created as a
# file over it.
cp -r "$SRC/app/." "$SRC/blocked/"
# It also carries a file of the uninstaller's name, which the final step then replaces: the
# run made that file, so it goes, and no copy of it comes back.
echo "not the uninstaller" > "$SRC/blocked/uninstall.exe"

for name in app common local temp blocked; do pack "$T/$name.zepk" "$SRC/$name"; done
# Stored, so that one byte of a file's data can be changed: its checksum then fails after
# the file was written (the directory and its checksum stay intact).
pack "$T/corrupt.zepk" "$SRC/corrupt" --store
offset=$(( $(stat -c %s "$T/corrupt.zepk") / 2 ))
printf 'Q' | dd of="$T/corrupt.zepk" bs=1 seek="$offset" conv=notrunc status=none

printf 'this is not a program\n' > "$T/not-a-module.dll"
make_module "$T/good.dll" 3="$T/app.zepk"
make_module "$T/corrupt.dll" 3="$T/app.zepk" 4="$T/common.zepk" 6="$T/temp.zepk" 5="$T/corrupt.zepk"
# 9 comes after 3, 4 and 6 in identifier order.
cp "$T/app.zepk" "$T/nine.zepk"
make_module "$T/bad-id.dll" 3="$T/app.zepk" 4="$T/common.zepk" 6="$T/temp.zepk" 9="$T/nine.zepk"
make_module "$T/overlap.dll" 1="$T/app.zepk" 3="$T/app.zepk" 9="$T/nine.zepk"
make_module "$T/blocked.dll" 3="$T/blocked.zepk" 4="$T/common.zepk" 5="$T/local.zepk" 6="$T/temp.zepk"

# --- one case: a product of its own, listings before and after ------------------------------
CASE_NAMES=()
cleanup_case() {
  local guid=$1 name=$2 display=$3
  rm -rf "$COMMON_APPDATA/$name" "$LOCAL_APPDATA/$name" "$DOCUMENTS/$name" "$TEMP_DIR/$name"
  rm -f "$DESKTOP/$display.lnk"
  reg_delete HKLM "$guid"
  reg_delete HKCU "$guid"
}
cleanup_all() {
  local entry
  for entry in "${CASE_NAMES[@]}"; do
    IFS='|' read -r guid name display <<< "$entry"
    cleanup_case "$guid" "$name" "$display"
  done
}
trap cleanup_all EXIT

# machine_state <root> <guid> <name> <display>: what a run of this product may touch.
machine_state() {
  local root=$1 guid=$2 name=$3 display=$4
  listing "$root" "$COMMON_APPDATA/$name" "$LOCAL_APPDATA/$name" "$DOCUMENTS/$name" "$TEMP_DIR/$name" \
    "$DESKTOP/$display.lnk"
  echo "== HKLM"
  reg_values HKLM "$guid"
  echo "== HKCU"
  reg_values HKCU "$guid"
}

# new_case <number> <label>: sets GUID, NAME, DISPLAY, ROOT and STAGE for a fresh product.
new_case() {
  GUID=$(printf '{E2E2F%03d-0B0B-4C0D-9E2E-00000000%04d}' "$1" "$1")
  NAME=E2EFail$1
  DISPLAY="E2E Fail $1"
  ROOT=$T/case$1
  STAGE=$ROOT-stage
  LABEL=$2
  CASE_NAMES+=("$GUID|$NAME|$DISPLAY")
  cleanup_case "$GUID" "$NAME" "$DISPLAY"
  mkdir -p "$ROOT"
  make_stage "$STAGE" "companyDisplayName = E2E Company" "productName = $NAME" "productDisplayName = $DISPLAY" \
    "productGUID = $GUID" "mainExe = main.exe" "uninstallExe = uninstall.exe" "displayVersion = ${VERSION:-1.0}"
}

# expect_unchanged <before-file>: the machine state now equals the one saved before.
expect_unchanged() {
  expect_eq "$LABEL: the machine is as it was before the run" "$(machine_state "$ROOT" "$GUID" "$NAME" "$DISPLAY")" \
    "$(cat "$1")"
}

# 1-3: modules that cannot be loaded. A wrong path and a quoted path need the bare
# controller, since setupctl checks the module first.
new_case 1 "a module path naming no file"
machine_state "$ROOT" "$GUID" "$NAME" "$DISPLAY" > "$STAGE/before"
if run_rawctl "$STAGE" "$STAGE/values" "$BIN_DIR/installer.exe" "$(winpath "$ROOT/inst")" 32 1 \
     "$(winpath "$T/no-such-module.dll")"; then
  fail "$LABEL: the controller received 100"
fi
expect_eq "$LABEL: no value at all reaches the controller" "$(cat "$STAGE/values")" ""
expect_unchanged "$STAGE/before"

new_case 2 "a module path in double quotes"
machine_state "$ROOT" "$GUID" "$NAME" "$DISPLAY" > "$STAGE/before"
if run_rawctl "$STAGE" "$STAGE/values" --quote "$BIN_DIR/installer.exe" "$(winpath "$ROOT/inst")" 32 1 \
     "$(winpath "$T/good.dll")"; then
  fail "$LABEL: the controller received 100"
fi
expect_eq "$LABEL: no value at all reaches the controller" "$(cat "$STAGE/values")" ""
expect_unchanged "$STAGE/before"

new_case 3 "a module that is not an image"
machine_state "$ROOT" "$GUID" "$NAME" "$DISPLAY" > "$STAGE/before"
if run_setupctl "$STAGE" "$STAGE/progress.txt" --dir "$(winpath "$ROOT/inst")" --shortcut "$(winpath "$T/not-a-module.dll")"; then
  fail "$LABEL: setupctl reported success"
fi
check_progress "$LABEL: no 100" "$STAGE/progress.txt" no
expect_unchanged "$STAGE/before"

# 4: an archive fails its checksum after three others were unpacked, into an install
# directory three levels below folders that do not exist yet.
new_case 4 "an archive with a checksum mismatch"
machine_state "$ROOT" "$GUID" "$NAME" "$DISPLAY" > "$STAGE/before"
if run_setupctl "$STAGE" "$STAGE/progress.txt" --dir "$(winpath "$ROOT/missing/a/b/inst")" --shortcut \
     "$(winpath "$T/corrupt.dll")"; then
  fail "$LABEL: setupctl reported success"
fi
check_progress "$LABEL: percentages in 0..99, each once and rising, no 100" "$STAGE/progress.txt" no
expect "$LABEL: percentages were sent before the failure" test -s "$STAGE/progress.txt"
expect_unchanged "$STAGE/before"
expect "$LABEL: the plug-in never ran" test ! -e "$STAGE/plugin-ran.txt"

# 5: the same failure over an install directory that already holds files of the product's
# names: what existed stays, what the run added goes.
new_case 5 "a failure over existing files"
mkdir -p "$ROOT/inst/docs"
echo "an older readme" > "$ROOT/inst/README.txt"
echo "someone else's" > "$ROOT/inst/docs/foreign.txt"
before=$(cd "$ROOT" && find . | LC_ALL=C sort)
if run_setupctl "$STAGE" "$STAGE/progress.txt" --dir "$(winpath "$ROOT/inst")" "$(winpath "$T/corrupt.dll")"; then
  fail "$LABEL: setupctl reported success"
fi
expect_eq "$LABEL: exactly the files and folders that existed are left" "$(cd "$ROOT" && find . | LC_ALL=C sort)" "$before"
for other in "$COMMON_APPDATA/$NAME" "$LOCAL_APPDATA/$NAME" "$TEMP_DIR/$NAME"; do
  expect "$LABEL: nothing left in $other" test ! -e "$other"
done

# 6: an identifier outside 1..7 after three good archives (one of them temporary).
new_case 6 "an identifier outside 1..7"
machine_state "$ROOT" "$GUID" "$NAME" "$DISPLAY" > "$STAGE/before"
if run_setupctl "$STAGE" "$STAGE/progress.txt" --dir "$(winpath "$ROOT/inst")" --shortcut "$(winpath "$T/bad-id.dll")"; then
  fail "$LABEL: setupctl reported success"
fi
check_progress "$LABEL: no 100" "$STAGE/progress.txt" no
expect_unchanged "$STAGE/before"

# 7: every archive unpacks, the product is registered, the link made and the plug-in run,
# but "uninstall.info" cannot be written: all of it is taken back.
new_case 7 "a record that cannot be written"
machine_state "$ROOT" "$GUID" "$NAME" "$DISPLAY" > "$STAGE/before"
if run_setupctl "$STAGE" "$STAGE/progress.txt" --dir "$(winpath "$ROOT/inst")" --shortcut "$(winpath "$T/blocked.dll")"; then
  fail "$LABEL: setupctl reported success"
fi
check_progress "$LABEL: no 100" "$STAGE/progress.txt" no
expect_eq "$LABEL: the final steps had run (the plug-in saw the key)" \
  "$(grep -c '^postInstall key=HKLM' "$STAGE/plugin-ran.txt" 2>/dev/null)" 1
expect_unchanged "$STAGE/before"

# 8: the same over an earlier, successful install of the product: its key gets its values
# back, its link and its files stay as they were.
VERSION=1.0 new_case 8 "a record that cannot be written, over an earlier install"
expect "$LABEL: the earlier install succeeds" run_setupctl "$STAGE" "$STAGE/progress-first.txt" \
  --dir "$(winpath "$ROOT/first")" --shortcut "$(winpath "$T/good.dll")"
machine_state "$ROOT" "$GUID" "$NAME" "$DISPLAY" > "$STAGE/before"
link_before=$(wine "$BIN_DIR/showlink.exe" "$(winpath "$DESKTOP/$DISPLAY.lnk")" | nocr)
sed -i 's/^displayVersion = .*/displayVersion = 9.9/' "$STAGE/install.properties"
rm -f "$STAGE/plugin-ran.txt"
if run_setupctl "$STAGE" "$STAGE/progress.txt" --dir "$(winpath "$ROOT/second")" --shortcut --bits 64 \
     "$(winpath "$T/blocked.dll")"; then
  fail "$LABEL: setupctl reported success"
fi
expect_eq "$LABEL: the final steps had run" "$(grep -c '^postInstall key=HKLM' "$STAGE/plugin-ran.txt" 2>/dev/null)" 1
expect_unchanged "$STAGE/before"
expect_eq "$LABEL: the earlier link points where it did" \
  "$(wine "$BIN_DIR/showlink.exe" "$(winpath "$DESKTOP/$DISPLAY.lnk")" | nocr)" "$link_before"
expect "$LABEL: the earlier record is intact" grep -q '^PF uninstall.info$' "$ROOT/first/uninstall.info"

# 9: two archives write the same file into the install directory, then the sequence stops:
# the file the first archive made is the run's own even though the second met it existing.
new_case 9 "two archives sharing a file, then a failure"
machine_state "$ROOT" "$GUID" "$NAME" "$DISPLAY" > "$STAGE/before"
if run_setupctl "$STAGE" "$STAGE/progress.txt" --dir "$(winpath "$ROOT/inst")" --bits 32 "$(winpath "$T/overlap.dll")"; then
  fail "$LABEL: setupctl reported success"
fi
expect_unchanged "$STAGE/before"

# 10: a failed run over the key of an older version that lacks values this installer writes
# (QuietUninstallString, InstallDate) and has one of its own: the key gets back exactly the
# values it had, no more.
new_case 10 "a record that cannot be written, over an older version's key"
KEY="HKLM\\$UNINSTALL_PARENT\\$GUID"
wine reg add "$KEY" /v DisplayName /t REG_SZ /d "Older $DISPLAY" /f > /dev/null 2>&1
wine reg add "$KEY" /v UninstallString /t REG_SZ /d '"C:\older\uninstall.exe"' /f > /dev/null 2>&1
wine reg add "$KEY" /v EstimatedSize /t REG_DWORD /d 7 /f > /dev/null 2>&1
wine reg add "$KEY" /v Comments /t REG_SZ /d "kept as it is" /f > /dev/null 2>&1
machine_state "$ROOT" "$GUID" "$NAME" "$DISPLAY" > "$STAGE/before"
expect "$LABEL: the older key has no QuietUninstallString" bash -c "! grep -q QuietUninstallString '$STAGE/before'"
if run_setupctl "$STAGE" "$STAGE/progress.txt" --dir "$(winpath "$ROOT/inst")" "$(winpath "$T/blocked.dll")"; then
  fail "$LABEL: setupctl reported success"
fi
expect_eq "$LABEL: the final steps had run" "$(grep -c '^postInstall key=HKLM' "$STAGE/plugin-ran.txt" 2>/dev/null)" 1
expect_unchanged "$STAGE/before"

finish
