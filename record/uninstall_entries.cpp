#include "record/uninstall_entries.h"

#include <windows.h>
#include <shlobj.h>

#include "foundation/bounded_string.h"
#include "foundation/entry_name.h"
#include "foundation/path.h"

const wchar_t kUninstallParentKey[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";

namespace {

// Whether the first units of text equal prefix ignoring case (ordinal, as the registry and
// the file system compare names); answers the position after it or null.
const wchar_t* afterPrefixIgnoringCase(const wchar_t* text, const wchar_t* prefix) {
  const size_t length = stringLength(prefix);
  // The comparison below reads length units of text, so a shorter text has to be turned away
  // first.
  if (stringLength(text) < length) return nullptr;
  if (CompareStringOrdinal(text, static_cast<int>(length), prefix, static_cast<int>(length), TRUE) != CSTR_EQUAL)
    return nullptr;
  return text + length;
}

}  // namespace

bool hasProperPrefix(const wchar_t* text, const wchar_t* prefix) {
  if (text == nullptr || prefix == nullptr) return false;
  while (*prefix != L'\0') {
    if (*text != *prefix) return false;
    ++text;
    ++prefix;
  }
  return *text != L'\0';
}

bool isUninstallKeyEntry(const wchar_t* entry) {
  if (entry == nullptr) return false;
  if (!hasProperPrefix(entry, L"HKLM ") && !hasProperPrefix(entry, L"HKCU ")) return false;
  // Either root with its blank takes 5 units, so the key path starts at entry + 5.
  const wchar_t* name = afterPrefixIgnoringCase(entry + 5, kUninstallParentKey);
  // Without the backslash a sibling key such as "UninstallOld" would match the prefix too.
  if (name == nullptr || name[0] != L'\\' || name[1] == L'\0') return false;
  for (++name; *name != L'\0'; ++name) {
    if (*name == L'\\') return false;
  }
  return true;
}

bool isDesktopLink(const wchar_t* path) {
  const size_t length = stringLength(path);
  size_t separator = length;
  while (separator > 0 && !isPathSeparator(path[separator - 1])) --separator;
  if (separator == 0) return false;
  const wchar_t* name = path + separator;
  const size_t nameLength = length - separator;
  if (nameLength <= 4 || !isSafeEntryName(name, false) ||
      CompareStringOrdinal(name + nameLength - 4, 4, L".lnk", 4, TRUE) != CSTR_EQUAL) {
    return false;
  }
  static const int kDesktops[] = {CSIDL_DESKTOPDIRECTORY, CSIDL_COMMON_DESKTOPDIRECTORY};
  for (int folder : kDesktops) {
    wchar_t desktop[kPathUnits];
    knownFolderPath(folder, desktop, nullptr);
    size_t desktopLength = stringLength(desktop);
    while (desktopLength > 0 && isPathSeparator(desktop[desktopLength - 1])) --desktopLength;
    // separator counts the separator itself: in "C:\D\a.lnk" it is 5 and the folder "C:\D" has 4
    // units. Equal lengths keep out links in subfolders.
    if (desktopLength > 0 && desktopLength == separator - 1 &&
        CompareStringOrdinal(path, static_cast<int>(desktopLength), desktop, static_cast<int>(desktopLength), TRUE) ==
            CSTR_EQUAL) {
      return true;
    }
  }
  return false;
}

bool isSharedFolder(const wchar_t* folder) {
  size_t length = stringLength(folder);
  while (length > 0 && isPathSeparator(folder[length - 1])) --length;
  if (length <= 3) return true;
  static const int kShared[] = {CSIDL_COMMON_APPDATA, CSIDL_LOCAL_APPDATA,  CSIDL_PERSONAL,
                                CSIDL_APPDATA,        CSIDL_DESKTOPDIRECTORY, CSIDL_COMMON_DESKTOPDIRECTORY,
                                CSIDL_PROFILE,        CSIDL_PROGRAM_FILES,  CSIDL_PROGRAM_FILESX86,
                                CSIDL_WINDOWS,        CSIDL_SYSTEM};
  for (int known : kShared) {
    wchar_t root[kPathUnits];
    knownFolderPath(known, root, nullptr);
    if (root[0] != L'\0' && samePath(folder, root)) return true;
  }
  wchar_t temporary[kPathUnits];
  const DWORD units = GetTempPathW(kPathUnits, temporary);
  return units > 0 && units < kPathUnits && samePath(folder, temporary);
}
