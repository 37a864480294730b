// run-marker: a stand-in for a product's main program. It writes "ran-<its file name>.txt"
// into the user's temporary folder with the folder it was started in and its command line,
// so that a test sees that the wizard's "Run" check box started it, and from where.
#include <windows.h>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, wchar_t*, int) {
  wchar_t self[MAX_PATH], temp[MAX_PATH], marker[MAX_PATH * 2], current[MAX_PATH];
  if (GetModuleFileNameW(nullptr, self, MAX_PATH) == 0 || GetTempPathW(MAX_PATH, temp) == 0) return 1;
  const wchar_t* name = wcsrchr(self, L'\\') != nullptr ? wcsrchr(self, L'\\') + 1 : self;
  wsprintfW(marker, L"%sran-%s.txt", temp, name);
  GetCurrentDirectoryW(MAX_PATH, current);
  HANDLE file = CreateFileW(marker, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 1;
  char line[MAX_PATH * 8];
  const int length = WideCharToMultiByte(CP_UTF8, 0, current, -1, line, sizeof(line) - 1, nullptr, nullptr);
  DWORD written = 0;
  if (length > 1) WriteFile(file, line, static_cast<DWORD>(length - 1), &written, nullptr);
  CloseHandle(file);
  return 0;
}
