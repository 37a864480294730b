#include "uninstall/guarded_removal.h"

#include "foundation/path.h"

namespace {

// Deletion, the attributes and the final path; the name of a folder's entry is only read.
constexpr DWORD kAccess = DELETE | FILE_READ_ATTRIBUTES | SYNCHRONIZE;
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

bool isMissing(DWORD error) { return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND; }

}  // namespace

HANDLE PlatformFileCalls::open(const wchar_t* path) {
  // Backup semantics lets the same call open folders; neither flag follows a last link.
  return CreateFileW(path, kAccess, kShareAll, nullptr, OPEN_EXISTING,
                     FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

bool PlatformFileCalls::attributes(HANDLE file, DWORD* attributes) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(file, &info)) return false;
  *attributes = info.dwFileAttributes;
  return true;
}

bool PlatformFileCalls::finalPath(HANDLE file, wchar_t* path, DWORD units) {
  const DWORD length = GetFinalPathNameByHandleW(file, path, units, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  if (length == 0 || length >= units) {
    path[0] = L'\0';
    return false;
  }
  return true;
}

bool PlatformFileCalls::markDeleted(HANDLE file) {
  FILE_DISPOSITION_INFO disposition = {TRUE};
  return SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof(disposition)) != FALSE;
}

bool PlatformFileCalls::rename(HANDLE file, const wchar_t* name) {
  // The target is the new name beside the file where it really is: its final path
  // ("\\?\C:\..." or "\\?\UNC\...") in the native form "\??\...", which every version
  // takes (a bare name relative to the file's folder is not taken everywhere).
  wchar_t target[kPathUnits + 8];
  if (!finalPath(file, target, kPathUnits) || target[0] != L'\\' || target[1] != L'\\' || target[2] != L'?' ||
      target[3] != L'\\') {
    return false;
  }
  target[1] = L'?';
  size_t folder = stringLength(target);
  while (folder > 0 && target[folder - 1] != L'\\') --folder;
  target[folder] = L'\0';
  if (boundedConcat(target, kPathUnits, name) != kBoundedOk) return false;
  const size_t length = stringLength(target);
  DWORD buffer[(sizeof(FILE_RENAME_INFO) + (kPathUnits + 8) * sizeof(wchar_t)) / sizeof(DWORD) + 1] = {};
  FILE_RENAME_INFO* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer);
  info->ReplaceIfExists = FALSE;
  info->RootDirectory = nullptr;
  info->FileNameLength = static_cast<DWORD>(length * sizeof(wchar_t));
  for (size_t i = 0; i <= length; ++i) info->FileName[i] = target[i];
  return SetFileInformationByHandle(file, FileRenameInfo, info, sizeof(buffer)) != FALSE;
}

void PlatformFileCalls::close(HANDLE file) { CloseHandle(file); }

GuardedRemoval::GuardedRemoval(FileCalls& calls) : calls_(calls) {
  root_[0] = L'\0';
  rootFinal_[0] = L'\0';
}

bool GuardedRemoval::rootFinal(const wchar_t* root) {
  if (root_[0] != L'\0' && lstrcmpW(root_, root) == 0) return rootFinal_[0] != L'\0';
  boundedCopy(root_, kPathUnits, root);
  rootFinal_[0] = L'\0';
  HANDLE file = calls_.open(root);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD attributes = 0;
  // A root that is itself a link is no folder the product made.
  if (!calls_.attributes(file, &attributes) || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ||
      (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 || !calls_.finalPath(file, rootFinal_, kPathUnits)) {
    rootFinal_[0] = L'\0';
  }
  calls_.close(file);
  return rootFinal_[0] != L'\0';
}

Removal GuardedRemoval::openChecked(const wchar_t* path, const wchar_t* root, bool directory, HANDLE* file) {
  *file = calls_.open(path);
  if (*file == INVALID_HANDLE_VALUE) return isMissing(GetLastError()) ? Removal::kAbsent : Removal::kFailed;
  DWORD attributes = 0;
  wchar_t final[kPathUnits];
  Removal verdict = Removal::kDone;
  if (!calls_.attributes(*file, &attributes)) {
    verdict = Removal::kFailed;
  } else if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ||
             ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) != directory) {
    verdict = Removal::kRefused;
  } else if (!rootFinal(root) || !calls_.finalPath(*file, final, kPathUnits) ||
             !(liesBelow(final, rootFinal_) || (directory && samePath(final, rootFinal_) && samePath(path, root)))) {
    // Resolved elsewhere: a link in a folder above it leads out of the root.
    verdict = Removal::kRefused;
  }
  if (verdict != Removal::kDone) {
    calls_.close(*file);
    *file = INVALID_HANDLE_VALUE;
  }
  return verdict;
}

Removal GuardedRemoval::remove(const wchar_t* path, const wchar_t* root, bool directory) {
  HANDLE file = INVALID_HANDLE_VALUE;
  const Removal verdict = openChecked(path, root, directory, &file);
  if (verdict != Removal::kDone) return verdict;
  const bool deleted = calls_.markDeleted(file);
  // The entry goes when its last handle closes.
  calls_.close(file);
  return deleted ? Removal::kDone : Removal::kFailed;
}

Removal GuardedRemoval::rename(const wchar_t* path, const wchar_t* root, const wchar_t* name) {
  HANDLE file = INVALID_HANDLE_VALUE;
  const Removal verdict = openChecked(path, root, false, &file);
  if (verdict != Removal::kDone) return verdict;
  const bool renamed = calls_.rename(file, name);
  calls_.close(file);
  return renamed ? Removal::kDone : Removal::kFailed;
}
