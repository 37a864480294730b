// dll_search_probe: loads a DLL by its bare name, with or without restrictDllSearch first.
//
//   dll_search_probe.exe restrict|plain <dll-name>
//
// Exit codes: 0 the DLL was loaded, 1 it was not, 2 bad usage.
#include <windows.h>

#include <string>

#include "foundation/dll_search.h"

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) return 2;
  const std::wstring mode = argv[1];
  if (mode == L"restrict") {
    restrictDllSearch();
  } else if (mode != L"plain") {
    return 2;
  }
  return LoadLibraryW(argv[2]) != nullptr ? 0 : 1;
}
