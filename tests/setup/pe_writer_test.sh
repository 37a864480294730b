#!/usr/bin/env bash
# mksetup's own resource writer (tools/pe), on a setup.exe that uses every feature (archives
# 1 to 7, a license, both images, --languages, the icon, the version resource) and on the
# module form:
# - the same inputs give the same bytes, build after build;
# - read back through the platform (LoadLibraryExW as a data file, FindResourceW, the shell's
#   version reader) and by two independent readers (python3-pefile: headers, sizes, checksum,
#   the directory's order; icoutils' wrestool: the resources and their bytes);
# - the writer built for the host (no wine on its PATH) writes the same bytes;
# - a base it does not understand (signed, data after its last section, resources not in
#   the last section): one line, exit 1, nothing written.
HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$HERE/../e2e/e2e_lib.sh"
source "$HERE/vendor_lib.sh"

vendor_scratch pe_writer
GUID='{5A1C3E70-2B4D-4E6F-9A8B-7C6D5E4F3A21}'
PAYLOAD=$SOURCE_DIR/examples/payload
# Debian's python3 (its python3-pefile), whatever python3 comes first on PATH.
PEFILE_PYTHON=/usr/bin/python3
properties "$T/product.properties" 'companyDisplayName = Writer Co' 'productName = WriterNotes' \
  'productDisplayName = Writer Notes' "productGUID = $GUID" 'mainExe = README.txt' 'uninstallExe = uninstall.exe' \
  'displayVersion = 2.5' 'versionMajor = 2' 'versionMinor = 5' 'copyright = © 2026 Writer Co'
two_image_icon "$T/two.ico"
convert -size 164x314 gradient:'#1f5fa8-#8fd0ff' "$T/panel.png"
convert -size 150x57 gradient:'#207040-#a0f0c0' "$T/header.png"
printf 'WRITER NOTES LICENSE\n\nUse it well.\n' >"$T/license.txt"
pack "$T/settings.zpk" "$PAYLOAD/settings"
FULL=(--properties "$(winpath "$T/product.properties")" --icon "$(winpath "$T/two.ico")"
  --license "$(winpath "$T/license.txt")" --wizard-image "$(winpath "$T/panel.png")"
  --header-image "$(winpath "$T/header.png")" --languages de,ja
  1="$(winpath "$PAYLOAD/bin32")" 2="$(winpath "$PAYLOAD/bin64")" 3="$(winpath "$PAYLOAD/app")"
  4="$(winpath "$T/settings.zpk")" 5="$(winpath "$PAYLOAD/setup")" 6="$(winpath "$PAYLOAD/app/docs")"
  7="$(winpath "$PAYLOAD/app/data")")

# --- every feature, twice ---------------------------------------------------------------
expect "every feature: written" setup_build "$T/full.exe" "${FULL[@]}"
[ -s "$T/err.txt" ] && cat "$T/err.txt"
# The same name in another folder (the version resource holds the file's name).
mkdir -p "$T/again"
expect "every feature: written again" setup_build "$T/again/full.exe" "${FULL[@]}"
expect "every feature: the same bytes both times" cmp -s "$T/full.exe" "$T/again/full.exe"
expect "every feature: not the base's bytes" test "$(stat -c %s "$T/full.exe")" -gt "$(stat -c %s "$BIN_DIR/setup.exe")"

# --- through the platform ---------------------------------------------------------------
expect_eq "platform: the archives" "$(resource_ids "$T/full.exe" IPRT)" "1 2 3 4 5 6 7 "
expect_eq "platform: the bundle and the texts" "$(resource_ids "$T/full.exe" SETUPBUNDLE)" "1 2 "
expect_eq "platform: the icon's images" "$(resource_ids "$T/full.exe" 3)" "1 2 "
resource "$T/full.exe" IPRT 4 "$T/got-4.zpk"
expect "platform: archive 4 is the file given" cmp -s "$T/got-4.zpk" "$T/settings.zpk"
VERSION=$(version_fields "$T/full.exe")
expect_eq "platform: the version reader's product name" "$(field "$VERSION" ProductName)" "Writer Notes"
expect_eq "platform: the version reader's company" "$(field "$VERSION" CompanyName)" "Writer Co"
expect_eq "platform: the version reader's file version" "$(field "$VERSION" FileVersion)" "2.5"
unpack_bundle "$T/full.exe" "$T/bundle" >/dev/null
expect "platform: the bundle carries the license" cmp -s "$T/bundle/license.txt" "$T/license.txt"

# --- python3-pefile: the headers and the directory --------------------------------------
check_pe() {  # <file>: prints problems, one a line; nothing when the file is sound
  "$PEFILE_PYTHON" - "$1" <<'PY'
import pefile, sys
pe = pefile.PE(sys.argv[1])
problems = []
def need(ok, text):
    if not ok:
        problems.append(text)
oh = pe.OPTIONAL_HEADER
need(oh.CheckSum == pe.generate_checksum(), f'checksum {oh.CheckSum:#x} is not {pe.generate_checksum():#x}')
last = pe.sections[-1]
end = last.VirtualAddress + max(last.Misc_VirtualSize, 1)
aligned = (end + oh.SectionAlignment - 1) // oh.SectionAlignment * oh.SectionAlignment
need(oh.SizeOfImage == aligned, f'SizeOfImage {oh.SizeOfImage:#x} is not {aligned:#x}')
with open(sys.argv[1], 'rb') as f:
    size = len(f.read())
need(last.PointerToRawData + last.SizeOfRawData == size, 'data after the last section')
previous = None
for s in pe.sections:
    need(s.PointerToRawData % oh.FileAlignment == 0 and s.SizeOfRawData % oh.FileAlignment == 0,
         f'{s.Name} is not file-aligned')
    need(s.VirtualAddress % oh.SectionAlignment == 0, f'{s.Name} is not section-aligned')
    if previous:
        need(s.VirtualAddress >= previous.VirtualAddress + previous.Misc_VirtualSize, f'{s.Name} overlaps')
    previous = s
rsrc = [s for s in pe.sections if s.Name.rstrip(b'\0') == b'.rsrc'][0]
directory = oh.DATA_DIRECTORY[2]
need(directory.VirtualAddress == rsrc.VirtualAddress and directory.Size == rsrc.Misc_VirtualSize,
     'the data directory is not the resource section')
reloc = oh.DATA_DIRECTORY[5]
if reloc.VirtualAddress:
    sections = [s for s in pe.sections if s.VirtualAddress == reloc.VirtualAddress]
    need(sections and sections[0].Name.rstrip(b'\0') == b'.reloc', 'the relocations are not in .reloc')
    need(pe.DIRECTORY_ENTRY_BASERELOC, 'the relocations do not read')
def order(entries, where):
    # Names first, ordinal (code unit by code unit), then ids ascending.
    named = [e for e in entries if e.name is not None]
    need(entries[:len(named)] == named, f'{where}: names after ids')
    keys = [str(e.name) for e in named]
    need(keys == sorted(keys) and len(set(keys)) == len(keys), f'{where}: names not in order: {keys}')
    ids = [e.id for e in entries if e.name is None]
    need(ids == sorted(ids) and len(set(ids)) == len(ids), f'{where}: ids not ascending: {ids}')
root = pe.DIRECTORY_ENTRY_RESOURCE
order(root.entries, 'types')
for t in root.entries:
    order(t.directory.entries, f'names of {t.name or t.id}')
    for n in t.directory.entries:
        order(n.directory.entries, f'languages of {t.name or t.id}/{n.name or n.id}')
        for l in n.directory.entries:
            d = l.data.struct
            need(d.OffsetToData % 8 == 0, f'{t.name or t.id}/{n.name or n.id} is not 8-aligned')
            need(rsrc.VirtualAddress <= d.OffsetToData and d.OffsetToData + d.Size <= directory.VirtualAddress + directory.Size,
                 f'{t.name or t.id}/{n.name or n.id} lies outside the section')
print('\n'.join(problems))
PY
}
expect_eq "pefile: every feature is a sound program" "$(check_pe "$T/full.exe")" ""

# --- wrestool: the resources and their bytes ---------------------------------------------
expect "wrestool: lists the archives" grep -q -- "--type='IPRT' --name=7" <(wrestool -l "$T/full.exe")
wrestool -x --raw --type=IPRT --name=4 "$T/full.exe" >"$T/wrestool-4.zpk"
expect "wrestool: archive 4 is the file given" cmp -s "$T/wrestool-4.zpk" "$T/settings.zpk"
wrestool -x --type=14 --name=1 "$T/full.exe" >"$T/wrestool.ico"
# (wrestool pads the icon file it writes with zeros after the last image.)
expect "wrestool: the icon group gives back the icon file" cmp -s -n "$(stat -c %s "$T/two.ico")" "$T/wrestool.ico" "$T/two.ico"
wrestool -x --raw --type=16 "$T/full.exe" >"$T/wrestool-version.bin"
expect "wrestool: the version resource holds the product's name" \
  grep -q -F 'Writer Notes' <(iconv -f UTF-16LE -t UTF-8 -c "$T/wrestool-version.bin" | tr -d '\0')

# --- the module form ---------------------------------------------------------------------
module() { wine "$BIN_DIR/mksetup.exe" "$(winpath "$1")" "${@:2}" </dev/null >"$T/out.raw" 2>"$T/err.raw"; }
expect "module: written" module "$T/module.dll" 2="$(winpath "$T/settings.zpk")" 9="$(winpath "$T/settings.zpk")"
expect "module: written again" module "$T/again/module.dll" 2="$(winpath "$T/settings.zpk")" 9="$(winpath "$T/settings.zpk")"
expect "module: the same bytes both times" cmp -s "$T/module.dll" "$T/again/module.dll"
expect_eq "module: the archives" "$(resource_ids "$T/module.dll" IPRT)" "2 9 "
expect_eq "pefile: the module is a sound program" "$(check_pe "$T/module.dll")" ""

{ cat "$BIN_DIR/setup.exe"; printf 'appended data'; } >"$T/overlay-base.exe"

# --- the same writer built for the host, without Wine ----------------------------------------
# build/native/bin/pe-resources (./run build): the module form's bytes from the same base and
# archives, on a PATH without wine.
HOST_TOOL=$BIN_DIR/../native/bin/pe-resources
expect "host: pe-resources is built" test -x "$HOST_TOOL"
expect "host: it links nothing beyond glibc" bash -c "! ldd '$HOST_TOOL' | grep -v -E 'linux-vdso|libc\.so|libm\.so|ld-linux' | grep -q ."
mkdir -p "$T/nowine-bin"
for program in cmp ldd; do ln -sf "$(command -v "$program")" "$T/nowine-bin/$program"; done
expect "host: no wine on its PATH" env PATH="$T/nowine-bin" /bin/bash -c '! command -v wine'
expect "host: the module written" env PATH="$T/nowine-bin" "$HOST_TOOL" "$BIN_DIR/setup-base.dll" "$T/host-module.dll" \
  IPRT:2="$T/settings.zpk" IPRT:9="$T/settings.zpk"
expect "host: byte for byte the module mksetup.exe wrote under Wine" cmp "$T/host-module.dll" "$T/module.dll"
expect "host: setup.exe with an archive in place of the base's" env PATH="$T/nowine-bin" "$HOST_TOOL" \
  "$T/full.exe" "$T/host-full.exe" IPRT:4="$T/settings.zpk"
expect "host: an archive put back as it was gives the same bytes" cmp "$T/host-full.exe" "$T/full.exe"
status=0
env PATH="$T/nowine-bin" "$HOST_TOOL" "$T/overlay-base.exe" "$T/host-refused.exe" IPRT:1="$T/settings.zpk" \
  2>"$T/host-err.txt" || status=$?
expect_eq "host: a base with data after its last section: exit 1" "$status" 1
expect "host: says why" grep -q -F "it carries data after its last section" "$T/host-err.txt"
expect "host: nothing written" test ! -e "$T/host-refused.exe"

# --- bases it does not understand --------------------------------------------------------
refused_base() {  # <what> <base> <expected line>
  local status=0
  rm -f "$T/refused.exe"
  setup_build "$T/refused.exe" --base "$(winpath "$2")" --properties "$(winpath "$T/product.properties")" \
    3="$(winpath "$PAYLOAD/app")" || status=$?
  expect_eq "$1: exit 1" "$status" 1
  expect_eq "$1: one line" "$(wc -l <"$T/err.txt")" 1
  expect "$1: says why" grep -q -F "$3" "$T/err.txt"
  expect "$1: nothing written" test ! -e "$T/refused.exe"
  expect_eq "$1: no temporary left" "$(find "$T" -maxdepth 1 -name 'refused.exe.*')" ""
}
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$T/key.pem" -out "$T/cert.pem" -days 2 -subj '/CN=Writer Test' \
  >/dev/null 2>&1
osslsigncode sign -certs "$T/cert.pem" -key "$T/key.pem" -in "$BIN_DIR/setup.exe" -out "$T/signed-base.exe" >/dev/null
refused_base "a signed base" "$T/signed-base.exe" "it is signed: new resources would break its signature"
refused_base "a base with data after its last section" "$T/overlay-base.exe" "it carries data after its last section"
# The section after the resources no longer the relocations: something the writer would
# have to move and cannot.
"$PEFILE_PYTHON" - "$BIN_DIR/setup.exe" "$T/inner-base.exe" <<'PY'
import pefile, sys
pe = pefile.PE(sys.argv[1])
pe.OPTIONAL_HEADER.DATA_DIRECTORY[5].VirtualAddress = 0
pe.OPTIONAL_HEADER.DATA_DIRECTORY[5].Size = 0
pe.write(sys.argv[2])
PY
refused_base "a base whose resources are not last" "$T/inner-base.exe" "its resource section is not the last one"
# An icon image's size running past the end of the file.
"$PEFILE_PYTHON" - "$BIN_DIR/setup.exe" "$T/damaged-base.exe" <<'PY'
import pefile, sys
pe = pefile.PE(sys.argv[1])
icons = [t for t in pe.DIRECTORY_ENTRY_RESOURCE.entries if t.id == 3][0]
icons.directory.entries[0].directory.entries[0].data.struct.Size = 0x7FFFFFFF
pe.write(sys.argv[2])
PY
refused_base "a base with a damaged resource directory" "$T/damaged-base.exe" "its resource directory is damaged"

finish
