// A post-install plug-in ("install-plugin.dll") that holds an install under way for a test:
// postInstall creates the file named by the environment variable WIZARD_TEST_HOLD with
// ".held" appended (the installer runs, its pipe is served, setup.exe's window is up) and
// waits until the file itself exists, at most two minutes, then returns. Without the
// variable it returns at once. It lives inside the installer's process: no runtime.
#include <windows.h>

#include "foundation/bounded_string.h"

extern "C" BOOL WINAPI holdPluginEntry(HINSTANCE, DWORD, LPVOID) { return TRUE; }

extern "C" __declspec(dllexport) void postInstall() {
  wchar_t release[kPathUnits];
  const DWORD length = GetEnvironmentVariableW(L"WIZARD_TEST_HOLD", release, kPathUnits);
  if (length == 0 || length >= kPathUnits - 6) return;
  wchar_t held[kPathUnits];
  boundedCopy(held, kPathUnits, release);
  boundedConcat(held, kPathUnits, L".held");
  HANDLE file = CreateFileW(held, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
  for (int waited = 0; waited < 2400 && GetFileAttributesW(release) == INVALID_FILE_ATTRIBUTES; ++waited) Sleep(50);
}
