# What the tests of the vendor's one command share: writing properties, running
# mksetup --setup, and reading back what it wrote. Sourced after e2e_lib.sh, with T (the
# test's scratch folder, vendor_scratch makes it) set.
PROBE="$BIN_DIR/../tests/setup_probe.exe"
# vendor_scratch <name>: T, the test's scratch folder, new and empty.
vendor_scratch() {
  T=$TEST_SCRATCH/$1
  rm -rf "$T" && mkdir -p "$T"
}
# two_image_icon <file>: an .ico of two 32-bit images (16x16, 32x32): BITMAPINFOHEADER (height
# doubled for the mask), pixels, mask.
two_image_icon() {
  python3 - "$1" <<'PY'
import struct, sys
images = []
for size in (16, 32):
    header = struct.pack('<IiiHHIIiiII', 40, size, 2 * size, 1, 32, 0, 0, 0, 0, 0, 0)
    images.append(header + bytes([0x30, 0x60, 0x90, 0xFF]) * size * size + bytes(size * 4))
offset = 6 + 16 * len(images)
directory = struct.pack('<HHH', 0, 1, len(images))
for size, image in zip((16, 32), images):
    directory += struct.pack('<BBBBHHII', size, size, 0, 0, 1, 32, len(image), offset)
    offset += len(image)
open(sys.argv[1], 'wb').write(directory + b''.join(images))
PY
}
properties() {  # <file> <lines...>
  local file=$1
  shift
  printf '%s\n' "$@" >"$file"
}
# setup_build <out> <args...>: mksetup --setup; its output in $T/out.txt and $T/err.txt.
setup_build() {
  local out=$1
  shift
  local status=0
  wine "$BIN_DIR/mksetup.exe" --setup "$(winpath "$out")" "$@" >"$T/out.raw" 2>"$T/err.raw" </dev/null || status=$?
  nocr <"$T/out.raw" >"$T/out.txt"
  nocr <"$T/err.raw" >"$T/err.txt"
  return "$status"
}
# resource_ids <module> <type>: the integer identifiers of that type, as the loader finds them.
resource_ids() { wine "$PROBE" names "$(winpath "$1")" "$2" </dev/null 2>/dev/null | nocr | tr '\n' ' '; }
# The version resource's fields as the shell reads them, "<field>\t<value>" lines.
version_fields() { wine "$PROBE" version "$(winpath "$1")" </dev/null 2>/dev/null | nocr; }
field() { awk -F '\t' -v f="$2" '$1 == f { print $2 }' <<<"$1"; }
resource() { wine "$PROBE" resource "$(winpath "$1")" "$2" "$3" "$(winpath "$4")" </dev/null >/dev/null 2>&1; }
# unpack_bundle <setup.exe> <folder>: the bundle, one LZMA stream (x86 branch filter first) of
# a package archive with its files stored, unpacked into folder independently of the
# project's reader. Prints the filter and whether the stream is smaller than its files, then
# each entry's name, flags and whether its stored size is its file size.
unpack_bundle() {
  resource "$1" SETUPBUNDLE 1 "$2.packed" || return 1
  mkdir -p "$2"
  python3 - "$2.packed" "$2" <<'EOF'
import lzma, os, struct, sys
packed = open(sys.argv[1], 'rb').read()
filter_byte, properties, size = packed[0], packed[1], struct.unpack_from('<Q', packed, 6)[0]
lzma1 = {'id': lzma.FILTER_LZMA1, 'lc': properties % 9, 'lp': properties // 9 % 5, 'pb': properties // 45,
         'dict_size': struct.unpack_from('<I', packed, 2)[0]}
def decoded(chain):
    return lzma.LZMADecompressor(lzma.FORMAT_RAW, filters=chain).decompress(packed[14:], size)
data = decoded([lzma1])
assert len(data) == size, (len(data), size)
if filter_byte == 1:
    # A stream without an end marker leaves the last bytes in liblzma's x86 filter: bytes that
    # no branch instruction reaches, the same as unfiltered.
    filtered = decoded([{'id': lzma.FILTER_X86}, lzma1])
    data = filtered + data[len(filtered):]
position = len(data) - struct.unpack_from('<I', data, 12)[0]
entries, total = [], 0
while position < len(data):
    entry_length, flags, _, offset, file_size, stored_size = struct.unpack_from('<HHIIII', data, position)
    name = data[position + 20:position + entry_length].decode('utf-16-le').split('\0')[0]
    if not flags & 1:
        total += file_size
        entries.append(f"{name} {'lzma' if flags & 2 else 'stored'} {'whole' if stored_size == file_size else 'not-whole'}")
        open(os.path.join(sys.argv[2], name), 'wb').write(data[offset:offset + stored_size])
    position += entry_length
print('x86' if filter_byte == 1 else 'no-filter', 'smaller' if len(packed) < total else 'not-smaller')
print('\n'.join(entries))
EOF
}
# uninstall_quietly <what> <install folder>: its uninstall.exe /S exits 0, the folder goes
# (waited for: the uninstaller's copy removes it) and so does the product's key ($GUID).
uninstall_quietly() {
  local what=$1 folder=$2 status=0
  wine "$folder/uninstall.exe" /S </dev/null >/dev/null 2>&1 || status=$?
  expect_eq "$what: uninstall.exe /S exits 0" "$status" 0
  for _ in $(seq 1 100); do [ -e "$folder" ] || break; sleep 0.2; done
  expect "$what: the install folder is gone" test ! -e "$folder"
  expect_eq "$what: the key is gone" "$(reg_values HKLM "$GUID")" absent
  reg_delete HKLM "$GUID"
}
