#include "foundation/dll_search.h"

#include <windows.h>

bool restrictDllSearch() {
  // kernel32 is mapped into every process; GetModuleHandleW takes no reference.
  HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  if (kernel == nullptr) return false;
  typedef BOOL(WINAPI * SetDefaultDllDirectoriesFunction)(DWORD);
  SetDefaultDllDirectoriesFunction setDefault = reinterpret_cast<SetDefaultDllDirectoriesFunction>(
      reinterpret_cast<void*>(GetProcAddress(kernel, "SetDefaultDllDirectories")));
  // LOAD_LIBRARY_SEARCH_SYSTEM32; spelled out because the headers define it only for
  // Windows 8 targets.
  const DWORD kSearchSystem32 = 0x00000800;
  return setDefault != nullptr && setDefault(kSearchSystem32) != FALSE;
}
