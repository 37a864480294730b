#!/usr/bin/env bash
# The install half of the demo: packs the sample product under examples/ into package
# archives and a setup module, installs it into a fresh Wine prefix through the reference
# controller (setupctl) with its progress bar, and shows what was installed: the files, the
# install record, the Uninstall registry key and the desktop shortcut.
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

for program in mkpackage.exe mksetup.exe setupctl.exe installer.exe uninstall.exe showlink.exe \
               examples/sample-notes.exe examples/install-plugin.dll; do
  [ -f "$BIN_DIR/$program" ] || { echo "demo: $BIN_DIR/$program is missing; run ./run build first" >&2; exit 1; }
done

PROPERTIES=$HERE/install.properties
property() { sed -n "s/^$1[[:space:]=]*//p" "$PROPERTIES" | nocr | head -n 1; }
PRODUCT_GUID=$(property productGUID)
PRODUCT_NAME=$(property productName)
DISPLAY_NAME=$(property productDisplayName)
MAIN_EXE=$(property mainExe)
INSTALL_DIR_WIN='C:\Program Files\Sample Notes'

step "A fresh Wine prefix: $WINEPREFIX"
# Only this prefix's own server is stopped, and only when the prefix is one we made.
if [ -d "$WINEPREFIX" ]; then wineserver -k 2>/dev/null || true; fi
rm -rf "$DEMO"
mkdir -p "$DEMO"
wineboot -i >/dev/null 2>&1 || true
wineserver -w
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
echo "created."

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

step "Package archives (mkpackage)"
ARCHIVES=$DEMO/archives
mkdir -p "$ARCHIVES"
declare -A RESOURCE_DIR=([1]=bin32 [2]=bin64 [3]=app [5]=settings [6]=setup)
MODULE_ARGS=()
for id in 1 2 3 5 6; do
  dir=${RESOURCE_DIR[$id]}
  echo "  $dir.zepk:"
  wine "$BIN_DIR/mkpackage.exe" "$(winpath "$PAYLOAD/$dir")" "$(winpath "$ARCHIVES/$dir.zepk")" 2>&1 | nocr | indent
  MODULE_ARGS+=("$id=$(winpath "$ARCHIVES/$dir.zepk")")
done

step "The setup module (mksetup)"
MODULE=$DEMO/sample-notes-setup.dll
wine "$BIN_DIR/mksetup.exe" "$(winpath "$MODULE")" "${MODULE_ARGS[@]}" 2>&1 | nocr | indent

step "Installing into \"$INSTALL_DIR_WIN\" (setupctl, 32-bit payload, desktop shortcut)"
# The controller runs in a folder holding install.properties and the uninstaller.
STAGE=$DEMO/stage
mkdir -p "$STAGE"
cp "$PROPERTIES" "$STAGE/install.properties"
cp "$BIN_DIR/uninstall.exe" "$STAGE/uninstall.exe"
(cd "$STAGE" && wine "$BIN_DIR/setupctl.exe" --dir "$INSTALL_DIR_WIN" --bits 32 --shortcut \
   --installer-log "$(winpath "$DEMO/installer.log")" "$(winpath "$MODULE")")
echo "setupctl reported success; the installer's own lines are in $DEMO/installer.log:"
head -n 4 "$DEMO/installer.log" | nocr | indent
echo "    ..."

INSTALL_DIR="$DRIVE_C/Program Files/Sample Notes"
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
step "The temporary folder after setup"
if [ -e "$TEMP_DIR/$PRODUCT_NAME" ]; then
  echo "    still there (unexpected)"
else
  echo "    the installer's temporary folder is gone (run elevated, as under Wine, it is a new private"
  echo "    folder under the system's temporary folder; otherwise $TEMP_DIR_WIN\\$PRODUCT_NAME);"
  echo "    the plug-in it held ran and left this note:"
  nocr < "$STAGE/post-install.log" | indent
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
