// mkpackage: builds a package archive from a source directory.
//
//   mkpackage.exe [--store] [--store-incompressible] <source-dir> <archive-file>
//
// The tree is walked from "." with the current directory at the source directory, so the
// entry names come out relative; the PackageArchive prints one line per entry. Exit codes:
// 0 the archive is complete; 1 it could not be built (the partial file is removed); 2 the
// command line is wrong. A package that silently lacks a file is worse than no package, so
// every file that could not be read, every short write and every part of the tree that
// could not be walked fails the run.
#include <windows.h>

#include <string>
#include <vector>

#include "package/package_archive.h"
#include "foundation/directory_walker.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

// Beyond this depth of path the tree is not counted further; the walker itself stops at
// 259 units, so a deeper tree (a link cycle, say) is reported as not walkable.
constexpr size_t kCountPathLimit = 4096;

// Writes text to the standard error: WriteConsoleW on a console, UTF-8 otherwise.
void printError(const std::wstring& text) {
  std::wstring line = L"mkpackage: " + text + L"\n";
  HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
  DWORD written = 0;
  if (WriteConsoleW(error, line.c_str(), static_cast<DWORD>(line.size()), &written, nullptr)) return;
  int bytes = WideCharToMultiByte(CP_UTF8, 0, line.c_str(), static_cast<int>(line.size()), nullptr, 0, nullptr, nullptr);
  std::string utf8(bytes > 0 ? bytes : 0, '\0');
  if (bytes > 0) WideCharToMultiByte(CP_UTF8, 0, line.c_str(), static_cast<int>(line.size()), &utf8[0], bytes, nullptr, nullptr);
  WriteFile(error, utf8.data(), static_cast<DWORD>(utf8.size()), &written, nullptr);
}

std::wstring fullPath(const wchar_t* path) {
  DWORD units = GetFullPathNameW(path, 0, nullptr, nullptr);
  if (units == 0) return std::wstring();
  std::wstring full(units, L'\0');
  units = GetFullPathNameW(path, units, &full[0], nullptr);
  full.resize(units);
  return full;
}

bool isSeparator(wchar_t unit) { return unit == L'/' || unit == L'\\'; }

// Whether path lies inside directory (both full paths), compared without case.
bool liesInside(const std::wstring& path, const std::wstring& directory) {
  std::wstring root = directory;
  while (!root.empty() && isSeparator(root.back())) root.pop_back();
  if (path.size() <= root.size() || !isSeparator(path[root.size()])) return false;
  return CompareStringOrdinal(path.c_str(), static_cast<int>(root.size()), root.c_str(),
                              static_cast<int>(root.size()), TRUE) == CSTR_EQUAL;
}

// Counts the directories (the root included) and files under root, independently of the
// walker and without its path limit, but entering what the walker enters: no reparse point
// and no directory that is already on the path (ancestors, by identity). Answers false when
// some directory cannot be listed.
bool countTree(const std::wstring& root, uint64_t& items, std::vector<DirectoryIdentity>& path) {
  ++items;
  if (root.size() > kCountPathLimit) return false;
  WIN32_FIND_DATAW findData;
  HANDLE search = FindFirstFileW((root + L"\\*").c_str(), &findData);
  if (search == INVALID_HANDLE_VALUE) return false;
  path.push_back(directoryIdentity(root.c_str()));
  bool complete = true;
  do {
    std::wstring name = findData.cFileName;
    if (name == L"." || name == L"..") continue;
    if (findData.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      if (findData.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) continue;
      const std::wstring child = root + L"\\" + name;
      const DirectoryIdentity identity = directoryIdentity(child.c_str());
      bool onPath = false;
      for (const DirectoryIdentity& level : path) onPath = onPath || sameDirectory(identity, level);
      if (onPath) continue;
      if (!countTree(child, items, path)) complete = false;
    } else {
      ++items;
    }
  } while (FindNextFileW(search, &findData));
  FindClose(search);
  path.pop_back();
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

void usage() {
  printError(L"usage: mkpackage.exe [--store] [--store-incompressible] <source-dir> <archive-file>");
}

struct Options {
  bool compress = true;
  bool storeIncompressible = false;
  const wchar_t* source = nullptr;
  const wchar_t* archive = nullptr;
};

bool parseOptions(int argc, wchar_t** argv, Options& options) {
  int positional = 0;
  for (int i = 1; i < argc; ++i) {
    std::wstring argument = argv[i];
    if (argument == L"--store") {
      options.compress = false;
    } else if (argument == L"--store-incompressible") {
      options.storeIncompressible = true;
    } else if (argument.size() > 1 && argument.compare(0, 2, L"--") == 0) {
      printError(L"unknown option " + argument);
      return false;
    } else if (positional == 0) {
      options.source = argv[i];
      ++positional;
    } else if (positional == 1) {
      options.archive = argv[i];
      ++positional;
    } else {
      return false;
    }
  }
  return positional == 2 && options.source[0] != L'\0' && options.archive[0] != L'\0';
}

// Builds the archive; answers the exit code. archiveFile is open and empty.
int build(const Options& options, const std::wstring& source, HANDLE archiveFile) {
  PackageArchiveHandle archive = PackageArchive::create();
  if (!archive.valid()) {
    printError(L"not enough memory");
    return kExitFailed;
  }
  archive->setOutputFile(archiveFile);
  archive->setCompress(options.compress);
  archive->setStoreIncompressible(options.storeIncompressible);
  if (archive->startArchive() != kBuildOk) {
    printError(L"cannot write the archive");
    return kExitFailed;
  }

  // The count uses the long-path form so that it sees what the walker's 259 units cannot.
  std::wstring longSource = source.compare(0, 2, L"\\\\") == 0 ? L"\\\\?\\UNC\\" + source.substr(2)
                                                            : L"\\\\?\\" + source;
  uint64_t expected = 0;
  std::vector<DirectoryIdentity> path;
  bool listable = countTree(longSource, expected, path);

  std::wstring previous = fullPath(L".");
  if (!SetCurrentDirectoryW(source.c_str())) {
    printError(L"cannot enter the source directory " + source);
    return kExitFailed;
  }
  DirectoryWalker walker(archive.get());
  walker.walk(L".");
  SetCurrentDirectoryW(previous.c_str());

  int status = kExitOk;
  if (archive->failedItems() != 0) {
    printError(std::to_wstring(archive->failedItems()) + L" item(s) could not be added (see the lines above)");
    status = kExitFailed;
  }
  if (!listable || archive->entryCount() != expected) {
    printError(L"the source tree could not be walked completely (" + std::to_wstring(archive->entryCount()) +
               L" of " + std::to_wstring(expected) +
               L" items reached; a directory that cannot be listed, or a path longer than 259 characters)");
    status = kExitFailed;
  }
  if (status != kExitOk) return status;
  int written = archive->finishArchive();
  if (written != kBuildOk) {
    printError(buildError(written));
    return kExitFailed;
  }
  return kExitOk;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  Options options;
  if (!parseOptions(argc, argv, options)) {
    usage();
    return kExitUsage;
  }
  std::wstring source = fullPath(options.source);
  std::wstring archivePath = fullPath(options.archive);
  DWORD attributes = source.empty() ? INVALID_FILE_ATTRIBUTES : GetFileAttributesW(source.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    printError(std::wstring(L"the source directory ") + options.source + L" does not exist or is not a directory");
    return kExitFailed;
  }
  if (archivePath.empty() || liesInside(archivePath, source)) {
    printError(std::wstring(L"the archive ") + options.archive + L" must not lie inside the source directory");
    return kExitFailed;
  }

  HANDLE file = CreateFileW(archivePath.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    printError(std::wstring(L"cannot create the archive ") + options.archive);
    return kExitFailed;
  }
  int status = build(options, source, file);
  CloseHandle(file);
  if (status != kExitOk) {
    DeleteFileW(archivePath.c_str());
    printError(std::wstring(L"no archive written to ") + options.archive);
  }
  return status;
}
