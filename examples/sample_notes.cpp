// sample-notes.exe: the sample product's main program, a console greeting that shows where
// it was installed.
#include <windows.h>

#include <cwchar>

int wmain() {
  wchar_t path[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wprintf(L"Sample Notes 1.4.2 says hello.\n");
  if (length > 0 && length < MAX_PATH) std::wprintf(L"Running from %ls\n", path);
  return 0;
}
