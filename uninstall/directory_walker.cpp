#include "uninstall/directory_walker.h"

#include <shlwapi.h>

#include "foundation/bounded_string.h"
#include "foundation/handles.h"
#include "foundation/output_file.h"

// The child path: directory, one backslash (unless it already ends in a separator) and the
// name, joined verbatim. PathCombineW is not used: its canonicalization takes a name that
// begins with ".." (a legal name, such as "..data") as a step up, and the child would then
// name a directory outside the tree, or the drive's root. False when it does not fit 259 units.
static bool joinChild(wchar_t* child, const wchar_t* directory, const wchar_t* name) {
  if (boundedCopy(child, kPathUnits, directory) != kBoundedOk) return false;
  size_t length = stringLength(child);
  if (length > 0 && child[length - 1] != L'\\' && child[length - 1] != L'/' &&
      boundedConcat(child, kPathUnits, L"\\") != kBoundedOk) {
    return false;
  }
  return boundedConcat(child, kPathUnits, name) == kBoundedOk;
}

void DirectoryWalker::walk(const wchar_t* directory) {
  if (directory == nullptr) return;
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
    // An entry whose path exceeds 259 units is skipped rather than reported under a wrong path.
    if (!joinChild(child, directory, findData.cFileName)) continue;
    toForwardSlashes(child);
    if (findData.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      walk(child);
    } else {
      visitor_->fileFound(child, findData);
    }
  } while (FindNextFileW(search.get(), &findData));
}
