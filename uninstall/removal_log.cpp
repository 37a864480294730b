#include "uninstall/removal_log.h"

#include "foundation/bounded_string.h"
#include "foundation/path.h"

namespace {

// path as people read it: backslashes.
void shownPath(const wchar_t* path, wchar_t (&out)[kPathUnits]) {
  boundedCopy(out, kPathUnits, path);
  toBackslashes(out);
}

// Why path is still there: the error of opening it for deletion, or for a folder that can be
// opened so, that it is not empty.
DWORD stayReason(const wchar_t* path) {
  FileHandle probe(CreateFileW(path, DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!probe.valid()) return GetLastError();
  const DWORD attributes = GetFileAttributesW(path);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? ERROR_DIR_NOT_EMPTY
                                                                                               : ERROR_SHARING_VIOLATION;
}

}  // namespace

void RemovalLog::after() {
  if (!log_.isOpen()) return;
  const SortedStringList& paths = record_.paths();
  const SortedStringList& folders = record_.foldersIfEmpty();
  const uint32_t total = paths.count() + folders.count();
  for (uint32_t i = 0; i < total; ++i) {
    const bool isFolderIfEmpty = i >= paths.count();
    const wchar_t* path = isFolderIfEmpty ? folders.at(i - paths.count()) : paths.at(i);
    wchar_t shown[kPathUnits];
    shownPath(path, shown);
    if (GetFileAttributesW(path) == INVALID_FILE_ATTRIBUTES) {
      log_.format(L"removed %s", shown);
      continue;
    }
    const DWORD reason = stayReason(path);
    if (isFolderIfEmpty && reason == ERROR_DIR_NOT_EMPTY) {
      log_.format(L"kept: %s", shown);  // it holds what the product did not put there
      continue;
    }
    wchar_t text[600];
    pathErrorText(shown, reason, text, 600);
    log_.format(L"not removed: %s", text);
  }
  // What the restart deletes, then what stays even then (no right to schedule it).
  const SortedStringList* lists[2] = {&record_.leftForRestart(), &record_.leftOver()};
  for (int list = 0; list < 2; ++list) {
    for (uint32_t i = 0; i < lists[list]->count(); ++i) {
      wchar_t shown[kPathUnits];
      shownPath(lists[list]->at(i), shown);
      log_.format(list == 0 ? L"at restart: %s" : L"left in use: %s", shown);
    }
  }
  // This 32-bit process sees the view the installer, a 32-bit process too, wrote in (on
  // 32-bit Windows the only one).
  const wchar_t* view = L"32-bit view";
  for (uint32_t i = 0; i < record_.registryKeys().count(); ++i) {
    const wchar_t* entry = record_.registryKeys().at(i);
    HKEY root = nullptr;
    const wchar_t* subKey = splitRegistryKey(entry, &root);
    if (root == nullptr || subKey[0] == L'\0') continue;
    const wchar_t* hive = root == HKEY_CURRENT_USER ? L"HKCU" : L"HKLM";
    RegistryKey key;
    const LONG opened = RegOpenKeyExW(root, subKey, 0, KEY_QUERY_VALUE, key.out());
    log_.format(L"key %s\\%s (%s): %s", hive, subKey, view, opened == ERROR_FILE_NOT_FOUND ? L"removed" : L"left");
  }
}
