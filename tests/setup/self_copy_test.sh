#!/usr/bin/env bash
# SelfCopy, the copy of setup.exe's own file an install keeps for repairs, checked against
# the image that runs: a probe built as setup.exe is holds a file in place of its own and
# copies it. Its own file is copied byte for byte (signature-like bytes appended after the
# sections too); a file that differs from the image in one byte of a section (code, constant
# data, the import tables that are not the loader's to fill) or that is cut short is not
# copied, and nothing is left at the target.
set -euo pipefail
: "${BIN_DIR:?BIN_DIR must name the built programs}"
BUILD_DIR=$(dirname "$BIN_DIR")
PROBE_EXE="$BUILD_DIR/tests/self_copy_probe.exe"
WORK="$BUILD_DIR/test-scratch/self_copy"
rm -rf "$WORK" && mkdir -p "$WORK"
FAILURES=0
winpath() { printf 'Z:%s' "${1//\//\\}"; }
check_eq() {
  if [ "$2" == "$3" ]; then echo "ok: $1"; else echo "FAIL: $1: got '$2', expected '$3'"; FAILURES=$((FAILURES + 1)); fi
}
# copy_of <held file>: the probe's exit code, and whether the target is the held file's bytes.
copy_of() {
  rm -f "$WORK/copy.exe"
  local code=0
  wine "$PROBE_EXE" "$(winpath "$1")" "$(winpath "$WORK/copy.exe")" </dev/null >/dev/null 2>&1 || code=$?
  if [ -e "$WORK/copy.exe" ]; then
    cmp -s "$1" "$WORK/copy.exe" && echo "$code same" || echo "$code other"
  else
    echo "$code none"
  fi
}
# patched <name> <section> <offset in it>: a copy of the probe with that byte inverted.
patched() {
  local offset
  offset=$(i686-w64-mingw32-objdump -h "$PROBE_EXE" | awk -v name="$2" '$2 == name { print $6; exit }')
  [ -n "$offset" ] || { echo "no section $2" >&2; exit 1; }
  offset=$((16#$offset))
  cp "$PROBE_EXE" "$WORK/$1.exe"
  python3 - "$WORK/$1.exe" $((offset + $3)) <<'PY'
import sys
path, at = sys.argv[1], int(sys.argv[2])
data = bytearray(open(path, 'rb').read())
data[at] ^= 0xFF
open(path, 'wb').write(data)
PY
  printf '%s' "$WORK/$1.exe"
}

check_eq 'its own file: copied byte for byte' "$(copy_of "$PROBE_EXE")" '0 same'
cp "$PROBE_EXE" "$WORK/signed.exe"
head -c 3000 /dev/urandom >>"$WORK/signed.exe"
cp "$WORK/signed.exe" "$WORK/held-signed.exe"
# The held file is the probe's own bytes with more after its sections, as a signature adds.
check_eq 'bytes after the sections (a signature): copied as they are' "$(copy_of "$WORK/held-signed.exe")" '0 same'
check_eq 'a byte of the code changed: not copied' "$(copy_of "$(patched text .text 16)")" '2 none'
check_eq 'a byte of the constant data changed: not copied' "$(copy_of "$(patched rdata .rdata 4)")" '2 none'
check_eq 'a byte of the import names changed: not copied' "$(copy_of "$(patched idata .idata 0)")" '2 none'
check_eq 'a byte of the relocations changed: not copied' "$(copy_of "$(patched reloc .reloc 2)")" '2 none'
check_eq 'a byte of the headers changed: not copied' "$(copy_of "$(patched header .text -512)")" '2 none'
head -c 4096 "$PROBE_EXE" >"$WORK/short.exe"
check_eq 'cut short: not copied' "$(copy_of "$WORK/short.exe")" '2 none'
check_eq 'no such file: nothing held' "$(copy_of "$WORK/none.exe")" '1 none'
[ "$FAILURES" = 0 ] || { echo "FAIL: $FAILURES check(s) failed"; exit 1; }
echo 'all checks passed'
