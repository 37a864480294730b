#!/usr/bin/env bash
# The native Linux mksetup and mkpackage (build/native/bin, ./run build), laid out as in the
# kit (bin/linux-x86-64/ below the Windows programs), run on a PATH without wine, against
# mksetup.exe and mkpackage.exe under Wine from the same inputs:
# - static programs: no shared library, no program interpreter;
# - the same archive bytes and lines from mkpackage, for trees with non-ASCII names, empty
#   files, a file read in pieces, --store and --store-incompressible;
# - the same setup.exe, byte for byte, for a product that uses every feature (archives 1 to
#   7, licenses with and without a language, both images, the icon, --languages, the version
#   resource), and the same lines;
# - the same module form (setup-base.dll with archives) and the same --help texts;
# - the same messages and exit codes for bad command lines and unreadable inputs;
# - names that Windows cannot hold, and names that differ only in case: each refused with its
#   path and the reason, exit 1, nothing written; the case clash also by the Windows tools;
# - --sign through /bin/sh with osslsigncode: the carried installer and uninstaller and the
#   written setup.exe verify; a failing command writes nothing.
HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$HERE/../e2e/e2e_lib.sh"
source "$HERE/vendor_lib.sh"

vendor_scratch native_tools
GUID='{3C5E7A90-1B2D-4F6A-8C9E-0D1F2A3B4C65}'
NATIVE_BUILD=$BIN_DIR/../native/bin
# The kit's layout: the Windows programs in bin/, the native tools below it.
KIT_BIN=$T/kit/bin
mkdir -p "$KIT_BIN/linux-x86-64" "$T/nowine-bin"
for program in setup.exe installer.exe uninstall.exe setup-texts.dll setup-base.dll mksetup.exe mkpackage.exe; do
  cp "$BIN_DIR/$program" "$KIT_BIN/"
done
for program in mksetup mkpackage; do
  [ -x "$NATIVE_BUILD/$program" ] || fail "$NATIVE_BUILD/$program is not built (./run build)"
  cp "$NATIVE_BUILD/$program" "$KIT_BIN/linux-x86-64/"
done
NATIVE=$KIT_BIN/linux-x86-64
# The native runs see a PATH without wine (only a shell, for --sign, and what the sign
# command runs).
for program in sh mv osslsigncode; do ln -sf "$(command -v "$program")" "$T/nowine-bin/$program"; done
expect "no wine on the native tools' PATH" env PATH="$T/nowine-bin" /bin/bash -c '! command -v wine'

# native <tool> <args...> and windows <tool> <args...>, both run in $T (relative paths read
# the same to both): exit code in $status, output in $T/<side>-out.txt and -err.txt, line
# ends as on Linux.
native() {
  local tool=$1
  shift
  status=0
  (cd "$T" && env PATH="$T/nowine-bin" "$NATIVE/$tool" "$@") >"$T/native-out.txt" 2>"$T/native-err.txt" </dev/null || status=$?
}
windows() {
  local tool=$1
  shift
  status=0
  (cd "$T" && wine "$KIT_BIN/$tool.exe" "$@") >"$T/windows-out.raw" 2>"$T/windows-err.raw" </dev/null || status=$?
  nocr <"$T/windows-out.raw" >"$T/windows-out.txt"
  nocr <"$T/windows-err.raw" >"$T/windows-err.txt"
}

# --- static programs -----------------------------------------------------------------------
for program in mksetup mkpackage; do
  expect_eq "$program: needs no shared library" "$(readelf -d "$NATIVE/$program" 2>/dev/null | grep -c NEEDED)" 0
  expect_eq "$program: has no program interpreter" "$(readelf -l "$NATIVE/$program" | grep -c 'program interpreter')" 0
  native "$program" --version
  expect_eq "$program: --version" "$(cat "$T/native-out.txt")" "$program $(tr -d ' \r\n' <"$SOURCE_DIR/VERSION")"
done

# --- mkpackage: the same archives --------------------------------------------------------
mkdir -p "$T/tree/Données/été" "$T/tree/big" "$T/tree/empty folder"
cp -r "$SOURCE_DIR/examples/payload/app/." "$T/tree/app"
printf '' >"$T/tree/Données/été/vide.txt"
printf 'a\n%.0s' $(seq 1 300) >"$T/tree/Données/été/lines.txt"
printf 'Zebra' >"$T/tree/zebra.txt" && printf 'apple' >"$T/tree/Apple.txt" && printf '_' >"$T/tree/_under.txt"
# Above 16 MiB: read in pieces and compressed through a temporary file.
python3 -c "import sys; sys.stdout.buffer.write(bytes(range(256)) * (17 * 4096 + 3))" >"$T/tree/big/pieces.bin"
head -c 200000 /dev/urandom >"$T/tree/big/random.bin"
for options in "" "--store" "--store-incompressible"; do
  what="mkpackage ${options:-(compressed)}"
  # shellcheck disable=SC2086
  native mkpackage $options tree native.zpk
  expect_eq "$what: native exit 0" "$status" 0
  # shellcheck disable=SC2086
  windows mkpackage $options tree windows.zpk
  expect_eq "$what: Windows exit 0" "$status" 0
  expect "$what: the same archive" cmp "$T/native.zpk" "$T/windows.zpk"
  expect_eq "$what: the same lines" "$(cat "$T/native-out.txt")" "$(cat "$T/windows-out.txt")"
done
# NTFS (and Wine) list a folder by the names in upper case: "_" (0x5F) after "Z" (0x5A), so
# neither in byte order nor by the lower-case names.
expect_eq "mkpackage: the walk order is Windows' (Apple, zebra, _under)" \
  "$(grep -o -e '^Apple' -e '^_under' -e '^zebra' "$T/native-out.txt" | tr '\n' ' ')" "Apple zebra _under "

# --- every feature: the same setup.exe -----------------------------------------------------
PAYLOAD=$SOURCE_DIR/examples/payload
cp -r "$PAYLOAD" "$T/payload"
properties "$T/product.properties" 'companyDisplayName = Native Co' 'productName = NativeNotes' \
  'productDisplayName = Native Notes' "productGUID = ${GUID,,}" 'mainExe = README.txt' 'displayVersion = 3.1' \
  'versionMajor = 3' 'versionMinor = 1' 'copyright = © 2026 Native Co' 'supportURL = https://example.com/help'
two_image_icon "$T/two.ico"
convert -size 328x628 gradient:'#1f5fa8-#8fd0ff' "$T/panel.png"
convert -size 150x57 gradient:'#207040-#a0f0c0' "BMP3:$T/header.bmp"
printf '\xef\xbb\xbfNATIVE NOTES LICENSE\n\nUse it well. Ünïcödé.\n' >"$T/license.txt"
printf '{\\rtf1\\ansi Lizenz f\\u252?r Native Notes.}' >"$T/lizenz.rtf"
windows mkpackage payload/settings settings.zpk
FULL=(--properties product.properties --icon two.ico --license license.txt --license de=lizenz.rtf
  --wizard-image panel.png --header-image header.bmp --languages "de, ja"
  1=payload/bin32 2=payload/bin64 3=payload/app 4=settings.zpk 5=payload/setup 6=payload/app/docs 7=tree/Données)
rm -rf "$T/out"
native mksetup --setup out/NativeNotesSetup.exe "${FULL[@]}"
expect_eq "every feature: native exit 0" "$status" 0
[ "$status" = 0 ] || cat "$T/native-err.txt" >&2
mv "$T/out" "$T/native-out" 2>/dev/null || true
cp "$T/native-out.txt" "$T/native-full.txt"
windows mksetup --setup out/NativeNotesSetup.exe "${FULL[@]}"
expect_eq "every feature: Windows exit 0" "$status" 0
expect "every feature: byte for byte the setup.exe of mksetup.exe" \
  cmp "$T/native-out/NativeNotesSetup.exe" "$T/out/NativeNotesSetup.exe"
expect_eq "every feature: the same lines (paths written with / and \\ alike)" \
  "$(cat "$T/native-full.txt")" "$(sed 's|out\\NativeNotesSetup|out/NativeNotesSetup|' "$T/windows-out.txt")"
expect_eq "every feature: every archive" "$(resource_ids "$T/native-out/NativeNotesSetup.exe" IPRT)" "1 2 3 4 5 6 7 "
expect_eq "every feature: the version resource" \
  "$(field "$(version_fields "$T/native-out/NativeNotesSetup.exe")" ProductVersion)" "3.1"
unpack_bundle "$T/native-out/NativeNotesSetup.exe" "$T/bundle" >/dev/null
expect "every feature: the bundle carries the license" cmp -s "$T/bundle/license.txt" "$T/license.txt"
expect "every feature: and the German one" cmp -s "$T/bundle/license-de.rtf" "$T/lizenz.rtf"

# The module form (setup-base.dll with "IPRT" archives), and the usage texts.
native mksetup native-module.dll 3=settings.zpk 9=settings.zpk
expect_eq "module form: native exit 0" "$status" 0
windows mksetup windows-module.dll 3=settings.zpk 9=settings.zpk
expect "module form: the same bytes" cmp "$T/native-module.dll" "$T/windows-module.dll"
for tool in mksetup mkpackage; do
  native "$tool" --help
  cp "$T/native-out.txt" "$T/native-help.txt"
  windows "$tool" --help
  expect_eq "$tool --help: the same text" "$(cat "$T/native-help.txt")" "$(cat "$T/windows-out.txt")"
done

# --- the same messages and exit codes ------------------------------------------------------
# <description>|<tool>|<arguments, one a line after splitting on ;>
while IFS='|' read -r description tool arguments; do
  IFS=';' read -r -a args <<<"$arguments"
  native "$tool" "${args[@]}"
  native_status=$status
  windows "$tool" "${args[@]}"
  expect_eq "$description: the same exit code" "$native_status" "$status"
  # The system's text of an error code is Windows' own on Linux, Wine's under Wine
  # ("File not found." for "The system cannot find the file specified."): compared by code.
  expect_eq "$description: the same message" "$(sed -E 's/: [^:]*( \(error [0-9]+\))$/:\1/' "$T/native-err.txt")" \
    "$(sed -E 's/: [^:]*( \(error [0-9]+\))$/:\1/' "$T/windows-err.txt")"
done <<'CASES'
no arguments|mksetup|
no properties|mksetup|--setup;x.exe;3=payload/app
an unknown option|mksetup|--setup;x.exe;--properties;product.properties;--fast
properties that are not there|mksetup|--setup;x.exe;--properties;missing.properties;3=payload/app
an identifier out of range|mksetup|--setup;x.exe;--properties;product.properties;8=payload/app
a payload that is not there|mksetup|--setup;x.exe;--properties;product.properties;3=missing
no payload|mksetup|--setup;x.exe;--properties;product.properties
a --sign without {}|mksetup|--setup;x.exe;--properties;product.properties;--sign;true;3=payload/app
a language it does not know|mksetup|--setup;x.exe;--properties;product.properties;--languages;de,xx;3=payload/app
mkpackage without an archive|mkpackage|tree
mkpackage of no folder|mkpackage|missing;x.zpk
CASES
expect "no setup.exe was left by the refused command lines" test ! -e "$T/x.exe"

# --- names Windows cannot hold -------------------------------------------------------------
refused_name() {  # <name> <reason>
  local name=$1 reason=$2
  rm -rf "$T/odd" && mkdir -p "$T/odd/sub" && printf 'x' >"$T/odd/sub/ok.txt" && printf 'x' >"$T/odd/sub/$name"
  printf 'earlier' >"$T/odd.zpk"
  native mkpackage odd odd.zpk
  expect_eq "mkpackage '$name': exit 1" "$status" 1
  expect "mkpackage '$name': names it and why" grep -q -F "mkpackage: the path \"sub/$name\" $reason" "$T/native-err.txt"
  expect_eq "mkpackage '$name': the earlier file is left as it was" "$(cat "$T/odd.zpk")" earlier
  rm -rf "$T/odd-out"
  native mksetup --setup odd-out/Setup.exe --properties product.properties 3=payload/app 5=odd
  expect_eq "mksetup '$name': exit 1" "$status" 1
  expect "mksetup '$name': names it and why" grep -q -F "the path \"sub/$name\" $reason" "$T/native-err.txt"
  expect "mksetup '$name': nothing written, not even the folder" test ! -e "$T/odd-out"
}
for name in 'a:b.txt' 'what?.txt' 'CON.txt' 'nul' 'x.' 'x ' 'pipe|d' 'less<' 'quote".txt' 'back\slash' \
  "$(printf 'tab\there')"; do
  refused_name "$name" "is not a name Windows can hold"
done
# A Linux name that is no UTF-8 (Latin-1 "café.txt"): no Windows name either; shown with the
# replacement character.
rm -rf "$T/odd" && mkdir -p "$T/odd/sub" && printf 'x' >"$T/odd/sub/$(printf 'caf\351.txt')"
native mkpackage odd odd-latin1.zpk
expect_eq "a name that is no UTF-8: exit 1" "$status" 1
expect "a name that is no UTF-8: named and refused" grep -q -F 'the path "sub/caf�.txt" is not a name Windows can hold' \
  "$T/native-err.txt"
expect "a name that is no UTF-8: no archive" test ! -e "$T/odd-latin1.zpk"
# Two names of one folder that differ only in case, also outside ASCII.
for pair in "Readme.txt README.TXT" "été.txt ÉTÉ.txt"; do
  read -r first second <<<"$pair"
  rm -rf "$T/clash" && mkdir -p "$T/clash/docs" && printf '1' >"$T/clash/docs/$first" && printf '2' >"$T/clash/docs/$second"
  native mkpackage clash clash.zpk
  expect_eq "case clash $pair: native exit 1" "$status" 1
  expect "case clash $pair: native names both" grep -q -F "differs from \"docs/" "$T/native-err.txt"
  expect "case clash $pair: no archive" test ! -e "$T/clash.zpk"
done
# The Windows tools see the clash too, in a Linux folder under Wine: the same line.
windows mkpackage clash clash.zpk
expect_eq "case clash: mkpackage.exe exit 1" "$status" 1
native mkpackage clash clash.zpk
expect_eq "case clash: mkpackage.exe says what the native one says" "$(head -1 "$T/windows-err.txt")" "$(head -1 "$T/native-err.txt")"
windows mksetup --setup clash-out/Setup.exe --properties product.properties 3=payload/app 7=clash
expect_eq "case clash: mksetup.exe exit 1" "$status" 1
expect "case clash: mksetup.exe names it" grep -q -F 'differs from "docs/' "$T/windows-err.txt"
expect "case clash: mksetup.exe wrote nothing" test ! -e "$T/clash-out"

# --- --sign through /bin/sh ----------------------------------------------------------------
command -v osslsigncode >/dev/null || fail "osslsigncode is not installed (Debian package osslsigncode)"
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$T/key.pem" -out "$T/cert.pem" -days 2 \
  -subj '/CN=Throw-away Native Sign' >/dev/null 2>&1 || fail "openssl could not make a certificate"
SIGN="osslsigncode sign -certs cert.pem -key key.pem -n 'Native Notes' -in {} -out {}.signed >/dev/null && mv {}.signed {}"
rm -rf "$T/signed out"
native mksetup --setup "signed out/Native's Setup.exe" --properties product.properties --sign "$SIGN" 3=payload/app
expect_eq "--sign: exit 0" "$status" 0
[ "$status" = 0 ] || cat "$T/native-err.txt" >&2
verifies() { osslsigncode verify -CAfile "$T/cert.pem" -in "$1" >"$T/verify.txt" 2>&1; }
expect "--sign: the written setup.exe verifies (a path with a blank and a quote)" verifies "$T/signed out/Native's Setup.exe"
unpack_bundle "$T/signed out/Native's Setup.exe" "$T/signed-bundle" >/dev/null
expect "--sign: the carried installer.exe verifies" verifies "$T/signed-bundle/installer.exe"
expect "--sign: the carried uninstall.exe verifies" verifies "$T/signed-bundle/uninstall.exe"
native mksetup --setup failed/Setup.exe --properties product.properties --sign "false {}" 3=payload/app
expect_eq "--sign failing: exit 1" "$status" 1
expect "--sign failing: says so" grep -q -F "the sign command failed (exit 1) on '" "$T/native-err.txt"
expect "--sign failing: nothing written" test ! -e "$T/failed"

# --- --msi and --winget: mksetup.exe's; the native tool says so and writes nothing -------------
native mksetup --setup deploy/Setup.exe --msi deploy/Setup.msi --properties product.properties 3=payload/app
expect_eq "--msi: native exit 1" "$status" 1
expect "--msi: says which tool writes it" grep -q -F -- "--msi and --winget need mksetup.exe" "$T/native-err.txt"
expect "--msi: nothing written" test ! -e "$T/deploy"

finish
