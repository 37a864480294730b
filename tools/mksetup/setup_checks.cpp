#include "tools/mksetup/setup_checks.h"

#include "platform/platform.h"
#ifdef _WIN32
#include <winver.h>
#endif

#include <algorithm>
#include <cwchar>
#include <cwctype>

#include "foundation/bounded_string.h"
#include "foundation/entry_name.h"
#include "foundation/handles.h"
#include "foundation/properties_file.h"
#include "package/archive_format.h"
#include "record/uninstall_entries.h"
#include "project_version.h"
#include "setup/setup_bundle.h"
#include "setup/web_address.h"
#include "setup/wizard_image.h"

namespace {

std::wstring quoted(const std::wstring& text) { return L"'" + text + L"'"; }
std::wstring number(size_t value) { return std::to_wstring(value); }

std::wstring utf8ToWide(const unsigned char* bytes, size_t size) {
  if (size == 0) return std::wstring();
  const int units = MultiByteToWideChar(CP_UTF8, 0, reinterpret_cast<const char*>(bytes), static_cast<int>(size), nullptr, 0);
  std::wstring text(units > 0 ? units : 0, L'\0');
  if (units > 0)
    MultiByteToWideChar(CP_UTF8, 0, reinterpret_cast<const char*>(bytes), static_cast<int>(size), &text[0], units);
  return text;
}

bool isHexDigit(wchar_t c) { return (c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'f') || (c >= L'A' && c <= L'F'); }

// {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}, hex digits of either case.
bool isGuid(const wchar_t* text) {
  static const wchar_t kForm[] = L"{........-....-....-....-............}";
  if (stringLength(text) != stringLength(kForm)) return false;
  for (size_t i = 0; kForm[i] != L'\0'; ++i) {
    if (kForm[i] == L'.' ? !isHexDigit(text[i]) : text[i] != kForm[i]) return false;
  }
  return true;
}

// The names Windows keeps for devices, with or without an extension ("CON", "nul.txt").
bool isDeviceName(const std::wstring& name) {
  std::wstring base = name.substr(0, name.find(L'.'));
  while (!base.empty() && base.back() == L' ') base.pop_back();
  for (wchar_t& c : base) c = static_cast<wchar_t>(towupper(c));
  if (base == L"CON" || base == L"PRN" || base == L"AUX" || base == L"NUL" || base == L"CONIN$" || base == L"CONOUT$")
    return true;
  return base.size() == 4 && (base.compare(0, 3, L"COM") == 0 || base.compare(0, 3, L"LPT") == 0) &&
         base[3] >= L'1' && base[3] <= L'9';
}

// What keeps name from being a folder name on every Windows file system, or "".
std::wstring folderNameProblem(const std::wstring& name) {
  if (name.size() > kMaxProductNameUnits) return L"is " + number(name.size()) + L" characters long (at most " + number(kMaxProductNameUnits) + L")";
  for (wchar_t c : name) {
    if (c < 0x20 || std::wcschr(L"<>:\"/\\|?*", c) != nullptr)
      return c < 0x20 ? L"holds a control character" : std::wstring(L"holds the character ") + c + L", which Windows reserves (<>:\"/\\|?*)";
  }
  if (name == L"." || name == L"..") return L"is not a folder name";
  if (name.back() == L'.' || name.back() == L' ') return L"ends in a dot or a blank, which Windows drops";
  if (isDeviceName(name)) return L"is a device name of Windows (CON, PRN, AUX, NUL, COM1-9, LPT1-9)";
  return L"";
}

bool sameText(const std::wstring& a, const std::wstring& b) { return lstrcmpiW(a.c_str(), b.c_str()) == 0; }

// A path as the archive names it: "/" separators, no leading ".\".
std::wstring archiveForm(std::wstring path) {
  std::replace(path.begin(), path.end(), L'\\', L'/');
  while (path.compare(0, 2, L"./") == 0) path.erase(0, 2);
  return path;
}

// The archive's file and directory names, or a problem.
std::wstring readNames(const std::vector<unsigned char>& archive, std::vector<std::wstring>& files,
                       std::vector<std::wstring>& folders) {
  uint32_t position = 0;
  const uint32_t size = static_cast<uint32_t>(archive.size());
  if (archive.size() > 0xFFFFFFFFu || locateArchiveDirectory(archive.data(), size, position) != kDirectoryFound)
    return L"is not a package archive (made by mkpackage)";
  while (position < size) {
    DirectoryEntry entry;
    if (readDirectoryEntry(archive.data(), size, position, entry) != kEntryValid)
      return L"is a damaged package archive (its directory does not read)";
    (entry.isDirectory() ? folders : files).push_back(entry.name);
    position += entry.entryLength;
  }
  return L"";
}

// The destinations of the payloads: a typical folder (the longest default a customer's
// machine has, with a user name of 20 characters) and the shortest one possible.
struct Destination {
  const wchar_t* what;
  const wchar_t* typical;  // "%s" stands for productName
  bool named;               // the folder ends in productName
};

Destination destinationOf(unsigned id) {
  switch (id) {
    case 4: return {L"the all-users application data folder", L"C:\\ProgramData\\%s", true};
    case 5: return {L"the local application data folder", L"C:\\Users\\12345678901234567890\\AppData\\Local\\%s", true};
    case 6: return {L"the temporary folder", L"C:\\Users\\12345678901234567890\\AppData\\Local\\Temp\\installer-1234", false};
    case 7: return {L"the documents folder", L"C:\\Users\\12345678901234567890\\Documents\\%s", true};
    default: return {L"the install folder", L"C:\\Program Files (x86)\\%s", true};
  }
}

std::wstring expand(const wchar_t* pattern, const std::wstring& productName) {
  std::wstring text = pattern;
  const size_t at = text.find(L"%s");
  if (at != std::wstring::npos) text.replace(at, 2, productName);
  return text;
}

}  // namespace

std::wstring prepareProperties(const std::vector<unsigned char>& original, const std::wstring& file,
                               std::vector<unsigned char>& prepared) {
  const size_t bom = original.size() >= 3 && original[0] == 0xEF && original[1] == 0xBB && original[2] == 0xBF ? 3 : 0;
  prepared.assign(original.begin() + bom, original.end());
  if (!prepared.empty() &&
      (prepared.size() > 0x7FFFFFFF ||
       MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, reinterpret_cast<const char*>(prepared.data()),
                           static_cast<int>(prepared.size()), nullptr, 0) == 0))
    return L"the properties " + quoted(file) + L" are not UTF-8 text";
  // The pairs where the installer's reader finds them.
  struct Pair {
    std::wstring key;
    PropertySpan span;
  };
  std::vector<Pair> pairs;
  uint32_t cursor = 0, line = 1;
  PropertySpan span;
  while (nextPropertySpan(prepared.data(), static_cast<uint32_t>(prepared.size()), &cursor, &line, span))
    pairs.push_back({utf8ToWide(prepared.data() + span.keyStart, span.keyEnd - span.keyStart), span});
  bool hasUninstaller = false;
  for (size_t i = 0; i < pairs.size(); ++i) {
    const Pair& pair = pairs[i];
    for (size_t j = 0; j < i; ++j) {
      if (pairs[j].key == pair.key)
        return L"the properties " + quoted(file) + L" give " + pair.key + L" twice (lines " + number(pairs[j].span.line) +
               L" and " + number(pair.span.line) + L"): give each key once";
    }
    const size_t valueUnits =
        utf8ToWide(prepared.data() + pair.span.valueStart, pair.span.valueEnd - pair.span.valueStart).size();
    if (pair.key.size() > kMaxPropertyUnits || valueUnits > kMaxPropertyUnits)
      return L"the " + pair.key.substr(0, 40) + L" of " + quoted(file) + L" (line " + number(pair.span.line) + L") is " +
             number(std::max(pair.key.size(), valueUnits)) + L" characters long: keys and values have at most " +
             number(kMaxPropertyUnits);
    if (pair.key == L"uninstallExe") hasUninstaller = true;
    // The same product code whatever case the vendor wrote, written the one way: the
    // installer compares it as a key name, the record and the journal as text.
    if (pair.key == L"productGUID") {
      for (size_t at = pair.span.valueStart; at < pair.span.valueEnd; ++at) {
        if (prepared[at] >= 'a' && prepared[at] <= 'f') prepared[at] = static_cast<unsigned char>(prepared[at] - 'a' + 'A');
      }
    }
  }
  if (!hasUninstaller) {
    static const char kDefault[] = "uninstallExe = " "uninstall.exe" "\r\n";
    prepared.insert(prepared.begin(), kDefault, kDefault + sizeof(kDefault) - 1);
  }
  return L"";
}

std::wstring checkProductProperties(const ProductProperties& properties, const std::wstring& file) {
  const std::wstring of = L" of " + quoted(file);
  const wchar_t* guid = orEmpty(properties.productGUID);
  const wchar_t* name = orEmpty(properties.productName);
  if (guid[0] == L'\0' || name[0] == L'\0') return L"the properties " + quoted(file) + L" need a productGUID and a productName";
  if (!isGuid(guid))
    return L"the productGUID" + of + L" must have the form {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX} of hex digits, not " +
           quoted(guid);
  const std::wstring nameProblem = folderNameProblem(name);
  if (!nameProblem.empty()) return L"the productName" + of + L" must be a folder name: " + quoted(name) + L" " + nameProblem;
  for (const wchar_t* key : {L"productDisplayName", L"companyDisplayName", L"displayVersion"}) {
    const size_t units = stringLength(properties.properties.getValue(key, L""));
    if (units > kMaxRegisteredTextUnits)
      return L"the " + std::wstring(key) + of + L" is " + number(units) + L" characters long: the list of installed programs takes at most " +
             number(kMaxRegisteredTextUnits);
  }
  for (const wchar_t* key : {L"versionMajor", L"versionMinor"}) {
    const wchar_t* text = properties.properties.getValue(key, nullptr);
    if (text == nullptr) continue;
    bool digits = text[0] != L'\0' && stringLength(text) <= 5;
    for (const wchar_t* c = text; digits && *c != L'\0'; ++c) digits = *c >= L'0' && *c <= L'9';
    if (!digits || parseInteger(text) > 65535)
      return L"the " + std::wstring(key) + of + L" must be a whole number from 0 to 65535, not " + quoted(text);
  }
  const std::wstring uninstaller = orEmpty(properties.uninstallExe);
  bool plain = isSafeFileName(uninstaller.c_str());
  for (const wchar_t* taken : {SETUP_BUNDLE_INSTALLER, SETUP_BUNDLE_PROPERTIES, SETUP_BUNDLE_LICENSE_TEXT,
                               SETUP_BUNDLE_LICENSE_RTF, SETUP_BUNDLE_WIZARD_IMAGE, SETUP_BUNDLE_HEADER_IMAGE,
                               L"uninstall.info", L"install.journal", kRepairSetupName}) {
    plain = plain && !sameText(uninstaller, taken);
  }
  if (!plain) return L"the uninstallExe" + of + L" must be a plain file name, not " + quoted(uninstaller);
  const std::wstring mainExe = orEmpty(properties.mainExe);
  if (sameText(archiveForm(mainExe), uninstaller))
    return L"the uninstallExe" + of + L" is the mainExe " + quoted(mainExe) + L": the installed program would be the uninstaller";
  if (!mainExe.empty() && !isSafeEntryName(archiveForm(mainExe).c_str(), false))
    return L"the mainExe" + of + L" must be a path inside the install folder, not " + quoted(mainExe);
  for (const wchar_t* key : {L"publisherURL", L"supportURL", L"updateURL"}) {
    const wchar_t* address = properties.properties.getValue(key, nullptr);
    if (orEmpty(address)[0] != L'\0' && !isWebAddress(address))
      return L"the " + std::wstring(key) + of + L" must be a web address starting with http:// or https://, not " + quoted(address);
  }
  return L"";
}

std::wstring checkProgram(const std::wstring& path, const wchar_t* option, const wchar_t* originalName) {
  const std::wstring what = L"the " + std::wstring(option) + L" " + quoted(path);
  FileHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) return L"cannot read " + what;
  unsigned char header[4096] = {};
  DWORD got = 0;
  const bool read = ReadFile(file.get(), header, sizeof(header), &got, nullptr) != FALSE;
  file.reset();
  const uint32_t pe = got >= 0x40 ? readLe32(header + 0x3C) : 0;
  const bool isProgram = read && got >= 0x40 && header[0] == 'M' && header[1] == 'Z' && pe + 24 <= got &&
                         std::equal(header + pe, header + pe + 4, "PE\0\0") && readLe16(header + pe + 4) == 0x014C &&
                         (readLe16(header + pe + 22) & 0x2000) == 0;
  if (!isProgram) return what + L" is not a 32-bit Windows program";
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
  std::vector<unsigned char> info(size);
  wchar_t* productName = nullptr;
  wchar_t* fileName = nullptr;
  wchar_t* version = nullptr;
  UINT units = 0;
  const bool hasVersion = size != 0 && GetFileVersionInfoW(path.c_str(), 0, size, info.data()) &&
                          VerQueryValueW(info.data(), L"\\StringFileInfo\\000004B0\\ProductName",
                                         reinterpret_cast<void**>(&productName), &units) &&
                          VerQueryValueW(info.data(), L"\\StringFileInfo\\000004B0\\OriginalFilename",
                                         reinterpret_cast<void**>(&fileName), &units) &&
                          VerQueryValueW(info.data(), L"\\StringFileInfo\\000004B0\\ProductVersion",
                                         reinterpret_cast<void**>(&version), &units);
  if (!hasVersion || lstrcmpW(productName, L"Setup system") != 0 || !sameText(fileName, originalName))
    return what + L" is not this system's " + originalName + L" (its version resource does not name it)";
  wchar_t own[64];
  swprintf(own, 64, L"%hs", PROJECT_VERSION_TEXT);
  if (lstrcmpW(version, own) != 0)
    return what + L" is the " + originalName + L" of release " + version + L", not of this mksetup's " + own;
  return L"";
}

std::wstring checkIconImage(const unsigned char* image, size_t size) {
  static const unsigned char kPng[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  uint32_t width = 0, height = 0;
  if (size >= 8 && std::equal(kPng, kPng + 8, image))
    return imageSize(image, static_cast<uint32_t>(size), width, height) ? L"" : L"is a PNG image that does not decode";
  // BITMAPINFOHEADER: the height counts the colour image and the AND mask.
  if (size < 40 || readLe32(image) < 40 || readLe32(image) > size) return L"is neither a bitmap nor a PNG image";
  const int32_t w = static_cast<int32_t>(readLe32(image + 4));
  const int32_t h2 = static_cast<int32_t>(readLe32(image + 8));
  const unsigned planes = readLe16(image + 12), bits = readLe16(image + 14);
  const uint32_t compression = readLe32(image + 16), used = readLe32(image + 32);
  if (w <= 0 || w > 1024 || h2 <= 0 || h2 > 2048 || h2 % 2 != 0 || planes != 1 ||
      (bits != 1 && bits != 4 && bits != 8 && bits != 24 && bits != 32) || compression != 0)
    return L"has a bitmap header that no icon has";
  const uint64_t h = static_cast<uint64_t>(h2) / 2;
  const uint64_t colours = bits <= 8 ? (used != 0 && used < (1u << bits) ? used : (1u << bits)) : 0;
  const uint64_t colourRow = ((static_cast<uint64_t>(w) * bits + 31) / 32) * 4;
  const uint64_t maskRow = ((static_cast<uint64_t>(w) + 31) / 32) * 4;
  const uint64_t needed = readLe32(image) + colours * 4 + (colourRow + maskRow) * h;
  if (needed > size) return L"is cut short: its bitmap needs " + number(static_cast<size_t>(needed)) + L" bytes";
  return L"";
}

std::wstring checkPayloads(const std::vector<PayloadToCheck>& payloads, const ProductProperties& properties,
                           std::vector<std::wstring>& warnings) {
  // A setup without payload (--no-payload) installs the uninstaller alone: nothing to check.
  if (payloads.empty()) return L"";
  const std::wstring productName = orEmpty(properties.productName);
  const std::wstring uninstaller = orEmpty(properties.uninstallExe);
  const std::wstring mainExe = archiveForm(orEmpty(properties.mainExe));
  bool mainIn3 = false, mainInAll12 = true, any12 = false, any123 = false;
  for (const PayloadToCheck& payload : payloads) {
    std::vector<std::wstring> files, folders;
    const std::wstring problem = readNames(*payload.archive, files, folders);
    if (!problem.empty()) return L"the archive " + quoted(payload.source) + L" " + problem;
    const bool installFolder = payload.id <= 3;
    if (installFolder) {
      for (const std::wstring& name : files) {
        for (const std::wstring& own : {uninstaller, std::wstring(L"uninstall.info"), std::wstring(L"install.journal"),
                                        std::wstring(kRepairSetupName)}) {
          if (sameText(name, own))
            return L"payload " + number(payload.id) + L" (" + quoted(payload.source) + L") holds " + quoted(name) +
                   L" at its root: the installer writes its own file of that name there";
        }
      }
      bool found = false;
      for (const std::wstring& name : files) found = found || sameText(name, mainExe);
      any123 = true;
      if (payload.id == 3) mainIn3 = found;
      else {
        any12 = true;
        mainInAll12 = mainInAll12 && found;
      }
    }
    // The longest path against the folders of its destination.
    const std::wstring* longest = nullptr;
    for (const std::vector<std::wstring>* names : {&files, &folders}) {
      for (const std::wstring& name : *names) {
        if (longest == nullptr || name.size() > longest->size()) longest = &name;
      }
    }
    if (longest == nullptr) continue;
    const Destination destination = destinationOf(payload.id);
    const size_t shortest = destination.named ? 3 + productName.size() : 4;  // "C:\<productName>", "C:\a"
    const std::wstring typical = expand(destination.typical, productName);
    std::wstring shown = *longest;
    std::replace(shown.begin(), shown.end(), L'/', L'\\');
    if (shortest + 1 + longest->size() > kMaxFullPathUnits)
      return L"payload " + number(payload.id) + L" (" + quoted(payload.source) + L") holds the path " + quoted(shown) + L" of " +
             number(longest->size()) + L" characters: no folder of " + destination.what + L" leaves room for it (a full path has at most " +
             number(kMaxFullPathUnits) + L")";
    if (typical.size() + 1 + longest->size() > kMaxFullPathUnits)
      warnings.push_back(L"warning: payload " + number(payload.id) + L" holds the path " + quoted(shown) + L" of " +
                         number(longest->size()) + L" characters, which leaves " +
                         number(kMaxFullPathUnits - 1 - longest->size()) + L" characters for " + destination.what + L"; a typical one, " +
                         quoted(typical) + L", has " + number(typical.size()) + L": the install fails in such a folder");
  }
  if (!mainExe.empty() && any123 && !mainIn3 && !(any12 && mainInAll12))
    return L"the mainExe " + quoted(orEmpty(properties.mainExe)) + L" is no file of the install folder's payloads (1, 2 or 3)";
  if (!mainExe.empty() && !any123)
    return L"the mainExe " + quoted(orEmpty(properties.mainExe)) + L" is given, but no payload goes into the install folder (1, 2 or 3)";
  return L"";
}

std::wstring destinationName(unsigned id) { return destinationOf(id).what; }
