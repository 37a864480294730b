// The first call of each program of the system: libraries loaded by name afterwards come
// from the system folder only, never from the program's own folder or the current directory,
// where a download folder may hold planted DLLs.
#pragma once

// Calls SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32), looked up in kernel32 with
// GetProcAddress so that systems without it (Vista and 7 without the update that added it)
// still start; there the search order stays as it was. Returns true when the restriction
// was applied.
bool restrictDllSearch();
