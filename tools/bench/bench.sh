#!/usr/bin/env bash
# ./run bench [options]: installs the reference tools the benchmark compares against, starts
# a Wine prefix of the benchmark's own with a persistent server, runs bench.py with the
# options given (see bench.py --help), and stops that prefix's server at the end.
set -euo pipefail
HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
ROOT=$(cd "$HERE/../.." && pwd)
BUILD=${BUILD_DIR:-$ROOT/build}

log() { printf '==> %s\n' "$*" >&2; }
as_root() { if [ "$(id -u)" = 0 ]; then "$@"; else sudo "$@"; fi; }

# makensis and its stubs, 7zz, xz, gnuplot for the chart: installed only when missing.
bench_deps() {
  local pkgs=(nsis 7zip xz-utils gnuplot-nox) missing=()
  for p in "${pkgs[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  log "installing: ${missing[*]}"
  as_root apt-get update -qq
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

# The timeline build (build/timeline, -DSETUP_TIMELINE=ON): installer.exe and setup.exe that
# note when each step of an install happens (foundation/timeline.h) for the timeline of one
# install; the programs in build/bin, which every other row measures, stay as shipped.
timeline_build() {
  local dir=$BUILD/timeline
  if [ ! -f "$dir/CMakeCache.txt" ]; then
    cmake -S "$ROOT" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=MinSizeRel -DSETUP_TIMELINE=ON \
      -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/i686-mingw.cmake" -DLZMA_SDK_DIR="$BUILD/cache/lzma-sdk/C" >/dev/null
  fi
  log "building the timeline's installer.exe and setup.exe"
  cmake --build "$dir" --target installer setup >/dev/null
}

case "${1:-}" in
  -h|--help) exec python3 "$HERE/bench.py" --help ;;
esac

bench_deps
timeline_build
mkdir -p "$BUILD/bench"
export WINEPREFIX=$BUILD/bench/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree=;mshtml="
export BUILD_DIR=$BUILD
if [ ! -d "$WINEPREFIX/drive_c/windows/system32" ]; then
  log "creating the benchmark's Wine prefix"
  wineboot -i >/dev/null 2>&1 || true
fi
wineserver -p 2>/dev/null || true  # already running for this prefix is fine
trap 'wineserver -k 2>/dev/null || true' EXIT
log "nproc: $(nproc)"
python3 "$HERE/bench.py" "$@"
