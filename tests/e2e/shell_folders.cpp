// shell_folders: prints the folders the installer resolves, so that the tests look where it
// writes instead of guessing Wine's layout. One "NAME path" line each (UTF-8):
// COMMON_APPDATA (CSIDL 35), LOCAL_APPDATA (28), PERSONAL (5), DESKTOP (16), TEMP
// (GetTempPathW, without its trailing backslash), SYSTEM_TEMP (the Windows folder's
// SystemTemp where it exists, else its Temp) and ELEVATED (1 when this process, and so the
// installer started like it, runs elevated, else 0).
#include <windows.h>
#include <shlobj.h>

#include <cstdio>
#include <string>

#include "foundation/private_folder.h"
#include "test_support.h"

namespace {

void printLine(const char* name, std::wstring path) {
  while (path.size() > 3 && path.back() == L'\\') path.pop_back();
  std::printf("%s %s\n", name, testsupport::utf8(path).c_str());
}

}  // namespace

int wmain() {
  using testsupport::shellFolder;
  printLine("COMMON_APPDATA", shellFolder(CSIDL_COMMON_APPDATA));
  printLine("LOCAL_APPDATA", shellFolder(CSIDL_LOCAL_APPDATA));
  printLine("PERSONAL", shellFolder(CSIDL_PERSONAL));
  printLine("DESKTOP", shellFolder(CSIDL_DESKTOPDIRECTORY));
  printLine("TEMP", testsupport::userTemporaryFolder());
  printLine("SYSTEM_TEMP", testsupport::systemTemporaryFolder());
  printLine("ELEVATED", isProcessElevated() ? L"1" : L"0");
  return 0;
}
