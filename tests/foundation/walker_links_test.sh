#!/usr/bin/env bash
# The directory walker follows no link: mkpackage walks a tree that holds two links back to
# its own root (one of them one level down) and one to a folder outside. Wine shows a Linux
# symbolic link as a directory reparse point. The walk must end, pack what the tree really
# holds, and leave out everything behind the links. Where bind mounts are allowed, the tree
# also holds a folder that is its own root again with no link mark at all: the directory's
# identity (volume serial and file index) is what tells it.
set -euo pipefail
: "${BIN_DIR:?}" "${TEST_SCRATCH:?}" "${WINEPREFIX:?}"
export WINEDEBUG=-all

fail() { echo "FAIL: $*" >&2; exit 1; }
winpath() { printf 'Z:%s' "${1//\//\\}"; }

ROOT="$TEST_SCRATCH/walker_links"
# A mount left by a killed run would make the tree a loop for rm too; detach it first.
while read -r _ target _; do
  target=$(printf '%b' "$target")
  case "$target" in "$ROOT"/*) umount -l "$target" 2>/dev/null || true ;; esac
done </proc/mounts
MOUNTED=
trap '[ -z "$MOUNTED" ] || umount -l "$MOUNTED" 2>/dev/null || true' EXIT
rm -rf "$ROOT"
mkdir -p "$ROOT/tree/a/b" "$ROOT/outside/inner"
printf 'f\n' >"$ROOT/tree/a/f.txt"
printf 'g\n' >"$ROOT/tree/a/b/g.txt"
printf 'o\n' >"$ROOT/outside/inner/o.txt"
ln -s .. "$ROOT/tree/a/up"
ln -s "$ROOT/tree" "$ROOT/tree/back"
ln -s "$ROOT/outside" "$ROOT/tree/out"
mkdir "$ROOT/tree/a/b/same"
if mount --bind "$ROOT/tree" "$ROOT/tree/a/b/same" 2>/dev/null; then
  MOUNTED="$ROOT/tree/a/b/same"
else
  rmdir "$ROOT/tree/a/b/same"
  echo "note: bind mounts are not allowed here; the by-identity case is not shown" >&2
fi

# Without the rule each of the two links back doubles the tree at every level until the path
# limit. The bound only keeps a hang from blocking the run; nothing is timed.
status=0
timeout 600 wine "$BIN_DIR/mkpackage.exe" "$(winpath "$ROOT/tree")" "$(winpath "$ROOT/tree.zpk")" \
  >"$ROOT/mkpackage.out" 2>&1 || status=$?
[ "$status" != 124 ] || fail "mkpackage did not finish"
[ "$status" = 0 ] || { cat "$ROOT/mkpackage.out" >&2; fail "mkpackage exited with $status"; }

entries=$(tr -d '\r' <"$ROOT/mkpackage.out" | cut -f1 | LC_ALL=C sort)
expected=$(printf '%s\n' '' a a/b a/b/g.txt a/f.txt | LC_ALL=C sort)
[ "$entries" = "$expected" ] || fail "packed entries: [$entries], expected [$expected]"
echo "PASS: mkpackage packed only the tree itself: $(echo "$entries" | tr '\n' ' ')"
