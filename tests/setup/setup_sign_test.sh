#!/usr/bin/env bash
# mksetup --sign "<command>", the vendor's signing order in one option, with osslsigncode
# and a throw-away certificate: the carried installer.exe and uninstall.exe are signed
# before the build, the written setup.exe last; each of the three verifies; the setup
# installs and the installed uninstall.exe is the signed one, byte for byte, and removes
# the product. A failing command (on a carried program or on setup.exe): exit 1, nothing
# written, no temporary left; a command without {}: exit 2.
# Wine's cmd.exe cannot start a Linux program, so the command given under Wine is a batch
# file handing the file to osslsigncode through "start /unix"; start neither waits for a
# Linux program nor passes its exit code on, so the batch file waits for a status file.
HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$HERE/../e2e/e2e_lib.sh"
source "$HERE/vendor_lib.sh"

vendor_scratch setup_sign
GUID='{7D2E4F60-3A5B-4C7D-8E9F-0A1B2C3D4E52}'
command -v osslsigncode >/dev/null || fail "osslsigncode is not installed (Debian package osslsigncode)"
cp -r "$SOURCE_DIR/examples/payload/app" "$T/app"
properties "$T/product.properties" 'companyDisplayName = Sign Co' 'productName = SignNotes' \
  'productDisplayName = Sign Notes' "productGUID = $GUID" 'mainExe = README.txt' 'uninstallExe = uninstall.exe'
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$T/key.pem" -out "$T/cert.pem" -days 2 \
  -subj '/CN=Throw-away Sign Hook' >/dev/null 2>&1 || fail "openssl could not make a certificate"
verifies() { osslsigncode verify -CAfile "$T/cert.pem" -in "$1" >"$T/verify.txt" 2>&1; }

# sign.sh <mode> <Windows path on Z: or C:, as start passes it on: quoted, a backslash
# before the quote>: signs the file in place, logs its name and leaves its exit status in
# <file>.sign-status; mode fail-setup refuses setup.exe (the temporary mksetup signs last),
# fail refuses all.
cat >"$T/sign.sh" <<SH
#!/bin/sh
file=\$(printf '%s' "\$2" | sed 's/"//g; s/^\\\\//; s/^[Zz]://; s|^[Cc]:|$WINEPREFIX/drive_c|; s/\\\\/\\//g')
echo "\${file##*/}" >>"$T/signed.log"
status=1
if [ "\$1" = ok ] || { [ "\$1" = fail-setup ] && case "\$file" in *.tmp.exe) false ;; *) true ;; esac; }; then
  osslsigncode sign -certs "$T/cert.pem" -key "$T/key.pem" -n 'Sign Notes' -in "\$file" -out "\$file.signed" \\
    >/dev/null 2>&1 && mv "\$file.signed" "\$file" && status=0
fi
echo \$status >"\$file.status-part" && mv "\$file.status-part" "\$file.sign-status"
SH
chmod +x "$T/sign.sh"
# start /wait does not wait for a Linux program: the batch file waits for the status.
for mode in ok fail fail-setup; do
  sed 's/$/\r/' >"$T/sign-$mode.cmd" <<CMD
@echo off
start /unix /bin/sh $T/sign.sh $mode "%~1"
set waited=0
:wait
if exist "%~1.sign-status" goto done
set /a waited+=1
if %waited% geq 120 exit /b 1
ping -n 2 127.0.0.1 >nul
goto wait
:done
set /p status=<"%~1.sign-status"
del "%~1.sign-status"
exit /b %status%
CMD
done
BUILD=(--properties "$(winpath "$T/product.properties")" 3="$(winpath "$T/app")")

# --- signed in one command ------------------------------------------------------------------
rm -f "$T/signed.log"
expect "--sign: written" setup_build "$T/out/setup.exe" --sign "$(winpath "$T/sign-ok.cmd") {}" "${BUILD[@]}"
cat "$T/err.txt"
expect_eq "--sign: installer, uninstaller, then setup.exe" "$(sed 's/\.mksetup-[0-9]*\.tmp\.exe$/.tmp.exe/' "$T/signed.log" | tr '\n' ' ')" \
  "installer.exe uninstall.exe setup.exe.tmp.exe "
expect "--sign: the written setup.exe verifies" verifies "$T/out/setup.exe"
expect_eq "--sign: no marker or temporary left" "$(ls "$T/out")" "setup.exe"
unpack_bundle "$T/out/setup.exe" "$T/bundle" >/dev/null
expect "--sign: the carried installer.exe verifies" verifies "$T/bundle/installer.exe"
expect "--sign: the carried uninstall.exe verifies" verifies "$T/bundle/uninstall.exe"
expect "--sign: the carried installer.exe is not the kit's" bash -c "! cmp -s '$T/bundle/installer.exe' '$BIN_DIR/installer.exe'"
# With --msi: the package is signed last, and still reads as a package.
rm -f "$T/signed.log"
expect "--sign with --msi: written" setup_build "$T/msi/setup.exe" --msi "$(winpath "$T/msi/sign-notes.msi")" \
  --sign "$(winpath "$T/sign-ok.cmd") {}" "${BUILD[@]}"
expect_eq "--sign with --msi: the package is signed after setup.exe" "$(tail -n 2 "$T/signed.log" | sed 's/\.mksetup-[0-9]*\.tmp\.exe$/.tmp.exe/' | tr '\n' ' ')" \
  "setup.exe.tmp.exe sign-notes.msi "
expect "--sign with --msi: the package verifies" verifies "$T/msi/sign-notes.msi"
expect_eq "--sign with --msi: msiinfo reads the signed package" \
  "$(msiinfo export "$T/msi/sign-notes.msi" Property | tr -d '\r' | awk -F '\t' '$1 == "ProductName" { print $2 }')" 'Sign Notes'
expect_eq "--sign with --msi: nothing else is left beside them" "$(ls "$T/msi" | tr '\n' ' ')" "setup.exe sign-notes.msi "
# With --languages: the uninstaller is rewritten first, then signed.
rm -f "$T/signed.log"
expect "--sign, German only: written" setup_build "$T/de/setup.exe" --languages de --sign "$(winpath "$T/sign-ok.cmd") {}" \
  "${BUILD[@]}"
unpack_bundle "$T/de/setup.exe" "$T/bundle-de" >/dev/null
expect "--sign, German only: the carried uninstall.exe verifies" verifies "$T/bundle-de/uninstall.exe"
expect "--sign, German only: smaller than the one of every language" \
  test "$(stat -c %s "$T/bundle-de/uninstall.exe")" -lt "$(stat -c %s "$T/bundle/uninstall.exe")"

INSTALLED="$T/installed"
status=0
wine "$T/out/setup.exe" /S "/LOG=$(winpath "$T/install.log")" "/D=$(winpath "$INSTALLED")" </dev/null >/dev/null 2>&1 || status=$?
expect_eq "--sign: setup.exe installs (exit 0)" "$status" 0
expect "--sign: the installed uninstall.exe is the signed one, byte for byte" cmp "$T/bundle/uninstall.exe" "$INSTALLED/uninstall.exe"
expect "--sign: the installed uninstall.exe verifies" verifies "$INSTALLED/uninstall.exe"
uninstall_quietly "--sign" "$INSTALLED"

# --- failures: nothing written ----------------------------------------------------------------
for mode in fail fail-setup; do
  status=0
  rm -rf "$T/failed"
  setup_build "$T/failed/setup.exe" --sign "$(winpath "$T/sign-$mode.cmd") {}" "${BUILD[@]}" || status=$?
  expect_eq "sign command $mode: exit 1" "$status" 1
  expect "sign command $mode: says the sign command failed" grep -q -F "the sign command failed (exit 1) on '" "$T/err.txt"
  expect_eq "sign command $mode: nothing written" "$(ls -A "$T/failed" 2>/dev/null)" ""
done
status=0
setup_build "$T/nobrace/setup.exe" --sign "$(winpath "$T/sign-ok.cmd")" "${BUILD[@]}" || status=$?
expect_eq "a sign command without {}: exit 2" "$status" 2
expect "a sign command without {}: says so" grep -q -F "has no {} for the file to sign" "$T/err.txt"
expect "a sign command without {}: nothing written" test ! -e "$T/nobrace"

finish
