#!/usr/bin/env bash
# One payload installed by the real installer with one, two and eight worker threads
# (PACKAGE_THREADS, the benchmark's knob, reaches the installer through setupctl's
# environment): the installed tree, "uninstall.info" line by line, the installer's log and
# the percentages sent are the same whatever the number of threads. A module whose archive
# has a damaged file among many fails the same way with one and with eight threads and
# leaves nothing behind.
source "$(dirname "${BASH_SOURCE[0]}")/e2e_lib.sh"

T=$TEST_SCRATCH/install_threads
rm -rf "$T"
mkdir -p "$T"

GUID='{E2E1A001-7A11-4C0D-9E2E-000000000071}'
NAME=E2EThreads
cleanup() {
  rm -rf "$TEMP_DIR/$NAME"
  reg_delete HKLM "$GUID"
  reg_delete HKCU "$GUID"
}
cleanup
trap cleanup EXIT

# --- the payload: 240 files of many sizes in nested folders, some empty, one of 17 MiB
# (above the size that one view of a file's mapping takes, so it is decoded in pieces) ------
SRC=$T/src/app
# text_file <size> <line> <file>: the line repeated up to size bytes ("yes" ends on the
# closed pipe, which pipefail would count as a failure).
text_file() { yes "$2" | head -c "$1" > "$3" || [ "$(stat -c %s "$3")" -eq "$1" ]; }
for d in 0 1 2 3 4 5; do mkdir -p "$SRC/d$d/inner/deepest" "$SRC/d$d/other"; done
folders=(d0 d1/inner d2/inner/deepest d3/other d4 d5/inner d0/other d1/inner/deepest)
for i in $(seq 0 239); do
  folder=${folders[$((i % ${#folders[@]}))]}
  size=$(( (i * 7919) % 50000 ))
  if [ $((i % 17)) -eq 0 ]; then
    : > "$SRC/$folder/empty-$i.txt"
  else
    text_file "$size" "file $i of the payload, line after line of text" "$SRC/$folder/file-$i.txt"
  fi
done
text_file $((17 * 1024 * 1024 + 123)) "a long log line that repeats" "$SRC/d4/big.log"
pack "$T/app.zepk" "$SRC"
make_module "$T/setup.dll" 3="$T/app.zepk"
# One byte in the middle of the data area changed: the file it belongs to fails its size or
# its checksum, with files before and after it.
cp "$T/app.zepk" "$T/damaged.zepk"
offset=$(( $(stat -c %s "$T/damaged.zepk") / 3 ))
printf 'Q' | dd of="$T/damaged.zepk" bs=1 seek="$offset" conv=notrunc status=none
make_module "$T/damaged.dll" 3="$T/damaged.zepk"

# install <threads> <module> <stage> <install-dir>: answers setupctl's exit code.
install() {
  local threads=$1 module=$2 stage=$3 dir=$4
  make_stage "$stage" "companyDisplayName = E2E Company" "productName = $NAME" "productDisplayName = E2E Threads" \
    "productGUID = $GUID" "mainExe = main.exe" "uninstallExe = uninstall.exe" "displayVersion = 1.0"
  PACKAGE_THREADS=$threads run_setupctl "$stage" "$stage/progress.txt" --dir "$(winpath "$dir")" \
    --installer-log "$(winpath "$stage/installer.log")" "$(winpath "$module")"
}

# installer.log with the install folder of its run (its lines name full paths) as "<dir>",
# into installer.log.any, so that runs into different folders compare.
any_folder_log() {
  local stage=$1 dir=$2
  local win
  win=$(winpath "$dir")
  # Through the environment: awk -v would take the backslashes as escapes.
  ANY_DIR=$win awk '{ dir = ENVIRON["ANY_DIR"]; while ((i = index($0, dir)) > 0) $0 = substr($0, 1, i - 1) "<dir>" substr($0, i + length(dir)); print }' \
    "$stage/installer.log" >"$stage/installer.log.any"
}

for threads in 1 2 8; do
  stage=$T/stage-$threads
  dir=$T/inst-$threads
  expect "$threads threads: setupctl reports success" install "$threads" "$T/setup.dll" "$stage" "$dir"
  check_progress "$threads threads: percentages each sent once, rising to the only 100" "$stage/progress.txt" yes
  expect "$threads threads: the installed tree is the payload" \
    diff -r --exclude=uninstall.exe --exclude=uninstall.info "$SRC" "$dir"
  record_lines "$dir" > "$stage/record"
  # One line per file and folder, and one for the root (the entry with the empty name).
  expect "$threads threads: the installer logged every entry" \
    test "$(grep -c '^Unpacking - ' "$stage/installer.log")" -eq "$(cd "$SRC" && find . | wc -l)"
  any_folder_log "$stage" "$dir"
  cleanup
done
for threads in 2 8; do
  for what in record installer.log.any progress.txt; do
    expect "$threads threads: $what is the same as with one thread" cmp -s "$T/stage-1/$what" "$T/stage-$threads/$what"
  done
done

for threads in 1 8; do
  stage=$T/damaged-$threads
  dir=$T/damaged-inst-$threads
  if install "$threads" "$T/damaged.dll" "$stage" "$dir"; then
    fail "damaged, $threads threads: setupctl reports success"
  else
    echo "ok: damaged, $threads threads: setupctl reports the failure"
  fi
  check_progress "damaged, $threads threads: no 100" "$stage/progress.txt" no
  expect "damaged, $threads threads: the installer names the damaged file" \
    grep -q -E '^(CRC|Size) mismatch for ' "$stage/installer.log"
  expect "damaged, $threads threads: nothing is left of the install" test ! -e "$dir"
  any_folder_log "$stage" "$dir"
  cleanup
done
for what in installer.log.any progress.txt; do
  expect "damaged: $what is the same with one and with eight threads" \
    cmp -s "$T/damaged-1/$what" "$T/damaged-8/$what"
done

finish
