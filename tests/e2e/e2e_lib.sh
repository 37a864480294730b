# Shared helpers of the installer's end-to-end tests: building payloads, archives and setup
# modules with the vendor tools, running installs through a controller, reading back what
# landed (files, record, registry, shortcut) and taking snapshots to compare a machine
# before and after a run. Sourced by the test scripts; every test uses names of its own
# (GUID, product name, install and scratch folders) so that tests can share one prefix.
set -euo pipefail

: "${BIN_DIR:?BIN_DIR must name the built programs}"
: "${TEST_SCRATCH:?TEST_SCRATCH must name a scratch folder}"
: "${WINEPREFIX:?WINEPREFIX must name the Wine prefix}"
export WINEDEBUG=-all
# No menu entries or desktop files on the Linux side for the shortcuts the tests make.
export WINEDLLOVERRIDES="mscoree=;mshtml=;winemenubuilder.exe=d"

UNINSTALL_PARENT='SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall'
FAILURES=0

# --- reporting -----------------------------------------------------------------------------

fail() {
  echo "FAIL: $*" >&2
  FAILURES=$((FAILURES + 1))
}

# expect_eq <description> <actual> <expected>
expect_eq() {
  if [ "$2" == "$3" ]; then
    echo "ok: $1"
  else
    fail "$1"
    diff <(printf '%s\n' "$3") <(printf '%s\n' "$2") | sed 's/^/    /' >&2 || true
  fi
}

# expect <description> <command...>: the command must succeed.
expect() {
  local description=$1
  shift
  if "$@"; then echo "ok: $description"; else fail "$description"; fi
}

finish() {
  if [ "$FAILURES" -gt 0 ]; then
    echo "$FAILURES check(s) failed" >&2
    exit 1
  fi
  echo "all checks passed"
}

# --- paths ---------------------------------------------------------------------------------

# nocr: the text without carriage returns, and a log's lines without the time they begin with.
nocr() { tr -d '\r' | sed -E 's/^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{3}Z //'; }
export -f nocr
# A Linux path as Wine sees it: /x/y is Z:\x\y.
winpath() { printf 'Z:%s' "${1//\//\\}"; }
# A Windows path's Linux form.
linuxpath() { winepath -u "$1" 2>/dev/null | nocr; }
# Forward slashes, as the install record writes paths.
forward() { printf '%s' "${1//\\//}"; }

# The folders the installer resolves, in Windows form (no trailing backslash).
declare -A FOLDER_WIN=()
while read -r name path; do FOLDER_WIN[$name]=$path; done < <(wine "$BIN_DIR/shell_folders.exe" | nocr)
for name in COMMON_APPDATA LOCAL_APPDATA PERSONAL DESKTOP TEMP SYSTEM_TEMP ELEVATED; do
  [ -n "${FOLDER_WIN[$name]:-}" ] || { echo "cannot resolve the shell folder $name" >&2; exit 1; }
done
COMMON_APPDATA=$(linuxpath "${FOLDER_WIN[COMMON_APPDATA]}")
LOCAL_APPDATA=$(linuxpath "${FOLDER_WIN[LOCAL_APPDATA]}")
DOCUMENTS=$(linuxpath "${FOLDER_WIN[PERSONAL]}")
DESKTOP=$(linuxpath "${FOLDER_WIN[DESKTOP]}")
TEMP_DIR=$(linuxpath "${FOLDER_WIN[TEMP]}")
mkdir -p "$TEMP_DIR"
# The installer runs elevated when the controller does (Wine runs every process elevated):
# its temporary folder is then a new folder of 16 hex digits under the system's temporary
# folder; otherwise the user's temporary folder with the product name.
ELEVATED=${FOLDER_WIN[ELEVATED]}

# --- building ------------------------------------------------------------------------------

# make_stage <folder> <line>...: the controller's folder, with install.properties made of the
# lines given and a copy of the real uninstaller.
make_stage() {
  local stage=$1
  shift
  rm -rf "$stage"
  mkdir -p "$stage"
  printf '%s\n' "$@" > "$stage/install.properties"
  cp "$BIN_DIR/uninstall.exe" "$stage/uninstall.exe"
}

# pack <archive> <source-folder> [mkpackage options...]
pack() {
  local archive=$1 source=$2
  shift 2
  local log
  if ! log=$(wine "$BIN_DIR/mkpackage.exe" "$@" "$(winpath "$source")" "$(winpath "$archive")" 2>&1); then
    echo "$log" >&2
    echo "mkpackage failed for $source" >&2
    return 1
  fi
}

# make_module <module> <id>=<archive>...
make_module() {
  local module=$1
  shift
  local arguments=() pair
  for pair in "$@"; do arguments+=("${pair%%=*}=$(winpath "${pair#*=}")"); done
  local log
  if ! log=$(wine "$BIN_DIR/mksetup.exe" "$(winpath "$module")" "${arguments[@]}" 2>&1); then
    echo "$log" >&2
    echo "mksetup failed for $module" >&2
    return 1
  fi
}

# --- installing ----------------------------------------------------------------------------

# run_setupctl <stage> <progress-log> <setupctl arguments...>: runs the reference controller in
# the stage folder; answers its exit code (0 only after the final 100).
run_setupctl() {
  local stage=$1 progress=$2
  shift 2
  local status=0
  (cd "$stage" && wine "$BIN_DIR/setupctl.exe" --progress-log "$(winpath "$progress")" "$@") \
    > "$stage/setupctl.out" 2>&1 || status=$?
  nocr < "$stage/setupctl.out" > "$stage/setupctl.log"
  return "$status"
}

# run_rawctl <stage> <values-file> <rawctl arguments...>: the bare controller, for module
# arguments that setupctl would refuse; the values received go to values-file.
run_rawctl() {
  local stage=$1 values=$2
  shift 2
  local status=0
  (cd "$stage" && wine "$BIN_DIR/rawctl.exe" "$@") > "$values.raw" 2> "$stage/rawctl.log" || status=$?
  nocr < "$values.raw" > "$values"
  return "$status"
}

# check_progress <description> <values-file> <complete: yes|no>: every value an integer from
# 0 to 100, each above the one before (a percentage is sent once, when it changes); a
# complete run ends with its only 100, a failed one has none.
check_progress() {
  local description=$1 values=$2 complete=$3
  local problem
  problem=$(awk -v complete="$complete" '
    !/^-?[0-9]+$/ { print "not a number: " $0; exit }
    { if ($0 < 0 || $0 > 100) { print "out of range: " $0; exit }
      if (NR > 1 && $0 < last) { print "decreases from " last " to " $0; exit }
      if (NR > 1 && $0 == last) { print "repeats " $0; exit }
      if (seen100) { print "a value after 100"; exit }
      if ($0 == 100) seen100 = 1
      last = $0 }
    END { if (complete == "yes" && !seen100) print "no final 100"
          if (complete == "no" && seen100) print "100 sent by a failed run" }' "$values")
  if [ -z "$problem" ]; then echo "ok: $description"; else fail "$description: $problem"; fi
}

# --- reading back --------------------------------------------------------------------------

# plugin_module <stage>: the path from which the test plug-in's postInstall ran.
plugin_module() { sed -n 's/^postInstall .* module=//p' "$1/plugin-ran.txt" 2>/dev/null | nocr; }

# check_plugin_folder <label> <stage> <expected-folder-when-not-elevated>: the plug-in ran
# from the run's temporary folder (elevated: a new private folder under the system's
# temporary folder), and that folder is gone now.
check_plugin_folder() {
  local label=$1 stage=$2 unelevated=$3 module folder linux
  module=$(plugin_module "$stage")
  folder=${module%\\install-plugin.dll}
  linux=$(linuxpath "$folder")
  if [ "$ELEVATED" = 1 ]; then
    local pattern="^${FOLDER_WIN[SYSTEM_TEMP]//\\/\\\\}\\\\[0-9a-f]{16}\$"
    expect "$label: the plug-in ran from a private folder under the system temporary folder ($module)" \
      grep -q -i -E "$pattern" <<< "$folder"
  else
    expect_eq "$label: the plug-in ran from the temporary folder" "$folder" "$unelevated"
  fi
  expect "$label: the run's temporary folder is gone" test -n "$folder" -a -n "$linux" -a ! -e "$linux"
}

# reg_values <HKLM|HKCU> <guid>: the product key's values as "name type data" lines, sorted;
# "absent" when the key does not exist.
reg_values() {
  local output
  if ! output=$(wine reg query "$1\\$UNINSTALL_PARENT\\$2" 2>/dev/null | nocr); then
    echo absent
    return 0
  fi
  printf '%s\n' "$output" | awk 'NF >= 2 && $1 !~ /^HKEY_/ {
      name = $1; type = $2; sub(/^[ \t]*[^ \t]+[ \t]+[^ \t]+[ \t]*/, ""); print name " " type " " $0 }' | LC_ALL=C sort
}

# reg_delete <HKLM|HKCU> <guid>
reg_delete() { wine reg delete "$1\\$UNINSTALL_PARENT\\$2" /f > /dev/null 2>&1 || true; }

# listing <path>...: what exists at and below each path (name, kind, size, content digest),
# for comparing a machine before and after a run.
listing() {
  local path
  for path in "$@"; do
    if [ -e "$path" ] || [ -L "$path" ]; then
      echo "== $path"
      (cd "$path" 2>/dev/null && find . -printf '%p %y %s\n' | LC_ALL=C sort) ||
        echo "file $(stat -c %s "$path") $(md5sum < "$path" | cut -c1-32)"
    else
      echo "== $path missing"
    fi
  done
}

# record_lines <install-dir>: uninstall.info without its header line.
record_lines() { tail -n +2 "$1/uninstall.info"; }

# expected_block <tag> <missing-folder-count> <source-folder> [<destination>]: the record lines
# that unpacking source-folder's archive writes: for the folders it had to make, the
# destination itself as an empty path of the tag and each ancestor above it (the deepest
# missing - 1 of them, which needs the destination's Linux path) as an AP line of its full
# path; then every file and directory below the source.
expected_block() {
  local tag=$1 missing=$2 source=$3 ancestor=${4:-} i
  if [ "$missing" -gt 0 ]; then echo "$tag "; fi
  for ((i = 1; i < missing; i++)); do
    ancestor=$(dirname "$ancestor")
    echo "AP $(forward "$(winpath "$ancestor")")"
  done
  (cd "$source" && find . -mindepth 1 | sed -e 's|^\./||' -e "s|^|$tag |")
}

# check_record_order <description> <record-lines-file> <block-file>...: the record holds
# exactly the lines of the blocks, block after block (any order inside a block), and every
# directory comes before what lies in it (AP lines are full paths of folders above a root).
check_record_order() {
  local description=$1 record=$2
  shift 2
  local problem
  problem=$(awk '
    FILENAME != ARGV[ARGC - 1] {
      if (FNR == 1) block++
      if (!($0 in blockOf)) blockOf[$0] = block
      expected[$0]++
      next
    }
    {
      if (!($0 in blockOf)) { print "unexpected line: " $0; bad = 1; exit }
      if (blockOf[$0] < current) { print "out of block order: " $0; bad = 1; exit }
      current = blockOf[$0]
      found[$0]++
      tag = $0; sub(/ .*/, "", tag)
      path = substr($0, length(tag) + 2)
      if (tag != "AP" && path ~ /\//) {
        parent = path; sub(/\/[^\/]*$/, "", parent)
        if (!((tag " " parent) in found)) { print "before its directory: " $0; bad = 1; exit }
      }
    }
    END {
      if (bad) exit
      for (line in expected) if (found[line] != expected[line]) { print "count of \"" line "\": " found[line] + 0 " instead of " expected[line]; exit }
    }' "$@" "$record")
  if [ -z "$problem" ]; then echo "ok: $description"; else fail "$description: $problem"; fi
}
