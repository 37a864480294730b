# shellcheck shell=bash
# Sourced by the wizard's end-to-end scripts: a prefix and an X display of the test's own
# (tests/uninstall/wine_session.sh), a product built into a one-file setup.exe with the
# vendor's command, the wizard started as a person starts it, its pages read from outside
# (wizard_pages.sh), keys pressed and screenshots taken.
# Needs BIN_DIR and SOURCE_DIR from ctest.
set -euo pipefail
: "${BIN_DIR:?BIN_DIR must name the built programs}"
: "${SOURCE_DIR:?SOURCE_DIR must name the source tree}"
# shellcheck source=../uninstall/wine_session.sh
source "$SOURCE_DIR/tests/uninstall/wine_session.sh"
WIZARD_PROBE="$BUILD_DIR/tests/wizard_probe.exe"
# shellcheck source=wizard_pages.sh
source "$SOURCE_DIR/tests/setup/wizard_pages.sh"
FAILURES=0

# Control identifiers of the wizard (its pages, setup/*_page.h); ID_TITLE is wizard_pages.sh's.
ID_INSTALLED=111
ID_FOLDER=201
ID_ERROR=203
ID_ALL_USERS=206
ID_ONLY_ME=207
ID_SHORTCUT=208
ID_FINISH_TEXT=400
ID_FINISH_DETAILS=401
ID_RUN=402

check() {  # <description> <command...>
  local what=$1
  shift
  if "$@"; then log "ok: $what"; else log "FAIL: $what"; FAILURES=$((FAILURES + 1)); fi
}
check_eq() {  # <description> <actual> <expected>
  if [ "$2" == "$3" ]; then log "ok: $1"; else log "FAIL: $1: got '$2', expected '$3'"; FAILURES=$((FAILURES + 1)); fi
}
wizard_finish() {
  [ "$FAILURES" = 0 ] || fail "$FAILURES check(s) failed"
  log "all checks passed"
}
# nocr: the text without carriage returns, and a log's lines without the time they begin with.
nocr() { tr -d '\r' | sed -E 's/^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{3}Z //'; }
export -f nocr
winpath() { printf 'Z:%s' "${1//\//\\}"; }

# wizard_session <name>: the session, with Wine drawing its own window frames.
wizard_session() {
  session_start "$1"
  wine_draws_frames
  WORK="$BUILD_DIR/test-scratch/$1"
  rm -rf "$WORK" && mkdir -p "$WORK"
  DRIVE_C="$WINEPREFIX/drive_c"
}

# make_product <name> <display name> <guid>: $WORK/product with install.properties and the
# payload app/ (the sample product's files and run-marker.exe as its main program).
make_product() {
  PRODUCT_NAME=$1 DISPLAY_NAME=$2 PRODUCT_GUID=$3 VERSION=${VERSION:-2.0.1}
  CAPTION="$DISPLAY_NAME $VERSION Setup"
  PRODUCT="$WORK/product"
  rm -rf "$PRODUCT" && mkdir -p "$PRODUCT"
  cp -r "$SOURCE_DIR/examples/payload/app" "$PRODUCT/app"
  cp "$BUILD_DIR/tests/run-marker.exe" "$PRODUCT/app/wizard-notes.exe"
  cat >"$PRODUCT/install.properties" <<EOF
companyName = WizardCo
companyDisplayName = Wizard & Sons
productName = $PRODUCT_NAME
productDisplayName = $DISPLAY_NAME
productGUID = $PRODUCT_GUID
mainExe = wizard-notes.exe
uninstallExe = uninstall.exe
displayVersion = $VERSION
postInstallExe = wizard-notes.exe
versionMajor = 2
versionMinor = 0
EOF
}

# build_setup <setup.exe> [<id>=<archive-or-folder> ...]: the vendor's one command.
build_setup() {
  local out=$1
  shift
  local args=() item
  for item in "$@"; do args+=("${item%%=*}=$(winpath "${item#*=}")"); done
  wine "$BIN_DIR/mksetup.exe" --setup "$(winpath "$out")" --properties "$(winpath "$PRODUCT/install.properties")" \
    "${args[@]}" >"$ARTIFACTS/mksetup.log" 2>&1 </dev/null || fail "mksetup --setup failed: $(nocr <"$ARTIFACTS/mksetup.log")"
}

# start_wizard <setup.exe> [switches]: started as a double click starts it (unelevated, with
# the token linked to Wine's elevated one; WIZARD_RUN=run-code starts it elevated, as from an
# administrator's prompt); its exit code lands in $WORK/exit-code when it ends. The X window is found by CAPTION, or by the pattern
# WINDOW_NAME where set (Wine names an X window in the locale's characters, which a
# caption in another script may lack where the locale is not installed).
start_wizard() {
  local command="\"$(winpath "$1")\""
  [ $# -gt 1 ] && command+=" $2"
  rm -f "$WORK/exit-code"
  wine "$PROBE" "${WIZARD_RUN:-run-code-unelevated}" "$command" >"$WORK/exit-code.part" 2>/dev/null </dev/null &
  WIZARD_RUNNER=$!
  WINDOW=$(wait_window "${WINDOW_NAME:-$CAPTION}")
}

# wait_wizard_exit: waits for setup.exe to end; answers its exit code in EXIT_CODE.
wait_wizard_exit() {
  wait "$WIZARD_RUNNER" || true
  # The last line: a program the wizard started may share the output.
  EXIT_CODE=$(nocr <"$WORK/exit-code.part" | tail -n 1)
}

# other_window: the X window id of the visible window that is not the wizard's (a message
# box over it), found without its name.
other_window() {
  local id
  for _ in $(seq 1 300); do
    for id in $(xdotool search --onlyvisible --name '.' 2>/dev/null || true); do
      [ "$id" != "$WINDOW" ] && { echo "$id"; return 0; }
    done
    sleep 0.2
  done
  fail 'no message box appeared'
}

# wait_page <header title>: the wizard shows the page with that title.
wait_page() { wait_until "the page '$1' is shown" page_is "$1"; }

# press <key>: a key pressed on the wizard, as a person would.
press() { answer "$WINDOW" "$1"; sleep 0.3; }
# type_folder <text>: the install folder typed over, as a person does after Alt+F (which selects
# the whole field). xdotool types a character outside the keyboard map by remapping a spare key,
# and a busy Wine can read that key before the new map and drop the character; so the field is
# read back and typed again, as a person corrects a typo, until it holds the text.
type_folder() {
  local attempt
  for attempt in 1 2 3; do
    press alt+f
    xdotool windowfocus --sync "$WINDOW" 2>/dev/null || true
    xdotool type --delay 60 "$1"
    sleep 0.3
    [ "$(control_text "$ID_FOLDER")" == "$1" ] && return 0
    log "typing '$1' gave '$(control_text "$ID_FOLDER")' (attempt $attempt)"
  done
  fail "the install folder could not be typed: '$1'"
}

# page_shot <name>: the screen cut to the window, after it had a moment to paint.
page_shot() {
  xdotool windowfocus --sync "${2:-$WINDOW}" 2>/dev/null || true
  sleep 0.5
  screenshot "$1"
  local geometry
  geometry=$(xdotool getwindowgeometry --shell "${2:-$WINDOW}" 2>/dev/null || true)
  if [ -n "$geometry" ]; then
    local X Y WIDTH HEIGHT
    eval "$(printf '%s\n' "$geometry" | grep -E '^(X|Y|WIDTH|HEIGHT)=')"
    convert "$ARTIFACTS/$1.png" -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage "$ARTIFACTS/$1.png"
  fi
  log "screenshot $ARTIFACTS/$1.png"
}

# Clean rooms (setup-<hex>) under every temporary folder setup.exe may use.
clean_rooms() {
  # Wine names the system's folder "temp"; the file system here tells case apart.
  find "$DRIVE_C/windows" "$DRIVE_C/users"/*/AppData/Local -mindepth 2 -maxdepth 2 -type d \( \
    -ipath '*/windows/temp/setup-*' -o -ipath '*/windows/systemtemp/setup-*' -o -ipath '*/local/temp/setup-*' \) \
    2>/dev/null || true
}

# room_installers <clean room>: the pids of the installers whose image lies in that clean room
# (the one setup.exe started), one a line.
room_installers() {
  local process
  for process in /proc/[0-9]*; do
    if tr '\0' ' ' 2>/dev/null <"$process/cmdline" | grep -q -F "$(basename "$1")\\installer.exe"; then
      echo "${process#/proc/}"
    fi
  done
}

# Everything under drive C outside the Windows folder, and the product's registry keys.
machine_snapshot() {
  (cd "$DRIVE_C" && find . -path ./windows -prune -o -print | LC_ALL=C sort)
  local hive
  for hive in HKLM HKCU; do
    wine reg query "$hive\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\$PRODUCT_GUID" >/dev/null 2>&1 &&
      echo "registry $hive $PRODUCT_GUID"
  done
  true
}

# same_tree <source> <installed>: every file of source is in installed with equal bytes.
same_tree() {
  local source=$1 installed=$2 file
  while IFS= read -r file; do
    cmp -s "$source/$file" "$installed/$file" || { log "differs or missing: $installed/$file"; return 1; }
  done < <(cd "$source" && find . -type f | LC_ALL=C sort)
}

# The folders Windows programs of this prefix resolve (Wine's cmd is a 32-bit program here).
win_folder() { wine cmd /c "echo $1" 2>/dev/null | nocr; }
# 64 when the prefix is 64-bit Windows, else 32.
windows_bits() { if [ -d "$WINEPREFIX/drive_c/windows/syswow64" ]; then echo 64; else echo 32; fi; }
# Where an all-users install of a payload for both widths goes: the 64-bit program folder
# on 64-bit Windows, else the only one.
programs_folder() {
  local folder
  folder=$(win_folder %ProgramW6432%)
  [ "$folder" != '%ProgramW6432%' ] || folder=$(win_folder %ProgramFiles%)
  printf '%s' "$folder"
}
