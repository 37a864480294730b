#!/usr/bin/env bash
# Installs at the edges: a product without productName (the user's temporary folder and
# the known folders themselves are never deleted), a module without package archives, a
# stage without the uninstaller, a plug-in without "postInstall", a temporary folder left
# over by an earlier run, a desktop link that already exists, a hard-linked file in the
# place of the uninstaller copy or the desktop link, a controller that hands the
# installer a pipe as its standard output without reading it, and a plug-in with a DLL of
# its own.
source "$(dirname "${BASH_SOURCE[0]}")/e2e_lib.sh"

T=$TEST_SCRATCH/install_edges
rm -rf "$T"
mkdir -p "$T"

GUIDS=()
LOCAL_FILE=e2e-edges-local-5c1f.ini
SENTINEL=e2e-edges-sentinel-5c1f.txt
cleanup() {
  local guid
  for guid in "${GUIDS[@]}"; do reg_delete HKLM "$guid"; done
  rm -f "$LOCAL_APPDATA/$LOCAL_FILE" "$TEMP_DIR/$SENTINEL" "$DESKTOP/E2E Edges Link.lnk" "$DESKTOP/E2E Edges Linked.lnk"
  rm -rf "$TEMP_DIR/E2EEdgesLeftover"
}
trap cleanup EXIT

SRC=$T/src
mkdir -p "$SRC"/app/docs "$SRC"/local "$SRC"/temp "$SRC"/temp-noexport "$SRC"/nine
echo "read me" > "$SRC/app/README.txt"
echo "a guide" > "$SRC/app/docs/guide.txt"
cp "$BIN_DIR/examples/sample-notes.exe" "$SRC/app/main.exe"
echo "straight into the folder" > "$SRC/local/$LOCAL_FILE"
cp "$BIN_DIR/test-plugin/install-plugin.dll" "$SRC/temp/install-plugin.dll"
echo "temporary" > "$SRC/temp/temp-note.txt"
cp "$BIN_DIR/test-plugin-noexport/install-plugin.dll" "$SRC/temp-noexport/install-plugin.dll"
echo "nine" > "$SRC/nine/nine.txt"
for name in app local temp temp-noexport nine; do pack "$T/$name.zepk" "$SRC/$name"; done
make_module "$T/nameless.dll" 3="$T/app.zepk" 5="$T/local.zepk" 6="$T/temp.zepk"
make_module "$T/nameless-bad.dll" 3="$T/app.zepk" 5="$T/local.zepk" 6="$T/temp.zepk" 9="$T/nine.zepk"
make_module "$T/empty.dll"
make_module "$T/app.dll" 3="$T/app.zepk"
make_module "$T/noexport.dll" 3="$T/app.zepk" 6="$T/temp-noexport.zepk"
make_module "$T/leftover.dll" 3="$T/app.zepk" 6="$T/temp.zepk"

# stage_for <number> [extra lines...]: a product of its own; sets GUID, STAGE and DIR.
stage_for() {
  local number=$1
  shift
  GUID=$(printf '{E2E3E%03d-ED6E-4C0D-9E2E-00000000%04d}' "$number" "$number")
  GUIDS+=("$GUID")
  reg_delete HKLM "$GUID"
  STAGE=$T/stage$number
  DIR=$T/inst$number
  make_stage "$STAGE" "productGUID = $GUID" "mainExe = main.exe" "uninstallExe = uninstall.exe" "$@"
}

temp_run_folders() { (cd "$TEMP_DIR" && ls -d ins*.tmp 2>/dev/null | LC_ALL=C sort) || true; }

# --- no productName: a folder of the run's own in the temporary folder ---------------------
echo "must survive" > "$TEMP_DIR/$SENTINEL"
stage_for 1 "productDisplayName = E2E Edges Nameless"
runs_before=$(temp_run_folders)
expect "nameless: setupctl reports success" run_setupctl "$STAGE" "$STAGE/progress.txt" \
  --dir "$(winpath "$DIR")" "$(winpath "$T/nameless.dll")"
expect "nameless: the temporary folder itself is still there, with what it held" test -f "$TEMP_DIR/$SENTINEL"
expect_eq "nameless: the run's own temporary folder is gone" "$(temp_run_folders)" "$runs_before"
plugin_line=$(grep '^postInstall' "$STAGE/plugin-ran.txt" | nocr)
if [ "$ELEVATED" = 1 ]; then
  check_plugin_folder "nameless" "$STAGE" ""
else
  expect "nameless: the plug-in ran from a folder made for the run: $plugin_line" \
    grep -q -E "^postInstall key=HKLM record=absent leftover=absent apartment=sta module=${FOLDER_WIN[TEMP]//\\/\\\\}\\\\ins[0-9A-Fa-f]+\\.tmp\\\\install-plugin\\.dll$" \
    <<< "$plugin_line"
fi
expect "nameless: kind 5 lands in the local application data folder itself" test -f "$LOCAL_APPDATA/$LOCAL_FILE"
expect_eq "nameless: the record names no product and lists the file below that folder" \
  "$(grep -E '^(PRODUCT|UL)' "$DIR/uninstall.info")" "PRODUCT 
UL $LOCAL_FILE"
rm -f "$LOCAL_APPDATA/$LOCAL_FILE"

# The same product failing after its archives: neither folder it used is deleted.
stage_for 2 "productName =" "productDisplayName = E2E Edges Nameless Failing"
runs_before=$(temp_run_folders)
if run_setupctl "$STAGE" "$STAGE/progress.txt" --dir "$(winpath "$DIR")" "$(winpath "$T/nameless-bad.dll")"; then
  fail "nameless, failing: setupctl reported success"
fi
expect "nameless, failing: the temporary folder itself is still there" test -f "$TEMP_DIR/$SENTINEL"
expect "nameless, failing: the local application data folder is still there" test -d "$LOCAL_APPDATA"
expect "nameless, failing: the file unpacked into it is gone" test ! -e "$LOCAL_APPDATA/$LOCAL_FILE"
expect_eq "nameless, failing: the run's own temporary folder is gone" "$(temp_run_folders)" "$runs_before"
expect "nameless, failing: the install directory is gone" test ! -e "$DIR"
expect_eq "nameless, failing: nothing registered" "$(reg_values HKLM "$GUID")" absent

# --- a module without package archives: the final steps run and 100 is sent ----------------
stage_for 3 "productName = E2EEdgesEmpty" "productDisplayName = E2E Edges Empty"
mkdir -p "$DIR"
expect "empty module: setupctl reports success" run_setupctl "$STAGE" "$STAGE/progress.txt" \
  --dir "$(winpath "$DIR")" "$(winpath "$T/empty.dll")"
check_progress "empty module: the only value is the final 100" "$STAGE/progress.txt" yes
expect_eq "empty module: the record holds the final steps only" "$(cat "$DIR/uninstall.info")" "VERSION-1
GUID $GUID
PRODUCT E2EEdgesEmpty
NAME E2E Edges Empty
PF uninstall.exe
RK HKLM $UNINSTALL_PARENT\\$GUID
PF uninstall.info"
expect_eq "empty module: the estimated size is 0" "$(reg_values HKLM "$GUID" | grep EstimatedSize)" \
  "EstimatedSize REG_DWORD 0x0"

# --- no uninstaller in the current directory: no copy, no line, registered all the same ----
stage_for 4 "productName = E2EEdgesNoUninstaller" "productDisplayName = E2E Edges No Uninstaller"
rm "$STAGE/uninstall.exe"
expect "no uninstaller: setupctl reports success" run_setupctl "$STAGE" "$STAGE/progress.txt" \
  --dir "$(winpath "$DIR")" "$(winpath "$T/app.dll")"
expect "no uninstaller: no copy in the install directory" test ! -e "$DIR/uninstall.exe"
expect "no uninstaller: no line for it" bash -c "! grep -q '^PF uninstall.exe$' '$DIR/uninstall.info'"
expect_eq "no uninstaller: the registration still names it" "$(reg_values HKLM "$GUID" | grep "^UninstallString ")" \
  "UninstallString REG_SZ \"$(winpath "$DIR")\\uninstall.exe\""

# --- a plug-in without "postInstall": loaded and freed, nothing called, install succeeds ---
stage_for 5 "productName = E2EEdgesNoExport" "productDisplayName = E2E Edges No Export"
expect "plug-in without export: setupctl reports success" run_setupctl "$STAGE" "$STAGE/progress.txt" \
  --dir "$(winpath "$DIR")" "$(winpath "$T/noexport.dll")"
expect_eq "plug-in without export: loaded and freed, never called" "$(nocr < "$STAGE/plugin-ran.txt")" "attach
detach"

# --- a temporary folder left by an earlier run goes before anything is unpacked (an
# --- elevated run uses a new private folder instead and leaves the user's alone); a link
# --- of the same name on the desktop is replaced and recorded ----------------------------
stage_for 6 "productName = E2EEdgesLeftover" "productDisplayName = E2E Edges Link"
mkdir -p "$TEMP_DIR/E2EEdgesLeftover"
echo "from an earlier run" > "$TEMP_DIR/E2EEdgesLeftover/leftover.txt"
echo "not a link" > "$DESKTOP/E2E Edges Link.lnk"
expect "left-overs: setupctl reports success" run_setupctl "$STAGE" "$STAGE/progress.txt" \
  --dir "$(winpath "$DIR")" --shortcut "$(winpath "$T/leftover.dll")"
expect "left-overs: the plug-in found no left-over beside it" grep -q 'leftover=absent' "$STAGE/plugin-ran.txt"
if [ "$ELEVATED" = 1 ]; then
  check_plugin_folder "left-overs" "$STAGE" ""
  expect "left-overs: the user's temporary folder of the product is not the elevated run's" \
    test -f "$TEMP_DIR/E2EEdgesLeftover/leftover.txt"
else
  expect "left-overs: the temporary folder is gone" test ! -e "$TEMP_DIR/E2EEdgesLeftover"
fi
expect_eq "left-overs: the existing link was replaced by the product's" \
  "$(wine "$BIN_DIR/showlink.exe" "$(winpath "$DESKTOP/E2E Edges Link.lnk")" | nocr)" "target: $(winpath "$DIR")\\main.exe
description: E2E Edges Link"
expect "left-overs: the link is recorded" grep -q -F "AP $(forward "${FOLDER_WIN[DESKTOP]}")/E2E Edges Link.lnk" "$DIR/uninstall.info"

# --- a second name of a file elsewhere (a hard link) in the place of the uninstaller copy
# --- and of the desktop link: neither is written through, the log says so. (Wine reports
# --- no reparse point for a symbolic link to a file, so a hard link is what it can show.)
stage_for 11 "productName = E2EEdgesLinked" "productDisplayName = E2E Edges Linked"
OUTSIDE=$T/outside
mkdir -p "$OUTSIDE" "$DIR"
echo "not the uninstaller" > "$OUTSIDE/uninstall.exe"
echo "not a shortcut" > "$OUTSIDE/shortcut.lnk"
ln "$OUTSIDE/uninstall.exe" "$DIR/uninstall.exe"
ln "$OUTSIDE/shortcut.lnk" "$DESKTOP/E2E Edges Linked.lnk"
expect "linked: setupctl reports success" run_setupctl "$STAGE" "$STAGE/progress.txt" \
  --dir "$(winpath "$DIR")" --shortcut --installer-log "$(winpath "$STAGE/installer.log")" "$(winpath "$T/app.dll")"
expect_eq "linked: the file behind the uninstaller's link is untouched" "$(cat "$OUTSIDE/uninstall.exe")" "not the uninstaller"
expect_eq "linked: the file behind the desktop link is untouched" "$(cat "$OUTSIDE/shortcut.lnk")" "not a shortcut"
expect "linked: the log names the uninstaller's place" grep -q -F -x \
  "Uninstaller not copied - $(winpath "$DIR")\\uninstall.exe" <(nocr < "$STAGE/installer.log")
expect "linked: the log names the shortcut's place" grep -q -F -x \
  "Shortcut not created: a link or a file with other names is in its place - ${FOLDER_WIN[DESKTOP]}\\E2E Edges Linked.lnk" \
  <(nocr < "$STAGE/installer.log")
expect "linked: neither is recorded" bash -c "! grep -q -e 'uninstall.exe' -e 'Linked.lnk' '$DIR/uninstall.info'"
rm -f "$DESKTOP/E2E Edges Linked.lnk"

# --- a pipe as standard output, read only after the installer exits: the installer's
# --- per-entry lines must not fill it and block the install -----------------------------
stage_for 7 "productName = E2EEdgesPipe" "productDisplayName = E2E Edges Pipe"
mkdir -p "$SRC/many"
# About 90 bytes of "Unpacking - ..." per entry: far more than any pipe buffer holds.
for i in $(seq 1 800); do
  mkdir "$SRC/many/a-folder-with-a-long-name-so-that-each-line-of-output-is-long-$i"
done
pack "$T/many.zepk" "$SRC/many"
# A console tool piped into another (here: into cat) still prints its line per entry.
expect_eq "mkpackage piped into another program prints one line per entry" \
  "$(wine "$BIN_DIR/mkpackage.exe" "$(winpath "$SRC/many")" "$(winpath "$T/many-again.zepk")" 2>/dev/null | cat |
     grep -c '<DIR>')" 801
make_module "$T/many.dll" 3="$T/many.zepk"
expect "pipe as standard output: the controller receives the final 100" run_rawctl "$STAGE" "$STAGE/values" \
  --stdout-pipe "$BIN_DIR/installer.exe" "$(winpath "$DIR")" 32 0 "$(winpath "$T/many.dll")"
expect_eq "pipe as standard output: nothing was written into the pipe" \
  "$(grep -o '[0-9]* bytes of installer output' "$STAGE/rawctl.log")" "0 bytes of installer output"
expect "pipe as standard output: the payload is installed" \
  test -d "$DIR/a-folder-with-a-long-name-so-that-each-line-of-output-is-long-800"
# A disk file as standard output (setupctl --installer-log) gets every line.
stage_for 10 "productName = E2EEdgesLog" "productDisplayName = E2E Edges Log"
expect "log file as standard output: setupctl reports success" run_setupctl "$STAGE" "$STAGE/progress.txt" \
  --dir "$(winpath "$DIR")" --installer-log "$(winpath "$STAGE/installer.log")" "$(winpath "$T/many.dll")"
expect_eq "log file as standard output: one line per entry" \
  "$(grep -c '^Unpacking - a-folder-with-a-long-name' "$STAGE/installer.log")" 800

# --- a plug-in that imports a DLL of its own: found beside it in the temporary folder, and
# --- never in the current directory or on PATH -------------------------------------------
mkdir -p "$SRC/temp-dependent" "$SRC/temp-dependent-alone" "$T/on-path"
cp "$BIN_DIR/test-plugin-dependent/install-plugin.dll" "$BIN_DIR/test-plugin-dependent/plugin-helper.dll" \
  "$SRC/temp-dependent/"
cp "$BIN_DIR/test-plugin-dependent/install-plugin.dll" "$SRC/temp-dependent-alone/"
cp "$BIN_DIR/test-plugin-dependent/plugin-helper.dll" "$T/on-path/"
pack "$T/temp-dependent.zepk" "$SRC/temp-dependent"
pack "$T/temp-dependent-alone.zepk" "$SRC/temp-dependent-alone"
make_module "$T/dependent.dll" 3="$T/app.zepk" 6="$T/temp-dependent.zepk"
make_module "$T/dependent-alone.dll" 3="$T/app.zepk" 6="$T/temp-dependent-alone.zepk"

stage_for 8 "productName = E2EEdgesDependent" "productDisplayName = E2E Edges Dependent"
expect "dependent plug-in: setupctl reports success" run_setupctl "$STAGE" "$STAGE/progress.txt" \
  --dir "$(winpath "$DIR")" "$(winpath "$T/dependent.dll")"
expect "dependent plug-in: it ran with the helper beside it" grep -q ' helper=loaded$' "$STAGE/plugin-ran.txt"

stage_for 9 "productName = E2EEdgesDependentAlone" "productDisplayName = E2E Edges Dependent Alone"
cp "$BIN_DIR/test-plugin-dependent/plugin-helper.dll" "$STAGE/"
export WINEPATH
WINEPATH=$(winpath "$T/on-path")
expect "helper only on PATH and in the current directory: setupctl reports success" \
  run_setupctl "$STAGE" "$STAGE/progress.txt" --dir "$(winpath "$DIR")" "$(winpath "$T/dependent-alone.dll")"
unset WINEPATH
expect_eq "helper only on PATH and in the current directory: the plug-in is never loaded" \
  "$(cat "$STAGE/plugin-ran.txt" 2>/dev/null || true)" ""

finish
