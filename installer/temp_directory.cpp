#include "installer/temp_directory.h"

#include <windows.h>
#include <shlwapi.h>

#include "foundation/bounded_string.h"
#include "foundation/path.h"
#include "foundation/private_folder.h"

namespace {

// True when candidate lies strictly below folder (which ends with a separator, as
// GetTempPathW gives it). The comparison ignores case as the file system does.
bool isStrictlyInside(const wchar_t* candidate, const wchar_t* folder) {
  const size_t folderLength = stringLength(folder);
  const size_t candidateLength = stringLength(candidate);
  if (folderLength == 0 || candidateLength <= folderLength) return false;
  return CompareStringW(LOCALE_INVARIANT, NORM_IGNORECASE, candidate, static_cast<int>(folderLength), folder,
                        static_cast<int>(folderLength)) == CSTR_EQUAL;
}

// True when name can only mean a folder directly inside another: not empty, no separator or
// drive colon, and not made of dots and blanks alone ("." and ".." among them). The
// platform's path joining does not resolve ".." reliably, so the name is judged as text.
bool isPlainFolderName(const wchar_t* name) {
  if (name == nullptr || name[0] == L'\0') return false;
  bool onlyDotsAndBlanks = true;
  for (const wchar_t* unit = name; *unit != L'\0'; ++unit) {
    if (*unit == L'\\' || *unit == L'/' || *unit == L':') return false;
    if (*unit != L'.' && *unit != L' ') onlyDotsAndBlanks = false;
  }
  return !onlyDotsAndBlanks;
}

// A new folder under temporaryFolder with a name no other file has.
bool makeUniqueFolder(const wchar_t* temporaryFolder, wchar_t* directory) {
  // GetTempFileNameW reserves the name by creating an empty file; the folder takes its place.
  for (int attempt = 0; attempt < 8; ++attempt) {
    wchar_t name[MAX_PATH];
    if (GetTempFileNameW(temporaryFolder, L"ins", 0, name) == 0) return false;
    DeleteFileW(name);
    if (CreateDirectoryW(name, nullptr)) {
      boundedCopy(directory, kPathUnits, name);
      removeAtRestart(directory);
      return true;
    }
  }
  return false;
}

}  // namespace

bool prepareTemporaryDirectory(const wchar_t* productName, bool elevated, wchar_t* directory, FileHandle* hold) {
  directory[0] = L'\0';
  if (elevated) {
    wchar_t folder[kPathUnits];
    // What killed runs left goes first (a setup.exe that started this run has swept already;
    // another controller may not have).
    sweepStalePrivateFolders(true);
    if (createPrivateFolder(true, folder, nullptr, hold) != kPrivateFolderOk) return false;
    boundedCopy(directory, kPathUnits, folder);
    removeAtRestart(directory);
    return true;
  }
  wchar_t temporaryFolder[kPathUnits];
  const DWORD length = GetTempPathW(kPathUnits, temporaryFolder);
  if (length == 0 || length >= kPathUnits) return false;

  if (isPlainFolderName(productName)) {
    wchar_t named[kPathUnits];
    boundedCopy(named, kPathUnits, temporaryFolder);
    // PathAppendW fails when the join does not fit.
    if (PathAppendW(named, productName) && isStrictlyInside(named, temporaryFolder)) {
      boundedCopy(directory, kPathUnits, named);
      deleteTree(directory);  // left-overs of an earlier run
      // Made now, so that it can be registered for the restart like the others.
      if (CreateDirectoryW(directory, nullptr)) removeAtRestart(directory);
      return true;
    }
  }
  return makeUniqueFolder(temporaryFolder, directory);
}

void removeTemporaryDirectory(const wchar_t* directory, FileHandle& hold) {
  if (directory == nullptr || directory[0] == L'\0') return;
  // Withdrawn before the folder goes, so that no registered name is ever free for another
  // process to take before the restart.
  withdrawRestartRemoval(directory);
  hold.reset();
  deleteTree(directory);
  if (fileExists(directory)) removeAtRestart(directory);
}
