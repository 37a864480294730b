#include "tools/pack/pack_folder.h"

#include "platform/platform.h"

#include <algorithm>

#include "foundation/directory_walker.h"
#include "foundation/entry_name.h"
#include "foundation/handles.h"
#include "foundation/path.h"
#include "package/package_builder.h"
#include "tools/common/tool_support.h"

namespace {

// Beyond this depth of path the tree is not counted further; the walker itself stops at
// 259 units, so a deeper tree (a link cycle, say) is reported as not walkable.
constexpr size_t kCountPathLimit = 4096;


// Whether path lies inside directory (both full paths), compared without case.
bool liesInside(const std::wstring& path, const std::wstring& directory) {
  std::wstring root = directory;
  while (!root.empty() && isPathSeparator(root.back())) root.pop_back();
  if (path.size() <= root.size() || !isPathSeparator(path[root.size()])) return false;
  return CompareStringOrdinal(path.c_str(), static_cast<int>(root.size()), root.c_str(),
                              static_cast<int>(root.size()), TRUE) == CSTR_EQUAL;
}

// What the archive format cannot hold, found while counting: the first file of 4 GiB or
// more, the first path longer than an entry's name; and every name that Windows cannot
// hold (a tree made on Linux or macOS can have them), which the install could not write.
struct TreeLimits {
  size_t rootLength;  // units of the walk's root, which the relative paths leave out
  std::wstring problem;
  std::vector<std::wstring> names;
};

// How Windows orders a and b as names, which it compares without case (CSTR_*).
int compareWithoutCase(const std::wstring& a, const std::wstring& b) {
  return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()), TRUE);
}

// The names of one folder that Windows cannot hold, or that it would take for one another
// (two names that differ only in case: one would overwrite the other on install), each a
// line with the path and the reason. folder is the folder's path relative to the root
// ("" for the root), with "/" separators. The lines are inserted at problems[at], so that a
// folder's come before those of its subfolders.
void checkNames(const std::wstring& folder, std::vector<std::wstring> names, std::vector<std::wstring>& problems,
                size_t at) {
  const std::wstring prefix = folder.empty() ? std::wstring() : folder + L"/";
  auto quoted = [&](const std::wstring& name) { return L"\"" + prefix + name + L"\""; };
  std::vector<std::wstring> found;
  for (const std::wstring& name : names) {
    if (!isWindowsName(name.c_str())) found.push_back(L"the path " + quoted(name) + L" is not a name Windows can hold");
  }
  std::sort(names.begin(), names.end(), [](const std::wstring& a, const std::wstring& b) {
    const int order = compareWithoutCase(a, b);
    return order == CSTR_LESS_THAN || (order == CSTR_EQUAL && a < b);
  });
  for (size_t i = 1; i < names.size(); ++i) {
    if (compareWithoutCase(names[i - 1], names[i]) == CSTR_EQUAL)
      found.push_back(L"the path " + quoted(names[i]) + L" differs from " + quoted(names[i - 1]) + L" only in case");
  }
  problems.insert(problems.begin() + static_cast<std::ptrdiff_t>(at), found.begin(), found.end());
}

// Counts the directories (the root included) and files under root, independently of the
// walker and without its path limit, but entering what the walker enters: no reparse point
// and no directory that is already on the path (ancestors, by identity). Answers false when
// some directory cannot be listed. identity is root's. The first item that the format
// cannot hold is described in limits.
bool countTree(const std::wstring& root, const DirectoryIdentity& identity, uint64_t& items,
               std::vector<DirectoryIdentity>& path, TreeLimits& limits) {
  ++items;
  if (root.size() > kCountPathLimit) return false;
  WIN32_FIND_DATAW findData;
  FindHandle search(FindFirstFileW((root + L"\\*").c_str(), &findData));
  if (!search.valid()) return false;
  path.push_back(identity);
  bool complete = true;
  std::vector<std::wstring> names;
  const size_t namesAt = limits.names.size();
  do {
    std::wstring name = findData.cFileName;
    if (name == L"." || name == L"..") continue;
    names.push_back(name);
    std::wstring relative = (root + L"\\" + name).substr(limits.rootLength);
    while (!relative.empty() && isPathSeparator(relative[0])) relative.erase(0, 1);
    if (limits.problem.empty() && relative.size() > kPathUnits - 1)
      limits.problem = L"the path " + relative + L" is " + std::to_wstring(relative.size()) +
                       L" characters long: paths in a package archive have at most " + std::to_wstring(kPathUnits - 1);
    if (limits.problem.empty() && !(findData.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && findData.nFileSizeHigh != 0)
      limits.problem = L"the file " + relative + L" is " +
                       std::to_wstring((static_cast<uint64_t>(findData.nFileSizeHigh) << 32) | findData.nFileSizeLow) +
                       L" bytes: files must be smaller than 4 GiB";
    if (findData.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      if (findData.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) continue;
      const std::wstring child = root + L"\\" + name;
      const DirectoryIdentity childIdentity = directoryIdentity(child.c_str());
      bool onPath = false;
      for (const DirectoryIdentity& level : path) onPath = onPath || sameDirectory(childIdentity, level);
      if (onPath) continue;
      if (!countTree(child, childIdentity, items, path, limits)) complete = false;
    } else {
      ++items;
    }
  } while (FindNextFileW(search.get(), &findData));
  search.reset();
  path.pop_back();
  std::wstring folder = root.size() > limits.rootLength ? root.substr(limits.rootLength) : std::wstring();
  while (!folder.empty() && isPathSeparator(folder[0])) folder.erase(0, 1);
  std::replace(folder.begin(), folder.end(), L'\\', L'/');
  checkNames(folder, names, limits.names, namesAt);
  return complete;
}

const wchar_t* buildError(int code) {
  switch (code) {
    case kBuildWriteFailed: return L"writing the archive's directory or header failed";
    case kBuildNoMemory: return L"not enough memory for the archive's directory";
    case kBuildTooLarge: return L"the archive would exceed 4 GiB";
    default: return L"writing the archive failed";
  }
}

// What the count found of the tree under source: its items, whether every folder could be
// listed; false with problems when the tree holds what the archive or Windows cannot.
struct TreeCount {
  uint64_t items = 0;
  bool listable = false;
};

bool countSource(const std::wstring& source, TreeCount& count, std::vector<std::wstring>& problems) {
  // The count uses the long-path form so that it sees what the walker's 259 units cannot.
#ifdef _WIN32
  std::wstring longSource = source.compare(0, 2, L"\\\\") == 0 ? L"\\\\?\\UNC\\" + source.substr(2)
                                                            : L"\\\\?\\" + source;
#else
  const std::wstring& longSource = source;
#endif
  std::vector<DirectoryIdentity> path;
  TreeLimits limits = {longSource.size(), std::wstring(), {}};
  count.listable = countTree(longSource, directoryIdentity(longSource.c_str()), count.items, path, limits);
  if (!limits.problem.empty()) problems.push_back(limits.problem);
  problems.insert(problems.end(), limits.names.begin(), limits.names.end());
  return limits.problem.empty() && limits.names.empty();
}

// Builds the archive into archiveFile (open and empty); answers whether it is complete.
bool build(const PackOptions& options, const std::wstring& source, const TreeCount& count, HANDLE archiveFile,
           std::vector<std::wstring>& problems) {
  PackageBuilderHandle archive = PackageBuilder::create();
  if (!archive.valid()) {
    problems.push_back(L"not enough memory");
    return false;
  }
  archive->setOutputFile(archiveFile);
  archive->setCompress(options.compress);
  archive->setStoreIncompressible(options.storeIncompressible);
  if (archive->startArchive() != kBuildOk) {
    problems.push_back(L"cannot write the archive");
    return false;
  }

  std::wstring previous = fullPath(L".");
  if (!SetCurrentDirectoryW(source.c_str())) {
    problems.push_back(L"cannot enter the source directory " + source);
    return false;
  }
  DirectoryWalker walker(archive.get());
  walker.walk(L".");
  // The queued paths are relative to the source directory.
  archive->writeQueued();
  SetCurrentDirectoryW(previous.c_str());

  bool complete = true;
  if (archive->failedItems() != 0) {
    problems.push_back(std::to_wstring(archive->failedItems()) + L" item(s) could not be added (see the lines above)");
    complete = false;
  }
  if (!count.listable || archive->entryCount() != count.items) {
    problems.push_back(L"the source tree could not be walked completely (" + std::to_wstring(archive->entryCount()) +
                       L" of " + std::to_wstring(count.items) +
                       L" items reached; a directory that cannot be listed, or a path longer than 259 characters)");
    complete = false;
  }
  if (!complete) return false;
  int written = archive->finishArchive();
  if (written != kBuildOk) {
    problems.push_back(buildError(written));
    return false;
  }
  return true;
}

}  // namespace



bool packFolder(const std::wstring& sourcePath, const std::wstring& archivePath, const PackOptions& options,
                std::vector<std::wstring>& problems) {
  const std::wstring source = fullPath(sourcePath);
  const std::wstring archive = fullPath(archivePath);
  if (source.empty() || !directoryExists(source.c_str())) {
    problems.push_back(L"the source directory " + sourcePath + L" does not exist or is not a directory");
    return false;
  }
  if (archive.empty() || liesInside(archive, source)) {
    problems.push_back(L"the archive " + archivePath + L" must not lie inside the source directory");
    return false;
  }
  // Counted and checked before the archive is created: a refused tree leaves whatever was
  // at archivePath as it was.
  TreeCount count;
  if (!countSource(source, count, problems)) return false;
  FileHandle file(CreateFileW(archive.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) {
    problems.push_back(L"cannot create the archive " + archivePath);
    return false;
  }
  const bool complete = build(options, source, count, file.get(), problems);
  file.reset();
  if (!complete) DeleteFileW(archive.c_str());
  return complete;
}
