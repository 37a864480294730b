/*
 * Narrows the process's DLL search through an export resolved at run time; where the lookup fails,
 * the search order stays as it was.
 */
#include "foundation/dll_search.h"

#include <windows.h>

void restrictDllSearch() {
  using SetDefaultDllDirectoriesFunction = BOOL(WINAPI*)(DWORD);
  // Takes no reference, so there is no module handle to free afterwards.
  HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  if (kernel == nullptr) return;
  auto setDefault = reinterpret_cast<SetDefaultDllDirectoriesFunction>(
      reinterpret_cast<void*>(GetProcAddress(kernel, "SetDefaultDllDirectories")));
  // 0x800: LOAD_LIBRARY_SEARCH_SYSTEM32, spelled out for headers that predate it.
  if (setDefault != nullptr) setDefault(0x00000800);
}
