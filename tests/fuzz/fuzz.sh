#!/usr/bin/env bash
# ./run fuzz [SECONDS]: every fuzz target for SECONDS each (default 180), at most FUZZ_JOBS
# (default 4) at a time, then one line per target: executions, coverage (libFuzzer's edges
# and features) and crashes. The working corpus grows in build/fuzz/corpus/<target> (seeded
# from tests/fuzz/corpus); an input that crashes, leaks, hangs or trips a sanitizer is saved
# as build/fuzz/crashes/<target>-crash-<sha1> (leak-, timeout-, oom-), with the run's log
# beside it. Exit code 1 when any target found one.
# Usage: fuzz.sh <fuzz build folder> [SECONDS] [target ...]
set -uo pipefail
HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
BUILD=$1
SECONDS_EACH=${2:-180}
shift 2 2>/dev/null || shift $#
TARGETS=("$@")
[ ${#TARGETS[@]} -gt 0 ] || TARGETS=(archive extraction record journal properties bundle command_line setup_checks pe_resources)
JOBS=${FUZZ_JOBS:-4}
case "$SECONDS_EACH" in ''|*[!0-9]*) echo "fuzz: SECONDS must be a whole number" >&2; exit 2 ;; esac

mkdir -p "$BUILD/crashes" "$BUILD/logs"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:symbolize=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

run_one() {
  local target=$1 binary=$BUILD/bin/$1 corpus=$BUILD/corpus/$1 log=$BUILD/logs/$1.log
  local dict=() 
  [ -x "$binary" ] || { echo "fuzz: $binary is not built" >"$log"; return; }
  mkdir -p "$corpus"
  [ -f "$HERE/dict/$target.dict" ] && dict=(-dict="$HERE/dict/$target.dict")
  # The dictionary of the record is the journal's too (the same line layout).
  [ "$target" = journal ] && dict=(-dict="$HERE/dict/record.dict")
  [ "$target" = extraction ] && dict=(-dict="$HERE/dict/archive.dict")
  local before
  before=$(ls "$BUILD/crashes" | grep -c "^$target-" || true)
  "$binary" -max_total_time="$SECONDS_EACH" -timeout=25 -rss_limit_mb=2560 -max_len=65536 -print_final_stats=1 \
    "${dict[@]}" -artifact_prefix="$BUILD/crashes/$target-" "$corpus" "$HERE/corpus/$target" >"$log" 2>&1
  echo "exit=$? before=$before" >>"$log"
}

running=0
for target in "${TARGETS[@]}"; do
  run_one "$target" &
  running=$((running + 1))
  if [ "$running" -ge "$JOBS" ]; then wait -n; running=$((running - 1)); fi
done
wait

failed=0
printf '%-14s %14s %10s %10s %8s\n' target executions coverage features crashes
for target in "${TARGETS[@]}"; do
  log=$BUILD/logs/$target.log
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  cov=$(grep -o 'cov: [0-9]*' "$log" | tail -1 | cut -d' ' -f2)
  ft=$(grep -o 'ft: [0-9]*' "$log" | tail -1 | cut -d' ' -f2)
  before=$(sed -n 's/^exit=[0-9]* before=//p' "$log")
  code=$(sed -n 's/^exit=\([0-9]*\) .*/\1/p' "$log")
  after=$(ls "$BUILD/crashes" | grep -c "^$target-" || true)
  crashes=$((after - ${before:-0}))
  # A sanitizer report or a failed check that left no input (a crash in the seeds' run) counts too.
  if [ "${code:-1}" != 0 ] && [ "$crashes" -eq 0 ]; then crashes=1; fi
  [ "$crashes" -gt 0 ] && { failed=1; cp "$log" "$BUILD/crashes/$target.log"; }
  printf '%-14s %14s %10s %10s %8s\n' "$target" "${execs:-?}" "${cov:-?}" "${ft:-?}" "$crashes"
done
if [ "$failed" -ne 0 ]; then
  echo "fuzz: crashing inputs and logs are in $BUILD/crashes" >&2
  grep -h -m3 -E 'fuzz check failed|ERROR: (Address|LeakSanitizer|libFuzzer)|runtime error' "$BUILD"/crashes/*.log >&2 || true
fi
exit "$failed"
