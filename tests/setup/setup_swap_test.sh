#!/usr/bin/env bash
# setup.exe's file swapped while it runs: the elevated install reads its payload from the
# copy it made in its clean room, never from setup.exe's path again.
# - the running setup.exe is renamed and another module of the same product (other files,
#   a post-install plug-in) put in its place as soon as its clean room appears: exit 0, the
#   install folder holds exactly the original payload, the swapped module's plug-in never
#   runs, and the installer was given the payload module inside the clean room;
# - the same with the swap made before setup.exe gets to its clean room at all (as soon as
#   its log file appears);
# - either way the setup.exe kept for repairs is the original, byte for byte;
# - the test's control: the swapped module, started itself, installs its own file and runs
#   its plug-in, so the checks above would see a swap that got through.
HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$HERE/wizard_lib.sh"

wizard_session setup_swap
make_product SwapNotes 'Swap Notes' '{3C2B1A09-8F7E-4D6C-9B5A-4E3D2C1B0A01}'
build_setup "$WORK/original.exe" "3=$PRODUCT/app"
# The other module: the same product, another file and a plug-in that leaves a mark when
# its postInstall runs (the hold plug-in creates "<WIZARD_TEST_HOLD>.held" and, the release
# file being there already, returns at once).
mkdir -p "$WORK/swapped-app" "$WORK/plugin"
cp -r "$PRODUCT/app/." "$WORK/swapped-app/"
echo 'from the swapped module' >"$WORK/swapped-app/swapped.txt"
echo 'swapped contents' >"$WORK/swapped-app/wizard-notes.exe"
cp "$BUILD_DIR/tests/hold-plugin/install-plugin.dll" "$WORK/plugin/install-plugin.dll"
build_setup "$WORK/swapped.exe" "3=$WORK/swapped-app" "6=$WORK/plugin"
RELEASE="$WORK/release"
PROGRAM_FILES=$(win_folder %ProgramFiles%)

# swap_run <case> <when: room|log>: setup.exe /S runs from $WORK/<case>/setup.exe; once
# its clean room appears (room) or as soon as its log file does (log), the file is renamed
# and swapped.exe copied to its name. Answers the exit code in EXIT_CODE, the install folder
# in DIR and the log in LOG.
swap_run() {
  local folder="$WORK/$1" when=$2
  rm -rf "$folder" && mkdir -p "$folder"
  cp "$WORK/original.exe" "$folder/setup.exe"
  rm -f "$RELEASE.held" && : >"$RELEASE"
  local dir_win="$PROGRAM_FILES\\Swap Notes $1"
  DIR=$(unix_path "$dir_win")
  LOG="$folder/setup.log"
  local rooms_before
  rooms_before=$(clean_rooms)
  WIZARD_TEST_HOLD=$(winpath "$RELEASE") wine "$PROBE" run-code \
    "\"$(winpath "$folder/setup.exe")\" /S /LOG=$(winpath "$LOG") /NoShortcut /D=$dir_win" \
    >"$folder/exit-code" 2>/dev/null </dev/null &
  local runner=$! swapped=
  while kill -0 "$runner" 2>/dev/null; do
    if [ "$when" = log ]; then
      [ -e "$LOG" ] && swapped=yes
    elif [ "$(clean_rooms)" != "$rooms_before" ]; then
      swapped=yes
    fi
    if [ -n "$swapped" ]; then
      mv "$folder/setup.exe" "$folder/setup-renamed.exe"
      cp "$WORK/swapped.exe" "$folder/setup.exe"
      break
    fi
    sleep 0.005
  done
  wait "$runner" || true
  EXIT_CODE=$(nocr <"$folder/exit-code" | tail -n 1)
  check "$1: the file was swapped while setup.exe ran" test -n "$swapped"
  check "$1: setup.exe's path names the swapped module" cmp -s "$folder/setup.exe" "$WORK/swapped.exe"
}

for when in room log; do
  swap_run "swap-at-$when" "$when"
  check_eq "swap-at-$when: exit 0" "$EXIT_CODE" 0
  check "swap-at-$when: the install holds the original payload" same_tree "$PRODUCT/app" "$DIR"
  check "swap-at-$when: nothing of the swapped module is installed" test ! -e "$DIR/swapped.txt"
  # The file setup.exe holds from its start: the copy kept for repairs is the original's.
  check "swap-at-$when: the setup kept for repairs is the original" cmp -s "$WORK/original.exe" "$DIR/repair-setup.exe"
  check "swap-at-$when: the swapped module's plug-in did not run" test ! -e "$RELEASE.held"
  room=$(nocr <"$LOG" | sed -n 's/^setup: clean room \(.*\)$/\1/p' | head -n 1)
  check "swap-at-$when: the log names the clean room" test -n "$room"
  check "swap-at-$when: the installer was given the payload module in the clean room" \
    grep -q -x -F "setup: payload module $room\\setup-payload.dll" <(nocr <"$LOG")
  check "swap-at-$when: the clean room is gone" test ! -e "$(unix_path "$room")"
  wine "$DIR/uninstall.exe" /S </dev/null >/dev/null 2>&1 || true
  check "swap-at-$when: the quiet uninstall removed the folder" test ! -e "$DIR"
done

rm -f "$RELEASE.held" && : >"$RELEASE"
CONTROL_WIN="$PROGRAM_FILES\\Swap Notes control"
WIZARD_TEST_HOLD=$(winpath "$RELEASE") wine "$WORK/swapped.exe" /S /NoShortcut "/D=$CONTROL_WIN" </dev/null >/dev/null 2>&1 || true
check 'control: the swapped module installs its own file' test -e "$(unix_path "$CONTROL_WIN")/swapped.txt"
check "control: the swapped module's plug-in runs" test -e "$RELEASE.held"
wizard_finish
