#!/usr/bin/env bash
# The silent uninstall as a deployment tool runs it: the quiet command
# "<install dir>\uninstall.exe" /S, waited for, its exit code read. On real installs made by
# the vendor tools and the installer:
#  1. names beginning with ".." ("..env", "app/..cache/x") and an install folder two levels
#     below a folder made for it (recorded as an AP line, as the installer records the
#     folders it creates): exit 0, and right after it nothing recorded is left, the made
#     folder included; a user's own file beside it, and what record lines aimed outside name
#     (RK at another key, AP at a file that is not a desktop link, AP at a folder that holds
#     something, AP at a link to an empty folder), stay;
#  2. two links back to the install folder (and, where bind mounts are allowed, a folder that
#     is the install folder again by identity): the uninstall ends and removes what is
#     recorded;
#  3. a copy of uninstall.exe in a folder without a record, and one with a wrong header:
#     exit 1603, the executable still in place, no private folder left.
# No window of any kind may appear during a silent run (watched under Xvfb).
set -euo pipefail
HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=wine_session.sh
source "$HERE/wine_session.sh"
# A bind mount left by a run that was killed would make the prefix a loop; detach it first.
unmount_below() {
  local target
  while read -r _ target _; do
    target=$(printf '%b' "$target")
    case "$target" in "$1"/*) umount -l "$target" 2>/dev/null || true ;; esac
  done </proc/mounts
}
unmount_below "$BUILD_DIR/test-prefixes/uninstall_silent_e2e"
session_start uninstall_silent_e2e
# shellcheck source=../e2e/e2e_lib.sh
source "$HERE/../e2e/e2e_lib.sh"
# e2e_lib counts failures; here the first one ends the test.
fail() { log "FAIL: $*"; exit 1; }

MOUNTED=
# Lazily: the Wine server may still hold the folder open.
cleanup_mount() { if [ -n "$MOUNTED" ]; then umount -l "$MOUNTED" 2>/dev/null || true; fi; }
# session_end takes the script's status from $?; the unmount must not change it.
end_test() {
  local status=$?
  cleanup_mount
  (exit "$status")
  session_end
}
trap end_test EXIT

T=$BUILD_DIR/test-artifacts/uninstall_silent_e2e/work
rm -rf "$T" && mkdir -p "$T"
GUID='{5A1E7C00-0D0D-4E11-9C11-5A1E7C000001}'
PRODUCT=SilentProduct
DISPLAY_NAME='Silent Product'
NEWCO_WIN='C:\Program Files\NewCo Silent'
DIR_WIN="$NEWCO_WIN\\Product Dir"
NEWCO=$(unix_path "$NEWCO_WIN")
DIR=$(unix_path "$DIR_WIN")
# Where the elevated uninstaller makes its private folders (Wine runs every process elevated).
SYSTEM_TEMP=$(unix_path "${FOLDER_WIN[SYSTEM_TEMP]}")

SRC=$T/src
mkdir -p "$SRC/app/app/..cache" "$SRC/app/bin" "$SRC/local/..cache"
printf 'env\n' >"$SRC/app/..env"
printf 'cache\n' >"$SRC/app/app/..cache/x"
cp "$BIN_DIR/examples/sample-notes.exe" "$SRC/app/bin/main.exe"
printf 'settings\n' >"$SRC/local/..cache/settings.ini"
pack "$T/app.zpk" "$SRC/app"
pack "$T/local.zpk" "$SRC/local"
make_module "$T/setup.dll" 3="$T/app.zpk" 5="$T/local.zpk"
make_stage "$T/stage" "productName = $PRODUCT" "productDisplayName = $DISPLAY_NAME" "productGUID = $GUID" \
  "mainExe = bin\\main.exe" "uninstallExe = uninstall.exe" "displayVersion = 1.0"


# recorded_paths: the Linux paths of every PF, UL and AP line of the record.
recorded_paths() {
  local local_forward
  local_forward=$(forward "${FOLDER_WIN[LOCAL_APPDATA]}")
  tr -d '\r' <"$DIR/uninstall.info" | while IFS= read -r line; do
    case "$line" in
      "PF "*) printf '%s\n' "$DIR/${line#PF }" ;;
      "UL "*) unix_path "$local_forward/$PRODUCT/${line#UL }" ;;
      "AP "*) unix_path "${line#AP }" ;;
    esac
  done
}

QUIET="\"$DIR_WIN\\uninstall.exe\" /S"
# The quiet command as the registration names it, when the installer writes one: it must be
# exactly this form, and it is run as written.
registered_quiet() { reg_values HKLM "$GUID" | sed -n 's/^QuietUninstallString REG_SZ //p'; }

# ---- 1. a round trip with names beginning with "..", and record lines aimed outside -------
install
USERS_OWN="$(dirname "$NEWCO")/users-own-silent.txt"
printf 'mine\n' >"$USERS_OWN"
DOCS=$(unix_path "${FOLDER_WIN[PERSONAL]}")
mkdir -p "$DOCS/kept-folder"
printf 'kept\n' >"$DOCS/kept-folder/inside.txt"
printf 'notes\n' >"$DOCS/notes-silent.txt"
wine reg add 'HKCU\Software\SilentVictim' /v x /t REG_SZ /d y /f >/dev/null 2>&1
# A link to an empty folder elsewhere is not a folder the installer made.
mkdir -p "$T/empty-target"
LINK_TO_EMPTY="$(dirname "$NEWCO")/link-to-empty-silent"
rm -f "$LINK_TO_EMPTY"
ln -s "$T/empty-target" "$LINK_TO_EMPTY"
DOCS_FORWARD=$(forward "${FOLDER_WIN[PERSONAL]}")
PROGRAMS_WIN=${NEWCO_WIN%\\*}
PROGRAMS_FORWARD=$(forward "$PROGRAMS_WIN")
# What the installer records for the folders it made above the install folder, and lines
# that aim at what no install of this product made.
printf '%s\n' "AP $(forward "$NEWCO_WIN")" 'RK HKCU Software\SilentVictim' "AP $DOCS_FORWARD/notes-silent.txt" \
  "AP $DOCS_FORWARD/kept-folder" "AP $PROGRAMS_FORWARD/link-to-empty-silent" >>"$DIR/uninstall.info"
mapfile -t RECORDED < <(recorded_paths)
LOCAL_REAL=$(unix_path "${FOLDER_WIN[LOCAL_APPDATA]}")
for path in "$DIR/..env" "$DIR/app/..cache/x" "$LOCAL_REAL/$PRODUCT/..cache/settings.ini" "$DIR/uninstall.exe"; do
  printf '%s\n' "${RECORDED[@]}" | grep -qxF "$path" || fail "the record does not list $path"
  [ -e "$path" ] || fail "the install lacks $path"
done
wine reg query "HKLM\\$UNINSTALL_PARENT\\$GUID" >/dev/null 2>&1 || fail "the install is not registered"
registered=$(registered_quiet)
[ -z "$registered" ] || [ "$registered" = "$QUIET" ] || fail "QuietUninstallString is [$registered], expected [$QUIET]"

# Started in the install folder: Windows (and Wine) refuse to remove a folder that is some
# process's current directory, so no process of the chain may keep it.
quiet_uninstall round-trip "$QUIET" 0 "$DIR_WIN"
for path in "${RECORDED[@]}"; do
  case "$path" in
    "$DOCS"/* | "$T/empty-target") continue ;;  # the lines aimed outside, checked below
  esac
  [ ! -e "$path" ] || fail "round trip: $path is left right after the uninstall returned: $(ls -AR "$path" 2>/dev/null | tr "\n" " ")"
done
[ ! -e "$DIR" ] || fail "round trip: the install folder is left: $(ls -A "$DIR")"
[ ! -e "$NEWCO" ] || fail "round trip: the folder made for the install is left"
! wine reg query "HKLM\\$UNINSTALL_PARENT\\$GUID" >/dev/null 2>&1 || fail "round trip: the product key is left"
[ -f "$USERS_OWN" ] || fail "round trip: the user's own file was removed"
[ -f "$DOCS/notes-silent.txt" ] || fail "an AP line removed a file that is not a desktop link"
[ -f "$DOCS/kept-folder/inside.txt" ] || fail "an AP line emptied a folder"
wine reg query 'HKCU\Software\SilentVictim' >/dev/null 2>&1 || fail "an RK line removed another key"
[ -L "$LINK_TO_EMPTY" ] && [ -d "$T/empty-target" ] || fail "an AP line removed a link to an empty folder"
rm -f "$LINK_TO_EMPTY"
log "round trip: everything recorded is gone when the uninstaller returns; the user's file and what the outside lines name stay"

copies_running() { [ -n "$(processes_named '^uni[0-9a-f]*[.]tmp$')" ]; }
no_copies_running() { ! copies_running; }
wait_until "the temporary copy has ended" no_copies_running
leftover_copies() { find "$SYSTEM_TEMP" -mindepth 2 -maxdepth 2 \( -iname 'uni*.tmp' -o -iname 'uni*.tmp.parent' \) | grep -q .; }
no_leftover_copies() { ! leftover_copies; }
wait_until "the copy and the moved executable are deleted" no_leftover_copies
pending=$( (wine reg query 'HKLM\System\CurrentControlSet\Control\Session Manager' /v PendingFileRenameOperations \
  2>/dev/null || true) | tr -d '\r' | sed -n 's/^ *PendingFileRenameOperations *REG_MULTI_SZ *//p')
[ -z "$pending" ] || fail "a clean quiet uninstall left a restart pending: $pending"
log "round trip: the copy and the moved executable are deleted; no restart is pending"

# ---- 2. two links back to the install folder -----------------------------------------------
install
ln -s "$DIR" "$DIR/back-link"
ln -s .. "$DIR/app/up-link"
identity=no
mkdir "$DIR/bin/same-folder"
if mount --bind "$DIR" "$DIR/bin/same-folder" 2>/dev/null; then
  MOUNTED="$DIR/bin/same-folder"
  identity=yes
else
  rmdir "$DIR/bin/same-folder"
  log "links: bind mounts are not allowed here; the by-identity case is not shown"
fi
mapfile -t RECORDED < <(recorded_paths)
quiet_uninstall links "$QUIET" 0
for path in "${RECORDED[@]}"; do
  path=${path%/}
  # The folders that hold the links (or the same-folder mount) cannot go, nor the folder made
  # above the install folder (recorded as an AP line, removed only when empty).
  [ "$path" = "$NEWCO" ] || [ "$path" = "$DIR" ] || [ "$path" = "$DIR/bin" ] || [ "$path" = "$DIR/app" ] || [ ! -e "$path" ] ||
    fail "links: $path is left"
done
# Two levels of what is left, entering no link and not the mount (find stops at the loop).
two_levels() {
  local entry inner
  for entry in "$1"/* "$1"/.[!.]* "$1"/..?*; do
    [ -e "$entry" ] || [ -L "$entry" ] || continue
    printf '%s\n' "./${entry#"$1"/}"
    [ -d "$entry" ] && [ ! -L "$entry" ] || continue
    for inner in "$entry"/* "$entry"/.[!.]* "$entry"/..?*; do
      [ -e "$inner" ] || [ -L "$inner" ] || continue
      printf '%s\n' "./${inner#"$1"/}"
    done
  done
}
left=$(two_levels "$DIR" | LC_ALL=C sort | tr '\n' ' ')
expected_left='./app ./app/up-link ./back-link '
[ "$identity" = no ] || expected_left='./app ./app/up-link ./back-link ./bin ./bin/same-folder '
[ "$left" = "$expected_left" ] || fail "links: left in the install folder: [$left], expected [$expected_left]"
log "links: the uninstall ended; only the links (identity case: $identity) and the folders holding them are left"
cleanup_mount
MOUNTED=
rm -rf "$NEWCO"

# ---- 2b. a long install folder: the copy's switches and the folder exceed 259 units together --
LONG_WIN="$NEWCO_WIN\\$(printf 'L%.0s' $(seq 1 $((240 - ${#NEWCO_WIN} - 1))))"
[ ${#LONG_WIN} = 240 ] || fail "long folder: ${#LONG_WIN} units, not 240"
SAVED_WIN=$DIR_WIN SAVED=$DIR
DIR_WIN=$LONG_WIN DIR=$(unix_path "$LONG_WIN")
install
quiet_uninstall long-folder "\"$DIR_WIN\\uninstall.exe\" /S" 0
[ ! -e "$DIR" ] || fail "long folder: the install folder is left: $(ls -A "$DIR" | tr '\n' ' ')"
log "long folder (240 units): exit code 0 and the folder is gone"
DIR_WIN=$SAVED_WIN DIR=$SAVED
rm -rf "$NEWCO"

# ---- 3. nothing to remove --------------------------------------------------------------------
TOOLS_WIN='C:\tools silent'
TOOLS=$(unix_path "$TOOLS_WIN")
mkdir -p "$TOOLS"
cp "$BIN_DIR/uninstall.exe" "$TOOLS/uninstall.exe"
private_folders() {
  find "$SYSTEM_TEMP" -mindepth 1 -maxdepth 1 -type d -regextype egrep -regex '.*/(uninstall-)?[0-9a-f]{16}' | sort
}
before=$(private_folders)
quiet_uninstall no-record "\"$TOOLS_WIN\\uninstall.exe\" /S" 1603
printf 'VERSION-2\nPF keep.txt\n' >"$TOOLS/uninstall.info"
printf 'keep\n' >"$TOOLS/keep.txt"
quiet_uninstall wrong-header "\"$TOOLS_WIN\\uninstall.exe\" /s" 1603
[ -f "$TOOLS/uninstall.exe" ] || fail "a failed silent run lost its executable"
[ -f "$TOOLS/keep.txt" ] || fail "a record with a wrong header removed something"
wait_until "the failed runs' copies have ended" no_copies_running
# (Only new folders count: a sweep may have taken earlier runs' emptied ones meanwhile.)
[ -z "$(comm -13 <(echo "$before") <(private_folders))" ] ||
  fail "a failed run left its private folder: $(comm -13 <(echo "$before") <(private_folders))"
log "nothing to remove: exit code 1603, the executable in place, no private folder left"

log "PASS"
