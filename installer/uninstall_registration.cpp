#include "installer/uninstall_registration.h"

#include <shlwapi.h>

#include "foundation/bounded_string.h"
#include "foundation/handles.h"

const wchar_t* const kUninstallValueNames[kUninstallValueCount] = {
    L"DisplayName", L"UninstallString", L"DisplayIcon",   L"InstallLocation", L"Publisher", L"DisplayVersion",
    L"EstimatedSize", L"VersionMajor",  L"VersionMinor", L"NoModify",        L"NoRepair",
    L"QuietUninstallString", L"InstallDate", L"URLInfoAbout", L"HelpLink", L"URLUpdateInfo", L"ModifyPath",
};

namespace {


// REG_SZ data is written with its terminator: (length + 1) * 2 bytes.
void setString(HKEY key, const wchar_t* name, const wchar_t* value) {
  const DWORD bytes = static_cast<DWORD>((stringLength(value) + 1) * sizeof(wchar_t));
  RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value), bytes);
}

// A text value built in a buffer of 260 units with the bounded copy.
void setBoundedString(HKEY key, const wchar_t* name, const wchar_t* value) {
  wchar_t buffer[kPathUnits];
  boundedCopy(buffer, kPathUnits, value);
  setString(key, name, buffer);
}

// Little-endian 4 bytes, as the platform stores them.
void setNumber(HKEY key, const wchar_t* name, uint32_t value) {
  const DWORD data = value;
  RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&data), sizeof(data));
}

// PathCombineW(installDir, file); empty when the join does not fit.
void joinToInstallDir(const InstallJob& job, const wchar_t* file, wchar_t* buffer) {
  if (PathCombineW(buffer, job.installDir, orEmpty(file)) == nullptr) buffer[0] = L'\0';
}

}  // namespace

bool productKeyPath(const wchar_t* productGUID, wchar_t* keyPath) {
  keyPath[0] = L'\0';
  if (productGUID == nullptr || productGUID[0] == L'\0') return false;
  // PathCombineW resolves "." and "..": a GUID that is one, or that holds a separator, would
  // name some other key (the parent, or a sibling such as Run) instead of a product key
  // below the Uninstall key, which the uninstaller would later delete.
  if (lstrcmpW(productGUID, L".") == 0 || lstrcmpW(productGUID, L"..") == 0) return false;
  for (const wchar_t* unit = productGUID; *unit != L'\0'; ++unit) {
    if (*unit == L'\\' || *unit == L'/') return false;
  }
  if (PathCombineW(keyPath, kUninstallParentKey, productGUID) == nullptr) {
    keyPath[0] = L'\0';
    return false;
  }
  return true;
}

void writeUninstallValues(HKEY key, const InstallJob& job, uint32_t estimatedSizeKiB,
                          const ProductProperties& properties) {
  setBoundedString(key, kUninstallValueNames[0], orEmpty(properties.productDisplayName));

  // Quoted, without arguments: the list of installed programs starts the uninstaller with
  // no argument even when the install directory holds blanks.
  wchar_t uninstaller[kPathUnits];
  joinToInstallDir(job, properties.uninstallExe, uninstaller);
  wchar_t quoted[kPathUnits];
  boundedCopy(quoted, kPathUnits, L"\"");
  boundedConcat(quoted, kPathUnits, uninstaller);
  boundedConcat(quoted, kPathUnits, L"\"");
  setString(key, kUninstallValueNames[1], quoted);

  wchar_t icon[kPathUnits];
  joinToInstallDir(job, properties.mainExe, icon);
  setString(key, kUninstallValueNames[2], icon);

  setBoundedString(key, kUninstallValueNames[3], job.installDir);
  setBoundedString(key, kUninstallValueNames[4], orEmpty(properties.companyDisplayName));
  setBoundedString(key, kUninstallValueNames[5], orEmpty(properties.displayVersion));
  setNumber(key, kUninstallValueNames[6], estimatedSizeKiB);
  setNumber(key, kUninstallValueNames[7], static_cast<uint32_t>(properties.versionMajor));
  setNumber(key, kUninstallValueNames[8], static_cast<uint32_t>(properties.versionMinor));
  setNumber(key, kUninstallValueNames[9], job.keptForRepair ? 0 : 1);
  setNumber(key, kUninstallValueNames[10], job.keptForRepair ? 0 : 1);

  // The same quoted path with the silent switch, in a buffer with room for both.
  wchar_t quiet[kPathUnits + 3];
  boundedCopy(quiet, kPathUnits + 3, quoted);
  boundedConcat(quiet, kPathUnits + 3, L" /S");
  setString(key, kUninstallValueNames[11], quiet);

  SYSTEMTIME today;
  GetLocalTime(&today);
  wchar_t date[9];
  formatInstallDate(today, date);
  setString(key, kUninstallValueNames[12], date);

  const wchar_t* const addresses[kUninstallAddressEnd - kUninstallFirstAddress] = {L"publisherURL", L"supportURL",
                                                                                  L"updateURL"};
  for (uint32_t i = kUninstallFirstAddress; i < kUninstallAddressEnd; ++i) {
    const wchar_t* address = properties.properties.getValue(addresses[i - kUninstallFirstAddress], nullptr);
    if (orEmpty(address)[0] != L'\0') {
      setString(key, kUninstallValueNames[i], address);
    } else {
      RegDeleteValueW(key, kUninstallValueNames[i]);
    }
  }

  // The list's Modify and Repair run the setup the install kept, which repairs.
  if (job.keptForRepair) {
    wchar_t kept[kPathUnits];
    joinToInstallDir(job, kRepairSetupName, kept);
    wchar_t command[kPathUnits + 12];
    boundedCopy(command, kPathUnits + 12, L"\"");
    boundedConcat(command, kPathUnits + 12, kept);
    boundedConcat(command, kPathUnits + 12, L"\" ");
    boundedConcat(command, kPathUnits + 12, kRepairSwitch);
    // The payload installed, so that the repair writes the same one again.
    boundedConcat(command, kPathUnits + 12, job.is64Bit ? L" /64" : L" /32");
    setString(key, kUninstallValueNames[kUninstallModifyPath], command);
  } else {
    RegDeleteValueW(key, kUninstallValueNames[kUninstallModifyPath]);
  }
}

void formatInstallDate(const SYSTEMTIME& date, wchar_t* text) {
  const uint32_t parts[3] = {date.wYear, date.wMonth, date.wDay};
  const uint32_t widths[3] = {4, 2, 2};
  size_t at = 0;
  for (uint32_t part = 0; part < 3; ++part) {
    uint32_t value = parts[part];
    for (uint32_t digit = widths[part]; digit-- > 0;) {
      text[at + digit] = static_cast<wchar_t>(L'0' + value % 10);
      value /= 10;
    }
    at += widths[part];
  }
  text[at] = L'\0';
}

bool registerUninstall(HKEY hive, InstallRecord& record, const InstallJob& job, uint32_t estimatedSizeKiB,
                       const ProductProperties& properties) {
  wchar_t keyPath[kPathUnits];
  if (!productKeyPath(properties.productGUID, keyPath)) return false;

  HKEY opened = nullptr;
  DWORD disposition = 0;
  if (RegCreateKeyExW(hive, keyPath, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr, &opened,
                      &disposition) != ERROR_SUCCESS || opened == nullptr) {
    return false;
  }
  RegistryKey key(opened);
  writeUninstallValues(key.get(), job, estimatedSizeKiB, properties);

  wchar_t recordText[kPathUnits];
  boundedCopy(recordText, kPathUnits, hive == HKEY_LOCAL_MACHINE ? L"HKLM" : L"HKCU");
  boundedConcat(recordText, kPathUnits, L" ");
  boundedConcat(recordText, kPathUnits, keyPath);
  record.addRegistryKey(recordText);
  return true;
}

bool registersForCurrentUser(const ProductProperties& properties) {
  const wchar_t* scope = properties.properties.getValue(L"installScope", nullptr);
  return scope != nullptr && lstrcmpiW(scope, L"currentUser") == 0;
}

HKEY registerUninstallByScope(InstallRecord& record, const InstallJob& job, uint32_t estimatedSizeKiB,
                              const ProductProperties& properties) {
  if (registersForCurrentUser(properties))
    return registerUninstall(HKEY_CURRENT_USER, record, job, estimatedSizeKiB, properties) ? HKEY_CURRENT_USER : nullptr;
  if (registerUninstall(HKEY_LOCAL_MACHINE, record, job, estimatedSizeKiB, properties)) return HKEY_LOCAL_MACHINE;
  return registerUninstall(HKEY_CURRENT_USER, record, job, estimatedSizeKiB, properties) ? HKEY_CURRENT_USER : nullptr;
}
