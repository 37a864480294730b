#!/usr/bin/env bash
# The install half of the demo: turns the sample product under examples/ into its one-file
# setup.exe with the vendor's one command (mksetup --setup), installs it into a fresh Wine
# prefix through the wizard answered by keyboard under Xvfb (a screenshot of every page in
# build/demo/wizard-*.png), and shows what was installed: the files, the install record, the
# Uninstall registry key and the desktop shortcut.
#
# Leaves build/demo/demo.env for the uninstall half: WINEPREFIX, BIN_DIR, INSTALL_DIR
# (Linux path), INSTALL_DIR_WIN, PRODUCT_GUID, and the paths of the other installed parts.
set -euo pipefail

HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
ROOT=$(cd "$HERE/.." && pwd)
BUILD=${BUILD_DIR:-$ROOT/build}
BIN_DIR=$BUILD/bin
DEMO=$BUILD/demo

export WINEDEBUG=-all
# No Mono or Gecko offers, and no menu entries or desktop files made on the Linux side for
# the shortcut the installer creates.
export WINEDLLOVERRIDES="mscoree=;mshtml=;winemenubuilder.exe=d"
export WINEPREFIX=$DEMO/wineprefix

step() { printf '\n\033[1m== %s\033[0m\n' "$*"; }
indent() { sed 's/^/    /'; }
# A Linux path as Wine sees it: /x/y is Z:\x\y.
winpath() { printf 'Z:%s' "${1//\//\\}"; }
# Wine's own programs answer in CR LF.
nocr() { tr -d '\r'; }

for program in mksetup.exe setup.exe installer.exe uninstall.exe showlink.exe ../tests/wizard_probe.exe ../tests/uninstall_probe.exe \
               examples/sample-notes.exe examples/install-plugin.dll; do
  [ -f "$BIN_DIR/$program" ] || { echo "demo: $BIN_DIR/$program is missing; run ./run build first" >&2; exit 1; }
done

PROPERTIES=$HERE/install.properties
property() { sed -n "s/^$1[[:space:]=]*//p" "$PROPERTIES" | nocr | head -n 1; }
PRODUCT_GUID=$(property productGUID)
PRODUCT_NAME=$(property productName)
DISPLAY_NAME=$(property productDisplayName)
MAIN_EXE=$(property mainExe)

# The wizard runs on an X display of the demo's own; Wine draws the window frames itself
# (there is no window manager) with its own Tahoma and Marlett fonts.
fail() { echo "demo: $*" >&2; exit 1; }
# shellcheck source=SCRIPTDIR/../tests/support/x_display.sh
source "$HERE/../tests/support/x_display.sh"
finish() {
  local status=$?
  stop_xvfb
  exit $status
}
trap finish EXIT
# The wizard's pages are read from outside (page_is) as its tests read them.
WIZARD_PROBE=$BUILD/tests/wizard_probe.exe
# Runs a command line, waits for it and prints its exit code in full.
RUN_PROBE=$BUILD/tests/uninstall_probe.exe
# shellcheck source=SCRIPTDIR/../tests/setup/wizard_pages.sh
source "$HERE/../tests/setup/wizard_pages.sh"
# shot <name>: the window's part of the screen.
shot() {
  local file="$SHOTS/wizard-$1.png" geometry X Y WIDTH HEIGHT
  sleep 0.4
  screenshot_to "$file"
  geometry=$(xdotool getwindowgeometry --shell "$WINDOW" 2>/dev/null | grep -E '^(X|Y|WIDTH|HEIGHT)=' || true)
  if [ -n "$geometry" ]; then
    eval "$geometry"
    convert "$file" -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage "$file"
  fi
}

# progress_shot: the sample installs in well under a second, too fast to photograph. The demo
# freezes the installer (SIGSTOP to its Wine process, a child of the demo's setup.exe) the
# moment it is seen, lets it go on in short steps until the page shows a percentage, takes
# the picture, and lets it go on.
progress_shot() {
  local installer= pid step
  for _ in $(seq 1 3000); do
    grep -q '^setup: result' "$DEMO/setup.log" 2>/dev/null && break
    # Only the demo's own installer: the one whose Wine prefix is the demo's.
    for pid in $(pgrep -f 'setup-[0-9a-f]+.installer\.exe' || true); do
      { tr '\0' '\n' <"/proc/$pid/environ"; } 2>/dev/null | grep -qxF "WINEPREFIX=$WINEPREFIX" || continue
      kill -STOP "$pid" 2>/dev/null && installer=$pid
    done
    [ -n "$installer" ] && break
  done
  if [ -n "$installer" ]; then
    for step in $(seq 1 300); do
      # The page's percentage (302), as a person reads it, above 0.
      [[ "$(control_text 302)" =~ ^[1-9] ]] && break
      kill -CONT "$installer" 2>/dev/null || true; sleep 0.01; kill -STOP "$installer" 2>/dev/null || break
    done
  fi
  if page_is Installing; then
    shot 3-progress
    echo "    Installing: the progress page (the installer held for the picture)"
  fi
  [ -n "$installer" ] && kill -CONT "$installer" 2>/dev/null || true
}

# language_shots: the welcome and options pages as people in Germany, Japan and Saudi Arabia
# see them (Wine takes the user interface language from the locale; setup.exe picks its
# texts by it, and mirrors the window for Arabic), then Cancel.
language_shots() {
  local locale tag runner box id
  for locale in de_DE ja_JP ar_SA; do
    tag=${locale%_*}
    rm -f "$SHOTS"/wizard-$tag-*.png
    (speak_locale "$locale.UTF-8" && exec wine "$RUN_PROBE" run-code "\"$(winpath "$SETUP_EXE")\"") >/dev/null 2>&1 </dev/null &
    runner=$!
    # The caption is in the language's script; the product's name is not.
    window_like() { WINDOW=$(xdotool search --onlyvisible --name "$DISPLAY_NAME" 2>/dev/null | head -1); [ -n "$WINDOW" ]; }
    wait_until "the $tag wizard appears" window_like
    sleep 1
    shot "$tag-1-welcome"
    answer "$WINDOW" Return
    sleep 1
    shot "$tag-2-options"
    echo "    $tag: wizard-$tag-1-welcome.png, wizard-$tag-2-options.png"
    # Escape asks whether to cancel; Shift+Tab reaches Yes (No is the default) in every language.
    answer "$WINDOW" Escape
    box=
    for _ in $(seq 1 100); do
      for id in $(xdotool search --onlyvisible --name '.' 2>/dev/null || true); do [ "$id" != "$WINDOW" ] && box=$id; done
      [ -n "$box" ] && break
      sleep 0.2
    done
    [ -n "$box" ] || fail "the $tag cancel question did not appear"
    answer "$box" shift+Tab
    answer "$box" Return
    wait "$runner" || true
  done
}

# wizard_walk: starts setup.exe as a double click does (plus /LOG= for the demo's log),
# presses Enter on each page's default button and takes a screenshot of every page.
wizard_walk() {
  CAPTION="$DISPLAY_NAME $(property displayVersion) Setup"
  rm -f "$SHOTS"/wizard-[0-9]*.png
  wine "$RUN_PROBE" run-code "\"$(winpath "$SETUP_EXE")\" /LOG=$(winpath "$DEMO/setup.log")" >"$DEMO/setup-exit" 2>/dev/null </dev/null &
  local runner=$!
  window_shown() { WINDOW=$(xdotool search --onlyvisible --name "^$CAPTION\$" 2>/dev/null | head -1); [ -n "$WINDOW" ]; }
  wait_until "the wizard appears" window_shown
  wait_until "the welcome page is shown" page_is "Welcome to $DISPLAY_NAME Setup"
  shot 1-welcome
  echo "    Welcome: Enter (Next)"
  answer "$WINDOW" Return
  wait_until "the options page is shown" page_is 'Install folder and options'
  shot 2-options
  echo "    Install folder and options: Enter (Install), with the proposed folder, for all users, a desktop shortcut"
  answer "$WINDOW" Return
  progress_shot
  wait_until "the finish page is shown" page_is 'Setup completed'
  shot 4-finish
  echo "    Finish: Enter, with \"Run $DISPLAY_NAME\" checked"
  answer "$WINDOW" Return
  wait "$runner" || true
  SETUP_EXIT=$(nocr <"$DEMO/setup-exit" | tail -n 1)
}

step "A fresh Wine prefix: $WINEPREFIX"
# Only this prefix's own server is stopped, and only when the prefix is one we made.
if [ -d "$WINEPREFIX" ]; then wineserver -k 2>/dev/null || true; fi
rm -rf "$DEMO"
mkdir -p "$DEMO"
SHOTS=$DEMO
start_xvfb 340
wineboot -i >/dev/null 2>&1 || true
wineserver -w
wine_draws_frames
DRIVE_C=$WINEPREFIX/drive_c
WINE_USER=$(ls "$DRIVE_C/users" | grep -v -x -e Public | head -n 1)
# Wine links the user's Desktop and Documents to the Linux home folder; the demo keeps them
# inside its own prefix instead.
for folder in Desktop Documents; do
  if [ -L "$DRIVE_C/users/$WINE_USER/$folder" ]; then
    rm "$DRIVE_C/users/$WINE_USER/$folder"
    mkdir "$DRIVE_C/users/$WINE_USER/$folder"
  fi
done
TEMP_DIR_WIN=$(wine cmd /c echo %TEMP% | nocr)
TEMP_DIR=$(winepath -u "$TEMP_DIR_WIN" 2>/dev/null | nocr)
[ -d "$TEMP_DIR" ] || { echo "demo: cannot find the Wine user's temporary folder" >&2; exit 1; }
# A 64-bit Windows has a second system folder for its 32-bit programs.
if [ -d "$DRIVE_C/windows/syswow64" ]; then
  echo "created: 64-bit Windows; the wizard proposes the 64-bit payload in %ProgramW6432%."
else
  echo "created: 32-bit Windows; the wizard proposes the 32-bit payload in %ProgramFiles%."
fi

step "The product's payload (examples/payload and the built programs)"
PAYLOAD=$DEMO/payload
cp -r "$HERE/payload" "$PAYLOAD"
cp "$BIN_DIR/examples/sample-notes.exe" "$PAYLOAD/app/$MAIN_EXE"
cp "$BIN_DIR/examples/install-plugin.dll" "$PAYLOAD/setup/install-plugin.dll"
cat <<EOF | indent
resource 1  bin32/     32-bit payload          -> install directory (32-bit installs only)
resource 2  bin64/     64-bit payload          -> install directory (64-bit installs only)
resource 3  app/       the product itself      -> install directory
resource 5  settings/  per-user settings       -> local application data\\$PRODUCT_NAME
resource 6  setup/     the post-install plug-in -> temporary folder, deleted after setup
EOF

step "The vendor's one command: mksetup --setup"
# Folders are packed in-process; installer.exe, uninstall.exe and the setup.exe base come
# from beside mksetup.exe.
SETUP_EXE=$DEMO/SampleNotesSetup.exe
declare -A RESOURCE_DIR=([1]=bin32 [2]=bin64 [3]=app [5]=settings [6]=setup)
SETUP_ARGS=()
SHOWN_ARGS=()
for id in 1 2 3 5 6; do
  SETUP_ARGS+=("$id=$(winpath "$PAYLOAD/${RESOURCE_DIR[$id]}")")
  SHOWN_ARGS+=("$id=${RESOURCE_DIR[$id]}")
done
echo "    mksetup.exe --setup SampleNotesSetup.exe --properties install.properties ${SHOWN_ARGS[*]}"
wine "$BIN_DIR/mksetup.exe" --setup "$(winpath "$SETUP_EXE")" --properties "$(winpath "$PROPERTIES")" \
  "${SETUP_ARGS[@]}" 2>&1 | nocr | indent
echo "    one file of $(stat -c %s "$SETUP_EXE") bytes: the product, installer.exe, uninstall.exe and install.properties"

step "The wizard in German, Japanese and Arabic (cancelled)"
language_shots
step "Installing through the wizard, answered by keyboard as a person would"
wizard_walk
echo "    setup.exe exited with $SETUP_EXIT; screenshots of its pages:"
for shot in "$SHOTS"/wizard-[0-9]*.png; do echo "      $shot"; done
echo "    its log (/LOG=) holds each step of setup.exe and the installer's lines:"
head -n 5 "$DEMO/setup.log" | nocr | indent | indent
echo "        ..."
tail -n 1 "$DEMO/setup.log" | nocr | indent | indent
[ "$SETUP_EXIT" = 0 ] || { echo "demo: the install failed" >&2; exit 1; }
INSTALL_DIR_WIN=$(wine reg query "HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\$PRODUCT_GUID" \
  /v InstallLocation 2>/dev/null | nocr | sed -n 's/^ *InstallLocation *REG_SZ *//p')
INSTALL_DIR=$(realpath -m "$(winepath -u "$INSTALL_DIR_WIN" 2>/dev/null | nocr)")
INSTALL_DIR=${INSTALL_DIR%/}
LOCAL_APPDATA_DIR="$DRIVE_C/users/$WINE_USER/AppData/Local/$PRODUCT_NAME"
DESKTOP_LINK="$DRIVE_C/users/$WINE_USER/Desktop/$DISPLAY_NAME.lnk"
KEY="HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\$PRODUCT_GUID"

show_tree() {
  (cd "$1" && find . -mindepth 1 | LC_ALL=C sort | while IFS= read -r entry; do
    if [ -d "$entry" ]; then printf '%13s  %s\n' "<dir>" "${entry#./}/"
    else printf '%7d bytes  %s\n' "$(stat -c %s "$entry")" "${entry#./}"; fi
  done) | indent
}

step "Installed files in $INSTALL_DIR_WIN"
show_tree "$INSTALL_DIR"
step "Installed files in local application data ($PRODUCT_NAME)"
show_tree "$LOCAL_APPDATA_DIR"
step "The temporary folders after setup"
if [ -e "$TEMP_DIR/$PRODUCT_NAME" ]; then
  echo "    $TEMP_DIR_WIN\\$PRODUCT_NAME is still there (unexpected)"
else
  echo "    the installer's temporary folder, which held the plug-in, is gone (run elevated, as under"
  echo "    Wine, it is a new private folder under the system's temporary folder); the plug-in ran:"
  grep -i 'plug' "$DEMO/setup.log" | head -n 3 | nocr | indent
fi
if find "$DRIVE_C/windows/Temp" "$DRIVE_C/windows/SystemTemp" "$TEMP_DIR" -maxdepth 1 -name 'setup-*' 2>/dev/null | grep -q .; then
  echo "    a clean room of setup.exe is left (unexpected)"
else
  echo "    setup.exe's clean room (installer.exe, uninstall.exe, install.properties) is gone"
fi

step "The install record: uninstall.info"
indent < "$INSTALL_DIR/uninstall.info"

step "The Uninstall registry key: $KEY"
# reg prints "name type data", numbers in hex; shown here as a table with decimal numbers.
wine reg query "$KEY" 2>/dev/null | nocr | sed -e '/^$/d' -e '/^HKEY/d' | while read -r name type data; do
  [ "$type" = REG_DWORD ] && data=$(printf '%d' "$data")
  printf '%-16s %-10s %s\n' "$name" "$type" "$data"
done | indent

step "The desktop shortcut: $DISPLAY_NAME.lnk"
wine "$BIN_DIR/showlink.exe" "$(winpath "$DESKTOP_LINK")" | nocr | indent

step "Running the installed program"
wine "$INSTALL_DIR/$MAIN_EXE" | nocr | indent

cat > "$DEMO/demo.env" <<EOF
# Written by demo_install.sh for demo_uninstall.sh.
export WINEPREFIX='$WINEPREFIX'
export WINEDEBUG=-all
export WINEDLLOVERRIDES='$WINEDLLOVERRIDES'
export BIN_DIR='$BIN_DIR'
export INSTALL_DIR='$INSTALL_DIR'
export INSTALL_DIR_WIN='$INSTALL_DIR_WIN'
export PRODUCT_GUID='$PRODUCT_GUID'
export PRODUCT_NAME='$PRODUCT_NAME'
export PRODUCT_DISPLAY_NAME='$DISPLAY_NAME'
export LOCAL_APPDATA_DIR='$LOCAL_APPDATA_DIR'
export DESKTOP_LINK='$DESKTOP_LINK'
export TEMP_DIR='$TEMP_DIR'
export UNINSTALL_KEY='$KEY'
EOF
echo
echo "Install half done; the uninstall half reads $DEMO/demo.env."
