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
#include "platform/platform.h"

#include <cstdio>
#include <string>

#include "foundation/path.h"
#include "tools/common/tool_support.h"
#include "tools/pack/pack_folder.h"

namespace {

void printError(const std::wstring& text) { printToolError(L"mkpackage", text); }

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

const wchar_t kUsage[] = L"usage: mkpackage.exe [--store] [--store-incompressible] <source-dir> <archive-file>";

const wchar_t kHelp[] =
    L"Packs the tree under <source-dir> into a package archive for mksetup (<id>=<archive-file>):\n"
    L"every file LZMA-compressed (level 9) and checksummed, every folder recorded, names relative\n"
    L"to <source-dir>. Prints one line per entry.\n"
    L"\n"
    L"  --store                 keep every file uncompressed (payloads that are compressed already)\n"
    L"  --store-incompressible  keep a file uncompressed when compressing would not make it smaller\n"
    L"  --help, --version       this text; the version\n"
    L"\n"
    L"Limits: files smaller than 4 GiB, an archive below 4 GiB, relative paths of at most 259\n"
    L"characters (an install folder takes its own length from the 259 of a full path).\n"
    L"Exit codes: 0 written; 1 the tree could not be read completely or the archive not written\n"
    L"(no archive is left); 2 bad command line.\n";

void usage() { printError(std::wstring(kUsage) + L" (mkpackage --help explains)"); }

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

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (printedVersion(L"mkpackage", argc, argv)) return 0;
  if (argc == 2 && (std::wstring(argv[1]) == L"--help" || std::wstring(argv[1]) == L"-h" || std::wstring(argv[1]) == L"/?")) {
    printToolText(std::wstring(kUsage) + L"\n\n" + kHelp);
    return kExitOk;
  }
  Options options;
  if (!parseOptions(argc, argv, options)) {
    usage();
    return kExitUsage;
  }
  std::vector<std::wstring> problems;
  PackOptions pack;
  pack.compress = options.compress;
  pack.storeIncompressible = options.storeIncompressible;
  int status = packFolder(options.source, options.archive, pack, problems) ? kExitOk : kExitFailed;
  for (const std::wstring& problem : problems) printError(problem);
  if (status != kExitOk && !fileExists(fullPath(options.archive).c_str()))
    printError(std::wstring(L"no archive written to ") + options.archive);
  return status;
}
