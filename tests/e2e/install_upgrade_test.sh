#!/usr/bin/env bash
# Installs over earlier installs and into folders that do not exist yet, each followed by
# the uninstall a person starts from the list of installed programs (the confirmation
# answered under Xvfb): nothing of any version may be left, and nothing else may go.
#   1. a module with only a user-folder archive into a folder whose parent does not exist;
#   2. an install two levels below a folder that did not exist ("NewCo\Product");
#   3. version 1, then version 2 into the same folder (v2 drops a file, adds one, changes
#      one, and no longer carries a local application data file);
#   4. version 2 failing half-way after overwriting version 1's files: version 1 stays byte
#      for byte as it was, with its record and its registry values.
set -euo pipefail
HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# A prefix and an X display of the test's own (message boxes are answered there).
# shellcheck source=../uninstall/wine_session.sh
source "$HERE/../uninstall/wine_session.sh"
session_start install_upgrade
# shellcheck source=e2e_lib.sh
source "$HERE/e2e_lib.sh"

T=$TEST_SCRATCH/install_upgrade
rm -rf "$T"
mkdir -p "$T"

# --- payloads -------------------------------------------------------------------------------
SRC=$T/src
mkdir -p "$SRC"/v1/docs "$SRC"/v2/docs "$SRC"/v1-local "$SRC"/local-only "$SRC"/app "$SRC"/corrupt
cp "$BIN_DIR/examples/sample-notes.exe" "$SRC/v1/main.exe"
cp "$BIN_DIR/examples/sample-notes.exe" "$SRC/v2/main.exe"
echo "kept in both versions" > "$SRC/v1/keep.txt"
cp "$SRC/v1/keep.txt" "$SRC/v2/keep.txt"
echo "only in version 1" > "$SRC/v1/docs/dropped.txt"
echo "version 1 of the changing file" > "$SRC/v1/changed.txt"
echo "version 2 of the changing file, longer than the first" > "$SRC/v2/changed.txt"
echo "added by version 2" > "$SRC/v2/docs/added.txt"
echo "version 1's local settings" > "$SRC/v1-local/v1-settings.ini"
echo "only for the user" > "$SRC/local-only/user.ini"
echo "an application" > "$SRC/app/app.txt"
# Stored, so that one byte of its data can be spoiled: its checksum fails after the file
# was written, and the run stops there.
head -c 8192 /dev/zero | tr '\0' 'c' > "$SRC/corrupt/spoiled.bin"

for name in v1 v2 v1-local local-only app; do pack "$T/$name.zepk" "$SRC/$name"; done
pack "$T/corrupt.zepk" "$SRC/corrupt" --store
offset=$(( $(stat -c %s "$T/corrupt.zepk") / 2 ))
printf 'Q' | dd of="$T/corrupt.zepk" bs=1 seek="$offset" conv=notrunc status=none
make_module "$T/local-only.dll" 5="$T/local-only.zepk"
make_module "$T/app.dll" 3="$T/app.zepk"
make_module "$T/v1.dll" 3="$T/v1.zepk" 5="$T/v1-local.zepk"
make_module "$T/v2.dll" 3="$T/v2.zepk"
# Version 2's payload goes in first (over version 1's files), then an archive fails.
make_module "$T/v2-failing.dll" 3="$T/v2.zepk" 7="$T/corrupt.zepk"

# --- products -------------------------------------------------------------------------------
# new_product <number>: sets GUID, NAME, PRODUCT_DISPLAY and STAGE for a product of its own.
new_product() {
  GUID=$(printf '{E2E4A%03d-0B0B-4C0D-9E2E-00000000%04d}' "$1" "$1")
  NAME=E2EUpgrade$1
  PRODUCT_DISPLAY="E2E Upgrade $1"
  STAGE=$T/stage$1
  make_stage "$STAGE" "companyDisplayName = E2E Company" "productName = $NAME" "productDisplayName = $PRODUCT_DISPLAY" \
    "productGUID = $GUID" "mainExe = main.exe" "uninstallExe = uninstall.exe" "displayVersion = ${VERSION:-1.0}"
}

# uninstall_product <label> <install-dir>: runs the registered UninstallString as the list
# of installed programs does, answers Yes, and waits until the key and the folder are gone.
uninstall_product() {
  local label=$1 dir=$2 command window
  command=$(reg_values HKLM "$GUID" | sed -n 's/^UninstallString REG_SZ //p')
  expect_eq "$label: the registered uninstaller is the copy in the install folder" "$command" \
    "\"$(winpath "$dir")\\uninstall.exe\""
  launch "$command" || true
  window=$(wait_window Uninstall)
  screenshot "$label-confirmation"
  # On a busy machine a key press can reach the box before it takes input: press again
  # (a few times) while it is still there.
  local attempt
  for attempt in 1 2 3 4 5; do
    answer "$window" y
    wait_gone 50 && break
  done
  wait_until "$label: the product is removed" removed "$dir"
  # The temporary copy deletes itself once it has exited.
  wait_until "$label: the uninstaller's processes have ended" no_uninstaller_running
}
removed() { [ ! -e "$1" ] && [ "$(reg_values HKLM "$GUID")" = absent ]; }
# wait_gone <tries>: polls (0.2 s apart) until no confirmation box is shown; fails when one
# still is after the tries.
wait_gone() {
  local try
  for ((try = 0; try < $1; try++)); do
    xdotool search --onlyvisible --name '^Uninstall$' > /dev/null 2>&1 || return 0
    sleep 0.2
  done
  return 1
}
no_uninstaller_running() { [ -z "$(processes_named '^(uninstall[.]exe|uni[0-9a-f]*[.]tmp)$')" ]; }

# tree <folder>: every path below folder with its kind and content digest.
tree() {
  (cd "$1" && find . -mindepth 1 | LC_ALL=C sort | while IFS= read -r entry; do
    if [ -d "$entry" ]; then echo "$entry/"; else echo "$entry $(md5sum < "$entry" | cut -c1-32)"; fi
  done)
}

# install_version_1 <number>: product <number> at version 1 in $T/Product<number> (sets DIR),
# its properties then saying version 2 for the next run.
install_version_1() {
  VERSION=1.0 new_product "$1"
  DIR=$T/Product$1
  expect "$1: version 1 installs" run_setupctl "$STAGE" "$STAGE/progress-v1.txt" --dir "$(winpath "$DIR")" \
    "$(winpath "$T/v1.dll")"
  sed -i 's/^displayVersion = .*/displayVersion = 2.0/' "$STAGE/install.properties"
}

USER_FILE=$T/a-file-of-the-user.txt
echo "the user's own" > "$USER_FILE"

# --- 1. only a user-folder archive, into a folder whose parent does not exist -------------
new_product 1
DIR=$T/absent/Product
expect "1: setupctl reports success" run_setupctl "$STAGE" "$STAGE/progress.txt" --dir "$(winpath "$DIR")" \
  "$(winpath "$T/local-only.dll")"
check_progress "1: the final 100 arrives" "$STAGE/progress.txt" yes
expect "1: the record is written" test -f "$DIR/uninstall.info"
expect "1: the uninstaller is copied" cmp -s "$BIN_DIR/uninstall.exe" "$DIR/uninstall.exe"
# The install folder is made first, whatever the archives: it holds the run's journal.
# The local file's time stamp (ST, its last-write time) comes before the record's own line.
expect_eq "1: the record lists the folders made, the local file and the final steps" \
  "$(record_lines "$DIR" | sed 's/^ST \(..\) [0-9A-F]\{16\} /ST \1 <time> /')" \
"GUID $GUID
PRODUCT $NAME
NAME $PRODUCT_DISPLAY
AP $(forward "$(winpath "$T/absent")")
PF 
UL 
UL user.ini
PF uninstall.exe
RK HKLM $UNINSTALL_PARENT\\$GUID
ST UL <time> user.ini
PF uninstall.info"
uninstall_product 1 "$DIR"
expect "1: the folder made above the install folder is gone" test ! -e "$T/absent"
expect "1: the local file is gone" test ! -e "$LOCAL_APPDATA/$NAME/user.ini"
expect "1: the user's own file stays" test -f "$USER_FILE"

# --- 2. two levels below a folder that did not exist ---------------------------------------
new_product 2
DIR=$T/NewCo/Product
expect "2: setupctl reports success" run_setupctl "$STAGE" "$STAGE/progress.txt" --dir "$(winpath "$DIR")" \
  "$(winpath "$T/app.dll")"
expect "2: NewCo is recorded as an AP line" grep -q -x -F "AP $(forward "$(winpath "$T/NewCo")")" "$DIR/uninstall.info"
expect "2: the install folder itself is an empty PF line" grep -q -x -F "PF " "$DIR/uninstall.info"
uninstall_product 2 "$DIR"
expect "2: NewCo is gone" test ! -e "$T/NewCo"
expect "2: the user's own file stays" test -f "$USER_FILE"

# --- 3. version 1, then version 2 into the same folder, then one uninstall -----------------
install_version_1 3
expect "3: version 1 put its local file" test -f "$LOCAL_APPDATA/$NAME/v1-settings.ini"
expect "3: version 2 installs over it" run_setupctl "$STAGE" "$STAGE/progress-v2.txt" --dir "$(winpath "$DIR")" \
  "$(winpath "$T/v2.dll")"
expect "3: the changed file holds version 2" cmp -s "$SRC/v2/changed.txt" "$DIR/changed.txt"
expect "3: the added file is there" cmp -s "$SRC/v2/docs/added.txt" "$DIR/docs/added.txt"
expect_eq "3: nothing set aside is left" "$(cd "$DIR" && find . -name '*.setaside')" ""
expect_eq "3: the registration is version 2's" "$(reg_values HKLM "$GUID" | grep '^DisplayVersion ')" \
  "DisplayVersion REG_SZ 2.0"
for line in "PF docs/dropped.txt" "UL v1-settings.ini" "UL " "PF docs/added.txt" "PF changed.txt"; do
  expect_eq "3: the record lists \"$line\" once" "$(grep -c -x -F "$line" "$DIR/uninstall.info")" 1
done
expect_eq "3: the record lists itself last" "$(tail -n 1 "$DIR/uninstall.info")" "PF uninstall.info"
uninstall_product 3 "$DIR"
expect "3: nothing of either version is left in local application data" test ! -e "$LOCAL_APPDATA/$NAME"
expect "3: the user's own file stays" test -f "$USER_FILE"

# --- 4. version 2 failing half-way over version 1 -------------------------------------------
install_version_1 4
tree "$DIR" > "$STAGE/tree-before"
reg_values HKLM "$GUID" > "$STAGE/key-before"
if run_setupctl "$STAGE" "$STAGE/progress-v2.txt" --dir "$(winpath "$DIR")" "$(winpath "$T/v2-failing.dll")"; then
  fail "4: the failing version 2 reported success"
fi
check_progress "4: no 100 for the failed run" "$STAGE/progress-v2.txt" no
expect "4: percentages were sent before the failure" grep -q . "$STAGE/progress-v2.txt"
expect_eq "4: version 1's files, record and folders are byte for byte as before" "$(tree "$DIR")" \
  "$(cat "$STAGE/tree-before")"
expect_eq "4: version 1's registry values are as before" "$(reg_values HKLM "$GUID")" "$(cat "$STAGE/key-before")"
expect "4: nothing of version 2 is in the documents folder" test ! -e "$DOCUMENTS/$NAME"
uninstall_product 4 "$DIR"
expect "4: version 1's local file is gone" test ! -e "$LOCAL_APPDATA/$NAME"

finish
