# shellcheck shell=bash
# Sourced by the wizard's end-to-end scripts (wizard_lib.sh) and by the demo: the wizard's
# pages read from outside through wizard_probe. Needs WIZARD_PROBE (the built
# wizard_probe.exe) and CAPTION (the wizard window's caption).

# The header title's control identifier (the wizard's frame, setup/wizard.cpp).
ID_TITLE=20

# Lines "id<TAB>state<TAB>text" of the controls of the window with that caption.
controls() { wine "$WIZARD_PROBE" controls "${1:-$CAPTION}" 2>/dev/null | tr -d '\r'; }
# The text and the state of the wizard's control id.
control_text() { controls | awk -F '\t' -v id="$1" '$1 == id { print $3; exit }'; }
control_state() { controls | awk -F '\t' -v id="$1" '$1 == id { print $2; exit }'; }
# page_is <header title>: the wizard shows the page with that title.
page_is() { [ "$(control_text "$ID_TITLE")" == "$1" ]; }
