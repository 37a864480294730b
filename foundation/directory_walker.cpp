#include "foundation/directory_walker.h"

#ifdef _WIN32
#include <shlwapi.h>
#endif

#include "foundation/bounded_string.h"
#include "foundation/handles.h"
#include "foundation/path.h"

DirectoryIdentity directoryIdentity(const wchar_t* directory) {
  DirectoryIdentity identity = {false, 0, 0, 0};
  if (directory == nullptr) return identity;
  // FILE_FLAG_BACKUP_SEMANTICS opens a directory; no access right beyond the attributes is
  // needed, and every sharing mode is allowed so that nobody else is disturbed.
  FileHandle handle(CreateFileW(directory, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  BY_HANDLE_FILE_INFORMATION information;
  // Some network redirectors give every file the index 0: that identifies nothing, and taken
  // as an identity it would make every subfolder look like an ancestor.
  if (handle.valid() && GetFileInformationByHandle(handle.get(), &information) &&
      (information.nFileIndexHigh != 0 || information.nFileIndexLow != 0)) {
    identity.known = true;
    identity.volume = information.dwVolumeSerialNumber;
    identity.indexHigh = information.nFileIndexHigh;
    identity.indexLow = information.nFileIndexLow;
  }
  return identity;
}

bool sameDirectory(const DirectoryIdentity& first, const DirectoryIdentity& second) {
  return first.known && second.known && first.volume == second.volume && first.indexHigh == second.indexHigh &&
         first.indexLow == second.indexLow;
}

bool DirectoryWalker::onPath(const DirectoryIdentity& identity, const PathLevel* level) {
  for (; level != nullptr; level = level->parent) {
    if (sameDirectory(identity, level->identity)) return true;
  }
  return false;
}

void DirectoryWalker::walk(const wchar_t* directory) {
  if (directory == nullptr) return;
  PathLevel root = {directoryIdentity(directory), nullptr};
  walkLevel(directory, root);
}

void DirectoryWalker::walkLevel(const wchar_t* directory, const PathLevel& level) {
  // A directory whose pattern does not fit is reported but not enumerated: a cut pattern
  // would name another directory.
  wchar_t pattern[kPathUnits];
  bool fits = boundedCopy(pattern, kPathUnits, directory) == kBoundedOk &&
              boundedConcat(pattern, kPathUnits, L"/*") == kBoundedOk;
  toForwardSlashes(pattern);
  visitor_->directoryEntered(directory);
  if (!fits) return;

  WIN32_FIND_DATAW findData;
  FindHandle search(FindFirstFileW(pattern, &findData));
  if (!search.valid()) return;
  do {
    if (StrCmpW(findData.cFileName, L".") == 0 || StrCmpW(findData.cFileName, L"..") == 0) continue;
    wchar_t child[kPathUnits];
    // An entry whose path exceeds 259 units is skipped rather than reported under a wrong
    // path. joinPath, not PathCombineW, which takes a name such as "..data" as a step up
    // and would report a directory outside the tree, or the drive's root.
    if (!joinPath(child, directory, findData.cFileName)) continue;
    toForwardSlashes(child);
    if ((findData.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
      visitor_->fileFound(child, findData);
      continue;
    }
    // A link leads elsewhere (another drive, or back up the tree: two links to an ancestor
    // make the walk grow exponentially until the path limit).
    if (findData.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) continue;
    PathLevel childLevel = {directoryIdentity(child), &level};
    if (onPath(childLevel.identity, &level)) continue;
    walkLevel(child, childLevel);
  } while (FindNextFileW(search.get(), &findData));
}
