#include "foundation/path.h"

#ifdef _WIN32
#include <shlobj.h>
#include <shlwapi.h>
#endif

#include "foundation/bounded_string.h"
#include "foundation/handles.h"

bool fileExists(const wchar_t* path) {
  if (path == nullptr) return false;
  return GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES;
}

bool directoryExists(const wchar_t* path) {
  if (path == nullptr) return false;
  const DWORD attributes = GetFileAttributesW(path);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool realDirectoryExists(const wchar_t* path) {
  if (path == nullptr) return false;
  const DWORD attributes = GetFileAttributesW(path);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
         (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
}

wchar_t* toForwardSlashes(wchar_t* text) {
  if (text == nullptr) return nullptr;
  for (; *text != L'\0'; ++text) {
    if (*text == L'\\') *text = L'/';
  }
  return text;
}

wchar_t* toBackslashes(wchar_t* text) {
  if (text == nullptr) return nullptr;
  for (; *text != L'\0'; ++text) {
    if (*text == L'/') *text = L'\\';
  }
  return text;
}

#ifdef _WIN32
bool shellFolderValue(HKEY hive, const wchar_t* keyName, const wchar_t* name, wchar_t (&out)[260]) {
  out[0] = L'\0';
  wchar_t keyPath[kPathUnits];
  if (boundedCopy(keyPath, kPathUnits, L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\") != kBoundedOk ||
      boundedConcat(keyPath, kPathUnits, keyName) != kBoundedOk)
    return false;
  RegistryKey key;
  if (RegOpenKeyExW(hive, keyPath, 0, KEY_QUERY_VALUE, key.out()) != ERROR_SUCCESS) return false;
  wchar_t value[kPathUnits];
  DWORD type = 0, bytes = sizeof(value) - sizeof(wchar_t);
  if (RegQueryValueExW(key.get(), name, nullptr, &type, reinterpret_cast<BYTE*>(value), &bytes) != ERROR_SUCCESS ||
      (type != REG_SZ && type != REG_EXPAND_SZ))
    return false;
  value[bytes / sizeof(wchar_t)] = L'\0';
  // ExpandEnvironmentStringsW counts the terminator.
  const DWORD length = ExpandEnvironmentStringsW(value, out, kPathUnits);
  if (length <= 1 || length > kPathUnits) {
    out[0] = L'\0';
    return false;
  }
  return true;
}

void knownFolderPath(int folder, wchar_t* buffer, const wchar_t* subfolder) {
  if (buffer == nullptr) return;
  // Cleared first so that an unresolved folder leaves just the subfolder.
  buffer[0] = L'\0';
  if (FAILED(SHGetFolderPathW(nullptr, folder, nullptr, SHGFP_TYPE_CURRENT, buffer))) buffer[0] = L'\0';
  wchar_t folderPath[kPathUnits];
  boundedCopy(folderPath, kPathUnits, buffer);
  if (!joinPath(buffer, folderPath, subfolder)) boundedCopy(buffer, kPathUnits, folderPath);
  toForwardSlashes(buffer);
}
#endif

bool joinPath(wchar_t* destination, const wchar_t* directory, const wchar_t* name) {
  bool fits = boundedCopy(destination, kPathUnits, directory) == kBoundedOk;
  const size_t length = stringLength(destination);
  if (fits && name != nullptr && name[0] != L'\0') {
    if (length > 0 && destination[length - 1] != L'\\' && destination[length - 1] != L'/')
      fits = boundedConcat(destination, kPathUnits, L"\\") == kBoundedOk;
    fits = fits && boundedConcat(destination, kPathUnits, name) == kBoundedOk;
  }
  if (!fits) destination[0] = L'\0';
  return fits;
}

namespace {

// The length of path without trailing separators.
size_t trimmedLength(const wchar_t* path) {
  size_t length = stringLength(path);
  while (length > 0 && isPathSeparator(path[length - 1])) --length;
  return length;
}

// Whether a and b are the same units over length, ignoring case and the kind of separator.
bool samePathPrefix(const wchar_t* a, const wchar_t* b, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    if (isPathSeparator(a[i]) && isPathSeparator(b[i])) continue;
    if (CompareStringOrdinal(a + i, 1, b + i, 1, TRUE) != CSTR_EQUAL) return false;
  }
  return true;
}

}  // namespace

bool samePath(const wchar_t* a, const wchar_t* b) {
  const size_t length = trimmedLength(a);
  return length == trimmedLength(b) && samePathPrefix(a, b, length);
}

bool isLink(const wchar_t* path, DWORD attributes) {
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return false;
  WIN32_FIND_DATAW found;
  const FindHandle search(FindFirstFileW(path, &found));
  if (!search.valid()) return true;
  return found.dwReserved0 == 0 || IsReparseTagNameSurrogate(found.dwReserved0);
}

bool passesLinkBelow(const wchar_t* root, const wchar_t* path) {
  size_t start = 0;
  if (root != nullptr && root[0] != L'\0') {
    if (!liesBelow(path, root)) return true;
    start = trimmedLength(root) + 1;
  }
  wchar_t prefix[kPathUnits];
  if (boundedCopy(prefix, kPathUnits, path) != kBoundedOk) return true;
  // Each separator after the root ends a folder between it and path's last component.
  for (size_t length = start + 1; prefix[length] != L'\0'; ++length) {
    if (!isPathSeparator(prefix[length])) continue;
    const wchar_t unit = prefix[length];
    prefix[length] = L'\0';
    const bool link = isLink(prefix, GetFileAttributesW(prefix));
    prefix[length] = unit;
    if (link) return true;
  }
  return false;
}

bool liesBelow(const wchar_t* path, const wchar_t* folder) {
  if (path == nullptr || folder == nullptr) return false;
  const size_t folderLength = trimmedLength(folder);
  const size_t pathLength = stringLength(path);
  return folderLength > 0 && pathLength > folderLength + 1 && isPathSeparator(path[folderLength]) &&
         samePathPrefix(path, folder, folderLength);
}

const wchar_t* relativePath(const wchar_t* root, const wchar_t* path) {
  if (root == nullptr || path == nullptr) return path;
  while (*root != L'\0' && *path == *root) {
    ++root;
    ++path;
  }
  if (*path == L'/' || *path == L'\\') ++path;
  return path;
}
