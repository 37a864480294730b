// mksetup --msi: a Windows Installer package that carries the product's setup.exe and runs it
// unattended through the custom action setup-action.dll (tools/msi/setup_action.cpp),
// written with the platform's database API (msi.dll). Names shared with the action are in
// tools/msi/package_names.h.
#pragma once
#include <string>

class ProductProperties;

// The package's identity, all derived from the properties, so that every build of a
// version gives the same codes.
struct MsiPackageCodes {
  std::wstring version;      // ProductVersion: displayVersion as a.b.c, else versionMajor.versionMinor.0
  std::wstring productCode;  // {…}: name-based (SHA-1) from productGUID and version
  std::wstring upgradeCode;  // {…}: name-based from productGUID alone, the same for every version
};

// displayVersion as a package version: two to four dotted decimal numbers, of which the
// first three count (Windows Installer compares no more), at most 255.255.65535; version is
// "a.b.c". False for any other text.
bool msiPackageVersion(const std::wstring& displayVersion, std::wstring& version);

// In: the checked properties. Out: codes. Returns "" or the line that says why the
// properties make no package version (the fields of a.b.c at most 255.255.65535).
std::wstring msiPackageCodes(const ProductProperties& properties, MsiPackageCodes& codes);

// A name-based UUID (RFC 4122 version 5, SHA-1) of name (UTF-8) in the namespace of the GUID
// namespaceGuid ({…}), in the registry's form: braces, upper case. Empty when the GUID does
// not parse or the platform's hash is unavailable.
std::wstring nameBasedGuid(const std::wstring& namespaceGuid, const std::wstring& name);

struct MsiPackageInput {
  std::wstring output;      // the .msi to write (replaced only once complete)
  std::wstring setupExe;    // the product's setup.exe, carried appended to the action (package_names.h)
  std::wstring actionDll;   // setup-action.dll, the Binary row SetupAction
  std::wstring workFolder;  // a folder of the run's own for intermediate files
  std::wstring toolName;    // the summary information's creating application
};

// Writes the package to a temporary file beside input.output and moves it there: the
// tables (Property, Binary, CustomAction, the sequences, Upgrade, LaunchCondition, Feature,
// Directory), the summary information with fixed times, and the compound file's own times
// cleared, so that the same inputs give the same bytes. Returns "" or what failed (nothing
// is left at the output then).
std::wstring writeMsiPackage(const MsiPackageInput& input, const ProductProperties& properties,
                             const MsiPackageCodes& codes);
