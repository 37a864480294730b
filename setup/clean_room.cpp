/*
 * Makes and deletes a private folder; an empty path_ means there is none.
 */
#include "setup/clean_room.h"

#include <windows.h>

#include "foundation/handles.h"
#include "foundation/output_file.h"
#include "foundation/private_folder.h"

bool CleanRoom::create(bool elevated) {
  remove();
  if (createPrivateFolder(elevated, path_, L"setup-") == kPrivateFolderOk) return true;
  path_[0] = L'\0';
  return false;
}

bool CleanRoom::remove() {
  if (path_[0] == L'\0') return true;
  deleteTree(path_);
  // path_ is kept when the folder is still found, so a later call can try again.
  if (fileExists(path_)) return false;
  path_[0] = L'\0';
  return true;
}
