#!/usr/bin/env bash
# A damaged archive inside setup.exe: the wizard goes through its pages as usual and ends
# on the failure page with the reason and where the details are (the /LOG= file, which ends
# with the result); setup.exe exits 1603 and nothing is left (files, product keys, clean
# room). Then another setup of the product holding its pipe: the wizard ends on the failure
# page with that reason, exits 1618, and leaves nothing either.
HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$HERE/wizard_lib.sh"

wizard_session wizard_failure
# Started elevated (as from an administrator's prompt): the failure page is the one that ran the
# install, with its own reason and log.
export WIZARD_RUN=run-code
make_product Damaged 'Damaged Notes' '{7A0C3E51-2B6D-4C8E-9F10-A1B2C3D4E531}'
# A stored (uncompressed) archive, so that one flipped byte lands in a file's data, which
# its checksum then no longer matches.
printf 'wizard failure test: the bytes of this file are damaged in the archive\n%.0s' $(seq 1 200) \
  >"$PRODUCT/app/damaged.txt"
wine "$BIN_DIR/mkpackage.exe" --store "$(winpath "$PRODUCT/app")" "$(winpath "$WORK/app.zpk")" \
  >"$ARTIFACTS/mkpackage.log" 2>&1 </dev/null || fail "mkpackage failed"
python3 - "$WORK/app.zpk" <<'PY'
import sys
path = sys.argv[1]
data = bytearray(open(path, 'rb').read())
at = data.find(b'wizard failure test: the bytes')
assert at > 0, 'the file data is not in the archive'
data[at + 5000] ^= 0xFF
open(path, 'wb').write(data)
PY
build_setup "$WORK/setup.exe" "3=$WORK/app.zpk"

BEFORE=$(machine_snapshot)
start_wizard "$WORK/setup.exe" "/LOG=$(winpath "$WORK/setup.log")"
wait_page 'Welcome to Damaged Notes Setup'
press Return
wait_page 'Install folder and options'
press Return
wait_page 'Setup failed'
page_shot failure
check_eq 'the failure page says what happened' "$(control_text "$ID_FINISH_TEXT")" \
  'Setup could not install Damaged Notes. Nothing of it was left on your computer.'
DETAILS=$(control_text "$ID_FINISH_DETAILS")
log "details: $DETAILS"
check 'the failure page gives a reason' test -n "$DETAILS"
check 'the failure page says where the details are' bash -c '[[ "$1" == *"$2"* ]]' _ "$DETAILS" "$(winpath "$WORK/setup.log")"
check 'there is no Run check box after a failure' test -z "$(controls | awk -F '\t' -v id="$ID_RUN" '$1 == id')"
press Return
wait_wizard_exit
check_eq 'setup.exe exits 1603' "$EXIT_CODE" 1603
check_eq 'nothing on disk or in the registry' "$(machine_snapshot)" "$BEFORE"
check_eq 'no clean room is left' "$(clean_rooms)" ''
check 'the log holds the result' bash -c "nocr <'$WORK/setup.log' | grep -q '^setup: result: .*(exit code 1603)'"

# Another setup of the same product is running: it serves the product's pipe.
make_product Damaged 'Damaged Notes' '{7A0C3E51-2B6D-4C8E-9F10-A1B2C3D4E531}'
build_setup "$WORK/setup-whole.exe" "3=$PRODUCT/app"
wine "$WIZARD_PROBE" hold-pipe "$PRODUCT_GUID" >"$WORK/pipe-held" 2>/dev/null </dev/null &
HOLDER=$!
wait_until 'the other setup holds the pipe' grep -q held "$WORK/pipe-held"
start_wizard "$WORK/setup-whole.exe"
wait_page 'Welcome to Damaged Notes Setup'
press Return
wait_page 'Install folder and options'
press Return
wait_page 'Setup failed'
page_shot failure-running
log "details: $(control_text "$ID_FINISH_DETAILS")"
check 'running: the failure page gives a reason' test -n "$(control_text "$ID_FINISH_DETAILS")"
press Return
wait_wizard_exit
kill "$HOLDER" 2>/dev/null || true
wait "$HOLDER" 2>/dev/null || true
check_eq 'running: setup.exe exits 1618' "$EXIT_CODE" 1618
check_eq 'running: nothing on disk or in the registry' "$(machine_snapshot)" "$BEFORE"
check_eq 'running: no clean room is left' "$(clean_rooms)" ''
wizard_finish
