#include "foundation/dll_search.h"

#include <windows.h>

bool restrictDllSearch() {
  // kernel32 is mapped into every process; GetModuleHandleW takes no reference.
  HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  typedef BOOL(WINAPI * SetDefaultDllDirectoriesFunction)(DWORD);
  SetDefaultDllDirectoriesFunction setDefault =
      kernel == nullptr ? nullptr
                        : reinterpret_cast<SetDefaultDllDirectoriesFunction>(
                              reinterpret_cast<void*>(GetProcAddress(kernel, "SetDefaultDllDirectories")));
  // LOAD_LIBRARY_SEARCH_SYSTEM32; spelled out because the headers define it only for
  // Windows 8 targets.
  const DWORD kSearchSystem32 = 0x00000800;
  if (setDefault != nullptr && setDefault(kSearchSystem32) != FALSE) return true;
  SetDllDirectoryW(L"");
  return false;
}

bool systemDirectory(wchar_t* folder, unsigned units) {
  const UINT length = GetSystemDirectoryW(folder, units);
  if (length == 0 || length >= units) {
    if (units > 0) folder[0] = L'\0';
    return false;
  }
  return true;
}

bool enterSystemFolder() {
  wchar_t folder[MAX_PATH];
  return systemDirectory(folder, MAX_PATH) && SetCurrentDirectoryW(folder) != FALSE;
}
