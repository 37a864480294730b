#!/usr/bin/env bash
# Successful installs through setupctl and the real installer: a module carrying all seven
# kinds of archive, installed 64-bit with a shortcut (product A), 32-bit without one
# (product B), and product B once more into another folder. Checks where every archive
# landed and in which order, the temporary payload and its plug-in, the progress values,
# "uninstall.info" line by line, the uninstaller copy, the thirteen registry values and the
# desktop link.
source "$(dirname "${BASH_SOURCE[0]}")/e2e_lib.sh"

T=$TEST_SCRATCH/install_payload
rm -rf "$T"
mkdir -p "$T"

GUID_A='{E2E1A001-5A11-4C0D-9E2E-00000000000A}'
GUID_B='{E2E1A001-5A11-4C0D-9E2E-00000000000B}'
NAME_A=E2EPayloadA
NAME_B=E2EPayloadB
DISPLAY_A='E2E Payload A'
DISPLAY_B='E2E Payload B'

cleanup() {
  rm -rf "$COMMON_APPDATA/$NAME_A" "$LOCAL_APPDATA/$NAME_A" "$DOCUMENTS/$NAME_A" "$TEMP_DIR/$NAME_A"
  rm -rf "$COMMON_APPDATA/$NAME_B" "$LOCAL_APPDATA/$NAME_B" "$DOCUMENTS/$NAME_B" "$TEMP_DIR/$NAME_B"
  rm -f "$DESKTOP/$DISPLAY_A.lnk" "$DESKTOP/$DISPLAY_B.lnk"
  reg_delete HKLM "$GUID_A"
  reg_delete HKLM "$GUID_B"
}
cleanup
trap cleanup EXIT

# --- the payload: one source folder per resource identifier -------------------------------
SRC=$T/src
mkdir -p "$SRC"/r1/engine "$SRC"/r2/engine "$SRC"/r3/docs "$SRC"/r3/deep/a/b "$SRC/r3/données" \
         "$SRC"/r4 "$SRC"/r5/local "$SRC"/r6 "$SRC"/r7/documents
echo 32 > "$SRC/r1/engine/bits.txt"
echo 64 > "$SRC/r2/engine/bits.txt"
echo "64-bit only" > "$SRC/r2/engine/x64-only.txt"
echo "read me" > "$SRC/r3/README.txt"
echo "a guide" > "$SRC/r3/docs/guide.txt"
: > "$SRC/r3/docs/empty.txt"
echo "deep" > "$SRC/r3/deep/a/b/c.txt"
echo "non-ASCII name" > "$SRC/r3/données/résumé.txt"
cp "$BIN_DIR/examples/sample-notes.exe" "$SRC/r3/main.exe"
echo "common" > "$SRC/r4/common.ini"
echo "local" > "$SRC/r5/local/settings.ini"
cp "$BIN_DIR/test-plugin/install-plugin.dll" "$SRC/r6/install-plugin.dll"
echo "temporary" > "$SRC/r6/temp-note.txt"
echo "documents" > "$SRC/r7/documents/readme-docs.txt"

PAIRS=()
for id in 1 2 3 4 5 6 7; do
  pack "$T/r$id.zepk" "$SRC/r$id"
  PAIRS+=("$id=$T/r$id.zepk")
done
MODULE=$T/setup.dll
make_module "$MODULE" "${PAIRS[@]}"
DATE_BEFORE=$(date +%Y%m%d)
size() { stat -c %s "$1"; }

# verify_install <label> <guid> <name> <display> <stage> <install-dir> <bits> <shortcut yes|no>
#                <missing-folders-above-install-dir> <version-major> <version-minor> <display-version>
verify_install() {
  local label=$1 guid=$2 name=$3 display=$4 stage=$5 dir=$6 bits=$7 shortcut=$8 missing=$9
  local major=${10} minor=${11} version=${12}
  local dir_win
  dir_win=$(winpath "$dir")
  local own other
  if [ "$bits" = 64 ]; then own=2 other=1; else own=1 other=2; fi

  # Files: the payload of the chosen bitness and of kind 3 in the install directory, kinds
  # 4, 5 and 7 below their folders with the product name; kind 6 is gone.
  expect_eq "$label: the $bits-bit payload (resource $own) is unpacked" "$(cat "$dir/engine/bits.txt")" "$bits"
  if [ "$bits" = 64 ]; then
    expect "$label: the 64-bit-only file is there" test -f "$dir/engine/x64-only.txt"
  else
    expect "$label: nothing of resource 2 is there" test ! -e "$dir/engine/x64-only.txt"
  fi
  expect "$label: resource 3 is unpacked" cmp -s "$SRC/r3/données/résumé.txt" "$dir/données/résumé.txt"
  expect "$label: the empty file is unpacked" test -f "$dir/docs/empty.txt" -a ! -s "$dir/docs/empty.txt"
  expect "$label: kind 4 lands in common application data" cmp -s "$SRC/r4/common.ini" "$COMMON_APPDATA/$name/common.ini"
  expect "$label: kind 5 lands in local application data" cmp -s "$SRC/r5/local/settings.ini" "$LOCAL_APPDATA/$name/local/settings.ini"
  expect "$label: kind 7 lands in documents" cmp -s "$SRC/r7/documents/readme-docs.txt" "$DOCUMENTS/$name/documents/readme-docs.txt"
  expect "$label: the temporary folder is gone after success" test ! -e "$TEMP_DIR/$name"
  expect "$label: the uninstaller copy is the real uninstaller" cmp -s "$BIN_DIR/uninstall.exe" "$dir/uninstall.exe"

  # The plug-in ran once, from the temporary folder, after registration, before the record.
  expect_eq "$label: the plug-in was loaded, called once and freed" \
    "$(sed 's/ module=.*//' "$stage/plugin-ran.txt" | nocr)" "attach
postInstall key=HKLM record=absent leftover=absent apartment=sta
detach"
  check_plugin_folder "$label" "$stage" "${FOLDER_WIN[TEMP]}\\$name"

  check_progress "$label: percentages stay in 0..100, each sent once and rising, ending with the only 100" \
    "$stage/progress.txt" yes

  # The record: identity, the blocks of each unpacked archive in identifier order, then the
  # final steps; nothing of kind 6 and nothing of the other bitness.
  local desktop_forward
  desktop_forward=$(forward "${FOLDER_WIN[DESKTOP]}")
  expected_block PF "$missing" "$SRC/r$own" "$dir" > "$stage/block1"
  expected_block PF 0 "$SRC/r3" > "$stage/block2"
  expected_block PD 1 "$SRC/r4" > "$stage/block3"
  expected_block UL 1 "$SRC/r5" > "$stage/block4"
  expected_block UD 1 "$SRC/r7" > "$stage/block5"
  # The time stamps (ST) of the known folders' files, checked apart, stand last but the
  # record's own line.
  record_lines "$dir" | grep -v '^ST ' > "$stage/record"
  local stamped=() block src tag path
  for block in 3:r4 4:r5 5:r7; do
    src=$SRC/${block#*:}
    while read -r tag path; do
      [ -f "$src/$path" ] && stamped+=("$tag $path")
    done < "$stage/block${block%%:*}"
  done
  expect_eq "$label: each file of the known folders has its time stamp, before the record's own line" \
    "$(record_lines "$dir" | tail -n "$(( ${#stamped[@]} + 1 ))" | head -n "${#stamped[@]}" |
       sed -n 's/^ST \(..\) [0-9A-F]\{16\} /\1 /p' | LC_ALL=C sort)" \
    "$(printf '%s\n' "${stamped[@]}" | LC_ALL=C sort)"
  expect_eq "$label: uninstall.info starts with the header and the product's identity" \
    "$(head -n 4 "$dir/uninstall.info")" "VERSION-1
GUID $guid
PRODUCT $name
NAME $display"
  local tail_expected="PF uninstall.exe
RK HKLM $UNINSTALL_PARENT\\$guid"
  [ "$shortcut" = yes ] && tail_expected+=$'\n'"AP $desktop_forward/$display.lnk"
  tail_expected+=$'\n'"PF uninstall.info"
  local tail_count
  tail_count=$(printf '%s\n' "$tail_expected" | wc -l)
  expect_eq "$label: uninstall.info ends with the copy, the key, the link and itself" \
    "$(tail -n "$tail_count" "$stage/record")" "$tail_expected"
  head -n -"$tail_count" "$stage/record" | tail -n +4 > "$stage/record-paths"
  check_record_order "$label: uninstall.info lists exactly what was unpacked, archive by archive" \
    "$stage/record-paths" "$stage/block1" "$stage/block2" "$stage/block3" "$stage/block4" "$stage/block5"
  expect "$label: uninstall.info is UTF-8 with LF line ends only" \
    bash -c "! grep -q \$'\\r' '$dir/uninstall.info' && iconv -f UTF-8 -t UTF-8 '$dir/uninstall.info' > /dev/null"

  # The registration: thirteen values with their types; the estimate counts the taken archives
  # apart from kind 6, in whole KiB; the install date is the local date of the run (the date
  # before or after it, should the run span midnight).
  local estimate=$(( ($(size "$T/r$own.zepk") + $(size "$T/r3.zepk") + $(size "$T/r4.zepk") + \
                      $(size "$T/r5.zepk") + $(size "$T/r7.zepk")) >> 10 ))
  local install_date
  install_date=$(reg_values HKLM "$guid" | sed -n 's/^InstallDate REG_SZ //p')
  if [ "$install_date" != "$DATE_BEFORE" ] && [ "$install_date" != "$(date +%Y%m%d)" ]; then
    fail "$label: InstallDate is $install_date, not the date of the run ($DATE_BEFORE)"
  fi
  expect_eq "$label: the Uninstall key holds the thirteen values" "$(reg_values HKLM "$guid")" "$(LC_ALL=C sort <<EOF
DisplayName REG_SZ $display
UninstallString REG_SZ "$dir_win\\uninstall.exe"
DisplayIcon REG_SZ $dir_win\\main.exe
InstallLocation REG_SZ $dir_win
Publisher REG_SZ E2E Company
DisplayVersion REG_SZ $version
EstimatedSize REG_DWORD $(printf '0x%x' "$estimate")
VersionMajor REG_DWORD $(printf '0x%x' "$major")
VersionMinor REG_DWORD $(printf '0x%x' "$minor")
NoModify REG_DWORD 0x1
NoRepair REG_DWORD 0x1
QuietUninstallString REG_SZ "$dir_win\\uninstall.exe" /S
InstallDate REG_SZ $install_date
EOF
)"
  expect_eq "$label: nothing is registered for the current user" "$(reg_values HKCU "$guid")" absent

  if [ "$shortcut" = yes ]; then
    expect_eq "$label: the desktop link points at the main program" \
      "$(wine "$BIN_DIR/showlink.exe" "$(winpath "$DESKTOP/$display.lnk")" | nocr)" "target: $dir_win\\main.exe
description: $display"
  else
    expect "$label: no desktop link without --shortcut" test ! -e "$DESKTOP/$display.lnk"
  fi
}

# --- product A: 64-bit with a shortcut, into a folder whose parent does not exist yet ------
STAGE_A=$T/stage-a
make_stage "$STAGE_A" "companyName = E2ECo" "companyDisplayName = E2E Company" "productName = $NAME_A" \
  "productDisplayName = $DISPLAY_A" "productGUID = $GUID_A" "mainExe = main.exe" "uninstallExe = uninstall.exe" \
  "displayVersion = 3.12" "postInstallExe = main.exe" "versionMajor = 3" "versionMinor = 12abc"
DIR_A="$T/dir A/inst"
expect "A: setupctl reports success" run_setupctl "$STAGE_A" "$STAGE_A/progress.txt" \
  --dir "$(winpath "$DIR_A")" --bits 64 --shortcut "$(winpath "$MODULE")"
verify_install A "$GUID_A" "$NAME_A" "$DISPLAY_A" "$STAGE_A" "$DIR_A" 64 yes 2 3 12 3.12

# --- product B: 32-bit without a shortcut -------------------------------------------------
STAGE_B=$T/stage-b
B_PROPERTIES=("companyDisplayName = E2E Company" "productName = $NAME_B" "productDisplayName = $DISPLAY_B"
              "productGUID = $GUID_B" "mainExe = main.exe" "uninstallExe = uninstall.exe")
make_stage "$STAGE_B" "${B_PROPERTIES[@]}" "displayVersion = 1.0" "versionMajor = 1" "versionMinor = 0"
DIR_B=$T/dir-b
expect "B: setupctl reports success" run_setupctl "$STAGE_B" "$STAGE_B/progress.txt" \
  --dir "$(winpath "$DIR_B")" --bits 32 "$(winpath "$MODULE")"
verify_install B "$GUID_B" "$NAME_B" "$DISPLAY_B" "$STAGE_B" "$DIR_B" 32 no 1 1 0 1.0

# --- product B again, 64-bit into another folder: one key, holding the second values -------
# The first install's known-folder files would be overwritten rather than created, and so
# recorded differently; they go, so that the record can be compared line by line again.
rm -rf "$COMMON_APPDATA/$NAME_B" "$LOCAL_APPDATA/$NAME_B" "$DOCUMENTS/$NAME_B"
STAGE_C=$T/stage-c
make_stage "$STAGE_C" "${B_PROPERTIES[@]}" "displayVersion = 2.5" "versionMajor = 2" "versionMinor = 5"
DIR_C=$T/dir-c
expect "B again: setupctl reports success" run_setupctl "$STAGE_C" "$STAGE_C/progress.txt" \
  --dir "$(winpath "$DIR_C")" --bits 64 "$(winpath "$MODULE")"
verify_install "B again" "$GUID_B" "$NAME_B" "$DISPLAY_B" "$STAGE_C" "$DIR_C" 64 no 1 2 5 2.5
expect_eq "B again: the Uninstall key has one subkey for the product" \
  "$(wine reg query "HKLM\\$UNINSTALL_PARENT" 2>/dev/null | nocr | grep -c -F "$GUID_B")" 1

finish
