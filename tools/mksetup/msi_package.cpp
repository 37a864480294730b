#include "tools/mksetup/msi_package.h"

#include <windows.h>
#include <wtypes.h>
#include <msi.h>
#include <msidefs.h>
#include <msiquery.h>
#include <wincrypt.h>

#include <cstdint>
#include <cstdio>
#include <iterator>
#include <vector>

#include "foundation/bounded_string.h"
#include "foundation/handles.h"
#include "foundation/properties_file.h"
#include "tools/msi/msi_handle.h"
#include "tools/common/tool_support.h"
#include "tools/msi/package_names.h"

namespace {

using Bytes = std::vector<unsigned char>;


// The product's name as the package shows it: productDisplayName, else productName.
std::wstring productNameOf(const ProductProperties& properties) {
  const wchar_t* display = orEmpty(properties.productDisplayName);
  return display[0] != L'\0' ? display : orEmpty(properties.productName);
}

std::string utf8Of(const std::wstring& text) {
  const int bytes = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(bytes > 0 ? bytes : 0, '\0');
  if (bytes > 0) WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &out[0], bytes, nullptr, nullptr);
  return out;
}

// SHA-1 of bytes through the platform's provider; false when it is unavailable.
bool sha1(const Bytes& bytes, unsigned char (&digest)[20]) {
  HCRYPTPROV provider = 0;
  if (!CryptAcquireContextW(&provider, nullptr, nullptr, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT)) return false;
  HCRYPTHASH hash = 0;
  DWORD size = sizeof digest;
  const bool ok = CryptCreateHash(provider, CALG_SHA1, 0, 0, &hash) &&
                  CryptHashData(hash, bytes.data(), static_cast<DWORD>(bytes.size()), 0) &&
                  CryptGetHashParam(hash, HP_HASHVAL, digest, &size, 0) && size == sizeof digest;
  if (hash != 0) CryptDestroyHash(hash);
  CryptReleaseContext(provider, 0);
  return ok;
}

// The 16 bytes of a {8-4-4-4-12} GUID in its text's order (the network order of RFC 4122).
bool guidBytes(const std::wstring& guid, unsigned char (&bytes)[16]) {
  if (guid.size() != 38 || guid[0] != L'{' || guid[37] != L'}') return false;
  size_t at = 0;
  for (size_t i = 1; i < 37; ++i) {
    if (i == 9 || i == 14 || i == 19 || i == 24) {
      if (guid[i] != L'-') return false;
      continue;
    }
    const wchar_t c = guid[i];
    const int digit = c >= L'0' && c <= L'9' ? c - L'0' : c >= L'a' && c <= L'f' ? c - L'a' + 10
                      : c >= L'A' && c <= L'F' ? c - L'A' + 10 : -1;
    if (digit < 0) return false;
    if (at % 2 == 0) bytes[at / 2] = static_cast<unsigned char>(digit << 4);
    else bytes[at / 2] |= static_cast<unsigned char>(digit);
    ++at;
  }
  return at == 32;
}

// A whole decimal number of at most five digits, at most largest.
bool versionField(const std::wstring& text, unsigned largest, unsigned& value) {
  if (text.empty() || text.size() > 5) return false;
  value = 0;
  for (wchar_t c : text) {
    if (c < L'0' || c > L'9') return false;
    value = value * 10 + static_cast<unsigned>(c - L'0');
  }
  return value <= largest;
}

}  // namespace

bool msiPackageVersion(const std::wstring& display, std::wstring& version) {
  std::vector<std::wstring> fields;
  size_t start = 0;
  while (true) {
    const size_t dot = display.find(L'.', start);
    fields.push_back(display.substr(start, dot == std::wstring::npos ? std::wstring::npos : dot - start));
    if (dot == std::wstring::npos) break;
    start = dot + 1;
  }
  if (fields.size() < 2 || fields.size() > 4) return false;
  unsigned values[3] = {0, 0, 0};
  const unsigned largest[3] = {255, 255, 65535};
  for (size_t i = 0; i < fields.size(); ++i) {
    unsigned value = 0;
    if (!versionField(fields[i], i < 3 ? largest[i] : 65535, value)) return false;
    if (i < 3) values[i] = value;
  }
  version = std::to_wstring(values[0]) + L"." + std::to_wstring(values[1]) + L"." + std::to_wstring(values[2]);
  return true;
}

namespace {

// One SQL statement, its ? markers bound to the record's fields; false with problem set.
bool execute(MSIHANDLE database, const std::wstring& sql, MSIHANDLE record, std::wstring& problem) {
  MsiHandle view;
  UINT result = MsiDatabaseOpenViewW(database, sql.c_str(), view.out());
  if (result == ERROR_SUCCESS) result = MsiViewExecute(view.get(), record);
  if (result == ERROR_SUCCESS) result = MsiViewClose(view.get());
  if (result != ERROR_SUCCESS) problem = L"the database refused '" + sql + L"' (error " + std::to_wstring(result) + L")";
  return result == ERROR_SUCCESS;
}

// A row of text and number fields: a field that starts with '#' is that number, an empty
// one is null.
// The columns of the tables rows are inserted into, in their order.
const std::pair<const wchar_t*, const wchar_t*> kColumns[] = {
    {L"Property", L"`Property`, `Value`"},
    {L"CustomAction", L"`Action`, `Type`, `Source`, `Target`"},
    {L"InstallExecuteSequence", L"`Action`, `Condition`, `Sequence`"},
    {L"InstallUISequence", L"`Action`, `Condition`, `Sequence`"},
    {L"Upgrade", L"`UpgradeCode`, `VersionMin`, `VersionMax`, `Language`, `Attributes`, `Remove`, `ActionProperty`"},
    {L"LaunchCondition", L"`Condition`, `Description`"},
    {L"Feature", L"`Feature`, `Feature_Parent`, `Title`, `Description`, `Display`, `Level`, `Directory_`, `Attributes`"},
    {L"Directory", L"`Directory`, `Directory_Parent`, `DefaultDir`"},
};

bool insert(MSIHANDLE database, const wchar_t* table, const std::vector<std::wstring>& fields, std::wstring& problem) {
  MsiHandle record;
  *record.out() = MsiCreateRecord(static_cast<UINT>(fields.size()));
  const wchar_t* columns = L"";
  for (const auto& known : kColumns) {
    if (wcscmp(known.first, table) == 0) columns = known.second;
  }
  std::wstring sql = std::wstring(L"INSERT INTO `") + table + L"` (" + columns + L") VALUES (";
  for (size_t i = 0; i < fields.size(); ++i) {
    sql += i == 0 ? L"?" : L", ?";
    const UINT field = static_cast<UINT>(i + 1);
    if (fields[i].empty()) continue;
    if (fields[i][0] == L'#') MsiRecordSetInteger(record.get(), field, _wtoi(fields[i].c_str() + 1));
    else MsiRecordSetStringW(record.get(), field, fields[i].c_str());
  }
  sql += L")";
  return execute(database, sql, record.get(), problem);
}

bool insertBinary(MSIHANDLE database, const wchar_t* name, const std::wstring& file, std::wstring& problem) {
  MsiHandle record;
  *record.out() = MsiCreateRecord(2);
  MsiRecordSetStringW(record.get(), 1, name);
  const UINT result = MsiRecordSetStreamW(record.get(), 2, file.c_str());
  if (result != ERROR_SUCCESS) {
    problem = L"cannot read '" + file + L"' into the package (error " + std::to_wstring(result) + L")";
    return false;
  }
  return execute(database, L"INSERT INTO `Binary` (`Name`, `Data`) VALUES (?, ?)", record.get(), problem);
}

const wchar_t* const kTables[] = {
    L"CREATE TABLE `Property` (`Property` CHAR(72) NOT NULL, `Value` LONGCHAR NOT NULL LOCALIZABLE PRIMARY KEY `Property`)",
    L"CREATE TABLE `Binary` (`Name` CHAR(72) NOT NULL, `Data` OBJECT NOT NULL PRIMARY KEY `Name`)",
    L"CREATE TABLE `CustomAction` (`Action` CHAR(72) NOT NULL, `Type` SHORT NOT NULL, `Source` CHAR(72), "
    L"`Target` CHAR(255) PRIMARY KEY `Action`)",
    L"CREATE TABLE `InstallExecuteSequence` (`Action` CHAR(72) NOT NULL, `Condition` CHAR(255), `Sequence` SHORT "
    L"PRIMARY KEY `Action`)",
    L"CREATE TABLE `InstallUISequence` (`Action` CHAR(72) NOT NULL, `Condition` CHAR(255), `Sequence` SHORT "
    L"PRIMARY KEY `Action`)",
    L"CREATE TABLE `Upgrade` (`UpgradeCode` CHAR(38) NOT NULL, `VersionMin` CHAR(20), `VersionMax` CHAR(20), "
    L"`Language` CHAR(255), `Attributes` LONG NOT NULL, `Remove` CHAR(255), `ActionProperty` CHAR(72) NOT NULL "
    L"PRIMARY KEY `UpgradeCode`, `VersionMin`, `VersionMax`, `Language`, `Attributes`)",
    L"CREATE TABLE `LaunchCondition` (`Condition` CHAR(255) NOT NULL, `Description` CHAR(255) NOT NULL LOCALIZABLE "
    L"PRIMARY KEY `Condition`)",
    L"CREATE TABLE `Feature` (`Feature` CHAR(38) NOT NULL, `Feature_Parent` CHAR(38), `Title` CHAR(64) LOCALIZABLE, "
    L"`Description` CHAR(255) LOCALIZABLE, `Display` SHORT, `Level` SHORT NOT NULL, `Directory_` CHAR(72), "
    L"`Attributes` SHORT NOT NULL PRIMARY KEY `Feature`)",
    L"CREATE TABLE `Directory` (`Directory` CHAR(72) NOT NULL, `Directory_Parent` CHAR(72), `DefaultDir` CHAR(255) "
    L"NOT NULL LOCALIZABLE PRIMARY KEY `Directory`)",
    L"CREATE TABLE `Component` (`Component` CHAR(72) NOT NULL, `ComponentId` CHAR(38), `Directory_` CHAR(72) NOT NULL, "
    L"`Attributes` SHORT NOT NULL, `Condition` CHAR(255), `KeyPath` CHAR(72) PRIMARY KEY `Component`)",
    L"CREATE TABLE `FeatureComponents` (`Feature_` CHAR(38) NOT NULL, `Component_` CHAR(72) NOT NULL "
    L"PRIMARY KEY `Feature_`, `Component_`)",
};

// Custom action types: a function of a DLL in the Binary table (1), deferred (1024), in the
// system's context (2048), rollback (256).
constexpr int kDllInBinary = 1;
constexpr int kDeferred = 1024;
constexpr int kNoImpersonate = 2048;
constexpr int kRollback = 256;

// The install's order: the standard actions and ours. The product's quiet uninstall runs
// early in a removal, setup.exe late in an install, its rollback right after it (so that it
// runs only for a failure after setup.exe succeeded). Older packages are removed once the
// new setup.exe has upgraded the product in place (after InstallExecute): their removal
// finds a newer version registered and leaves the product. This package registers after
// that (Wine's msiexec removes an older package's upgrade-code entry whole, this one's too).
struct Step {
  const wchar_t* action;
  const wchar_t* condition;
  int sequence;
};
// Both sequences begin with the search for related packages, the launch conditions and
// the costing.
const Step kFirstSteps[] = {
    {L"FindRelatedProducts", nullptr, 25},
    {L"LaunchConditions", nullptr, 50},
    {L"CostInitialize", nullptr, 800},
    {L"FileCost", nullptr, 900},
    {L"CostFinalize", nullptr, 1000},
};
const Step kExecuteSteps[] = {
    {L"InstallValidate", nullptr, 1400},
    {L"InstallInitialize", nullptr, 1500},
    {SETUP_MSI_PREPARE_ACTION, nullptr, 1520},
    {SETUP_MSI_REMOVE_MACHINE, SETUP_MSI_REMOVE_MACHINE, 1600},
    {SETUP_MSI_REMOVE_USER, SETUP_MSI_REMOVE_USER, 1601},
    {L"ProcessComponents", nullptr, 1700},
    {L"UnpublishFeatures", nullptr, 1800},
    {SETUP_MSI_INSTALL_MACHINE, SETUP_MSI_INSTALL_MACHINE, 5000},
    {SETUP_MSI_INSTALL_USER, SETUP_MSI_INSTALL_USER, 5001},
    {SETUP_MSI_UNDO_MACHINE, SETUP_MSI_UNDO_MACHINE, 5002},
    {SETUP_MSI_UNDO_USER, SETUP_MSI_UNDO_USER, 5003},
    {L"InstallExecute", nullptr, 5900},
    {L"RemoveExistingProducts", nullptr, 5950},
    {L"RegisterUser", nullptr, 6000},
    {L"RegisterProduct", nullptr, 6100},
    {L"PublishFeatures", nullptr, 6300},
    {L"PublishProduct", nullptr, 6400},
    {L"InstallFinalize", nullptr, 6600},
};
const Step kUiSteps[] = {
    {L"ExecuteAction", nullptr, 1300},
};

// Sets the database's code page (Windows-1252: the properties' texts are checked to fit it)
// by importing a _ForceCodepage table.
bool setCodepage(MSIHANDLE database, const std::wstring& folder, std::wstring& problem) {
  const std::wstring file = folder + L"\\codepage.idt";
  static const char kText[] = "\r\n\r\n1252\t_ForceCodepage\r\n";
  bool ok;
  {
    const FileHandle handle(CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    DWORD written = 0;
    ok = handle.valid() && WriteFile(handle.get(), kText, sizeof kText - 1, &written, nullptr);
  }
  const UINT result = ok ? MsiDatabaseImportW(database, folder.c_str(), L"codepage.idt") : ERROR_WRITE_FAULT;
  DeleteFileW(file.c_str());
  if (result != ERROR_SUCCESS) problem = L"cannot set the package's code page (error " + std::to_wstring(result) + L")";
  return result == ERROR_SUCCESS;
}

// Whether text has a form in Windows-1252 (the package's code page).
bool fitsCodepage(const std::wstring& text) {
  if (text.empty()) return true;
  BOOL lost = FALSE;
  return WideCharToMultiByte(1252, WC_NO_BEST_FIT_CHARS, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr,
                             &lost) > 0 &&
         !lost;
}

// The summary information: fixed times and codes, so that the same inputs give the same
// stream. The package code is name-based on the product code and the carried setup.exe's
// SHA-1: another setup.exe of the same version is another package.
bool writeSummary(MSIHANDLE database, const ProductProperties& properties, const std::wstring& packageCode, const std::wstring& toolName, std::wstring& problem) {
  MsiHandle summary;
  UINT result = MsiGetSummaryInformationW(database, nullptr, 20, summary.out());
  // 2000-01-01 00:00:00 UTC.
  FILETIME fixed;
  fixed.dwLowDateTime = 0x256D4000u;
  fixed.dwHighDateTime = 0x01BF53EBu;
  const std::wstring name = productNameOf(properties);
  struct Text {
    UINT id;
    std::wstring value;
  };
  const Text texts[] = {
      {PID_TITLE, L"Installation Database"},
      {PID_SUBJECT, name},
      {PID_AUTHOR, orEmpty(properties.companyDisplayName)},
      {PID_KEYWORDS, L"Installer"},
      {PID_COMMENTS, L"Installs " + name + L" " + orEmpty(properties.displayVersion) + L" through its setup.exe"},
      {PID_TEMPLATE, L"Intel;1033"},
      {PID_REVNUMBER, packageCode},
      {PID_LASTAUTHOR, toolName},
      {PID_APPNAME, toolName},
  };
  if (result == ERROR_SUCCESS) result = MsiSummaryInfoSetPropertyW(summary.get(), PID_CODEPAGE, VT_I2, 1252, nullptr, nullptr);
  for (const Text& text : texts) {
    if (result == ERROR_SUCCESS)
      result = MsiSummaryInfoSetPropertyW(summary.get(), text.id, VT_LPSTR, 0, nullptr, text.value.c_str());
  }
  // Windows Installer 2.0 or later; the files are the package's own (none), compressed.
  if (result == ERROR_SUCCESS) result = MsiSummaryInfoSetPropertyW(summary.get(), PID_PAGECOUNT, VT_I4, 200, nullptr, nullptr);
  if (result == ERROR_SUCCESS) result = MsiSummaryInfoSetPropertyW(summary.get(), PID_WORDCOUNT, VT_I4, 2, nullptr, nullptr);
  if (result == ERROR_SUCCESS) result = MsiSummaryInfoSetPropertyW(summary.get(), PID_SECURITY, VT_I4, 2, nullptr, nullptr);
  if (result == ERROR_SUCCESS) result = MsiSummaryInfoSetPropertyW(summary.get(), PID_CREATE_DTM, VT_FILETIME, 0, &fixed, nullptr);
  if (result == ERROR_SUCCESS) result = MsiSummaryInfoSetPropertyW(summary.get(), PID_LASTSAVE_DTM, VT_FILETIME, 0, &fixed, nullptr);
  if (result == ERROR_SUCCESS) result = MsiSummaryInfoPersist(summary.get());
  if (result != ERROR_SUCCESS) problem = L"cannot write the package's summary information (error " + std::to_wstring(result) + L")";
  return result == ERROR_SUCCESS;
}

uint32_t le32(const Bytes& b, size_t at) {
  return at + 4 <= b.size() ? b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24 : 0xFFFFFFFFu;
}

// Clears the creation and modification times of every directory entry of the compound file
// (the storage library stamps the root and the storages with the time of the write). False
// when the file is not a compound file this reads.
bool clearCompoundTimes(Bytes& file) {
  static const unsigned char kMagic[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
  if (file.size() < 512 || memcmp(file.data(), kMagic, 8) != 0) return false;
  const unsigned shift = file[0x1E] | file[0x1F] << 8;
  if (shift != 9 && shift != 12) return false;
  const size_t sector = size_t(1) << shift;
  auto offsetOf = [&](uint32_t index) { return sector + size_t(index) * sector; };
  // The FAT's sectors: 109 in the header, the rest in the DIFAT chain.
  std::vector<uint32_t> fatSectors;
  for (size_t i = 0; i < 109; ++i) {
    const uint32_t s = le32(file, 0x4C + 4 * i);
    if (s < 0xFFFFFFFAu) fatSectors.push_back(s);
  }
  uint32_t difat = le32(file, 0x44);
  for (size_t guard = 0; difat < 0xFFFFFFFAu && guard < 4096; ++guard) {
    const size_t at = offsetOf(difat);
    if (at + sector > file.size()) return false;
    for (size_t i = 0; i + 1 < sector / 4; ++i) {
      const uint32_t s = le32(file, at + 4 * i);
      if (s < 0xFFFFFFFAu) fatSectors.push_back(s);
    }
    difat = le32(file, at + sector - 4);
  }
  std::vector<uint32_t> fat;
  for (uint32_t s : fatSectors) {
    const size_t at = offsetOf(s);
    if (at + sector > file.size()) return false;
    for (size_t i = 0; i < sector / 4; ++i) fat.push_back(le32(file, at + 4 * i));
  }
  uint32_t directory = le32(file, 0x30);
  for (size_t guard = 0; directory < 0xFFFFFFFAu; ++guard) {
    const size_t at = offsetOf(directory);
    if (at + sector > file.size() || guard > fat.size() || directory >= fat.size()) return false;
    for (size_t entry = at; entry < at + sector; entry += 128) memset(&file[entry + 100], 0, 16);
    directory = fat[directory];
  }
  return true;
}

bool rewriteFile(const std::wstring& path, const Bytes& bytes) {
  const FileHandle file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  DWORD written = 0;
  return file.valid() && WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
         written == bytes.size();
}

std::wstring lastError() { return L"error " + std::to_wstring(GetLastError()); }

std::wstring buildDatabase(const std::wstring& path, const std::wstring& carrier, const MsiPackageInput& input,
                           const ProductProperties& properties, const MsiPackageCodes& codes,
                           const std::wstring& packageCode) {
  std::wstring problem;
  MsiHandle database;
  UINT result = MsiOpenDatabaseW(path.c_str(), MSIDBOPEN_CREATE, database.out());
  if (result != ERROR_SUCCESS) return L"cannot create the package '" + path + L"' (error " + std::to_wstring(result) + L")";
  const MSIHANDLE db = database.get();
  if (!setCodepage(db, input.workFolder, problem)) return problem;
  for (const wchar_t* table : kTables) {
    if (!execute(db, table, 0, problem)) return problem;
  }
  const std::wstring name = productNameOf(properties);
  std::vector<std::pair<std::wstring, std::wstring>> values = {
      {L"ProductCode", codes.productCode},
      {L"UpgradeCode", codes.upgradeCode},
      {L"ProductName", name},
      {L"Manufacturer", orEmpty(properties.companyDisplayName)},
      {L"ProductVersion", codes.version},
      {L"ProductLanguage", L"1033"},
      {L"ALLUSERS", L"1"},
      {L"ARPNOMODIFY", L"1"},
      {L"ARPNOREPAIR", L"1"},
      {L"MSIRESTARTMANAGERCONTROL", L"Disable"},
      {SETUP_MSI_PRODUCT_GUID, properties.productGUID},
      {SETUP_MSI_DISPLAY_VERSION, orEmpty(properties.displayVersion)},
      {L"SecureCustomProperties", SETUP_MSI_OLDER_FOUND L";" SETUP_MSI_NEWER_FOUND L";" SETUP_MSI_INSTALLDIR L";"
       SETUP_MSI_SHORTCUT L";" SETUP_MSI_CLOSE_APPLICATIONS L";" SETUP_MSI_RESTART_APPLICATIONS L";" SETUP_MSI_PAYLOAD_BITS},
  };
  const std::pair<const wchar_t*, const wchar_t*> addresses[] = {
      {L"ARPURLINFOABOUT", L"publisherURL"}, {L"ARPHELPLINK", L"supportURL"}, {L"ARPURLUPDATEINFO", L"updateURL"}};
  for (const auto& address : addresses) {
    const wchar_t* value = properties.properties.getValue(address.second, nullptr);
    if (value != nullptr && value[0] != L'\0') values.emplace_back(address.first, value);
  }
  for (const auto& value : values) {
    // A property without a value is no row (Value is NOT NULL).
    if (value.second.empty()) continue;
    if (!insert(db, L"Property", {value.first, value.second}, problem)) return problem;
  }
  if (!insertBinary(db, SETUP_MSI_ACTION_BINARY, carrier, problem)) return problem;
  const std::wstring machine = L"#" + std::to_wstring(kDllInBinary | kDeferred | kNoImpersonate);
  const std::wstring user = L"#" + std::to_wstring(kDllInBinary | kDeferred);
  const std::wstring machineRollback = L"#" + std::to_wstring(kDllInBinary | kDeferred | kRollback | kNoImpersonate);
  const std::wstring userRollback = L"#" + std::to_wstring(kDllInBinary | kDeferred | kRollback);
  const std::vector<std::vector<std::wstring>> actions = {
      {SETUP_MSI_PREPARE_ACTION, L"#" + std::to_wstring(kDllInBinary), SETUP_MSI_ACTION_BINARY, SETUP_MSI_PREPARE_ENTRY},
      {SETUP_MSI_INSTALL_MACHINE, machine, SETUP_MSI_ACTION_BINARY, SETUP_MSI_RUN_ENTRY},
      {SETUP_MSI_INSTALL_USER, user, SETUP_MSI_ACTION_BINARY, SETUP_MSI_RUN_ENTRY},
      {SETUP_MSI_UNDO_MACHINE, machineRollback, SETUP_MSI_ACTION_BINARY, SETUP_MSI_RUN_ENTRY},
      {SETUP_MSI_UNDO_USER, userRollback, SETUP_MSI_ACTION_BINARY, SETUP_MSI_RUN_ENTRY},
      {SETUP_MSI_REMOVE_MACHINE, machine, SETUP_MSI_ACTION_BINARY, SETUP_MSI_RUN_ENTRY},
      {SETUP_MSI_REMOVE_USER, user, SETUP_MSI_ACTION_BINARY, SETUP_MSI_RUN_ENTRY},
  };
  for (const auto& action : actions) {
    if (!insert(db, L"CustomAction", action, problem)) return problem;
  }
  const struct {
    const wchar_t* table;
    const Step* steps;
    size_t count;
  } sequences[] = {{L"InstallExecuteSequence", kFirstSteps, std::size(kFirstSteps)},
                   {L"InstallExecuteSequence", kExecuteSteps, std::size(kExecuteSteps)},
                   {L"InstallUISequence", kFirstSteps, std::size(kFirstSteps)},
                   {L"InstallUISequence", kUiSteps, std::size(kUiSteps)}};
  for (const auto& sequence : sequences) {
    for (size_t i = 0; i < sequence.count; ++i) {
      const Step& step = sequence.steps[i];
      if (!insert(db, sequence.table, {step.action, step.condition ? step.condition : L"", L"#" + std::to_wstring(step.sequence)},
                  problem))
        return problem;
    }
  }
  // Older packages of the product are removed by this one (their setup.exe's install stays,
  // upgraded by this one's); a newer one refuses this package.
  if (!insert(db, L"Upgrade", {codes.upgradeCode, L"0.0.0", codes.version, L"", L"#257", L"", SETUP_MSI_OLDER_FOUND}, problem) ||
      !insert(db, L"Upgrade", {codes.upgradeCode, codes.version, L"", L"", L"#2", L"", SETUP_MSI_NEWER_FOUND}, problem))
    return problem;
  if (!insert(db, L"LaunchCondition", {L"NOT " SETUP_MSI_NEWER_FOUND, L"A newer version of [ProductName] is installed already."}, problem) ||
      !insert(db, L"LaunchCondition", {L"VersionNT >= 600", L"[ProductName] needs Windows Vista or later."}, problem) ||
      !insert(db, L"Feature", {L"Product", L"", L"Product", L"", L"#0", L"#1", L"", L"#0"}, problem) ||
      !insert(db, L"Directory", {L"TARGETDIR", L"", L"SourceDir"}, problem))
    return problem;
  if (!writeSummary(db, properties, packageCode, input.toolName, problem)) return problem;
  result = MsiDatabaseCommit(db);
  if (result != ERROR_SUCCESS) return L"cannot write the package '" + path + L"' (error " + std::to_wstring(result) + L")";
  return L"";
}

}  // namespace

std::wstring nameBasedGuid(const std::wstring& namespaceGuid, const std::wstring& name) {
  unsigned char space[16];
  if (!guidBytes(namespaceGuid, space)) return L"";
  Bytes input(space, space + 16);
  const std::string text = utf8Of(name);
  input.insert(input.end(), text.begin(), text.end());
  unsigned char digest[20];
  if (!sha1(input, digest)) return L"";
  digest[6] = static_cast<unsigned char>((digest[6] & 0x0F) | 0x50);
  digest[8] = static_cast<unsigned char>((digest[8] & 0x3F) | 0x80);
  wchar_t out[39];
  swprintf(out, 39, L"{%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X}", digest[0], digest[1],
           digest[2], digest[3], digest[4], digest[5], digest[6], digest[7], digest[8], digest[9], digest[10], digest[11],
           digest[12], digest[13], digest[14], digest[15]);
  return out;
}

std::wstring msiPackageCodes(const ProductProperties& properties, MsiPackageCodes& codes) {
  if (!msiPackageVersion(orEmpty(properties.displayVersion), codes.version)) {
    if (properties.versionMajor > 255 || properties.versionMinor > 255)
      return L"--msi: the displayVersion '" + std::wstring(orEmpty(properties.displayVersion)) +
             L"' is no package version (a.b.c, at most 255.255.65535), and versionMajor.versionMinor are above 255";
    codes.version = std::to_wstring(properties.versionMajor) + L"." + std::to_wstring(properties.versionMinor) + L".0";
  }
  const std::wstring guid = properties.productGUID;
  codes.productCode = nameBasedGuid(guid, L"ProductCode " + codes.version);
  codes.upgradeCode = nameBasedGuid(guid, L"UpgradeCode");
  if (codes.productCode.empty() || codes.upgradeCode.empty()) return L"--msi: cannot derive the package's codes (SHA-1)";
  const std::pair<const wchar_t*, const wchar_t*> texts[] = {{L"productDisplayName", properties.productDisplayName},
                                                             {L"companyDisplayName", properties.companyDisplayName},
                                                             {L"displayVersion", properties.displayVersion}};
  for (const auto& text : texts) {
    if (!fitsCodepage(orEmpty(text.second)))
      return L"--msi: the " + std::wstring(text.first) + L" has characters outside Windows-1252, the package's code page";
  }
  return L"";
}

std::wstring writeMsiPackage(const MsiPackageInput& input, const ProductProperties& properties,
                             const MsiPackageCodes& codes) {
  Bytes setup;
  if (!readWholeFile(input.setupExe, setup)) return L"cannot read '" + input.setupExe + L"': " + lastError();
  unsigned char digest[20];
  if (!sha1(setup, digest)) return L"--msi: cannot hash setup.exe (SHA-1)";
  std::wstring hex;
  for (unsigned char byte : digest) {
    wchar_t two[3];
    swprintf(two, 3, L"%02x", byte);
    hex += two;
  }
  const std::wstring packageCode = nameBasedGuid(codes.productCode, L"PackageCode " + hex);
  const std::wstring temporary = input.output + L".mksetup-" + std::to_wstring(GetCurrentProcessId()) + L".tmp.msi";
  DeleteFileW(temporary.c_str());
  // The action with setup.exe and the trailer appended (package_names.h).
  Bytes carrier;
  if (!readWholeFile(input.actionDll, carrier)) return L"cannot read '" + input.actionDll + L"': " + lastError();
  carrier.insert(carrier.end(), setup.begin(), setup.end());
  const uint64_t setupBytes = setup.size();
  for (int i = 0; i < 8; ++i) carrier.push_back(static_cast<unsigned char>(setupBytes >> (8 * i)));
  for (int i = 0; i < 8; ++i) carrier.push_back(static_cast<unsigned char>(SETUP_MSI_TRAILER_MAGIC[i]));
  const std::wstring carrierPath = input.workFolder + L"\\setup-action.dll";
  if (!rewriteFile(carrierPath, carrier)) return L"cannot write '" + carrierPath + L"': " + lastError();
  std::wstring problem = buildDatabase(temporary, carrierPath, input, properties, codes, packageCode);
  DeleteFileW(carrierPath.c_str());
  Bytes written;
  if (problem.empty() && !(readWholeFile(temporary, written) && clearCompoundTimes(written) && rewriteFile(temporary, written)))
    problem = L"cannot finish the package '" + temporary + L"': not a compound file this tool reads";
  if (problem.empty() && !MoveFileExW(temporary.c_str(), input.output.c_str(), MOVEFILE_REPLACE_EXISTING))
    problem = L"cannot write '" + input.output + L"': " + lastError();
  if (!problem.empty()) DeleteFileW(temporary.c_str());
  return problem;
}
