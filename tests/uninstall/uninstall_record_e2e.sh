#!/usr/bin/env bash
# What an uninstall acts on, on real installs made by the vendor tools and the installer and
# removed by the quiet command "<install dir>\uninstall.exe" /S as a deployment tool runs it:
#  1. a record cut short in the middle of a line, and one cut at a line's end: exit 1603,
#     every installed file, the record, the uninstaller, the per-user file, the shortcut and
#     the key in place; the interactive form shows "Missing Info File", as for any record
#     that cannot be used; the whole record then
#     uninstalls;
#  2. folders that were in the install folder before the install (keepme, keep2\sub, and
#     keep2 holding a file of the payload) are not recorded and survive the uninstall; the
#     install folder itself, which was there too, stays; everything installed goes;
#  3. a stray copy (uninstall.exe and uninstall.info copied to a backup folder and run there
#     with /S): exit 0, it removes its own two files and nothing of the installed product,
#     which stays registered and whole (files, per-user file, shortcut, key);
#  4. a recorded folder replaced by a link to a folder elsewhere holding files of the
#     recorded names: they survive (removal follows no link), the rest goes.
# The payload holds enough files (over a hundred) that the uninstaller removes them on
# several threads, so that every case holds for that removal too.
# No window may appear during a silent run (watched under Xvfb).
set -euo pipefail
HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=wine_session.sh
source "$HERE/wine_session.sh"
session_start uninstall_record_e2e
# shellcheck source=../e2e/e2e_lib.sh
source "$HERE/../e2e/e2e_lib.sh"
# e2e_lib counts failures; here the first one ends the test.
fail() { log "FAIL: $*"; exit 1; }

T=$BUILD_DIR/test-artifacts/uninstall_record_e2e/work
rm -rf "$T" && mkdir -p "$T"
GUID='{5A1E7C00-0D0D-4E11-9C11-5A1E7C000031}'
PRODUCT=RecordProduct
DISPLAY_NAME='Record Product'
DIR_WIN='C:\Program Files\Record Product'
DIR=$(unix_path "$DIR_WIN")
LOCAL=$(unix_path "${FOLDER_WIN[LOCAL_APPDATA]}")/$PRODUCT
LINK=$(unix_path "${FOLDER_WIN[DESKTOP]}")/$DISPLAY_NAME.lnk
KEY="HKLM\\$UNINSTALL_PARENT\\$GUID"

SRC=$T/src
mkdir -p "$SRC/app/bin" "$SRC/app/keep2" "$SRC/local"
cp "$BIN_DIR/examples/sample-notes.exe" "$SRC/app/bin/main.exe"
printf 'readme\n' >"$SRC/app/readme.txt"
printf 'payload in a folder that was there\n' >"$SRC/app/keep2/file.txt"
printf 'settings\n' >"$SRC/local/settings.ini"
mkdir -p "$SRC/app/bin/parts" "$SRC/app/lib/a/b"
for n in $(seq 1 60); do
  printf 'part %s\n' "$n" >"$SRC/app/bin/parts/p$n.dat"
  printf 'lib %s\n' "$n" >"$SRC/app/lib/a/b/l$n.txt"
done
pack "$T/app.zpk" "$SRC/app"
pack "$T/local.zpk" "$SRC/local"
make_module "$T/setup.dll" 3="$T/app.zpk" 5="$T/local.zpk"
make_stage "$T/stage" "productName = $PRODUCT" "productDisplayName = $DISPLAY_NAME" "productGUID = $GUID" \
  "mainExe = bin\\main.exe" "uninstallExe = uninstall.exe" "displayVersion = 1.0"

registered() { wine reg query "$KEY" /v InstallLocation 2>/dev/null | nocr | sed -n 's/^ *InstallLocation *REG_SZ *//p'; }
# The product as installed: every file and folder with its content, the per-user file and
# the shortcut, and the key's values.
product_state() { listing "$DIR" "$LOCAL" "$LINK"; reg_values HKLM "$GUID"; }
QUIET="\"$DIR_WIN\\uninstall.exe\" /S"

# ---- 1. a record cut short -----------------------------------------------------------------
install
cp "$DIR/uninstall.info" "$T/whole.info"
size=$(stat -c %s "$T/whole.info")
before=$(product_state)
# In the middle of a line, as a disk error or a copy that stopped leaves it.
head -c $((size / 2)) "$T/whole.info" >"$DIR/uninstall.info"
[ "$(tail -c 1 "$DIR/uninstall.info" | od -An -c | tr -d ' ')" != '\n' ] || fail "the cut record ends a line"
cut_state=$(product_state)
quiet_uninstall cut-mid-line "$QUIET" 1603
[ "$(product_state)" = "$cut_state" ] || fail "cut mid-line: something changed: $(diff <(echo "$cut_state") <(product_state) || true)"
# At the end of a line: only the record's own last line is missing.
head -n -1 "$T/whole.info" >"$DIR/uninstall.info"
cut_state=$(product_state)
quiet_uninstall cut-at-line-end "$QUIET" 1603
[ "$(product_state)" = "$cut_state" ] || fail "cut at a line end: something changed"
log "a record cut short: exit code 1603, files, record, uninstaller, per-user file, shortcut and key in place"

# The interactive form, as the list of installed programs starts it, says why.
launch "\"$DIR_WIN\\uninstall.exe\"" &
runner=$!
window=$(wait_window 'Missing Info File')
screenshot incomplete-record
text=$(dialog_text 'Missing Info File')
box_open() { xdotool search --onlyvisible --name '^Missing Info File$' >/dev/null 2>&1; }
# The key may come before the box has the focus; pressed again until the box is gone.
for _ in 1 2 3 4 5; do
  box_open || break
  answer "$window" Return
  sleep 1
done
! box_open || fail "incomplete record: the box does not close"
wait "$runner" || true
no_copies() { [ -z "$(processes_named '^uni[0-9a-f]*[.]tmp$')" ]; }
wait_until "the temporary copy has ended" no_copies
expected=$(printf 'Unable to find uninstall file:\n\n%s\\uninstall.info\n\nYou will need to manually uninstall this program.' "$DIR_WIN")
[ "$text" = "$expected" ] || fail "incomplete record: box text [$text], expected [$expected]"
[ "$(product_state)" = "$cut_state" ] || fail "incomplete record, interactive: something changed"
log "a record cut short, interactive: the [Missing Info File] box, as for any record that cannot be used; nothing removed"

cp "$T/whole.info" "$DIR/uninstall.info"
[ "$(product_state)" = "$before" ] || fail "the restored record differs from the installed state"
quiet_uninstall whole-again "$QUIET" 0
[ ! -e "$DIR" ] && [ ! -e "$LOCAL" ] && [ ! -e "$LINK" ] && [ -z "$(registered)" ] ||
  fail "the whole record did not uninstall everything"
log "the whole record then uninstalls everything"

# ---- 2. folders that were there before the install -----------------------------------------
mkdir -p "$DIR/keepme" "$DIR/keep2/sub"
install
record=$(nocr <"$DIR/uninstall.info")
for line in 'PF ' 'PF keepme' 'PF keep2' 'PF keep2/sub'; do
  ! printf '%s\n' "$record" | grep -qxF "$line" || fail "pre-existing folders: the record lists [$line]"
done
printf '%s\n' "$record" | grep -qxF 'PF keep2/file.txt' || fail "pre-existing folders: the payload's file is not recorded"
quiet_uninstall pre-existing "$QUIET" 0
left=$(cd "$DIR" && find . | LC_ALL=C sort | tr '\n' ' ')
[ "$left" = ". ./keep2 ./keep2/sub ./keepme " ] || fail "pre-existing folders: left in the install folder: [$left]"
[ ! -e "$LOCAL" ] && [ ! -e "$LINK" ] || fail "pre-existing folders: the per-user folder or the shortcut is left"
[ -z "$(registered)" ] || fail "pre-existing folders: the key is left"
log "pre-existing folders: keepme, keep2\\sub and keep2 survive, empty; everything installed is gone"
rm -rf "$DIR"

# ---- 3. a stray copy -----------------------------------------------------------------------
install
BACKUP_WIN='C:\Backup\Record Product'
BACKUP=$(unix_path "$BACKUP_WIN")
mkdir -p "$BACKUP"
cp "$DIR/uninstall.exe" "$DIR/uninstall.info" "$BACKUP/"
before=$(product_state)
[ "$(registered)" = "$DIR_WIN" ] || fail "stray copy: InstallLocation is [$(registered)]"
quiet_uninstall stray-copy "\"$BACKUP_WIN\\uninstall.exe\" /S" 0
[ "$(product_state)" = "$before" ] || fail "stray copy: the installed product changed: $(diff <(echo "$before") <(product_state) || true)"
[ -z "$(ls -A "$BACKUP")" ] || fail "stray copy: left in the backup folder: $(ls -A "$BACKUP")"
wine uninstaller --list 2>/dev/null | nocr | grep -qF "$DISPLAY_NAME" || fail "stray copy: the product is not listed as installed"
log "stray copy: exit 0, its own two files gone; the product stays registered and whole"
quiet_uninstall after-stray "$QUIET" 0
[ ! -e "$DIR" ] && [ -z "$(registered)" ] || fail "after the stray copy, the product did not uninstall"
rm -rf "$(dirname "$BACKUP")"

# ---- 4. a recorded folder turned into a link -------------------------------------------------
install
OUTSIDE=$T/outside
mkdir -p "$OUTSIDE"
cp -r "$DIR/bin/." "$OUTSIDE/"
printf 'not the product'"'"'s\n' >"$OUTSIDE/main.exe"
outside=$(cd "$OUTSIDE" && find . | LC_ALL=C sort)
[ "$(printf '%s\n' "$outside" | grep -c '^./parts/p')" = 60 ] || fail "linked folder: the copy behind the link is not whole"
rm -rf "$DIR/bin"
ln -s "$OUTSIDE" "$DIR/bin"
quiet_uninstall linked-folder "$QUIET" 0
[ "$(cat "$OUTSIDE/main.exe")" = "not the product's" ] || fail "linked folder: the file behind the link was removed"
[ "$(cd "$OUTSIDE" && find . | LC_ALL=C sort)" = "$outside" ] || fail "linked folder: files behind the link were removed"
[ ! -e "$DIR/lib" ] || fail "linked folder: the product's other folders are left"
[ ! -e "$DIR/readme.txt" ] && [ ! -e "$LOCAL" ] && [ -z "$(registered)" ] || fail "linked folder: the rest is not removed"
log "a recorded folder turned into a link: the file behind it survives, the rest goes"
# The install folder stays too (it held the link); the next case installs into a new one.
rm -rf "$DIR"

# ---- 5. the person's settings survive an upgrade ---------------------------------------------
# version <n>: a module of the product whose files say which version wrote them.
version() {
  local n=$1 src=$T/v$1
  rm -rf "$src" && mkdir -p "$src/app/bin" "$src/local"
  cp "$BIN_DIR/examples/sample-notes.exe" "$src/app/bin/main.exe"
  printf 'readme %s\n' "$n" >"$src/app/readme.txt"
  printf 'default settings %s\n' "$n" >"$src/local/settings.ini"
  printf 'other %s\n' "$n" >"$src/local/other.ini"
  pack "$T/v$n-app.zpk" "$src/app"
  pack "$T/v$n-local.zpk" "$src/local"
  make_module "$T/v$n.dll" 3="$T/v$n-app.zpk" 5="$T/v$n-local.zpk"
}
install_version() {
  run_setupctl "$T/stage" "$T/progress.txt" --dir "$DIR_WIN" --installer-log "$(winpath "$T/v$1.log")" \
    "$(winpath "$T/v$1.dll")" || { cat "$T/stage/setupctl.log" >&2; fail "version $1 did not install"; }
}
for n in 1 2 3; do version "$n"; done
install_version 1
grep -q '^ST UL [0-9A-F]\{16\} settings.ini$' <(nocr <"$DIR/uninstall.info") || fail "settings: the record keeps no time stamp"
printf 'my own settings\n' >"$LOCAL/settings.ini"
install_version 2
[ "$(cat "$LOCAL/settings.ini")" = 'my own settings' ] || fail "settings: the upgrade wrote over the person's file"
[ "$(cat "$LOCAL/other.ini")" = 'other 2' ] || fail "settings: an unchanged per-user file was not replaced"
[ "$(cat "$DIR/readme.txt")" = 'readme 2' ] || fail "settings: the install folder's file was not replaced"
grep -qF "Kept, changed since the earlier install: ${FOLDER_WIN[LOCAL_APPDATA]}\\$PRODUCT\\settings.ini" <(nocr <"$T/v2.log") ||
  fail "settings: the installer's log does not say the file was kept: $(nocr <"$T/v2.log" | grep -i kept || true)"
[ -z "$(find "$LOCAL" -name '*.setaside')" ] || fail "settings: set-aside files are left"
install_version 3
[ "$(cat "$LOCAL/settings.ini")" = 'my own settings' ] || fail "settings: a further upgrade wrote over the person's file"
[ "$(cat "$LOCAL/other.ini")" = 'other 3' ] || fail "settings: the further upgrade did not replace the unchanged file"
log "a changed per-user settings file survives two upgrades (logged); the unchanged one and the install folder's files are replaced"
quiet_uninstall settings "$QUIET" 0
[ ! -e "$DIR" ] && [ ! -e "$LOCAL" ] && [ -z "$(registered)" ] || fail "settings: the uninstall left something"

log "PASS"
