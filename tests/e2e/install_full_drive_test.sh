#!/usr/bin/env bash
# Installs onto a drive that fills up, through the reference controller (which, unlike
# setup.exe, does not check the free space first): a small tmpfs mounted and given a drive
# letter in the prefix. The installer must end the run with its failure, not crash; the
# drive is empty again, and no Uninstall key and no temporary folder of the run remain.
#   1. a drive with no room for the first file;
#   2. a drive with room for the first files only.
# Each with one worker thread and with several (PACKAGE_THREADS).
source "$(dirname "${BASH_SOURCE[0]}")/e2e_lib.sh"

T=$TEST_SCRATCH/install_full_drive
MOUNT=$T/drive
LETTER=q:
rm -rf "$T"
mkdir -p "$MOUNT"

cleanup() {
  rm -f "$WINEPREFIX/dosdevices/$LETTER"
  if mountpoint -q "$MOUNT"; then umount "$MOUNT" || true; fi
  reg_delete HKLM "$GUID"
  reg_delete HKCU "$GUID"
}
GUID='{E2E2F0D1-0B0B-4C0D-9E2E-0000000FD001}'
NAME=E2EFullDrive
trap cleanup EXIT

# mount_drive <size>: a fresh tmpfs of that size as drive Q:.
mount_drive() {
  if mountpoint -q "$MOUNT"; then umount "$MOUNT"; fi
  if ! mount -t tmpfs -o "size=$1" tmpfs "$MOUNT"; then
    echo "FAIL: cannot mount a tmpfs at $MOUNT (the test needs root to mount one)" >&2
    exit 1
  fi
  rm -f "$WINEPREFIX/dosdevices/$LETTER"
  ln -s "$MOUNT" "$WINEPREFIX/dosdevices/$LETTER"
}

# --- payload: compressible files of 1 MiB each, so that the archive is small and the drive
# fills while they are written from memory --------------------------------------------------
SRC=$T/src
mkdir -p "$SRC/app/data"
for i in $(seq -w 1 12); do
  { seq -f "line %g of file $i, padded to make it a little longer" 1 20000 || true; } | head -c 1048576 > "$SRC/app/data/part$i.txt"
done
echo "read me" > "$SRC/app/README.txt"
pack "$T/app.zepk" "$SRC/app"
make_module "$T/setup.dll" 3="$T/app.zepk"
STAGE=$T/stage
make_stage "$STAGE" "companyDisplayName = E2E Company" "productName = $NAME" "productDisplayName = E2E Full Drive" \
  "productGUID = $GUID" "mainExe = main.exe" "uninstallExe = uninstall.exe" "displayVersion = 1.0"

# temp_folders: the folders a run could leave under the temporary folders.
temp_folders() {
  ls -1 "$(linuxpath "${FOLDER_WIN[SYSTEM_TEMP]}")" 2>/dev/null | grep -E '^[0-9a-f]{16}$' || true
  ls -1d "$TEMP_DIR/$NAME" 2>/dev/null || true
}

# one_log_module <name> <bytes>: $T/<name>.dll, a module whose archive holds one compressible
# file data/<name>.log of that size.
one_log_module() {
  local src=$T/$1-src
  mkdir -p "$src/app/data"
  { seq -f "line %g of the log, padded to make it a little longer" 1 $(($2 / 40)) || true; } | head -c "$2" \
    > "$src/app/data/$1.log"
  pack "$T/$1.zepk" "$src/app"
  make_module "$T/$1.dll" 3="$T/$1.zepk"
}
# The same drive with one file of 24 MiB, decoded and written in pieces (with threads, on a
# thread of its own beside the decoding): the short file is what the verification finds.
one_log_module big 25165824
# And with one file of 4 MiB, decoded straight into its mapping: the drive fills while the
# view is written.
one_log_module mid 4194304

# run_case <label> <drive size> <threads> [<first failing file, with one thread>] [<module>]
# [<message of the failing file>]
run_case() {
  local label=$1 size=$2 threads=$3 first_failing=${4:-} module=${5:-$T/setup.dll}
  local message=${6:-'Error writing file Q:\\Product\\data\\part[0-9]+\.txt \(error [0-9]+: .+\)$'}
  mount_drive "$size"
  local temps_before
  temps_before=$(temp_folders)
  local status=0
  PACKAGE_THREADS=$threads run_setupctl "$STAGE" "$STAGE/progress.txt" --dir 'Q:\Product' \
    --installer-log "$(winpath "$STAGE/installer.log")" "$(winpath "$module")" || status=$?
  expect_eq "$label: setupctl reports a failed installation" "$status" 1
  expect "$label: the installer ended the run itself, with its own exit code (no crash)" \
    grep -q 'installation failed: the installer closed the pipe without completing (exit code 0)' "$STAGE/setupctl.log"
  expect "$label: the installer says which file could not be written, by its full path" \
    grep -q -E "^$message" <(nocr < "$STAGE/installer.log")
  expect "$label: each failure is said once" \
    test -z "$(nocr < "$STAGE/installer.log" | grep -E '^(Error writing|CRC mismatch|Size mismatch)' | sort | uniq -d)"
  if [ -n "$first_failing" ]; then
    # One file after the other: those before the failing one were written in full.
    expect_eq "$label: the files before $first_failing went in, and it is the one that failed" \
      "$(nocr < "$STAGE/installer.log" | grep -m1 '^Error writing file' | sed -E 's/ \(error ([0-9]+): .+\)$/ (error \1)/')" \
      "Error writing file Q:\\Product\\data\\$first_failing (error 112)"
  fi
  check_progress "$label: no 100" "$STAGE/progress.txt" no
  expect_eq "$label: the drive is empty again" "$(find "$MOUNT" -mindepth 1)" ""
  expect_eq "$label: the drive's space is free again" "$(df --output=used -B1 "$MOUNT" | tail -1 | tr -d ' ')" 0
  expect_eq "$label: no Uninstall key under HKLM" "$(reg_values HKLM "$GUID")" absent
  expect_eq "$label: no Uninstall key under HKCU" "$(reg_values HKCU "$GUID")" absent
  expect_eq "$label: no temporary folder of the run is left" "$(temp_folders)" "$temps_before"
}

# A tmpfs counts whole pages; 512 KiB holds none of the 1 MiB files, 2900 KiB two of them and
# part of the third.
run_case "no room for the first file, one thread" 512k 1 part01.txt
run_case "room for the first files only, one thread" 2900k 1 part03.txt
# Several files decoded at once: which one meets the full drive first is not fixed.
run_case "no room for the first file, 4 threads" 512k 4
run_case "room for the first files only, 4 threads" 2900k 4
run_case "a file decoded into its mapping meets the full drive, one thread" 2m 1 "" "$T/mid.dll" 'Error writing file Q:\\Product\\data\\mid\.log( \(error [0-9]+: .+\))?$'
run_case "a file decoded into its mapping meets the full drive, 4 threads" 2m 4 "" "$T/mid.dll" 'Error writing file Q:\\Product\\data\\mid\.log( \(error [0-9]+: .+\))?$'
run_case "a file written in pieces meets the full drive, one thread" 8m 1 "" "$T/big.dll" 'CRC mismatch for Q:\\Product\\data\\big\.log$'
run_case "a file written in pieces meets the full drive, 4 threads" 8m 4 "" "$T/big.dll" 'CRC mismatch for Q:\\Product\\data\\big\.log$'

finish
