#!/usr/bin/env bash
# The vendor kit: make_kit.sh <build-dir> <out-dir> writes <out-dir>/<name>-<version>/ and
# <out-dir>/<name>-<version>.zip from a finished build, with SHA256SUMS inside the kit (every
# other file) and beside the zip (the zip). The same build gives the same bytes: the programs
# are reproducible, and the zip holds its entries sorted, with one fixed time and fixed modes.
set -euo pipefail
HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
ROOT=$(cd "$HERE/../.." && pwd)
BUILD=$(cd "${1:?usage: make_kit.sh <build-dir> <out-dir>}" && pwd)
OUT=${2:?usage: make_kit.sh <build-dir> <out-dir>}
NAME=setup-system
VERSION=$(tr -d ' \r\n' <"$ROOT/VERSION")
KIT_NAME=$NAME-$VERSION
KIT=$OUT/$KIT_NAME

mkdir -p "$OUT"
rm -rf "$KIT" "$KIT.zip"
mkdir -p "$KIT/bin/linux-x86-64" "$KIT/sample"
# The programs a vendor needs; mksetup finds the installer, the uninstaller, the setup.exe base,
# the setup module base and setup.exe's texts in every language beside itself.
for program in setup.exe installer.exe uninstall.exe mksetup.exe mkpackage.exe setupctl.exe setup-base.dll setup-texts.dll setup-action.dll; do
  [ -f "$BUILD/bin/$program" ] || { echo "make_kit: $BUILD/bin/$program is missing; build first" >&2; exit 1; }
  cp "$BUILD/bin/$program" "$KIT/bin/"
done
# The same tools built for Linux x86-64 (build/native, static programs); they take the
# Windows programs from bin/, the folder above theirs.
for program in mksetup mkpackage; do
  [ -f "$BUILD/native/bin/$program" ] || { echo "make_kit: $BUILD/native/bin/$program is missing; build first" >&2; exit 1; }
  cp "$BUILD/native/bin/$program" "$KIT/bin/linux-x86-64/"
done
cp "$HERE/vendor-guide.md" "$KIT/GUIDE.md"
# The sample product, ready for the one command: its description, its payload folders with
# the sample's main program and post-install plug-in in place.
cp "$ROOT/examples/install.properties" "$KIT/sample/"
cp -r "$ROOT/examples/payload" "$KIT/sample/payload"
cp "$BUILD/bin/examples/sample-notes.exe" "$KIT/sample/payload/app/sample-notes.exe"
cp "$BUILD/bin/examples/install-plugin.dll" "$KIT/sample/payload/setup/install-plugin.dll"
cp "$HERE/build-sample.cmd" "$HERE/build-sample.sh" "$KIT/sample/"

(cd "$KIT" && find . -type f ! -name SHA256SUMS | sed 's|^\./||' | LC_ALL=C sort | xargs -d '\n' sha256sum >SHA256SUMS)
python3 "$HERE/zip_tree.py" "$OUT" "$KIT_NAME" "$KIT.zip"
(cd "$OUT" && sha256sum "$KIT_NAME.zip" >"$KIT_NAME.zip.sha256")
echo "$KIT.zip"
