#include "setup/clean_room.h"

#include <windows.h>

#include "foundation/handles.h"
#include "foundation/memory.h"
#include "foundation/path.h"
#include "foundation/private_folder.h"
#include "setup/setup_bundle.h"

bool CleanRoom::create(bool elevated) {
  remove();
  // What killed runs of this system left (their clean rooms, installers' and uninstallers'
  // folders) goes first.
  sweepStalePrivateFolders(elevated);
  if (createPrivateFolder(elevated, path_, L"setup-", &lock_) == kPrivateFolderOk) return true;
  path_[0] = L'\0';
  return false;
}

bool CleanRoom::remove() {
  if (path_[0] == L'\0') return true;
  // Withdrawn first: a name left registered after the folder went could be taken by another
  // process before the restart acts on it.
  withdrawRestartRemoval(path_);
  lock_.reset();
  deleteTree(path_);
  if (fileExists(path_)) {
    removeAtRestart(path_);
    return false;
  }
  path_[0] = L'\0';
  return true;
}

bool CleanRoom::noteInstallScope(bool allUsers, bool repair) {
  wchar_t path[kPathUnits];
  if (path_[0] == L'\0' || !joinPath(path, path_, SETUP_BUNDLE_PROPERTIES)) return false;
  // The copy setup.exe itself wrote into this room; nobody else can have changed it.
  const DWORD kMostBytes = 1 << 20;
  DWORD size = 0;
  HeapBlock<char> text;
  {
    FileHandle file(CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    if (!file.valid()) return false;
    size = GetFileSize(file.get(), nullptr);
    if (size == INVALID_FILE_SIZE || size > kMostBytes) return false;
    text.reset(memoryAllocArray<char>(size + 1));
    DWORD got = 0;
    if (text.get() == nullptr || (size > 0 && (!ReadFile(file.get(), text.get(), size, &got, nullptr) || got != size)))
      return false;
  }
  const bool marked = size >= 3 && static_cast<unsigned char>(text.get()[0]) == 0xEF &&
                      static_cast<unsigned char>(text.get()[1]) == 0xBB && static_cast<unsigned char>(text.get()[2]) == 0xBF;
  const DWORD markBytes = marked ? 3 : 0;
  static const char kAllUsers[] = "installScope = allUsers\r\n";
  static const char kCurrentUser[] = "installScope = currentUser\r\n";
  const char* line = allUsers ? kAllUsers : kCurrentUser;
  const DWORD lineBytes = allUsers ? sizeof(kAllUsers) - 1 : sizeof(kCurrentUser) - 1;
  FileHandle file(CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) return false;
  DWORD written = 0;
  bool ok = markBytes == 0 || (WriteFile(file.get(), text.get(), markBytes, &written, nullptr) && written == markBytes);
  ok = ok && WriteFile(file.get(), line, lineBytes, &written, nullptr) && written == lineBytes;
  const char* mode = repair ? "installMode = repair\r\n" : "installMode = install\r\n";
  const DWORD modeBytes = static_cast<DWORD>(lstrlenA(mode));
  ok = ok && WriteFile(file.get(), mode, modeBytes, &written, nullptr) && written == modeBytes;
  const DWORD rest = size - markBytes;
  ok = ok && (rest == 0 || (WriteFile(file.get(), text.get() + markBytes, rest, &written, nullptr) && written == rest));
  return ok;
}
