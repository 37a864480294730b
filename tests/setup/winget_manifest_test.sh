#!/usr/bin/env bash
# mksetup --winget: the three manifests parse as YAML (python3-yaml), hold every field winget
# needs for an exe and an msi installer in both scopes, name the files' SHA-256 and
# addresses; each installer's switches, run under Wine exactly as written (in the order
# winget puts them together), install the product with 0 and register what
# AppsAndFeaturesEntries says; the uninstall each entry names removes it with 0. Refused
# before anything is written: --winget without an address.
HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$HERE/wizard_lib.sh"

wizard_session winget_manifest
GUID='{1B3D5F7A-9C2E-4A6B-8D0F-2A4C6E8F0B1D}'
UNINSTALL='SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall'
VERSION=3.2.1 make_product WingetNotes 'Winget Notes' "$GUID"
sed -i 's/^companyName = .*/companyName = Wizard Co./' "$PRODUCT/install.properties"
echo 'copyright = (c) 2027 Wizard & Sons' >>"$PRODUCT/install.properties"
echo 'supportURL = https://example.com/support' >>"$PRODUCT/install.properties"
OUT="$WORK/release"
URL='https://downloads.example.com/winget notes/3.2.1'
wine "$BIN_DIR/mksetup.exe" --setup "$(winpath "$OUT/Winget Notes Setup.exe")" --msi "$(winpath "$OUT/winget-notes.msi")" \
  --winget "$(winpath "$OUT/manifests")" --url "$URL" --properties "$(winpath "$PRODUCT/install.properties")" \
  "3=$(winpath "$PRODUCT/app")" >"$ARTIFACTS/mksetup.log" 2>&1 </dev/null || fail "mksetup --winget failed: $(nocr <"$ARTIFACTS/mksetup.log")"
ID=WizardCo.WingetNotes
check_eq 'three manifests named by the identifier' "$(ls "$OUT/manifests")" \
  "$ID.installer.yaml
$ID.locale.en-US.yaml
$ID.yaml"

# Every field, read with a YAML parser; the lines a check needs on standard output.
python3 - "$OUT" "$ID" "$URL" "$GUID" >"$WORK/fields.txt" 2>"$WORK/fields.err" <<'EOF' || log "manifest checks: $(cat "$WORK/fields.err")"
import hashlib, os, sys, urllib.parse, uuid, yaml
out, ident, url, guid = sys.argv[1:]
load = lambda name: yaml.safe_load(open(os.path.join(out, "manifests", name), encoding="utf-8"))
version, locale, installer = load(ident + ".yaml"), load(ident + ".locale.en-US.yaml"), load(ident + ".installer.yaml")
problems = []
def want(what, got, expected):
    if got != expected: problems.append("%s: %r, expected %r" % (what, got, expected))
for doc, kind in ((version, "version"), (locale, "defaultLocale"), (installer, "installer")):
    want(kind + " ManifestType", doc.get("ManifestType"), kind)
    want(kind + " PackageIdentifier", doc.get("PackageIdentifier"), ident)
    want(kind + " PackageVersion", doc.get("PackageVersion"), "3.2.1")
    major, minor = (int(x) for x in str(doc.get("ManifestVersion")).split(".")[:2])
    want(kind + " ManifestVersion 1.6 or later", (major, minor) >= (1, 6), True)
want("DefaultLocale", version.get("DefaultLocale"), "en-US")
for key, value in (("PackageLocale", "en-US"), ("Publisher", "Wizard & Sons"), ("PackageName", "Winget Notes"),
                   ("License", "(c) 2027 Wizard & Sons"), ("Copyright", "(c) 2027 Wizard & Sons"),
                   ("PublisherSupportUrl", "https://example.com/support")):
    want("locale " + key, locale.get(key), value)
want("locale ShortDescription present", bool(locale.get("ShortDescription")), True)
names = {"cancelledByUser": 1602, "installInProgress": 1618, "systemNotSupported": 1633, "rebootRequiredToFinish": 3010}
seen = set()
for entry in installer["Installers"]:
    kind, scope = entry["InstallerType"], entry["Scope"]
    seen.add((kind, scope))
    file = "Winget Notes Setup.exe" if kind == "exe" else "winget-notes.msi"
    tag = "%s/%s" % (kind, scope)
    want(tag + " InstallerUrl", entry.get("InstallerUrl"), url + "/" + urllib.parse.quote(file))
    want(tag + " InstallerSha256", entry.get("InstallerSha256"),
         hashlib.sha256(open(os.path.join(out, file), "rb").read()).hexdigest().upper())
    want(tag + " Architecture", entry.get("Architecture"), "x86")
    codes = {c["InstallerReturnCode"]: c["ReturnResponse"] for c in entry.get("ExpectedReturnCodes", [])}
    for response, code in names.items():
        want(tag + " return code %d" % code, codes.get(code), response)
    switches = entry["InstallerSwitches"]
    if kind == "exe":
        flag = " /ALLUSERS" if scope == "machine" else " /CURRENTUSER"
        want(tag + " Silent", switches.get("Silent"), "/S" + flag)
        want(tag + " SilentWithProgress", switches.get("SilentWithProgress"), "/P" + flag)
        want(tag + " InstallLocation", switches.get("InstallLocation"), "/D=<INSTALLPATH>")
        want(tag + " Log", switches.get("Log"), '/LOG="<LOGPATH>"')
        want(tag + " ProductCode", entry.get("ProductCode"), guid)
    else:
        product = "{%s}" % str(uuid.uuid5(uuid.UUID(guid), "ProductCode 3.2.1")).upper()
        want(tag + " ProductCode", entry.get("ProductCode"), product)
        want(tag + " UpgradeCode", entry["AppsAndFeaturesEntries"][0].get("UpgradeCode"),
             "{%s}" % str(uuid.uuid5(uuid.UUID(guid), "UpgradeCode")).upper())
    arp = entry["AppsAndFeaturesEntries"][0]
    for key, value in (("DisplayName", "Winget Notes"), ("Publisher", "Wizard & Sons"), ("DisplayVersion", "3.2.1"),
                       ("ProductCode", entry.get("ProductCode"))):
        want(tag + " AppsAndFeaturesEntries " + key, arp.get(key), value)
    # The command line as winget puts it together: mode, log, location, custom.
    line = " ".join(s for s in (switches["Silent"], switches["Log"].replace("<LOGPATH>", "LOGFILE"),
                                switches["InstallLocation"].replace("<INSTALLPATH>", "FOLDER"),
                                switches.get("Custom", "")) if s)
    print("line", kind, scope, line)
    print("arp", kind, scope, arp["DisplayName"], "|", arp["Publisher"], "|", arp["DisplayVersion"], "|", arp["ProductCode"])
want("installers: exe and msi, machine and user", seen, {("exe", "machine"), ("exe", "user"), ("msi", "machine"), ("msi", "user")})
for problem in problems: print("problem", problem)
EOF
check_eq 'every field is there and as the product says' "$(grep '^problem ' "$WORK/fields.txt" || true)" ''
check_eq 'the manifests were read' "$(grep -c '^line ' "$WORK/fields.txt")" 4

value_of() { wine reg query "$1\\$UNINSTALL\\$2" /reg:32 /v "$3" 2>/dev/null | nocr | sed -n "s/^ *$3 *REG_[A-Z_]* *//p"; }
registered_entry() { printf '%s | %s | %s | %s' "$(value_of "$1" "$2" DisplayName)" "$(value_of "$1" "$2" Publisher)" \
  "$(value_of "$1" "$2" DisplayVersion)" "$2"; }
run_elevated() { wine "$PROBE" run-code "$1" 2>/dev/null </dev/null | nocr | tail -n 1; }

# run <kind> <scope> <hive> <folder>: the switches as written install into folder; the entry
# registered is the manifest's; the entry's uninstall removes it.
run() {
  local kind=$1 scope=$2 hive=$3 folder_win=$4 line program log_win code product
  line=$(sed -n "s/^line $kind $scope //p" "$WORK/fields.txt")
  log_win=$(winpath "$WORK/$kind-$scope.log")
  line=${line//LOGFILE/$log_win}
  line=${line//FOLDER/$folder_win}
  if [ "$kind" = exe ]; then program="\"$(winpath "$OUT/Winget Notes Setup.exe")\""; else program="msiexec /i \"$(winpath "$OUT/winget-notes.msi")\""; fi
  check_eq "$kind/$scope: '$line' exits 0" "$(run_elevated "$program $line")" 0
  check "$kind/$scope: installed into the location" same_tree "$PRODUCT/app" "$(unix_path "$folder_win")"
  check "$kind/$scope: the log was written" test -s "$WORK/$kind-$scope.log"
  product=$(sed -n "s/^arp $kind $scope .* | //p" "$WORK/fields.txt")
  if [ "$kind/$scope" = msi/user ]; then
    # Wine's msiexec writes no Uninstall key for a per-user package (Windows lists it through
    # the installer's own registration): the product's own entry, under the package, says it.
    check_eq "$kind/$scope: the product's entry has the manifest's texts" "$(registered_entry "$hive" "$GUID")" \
      "$(sed -n "s/^arp $kind $scope //p" "$WORK/fields.txt" | sed "s/| [^|]*\$/| $GUID/")"
  else
    check_eq "$kind/$scope: the entry registered is the manifest's" "$(registered_entry "$hive" "$product")" \
      "$(sed -n "s/^arp $kind $scope //p" "$WORK/fields.txt")"
    check_eq "$kind/$scope: DisplayVersion as registered" "$(value_of "$hive" "$product" DisplayVersion)" 3.2.1
  fi
  if [ "$kind" = exe ]; then
    code=$(run_elevated "$(value_of "$hive" "$GUID" QuietUninstallString)")
  else
    code=$(run_elevated "msiexec /x $product /quiet /norestart")
  fi
  check_eq "$kind/$scope: its uninstall exits 0" "$code" 0
  check "$kind/$scope: the folder is gone" test ! -e "$(unix_path "$folder_win")"
  check "$kind/$scope: the product key is gone" test -z "$(value_of "$hive" "$GUID" DisplayName)"
  check "$kind/$scope: the entry is gone" test -z "$(value_of "$hive" "$product" DisplayName)"
}
run exe machine HKLM 'C:\Winget Place\Machine Notes'
run exe user HKCU "$(win_folder %LOCALAPPDATA%)\\Winget Notes"
run msi machine HKLM 'C:\Winget Place\Msi Notes'
run msi user HKCU "$(win_folder %LOCALAPPDATA%)\\Winget Msi Notes"

# --- refusals: nothing written ------------------------------------------------------------------
rm -rf "$WORK/refused"
STATUS=0
wine "$BIN_DIR/mksetup.exe" --setup "$(winpath "$WORK/refused/setup.exe")" --winget "$(winpath "$WORK/refused/manifests")" \
  --properties "$(winpath "$PRODUCT/install.properties")" "3=$(winpath "$PRODUCT/app")" >"$WORK/refused.out" 2>&1 </dev/null ||
  STATUS=$?
check_eq '--winget without --url: exit 1' "$STATUS" 1
check 'and says what it needs' grep -q -F -- '--winget needs --url <address>' <(nocr <"$WORK/refused.out")
check 'nothing is written' test ! -e "$WORK/refused"

wizard_finish
