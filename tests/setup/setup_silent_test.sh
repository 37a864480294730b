#!/usr/bin/env bash
# setup.exe unattended, as a package manager or an administrator runs it, under Xvfb:
# - /S into a /D= folder with blanks (the rest of the line, unquoted): exit 0, no window at
#   any moment, every file equal to its source, the record, the registry values, and a /LOG=
#   with each step, the installer's per-entry lines and the result; the clean room gone;
#   neither setup.exe nor the installer loads a window, shell or COM DLL;
# - an upgrade logs no replaced file; a fresh install over a folder holding a file the
#   payload ships logs "Replaced a file that was not the product's - <path>" for it alone;
# - /P shows a window (the check for windows sees one when there is one);
# - a damaged archive inside setup.exe: 1603, nothing left on the machine, the log holds the
#   installer's lines and the failure; the clean room gone;
# - refusals before anything starts: unknown switch 1639, /64 on a 32-bit-only module 1633,
#   /32 on a 64-bit-only module 1633;
# - two silent installs of one product at once: one 1618, the other completes.
HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$HERE/wizard_lib.sh"

wizard_session setup_silent
make_product SilentNotes 'Silent Notes' '{5E1A0B7C-3D2F-4A69-8B1C-0D9E8F7A6B01}'
build_setup "$WORK/setup.exe" "3=$PRODUCT/app"
UNINSTALL_KEY="HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\$PRODUCT_GUID"
PROGRAM_FILES=$(win_folder %ProgramFiles%)

# run_setup <setup.exe> <switches>: runs it with exactly that command line (so /D= reaches
# it unquoted, blanks and all) and polls the display for visible windows while it runs.
# Answers the exit code in EXIT_CODE and the windows it showed (id and name) in $WORK/windows.
# With RUN_TRACE set, Wine's trace of every DLL each process loads goes to that file.
run_setup() {
  local command="\"$(winpath "$1")\" $2"
  # Windows Wine leaves mapped after earlier runs (an empty-named desktop helper) are not
  # this run's.
  local before
  before=$(xdotool search --onlyvisible --name '' 2>/dev/null || true)
  if [ -n "${RUN_TRACE:-}" ]; then
    WINEDEBUG=+pid,+loaddll wine "$PROBE" run-code "$command" >"$WORK/exit-code.part" 2>"$RUN_TRACE" </dev/null &
  else
    wine "$PROBE" run-code "$command" >"$WORK/exit-code.part" 2>/dev/null </dev/null &
  fi
  local runner=$!
  : >"$WORK/windows"
  while kill -0 "$runner" 2>/dev/null; do
    local id
    for id in $(xdotool search --onlyvisible --name '' 2>/dev/null || true); do
      grep -q -x "$id" <<<"$before" && continue
      grep -q "^$id " "$WORK/windows" || echo "$id $(xdotool getwindowname "$id" 2>/dev/null || true)" >>"$WORK/windows"
    done
    sleep 0.05
  done
  wait "$runner" || true
  EXIT_CODE=$(nocr <"$WORK/exit-code.part")
}

# The clean room a run's log names.
logged_room() { nocr <"$1" | sed -n 's/^setup: clean room \(.*\)$/\1/p' | head -1; }
log_has() { nocr <"$1" | grep -q -F -x -- "$2"; }
# dlls_of <trace> <program file name>: the DLLs (lower case, sorted) that the processes of that
# program loaded, from a RUN_TRACE file ("<pid>:<tid>:trace:loaddll:... Loaded L"<path>" ...").
dlls_of() {
  awk -v program="\\$2\"" '
    /:trace:loaddll:/ && match($0, /Loaded L"[^"]*"/) {
      pid = substr($0, 1, index($0, ":") - 1)
      path = tolower(substr($0, RSTART + 8, RLENGTH - 8))
      if (substr(path, length(path) - length(program) + 1) == tolower(program)) mine[pid] = 1
      else if (pid in mine) { n = split(path, parts, /\\/); print parts[n] }
    }' "$1" | tr -d '"' | sort -u
}

# --- silent install into a folder with blanks ------------------------------------------
DIR_WIN="$PROGRAM_FILES\\Silent Notes  Test"
LOG="$WORK/silent.log"
RUN_TRACE=$WORK/loads run_setup "$WORK/setup.exe" "/s /LOG=$(winpath "$LOG") /NoShortcut /D=$DIR_WIN"
DIR=$(unix_path "$DIR_WIN")
check_eq 'silent install: exit 0' "$EXIT_CODE" 0
check_eq 'silent install: no window appeared at any time' "$(cat "$WORK/windows")" ''
check 'silent install: every installed file equals its source' same_tree "$PRODUCT/app" "$DIR"
# The shell's and the window DLLs cost a process tens of milliseconds under Wine; an install
# into its own folder without a shortcut or plug-in needs none of them, logged or not.
check 'silent install: the trace saw the installer load its DLLs' grep -q -x advapi32.dll <<<"$(dlls_of "$WORK/loads" installer.exe)"
for program in setup.exe installer.exe; do
  check_eq "silent install: $program loads no window, shell or COM DLL" \
    "$(dlls_of "$WORK/loads" "$program" | grep -E -x '(user32|gdi32|comctl32|shell32|shlwapi|ole32|combase)\.dll' || true)" ''
done
check 'silent install: the uninstaller is in the folder' cmp -s "$BIN_DIR/uninstall.exe" "$DIR/uninstall.exe"
RECORD=$(nocr <"$DIR/uninstall.info")
check_eq 'silent install: the record names the product' "$(sed -n 2,4p <<<"$RECORD")" \
  "GUID $PRODUCT_GUID"$'\n'"PRODUCT SilentNotes"$'\n'"NAME Silent Notes"
while IFS= read -r file; do
  check "silent install: the record lists $file" grep -q -F -x "PF $file" <<<"$RECORD"
done < <(cd "$PRODUCT/app" && find . -mindepth 1 | sed 's|^\./||' | LC_ALL=C sort)
check 'silent install: the record lists the registry key' grep -q -F -x \
  "RK HKLM SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\$PRODUCT_GUID" <<<"$RECORD"
check 'silent install: no shortcut recorded with /NOSHORTCUT' test -z "$(grep '^AP ' <<<"$RECORD" || true)"
reg_value() { wine reg query "$UNINSTALL_KEY" /v "$1" 2>/dev/null | nocr | sed -n "s/^ *$1 *REG_[A-Z_]* *//p"; }
check_eq 'silent install: InstallLocation is the /D= folder' "$(reg_value InstallLocation)" "$DIR_WIN"
check_eq 'silent install: UninstallString is the quoted uninstaller' "$(reg_value UninstallString)" \
  "\"$DIR_WIN\\uninstall.exe\""
check_eq 'silent install: DisplayName' "$(reg_value DisplayName)" 'Silent Notes'
check_eq 'silent install: DisplayVersion' "$(reg_value DisplayVersion)" "$VERSION"
check_eq 'silent install: Publisher' "$(reg_value Publisher)" 'Wizard & Sons'
ROOM=$(logged_room "$LOG")
check 'silent install: the log names the clean room' test -n "$ROOM"
check 'silent install: the clean room is gone' test ! -e "$(unix_path "$ROOM")"
check_eq 'silent install: no clean room is left anywhere' "$(clean_rooms)" ''
for line in "setup: pipe \\\\.\\pipe\\$PRODUCT_GUID served" 'setup: elevation: this process is elevated' \
  "setup: installer connected to the pipe; handshake sent" \
  "setup: install: folder \"$DIR_WIN\", $(windows_bits)-bit, all users, no shortcut" \
  'Unpacking - docs/guide.txt' 'Unpacking - données/résumé.txt' \
  'setup: progress 100%' 'setup: clean room removed' 'setup: result: installed (exit code 0)'; do
  check "silent install: the log holds '$line'" log_has "$LOG" "$line"
done
check_eq 'silent install: the result is the last line' "$(nocr <"$LOG" | tail -1)" 'setup: result: installed (exit code 0)'
check 'silent install: the percentages never fall' bash -c \
  "nocr <'$LOG' | sed -n 's/^setup: progress \([0-9]*\)%.*/\1/p' | sort -n -c"

# --- files written over: the product's own are not mentioned, anyone else's are ----------
LOG="$WORK/upgrade.log"
run_setup "$WORK/setup.exe" "/S /LOG=$(winpath "$LOG") /NoShortcut /D=$DIR_WIN"
check_eq 'upgrade: exit 0' "$EXIT_CODE" 0
check 'upgrade: the files are unpacked again' log_has "$LOG" 'Unpacking - docs/guide.txt'
check_eq "upgrade: no file is called not the product's" "$(grep -c 'not the product' "$LOG" || true)" 0
# A fresh install over a folder that holds a file of the same name as one of the payload's,
# and one the payload does not ship.
FOREIGN_WIN="$PROGRAM_FILES\\Foreign Notes"
FOREIGN=$(unix_path "$FOREIGN_WIN")
mkdir -p "$FOREIGN/docs"
echo 'somebody else' >"$FOREIGN/docs/guide.txt"
echo 'somebody else' >"$FOREIGN/mine.txt"
LOG="$WORK/foreign.log"
run_setup "$WORK/setup.exe" "/S /LOG=$(winpath "$LOG") /NoShortcut /D=$FOREIGN_WIN"
check_eq 'foreign file: exit 0' "$EXIT_CODE" 0
check 'foreign file: the payload replaced it' cmp -s "$PRODUCT/app/docs/guide.txt" "$FOREIGN/docs/guide.txt"
check_eq "foreign file: the log names it, and only it" "$(nocr <"$LOG" | grep 'not the product')" \
  "Replaced a file that was not the product's - $FOREIGN_WIN\\docs\\guide.txt"
check "foreign file: the line carries its time" grep -q -E "^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9:.]*Z Replaced a file" "$LOG"
check_eq 'foreign file: the other file stays' "$(cat "$FOREIGN/mine.txt")" 'somebody else'

# --- /P: the window check sees the progress window ------------------------------------
run_setup "$WORK/setup.exe" "/P /CURRENTUSER /D=$PROGRAM_FILES\\Progress Notes"
check_eq '/P: exit 0' "$EXIT_CODE" 0
check '/P: a window was seen while it ran' test -s "$WORK/windows"
check_eq '/P: every window it showed is the progress window' "$(cut -d' ' -f2- "$WORK/windows" | sort -u)" "$CAPTION"

# --- /? with a console: the switches on standard output, no message box -----------------
wine "$WORK/setup.exe" '/?' >"$WORK/help.raw" 2>/dev/null </dev/null &
HELP_RUNNER=$!
wait_until '/? ends without waiting for anyone' bash -c "! kill -0 $HELP_RUNNER 2>/dev/null"
HELP_STATUS=0
wait "$HELP_RUNNER" || HELP_STATUS=$?
check_eq '/?: exit 0' "$HELP_STATUS" 0
for switch in '/S' '/P' '/ALLUSERS' '/CURRENTUSER' '/SHORTCUT' '/NOSHORTCUT' '/32, /64' '/LOG=<file>' '/D=<dir>'; do
  check "/?: names $switch" grep -q -F -- "  $switch " "$WORK/help.raw"
done
check '/?: lists the exit codes' grep -q -F '1618 another installation of this product is running' "$WORK/help.raw"

# --- a damaged archive inside setup.exe ------------------------------------------------
# Two files stored as they are: a.txt unpacks, then b.bin fails its checksum, so the failure
# comes after something was written and must be rolled back.
mkdir -p "$WORK/damaged/payload"
echo 'written before the damage' >"$WORK/damaged/payload/a.txt"
seeded_bytes() { python3 -c "import random, sys; random.seed($2); sys.stdout.buffer.write(random.randbytes($1))"; }
seeded_bytes 65536 2 >"$WORK/damaged/payload/b.bin"
# The product's main program, which mksetup wants in the payload; it comes after b.bin.
cp "$PRODUCT/app/wizard-notes.exe" "$WORK/damaged/payload/"
wine "$BIN_DIR/mkpackage.exe" --store "$(winpath "$WORK/damaged/payload")" "$(winpath "$WORK/damaged/app.zpk")" \
  >/dev/null 2>&1 </dev/null || fail 'mkpackage failed'
A_SIZE=$(stat -c %s "$WORK/damaged/payload/a.txt")
printf '\xff' | dd of="$WORK/damaged/app.zpk" bs=1 seek=$((16 + A_SIZE + 30000)) conv=notrunc status=none
# A product of its own: the same product into another folder would first remove the earlier
# install (setup_folders shows that), and this case is about what a failed install leaves.
make_product DamagedNotes 'Damaged Notes' '{5E1A0B7C-3D2F-4A69-8B1C-0D9E8F7A6B02}'
build_setup "$WORK/damaged.exe" "3=$WORK/damaged/app.zpk"
BEFORE=$(machine_snapshot)
LOG="$WORK/damaged.log"
run_setup "$WORK/damaged.exe" "/S /LOG=$(winpath "$LOG") /D=$PROGRAM_FILES\\Damaged Notes"
check_eq 'damaged archive: exit 1603' "$EXIT_CODE" 1603
check_eq 'damaged archive: no window appeared' "$(cat "$WORK/windows")" ''
check_eq 'damaged archive: nothing is left on the machine' "$(machine_snapshot)" "$BEFORE"
check 'damaged archive: the clean room is gone' test ! -e "$(unix_path "$(logged_room "$LOG")")"
check_eq 'damaged archive: no clean room is left anywhere' "$(clean_rooms)" ''
for line in "Unpacking archive 3 into $PROGRAM_FILES\\Damaged Notes" 'Unpacking - b.bin' \
  "CRC mismatch for $PROGRAM_FILES\\Damaged Notes\\b.bin" \
  'setup: installer ended with exit code 0 without reporting completion (no final 100): the install failed' \
  'setup: failed: the installation did not complete (the installer closed the pipe without its final 100)' 'setup: result: failed (exit code 1603)'; do
  check "damaged archive: the log holds '$line'" log_has "$LOG" "$line"
done
make_product SilentNotes 'Silent Notes' '{5E1A0B7C-3D2F-4A69-8B1C-0D9E8F7A6B01}'

# --- refused before anything starts ----------------------------------------------------
mkdir -p "$WORK/bin64"
cp "$PRODUCT/app/README.txt" "$PRODUCT/app/wizard-notes.exe" "$WORK/bin64/"
build_setup "$WORK/only32.exe" "1=$PRODUCT/app"
build_setup "$WORK/only64.exe" "2=$WORK/bin64"
BEFORE=$(machine_snapshot)
while IFS='|' read -r what exe switches code; do
  LOG="$WORK/refused.log"
  rm -f "$LOG"
  run_setup "$WORK/$exe" "/S /LOG=$(winpath "$LOG") $switches"
  check_eq "$what: exit $code" "$EXIT_CODE" "$code"
  check_eq "$what: no window appeared" "$(cat "$WORK/windows")" ''
  check "$what: nothing was started (no pipe, no clean room)" bash -c "! grep -q -e 'setup: pipe' -e 'setup: clean room' '$LOG'"
  check "$what: the log ends with the result" bash -c "nocr <'$LOG' | tail -1 | grep -q '^setup: result: .* (exit code $code)\$'"
  check_eq "$what: nothing changed on the machine" "$(machine_snapshot)" "$BEFORE"
done <<EOF
unknown switch|setup.exe|/QUIET /D=$PROGRAM_FILES\\Never|1639
/D= not absolute|setup.exe|/D=Relative\\Folder|1639
/S with /P|setup.exe|/P /D=$PROGRAM_FILES\\Never|1639
a line longer than setup.exe reads (the /D= would be cut)|setup.exe|$(printf '%1100s' '')/D=$PROGRAM_FILES\\Never|1639
/64 on a 32-bit-only module|only32.exe|/64 /D=$PROGRAM_FILES\\Never|1633
/32 on a 64-bit-only module|only64.exe|/32 /D=$PROGRAM_FILES\\Never|1633
EOF

# --- the log is checked first: a /LOG= that cannot be created refuses the run (1622) -----
mkdir -p "$WORK/a folder"
BEFORE=$(machine_snapshot)
while IFS='|' read -r what log; do
  run_setup "$WORK/setup.exe" "/S \"/LOG=$log\" /D=$PROGRAM_FILES\\Never"
  check_eq "log $what: exit 1622" "$EXIT_CODE" 1622
  check_eq "log $what: no window appeared" "$(cat "$WORK/windows")" ''
  check_eq "log $what: nothing changed on the machine" "$(machine_snapshot)" "$BEFORE"
  # Started from a console, the reason goes to its standard error.
  wine "$WORK/setup.exe" /S "/LOG=$log" "/D=$PROGRAM_FILES\\Never" >/dev/null 2>"$WORK/log-refused.err" </dev/null || true
  check "log $what: the standard error names the file and the reason" grep -q -F "$log: " "$WORK/log-refused.err"
  check "log $what: the standard error gives the Windows error code" grep -q '(error [0-9]*)' "$WORK/log-refused.err"
done <<LOGS
in a folder that does not exist|$(winpath "$WORK")\\no such folder\\setup.log
that is an existing folder|$(winpath "$WORK")\\a folder
with a wildcard|$(winpath "$WORK")\\setup*.log
LOGS
check 'no log file appeared' test -z "$(find "$WORK" -maxdepth 1 -name 'setup*.log')"

# --- switches as launchers quote them: a whole argument in quotes is the same switch ------
DIR_WIN="$PROGRAM_FILES\\Quoted Notes"
mkdir -p "$WORK/my logs"
LOG="$WORK/my logs/quoted.log"
run_setup "$WORK/setup.exe" "\"/S\" \"/LOG=$(winpath "$LOG")\" \"/D=$DIR_WIN\""
check_eq 'quoted switches: exit 0' "$EXIT_CODE" 0
check 'quoted switches: installed into the quoted folder' same_tree "$PRODUCT/app" "$(unix_path "$DIR_WIN")"
check 'quoted switches: the log is in the folder with a blank' log_has "$LOG" 'setup: result: installed (exit code 0)'
check 'every line of the log begins with its UTC time' bash -c \
  "! tr -d '\r' <'$LOG' | grep -v -E '^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{3}Z '"
check 'the installer lines are in the log too, timed' bash -c "tr -d '\r' <'$LOG' | grep -q -E 'Z Unpacking - docs/guide.txt$'"
for line in "setup: registered: $UNINSTALL_KEY, 32-bit registry view (WOW6432Node)" \
  'setup: registry value DisplayName = Silent Notes' "setup: registry value InstallLocation = $DIR_WIN" \
  "setup: registry value QuietUninstallString = \"$DIR_WIN\\uninstall.exe\" /S" \
  "Unpacking archive 3 into $DIR_WIN"; do
  check "quoted switches: the log holds '$line'" log_has "$LOG" "$line"
done
LOG="$WORK/my logs/quoted-value.log"
run_setup "$WORK/setup.exe" "/S /LOG=\"$(winpath "$LOG")\" /D=$DIR_WIN"
check_eq 'a quoted /LOG= value, again into the same folder: exit 0' "$EXIT_CODE" 0
check 'a quoted /LOG= value: the log is written' log_has "$LOG" 'setup: result: installed (exit code 0)'

# --- the uninstaller's log: every process of its chain (the temporary copy too) writes it --
ULOG="$WORK/my logs/removal.log"
check_eq 'uninstall /S with a quoted /LOG=: exit 0' \
  "$(nocr < <(wine "$PROBE" run-code "\"$DIR_WIN\\uninstall.exe\" /S \"/LOG=$(winpath "$ULOG")\"" 2>/dev/null </dev/null))" 0
check 'uninstall: the install folder is gone' test ! -e "$(unix_path "$DIR_WIN")"
check 'uninstall: every line of its log begins with its UTC time' bash -c \
  "! tr -d '\r' <'$ULOG' | grep -v -E '^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{3}Z '"
for line in "uninstall: record $DIR_WIN\\uninstall.info: Silent Notes ($PRODUCT_GUID)" \
  "uninstall: removed $DIR_WIN\\docs\\guide.txt" "uninstall: removed $DIR_WIN" \
  "uninstall: key ${UNINSTALL_KEY} (32-bit view): removed" \
  'uninstall: result: removed (exit code 0)'; do
  check "uninstall: the log holds '$line'" log_has "$ULOG" "$line"
done
check 'uninstall: the temporary copy wrote its lines into the same log' bash -c \
  "nocr <'$ULOG' | grep -q -F 'uninstall: command line: /S /PARENT='"
# A failed removal says why: a folder with an uninstaller and no record.
mkdir -p "$WORK/no record"
cp "$BIN_DIR/uninstall.exe" "$WORK/no record/"
ULOG="$WORK/my logs/failed-removal.log"
check_eq 'uninstall without a record: exit 1603' \
  "$(nocr < <(wine "$PROBE" run-code "\"$(winpath "$WORK/no record")\\uninstall.exe\" /S /LOG=\"$(winpath "$ULOG")\"" 2>/dev/null </dev/null))" 1603
check 'uninstall without a record: the log says which record and that nothing was removed' log_has "$ULOG" \
  "uninstall: failed: no record $(winpath "$WORK/no record")\\uninstall.info; nothing removed"
check 'uninstall without a record: the log ends with the result' bash -c \
  "nocr <'$ULOG' | tail -1 | grep -q -x 'uninstall: result: failed (exit code 1603)'"
check_eq 'uninstall with a log that cannot be made: exit 1622' \
  "$(nocr < <(wine "$PROBE" run-code "\"$(winpath "$WORK/no record")\\uninstall.exe\" /S /LOG=$(winpath "$WORK")\\missing\\u.log" 2>/dev/null </dev/null))" 1622

# --- the log across the elevation boundary: the unelevated parent owns the file, the elevated
# --- relaunch sends its lines (and the installer's) over the parent's pipe --------------
RLOG="$WORK/my logs/relaunch.log"
RDIR_WIN="$PROGRAM_FILES\\Relaunched Notes"
check_eq 'relaunch: the elevated setup.exe exits 0' \
  "$(wine "$BUILD_DIR/tests/relaunch_parent.exe" "$(winpath "$WORK/setup.exe")" "$(winpath "$RLOG")" "$RDIR_WIN" 2>/dev/null </dev/null | nocr)" 0
check 'relaunch: installed' same_tree "$PRODUCT/app" "$(unix_path "$RDIR_WIN")"
for line in 'setup: relaunch_parent: the unelevated parent' 'setup: elevation: running elevated after the relaunch' \
  'Unpacking - docs/guide.txt' "setup: registered: $UNINSTALL_KEY, 32-bit registry view (WOW6432Node)" \
  'setup: result: installed (exit code 0)' 'setup: elevation: the elevated setup.exe ended with exit code 0' \
  'setup: relaunch_parent: result 0'; do
  check "relaunch: the parent's log holds '$line'" log_has "$RLOG" "$line"
done
check 'relaunch: the elevated process got the pipe, not the file' bash -c \
  "nocr <'$RLOG' | grep -F 'setup: command line: ' | tail -1 | grep -q -F '/LOGPIPE=\\\\.\\pipe\\setup-log-' &&
   ! nocr <'$RLOG' | grep -F 'setup: command line: ' | tail -1 | grep -q -F '/LOG='"
check 'relaunch: every line of the log begins with its UTC time' bash -c \
  "! tr -d '\r' <'$RLOG' | grep -v -E '^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{3}Z '"
wine "$PROBE" run-code "\"$RDIR_WIN\\uninstall.exe\" /S" >/dev/null 2>&1 </dev/null || true
check 'relaunch: uninstalled again' test ! -e "$(unix_path "$RDIR_WIN")"

# --- two silent installs of the same product at once -----------------------------------
# The first is held still (SIGSTOP) right after it has taken the product's pipe, so that
# the second certainly runs while the first is under way; then the first goes on. Its
# payload has 3000 entries: while it is held, its installer fills the pipe with their
# percentages and waits, so it cannot finish and the pipe stays taken.
mkdir -p "$WORK/many"
cp -r "$PRODUCT/app/." "$WORK/many/"
for d in $(seq 1 30); do
  mkdir -p "$WORK/many/part$d"
  for f in $(seq 1 100); do echo "$d.$f" >"$WORK/many/part$d/file$f.txt"; done
done
wine "$BIN_DIR/mkpackage.exe" "$(winpath "$WORK/many")" "$(winpath "$WORK/many.zpk")" >/dev/null 2>&1 </dev/null ||
  fail 'mkpackage failed'
build_setup "$WORK/first-of-two.exe" "3=$WORK/many.zpk"
FIRST_LOG="$WORK/first.log" SECOND_LOG="$WORK/second.log"
wine "$PROBE" run-code "\"$(winpath "$WORK/first-of-two.exe")\" /S /LOG=$(winpath "$FIRST_LOG") /D=$PROGRAM_FILES\\First Notes" \
  >"$WORK/first-exit" 2>/dev/null </dev/null &
FIRST_RUNNER=$!
# Its own process, not the probe's (whose command line names it too); polled closely.
FIRST_PID=
for _ in $(seq 1 3000); do
  if [ -e "$FIRST_LOG" ] && nocr <"$FIRST_LOG" | grep -q '^setup: pipe '; then
    FIRST_PID=$(pgrep -f '^[^ ]*first-of-two\.exe' | head -1 || true)
    break
  fi
  sleep 0.02
done
check 'the first install is found' test -n "$FIRST_PID"
[ -n "$FIRST_PID" ] && kill -STOP "$FIRST_PID"
check 'the first install was held before its installer ended' bash -c "! nocr <'$FIRST_LOG' | grep -q '^setup: installer ended'"
run_setup "$WORK/setup.exe" "/S /LOG=$(winpath "$SECOND_LOG") /D=$PROGRAM_FILES\\Second Notes"
[ -n "$FIRST_PID" ] && kill -CONT "$FIRST_PID"
wait "$FIRST_RUNNER" || true
check_eq 'two at once: the second exits 1618' "$EXIT_CODE" 1618
check 'two at once: the second says why' log_has "$SECOND_LOG" 'setup: failed: another installation of this product is running'
check 'two at once: the second wrote nothing' test ! -e "$(unix_path "$PROGRAM_FILES\\Second Notes")"
check_eq 'two at once: the first exits 0' "$(nocr <"$WORK/first-exit")" 0
check 'two at once: the first installed everything' same_tree "$WORK/many" "$(unix_path "$PROGRAM_FILES\\First Notes")"
check_eq 'two at once: no clean room is left' "$(clean_rooms)" ''

wizard_finish
