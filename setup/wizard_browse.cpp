/*
 * Asks the person for a folder with the newer file dialog first and turns to the older browse
 * dialog only when the newer one could not be created or set up. The HRESULT of the first attempt
 * carries that decision: cancelling and any failure from the moment the dialog is shown end the
 * request, so a second picker does not follow the first. Both paths open at the nearest existing
 * ancestor of the start folder and write the answer only once they have a file-system path.
 */
#include "setup/wizard_browse.h"

#include <shlobj.h>
#include <shlwapi.h>
#include <shobjidl.h>

#include "foundation/bounded_string.h"
#include "foundation/com_handles.h"
#include "foundation/path.h"

namespace {

// Owns a block of the COM task allocator (shell paths and item id lists).
class TaskMemory {
 public:
  explicit TaskMemory(void* block) : block_(block) {}
  // CoTaskMemFree ignores null, so an empty owner is harmless.
  ~TaskMemory() { CoTaskMemFree(block_); }
  // A copy would free the same block twice.
  TaskMemory(const TaskMemory&) = delete;
  TaskMemory& operator=(const TaskMemory&) = delete;

 private:
  void* block_;
};

// The nearest existing folder at or above path, into out; false when none exists.
bool nearestExistingFolder(const wchar_t* path, wchar_t (&out)[kPathUnits]) {
  if (path == nullptr || path[0] == L'\0') return false;
  boundedCopy(out, kPathUnits, path);
  for (;;) {
    if (directoryExists(out)) return true;
    // With only C:\Tools present, C:\Tools\New\App is cut twice before it matches; at a root
    // nothing is left to remove, which ends the loop.
    if (!PathRemoveFileSpecW(out) || out[0] == L'\0') return false;
  }
}

// The Vista picker. Answers S_OK with picked filled, HRESULT_FROM_WIN32(ERROR_CANCELLED) when
// the person cancelled, another failure when the picker is not there (the caller falls back).
HRESULT pickWithFileDialog(HWND owner, const wchar_t* title, const wchar_t* start, wchar_t (&picked)[kPathUnits]) {
  ComRef<IFileOpenDialog> dialog;
  HRESULT result = CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER, IID_IFileOpenDialog,
                                    dialog.out());
  if (FAILED(result)) return result;
  FILEOPENDIALOGOPTIONS options = 0;
  // The dialog's default options are read first so that the new flags add to them instead of
  // replacing them.
  dialog->GetOptions(&options);
  result = dialog->SetOptions(options | FOS_PICKFOLDERS | FOS_FORCEFILESYSTEM | FOS_PATHMUSTEXIST);
  if (FAILED(result)) return result;
  dialog->SetTitle(title);
  wchar_t folder[kPathUnits];
  if (nearestExistingFolder(start, folder)) {
    ComRef<IShellItem> startItem;
    if (SUCCEEDED(SHCreateItemFromParsingName(folder, nullptr, IID_IShellItem, startItem.out()))) {
      dialog->SetFolder(startItem.get());
    }
  }
  result = dialog->Show(owner);
  // E_ABORT tells browseForFolder that the dialog was reached, so it does not fall back.
  if (FAILED(result)) return result == HRESULT_FROM_WIN32(ERROR_CANCELLED) ? result : E_ABORT;
  ComRef<IShellItem> item;
  result = dialog->GetResult(item.typedOut());
  if (FAILED(result)) return E_ABORT;
  wchar_t* path = nullptr;
  result = item->GetDisplayName(SIGDN_FILESYSPATH, &path);
  if (FAILED(result) || path == nullptr) return E_ABORT;
  // Owned before the length check, so that the early return frees the path too.
  TaskMemory pathOwner(path);
  // Equality is refused as well, because the terminator needs the last unit.
  if (stringLength(path) >= kPathUnits) return E_ABORT;
  boundedCopy(picked, kPathUnits, path);
  return S_OK;
}

// Starts SHBrowseForFolderW inside the start folder.
int CALLBACK browseCallback(HWND window, UINT message, LPARAM, LPARAM start) {
  // TRUE marks the selection as a path string; FALSE would mean an item id list.
  if (message == BFFM_INITIALIZED && start != 0) SendMessageW(window, BFFM_SETSELECTIONW, TRUE, start);
  return 0;
}

bool pickWithBrowseDialog(HWND owner, const wchar_t* title, const wchar_t* start, wchar_t (&picked)[kPathUnits]) {
  wchar_t folder[kPathUnits];
  const bool haveStart = nearestExistingFolder(start, folder);
  BROWSEINFOW info = {};
  info.hwndOwner = owner;
  info.lpszTitle = title;
  info.ulFlags = BIF_RETURNONLYFSDIRS | BIF_NEWDIALOGSTYLE;
  info.lpfn = browseCallback;
  // The callback gets a pointer to this local buffer, which stays valid because SHBrowseForFolderW
  // returns only after the dialog closes.
  info.lParam = haveStart ? reinterpret_cast<LPARAM>(folder) : 0;
  PIDLIST_ABSOLUTE list = SHBrowseForFolderW(&info);
  if (list == nullptr) return false;
  TaskMemory listOwner(list);
  // SHGetPathFromIDListW takes no buffer size and expects room for MAX_PATH units.
  wchar_t path[MAX_PATH];
  if (!SHGetPathFromIDListW(list, path)) return false;
  boundedCopy(picked, kPathUnits, path);
  return true;
}

}  // namespace

bool browseForFolder(HWND owner, const wchar_t* title, const wchar_t* start, wchar_t (&picked)[kPathUnits]) {
  const HRESULT result = pickWithFileDialog(owner, title, start, picked);
  if (result == S_OK) return true;
  if (result == HRESULT_FROM_WIN32(ERROR_CANCELLED) || result == E_ABORT) return false;
  return pickWithBrowseDialog(owner, title, start, picked);
}
