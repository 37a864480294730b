#!/usr/bin/env bash
# A product of many small files, as a vendor builds it and a package manager installs it:
# a generated tree of MANY_FILES files (default 100,000; about 25 bytes each, 25 per
# folder, folders five levels deep) packed by mksetup --setup, and one of 5,120 files by
# mkpackage --store, while the test's Wine server and every program may hold at most 1,024
# open descriptors; the setup.exe installs it with /S (every file equal to its source, the installer's peak
# private memory at most 96 MiB); the quiet uninstall leaves nothing of it.
set -euo pipefail
HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
FILES=${MANY_FILES:-100000}
# Set before the session starts its Wine server, so the server and every program inherit it.
ulimit -n 1024
# shellcheck source=../uninstall/wine_session.sh
source "$HERE/../uninstall/wine_session.sh"
session_start many_files
export TEST_SCRATCH=${TEST_SCRATCH:-$BUILD_DIR/scratch}
# shellcheck source=e2e_lib.sh
source "$HERE/e2e_lib.sh"

T=$TEST_SCRATCH/many_files
rm -rf "$T"
mkdir -p "$T"
GUID='{6A0E2F4B-1C3D-4E5F-8A9B-0C1D2E3F4A5B}'
KEY="HKLM\\$UNINSTALL_PARENT\\$GUID"

# The limit as the prefix's server holds it.
server_limit=
for pid in $(pgrep -u "$(id -u)" "^wineserver" 2>/dev/null || true); do
  tr '\0' '\n' <"/proc/$pid/environ" 2>/dev/null | grep -q -x -F "WINEPREFIX=$WINEPREFIX" || continue
  server_limit=$(awk '/^Max open files/ { print $4 }' "/proc/$pid/limits")
done
# A server whose environment cannot be read is told by the shell that started it.
if [ -z "$server_limit" ]; then
  log "the prefix's server was not found by its environment; the limit it inherited: $(ulimit -n)"
  server_limit=$(ulimit -n)
fi
expect_eq "the test's Wine server may hold 1,024 descriptors" "$server_limit" 1024

# --- the tree, the product and the one-file setup ---------------------------------------------
python3 "$SOURCE_DIR/tools/bench/gen_small_files.py" "$T/app" --files "$FILES" 2>"$T/generator.log"
mkdir -p "$T/stage"
cat >"$T/stage/install.properties" <<EOF
companyName = ManyCo
companyDisplayName = Many Files Company
productName = ManyFiles
productDisplayName = Many Files
productGUID = $GUID
mainExe = core0/m00.js
uninstallExe = uninstall.exe
displayVersion = 1.0
versionMajor = 1
versionMinor = 0
EOF
start=$SECONDS
set +e
wine "$BIN_DIR/mksetup.exe" --setup "$(winpath "$T/setup.exe")" --properties "$(winpath "$T/stage/install.properties")" \
  "3=$(winpath "$T/app")" >"$ARTIFACTS/mksetup.log" 2>&1 </dev/null
status=$?
set -e
log "mksetup --setup: exit $status after $((SECONDS - start)) s"
expect_eq "mksetup --setup with 1,024 descriptors: exit 0" "$status" 0
expect "mksetup --setup wrote the setup.exe" test -s "$T/setup.exe"
expect_eq "mksetup --setup: no file of the tree failed to be read" \
  "$(nocr <"$ARTIFACTS/mksetup.log" | grep -c 'Error reading file' || true)" 0
[ -s "$T/setup.exe" ] || { finish; exit 1; }
# mkpackage --store held every file's mapping until it was written: the other packing path.
# Five times the descriptor limit in files shows the bound as well as the whole tree does.
python3 "$SOURCE_DIR/tools/bench/gen_small_files.py" "$T/stored" --files 5120 2>>"$T/generator.log"
start=$SECONDS
set +e
wine "$BIN_DIR/mkpackage.exe" --store "$(winpath "$T/stored")" "$(winpath "$T/stored.zepk")" >"$ARTIFACTS/mkpackage.log" 2>&1 \
  </dev/null
status=$?
set -e
log "mkpackage --store: exit $status after $((SECONDS - start)) s"
expect_eq "mkpackage --store with 1,024 descriptors: exit 0" "$status" 0
expect_eq "mkpackage --store: no file of the tree failed to be read" \
  "$(nocr <"$ARTIFACTS/mkpackage.log" | grep -c 'Error reading file' || true)" 0
rm -rf "$T/stored.zepk" "$T/stored"

# --- the silent install, watched for the installer's memory ------------------------------------
DIR_WIN='C:\Program Files\Many Files'
DIR=$(unix_path "$DIR_WIN")
# What the product may touch: its folders, the desktop, the programs folder.
product_places() {
  listing "$(dirname "$DIR")" "$DESKTOP" "$COMMON_APPDATA/ManyFiles" "$LOCAL_APPDATA/ManyFiles" \
    "$DOCUMENTS/ManyFiles"
}
product_places >"$T/before"
start=$SECONDS
read -r code peak < <(wine "$PROBE" run-peak installer.exe "\"$(winpath "$T/setup.exe")\" /S /NoShortcut /D=$DIR_WIN" \
  2>/dev/null </dev/null | nocr)
log "setup.exe /S: exit $code after $((SECONDS - start)) s, installer peak private memory $((peak / 1048576)) MiB ($peak bytes)"
expect_eq "setup.exe /S: exit 0" "$code" 0
expect "the installer was watched" test "$peak" -gt 0
expect "the installer's peak private memory is at most 96 MiB" test "$peak" -le $((96 * 1048576))
expect_eq "every file is installed and equals its source" \
  "$(diff -r "$T/app" "$DIR" 2>&1 | grep -v -x -e "Only in $DIR: uninstall.exe" -e "Only in $DIR: uninstall.info" \
     -e "Only in $DIR: repair-setup.exe" || true)" ''
# Every file and folder of the tree has its line (the record's other lines aside).
nocr <"$DIR/uninstall.info" | sed -n 's/^PF \(..*\)$/\1/p' | LC_ALL=C sort >"$T/recorded"
(cd "$T/app" && find . -mindepth 1 | sed 's|^\./||' | LC_ALL=C sort) >"$T/expected"
expect_eq "the record lists every file and folder of the tree" "$(LC_ALL=C comm -23 "$T/expected" "$T/recorded" | head -5)" ''
expect "the product is registered" wine reg query "$KEY"

# --- the quiet uninstall ------------------------------------------------------------------------
quiet=$(wine reg query "$KEY" /v QuietUninstallString 2>/dev/null | nocr |
        sed -n 's/^ *QuietUninstallString *REG_SZ *//p')
[ -n "$quiet" ] || quiet="\"$DIR_WIN\\uninstall.exe\" /S"
start=$SECONDS
code=$(wine "$PROBE" run-code "$quiet" 2>/dev/null </dev/null | nocr)
log "quiet uninstall: exit $code after $((SECONDS - start)) s"
expect_eq "the quiet uninstall: exit 0" "$code" 0
# The uninstaller may finish removing its own copy after its first process returned.
for _ in $(seq 1 100); do [ -e "$DIR" ] || break; sleep 0.2; done
expect "the install folder is gone" test ! -e "$DIR"
expect "the product key is gone" bash -c "! wine reg query '$KEY' >/dev/null 2>&1"
expect_eq "the product's places are as before the install" "$(product_places)" "$(cat "$T/before")"
rm -rf "$T"
finish
