#include "uninstall/removal_log.h"

#include "foundation/bounded_string.h"
#include "foundation/output_file.h"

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

bool isOnWindows64() {
  BOOL wow64 = FALSE;
  return IsWow64Process(GetCurrentProcess(), &wow64) && wow64;
}

}  // namespace

void RemovalLog::before() {
  if (!log_.isOpen()) return;
  const SortedStringList& paths = record_.paths();
  const SortedStringList& folders = record_.foldersIfEmpty();
  log_.format(L"the record lists %u path(s), %u folder(s) to remove when empty and %u registry key(s)", paths.count(),
              folders.count(), record_.registryKeys().count());
  const uint32_t total = paths.count() + folders.count();
  existed_.reset(static_cast<uint8_t*>(memoryAlloc(total > 0 ? total : 1)));
  if (existed_.get() == nullptr) return;
  for (uint32_t i = 0; i < total; ++i) {
    const wchar_t* path = i < paths.count() ? paths.at(i) : folders.at(i - paths.count());
    existed_.get()[i] = GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES ? 1 : 0;
  }
}

void RemovalLog::after() {
  if (!log_.isOpen()) return;
  const SortedStringList& paths = record_.paths();
  const SortedStringList& folders = record_.foldersIfEmpty();
  const uint32_t total = paths.count() + folders.count();
  uint32_t removed = 0, stayed = 0;
  for (uint32_t i = 0; i < total; ++i) {
    const bool isFolderIfEmpty = i >= paths.count();
    const wchar_t* path = isFolderIfEmpty ? folders.at(i - paths.count()) : paths.at(i);
    wchar_t shown[kPathUnits];
    shownPath(path, shown);
    if (existed_.get() != nullptr && existed_.get()[i] == 0) {
      log_.format(L"not there already: %s", shown);
      continue;
    }
    if (GetFileAttributesW(path) == INVALID_FILE_ATTRIBUTES) {
      log_.format(L"removed %s", shown);
      ++removed;
      continue;
    }
    ++stayed;
    const DWORD reason = stayReason(path);
    if (isFolderIfEmpty && reason == ERROR_DIR_NOT_EMPTY) {
      log_.format(L"kept %s: it holds what the product did not install", shown);
      continue;
    }
    wchar_t text[600];
    pathErrorText(shown, reason, text, 600);
    log_.format(L"not removed: %s", text);
  }
  log_.format(L"removed %u path(s); %u still there", removed, stayed);
  for (uint32_t i = 0; i < record_.leftForRestart().count(); ++i) {
    wchar_t shown[kPathUnits];
    shownPath(record_.leftForRestart().at(i), shown);
    log_.format(L"in use, deleted at the next restart: %s", shown);
  }
  for (uint32_t i = 0; i < record_.leftOver().count(); ++i) {
    wchar_t shown[kPathUnits];
    shownPath(record_.leftOver().at(i), shown);
    log_.format(L"in use and not scheduled (no administrator rights), left: %s", shown);
  }
  // This 32-bit process sees the view the installer, a 32-bit process too, wrote in.
  const wchar_t* view = isOnWindows64() ? L"32-bit registry view (WOW6432Node)" : L"the only registry view";
  for (uint32_t i = 0; i < record_.registryKeys().count(); ++i) {
    const wchar_t* entry = record_.registryKeys().at(i);
    HKEY root = nullptr;
    const wchar_t* subKey = splitRegistryKey(entry, &root);
    if (root == nullptr || subKey[0] == L'\0') continue;
    const wchar_t* hive = root == HKEY_CURRENT_USER ? L"HKCU" : L"HKLM";
    RegistryKey key;
    const LONG opened = RegOpenKeyExW(root, subKey, 0, KEY_QUERY_VALUE, key.out());
    if (opened == ERROR_FILE_NOT_FOUND) {
      log_.format(L"registry key %s\\%s (%s): removed", hive, subKey, view);
    } else {
      log_.format(L"registry key %s\\%s (%s): still there", hive, subKey, view);
    }
  }
}
