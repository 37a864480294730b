#!/usr/bin/env bash
# The fuzz targets' seed corpus and regression inputs (each a fault the fuzzing found, kept
# after its mending), every file run once through its target: a check that fails or a
# sanitizer report fails the test. Run by ctest (fuzz_regressions).
# Usage: replay.sh <fuzz build folder>
set -euo pipefail
HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
BUILD=$1
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
failed=0 count=0
for folder in "$HERE"/corpus/* "$HERE"/regressions/*; do
  target=$(basename "$folder")
  binary=$BUILD/bin/$target
  [ -x "$binary" ] || { echo "FAIL: the fuzz target $target is not built ($binary)"; failed=1; continue; }
  files=("$folder"/*)
  [ -e "${files[0]}" ] || continue
  if "$binary" "${files[@]}" >"$BUILD/replay-$target.log" 2>&1; then
    count=$((count + ${#files[@]}))
  else
    echo "FAIL: $target on $folder:"; grep -E -m5 'fuzz check|ERROR|runtime error|Running:' "$BUILD/replay-$target.log" || tail -5 "$BUILD/replay-$target.log"
    failed=1
  fi
done
echo "$count inputs replayed"
exit "$failed"
