#!/usr/bin/env bash
# mksetup as a vendor uses it: it lists each archive it put into the module under its
# identifier (mksetup reads every one back before it keeps the module, and the install
# tests unpack such modules); bad
# command lines, unreadable archives and unwritable outputs fail with a message, a non-zero
# exit and no module left behind (an earlier module at the same path stays as it was).
source "$(dirname "${BASH_SOURCE[0]}")/e2e_lib.sh"

T=$TEST_SCRATCH/mksetup
rm -rf "$T"
mkdir -p "$T"
head -c 3000 /dev/urandom > "$T/a.zepk"
printf 'small' > "$T/b.zepk"
: > "$T/empty.zepk"
mkdir -p "$T/a-folder"

mksetup() { wine "$BIN_DIR/mksetup.exe" "$@" 2>&1 | nocr; return "${PIPESTATUS[0]}"; }

# A module with two archives: the sizes listed are the archives' sizes.
expect "a module with two archives is written" mksetup "$(winpath "$T/good.dll")" 7="$(winpath "$T/a.zepk")" \
  65535="$(winpath "$T/b.zepk")"
listed=$(mksetup "$(winpath "$T/good.dll")" 7="$(winpath "$T/a.zepk")" 65535="$(winpath "$T/b.zepk")" |
         awk '$1 == "IPRT" { print $2 " " $3 }')
expect_eq "the module lists each archive with its identifier and size" "$listed" "7 3000
65535 5"
expect "no temporary file is left beside the module" bash -c "! ls '$T' | grep -q mksetup-"

# Failures: each with its message, a non-zero exit, and nothing at the output path.
echo "an earlier module" > "$T/earlier.dll"
cases=(
  "identifier 0|bad resource identifier '0'|$T/out.dll|0=$(winpath "$T/a.zepk")"
  "identifier 65536|bad resource identifier '65536'|$T/out.dll|65536=$(winpath "$T/a.zepk")"
  "identifier not a number|bad resource identifier 'x1'|$T/out.dll|x1=$(winpath "$T/a.zepk")"
  "identifier with a sign|bad resource identifier '+3'|$T/out.dll|+3=$(winpath "$T/a.zepk")"
  "no equals sign|is not of the form <id>=<archive>|$T/out.dll|$(winpath "$T/a.zepk")"
  "identifier twice|resource identifier 3 is given twice|$T/out.dll|3=$(winpath "$T/a.zepk")|3=$(winpath "$T/b.zepk")"
  "archive missing|cannot read archive|$T/out.dll|3=$(winpath "$T/missing.zepk")"
  "archive empty|is empty|$T/out.dll|3=$(winpath "$T/empty.zepk")"
  "archive a folder|cannot read archive|$T/out.dll|3=$(winpath "$T/a-folder")"
  "output folder missing|cannot write the module|$T/no-such-folder/out.dll|3=$(winpath "$T/a.zepk")"
  "output is a folder|cannot write|$T/a-folder|3=$(winpath "$T/a.zepk")"
  "earlier module kept on failure|cannot read archive|$T/earlier.dll|3=$(winpath "$T/a.zepk")|4=$(winpath "$T/missing.zepk")"
)
for entry in "${cases[@]}"; do
  IFS='|' read -r -a fields <<< "$entry"
  label=${fields[0]} message=${fields[1]} output=${fields[2]}
  status=0
  text=$(mksetup "$(winpath "$output")" "${fields[@]:3}") || status=$?
  expect "$label: non-zero exit" test "$status" -ne 0
  expect "$label: says \"$message\"" grep -q -F -- "$message" <<< "$text"
  case $label in
    "output is a folder") expect "$label: the folder is still a folder" test -d "$output" ;;
    "earlier module kept on failure") expect_eq "$label: the earlier file is untouched" "$(cat "$output")" "an earlier module" ;;
    *) expect "$label: no module is left" test ! -e "$output" ;;
  esac
done
expect "no temporary file is left after the failures" bash -c "! ls '$T' | grep -q mksetup-"

finish
