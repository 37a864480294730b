#include "foundation/directory_walker.h"

#include <shlwapi.h>

#include "foundation/bounded_string.h"
#include "foundation/handles.h"
#include "foundation/output_file.h"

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
    // An entry whose path exceeds 259 units is skipped rather than reported under a wrong
    // path. joinPath, not PathCombineW, which takes a name such as "..data" as a step up
    // and would report a directory outside the tree, or the drive's root.
    if (!joinPath(child, directory, findData.cFileName)) continue;
    toForwardSlashes(child);
    if (findData.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      walk(child);
    } else {
      visitor_->fileFound(child, findData);
    }
  } while (FindNextFileW(search.get(), &findData));
}
