#!/usr/bin/env bash
# The vendor's one command, mksetup --setup, as a vendor runs it, and what it writes:
# - an empty payload: --languages en leaves the other languages' texts out (the setup.exe
#   sizes against their goals are the benchmark's); the base setup.exe alone speaks the
#   English it holds itself;
# - an archive file is taken as it is, a folder packed as mkpackage --store-incompressible
#   packs it; --icon replaces the icon group;
# - version identity: the written setup.exe's version resource carries the product's
#   properties (read back by the shell's reader and, independently, block by block here);
#   the project's programs carry the project's version, which the tools' --version prints;
# - refusals: one line, nothing written (the vendor's images, license and web addresses too);
# - the vendor's signing order with osslsigncode (a throw-away certificate from openssl):
#   installer.exe and uninstall.exe signed, setup.exe built from them and signed; it
#   verifies, a changed copy does not, it installs (from a path with blanks), and the
#   installed uninstall.exe is the signed one, byte for byte, and still removes the product.
HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$HERE/../e2e/e2e_lib.sh"
source "$HERE/vendor_lib.sh"

vendor_scratch setup_vendor
GUID='{2C4E6A80-1B3D-4F5A-8C7E-9D0F1A2B3C41}'

cp -r "$SOURCE_DIR/examples/payload/app" "$T/app"
properties "$T/vendor.properties" 'companyDisplayName = Vendor Co' 'productName = VendorNotes' \
  'productDisplayName = Vendor Notes' "productGUID = $GUID" 'mainExe = README.txt' 'uninstallExe = uninstall.exe' \
  'displayVersion = 3.1'
properties "$T/version.properties" 'companyDisplayName = Vendor & Co' 'productName = VendorNotes' \
  'productDisplayName = Vendor Notes Übersetzer' "productGUID = $GUID" 'displayVersion = 3.12 beta' 'versionMajor = 3' \
  'versionMinor = 12' 'copyright = © 2026 Vendor & Co. All rights reserved.'
properties "$T/big-version.properties" 'productName = VendorNotes' "productGUID = $GUID" 'versionMajor = 65536'
properties "$T/no-guid.properties" 'productName = VendorNotes' 'productDisplayName = Vendor Notes'
properties "$T/no-name.properties" "productGUID = $GUID" 'productDisplayName = Vendor Notes'
properties "$T/empty-guid.properties" 'productName = VendorNotes' 'productGUID = '
# An uninstaller named like another file of the bundle, or like a device.
properties "$T/clash.properties" 'productName = VendorNotes' "productGUID = $GUID" 'uninstallExe = Installer.exe'
properties "$T/device.properties" 'productName = VendorNotes' "productGUID = $GUID" 'uninstallExe = NUL.exe'

# --- empty payload and bundle ---------------------------------------------------------
expect "empty payload: written" setup_build "$T/empty.exe" --no-payload --properties "$(winpath "$SOURCE_DIR/examples/install.properties")"
SIZE=$(stat -c %s "$T/empty.exe")
echo "empty-payload setup.exe with every language: $SIZE bytes"
ALL_SIZE=$SIZE
expect "empty payload, English only: written" setup_build "$T/empty-en.exe" --no-payload --languages en \
  --properties "$(winpath "$SOURCE_DIR/examples/install.properties")"
SIZE=$(stat -c %s "$T/empty-en.exe")
echo "empty-payload setup.exe in English only: $SIZE bytes"
expect "English only: smaller than with every language ($SIZE < $ALL_SIZE bytes)" test "$SIZE" -lt "$ALL_SIZE"
# English only still has a texts archive: the English that setup.exe does not hold itself.
expect_eq "English only: the texts archive" "$(resource_ids "$T/empty-en.exe" SETUPBUNDLE)" "1 2 "
expect_eq "every language: the texts archive" "$(resource_ids "$T/empty.exe" SETUPBUNDLE)" "1 2 "
# The base setup.exe alone (no bundle, no texts archive) still says in its own English what
# it lacks, and its switches.
wine "$BIN_DIR/setup.exe" /S "/LOG=$(winpath "$T/bare.log")" </dev/null >/dev/null 2>&1 || true
expect "bare setup.exe: says it carries no installer" grep -q -F \
  'setup: failed: setup.exe carries no installer (build it with mksetup --setup)' "$T/bare.log"
expect "bare setup.exe: /? lists the switches" bash -c \
  "wine '$BIN_DIR/setup.exe' '/?' </dev/null 2>/dev/null | grep -q -F '  /LANG=<tag>   the language of the windows'"
UNINSTALL_SIZE=$(stat -c %s "$BIN_DIR/uninstall.exe")
echo "uninstall.exe with every language: $UNINSTALL_SIZE bytes"
expect "uninstall.exe with every language: $UNINSTALL_SIZE bytes is below 80 KiB" test "$UNINSTALL_SIZE" -lt 81920
expect_eq "empty payload: no IPRT archive" "$(resource_ids "$T/empty.exe" IPRT)" ""
# translations <uninstaller> [<langid>]: the LANGIDs (hex) of the uninstaller's translations
# (RCDATA 1, the "lzma86" form: no filter, the LZMA properties, the size, the stream), or that
# language's blocks.
translations() {
  resource "$1" 10 1 "$1.texts" || { echo absent; return; }
  python3 - "$1.texts" "${@:2}" <<'EOF'
import lzma, struct, sys
stored = open(sys.argv[1], 'rb').read()
assert stored[0] == 0
size = struct.unpack_from('<Q', stored, 6)[0]
pack = lzma.LZMADecompressor(lzma.FORMAT_ALONE).decompress(stored[1:])
assert len(pack) == size and pack[:4] == b'TXT1'
count = struct.unpack_from('<I', pack, 4)[0]
if len(sys.argv) > 2:
    # The blocks of that language: their numbers and bytes.
    for i in range(count):
        language, blocks, at = struct.unpack_from('<HHI', pack, 8 + 8 * i)
        if '%04x' % language == sys.argv[2]:
            for _ in range(blocks):
                number, length = struct.unpack_from('<II', pack, at)
                print(number, pack[at + 8:at + 8 + length].hex())
                at += 8 + (length + 3) // 4 * 4
else:
    print(' '.join('%04x' % struct.unpack_from('<H', pack, 8 + 8 * i)[0] for i in range(count)) or 'none')
EOF
}
expect "empty payload: the bundle is there" unpack_bundle "$T/empty.exe" "$T/bundle"
ENTRIES=$(unpack_bundle "$T/empty.exe" "$T/bundle")
expect_eq "the bundle is one stream, x86-filtered, smaller than its files" "$(head -1 <<<"$ENTRIES")" "x86 smaller"
expect_eq "the bundle holds the properties, the installer and the uninstaller" \
  "$(tail -n +2 <<<"$ENTRIES" | cut -d' ' -f1 | sort)" $'install.properties\ninstaller.exe\nuninstall.exe'
expect_eq "the installer is stored whole in the bundle's archive" "$(grep '^installer.exe ' <<<"$ENTRIES")" \
  "installer.exe stored whole"
expect_eq "the uninstaller is stored whole in the bundle's archive" "$(grep '^uninstall.exe ' <<<"$ENTRIES")" \
  "uninstall.exe stored whole"
expect "every language: the bundle's installer is the installer" cmp -s "$T/bundle/installer.exe" "$BIN_DIR/installer.exe"
expect "every language: the bundle's uninstaller is the uninstaller" cmp -s "$T/bundle/uninstall.exe" "$BIN_DIR/uninstall.exe"
expect_eq "the uninstaller's translations: 23 languages" "$(translations "$BIN_DIR/uninstall.exe" | wc -w)" 23
# --languages: the uninstaller carries the same languages (English is its own string table).
expect "English only: the bundle unpacks" unpack_bundle "$T/empty-en.exe" "$T/bundle-en"
expect_eq "English only: the uninstaller has no other language" "$(translations "$T/bundle-en/uninstall.exe")" none
expect "German and English: written" setup_build "$T/empty-de.exe" --no-payload --languages de,en \
  --properties "$(winpath "$SOURCE_DIR/examples/install.properties")"
expect "German and English: the bundle unpacks" unpack_bundle "$T/empty-de.exe" "$T/bundle-de"
expect_eq "German and English: the uninstaller speaks German besides English" \
  "$(translations "$T/bundle-de/uninstall.exe")" 0407
GERMAN=$(translations "$BIN_DIR/uninstall.exe" 0407)
expect "the uninstaller has German texts" test -n "$GERMAN"
expect_eq "German and English: the uninstaller's German texts are its own" \
  "$(translations "$T/bundle-de/uninstall.exe" 0407)" "$GERMAN"

# --- archives as they are, folders packed in-process, the icon --------------------------
pack "$T/app.zpk" "$T/app"
pack "$T/app-incompressible.zpk" "$T/app" --store-incompressible
python3 - "$T/one.ico" <<'EOF'
import struct, sys
# One 16x16 32-bit image: BITMAPINFOHEADER (height doubled for the mask), pixels, AND mask.
header = struct.pack('<IiiHHIIiiII', 40, 16, 32, 1, 32, 0, 0, 0, 0, 0, 0)
image = header + bytes([0x20, 0x80, 0xE0, 0xFF]) * 256 + bytes(16 * 4)
open(sys.argv[1], 'wb').write(struct.pack('<HHH', 0, 1, 1) +
                              struct.pack('<BBBBHHII', 16, 16, 0, 0, 1, 32, len(image), 22) + image)
EOF
expect "archive and folder: written" setup_build "$T/vendor.exe" --properties "$(winpath "$T/vendor.properties")" \
  --icon "$(winpath "$T/one.ico")" 3="$(winpath "$T/app.zpk")" 5="$(winpath "$T/app")"
expect_eq "archive and folder: the ids are there" "$(resource_ids "$T/vendor.exe" IPRT)" "3 5 "
resource "$T/vendor.exe" IPRT 3 "$T/got-3.zpk"
resource "$T/vendor.exe" IPRT 5 "$T/got-5.zpk"
expect "an archive file is taken as it is" cmp -s "$T/got-3.zpk" "$T/app.zpk"
expect "a folder is packed as mkpackage --store-incompressible packs it" cmp -s "$T/got-5.zpk" "$T/app-incompressible.zpk"
expect_eq "--icon: one icon image is left" "$(resource_ids "$T/vendor.exe" 3)" "1 "
resource "$T/vendor.exe" 3 1 "$T/got-icon.bin"
expect "--icon: the image is the file's" cmp -s "$T/got-icon.bin" <(tail -c +23 "$T/one.ico")
resource "$T/vendor.exe" 14 1 "$T/got-group.bin"
for type in 5 6 24; do
  expect_eq "--icon: the base's resources of type $type are kept" "$(resource_ids "$T/vendor.exe" $type)" \
    "$(resource_ids "$BIN_DIR/setup.exe" $type)"
done
# The group: the file's 6-byte header, the image's first 12 directory bytes, its RT_ICON id 1.
expect "--icon: the group names that one image" cmp -s "$T/got-group.bin" \
  <(head -c 6 "$T/one.ico"; tail -c +7 "$T/one.ico" | head -c 12; printf '\001\000')

# --- version identity --------------------------------------------------------------------
# A name with blanks, as vendors name their downloads.
expect "version: written" setup_build "$T/Vendor Notes Setup.exe" --properties "$(winpath "$T/version.properties")" \
  3="$(winpath "$T/app.zpk")"
FIELDS=$(version_fields "$T/Vendor Notes Setup.exe")
echo "version fields of the written setup.exe:"$'\n'"$FIELDS"
while IFS='|' read -r name expected; do
  expect_eq "version: $name" "$(field "$FIELDS" "$name")" "$expected"
done <<'EOF'
CompanyName|Vendor & Co
FileDescription|Vendor Notes Übersetzer Setup
ProductName|Vendor Notes Übersetzer
ProductVersion|3.12 beta
FileVersion|3.12
LegalCopyright|© 2026 Vendor & Co. All rights reserved.
OriginalFilename|Vendor Notes Setup.exe
fixed|file 3.12.0.0 product 3.12.0.0 type 1 os 0x40004
translation|000004b0
language|0000
EOF
expect_eq "version: no field of the base is left" "$(field "$FIELDS" InternalName)" ""
expect_eq "version: one version resource" "$(resource_ids "$T/Vendor Notes Setup.exe" 16)" "1 "
# The same bytes read block by block, independently of the platform's reader: every block's
# length lies inside its parent, texts are terminated, children sit on 32-bit boundaries.
resource "$T/Vendor Notes Setup.exe" 16 1 "$T/version.bin"
version_blocks() {  # <resource file>: one line per value, "<path>=<value>"
  python3 - "$1" <<'EOF'
import struct, sys
data = open(sys.argv[1], 'rb').read()
def block(at, end, path, out):
    length, value_length, kind = struct.unpack_from('<HHH', data, at)
    assert at + length <= end, (path, 'longer than its parent')
    key_end = at + 6
    while data[key_end:key_end + 2] != b'\0\0':
        key_end += 2
    key = data[at + 6:key_end].decode('utf-16-le')
    position = (key_end + 2 + 3) & ~3
    if kind == 1 and value_length:
        text = data[position:position + 2 * value_length].decode('utf-16-le')
        assert text.endswith('\0'), (key, 'text not terminated')
        out.append((path + [key], text[:-1]))
        position += 2 * value_length
    else:
        out.append((path + [key], data[position:position + value_length]))
        position += value_length
    while True:
        position = (position + 3) & ~3
        if position >= at + length:
            break
        position = block(position, at + length, path + [key], out)
    return at + length
out = []
assert block(0, len(data), [], out) == len(data), 'trailing bytes'
for path, value in out:
    if isinstance(value, str):
        print('/'.join(path[1:]) + '=' + value)
    elif path[-1] == 'Translation':
        print('Translation=%04x %04x' % struct.unpack('<HH', value))
    elif path[-1] == 'VS_VERSION_INFO':
        print('fixed=%08x %08x %08x %08x %08x' % struct.unpack('<13I', value)[:5])
EOF
}
STRICT=$(version_blocks "$T/version.bin")
echo "version resource, block by block:"$'\n'"$STRICT"
expect_eq "version: the blocks, read strictly" "$STRICT" \
"fixed=feef04bd 00010000 0003000c 00000000 0003000c
StringFileInfo/000004B0/CompanyName=Vendor & Co
StringFileInfo/000004B0/FileDescription=Vendor Notes Übersetzer Setup
StringFileInfo/000004B0/FileVersion=3.12
StringFileInfo/000004B0/LegalCopyright=© 2026 Vendor & Co. All rights reserved.
StringFileInfo/000004B0/OriginalFilename=Vendor Notes Setup.exe
StringFileInfo/000004B0/ProductName=Vendor Notes Übersetzer
StringFileInfo/000004B0/ProductVersion=3.12 beta
Translation=0000 04b0"
# Without a copyright and a version number: no LegalCopyright, version 0.0.
FIELDS=$(version_fields "$T/vendor.exe")
expect_eq "version without copyright: no LegalCopyright" "$(field "$FIELDS" LegalCopyright)" ""
expect_eq "version without versionMajor: 0.0" "$(field "$FIELDS" fixed)/$(field "$FIELDS" FileVersion)" \
  "file 0.0.0.0 product 0.0.0.0 type 1 os 0x40004/0.0"
expect_eq "version without copyright: the product's name" "$(field "$FIELDS" ProductName)" "Vendor Notes"
# No date in the resource: built again from the same properties, the same blocks but for the
# file's name.
setup_build "$T/again.exe" --properties "$(winpath "$T/version.properties")" 3="$(winpath "$T/app.zpk")"
resource "$T/again.exe" 16 1 "$T/again-version.bin"
expect_eq "version: built again, the same blocks" "$(version_blocks "$T/again-version.bin")" \
  "${STRICT/Vendor Notes Setup.exe/again.exe}"
# The project's own programs: the project's version number, which --version prints.
PROJECT_VERSION=$(tr -d '[:space:]' <"$SOURCE_DIR/VERSION")
for program in setup installer uninstall mksetup mkpackage setupctl; do
  FIELDS=$(version_fields "$BIN_DIR/$program.exe")
  expect_eq "$program.exe: ProductVersion and FileVersion are the project's" \
    "$(field "$FIELDS" ProductVersion)/$(field "$FIELDS" FileVersion)" "$PROJECT_VERSION/$PROJECT_VERSION"
  expect_eq "$program.exe: OriginalFilename" "$(field "$FIELDS" OriginalFilename)" "$program.exe"
  expect "$program.exe: a FileDescription" test -n "$(field "$FIELDS" FileDescription)"
  expect_eq "$program.exe: the fixed version" "$(field "$FIELDS" fixed | cut -d' ' -f2)" "$PROJECT_VERSION.0"
done
for tool in mksetup mkpackage setupctl; do
  status=0
  OUT=$(wine "$BIN_DIR/$tool.exe" --version </dev/null 2>&1 | nocr) || status=$?
  expect_eq "$tool --version: one line, exit 0" "$OUT/$status" "$tool $PROJECT_VERSION/0"
done

# --- refusals: one line, nothing written ---------------------------------------------------
GOOD_PROPERTIES="$(winpath "$T/vendor.properties")"
# The vendor's wizard files that are refused: images of other proportions, of another format,
# damaged or no image at all; licenses that are empty or neither UTF-8 nor RTF; web
# addresses that the shell would run or open as files.
convert -size 200x200 xc:red "$T/square.png"
convert -size 164x314 xc:blue "$T/panel.jpg"
convert -size 164x314 xc:blue "$T/panel.png"
printf 'BM%s' "$(head -c 200 /dev/zero | tr '\0' 'x')" >"$T/damaged.bmp"
head -c 40 "$T/panel.png" >"$T/cut.png"
: >"$T/empty-license.txt"
printf 'Caf\xe9 license in Latin-1\n' >"$T/latin1-license.txt"
while IFS='|' read -r name line; do
  properties "$T/url-$name.properties" 'productName = VendorNotes' "productGUID = $GUID" "$line"
done <<'EOF'
script|supportURL = javascript:alert(1)
file|publisherURL = file:///C:/Windows/System32/calc.exe
no-scheme|updateURL = www.vendor.example
no-host|supportURL = https://
blank|supportURL = https://vendor.example/a b
EOF
while IFS='|' read -r what code message arguments; do
  rm -f "$T/refused.exe"
  read -r -a args <<<"$arguments"
  status=0
  setup_build "$T/refused.exe" "${args[@]}" || status=$?
  expect_eq "$what: refused with exit $code" "$status" "$code"
  expect_eq "$what: one line on the error output" "$(wc -l <"$T/err.txt")" 1
  expect "$what: says \"$message\"" grep -q -F -- "$message" "$T/err.txt"
  expect "$what: the line is mksetup's" grep -q '^mksetup: ' "$T/err.txt"
  expect "$what: nothing written" test ! -e "$T/refused.exe"
done <<EOF
no productGUID|1|need a productGUID and a productName|--properties $(winpath "$T/no-guid.properties") 3=$(winpath "$T/app.zpk")
no productName|1|need a productGUID and a productName|--properties $(winpath "$T/no-name.properties") 3=$(winpath "$T/app.zpk")
empty productGUID|1|need a productGUID and a productName|--properties $(winpath "$T/empty-guid.properties") 3=$(winpath "$T/app.zpk")
identifier 0|2|bad resource identifier '0'|--properties $GOOD_PROPERTIES 0=$(winpath "$T/app.zpk")
identifier 8|2|bad resource identifier '8'|--properties $GOOD_PROPERTIES 8=$(winpath "$T/app.zpk")
missing archive|1|cannot read archive|--properties $GOOD_PROPERTIES 3=$(winpath "$T/missing.zpk")
missing properties|1|cannot read the properties|--properties $(winpath "$T/missing.properties") 3=$(winpath "$T/app.zpk")
missing installer|1|cannot read|--properties $GOOD_PROPERTIES --installer $(winpath "$T/missing.exe") 3=$(winpath "$T/app.zpk")
missing base|1|cannot read|--properties $GOOD_PROPERTIES --base $(winpath "$T/missing-base.exe") 3=$(winpath "$T/app.zpk")
uninstaller named like the installer|1|must be a plain file name|--properties $(winpath "$T/clash.properties") 3=$(winpath "$T/app.zpk")
uninstaller named like a device|1|must be a plain file name|--properties $(winpath "$T/device.properties") 3=$(winpath "$T/app.zpk")
version number over 65535|1|must be a whole number from 0 to 65535|--properties $(winpath "$T/big-version.properties") 3=$(winpath "$T/app.zpk")
not an icon|1|is not an icon file|--properties $GOOD_PROPERTIES --icon $(winpath "$T/vendor.properties") 3=$(winpath "$T/app.zpk")
wizard image of other proportions|1|needs the proportions of 164 x 314|--properties $GOOD_PROPERTIES --wizard-image $(winpath "$T/square.png") 3=$(winpath "$T/app.zpk")
header image of the panel's proportions|1|needs the proportions of 150 x 57|--properties $GOOD_PROPERTIES --header-image $(winpath "$T/panel.png") 3=$(winpath "$T/app.zpk")
a JPEG image|1|is not a BMP or PNG image|--properties $GOOD_PROPERTIES --wizard-image $(winpath "$T/panel.jpg") 3=$(winpath "$T/app.zpk")
a damaged BMP|1|is not a BMP or PNG image|--properties $GOOD_PROPERTIES --wizard-image $(winpath "$T/damaged.bmp") 3=$(winpath "$T/app.zpk")
a PNG cut short|1|is not a BMP or PNG image|--properties $GOOD_PROPERTIES --header-image $(winpath "$T/cut.png") 3=$(winpath "$T/app.zpk")
no image at all|1|is not a BMP or PNG image|--properties $GOOD_PROPERTIES --wizard-image $GOOD_PROPERTIES 3=$(winpath "$T/app.zpk")
missing image|1|cannot read the image|--properties $GOOD_PROPERTIES --header-image $(winpath "$T/missing.png") 3=$(winpath "$T/app.zpk")
missing license|1|cannot read the license|--properties $GOOD_PROPERTIES --license $(winpath "$T/missing.txt") 3=$(winpath "$T/app.zpk")
empty license|1|is empty|--properties $GOOD_PROPERTIES --license $(winpath "$T/empty-license.txt") 3=$(winpath "$T/app.zpk")
license neither UTF-8 nor RTF|1|is neither UTF-8 text nor RTF|--properties $GOOD_PROPERTIES --license $(winpath "$T/latin1-license.txt") 3=$(winpath "$T/app.zpk")
supportURL javascript:|1|the supportURL of|--properties $(winpath "$T/url-script.properties") 3=$(winpath "$T/app.zpk")
publisherURL file:|1|the publisherURL of|--properties $(winpath "$T/url-file.properties") 3=$(winpath "$T/app.zpk")
updateURL without a scheme|1|must be a web address starting with http:// or https://|--properties $(winpath "$T/url-no-scheme.properties") 3=$(winpath "$T/app.zpk")
supportURL without a host|1|the supportURL of|--properties $(winpath "$T/url-no-host.properties") 3=$(winpath "$T/app.zpk")
supportURL with a blank|1|the supportURL of|--properties $(winpath "$T/url-blank.properties") 3=$(winpath "$T/app.zpk")
EOF
# Other tests share the prefix's temporary folder: their mksetup's work folder goes when it
# ends, one a refusal here left stays.
for _ in $(seq 1 120); do ls "$TEMP_DIR" | grep -q '^mksetup-' || break; sleep 1; done
expect "no work folder is left in the temporary folder" bash -c "! ls '$TEMP_DIR' | grep -q '^mksetup-'"

# --- signed: the vendor's whole signing order ------------------------------------------------
# installer.exe and uninstall.exe signed first, the setup.exe built from them with --installer
# and --uninstaller, then signed itself: it verifies, a changed copy does not, it installs
# from a path with blanks, and the installed uninstall.exe is the signed one byte for byte,
# still verifies and still removes the product.
command -v osslsigncode >/dev/null || fail "osslsigncode is not installed (Debian package osslsigncode)"
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$T/key.pem" -out "$T/cert.pem" -days 2 \
  -subj '/CN=Throw-away Setup Signer' >/dev/null 2>&1 || fail "openssl could not make a certificate"
sign() { osslsigncode sign -certs "$T/cert.pem" -key "$T/key.pem" -n 'Vendor Notes' -in "$1" -out "$2" >/dev/null; }
verifies() { osslsigncode verify -CAfile "$T/cert.pem" -in "$1" >"$T/verify.txt" 2>&1; }
expect "signing: installer.exe signed" sign "$BIN_DIR/installer.exe" "$T/installer-signed.exe"
expect "signing: uninstall.exe signed" sign "$BIN_DIR/uninstall.exe" "$T/uninstall-signed.exe"
expect "signing: the signed inner programs verify" bash -c "$(declare -f verifies); T='$T'; verifies '$T/installer-signed.exe' && verifies '$T/uninstall-signed.exe'"
expect "signing: built from the signed inner programs" setup_build "$T/inner-signed.exe" --properties "$GOOD_PROPERTIES" \
  --installer "$(winpath "$T/installer-signed.exe")" --uninstaller "$(winpath "$T/uninstall-signed.exe")" \
  3="$(winpath "$T/app")" 5="$(winpath "$T/app.zpk")"
# --languages leaves a signed uninstaller whole (a rewrite would break its signature).
expect "signing, English only: built" setup_build "$T/inner-signed-en.exe" --no-payload --languages en \
  --properties "$GOOD_PROPERTIES" --installer "$(winpath "$T/installer-signed.exe")" \
  --uninstaller "$(winpath "$T/uninstall-signed.exe")"
unpack_bundle "$T/inner-signed-en.exe" "$T/bundle-signed-en" >/dev/null
expect "signing, English only: the signed uninstaller is carried byte for byte" \
  cmp "$T/uninstall-signed.exe" "$T/bundle-signed-en/uninstall.exe"
expect "signing: setup.exe signed" sign "$T/inner-signed.exe" "$T/signed.exe"
expect "signing: the signature verifies" verifies "$T/signed.exe"
cp "$T/signed.exe" "$T/changed.exe"
printf 'X' | dd of="$T/changed.exe" bs=1 seek=$(($(stat -c %s "$T/signed.exe") / 3)) conv=notrunc status=none
expect "signing: a changed copy does not verify" bash -c "! osslsigncode verify -CAfile '$T/cert.pem' -in '$T/changed.exe' >/dev/null 2>&1"
# From a folder and under a name with blanks: the installer gets the path unquoted.
INSTALLED="$T/installed dir"
mkdir -p "$T/Downloads folder"
cp "$T/signed.exe" "$T/Downloads folder/Vendor Notes Setup.exe"
status=0
(cd "$T" && wine "$T/Downloads folder/Vendor Notes Setup.exe" /S "/LOG=$(winpath "$T/signed.log")" \
  "/D=$(winpath "$INSTALLED")") </dev/null >/dev/null 2>&1 || status=$?
expect_eq "signing: the signed setup.exe installs (exit 0)" "$status" 0
expect "signing: every file equals its source" diff -r --exclude=uninstall.exe --exclude=uninstall.info \
  --exclude=repair-setup.exe "$T/app" "$INSTALLED"
# The copy kept for repairs is the signed setup.exe, signature and all.
expect "signing: the setup kept for repairs is the signed one, byte for byte" cmp "$T/signed.exe" "$INSTALLED/repair-setup.exe"
expect "signing: the local-app-data archive landed too" diff -r "$T/app" "$LOCAL_APPDATA/VendorNotes"
expect "signing: the installed uninstall.exe is the signed one, byte for byte" cmp "$T/uninstall-signed.exe" "$INSTALLED/uninstall.exe"
expect "signing: the installed uninstall.exe verifies" verifies "$INSTALLED/uninstall.exe"
expect "signing: registered before the uninstall" test "$(reg_values HKLM "$GUID")" != absent
uninstall_quietly "signing: the signed uninstall.exe" "$INSTALLED"
rm -rf "$LOCAL_APPDATA/VendorNotes"

finish
