#include "uninstall/directory_walker.h"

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
    // PathCombineW fails (null) when the joined path exceeds 259 units; such an entry is
    // skipped rather than reported under a wrong path.
    if (PathCombineW(child, directory, findData.cFileName) == nullptr) continue;
    toForwardSlashes(child);
    if (findData.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      walk(child);
    } else {
      visitor_->fileFound(child, findData);
    }
  } while (FindNextFileW(search.get(), &findData));
}
