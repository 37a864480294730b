#!/usr/bin/env bash
# What mksetup --setup checks before it writes, as a vendor meets it:
# - refusals, a table: properties the customer's machine cannot take (product names that are
#   no folder name, product codes of another form, texts the registry or the reader would
#   cut, versions that are no number, duplicate keys, an uninstaller that is the main program
#   or a payload file, a main program that is no payload file), programs and files that are
#   not what they claim, payloads past the format's and the paths' limits, no payload. Each:
#   exit 1, one line naming the key or file, nothing written, not even the output's folder;
# - acceptances, a table: the sample, non-ASCII and right-to-left names, quotes and percent
#   signs, a byte-order mark, CRLF line ends, --languages "de, fr"; the bundle's properties
#   read as written (the mark removed); the output's folder is made; one line per archive
#   (the listing with --verbose), a count on a console; a long path gives one warning naming it;
# - a lower-case productGUID gives the same setup.exe, byte for byte, as the upper-case one;
# - a product without uninstallExe installs uninstall.exe, registers it and uninstalls
#   completely;
# - the helps of mksetup, mkpackage and setupctl: exit 0, every option.
HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$HERE/../e2e/e2e_lib.sh"
source "$HERE/vendor_lib.sh"

vendor_scratch mksetup_checks
GUID='{7A1B2C3D-4E5F-4061-8293-A4B5C6D7E8F9}'
NAME=CheckedNotes
BASE=("productName = $NAME" "productGUID = $GUID" 'productDisplayName = Checked Notes' 'mainExe = README.txt')

cp -r "$SOURCE_DIR/examples/payload/app" "$T/app"
APP="3=$(winpath "$T/app")"
# Payloads with the system's own files at their root.
cp -r "$T/app" "$T/app-uninstaller" && echo 'a vendor file' >"$T/app-uninstaller/uninstall.exe"
cp -r "$T/app" "$T/app-record" && echo 'a vendor file' >"$T/app-record/uninstall.info"
cp -r "$T/app" "$T/app-repair" && echo 'a vendor file' >"$T/app-repair/repair-setup.exe"
# One file of 4 GiB (sparse: nothing is read before the refusal).
mkdir -p "$T/huge" && truncate -s 4G "$T/huge/disk.img"
# deep_tree <root> <length>: one file whose relative path has that many characters, in
# folders of 100.
deep_tree() {
  local root=$1 length=$2 path=""
  while [ $((${#path} + 101)) -lt "$length" ]; do path+="$(printf 'd%.0s' $(seq 1 100))/"; done
  mkdir -p "$root/$path"
  : >"$root/$path$(printf 'f%.0s' $(seq 1 $((length - ${#path}))))"
}
# Relative paths of 256 characters (no install folder leaves room for them) and of 234 (a
# typical one does not).
mkdir -p "$T/deep" "$T/long"
cp "$T/app/README.txt" "$T/deep/" && deep_tree "$T/deep" 256
cp "$T/app/README.txt" "$T/long/" && deep_tree "$T/long" 234
printf 'not a program\n' >"$T/a.txt"
head -c $((256 * 1024 + 1)) /dev/zero | tr '\0' 'x' >"$T/big-license.txt"
python3 - "$T/garbage.ico" <<'EOF'
import struct, sys
# A directory that is right, one image of 1,000 bytes that is neither a bitmap nor a PNG.
image = bytes((i * 37) % 251 for i in range(1000))
open(sys.argv[1], 'wb').write(struct.pack('<HHH', 0, 1, 1) +
                              struct.pack('<BBBBHHII', 16, 16, 0, 0, 1, 32, len(image), 22) + image)
EOF

# with <file> <lines...>: the base properties, a line of the same key replaced by the one given.
with() {
  local file=$1 line key
  shift
  local lines=()
  for line in "${BASE[@]}"; do
    key=${line%% *}
    printf '%s\n' "$@" | grep -q "^$key " || lines+=("$line")
  done
  properties "$file" "${lines[@]}" "$@"
}
long() { printf "%${2}s" '' | tr ' ' "$1"; }

# --- refusals ----------------------------------------------------------------------------
work_folders() { ls "$TEMP_DIR" | { grep '^mksetup-' || true; } | sort; }
WORK_BEFORE=$(work_folders)
# refused <what> <message> <mksetup arguments...>: exit 1, one line with message, nothing
# written, not even the output's folder.
refused() {
  local what=$1 message=$2 status=0
  shift 2
  rm -rf "$T/out"
  setup_build "$T/out/new folder/refused.exe" "$@" || status=$?
  expect_eq "refused, $what: exit 1" "$status" 1
  expect_eq "refused, $what: one line" "$(wc -l <"$T/err.txt")" 1
  expect "refused, $what: says \"$message\"" grep -q -F -- "$message" "$T/err.txt"
  expect "refused, $what: nothing written, no folder made" test ! -e "$T/out"
}
# Properties: each case the base with the lines given (in the shell's quoting).
while IFS='|' read -r what message lines; do
  eval "edits=($lines)"
  with "$T/refused.properties" "${edits[@]}"
  refused "$what" "$message" --properties "$(winpath "$T/refused.properties")" "$APP"
done <<EOF
reserved characters|the productName of|'productName = Widget:Pro?'
a device name|is a device name of Windows|'productName = CON'
a device name with an extension|is a device name of Windows|'productName = nul.notes'
a trailing dot|ends in a dot or a blank|'productName = Notes.'
a name that climbs|holds the character \\|'productName = ..\\..\\Evil'
a name of 65 characters|characters long (at most 64)|'productName = $(long n 65)'
a GUID of words|must have the form {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}|'productGUID = not-a-guid'
a GUID without braces|must have the form|'productGUID = 7A1B2C3D-4E5F-4061-8293-A4B5C6D7E8F9'
a GUID one digit short|must have the form|'productGUID = {7A1B2C3D-4E5F-4061-8293-A4B5C6D7E8F}'
a GUID with ZZ|must have the form|'productGUID = {7A1B2C3D-4E5F-4061-8293-A4B5C6D7E8ZZ}'
a display name of 260|the productDisplayName of|'productDisplayName = $(long D 260)'
a publisher of 300|the companyDisplayName of|'companyDisplayName = $(long P 300)'
a display name of 512|keys and values have at most 511|'productDisplayName = $(long D 512)'
a version of letters|the versionMajor of|'versionMajor = abc'
a version of 70000|must be a whole number from 0 to 65535, not '70000'|'versionMajor = 70000'
a negative version|the versionMinor of|'versionMinor = -1'
a main program not in the payload|the mainExe 'notes.exe' is no file|'mainExe = notes.exe'
the uninstaller as the main program|is the mainExe|'mainExe = README.txt' 'uninstallExe = README.txt'
an empty uninstaller|the uninstallExe of|'uninstallExe ='
an uninstaller in a folder|must be a plain file name|'uninstallExe = bin\\uninstall.exe'
a key given twice|give productName twice|'productName = OtherNotes' 'productName = CheckedNotes'
EOF
printf 'productName = Caf\xe9\nproductGUID = %s\n' "$GUID" >"$T/latin1.properties"
with "$T/good.properties"
GOOD=(--properties "$(winpath "$T/good.properties")")
refused "Latin-1 properties" "are not UTF-8 text" --properties "$(winpath "$T/latin1.properties")" "$APP"
refused "uninstall.exe in the payload" "holds 'uninstall.exe' at its root" "${GOOD[@]}" 3="$(winpath "$T/app-uninstaller")"
refused "uninstall.info in the payload" "holds 'uninstall.info' at its root" "${GOOD[@]}" 3="$(winpath "$T/app-record")"
refused "the kept setup's name in the payload" "holds 'repair-setup.exe' at its root" "${GOOD[@]}" 3="$(winpath "$T/app-repair")"
refused "a text as the installer" "is not a 32-bit Windows program" "${GOOD[@]}" --installer "$(winpath "$T/a.txt")" "$APP"
refused "a text as the uninstaller" "is not a 32-bit Windows program" "${GOOD[@]}" --uninstaller "$(winpath "$T/a.txt")" "$APP"
refused "the installer as the uninstaller" "is not this system's uninstall.exe" "${GOOD[@]}" \
  --uninstaller "$(winpath "$BIN_DIR/installer.exe")" "$APP"
refused "another program as the installer" "is not this system's installer.exe" "${GOOD[@]}" \
  --installer "$(winpath "$BIN_DIR/mkpackage.exe")" "$APP"
refused "the uninstaller as the base" "is not this system's setup.exe" "${GOOD[@]}" \
  --base "$(winpath "$BIN_DIR/uninstall.exe")" "$APP"
refused "a license over 256 KiB" "the wizard shows at most 256 KiB" "${GOOD[@]}" --license "$(winpath "$T/big-license.txt")" "$APP"
refused "an icon whose image is garbage" "image 1 is neither a bitmap nor a PNG image" "${GOOD[@]}" \
  --icon "$(winpath "$T/garbage.ico")" "$APP"
refused "a file of 4 GiB" "files must be smaller than 4 GiB" "${GOOD[@]}" 3="$(winpath "$T/huge")"
refused "a path no install folder leaves room for" "of 256 characters: no folder of the install folder leaves room" \
  "${GOOD[@]}" 3="$(winpath "$T/deep")"
refused "no payload" "no payload given" "${GOOD[@]}"
# Other tests share the prefix's temporary folder: a work folder that appeared meanwhile is
# one of theirs if it goes when their mksetup ends; one a refusal left stays.
left_behind() { comm -13 <(printf '%s\n' "$WORK_BEFORE") <(work_folders) | grep .; }
for _ in $(seq 1 120); do left_behind >/dev/null || break; sleep 1; done
expect_eq "refused: no work folder is left in the temporary folder" "$(left_behind || true)" ""

# --- acceptances ---------------------------------------------------------------------------
# The sample as the kit carries it.
mkdir -p "$T/sample"
cp -r "$SOURCE_DIR/examples/payload" "$T/sample/payload"
cp "$BIN_DIR/examples/sample-notes.exe" "$T/sample/payload/app/"
cp "$BIN_DIR/examples/install-plugin.dll" "$T/sample/payload/setup/"
SAMPLE=(--properties "$(winpath "$SOURCE_DIR/examples/install.properties")")
for pair in 1=bin32 2=bin64 3=app 5=settings 6=setup; do SAMPLE+=("${pair%%=*}=$(winpath "$T/sample/payload/${pair#*=}")"); done
with "$T/unicode.properties" 'productName = Blocnotes Überall 日本語' 'productDisplayName = Blocnotes Überall — 日本語版' \
  'companyDisplayName = Société Générale du Café'
with "$T/rtl.properties" 'productName = מחברת' 'productDisplayName = دفتر الملاحظات' 'companyDisplayName = חברה בע"מ'
with "$T/quotes.properties" "productDisplayName = \"Checked\" Notes 100% 'Pro' %ProgramFiles%" \
  'companyDisplayName = A "quoted" \\ company' 'displayVersion = 2.0 "beta" 50%'
{ printf '\xef\xbb\xbf'; printf '%s\n' "${BASE[@]}"; } >"$T/bom.properties"
printf '%s\r\n' "${BASE[@]}" 'uninstallExe = uninstall.exe' >"$T/crlf.properties"
# The same lines in the same order, the GUID in lower case.
properties "$T/lower.properties" "${BASE[@]/$GUID/${GUID,,}}"

# accepted <what> <mksetup arguments...>: exit 0, quiet, one line per archive; the bundle's
# properties kept as $T/bundle-<what>.properties.
accepted() {
  local what=$1 status=0 payloads
  shift
  rm -rf "$T/accepted"
  setup_build "$T/accepted/in a new folder/setup.exe" "$@" || status=$?
  expect_eq "accepted, $what: exit 0" "$status" 0
  expect "accepted, $what: written, its folder made" test -s "$T/accepted/in a new folder/setup.exe"
  expect_eq "accepted, $what: nothing on the error output" "$(cat "$T/err.txt")" ""
  payloads=$(printf '%s\n' "$@" | grep -c '^[0-9]=')
  expect_eq "accepted, $what: one line per archive, the bundle's, the texts' and the last" \
    "$(grep -c '^mksetup: ' "$T/out.txt")/$(wc -l <"$T/out.txt")" "$((payloads + 3))/$((payloads + 3))"
  expect "accepted, $what: the payload's line counts its files" \
    grep -q -E '^mksetup: payload 3 \(the install folder\): [0-9]+ files?, [0-9]+ folders?, [0-9,]+ bytes' "$T/out.txt"
  unpack_bundle "$T/accepted/in a new folder/setup.exe" "$T/accepted/bundle" >/dev/null
  cp "$T/accepted/bundle/install.properties" "$T/bundle-$what.properties"
}
accepted sample "${SAMPLE[@]}"
accepted non-ASCII --properties "$(winpath "$T/unicode.properties")" "$APP"
accepted right-to-left --properties "$(winpath "$T/rtl.properties")" "$APP"
accepted quotes --properties "$(winpath "$T/quotes.properties")" "$APP"
accepted byte-order-mark --properties "$(winpath "$T/bom.properties")" "$APP"
accepted CRLF --properties "$(winpath "$T/crlf.properties")" "$APP"
accepted languages --languages 'de, fr' "${GOOD[@]}" "$APP"
expect_eq '--languages "de, fr": the texts line names them' "$(grep '^mksetup: the texts' "$T/out.txt" | cut -d';' -f1)" \
  'mksetup: the texts: de, fr and English'
# The bundle carries the vendor's properties as the installer reads them: the same bytes
# (the default uninstallExe line first where the key is absent), without a byte-order mark.
DEFAULT_LINE=$'uninstallExe = uninstall.exe\r'
expect "bundle: the sample's properties are carried as they are" \
  cmp -s "$T/bundle-sample.properties" "$SOURCE_DIR/examples/install.properties"
expect "bundle: right-to-left properties are carried, the default uninstaller first" \
  cmp -s "$T/bundle-right-to-left.properties" <(printf '%s\n' "$DEFAULT_LINE"; cat "$T/rtl.properties")
expect "bundle: quotes and percent signs are carried as they are" \
  cmp -s "$T/bundle-quotes.properties" <(printf '%s\n' "$DEFAULT_LINE"; cat "$T/quotes.properties")
expect "bundle: the byte-order mark is removed" \
  cmp -s "$T/bundle-byte-order-mark.properties" <(printf '%s\n' "$DEFAULT_LINE"; tail -c +4 "$T/bom.properties")
expect "bundle: CRLF line ends are kept" cmp -s "$T/bundle-CRLF.properties" "$T/crlf.properties"

# A long path: built, with one warning that names the path and the folder length it allows.
rm -rf "$T/accepted"
expect "a path a typical folder cannot take: built" setup_build "$T/accepted/long.exe" "${GOOD[@]}" 3="$(winpath "$T/long")"
expect_eq "a path a typical folder cannot take: one warning" "$(wc -l <"$T/err.txt")" 1
expect "the warning names the path, its length and the folder length it allows" grep -q -E \
  "^mksetup: warning: payload 3 holds the path 'd{100}\\\\d{100}\\\\f{32}' of 234 characters, which leaves 24 characters for the install folder; a typical one, 'C:\\\\Program Files \\(x86\\)\\\\$NAME', has 35" \
  "$T/err.txt"
# --verbose: every file packed and every resource written as well.
expect "--verbose: built" setup_build "$T/accepted/verbose.exe" --verbose "${GOOD[@]}" "$APP"
expect "--verbose: lists each file packed" grep -q -P '^README\.txt\t' "$T/out.txt"
expect "--verbose: lists the resources" grep -q -E '^  SETUPBUNDLE +1 ' "$T/out.txt"

# On a console (a pseudo-terminal, which Wine's console takes), a count while a folder of
# 1,500 files is packed, rewritten in place and cleared before the payload's line.
mkdir -p "$T/many"
cp "$T/app/README.txt" "$T/many/"
for i in $(seq 1 1500); do echo "file $i" >"$T/many/f$i.txt"; done
status=0
script -qec "wine '$BIN_DIR/mksetup.exe' --setup '$(winpath "$T/accepted/console.exe")' --properties '$(winpath "$T/good.properties")' \
  '3=$(winpath "$T/many")'" /dev/null </dev/null >"$T/console.txt" 2>&1 || status=$?
expect_eq "on a console: exit 0" "$status" 0
expect "on a console: the count of files packed shows" grep -q -a 'mksetup: payload 3 (the install folder): [0-9]* files and folders packed' "$T/console.txt"
expect "on a console: then the payload's line" grep -q -a '1,501 files, 0 folders' "$T/console.txt"

# --- one product code, one setup: the case of the GUID does not matter ------------------------
# The version resource names the written file: both are written under one name.
mkdir -p "$T/upper" "$T/lower"
expect "upper-case GUID: built" setup_build "$T/upper/setup.exe" "${GOOD[@]}" "$APP"
expect "lower-case GUID: built" setup_build "$T/lower/setup.exe" --properties "$(winpath "$T/lower.properties")" "$APP"
expect "a lower-case productGUID gives the same setup.exe, byte for byte" cmp "$T/upper/setup.exe" "$T/lower/setup.exe"

# --- no uninstallExe: the documented default is installed and uninstalls -----------------------
INSTALLED="$T/installed"
status=0
wine "$T/lower/setup.exe" /S "/LOG=$(winpath "$T/install.log")" "/D=$(winpath "$INSTALLED")" </dev/null >/dev/null 2>&1 ||
  status=$?
expect_eq "without uninstallExe: installs (exit 0)" "$status" 0
expect "without uninstallExe: uninstall.exe is installed" cmp -s "$BIN_DIR/uninstall.exe" "$INSTALLED/uninstall.exe"
expect "without uninstallExe: UninstallString names it" grep -q -F \
  "UninstallString REG_SZ \"$(winpath "$INSTALLED")\\uninstall.exe\"" <(reg_values HKLM "$GUID")
uninstall_quietly "without uninstallExe" "$INSTALLED"

# --- the helps -----------------------------------------------------------------------------------
# help_of <tool> <words...>: --help exits 0 and names every word.
help_of() {
  local tool=$1 status=0 text word
  shift
  wine "$BIN_DIR/$tool.exe" --help >"$T/help.raw" 2>&1 </dev/null || status=$?
  text=$(nocr <"$T/help.raw")
  expect_eq "$tool --help: exit 0" "$status" 0
  for word in "$@"; do expect "$tool --help names $word" grep -q -F -- "$word" <<<"$text"; done
}
help_of mksetup --setup --properties --installer --uninstaller --base --texts --languages --icon --license \
  --wizard-image --header-image --no-payload --verbose --version '<module-out>' '256 KiB'
help_of mkpackage --store --store-incompressible --version '4 GiB' 259
help_of setupctl --dir --bits --shortcut --installer --stats --progress-log --installer-log --version

finish
