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

std::wstring folder(int csidl) {
  wchar_t buffer[MAX_PATH] = L"";
  SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, buffer);
  return buffer;
}

}  // namespace

int wmain() {
  printLine("COMMON_APPDATA", folder(CSIDL_COMMON_APPDATA));
  printLine("LOCAL_APPDATA", folder(CSIDL_LOCAL_APPDATA));
  printLine("PERSONAL", folder(CSIDL_PERSONAL));
  printLine("DESKTOP", folder(CSIDL_DESKTOPDIRECTORY));
  wchar_t temp[MAX_PATH] = L"";
  GetTempPathW(MAX_PATH, temp);
  printLine("TEMP", temp);
  wchar_t windows[MAX_PATH] = L"";
  GetSystemWindowsDirectoryW(windows, MAX_PATH);
  std::wstring systemTemp = std::wstring(windows) + L"\\SystemTemp";
  if (GetFileAttributesW(systemTemp.c_str()) == INVALID_FILE_ATTRIBUTES) systemTemp = std::wstring(windows) + L"\\Temp";
  printLine("SYSTEM_TEMP", systemTemp);
  printLine("ELEVATED", isProcessElevated() ? L"1" : L"0");
  return 0;
}
