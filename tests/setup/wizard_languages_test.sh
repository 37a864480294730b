#!/usr/bin/env bash
# The wizard and the uninstaller in the person's language, as people use them:
# - under de_DE.UTF-8 (Wine takes its user interface language from the locale) the wizard
#   is German on every page, answered by keyboard, and installs; the log and the Uninstall
#   key's values are those of an English install; the uninstaller asks in German (No), and
#   under C.UTF-8 asks in English exactly as before (Yes); the uninstaller of a setup made
#   with --languages en asks in English under de_DE.UTF-8 too;
# - under ja_JP.UTF-8 Japanese, under ar_SA.UTF-8 Arabic with the window mirrored (the
#   buttons run from the right) and the cancel question asked in the same language;
# - /LANG=fr gives French whatever the environment; /LANG=xx ends with 1639 and an English
#   log line.
# Screenshots of every page in build/test-artifacts/wizard_languages/.
HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$HERE/wizard_lib.sh"

wizard_session wizard_languages
make_product WizardNotes 'Wizard Notes' '{7A0C3E51-2B6D-4C8E-9F10-A1B2C3D4E519}'
build_setup "$WORK/setup.exe" "3=$PRODUCT/app"
EXPECTED_DIR="$(programs_folder)\\WizardNotes"
INSTALL_DIR=$(unix_path "$EXPECTED_DIR")
KEY="HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\$PRODUCT_GUID"
# The Uninstall key's values, one "name type data" line each, without the install date.
key_values() { wine reg query "$KEY" 2>/dev/null | nocr | grep -E '^ +[A-Za-z]' | grep -v InstallDate | sort; }
# setup.exe's own log lines without what differs from run to run (its own name, the clean
# room, the installer's process number, which intermediate percentages the installer's pace
# gave), sorted (the installer unpacks on several threads; its lines are the installer's, in
# English in every language anyway).
log_shape() {
  nocr <"$1" | grep '^setup: ' | grep -v -E '^setup: progress ([0-9]|[1-9][0-9])%$' |
    sed -E 's/setup-[0-9a-f]{16}/setup-X/g; s/process [0-9]+/process N/; s#/LOG=[^ ]*#/LOG=X#' | LC_ALL=C sort
}
# cancel_wizard <caption> - <screenshot> <label> <question>: cancels the wizard by Escape and
# Yes in its cancel question, as a person does.
cancel_wizard() {
  press Escape
  local box
  box=$(other_window)
  page_shot "$3" "$box"
  check_eq "$4: the cancel question is asked in the language" "$(dialog_text "$1")" "$5"
  # No is the default button; Shift+Tab reaches Yes in every language.
  answer "$box" shift+Tab
  answer "$box" Return
  wait_wizard_exit
  check_eq "$4: cancelled" "$EXIT_CODE" 1602
}

# --- English first: the log and the registry values every language must keep -------------
speak_locale C.UTF-8
wine "$PROBE" run-code "\"$(winpath "$WORK/setup.exe")\" /S /LOG=$(winpath "$WORK/english.log")" >/dev/null 2>&1
check 'an English silent install succeeds' test -f "$INSTALL_DIR/uninstall.info"
ENGLISH_VALUES=$(key_values)
check 'the English install is registered' test -n "$ENGLISH_VALUES"
wine "$PROBE" run-code "\"$EXPECTED_DIR\\uninstall.exe\" /S" >/dev/null 2>&1 || true
wait_until 'the English install is removed' test ! -e "$INSTALL_DIR/uninstall.info"

# --- German, page by page by keyboard ----------------------------------------------------
speak_locale de_DE.UTF-8
CAPTION='Wizard Notes 2.0.1 Setup'
check_eq 'German: the silent install exits 0' \
  "$(wine "$PROBE" run-code "\"$(winpath "$WORK/setup.exe")\" /S /LOG=$(winpath "$WORK/german-silent.log")" 2>/dev/null | nocr | tail -1)" 0
check_eq 'German: the log is the English one' "$(log_shape "$WORK/german-silent.log")" "$(log_shape "$WORK/english.log")"
check_eq 'German: the Uninstall key has the English values' "$(key_values)" "$ENGLISH_VALUES"
wine "$PROBE" run-code "\"$EXPECTED_DIR\\uninstall.exe\" /S" >/dev/null 2>&1 || true
wait_until 'the silent German install is removed' test ! -e "$INSTALL_DIR/uninstall.info"

start_wizard "$WORK/setup.exe"
wait_page 'Willkommen beim Setup von Wizard Notes'
page_shot de-1-welcome
check_eq 'German: the subtitle' "$(control_text 21)" 'Dieser Assistent installiert Wizard Notes 2.0.1 auf Ihrem Computer.'
check_eq 'German: Next' "$(control_text 1)" '&Weiter >'
check_eq 'German: Back' "$(control_text 3)" '< &Zurück'
check_eq 'German: Cancel' "$(control_text 2)" 'Abbrechen'
check_eq 'German: the product label' "$(control_text 101)" 'Produkt:'
check_eq 'German: the window reads left to right' "$(wine "$WIZARD_PROBE" layout "$CAPTION" 2>/dev/null | head -1 | nocr)" ltr
press Return
wait_page 'Installationsordner und Optionen'
page_shot de-2-options
check_eq 'German: Install' "$(control_text 1)" '&Installieren'
check_eq 'German: Browse' "$(control_text 202)" '&Durchsuchen...'
check_eq 'German: only me' "$(control_text "$ID_ONLY_ME")" 'Nur für &mich'
check_eq 'German: the folder' "$(control_text "$ID_FOLDER")" "$EXPECTED_DIR"
press Return
wait_page 'Setup abgeschlossen'
page_shot de-3-finish
check_eq 'German: the finish text' "$(control_text "$ID_FINISH_TEXT")" "Wizard Notes 2.0.1 wurde in $EXPECTED_DIR installiert."
check_eq 'German: Finish' "$(control_text 1)" '&Fertig stellen'
# Alt+S unchecks "Wizard Notes starten": nothing is started.
press alt+s
check_eq 'German: run unchecked by its mnemonic' "$(control_state "$ID_RUN")" off
press Return
wait_wizard_exit
check_eq 'German: the wizard exits 0' "$EXIT_CODE" 0
check 'German: installed' test -f "$INSTALL_DIR/uninstall.info"
check_eq 'German: the Uninstall key has the English values' "$(key_values)" "$ENGLISH_VALUES"

# --- the uninstaller: German, then English as before --------------------------------------
uninstall_asks() {  # <caption> <expected text> <screenshot> <key>
  launch "\"$EXPECTED_DIR\\uninstall.exe\"" "$EXPECTED_DIR" || fail "the uninstaller did not start"
  local box
  box=$(wait_window "$1")
  page_shot "$3" "$box"
  check_eq "the uninstaller asks: $1" "$(dialog_text "$1")" "$2"
  answer "$box" "$4"
}
uninstall_asks Deinstallieren 'Möchten Sie Wizard Notes deinstallieren?' de-4-uninstall n
wait_until 'the German No is answered' bash -c '[ -z "$(wine "$1" dialog-text Deinstallieren 2>/dev/null)" ]' _ "$PROBE"
sleep 2
check 'German: No keeps the product' test -f "$INSTALL_DIR/uninstall.info"
speak_locale C.UTF-8
uninstall_asks Uninstall 'Do you wish to uninstall Wizard Notes?' en-uninstall y
wait_until 'English: Yes removes the product' test ! -e "$INSTALL_DIR/uninstall.info"

# --- --languages en: the uninstaller it carries speaks English, under German too ----------
wine "$BIN_DIR/mksetup.exe" --setup "$(winpath "$WORK/setup-en.exe")" --languages en \
  --properties "$(winpath "$PRODUCT/install.properties")" "3=$(winpath "$PRODUCT/app")" >"$ARTIFACTS/mksetup-en.log" \
  2>&1 </dev/null || fail "mksetup --setup --languages en failed: $(nocr <"$ARTIFACTS/mksetup-en.log")"
speak_locale de_DE.UTF-8
wine "$PROBE" run-code "\"$(winpath "$WORK/setup-en.exe")\" /S" >/dev/null 2>&1
check 'English only: installed under German' test -f "$INSTALL_DIR/uninstall.info"
# The buttons are the system's, in German: Ja.
uninstall_asks Uninstall 'Do you wish to uninstall Wizard Notes?' en-only-uninstall j
wait_until 'English only: Yes removes the product' test ! -e "$INSTALL_DIR/uninstall.info"

# --- Japanese and Arabic -----------------------------------------------------------------
speak_locale ja_JP.UTF-8
CAPTION='Wizard Notes 2.0.1 セットアップ' WINDOW_NAME='.*Wizard Notes.*2\.0\.1.*'
start_wizard "$WORK/setup.exe"
wait_page 'Wizard Notes セットアップへようこそ'
page_shot ja-1-welcome
check_eq 'Japanese: Next' "$(control_text 1)" '次へ(&N) >'
press Return
wait_page 'インストール先フォルダーとオプション'
page_shot ja-2-options
check_eq 'Japanese: Install' "$(control_text 1)" 'インストール(&I)'
cancel_wizard 'セットアップのキャンセル' - ja-3-cancel Japanese \
  'セットアップをキャンセルしますか? Wizard Notes はインストールされません。'

speak_locale ar_SA.UTF-8
CAPTION=$'إعداد \u202aWizard Notes\u202c \u202a2.0.1\u202c'
start_wizard "$WORK/setup.exe"
wait_page $'مرحبًا بك في إعداد \u202aWizard Notes\u202c'
page_shot ar-1-welcome
LAYOUT=$(wine "$WIZARD_PROBE" layout "$CAPTION" 2>/dev/null | nocr)
check_eq 'Arabic: the window is mirrored' "$(head -1 <<<"$LAYOUT")" rtl
place() { awk -F '\t' -v id="$1" '$1 == id { print $2; exit }' <<<"$LAYOUT"; }
check 'Arabic: Cancel is left of Next, Next left of Back' test "$(place 2)" -lt "$(place 1)" -a "$(place 1)" -lt "$(place 3)"
check_eq 'Arabic: the controls are mirrored too' "$(awk -F '\t' 'NR > 1 && $4 != "rtl"' <<<"$LAYOUT")" ''
press Return
wait_page 'مجلد التثبيت والخيارات'
page_shot ar-2-options
LAYOUT=$(wine "$WIZARD_PROBE" layout "$CAPTION" 2>/dev/null | nocr)
check_eq 'Arabic: the folder reads left to right' "$(awk -F '\t' -v id="$ID_FOLDER" '$1 == id { print $4 }' <<<"$LAYOUT")" ltr
check 'Arabic: Browse is left of the folder' test "$(place 202)" -lt "$(place "$ID_FOLDER")"
cancel_wizard 'إلغاء الإعداد' - ar-3-cancel Arabic $'هل تريد إلغاء الإعداد؟ لن يتم تثبيت \u202aWizard Notes\u202c.'
unset WINDOW_NAME

# --- /LANG= wins over the environment ------------------------------------------------------
speak_locale de_DE.UTF-8
CAPTION='Installation de Wizard Notes 2.0.1'
start_wizard "$WORK/setup.exe" /LANG=fr
wait_page "Bienvenue dans l'installation de Wizard Notes"
page_shot fr-1-welcome
check_eq 'French: Next' "$(control_text 1)" '&Suivant >'
cancel_wizard "Annuler l'installation" - fr-2-cancel French \
  $'Voulez-vous annuler l\'installation\u00a0? Wizard Notes ne sera pas installé.'
check_eq '/LANG=xx: invalid command line' "$(wine "$PROBE" run-code "\"$(winpath "$WORK/setup.exe")\" /S /LANG=xx /LOG=$(winpath "$WORK/xx.log")" 2>/dev/null | nocr | tail -1)" 1639
check 'the /LANG=xx log line is English' bash -c "nocr <'$WORK/xx.log' | grep -q '^setup: invalid command line: /LANG= names no language this setup knows: /LANG=xx'"
speak_locale C.UTF-8
wizard_finish
