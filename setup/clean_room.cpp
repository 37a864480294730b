#include "setup/clean_room.h"

#include <windows.h>

#include "foundation/handles.h"
#include "foundation/output_file.h"
#include "foundation/private_folder.h"

bool CleanRoom::create(bool elevated) {
  remove();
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
