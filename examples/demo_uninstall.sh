#!/usr/bin/env bash
# The demo's uninstall half: shows what is installed, starts the product's uninstaller the way
# the list of installed programs does (its registered UninstallString), answers the
# confirmation under Xvfb as a person would, and shows that the files, the install record,
# the shortcut, the Uninstall key and the uninstaller's temporary copy are all gone.
#
# Input (from demo_install.sh): WINEPREFIX, BIN_DIR, INSTALL_DIR_WIN (the install directory
# as a Windows path), INSTALL_DIR (the same as a Linux path), PRODUCT_GUID; taken from
# build/demo/demo.env when INSTALL_DIR is not in the environment.
# The prefix's Wine server is restarted so that its desktop runs on this script's display.
#
#   demo_uninstall.sh --self-test   makes a hand-made install in a fresh prefix of its own
#                                   first (no installer needed) and runs the same steps.
set -euo pipefail
HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
ROOT=$(cd "$HERE/.." && pwd)
BIN_DIR=${BIN_DIR:-$ROOT/build/bin}
BUILD_DIR=$(cd "$BIN_DIR/.." && pwd)
export WINEDEBUG=-all
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree=;mshtml=}"

SELF_TEST=
[ "${1:-}" = --self-test ] && SELF_TEST=1

say() { printf '==> %s\n' "$*" >&2; }
fail() { printf '!!! %s\n' "$*" >&2; exit 1; }

# shellcheck source=SCRIPTDIR/../tests/support/x_display.sh
source "$HERE/../tests/support/x_display.sh"
OWN_PREFIX=
finish() {
  local status=$?
  if [ -n "$OWN_PREFIX" ]; then WINEPREFIX=$OWN_PREFIX wineserver -k 2>/dev/null || true; fi
  stop_xvfb
  exit $status
}
trap finish EXIT

unix_path() { realpath -m "$(winepath -u "$1" 2>/dev/null | tr -d '\r')"; }
reg_value() {  # <key> <value name>: the data of a REG_SZ value, or nothing
  wine reg query "$1" /v "$2" 2>/dev/null | tr -d '\r' | sed -n "s/^[[:space:]]*$2[[:space:]]*REG_SZ[[:space:]]*//p"
}
shell_folder() { reg_value 'HKCU\Software\Microsoft\Windows\CurrentVersion\Explorer\Shell Folders' "$1"; }

# The hand-made install of the self-test: what an installer leaves behind.
make_hand_made_install() {
  export WINEPREFIX="$BUILD_DIR/test-prefixes/demo_uninstall_selftest"
  OWN_PREFIX=$WINEPREFIX
  rm -rf "$WINEPREFIX" && mkdir -p "$(dirname "$WINEPREFIX")"
  # No desktop integration: the fake shortcut must not reach the real home folder.
  export WINEDLLOVERRIDES="mscoree=;mshtml=;winemenubuilder.exe=d"
  say "self-test: creating the Wine prefix $WINEPREFIX"
  wineserver -p >/dev/null 2>&1 </dev/null || true
  wineboot -i >/dev/null 2>&1 </dev/null || true
  # Wine links Desktop and friends to the Unix home folder; give the prefix real folders.
  local link
  for link in "$WINEPREFIX"/drive_c/users/*/*; do
    if [ -L "$link" ]; then rm "$link" && mkdir "$link"; fi
  done
  PRODUCT_GUID='{2B7D9E10-5C3A-4F8B-A6E1-DE40D3E0F002}'
  INSTALL_DIR_WIN='C:\Program Files\Demo Product'
  INSTALL_DIR=$(unix_path "$INSTALL_DIR_WIN")
  local desktop local_data
  desktop=$(shell_folder Desktop)
  local_data=$(shell_folder 'Local AppData')
  [ -n "$desktop" ] && [ -n "$local_data" ] || fail "self-test: cannot resolve the shell folders"
  mkdir -p "$INSTALL_DIR/bin" "$INSTALL_DIR/data/empty" "$(unix_path "$local_data")/DemoProduct" \
           "$(unix_path "$desktop")"
  printf 'demo program\n' >"$INSTALL_DIR/bin/demo.exe"
  printf 'read me\n' >"$INSTALL_DIR/readme.txt"
  printf '[demo]\n' >"$(unix_path "$local_data")/DemoProduct/settings.ini"
  printf 'not a real shell link\n' >"$(unix_path "$desktop")/Demo Product.lnk"
  cp "$BIN_DIR/uninstall.exe" "$INSTALL_DIR/uninstall.exe"
  local key="SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\$PRODUCT_GUID"
  # "PF " first: the installer lists the install folder when it made it, as here.
  printf '%s\n' VERSION-1 "GUID $PRODUCT_GUID" 'PRODUCT DemoProduct' 'NAME Demo Product' 'PF ' 'PF bin' \
    'PF bin/demo.exe' 'PF readme.txt' 'PF data' 'PF data/empty' 'UL settings.ini' 'PF uninstall.exe' \
    "RK HKLM $key" "AP ${desktop//\\//}/Demo Product.lnk" 'PF uninstall.info' >"$INSTALL_DIR/uninstall.info"
  wine reg add "HKLM\\$key" /v DisplayName /t REG_SZ /d 'Demo Product' /f >/dev/null 2>&1
  wine reg add "HKLM\\$key" /v UninstallString /t REG_SZ /d "\"$INSTALL_DIR_WIN\\uninstall.exe\"" /f \
    >/dev/null 2>&1
}

if [ -n "$SELF_TEST" ]; then
  SHOTS="$BUILD_DIR/test-artifacts/demo_uninstall"
  start_xvfb 230
  make_hand_made_install
else
  SHOTS="$BUILD_DIR/demo"
  if [ -z "${INSTALL_DIR:-}" ] && [ -f "$SHOTS/demo.env" ]; then
    # shellcheck source=/dev/null
    source "$SHOTS/demo.env"
  fi
  for name in WINEPREFIX INSTALL_DIR_WIN INSTALL_DIR PRODUCT_GUID; do
    [ -n "${!name:-}" ] || fail "$name is not set (demo_install.sh provides it)"
  done
  start_xvfb 230
  # A running server keeps the display its desktop was started with.
  wineserver -k 2>/dev/null || true
  wineserver -w 2>/dev/null || true
fi
mkdir -p "$SHOTS"
RECORD="$INSTALL_DIR/uninstall.info"
[ -f "$RECORD" ] || fail "no install record at $RECORD"

# What the record says was installed, as Linux paths, and the registry keys it names.
LOCAL_DATA=$(shell_folder 'Local AppData')
PRODUCT=$(sed -n 's/^PRODUCT //p' "$RECORD" | tail -1)
INSTALLED=()
KEYS=()
while IFS= read -r line; do
  value=${line#* }
  case "$line" in
    'PF '*) INSTALLED+=("$INSTALL_DIR/$value") ;;
    'UL '*) INSTALLED+=("$(unix_path "$LOCAL_DATA\\$PRODUCT")/$value") ;;
    'AP '*) INSTALLED+=("$(unix_path "$value")") ;;
    'RK HKLM '*) KEYS+=("HKLM\\${value#HKLM }") ;;
    'RK HKCU '*) KEYS+=("HKCU\\${value#HKCU }") ;;
  esac
done <"$RECORD"

# The install half shows the record and the key itself; the self-test has no install half.
if [ -n "$SELF_TEST" ]; then
  say "installed: the install record $INSTALL_DIR_WIN\\uninstall.info"
  sed 's/^/      /' "$RECORD" >&2
fi
say "installed: files, directories and the shortcut"
for path in "${INSTALLED[@]}"; do
  if [ -e "$path" ]; then printf '      present  %s\n' "$path" >&2; else printf '      missing  %s\n' "$path" >&2; fi
done

# The list of installed programs runs the registered UninstallString.
UNINSTALL_KEY=
for hive in HKLM HKCU; do
  if wine reg query "$hive\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\$PRODUCT_GUID" >/dev/null 2>&1; then
    UNINSTALL_KEY="$hive\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\$PRODUCT_GUID"
    break
  fi
done
[ -n "$UNINSTALL_KEY" ] || fail "the product $PRODUCT_GUID is not in the list of installed programs"
UNINSTALL_STRING=$(reg_value "$UNINSTALL_KEY" UninstallString)
[ -n "$UNINSTALL_STRING" ] || fail "no UninstallString under $UNINSTALL_KEY"
say "registered: $UNINSTALL_KEY"
if [ -n "$SELF_TEST" ]; then
  wine reg query "$UNINSTALL_KEY" 2>/dev/null | tr -d '\r' | sed -n 's/^    /      /p' >&2
fi
say "its UninstallString: $UNINSTALL_STRING"

TEMP_DIR=$(unix_path "$(wine cmd /c 'echo %TEMP%' 2>/dev/null | tr -d '\r')")
SYSTEM_TEMP_DIR=$(unix_path "$(wine cmd /c 'echo %SystemRoot%' 2>/dev/null | tr -d '\r')\\Temp")
# An uninstaller that is not elevated copies itself into the user's temporary folder; an
# elevated one (every Wine process is) into a private folder of its own under the system's.
temp_copies() {
  { find "$TEMP_DIR" -maxdepth 1 -iname 'uni*.tmp'; find "$SYSTEM_TEMP_DIR" -mindepth 2 -maxdepth 2 -iname 'uni*.tmp'; } \
    2>/dev/null | sort
}
BEFORE=$(temp_copies)

say "starting it as the list of installed programs does"
# The registered command is the uninstaller's quoted path without arguments; Wine starts it
# with that same command line. Output goes nowhere: the temporary copy inherits it.
EXE=${UNINSTALL_STRING#\"}
EXE=${EXE%\"}
set +e
wine "$EXE" >/dev/null 2>&1 </dev/null
RC=$?
set -e
[ "$RC" = 0 ] || fail "the uninstaller exited with $RC"

confirmation_window() { WINDOW=$(xdotool search --onlyvisible --name '^Uninstall$' 2>/dev/null | head -1); [ -n "$WINDOW" ]; }
wait_until "the confirmation appears" confirmation_window
new_temp_copy() { COPY=$(comm -13 <(printf '%s\n' "$BEFORE") <(temp_copies) | head -1); [ -n "$COPY" ]; }
wait_until "the temporary copy is made" new_temp_copy
say "the uninstaller handed over to its temporary copy $COPY, which asks for confirmation"

SHOT="$SHOTS/uninstall-confirmation.png"
screenshot_to "$SHOT"
say "screenshot of the confirmation: $SHOT"

say "answering Yes"
answer "$WINDOW" y

install_dir_gone() { [ ! -e "$INSTALL_DIR" ]; }
temp_copy_gone() { [ ! -e "$COPY" ]; }
wait_until "the install directory is removed" install_dir_gone
wait_until "the temporary copy has deleted itself" temp_copy_gone

say "after uninstalling:"
LEFT=0
check() {  # <description> <command...>: the command succeeds when the thing is gone
  local what=$1
  shift
  if "$@"; then printf '      gone     %s\n' "$what" >&2; else printf '      LEFT     %s\n' "$what" >&2; LEFT=1; fi
}
for path in "${INSTALLED[@]}"; do check "$path" test ! -e "$path"; done
check "the install directory $INSTALL_DIR" test ! -e "$INSTALL_DIR"
for key in "${KEYS[@]}"; do check "the registry key the record lists: $key" eval "! wine reg query '$key' >/dev/null 2>&1"; done
check "the product's Uninstall key, found by its GUID: $UNINSTALL_KEY" eval "! wine reg query '$UNINSTALL_KEY' >/dev/null 2>&1"
check "the temporary copy $COPY" test ! -e "$COPY"
[ "$LEFT" = 0 ] || fail "something was left behind"
say "the product is uninstalled; nothing is left"
