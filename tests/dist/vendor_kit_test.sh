#!/usr/bin/env bash
# The vendor kit (./run dist), as a vendor and a distribution use it:
# - reproducible: the sources built a second time in another folder give the same bytes for
#   every program of the kit and for the kit's zip;
# - the zip unpacks into a new folder whose files match its SHA256SUMS;
# - from the unpacked kit alone, on a PATH without wine, its sample's build-sample.sh (the
#   kit's native Linux mksetup) builds the sample product's setup.exe; build-sample.cmd (the
#   kit's mksetup.exe under Wine) writes the same bytes; it installs silently and uninstalls
#   without a trace;
# - the guide's signing commands, run as written in the unpacked kit with osslsigncode and a
#   throw-away certificate; only the time-stamp server is osslsigncode's built-in one (the
#   test has no network), and the verify step is told the throw-away roots: the signed
#   setup.exe verifies with its time stamp, and it installs and uninstalls.
HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$HERE/../setup/wizard_lib.sh"

wizard_session vendor_kit
KIT_TARGETS=(installer uninstall setup mksetup mkpackage setupctl setup_base setup_action sample_notes example_plugin)
VERSION_TEXT=$(tr -d ' \r\n' <"$SOURCE_DIR/VERSION")
KIT_NAME=setup-system-$VERSION_TEXT

# --- the same sources, another folder, a second build ------------------------------------
OTHER_SRC="$WORK/elsewhere/sources"
OTHER_BUILD="$WORK/elsewhere/build"
mkdir -p "$OTHER_SRC"
if git -C "$SOURCE_DIR" rev-parse --show-toplevel >/dev/null 2>&1; then
  (cd "$SOURCE_DIR" && git ls-files -z --cached --others --exclude-standard | xargs -0 cp --parents -t "$OTHER_SRC" 2>/dev/null) ||
    fail 'the sources could not be copied'
else
  (cd "$SOURCE_DIR" && tar --exclude=./build -cf - .) | tar -xf - -C "$OTHER_SRC"
fi
LZMA_SDK=$(sed -n 's/^LZMA_SDK_DIR:PATH=//p' "$BUILD_DIR/CMakeCache.txt")
cmake -S "$OTHER_SRC" -B "$OTHER_BUILD" -G Ninja -DCMAKE_BUILD_TYPE=MinSizeRel \
  -DCMAKE_TOOLCHAIN_FILE="$OTHER_SRC/cmake/i686-mingw.cmake" -DLZMA_SDK_DIR="$LZMA_SDK" >"$ARTIFACTS/configure.log" 2>&1 ||
  fail "the second build could not be configured: $(tail -5 "$ARTIFACTS/configure.log")"
cmake --build "$OTHER_BUILD" -j"$(nproc)" --target "${KIT_TARGETS[@]}" >"$ARTIFACTS/build.log" 2>&1 ||
  fail "the second build failed: $(tail -5 "$ARTIFACTS/build.log")"
# The native tools, with the host compiler, as ./run build makes them.
{ cmake -S "$OTHER_SRC/tools/native" -B "$OTHER_BUILD/native" -G Ninja -DCMAKE_BUILD_TYPE=MinSizeRel \
    -DLZMA_SDK_DIR="$LZMA_SDK" && cmake --build "$OTHER_BUILD/native" -j"$(nproc)" --target mksetup mkpackage; } \
  >"$ARTIFACTS/native-build.log" 2>&1 || fail "the second native build failed: $(tail -5 "$ARTIFACTS/native-build.log")"
bash "$SOURCE_DIR/tools/dist/make_kit.sh" "$BUILD_DIR" "$WORK/kit-here" >/dev/null || fail 'make_kit failed on this build'
bash "$OTHER_SRC/tools/dist/make_kit.sh" "$OTHER_BUILD" "$WORK/kit-elsewhere" >/dev/null || fail 'make_kit failed on the second build'
for program in "$WORK/kit-here/$KIT_NAME/bin/"* "$WORK/kit-here/$KIT_NAME/bin/linux-x86-64/"*; do
  [ -f "$program" ] || continue
  name=${program#"$WORK/kit-here/$KIT_NAME/bin/"}
  check "reproducible: $name is the same in both builds" cmp -s "$program" "$WORK/kit-elsewhere/$KIT_NAME/bin/$name"
done
check_eq 'the kit has every program' \
  "$(cd "$WORK/kit-here/$KIT_NAME/bin" && find . -type f | sed 's|^\./||' | LC_ALL=C sort | tr '\n' ' ')" \
  'installer.exe linux-x86-64/mkpackage linux-x86-64/mksetup mkpackage.exe mksetup.exe setup-action.dll setup-base.dll setup-texts.dll setup.exe setupctl.exe uninstall.exe '
check 'reproducible: the zip is the same in both builds' cmp -s "$WORK/kit-here/$KIT_NAME.zip" "$WORK/kit-elsewhere/$KIT_NAME.zip"
check 'the zip matches its checksum file' bash -c "cd '$WORK/kit-here' && sha256sum --quiet -c '$KIT_NAME.zip.sha256'"

# --- the kit unpacked into a new folder ----------------------------------------------------
UNPACKED="$WORK/vendor desk"
mkdir -p "$UNPACKED"
# Unpacked as unzip does it: with the modes the zip gives (the Linux programs and scripts
# runnable).
python3 - "$WORK/kit-here/$KIT_NAME.zip" "$UNPACKED" <<'PY' || fail 'the zip does not unpack'
import os, sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as archive:
    for info in archive.infolist():
        path = archive.extract(info, sys.argv[2])
        mode = (info.external_attr >> 16) & 0o777
        if mode:
            os.chmod(path, mode)
PY
KIT="$UNPACKED/$KIT_NAME"
check 'unpacked: every file matches SHA256SUMS' bash -c "cd '$KIT' && sha256sum --quiet -c SHA256SUMS"
check_eq 'unpacked: SHA256SUMS lists every other file' \
  "$(cd "$KIT" && find . -type f ! -name SHA256SUMS | sed 's|^\./||' | LC_ALL=C sort)" \
  "$(sed 's/^[0-9a-f]*  //' "$KIT/SHA256SUMS")"

check 'unpacked: the native tools and build-sample.sh can be run' \
  test -x "$KIT/bin/linux-x86-64/mksetup" -a -x "$KIT/bin/linux-x86-64/mkpackage" -a -x "$KIT/sample/build-sample.sh"

# --- from the kit alone: build, install and uninstall the sample product -------------------
# Natively first, on a PATH without wine (only what build-sample.sh itself runs).
NOWINE="$WORK/nowine-bin"
mkdir -p "$NOWINE"
for program in sh dirname; do ln -sf "$(command -v "$program")" "$NOWINE/$program"; done
check 'no wine on the PATH of the native build' env PATH="$NOWINE" /bin/bash -c '! command -v wine'
status=0
env PATH="$NOWINE" "$KIT/sample/build-sample.sh" >"$ARTIFACTS/build-sample-native.log" 2>&1 </dev/null || status=$?
check_eq 'the native build-sample.sh exits 0' "$status" 0
check 'the native mksetup wrote the sample setup.exe' test -f "$KIT/sample/SampleNotesSetup.exe"
mkdir -p "$WORK/native-sample"
mv "$KIT/sample/SampleNotesSetup.exe" "$WORK/native-sample/SampleNotesSetup.exe" 2>/dev/null || true
wine cmd /c "$(winpath "$KIT/sample/build-sample.cmd")" >"$ARTIFACTS/build-sample.log" 2>&1 </dev/null || true
check 'the kit'"'"'s mksetup.exe built the sample setup.exe' test -f "$KIT/sample/SampleNotesSetup.exe"
check 'the native setup.exe is byte for byte the one of mksetup.exe under Wine' \
  cmp "$WORK/native-sample/SampleNotesSetup.exe" "$KIT/sample/SampleNotesSetup.exe"
check_eq 'the two builds print the same lines, but for the paths' \
  "$(sed -E 's/, from .*$//; s/^(mksetup: wrote ).*( \()/\1\2/' "$ARTIFACTS/build-sample-native.log")" \
  "$(nocr <"$ARTIFACTS/build-sample.log" | sed -E 's/, from .*$//; s/^(mksetup: wrote ).*( \()/\1\2/')"
# What is installed is the native build's.
SAMPLE_SETUP="$WORK/native-sample/SampleNotesSetup.exe"
PRODUCT_GUID=$(sed -n 's/^productGUID *= *//p' "$KIT/sample/install.properties" | nocr)
SAMPLE_NAME=$(sed -n 's/^productName *= *//p' "$KIT/sample/install.properties" | nocr)
DIR_WIN="$(programs_folder)\\$SAMPLE_NAME"
BEFORE=$(machine_snapshot)
check_eq 'the sample installs silently' \
  "$(probe run-code "\"$(winpath "$SAMPLE_SETUP")\" /S /LOG=$(winpath "$WORK/sample.log")")" 0
DIR=$(unix_path "$DIR_WIN")
check 'the sample program is installed' cmp -s "$KIT/sample/payload/app/sample-notes.exe" "$DIR/sample-notes.exe"
check 'the sample files are installed' same_tree "$KIT/sample/payload/app" "$DIR"
check "the $(windows_bits)-bit payload is installed" same_tree "$KIT/sample/payload/bin$(windows_bits)" "$DIR"
check 'the kit'"'"'s uninstaller is installed' cmp -s "$KIT/bin/uninstall.exe" "$DIR/uninstall.exe"
check_eq 'the sample uninstalls silently' "$(probe run-code "\"$DIR_WIN\\uninstall.exe\" /S")" 0
check_eq 'nothing of the sample is left' "$(machine_snapshot)" "$BEFORE"

# --- the guide's commands, as written --------------------------------------------------------
# guide_block <language>: the block of that fence that follows the guide's marker line.
guide_block() {
  awk -v fence="\`\`\`$1" '/^<!-- tests\/dist\/vendor_kit_test.sh runs this block in the kit.s folder -->$/ { marked = 1; next }
    marked && $0 == fence { inside = 1; next } inside && /^```$/ { exit } inside' "$KIT/GUIDE.md"
}
# The build on Linux, natively (no wine on the PATH), as the guide shows it first.
LINUX_BUILD=$(awk '/^<!-- tests\/dist\/vendor_kit_test.sh runs this block in the kit.s folder on Linux -->$/ { marked = 1; next }
  marked && $0 == "```sh" { inside = 1; next } inside && /^```$/ { exit } inside' "$KIT/GUIDE.md")
check 'the guide has the Linux build block' grep -q 'bin/linux-x86-64/mksetup --setup' <<<"$LINUX_BUILD"
status=0
(cd "$KIT" && env PATH="$NOWINE" /bin/sh -e -c "$LINUX_BUILD") >"$ARTIFACTS/guide-build-linux.log" 2>&1 </dev/null ||
  status=$?
check_eq "the guide's Linux build commands run without wine (exit 0)" "$status" 0
check "the Linux mksetup's last line names the setup.exe" grep -q '^mksetup: wrote out/SampleNotesSetup.exe (' \
  "$ARTIFACTS/guide-build-linux.log"
rm -rf "$KIT/out-linux" && mv "$KIT/out" "$KIT/out-linux" && rm -f "$KIT/app.zpk"
# The build in a Command Prompt: mkpackage, then mksetup into a folder it makes.
guide_block cmd | sed 's/$/\r/' >"$KIT/guide-build.cmd"
check 'the guide has the build block' grep -q 'mksetup.exe --setup' "$KIT/guide-build.cmd"
status=0
(cd "$KIT" && wine cmd /c guide-build.cmd) >"$ARTIFACTS/guide-build.log" 2>&1 </dev/null || status=$?
check_eq "the guide's build commands run (exit 0)" "$status" 0
check 'they wrote the setup.exe' test -s "$KIT/out/SampleNotesSetup.exe"
check "mksetup's last line names it" grep -q '^mksetup: wrote out\\SampleNotesSetup.exe (' <(nocr <"$ARTIFACTS/guide-build.log")
check 'the guide'"'"'s Linux and Windows commands wrote the same setup.exe' \
  cmp "$KIT/out-linux/SampleNotesSetup.exe" "$KIT/out/SampleNotesSetup.exe"
# The signing in a shell.
SIGNING=$(guide_block sh)
check 'the guide has the signing block' grep -q 'osslsigncode verify' <<<"$SIGNING"
(cd "$KIT" && openssl req -x509 -newkey rsa:2048 -nodes -keyout key.pem -out cert.pem -days 2 \
  -subj '/CN=Throw-away Vendor' >/dev/null 2>&1 &&
  openssl req -x509 -newkey rsa:2048 -nodes -keyout tsa.key -out tsa.pem -days 2 -subj '/CN=Throw-away TSA' \
    -addext 'extendedKeyUsage=critical,timeStamping' >/dev/null 2>&1) || fail 'openssl could not make the certificates'
SIGNING=${SIGNING//-ts http:\/\/timestamp.digicert.com/-TSA-certs tsa.pem -TSA-key tsa.key}
SIGNING=${SIGNING//osslsigncode verify /osslsigncode verify -CAfile cert.pem -TSA-CAfile tsa.pem }
check 'the time-stamp server was swapped for the built-in one' bash -c '! grep -q -e "-ts " <<<"$1"' _ "$SIGNING"
status=0
(cd "$KIT" && set -e && eval "$SIGNING") >"$ARTIFACTS/signing.log" 2>&1 </dev/null || status=$?
check_eq "the guide's signing commands run (exit 0)" "$status" 0
check 'the signed setup.exe verifies' grep -q '^Signature verification: ok' "$ARTIFACTS/signing.log"
check 'its time stamp verifies' grep -q '^Timestamp Server Signature verification: ok' "$ARTIFACTS/signing.log"
SIGNED_SETUP="$KIT/signed/SampleNotesSetup.exe"
check_eq 'the signed sample installs silently' \
  "$(probe run-code "\"$(winpath "$SIGNED_SETUP")\" /S /LOG=$(winpath "$WORK/signed.log")")" 0
check 'the installed uninstall.exe is the signed one' cmp -s "$KIT/signed/uninstall.exe" "$DIR/uninstall.exe"
check_eq 'the signed sample uninstalls silently' "$(probe run-code "\"$DIR_WIN\\uninstall.exe\" /S")" 0
check_eq 'nothing of the signed sample is left' "$(machine_snapshot)" "$BEFORE"
wizard_finish
